// BC7 encoder. A block whose structure the source told (a UASTC block's
// subsets and separate-weight channel) is first encoded in the BC7 modes of
// that structure: mode 6 or 5 for one subset, modes 1, 3 and 7 for two, mode
// 2 for three. Unless that is good enough, every block is tried in mode 6
// (one subset, RGBA), mode 5 (one subset, one channel with indices of its
// own) and, over the best-fitting partitions, modes 1 and 3 (two subsets,
// RGB, opaque blocks only) and 7 (two subsets, RGBA); the least squared error
// wins. Each subset's endpoints come from the principal axis of its texels
// and are refitted by least squares to the indices they produce.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "bc7_encode.hpp"
#include "bc7_tables.hpp"
#include "bit_writer.hpp"

namespace tavik_texture_transcode {
namespace {

constexpr const auto& kPartitions2 = kBc7Partitions2;
constexpr const auto& kAnchors2 = kBc7Anchors2;

constexpr const auto& kPartitions3 = kBc7Partitions3;
constexpr const auto& kAnchors3Second = kBc7Anchors3Second;
constexpr const auto& kAnchors3Third = kBc7Anchors3Third;

constexpr std::array<int, 4> kWeights2{0, 21, 43, 64};
constexpr std::array<int, 8> kWeights3{0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::array<int, 16> kWeights4{0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// The palette entry nearest each weight out of 64, for 2-, 3- and 4-bit indices.
constexpr std::array<std::array<std::uint8_t, 65>, 3> kEntryOfWeight = [] {
  std::array<std::array<std::uint8_t, 65>, 3> tables{};
  const auto fill = [](const auto& weights, std::array<std::uint8_t, 65>& table) {
    for (int w = 0, i = 0; w <= 64; ++w) {
      const auto distance = [&](int entry) {
        return weights[static_cast<std::size_t>(entry)] > w ? weights[static_cast<std::size_t>(entry)] - w
                                                            : w - weights[static_cast<std::size_t>(entry)];
      };
      while (i + 1 < static_cast<int>(weights.size()) && distance(i + 1) <= distance(i)) ++i;
      table[static_cast<std::size_t>(w)] = static_cast<std::uint8_t>(i);
    }
  };
  fill(kWeights2, tables[0]);
  fill(kWeights3, tables[1]);
  fill(kWeights4, tables[2]);
  return tables;
}();

std::span<const int> weights_for(int index_bits) {
  return index_bits == 2   ? std::span<const int>(kWeights2)
         : index_bits == 3 ? std::span<const int>(kWeights3)
                           : std::span<const int>(kWeights4);
}

enum class PBits { None, Shared, Unique };

// How one subset's endpoints are stored.
struct EndpointFormat {
  int first_channel;  // channels [first_channel, first_channel + channels)
  int channels;
  int bits;  // per channel, without the p-bit
  PBits pbits;
  int index_bits;
};

constexpr EndpointFormat kMode1{0, 3, 6, PBits::Shared, 3};
constexpr EndpointFormat kMode2{0, 3, 5, PBits::None, 2};
constexpr EndpointFormat kMode3{0, 3, 7, PBits::Unique, 2};
constexpr EndpointFormat kMode5Colour{0, 3, 7, PBits::None, 2};
constexpr EndpointFormat kMode5Alpha{3, 1, 8, PBits::None, 2};
constexpr EndpointFormat kMode6{0, 4, 7, PBits::Unique, 4};
constexpr EndpointFormat kMode7{0, 4, 5, PBits::Unique, 2};

using Vec4 = std::array<float, 4>;

int channel(const Rgba8& t, int c) { return c == 0 ? t.r : c == 1 ? t.g : c == 2 ? t.b : t.a; }

int expand(int code, int total_bits) {
  return total_bits >= 8 ? code : (code << (8 - total_bits)) | (code >> (2 * total_bits - 8));
}

struct SubsetFit {
  std::array<std::array<int, 4>, 2> codes{};  // per endpoint and channel, without p-bit
  std::array<int, 2> pbit{};
  std::array<int, 16> indices{};  // per texel of the block (texels outside the subset unused)
  std::uint64_t error = std::numeric_limits<std::uint64_t>::max();
};

// The 8-bit value endpoint `e` decodes to in channel `c`.
int endpoint_value(const SubsetFit& fit, const EndpointFormat& f, int e, int c) {
  if (f.pbits == PBits::None) return expand(fit.codes[e][c], f.bits);
  return expand((fit.codes[e][c] << 1) | fit.pbit[e], f.bits + 1);
}

// Closest codes for both endpoints, choosing the p-bits that serve them best.
void quantise(const EndpointFormat& f, const std::array<Vec4, 2>& ends, SubsetFit& fit) {
  const int max_code = (1 << f.bits) - 1;
  const auto best_codes = [&](int e, int p, std::array<int, 4>& codes) {
    float error = 0;
    for (int c = 0; c < f.channels; ++c) {
      const float target = ends[e][c];
      int best = 0;
      float best_d = std::numeric_limits<float>::max();
      const int guess = static_cast<int>(std::lround(target / 255.0f * float(max_code)));
      for (int code = std::max(0, guess - 1); code <= std::min(max_code, guess + 1); ++code) {
        const int value = p < 0 ? expand(code, f.bits) : expand((code << 1) | p, f.bits + 1);
        const float d = float(value) - target;
        if (d * d < best_d) {
          best_d = d * d;
          best = code;
        }
      }
      codes[c] = best;
      error += best_d;
    }
    return error;
  };
  if (f.pbits == PBits::None) {
    best_codes(0, -1, fit.codes[0]);
    best_codes(1, -1, fit.codes[1]);
  } else if (f.pbits == PBits::Unique) {
    for (int e = 0; e < 2; ++e) {
      std::array<int, 4> zero{}, one{};
      const float e0 = best_codes(e, 0, zero), e1 = best_codes(e, 1, one);
      fit.codes[e] = e0 <= e1 ? zero : one;
      fit.pbit[e] = e0 <= e1 ? 0 : 1;
    }
  } else {
    std::array<std::array<int, 4>, 2> zero{}, one{};
    const float e0 = best_codes(0, 0, zero[0]) + best_codes(1, 0, zero[1]);
    const float e1 = best_codes(0, 1, one[0]) + best_codes(1, 1, one[1]);
    fit.codes = e0 <= e1 ? zero : one;
    fit.pbit = e0 <= e1 ? std::array<int, 2>{0, 0} : std::array<int, 2>{1, 1};
  }
}

// Picks each member texel's index; returns the squared error over the
// format's channels. The palette lies on a line: the texel's projection onto
// it names the nearest entry up to rounding, so only that entry and its two
// neighbours are compared.
std::uint64_t assign_indices(const TexelBlock& texels, std::uint16_t members, const EndpointFormat& f, SubsetFit& fit) {
  const auto weights = weights_for(f.index_bits);
  const int entries = static_cast<int>(weights.size());
  std::array<std::array<int, 4>, 16> palette{};
  std::array<int, 4> low{}, direction{};
  int length2 = 0;
  for (int c = 0; c < f.channels; ++c) {
    low[c] = endpoint_value(fit, f, 0, c);
    const int high = endpoint_value(fit, f, 1, c);
    direction[c] = high - low[c];
    length2 += direction[c] * direction[c];
    for (int i = 0; i < entries; ++i) {
      palette[static_cast<std::size_t>(i)][c] = (low[c] * (64 - weights[i]) + high * weights[i] + 32) >> 6;
    }
  }
  const auto& entry_of_weight = kEntryOfWeight[static_cast<std::size_t>(f.index_bits - 2)];
  std::uint64_t total = 0;
  for (int t = 0; t < 16; ++t) {
    if (((members >> t) & 1) == 0) continue;
    std::array<int, 4> texel{};
    int along = 0;
    for (int c = 0; c < f.channels; ++c) {
      texel[c] = channel(texels[static_cast<std::size_t>(t)], f.first_channel + c);
      along += (texel[c] - low[c]) * direction[c];
    }
    const int weight = length2 == 0 ? 0 : std::clamp((along * 64 + length2 / 2) / length2, 0, 64);
    const int guess = entry_of_weight[static_cast<std::size_t>(weight)];
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    for (int i = std::max(0, guess - 1); i <= std::min(entries - 1, guess + 1); ++i) {
      std::uint32_t error = 0;
      for (int c = 0; c < f.channels; ++c) {
        const int d = palette[static_cast<std::size_t>(i)][c] - texel[c];
        error += static_cast<std::uint32_t>(d * d);
      }
      if (error < best) {
        best = error;
        fit.indices[static_cast<std::size_t>(t)] = i;
      }
    }
    total += best;
  }
  return total;
}

// Principal-axis extremes of the member texels, as two 8-bit endpoints.
std::array<Vec4, 2> principal_ends(const TexelBlock& texels, std::uint16_t members, const EndpointFormat& f) {
  Vec4 mean{};
  int count = 0;
  for (int t = 0; t < 16; ++t) {
    if (((members >> t) & 1) == 0) continue;
    ++count;
    for (int c = 0; c < f.channels; ++c)
      mean[c] += float(channel(texels[static_cast<std::size_t>(t)], f.first_channel + c));
  }
  for (float& m : mean) m /= float(std::max(count, 1));
  std::array<std::array<float, 4>, 4> covariance{};
  for (int t = 0; t < 16; ++t) {
    if (((members >> t) & 1) == 0) continue;
    for (int i = 0; i < f.channels; ++i) {
      for (int j = 0; j < f.channels; ++j) {
        covariance[i][j] += (float(channel(texels[static_cast<std::size_t>(t)], f.first_channel + i)) - mean[i]) *
                            (float(channel(texels[static_cast<std::size_t>(t)], f.first_channel + j)) - mean[j]);
      }
    }
  }
  Vec4 axis{1, 1, 1, 1};
  for (int iteration = 0; iteration < 6; ++iteration) {
    Vec4 next{};
    for (int i = 0; i < f.channels; ++i) {
      for (int j = 0; j < f.channels; ++j) next[i] += covariance[i][j] * axis[j];
    }
    float length = 0;
    for (int i = 0; i < f.channels; ++i) length += next[i] * next[i];
    if (length < 1e-8f) break;
    length = std::sqrt(length);
    for (int i = 0; i < f.channels; ++i) axis[i] = next[i] / length;
  }
  float lowest = std::numeric_limits<float>::max(), highest = std::numeric_limits<float>::lowest();
  for (int t = 0; t < 16; ++t) {
    if (((members >> t) & 1) == 0) continue;
    float projection = 0;
    for (int c = 0; c < f.channels; ++c) {
      projection += (float(channel(texels[static_cast<std::size_t>(t)], f.first_channel + c)) - mean[c]) * axis[c];
    }
    lowest = std::min(lowest, projection);
    highest = std::max(highest, projection);
  }
  std::array<Vec4, 2> ends{};
  for (int c = 0; c < f.channels; ++c) {
    ends[0][c] = std::clamp(mean[c] + lowest * axis[c], 0.0f, 255.0f);
    ends[1][c] = std::clamp(mean[c] + highest * axis[c], 0.0f, 255.0f);
  }
  return ends;
}

// Endpoints minimising the squared error for the fit's indices; false when
// every member shares one weight.
bool refit(const TexelBlock& texels, std::uint16_t members, const EndpointFormat& f, const SubsetFit& fit,
           std::array<Vec4, 2>& ends) {
  const auto weights = weights_for(f.index_bits);
  float aa = 0, ab = 0, bb = 0;
  Vec4 ax{}, bx{};
  for (int t = 0; t < 16; ++t) {
    if (((members >> t) & 1) == 0) continue;
    const float w = float(weights[static_cast<std::size_t>(fit.indices[static_cast<std::size_t>(t)])]) / 64.0f;
    const float a = 1 - w;
    aa += a * a;
    ab += a * w;
    bb += w * w;
    for (int c = 0; c < f.channels; ++c) {
      const float v = float(channel(texels[static_cast<std::size_t>(t)], f.first_channel + c));
      ax[c] += a * v;
      bx[c] += w * v;
    }
  }
  const float determinant = aa * bb - ab * ab;
  if (std::fabs(determinant) < 1e-6f) return false;
  for (int c = 0; c < f.channels; ++c) {
    ends[0][c] = std::clamp((ax[c] * bb - bx[c] * ab) / determinant, 0.0f, 255.0f);
    ends[1][c] = std::clamp((bx[c] * aa - ax[c] * ab) / determinant, 0.0f, 255.0f);
  }
  return true;
}

// Fits from endpoints that put the extremes on the first and last palette
// entries, and (for the coarse 2-bit palettes) on the entries next to them:
// a block of three well-spread values fits best with one end outside them.
// Each start is refitted by least squares to the indices it produces.
SubsetFit fit_subset(const TexelBlock& texels, std::uint16_t members, const EndpointFormat& f) {
  const auto extremes = principal_ends(texels, members, f);
  const auto weights = weights_for(f.index_bits);
  const int top = static_cast<int>(weights.size()) - 1;
  std::array<std::pair<int, int>, 3> starts{{{0, top}, {1, top}, {0, top - 1}}};
  const int start_count = f.index_bits == 2 ? 3 : 1;
  SubsetFit best;
  // The other starts only for what the first leaves visibly wrong.
  constexpr std::uint64_t kGoodEnough = 32;
  for (int start = 0; start < start_count && best.error > kGoodEnough; ++start) {
    // Extremes on palette entries `low` and `high`: extrapolate the endpoints.
    const float w_low = float(weights[static_cast<std::size_t>(starts[static_cast<std::size_t>(start)].first)]) / 64;
    const float w_high = float(weights[static_cast<std::size_t>(starts[static_cast<std::size_t>(start)].second)]) / 64;
    std::array<Vec4, 2> ends{};
    for (int c = 0; c < f.channels; ++c) {
      const float span = (extremes[1][c] - extremes[0][c]) / (w_high - w_low);
      ends[0][c] = std::clamp(extremes[0][c] - span * w_low, 0.0f, 255.0f);
      ends[1][c] = std::clamp(extremes[0][c] + span * (1 - w_low), 0.0f, 255.0f);
    }
    SubsetFit fit;
    quantise(f, ends, fit);
    fit.error = assign_indices(texels, members, f, fit);
    for (int round = 0; round < 2 && fit.error > 0; ++round) {
      if (!refit(texels, members, f, fit, ends)) break;
      SubsetFit candidate;
      quantise(f, ends, candidate);
      candidate.error = assign_indices(texels, members, f, candidate);
      if (candidate.error >= fit.error) break;
      fit = candidate;
    }
    if (fit.error < best.error) best = fit;
  }
  return best;
}

// The anchor texel's index must have its top bit clear: swap the subset's
// endpoints (and invert its indices) when it does not.
void fix_anchor(SubsetFit& fit, std::uint16_t members, int anchor, int index_bits) {
  const int top = 1 << (index_bits - 1);
  if ((fit.indices[static_cast<std::size_t>(anchor)] & top) == 0) return;
  std::swap(fit.codes[0], fit.codes[1]);
  std::swap(fit.pbit[0], fit.pbit[1]);
  const int max_index = (1 << index_bits) - 1;
  for (int t = 0; t < 16; ++t) {
    if ((members >> t) & 1)
      fit.indices[static_cast<std::size_t>(t)] = max_index - fit.indices[static_cast<std::size_t>(t)];
  }
}

void write_indices(BitWriter& bits, const std::array<int, 16>& indices, int index_bits, int anchor1, int anchor2,
                   int anchor3 = -1) {
  for (int t = 0; t < 16; ++t) {
    const bool anchor = t == anchor1 || t == anchor2 || t == anchor3;
    bits.write(static_cast<std::uint32_t>(indices[static_cast<std::size_t>(t)]), anchor ? index_bits - 1 : index_bits);
  }
}

struct Encoding {
  std::uint64_t error = std::numeric_limits<std::uint64_t>::max();
  std::array<std::uint8_t, 16> bytes{};
};

Encoding encode_mode6(const TexelBlock& texels) {
  SubsetFit fit = fit_subset(texels, 0xFFFF, kMode6);
  Encoding out;
  out.error = fit.error;
  fix_anchor(fit, 0xFFFF, 0, 4);
  BitWriter bits(out.bytes);
  bits.write(1u << 6, 7);
  for (int c = 0; c < 4; ++c) {
    bits.write(static_cast<std::uint32_t>(fit.codes[0][c]), 7);
    bits.write(static_cast<std::uint32_t>(fit.codes[1][c]), 7);
  }
  bits.write(static_cast<std::uint32_t>(fit.pbit[0]), 1);
  bits.write(static_cast<std::uint32_t>(fit.pbit[1]), 1);
  write_indices(bits, fit.indices, 4, 0, -1);
  return out;
}

// `rotation` 1 to 3 swaps alpha with red, green or blue before encoding (the
// decoder swaps them back), so that channel gets indices of its own.
Encoding encode_mode5(const TexelBlock& source, int rotation) {
  TexelBlock texels = source;
  if (rotation != 0) {
    for (Rgba8& t : texels) std::swap(t.a, rotation == 1 ? t.r : rotation == 2 ? t.g : t.b);
  }
  SubsetFit colour = fit_subset(texels, 0xFFFF, kMode5Colour);
  SubsetFit alpha = fit_subset(texels, 0xFFFF, kMode5Alpha);
  Encoding out;
  out.error = colour.error + alpha.error;
  fix_anchor(colour, 0xFFFF, 0, 2);
  fix_anchor(alpha, 0xFFFF, 0, 2);
  BitWriter bits(out.bytes);
  bits.write(1u << 5, 6);
  bits.write(static_cast<std::uint32_t>(rotation), 2);
  for (int c = 0; c < 3; ++c) {
    bits.write(static_cast<std::uint32_t>(colour.codes[0][c]), 7);
    bits.write(static_cast<std::uint32_t>(colour.codes[1][c]), 7);
  }
  bits.write(static_cast<std::uint32_t>(alpha.codes[0][0]), 8);
  bits.write(static_cast<std::uint32_t>(alpha.codes[1][0]), 8);
  write_indices(bits, colour.indices, 2, 0, -1);
  write_indices(bits, alpha.indices, 2, 0, -1);
  return out;
}

// Modes 1, 3 and 7: two subsets over one of the 64 partitions.
Encoding encode_two_subsets(const TexelBlock& texels, int partition, int mode) {
  const EndpointFormat& f = mode == 1 ? kMode1 : mode == 3 ? kMode3 : kMode7;
  const std::uint16_t second = kPartitions2[static_cast<std::size_t>(partition)];
  const std::array<std::uint16_t, 2> members{static_cast<std::uint16_t>(~second), second};
  std::array<SubsetFit, 2> fits{fit_subset(texels, members[0], f), fit_subset(texels, members[1], f)};
  Encoding out;
  out.error = fits[0].error + fits[1].error;
  if (mode != 7) {
    // Modes 1 and 3 carry no alpha: it decodes as 255.
    for (const Rgba8& t : texels) out.error += static_cast<std::uint64_t>((255 - t.a) * (255 - t.a));
  }
  const int anchor2 = kAnchors2[static_cast<std::size_t>(partition)];
  fix_anchor(fits[0], members[0], 0, f.index_bits);
  fix_anchor(fits[1], members[1], anchor2, f.index_bits);
  std::array<int, 16> indices{};
  for (int t = 0; t < 16; ++t) {
    indices[static_cast<std::size_t>(t)] = fits[(second >> t) & 1].indices[static_cast<std::size_t>(t)];
  }
  BitWriter bits(out.bytes);
  bits.write(1u << mode, mode + 1);
  bits.write(static_cast<std::uint32_t>(partition), 6);
  for (int c = 0; c < f.channels; ++c) {
    for (const SubsetFit& fit : fits) {
      bits.write(static_cast<std::uint32_t>(fit.codes[0][c]), f.bits);
      bits.write(static_cast<std::uint32_t>(fit.codes[1][c]), f.bits);
    }
  }
  if (mode == 1) {
    bits.write(static_cast<std::uint32_t>(fits[0].pbit[0]), 1);
    bits.write(static_cast<std::uint32_t>(fits[1].pbit[0]), 1);
  } else {
    for (const SubsetFit& fit : fits) {
      bits.write(static_cast<std::uint32_t>(fit.pbit[0]), 1);
      bits.write(static_cast<std::uint32_t>(fit.pbit[1]), 1);
    }
  }
  write_indices(bits, indices, f.index_bits, 0, anchor2);
  return out;
}

// Mode 2: three opaque subsets over one of the 64 three-subset partitions.
Encoding encode_three_subsets(const TexelBlock& texels, int partition) {
  const std::uint32_t subsets = kPartitions3[static_cast<std::size_t>(partition)];
  std::array<std::uint16_t, 3> members{};
  for (int t = 0; t < 16; ++t) members[(subsets >> (2 * t)) & 3] |= static_cast<std::uint16_t>(1u << t);
  std::array<SubsetFit, 3> fits{fit_subset(texels, members[0], kMode2), fit_subset(texels, members[1], kMode2),
                                fit_subset(texels, members[2], kMode2)};
  Encoding out;
  out.error = fits[0].error + fits[1].error + fits[2].error;
  for (const Rgba8& t : texels) out.error += static_cast<std::uint64_t>((255 - t.a) * (255 - t.a));
  const std::array<int, 3> anchors{0, kAnchors3Second[static_cast<std::size_t>(partition)],
                                   kAnchors3Third[static_cast<std::size_t>(partition)]};
  for (std::size_t subset = 0; subset < 3; ++subset) fix_anchor(fits[subset], members[subset], anchors[subset], 2);
  std::array<int, 16> indices{};
  for (int t = 0; t < 16; ++t) {
    indices[static_cast<std::size_t>(t)] = fits[(subsets >> (2 * t)) & 3].indices[static_cast<std::size_t>(t)];
  }
  BitWriter bits(out.bytes);
  bits.write(1u << 2, 3);
  bits.write(static_cast<std::uint32_t>(partition), 6);
  for (int c = 0; c < 3; ++c) {
    for (const SubsetFit& fit : fits) {
      bits.write(static_cast<std::uint32_t>(fit.codes[0][c]), 5);
      bits.write(static_cast<std::uint32_t>(fit.codes[1][c]), 5);
    }
  }
  write_indices(bits, indices, 2, anchors[0], anchors[1], anchors[2]);
  return out;
}

// The three-subset partition that groups texels as `subset_texels` does, in
// any order of the subsets.
std::optional<int> partition3_of(const std::array<std::uint16_t, 3>& subset_texels) {
  for (int partition = 0; partition < 64; ++partition) {
    const std::uint32_t subsets = kPartitions3[static_cast<std::size_t>(partition)];
    std::array<std::uint16_t, 3> members{};
    for (int t = 0; t < 16; ++t) members[(subsets >> (2 * t)) & 3] |= static_cast<std::uint16_t>(1u << t);
    if (std::ranges::is_permutation(members, subset_texels)) return partition;
  }
  return std::nullopt;
}

// How far a set of texels lies from its best line, summed over channels:
// the variance the principal axis leaves unexplained.
float line_residual(const TexelBlock& texels, std::uint16_t members) {
  const EndpointFormat f{0, 4, 8, PBits::None, 4};
  const auto ends = principal_ends(texels, members, f);
  Vec4 direction{};
  float length = 0;
  for (int c = 0; c < 4; ++c) {
    direction[c] = ends[1][c] - ends[0][c];
    length += direction[c] * direction[c];
  }
  float residual = 0;
  for (int t = 0; t < 16; ++t) {
    if (((members >> t) & 1) == 0) continue;
    Vec4 offset{};
    float along = 0;
    for (int c = 0; c < 4; ++c) {
      offset[c] = float(channel(texels[static_cast<std::size_t>(t)], c)) - ends[0][c];
      along += offset[c] * direction[c];
    }
    float distance = 0;
    for (int c = 0; c < 4; ++c) distance += offset[c] * offset[c];
    residual += length > 0 ? distance - along * along / length : distance;
  }
  return residual;
}

// Summed squared distance of the member texels from their mean, all channels.
float subset_variance(const TexelBlock& texels, std::uint16_t members) {
  std::array<int, 4> sum{};
  std::array<int, 4> squares{};
  int count = 0;
  for (int t = 0; t < 16; ++t) {
    if (((members >> t) & 1) == 0) continue;
    ++count;
    for (int c = 0; c < 4; ++c) {
      const int v = channel(texels[static_cast<std::size_t>(t)], c);
      sum[c] += v;
      squares[c] += v * v;
    }
  }
  float variance = 0;
  for (int c = 0; c < 4; ++c) variance += float(squares[c]) - float(sum[c]) * float(sum[c]) / float(std::max(count, 1));
  return variance;
}

// The partition whose second subset is `mask` or its complement.
std::optional<int> partition_of(std::uint16_t mask) {
  for (int partition = 0; partition < 64; ++partition) {
    const std::uint16_t second = kPartitions2[static_cast<std::size_t>(partition)];
    if (second == mask || second == static_cast<std::uint16_t>(~mask)) return partition;
  }
  return std::nullopt;
}

// The partitions most worth trying: a cheap score (the subsets' variances)
// shortlists some, the distance of their texels from each subset's line ranks
// those.
std::array<int, 2> best_partitions(const TexelBlock& texels) {
  std::array<std::pair<float, int>, 64> ranked{};
  for (int partition = 0; partition < 64; ++partition) {
    const std::uint16_t second = kPartitions2[static_cast<std::size_t>(partition)];
    ranked[static_cast<std::size_t>(partition)] = {
        subset_variance(texels, static_cast<std::uint16_t>(~second)) + subset_variance(texels, second), partition};
  }
  constexpr int kShortlist = 8;
  std::partial_sort(ranked.begin(), ranked.begin() + kShortlist, ranked.end());
  for (int i = 0; i < kShortlist; ++i) {
    const std::uint16_t second = kPartitions2[static_cast<std::size_t>(ranked[static_cast<std::size_t>(i)].second)];
    ranked[static_cast<std::size_t>(i)].first =
        line_residual(texels, static_cast<std::uint16_t>(~second)) + line_residual(texels, second);
  }
  std::partial_sort(ranked.begin(), ranked.begin() + 2, ranked.begin() + kShortlist);
  return {ranked[0].second, ranked[1].second};
}

}  // namespace

void encode_bc7_block(const TexelBlock& texels, std::span<std::uint8_t, 16> out) {
  encode_bc7_block(texels, Bc7Hint{}, out);
}

void encode_bc7_block(const TexelBlock& texels, const Bc7Hint& hint, std::span<std::uint8_t, 16> out) {
  // Good enough to stop searching: at most one unit of squared error per
  // texel and channel on average (above 48 dB).
  constexpr std::uint64_t kGoodEnough = 16 * 4;
  const bool opaque = std::ranges::all_of(texels, [](const Rgba8& t) { return t.a == 255; });
  Encoding best;
  const auto consider = [&](const Encoding& encoding) {
    if (encoding.error < best.error) best = encoding;
  };

  // First the modes that mirror the source block's structure, when it is known.
  if (hint.subsets == 1) {
    consider(hint.separate_channel ? encode_mode5(texels, *hint.separate_channel) : encode_mode6(texels));
  } else if (hint.subsets == 2) {
    if (const auto known = partition_of(hint.subset_texels[1])) {
      for (const int mode : {1, 3, 7}) {
        if (mode == 7 || opaque) consider(encode_two_subsets(texels, *known, mode));
      }
    }
  } else if (hint.subsets == 3 && opaque) {
    if (const auto known = partition3_of(hint.subset_texels)) consider(encode_three_subsets(texels, *known));
  }

  // A source-shaped encoding is kept unless it is visibly worse than its
  // source: endpoint precision alone costs a few units per texel.
  constexpr std::uint64_t kTrusted = 16 * 4 * 9;
  if (best.error <= kTrusted) {
    std::ranges::copy(best.bytes, out.begin());
    return;
  }
  // Then, unless that is good enough, the search: one subset in both ways,
  // then two subsets over the partitions that fit best (for three source
  // subsets also those that keep one of them apart).
  if (best.error > kGoodEnough) consider(encode_mode6(texels));
  if (best.error > kGoodEnough) consider(encode_mode5(texels, hint.separate_channel.value_or(0)));
  if (best.error > kGoodEnough) {
    std::vector<int> partitions;
    for (std::uint32_t subset = 0; hint.subsets == 3 && subset < 3; ++subset) {
      if (const auto known = partition_of(hint.subset_texels[subset])) partitions.push_back(*known);
    }
    const auto ranked = best_partitions(texels);
    partitions.insert(partitions.end(), ranked.begin(), ranked.end());
    for (const int partition : partitions) {
      for (const int mode : {1, 3, 7}) {
        if (mode == 7 || opaque) consider(encode_two_subsets(texels, partition, mode));
      }
    }
  }
  std::ranges::copy(best.bytes, out.begin());
}

}  // namespace tavik_texture_transcode
