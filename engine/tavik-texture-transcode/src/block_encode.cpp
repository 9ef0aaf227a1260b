#include "tavik_texture_transcode/block_encode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "etc_tables.hpp"

namespace tavik_texture_transcode {
namespace {

// ---- BC4 / BC5 -------------------------------------------------------------

// One channel of a block as a BC4 block in its eight-value mode (first
// endpoint above the second): the endpoints are the channel's extremes.
void encode_bc4_channel(const TexelBlock& texels, int channel, std::span<std::uint8_t, 8> out) {
  std::array<int, 16> values{};
  for (std::size_t i = 0; i < 16; ++i) {
    const Rgba8& t = texels[i];
    values[i] = channel == 0 ? t.r : channel == 1 ? t.g : channel == 2 ? t.b : t.a;
  }
  const auto [lowest, highest] = std::ranges::minmax(values);
  out[0] = static_cast<std::uint8_t>(highest);
  out[1] = static_cast<std::uint8_t>(lowest);
  std::uint64_t indices = 0;
  if (highest != lowest) {
    // Palette index of each of the eight steps from the lowest to the highest value.
    constexpr std::array<std::uint64_t, 8> kIndexOfStep{1, 7, 6, 5, 4, 3, 2, 0};
    const int range = highest - lowest;
    for (std::size_t i = 0; i < 16; ++i) {
      const int step = ((values[i] - lowest) * 7 + range / 2) / range;
      indices |= kIndexOfStep[static_cast<std::size_t>(step)] << (3 * i);
    }
  }
  for (std::size_t i = 0; i < 6; ++i) out[2 + i] = static_cast<std::uint8_t>(indices >> (8 * i));
}

// ---- BC7 mode 6 ------------------------------------------------------------

constexpr std::array<int, 16> kBc7Weights4{0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

struct Bc7Endpoints {
  std::array<int, 4> low{};   // 7-bit values
  std::array<int, 4> high{};  // 7-bit values
  int low_pbit = 0;
  int high_pbit = 0;
};

using Vec4 = std::array<float, 4>;

Vec4 channels_of(const Rgba8& t) { return {float(t.r), float(t.g), float(t.b), float(t.a)}; }

// The 7-bit values and shared p-bit closest to an 8-bit colour.
void quantise_endpoint(const Vec4& colour, std::array<int, 4>& out, int& pbit) {
  float best_error = std::numeric_limits<float>::max();
  for (int p = 0; p < 2; ++p) {
    std::array<int, 4> q{};
    float error = 0;
    for (int c = 0; c < 4; ++c) {
      q[c] = std::clamp(static_cast<int>(std::lround((colour[c] - float(p)) / 2.0f)), 0, 127);
      const float d = float((q[c] << 1) | p) - colour[c];
      error += d * d;
    }
    if (error < best_error) {
      best_error = error;
      out = q;
      pbit = p;
    }
  }
}

std::array<std::array<int, 4>, 16> bc7_palette(const Bc7Endpoints& e) {
  std::array<std::array<int, 4>, 16> palette{};
  for (int c = 0; c < 4; ++c) {
    const int low = (e.low[c] << 1) | e.low_pbit;
    const int high = (e.high[c] << 1) | e.high_pbit;
    for (int i = 0; i < 16; ++i) palette[i][c] = (low * (64 - kBc7Weights4[i]) + high * kBc7Weights4[i] + 32) >> 6;
  }
  return palette;
}

// Best palette index per texel; returns the summed squared error.
std::uint64_t choose_indices(const TexelBlock& texels, const Bc7Endpoints& e, std::array<int, 16>& indices) {
  const auto palette = bc7_palette(e);
  std::uint64_t total = 0;
  for (std::size_t t = 0; t < 16; ++t) {
    const std::array<int, 4> texel{texels[t].r, texels[t].g, texels[t].b, texels[t].a};
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    for (int i = 0; i < 16; ++i) {
      std::uint32_t error = 0;
      for (int c = 0; c < 4; ++c) {
        const int d = palette[i][c] - texel[c];
        error += static_cast<std::uint32_t>(d * d);
      }
      if (error < best) {
        best = error;
        indices[t] = i;
      }
    }
    total += best;
  }
  return total;
}

// The principal axis of the texels' colours, by power iteration.
Vec4 principal_axis(const TexelBlock& texels, const Vec4& mean) {
  std::array<std::array<float, 4>, 4> covariance{};
  for (const Rgba8& t : texels) {
    const Vec4 v = channels_of(t);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) covariance[i][j] += (v[i] - mean[i]) * (v[j] - mean[j]);
    }
  }
  Vec4 axis{1, 1, 1, 1};
  for (int iteration = 0; iteration < 8; ++iteration) {
    Vec4 next{};
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) next[i] += covariance[i][j] * axis[j];
    }
    float length = 0;
    for (const float c : next) length += c * c;
    length = std::sqrt(length);
    if (length < 1e-6f) return axis;
    for (int i = 0; i < 4; ++i) axis[i] = next[i] / length;
  }
  return axis;
}

// Endpoints that minimise the squared error for fixed indices (least squares
// per channel); false when all texels share one index.
bool refit_endpoints(const TexelBlock& texels, const std::array<int, 16>& indices, Vec4& low, Vec4& high) {
  float aa = 0, ab = 0, bb = 0;
  Vec4 ax{}, bx{};
  for (std::size_t t = 0; t < 16; ++t) {
    const float w = float(kBc7Weights4[indices[t]]) / 64.0f;
    const float a = 1 - w;
    aa += a * a;
    ab += a * w;
    bb += w * w;
    const Vec4 v = channels_of(texels[t]);
    for (int c = 0; c < 4; ++c) {
      ax[c] += a * v[c];
      bx[c] += w * v[c];
    }
  }
  const float determinant = aa * bb - ab * ab;
  if (std::fabs(determinant) < 1e-6f) return false;
  for (int c = 0; c < 4; ++c) {
    low[c] = std::clamp((ax[c] * bb - bx[c] * ab) / determinant, 0.0f, 255.0f);
    high[c] = std::clamp((bx[c] * aa - ax[c] * ab) / determinant, 0.0f, 255.0f);
  }
  return true;
}

class BitWriter {
 public:
  explicit BitWriter(std::span<std::uint8_t> out) : out_(out) { std::ranges::fill(out_, 0); }
  void write(std::uint32_t value, std::uint32_t count) {
    for (std::uint32_t bit = 0; bit < count; ++bit, ++position_) {
      if ((value >> bit) & 1u) out_[position_ >> 3] |= static_cast<std::uint8_t>(1u << (position_ & 7));
    }
  }

 private:
  std::span<std::uint8_t> out_;
  std::uint32_t position_ = 0;
};

void write_bc7_mode6(Bc7Endpoints e, std::array<int, 16> indices, std::span<std::uint8_t, 16> out) {
  // The first texel's index loses its top bit: keep it below 8 by swapping ends.
  if (indices[0] >= 8) {
    std::swap(e.low, e.high);
    std::swap(e.low_pbit, e.high_pbit);
    for (int& index : indices) index = 15 - index;
  }
  BitWriter bits(out);
  bits.write(1u << 6, 7);
  for (int c = 0; c < 4; ++c) {
    bits.write(static_cast<std::uint32_t>(e.low[c]), 7);
    bits.write(static_cast<std::uint32_t>(e.high[c]), 7);
  }
  bits.write(static_cast<std::uint32_t>(e.low_pbit), 1);
  bits.write(static_cast<std::uint32_t>(e.high_pbit), 1);
  bits.write(static_cast<std::uint32_t>(indices[0]), 3);
  for (std::size_t t = 1; t < 16; ++t) bits.write(static_cast<std::uint32_t>(indices[t]), 4);
}

// ---- ETC1 ------------------------------------------------------------------

struct EtcSubblockFit {
  std::uint64_t error = std::numeric_limits<std::uint64_t>::max();
  int table = 0;
  std::array<int, 8> selectors{};  // per texel of the subblock, in subblock order
};

// The texels of one half of a block: left/right halves (flip 0) or top/bottom (flip 1).
std::array<int, 8> subblock_texels(int flip, int half) {
  std::array<int, 8> out{};
  int n = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int in_half = flip == 0 ? x / 2 : y / 2;
      if (in_half == half) out[n++] = y * 4 + x;
    }
  }
  return out;
}

EtcSubblockFit fit_subblock(const TexelBlock& texels, const std::array<int, 8>& members, const std::array<int, 3>& base) {
  EtcSubblockFit best;
  for (int table = 0; table < 8; ++table) {
    EtcSubblockFit fit;
    fit.table = table;
    fit.error = 0;
    for (int m = 0; m < 8; ++m) {
      const Rgba8& t = texels[static_cast<std::size_t>(members[m])];
      std::uint64_t best_texel = std::numeric_limits<std::uint64_t>::max();
      for (int selector = 0; selector < 4; ++selector) {
        const int modifier = kEtc1Modifiers[table][selector];
        const int r = std::clamp(base[0] + modifier, 0, 255) - t.r;
        const int g = std::clamp(base[1] + modifier, 0, 255) - t.g;
        const int b = std::clamp(base[2] + modifier, 0, 255) - t.b;
        const auto error = static_cast<std::uint64_t>(r * r + g * g + b * b);
        if (error < best_texel) {
          best_texel = error;
          fit.selectors[m] = selector;
        }
      }
      fit.error += best_texel;
    }
    if (fit.error < best.error) best = fit;
  }
  return best;
}

std::array<int, 3> subblock_mean(const TexelBlock& texels, const std::array<int, 8>& members) {
  std::array<int, 3> sum{};
  for (const int m : members) {
    sum[0] += texels[static_cast<std::size_t>(m)].r;
    sum[1] += texels[static_cast<std::size_t>(m)].g;
    sum[2] += texels[static_cast<std::size_t>(m)].b;
  }
  return {(sum[0] + 4) / 8, (sum[1] + 4) / 8, (sum[2] + 4) / 8};
}

struct EtcCandidate {
  std::uint64_t error = std::numeric_limits<std::uint64_t>::max();
  std::array<std::uint8_t, 8> bytes{};
};

void write_etc1(int flip, bool differential, const std::array<std::array<int, 3>, 2>& colours,
                const std::array<EtcSubblockFit, 2>& fits, std::array<std::uint8_t, 8>& out) {
  out.fill(0);
  for (int c = 0; c < 3; ++c) {
    if (differential) {
      const int delta = colours[1][c] - colours[0][c];
      out[c] = static_cast<std::uint8_t>((colours[0][c] << 3) | (delta & 7));
    } else {
      out[c] = static_cast<std::uint8_t>((colours[0][c] << 4) | colours[1][c]);
    }
  }
  out[3] = static_cast<std::uint8_t>((fits[0].table << 5) | (fits[1].table << 2) | (differential ? 2 : 0) | flip);
  std::uint32_t msb = 0, lsb = 0;
  for (int half = 0; half < 2; ++half) {
    const auto members = subblock_texels(flip, half);
    for (int m = 0; m < 8; ++m) {
      const int texel = members[m];
      const int x = texel % 4, y = texel / 4;
      const int bit = x * 4 + y;  // pixel index bits run down the columns
      const auto index = static_cast<std::uint32_t>(kEtc1IndexOfSelector[fits[half].selectors[m]]);
      msb |= (index >> 1) << bit;
      lsb |= (index & 1) << bit;
    }
  }
  out[4] = static_cast<std::uint8_t>(msb >> 8);
  out[5] = static_cast<std::uint8_t>(msb);
  out[6] = static_cast<std::uint8_t>(lsb >> 8);
  out[7] = static_cast<std::uint8_t>(lsb);
}

// ---- EAC alpha -------------------------------------------------------------

void encode_eac_alpha(const TexelBlock& texels, std::span<std::uint8_t, 8> out) {
  int lowest = 255, highest = 0;
  for (const Rgba8& t : texels) {
    lowest = std::min<int>(lowest, t.a);
    highest = std::max<int>(highest, t.a);
  }
  struct Choice {
    int base = 0, multiplier = 0, table = 0;
    std::array<int, 16> indices{};
    std::uint32_t error = std::numeric_limits<std::uint32_t>::max();
  } best;
  best.base = lowest;
  if (lowest == highest) {
    // Multiplier 0 gives the base everywhere.
    best.multiplier = 0;
  } else {
    const int centre = (lowest + highest + 1) / 2;
    for (int table = 0; table < 16; ++table) {
      const auto& modifiers = kEacModifiers[table];
      const int span = modifiers[7] - modifiers[3];
      const int guess = std::max(1, (highest - lowest + span / 2) / span);
      for (int multiplier = std::max(1, guess - 1); multiplier <= std::min(15, guess + 1); ++multiplier) {
        for (int base = centre - 3; base <= centre + 3; ++base) {
          if (base < 0 || base > 255) continue;
          Choice choice{base, multiplier, table, {}, 0};
          for (std::size_t t = 0; t < 16; ++t) {
            std::uint32_t best_texel = std::numeric_limits<std::uint32_t>::max();
            for (int i = 0; i < 8; ++i) {
              const int d = std::clamp(base + modifiers[i] * multiplier, 0, 255) - texels[t].a;
              const auto error = static_cast<std::uint32_t>(d * d);
              if (error < best_texel) {
                best_texel = error;
                choice.indices[t] = i;
              }
            }
            choice.error += best_texel;
          }
          if (choice.error < best.error) best = choice;
        }
      }
    }
  }
  out[0] = static_cast<std::uint8_t>(best.base);
  out[1] = static_cast<std::uint8_t>((best.multiplier << 4) | best.table);
  std::uint64_t bits = 0;
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      // Indices run down the columns, the first texel in the top bits.
      bits = (bits << 3) | static_cast<std::uint64_t>(best.indices[static_cast<std::size_t>(y * 4 + x)]);
    }
  }
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<std::uint8_t>(bits >> (40 - 8 * i));
}

}  // namespace

void encode_bc4_block(const TexelBlock& texels, std::span<std::uint8_t, 8> out) { encode_bc4_channel(texels, 0, out); }

void encode_bc5_block(const TexelBlock& texels, std::span<std::uint8_t, 16> out) {
  encode_bc4_channel(texels, 0, out.subspan<0, 8>());
  encode_bc4_channel(texels, 1, out.subspan<8, 8>());
}

void encode_bc7_block(const TexelBlock& texels, std::span<std::uint8_t, 16> out) {
  Vec4 mean{};
  for (const Rgba8& t : texels) {
    const Vec4 v = channels_of(t);
    for (int c = 0; c < 4; ++c) mean[c] += v[c] / 16.0f;
  }
  const Vec4 axis = principal_axis(texels, mean);
  float lowest = std::numeric_limits<float>::max(), highest = std::numeric_limits<float>::lowest();
  for (const Rgba8& t : texels) {
    const Vec4 v = channels_of(t);
    float projection = 0;
    for (int c = 0; c < 4; ++c) projection += (v[c] - mean[c]) * axis[c];
    lowest = std::min(lowest, projection);
    highest = std::max(highest, projection);
  }
  Vec4 low{}, high{};
  for (int c = 0; c < 4; ++c) {
    low[c] = std::clamp(mean[c] + lowest * axis[c], 0.0f, 255.0f);
    high[c] = std::clamp(mean[c] + highest * axis[c], 0.0f, 255.0f);
  }
  Bc7Endpoints best;
  quantise_endpoint(low, best.low, best.low_pbit);
  quantise_endpoint(high, best.high, best.high_pbit);
  std::array<int, 16> best_indices{};
  std::uint64_t best_error = choose_indices(texels, best, best_indices);
  // Least-squares refits of the endpoints to the chosen indices.
  for (int round = 0; round < 2 && best_error > 0; ++round) {
    if (!refit_endpoints(texels, best_indices, low, high)) break;
    Bc7Endpoints refit;
    quantise_endpoint(low, refit.low, refit.low_pbit);
    quantise_endpoint(high, refit.high, refit.high_pbit);
    std::array<int, 16> indices{};
    const std::uint64_t error = choose_indices(texels, refit, indices);
    if (error >= best_error) break;
    best = refit;
    best_indices = indices;
    best_error = error;
  }
  write_bc7_mode6(best, best_indices, out);
}

void encode_etc1_block(const TexelBlock& texels, std::span<std::uint8_t, 8> out) {
  EtcCandidate best;
  for (int flip = 0; flip < 2; ++flip) {
    const std::array<std::array<int, 8>, 2> members{subblock_texels(flip, 0), subblock_texels(flip, 1)};
    const std::array<std::array<int, 3>, 2> means{subblock_mean(texels, members[0]), subblock_mean(texels, members[1])};
    // Individual mode: a 4-bit colour per half.
    {
      std::array<std::array<int, 3>, 2> colours{};
      std::array<EtcSubblockFit, 2> fits{};
      for (int half = 0; half < 2; ++half) {
        std::array<int, 3> base{};
        for (int c = 0; c < 3; ++c) {
          colours[half][c] = std::clamp((means[half][c] * 15 + 127) / 255, 0, 15);
          base[c] = colours[half][c] * 17;
        }
        fits[half] = fit_subblock(texels, members[half], base);
      }
      EtcCandidate candidate;
      candidate.error = fits[0].error + fits[1].error;
      if (candidate.error < best.error) {
        write_etc1(flip, false, colours, fits, candidate.bytes);
        best = candidate;
      }
    }
    // Differential mode: a 5-bit colour and a 3-bit signed delta to the second half.
    {
      std::array<std::array<int, 3>, 2> colours{};
      bool representable = true;
      for (int c = 0; c < 3; ++c) {
        colours[0][c] = std::clamp((means[0][c] * 31 + 127) / 255, 0, 31);
        colours[1][c] = std::clamp((means[1][c] * 31 + 127) / 255, 0, 31);
        const int delta = colours[1][c] - colours[0][c];
        if (delta < -4 || delta > 3) representable = false;
      }
      if (representable) {
        std::array<EtcSubblockFit, 2> fits{};
        for (int half = 0; half < 2; ++half) {
          std::array<int, 3> base{};
          for (int c = 0; c < 3; ++c) base[c] = (colours[half][c] << 3) | (colours[half][c] >> 2);
          fits[half] = fit_subblock(texels, members[half], base);
        }
        EtcCandidate candidate;
        candidate.error = fits[0].error + fits[1].error;
        if (candidate.error < best.error) {
          write_etc1(flip, true, colours, fits, candidate.bytes);
          best = candidate;
        }
      }
    }
  }
  std::ranges::copy(best.bytes, out.begin());
}

void encode_etc2_eac_rgba_block(const TexelBlock& texels, std::span<std::uint8_t, 16> out) {
  encode_eac_alpha(texels, out.subspan<0, 8>());
  encode_etc1_block(texels, out.subspan<8, 8>());
}

std::uint32_t encoded_block_size(CompressedFormat format) {
  switch (format) {
    case CompressedFormat::Bc1RgbaSrgb:
    case CompressedFormat::Bc1RgbaLinear:
    case CompressedFormat::Bc4R:
    case CompressedFormat::Etc2RgbLinear:
    case CompressedFormat::Etc2RgbSrgb:
    case CompressedFormat::Etc2Rgba1Linear:
    case CompressedFormat::Etc2Rgba1Srgb: return 8;
    default: return 16;
  }
}

bool encode_block(const TexelBlock& texels, CompressedFormat format, std::span<std::uint8_t> out) {
  switch (format) {
    case CompressedFormat::Bc4R: encode_bc4_block(texels, out.first<8>()); return true;
    case CompressedFormat::Bc5Rg: encode_bc5_block(texels, out.first<16>()); return true;
    case CompressedFormat::Bc7RgbaLinear:
    case CompressedFormat::Bc7RgbaSrgb: encode_bc7_block(texels, out.first<16>()); return true;
    case CompressedFormat::Etc2RgbLinear:
    case CompressedFormat::Etc2RgbSrgb: encode_etc1_block(texels, out.first<8>()); return true;
    case CompressedFormat::Etc2EacRgbaLinear:
    case CompressedFormat::Etc2EacRgbaSrgb: encode_etc2_eac_rgba_block(texels, out.first<16>()); return true;
    default: return false;
  }
}

std::expected<std::vector<std::uint8_t>, EncodeError> encode_image(std::span<const std::uint8_t> rgba,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   CompressedFormat format) {
  std::array<std::uint8_t, 16> probe{};
  if (!encode_block(TexelBlock{}, format, probe)) {
    return std::unexpected(EncodeError::UnsupportedFormat);
  }
  if (rgba.size() / 4 < std::uint64_t{width} * height) return std::unexpected(EncodeError::TooFewTexels);
  const std::uint32_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
  const std::uint32_t block_size = encoded_block_size(format);
  std::vector<std::uint8_t> out(std::size_t{blocks_x} * blocks_y * block_size);
  for (std::uint32_t by = 0; by < blocks_y; ++by) {
    for (std::uint32_t bx = 0; bx < blocks_x; ++bx) {
      TexelBlock texels;
      for (std::uint32_t t = 0; t < 16; ++t) {
        const std::uint32_t x = std::min(bx * 4 + t % 4, width - 1);
        const std::uint32_t y = std::min(by * 4 + t / 4, height - 1);
        const std::size_t at = (std::size_t{y} * width + x) * 4;
        texels[t] = Rgba8{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
      }
      encode_block(texels, format,
                   std::span(out).subspan((std::size_t{by} * blocks_x + bx) * block_size, block_size));
    }
  }
  return out;
}

}  // namespace tavik_texture_transcode
