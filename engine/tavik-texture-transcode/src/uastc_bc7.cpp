#include "uastc_bc7.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "bc7_tables.hpp"
#include "bit_writer.hpp"

namespace tavik_texture_transcode {
namespace {

// A BC7 endpoint: `code_bits` per channel and one p-bit under them.
struct PbitEnd {
  std::array<std::uint32_t, 4> codes{};
  std::uint32_t pbit = 0;
};

// The p-bit whose codes come closest to the 8-bit values over the first
// `channels` channels (the lower p-bit on a tie); each code is the nearest
// for its p-bit, and an end widens to 8 bits by repeating its top bits.
PbitEnd nearest_end(const std::array<std::uint32_t, 4>& values, std::uint32_t channels, std::uint32_t code_bits) {
  const std::uint32_t total_bits = code_bits + 1;
  const std::uint32_t top = (1u << total_bits) - 1;
  PbitEnd best;
  std::uint32_t best_error = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t pbit = 0; pbit < 2; ++pbit) {
    PbitEnd end{{}, pbit};
    std::uint32_t error = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
      // round((value * top / 255 - pbit) / 2), in integers.
      const std::uint32_t code = (values[c] * top + 255 - pbit * 255) / 510;
      end.codes[c] = code > (1u << code_bits) - 1 ? (1u << code_bits) - 1 : code;
      const std::uint32_t full = end.codes[c] * 2 + pbit;
      const std::uint32_t widened = (full << (8 - total_bits)) | (full >> (2 * total_bits - 8));
      const int difference = static_cast<int>(widened) - static_cast<int>(values[c]);
      if (c < channels) error += static_cast<std::uint32_t>(difference * difference);
    }
    if (error < best_error) {
      best_error = error;
      best = end;
    }
  }
  return best;
}

// Both ends of a subset with one p-bit between them (BC7 mode 1: six bits per
// channel), the p-bit closest over both; the lower one on a tie.
std::array<PbitEnd, 2> nearest_shared_ends(const std::array<std::array<std::uint32_t, 4>, 2>& values) {
  std::array<PbitEnd, 2> best{};
  std::uint32_t best_error = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t pbit = 0; pbit < 2; ++pbit) {
    std::array<PbitEnd, 2> ends{};
    std::uint32_t error = 0;
    for (std::uint32_t end = 0; end < 2; ++end) {
      ends[end].pbit = pbit;
      for (std::uint32_t c = 0; c < 3; ++c) {
        const std::uint32_t code = (values[end][c] * 127 + 255 - pbit * 255) / 510;
        ends[end].codes[c] = code > 63 ? 63 : code;
        const std::uint32_t full = ends[end].codes[c] * 2 + pbit;
        const int difference = static_cast<int>((full << 1) | (full >> 6)) - static_cast<int>(values[end][c]);
        error += static_cast<std::uint32_t>(difference * difference);
      }
    }
    if (error < best_error) {
      best_error = error;
      best = ends;
    }
  }
  return best;
}

// The `bits`-bit code nearest to an 8-bit value on the code's own scale:
// round(value * (2^bits - 1) / 255), half up.
std::uint32_t nearest_code(std::uint32_t value, std::uint32_t bits) {
  const std::uint32_t top = (1u << bits) - 1;
  return (value * top * 2 + 255) / 510;
}

// A UASTC weight as the BC7 4-bit index whose step (out of 64) is nearest to
// the weight's own step, the higher one on a tie; per weight bit count.
constexpr std::array<std::uint8_t, 16> kBc7Steps{0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

constexpr std::array<std::array<std::uint8_t, 32>, 6> kMode6Index = [] {
  std::array<std::array<std::uint8_t, 32>, 6> table{};
  for (std::uint32_t bits = 1; bits <= 5; ++bits) {
    for (std::uint32_t weight = 0; weight < (1u << bits); ++weight) {
      const int step = kUastcWeightSteps[bits][weight];
      std::uint32_t best = 0;
      for (std::uint32_t index = 1; index < 16; ++index) {
        const int distance = step > kBc7Steps[index] ? step - kBc7Steps[index] : kBc7Steps[index] - step;
        const int best_distance = step > kBc7Steps[best] ? step - kBc7Steps[best] : kBc7Steps[best] - step;
        if (distance <= best_distance) best = index;
      }
      table[bits][weight] = static_cast<std::uint8_t>(best);
    }
  }
  return table;
}();

void write_mode6(const UastcFields& fields, std::span<std::uint8_t, 16> out) {
  // Channel values of both ends: luminance fills red, green and blue; RGB
  // blocks are opaque.
  std::array<std::array<std::uint32_t, 4>, 2> values{};
  for (std::uint32_t end = 0; end < 2; ++end) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      std::uint32_t value = 255;
      if (fields.components == 2) {
        value = fields.endpoints[(c == 3 ? 2 : 0) + end];
      } else if (c < fields.components) {
        value = fields.endpoints[c * 2 + end];
      }
      values[end][c] = value;
    }
  }
  const std::uint32_t channels = fields.components == 3 ? 3 : 4;
  std::array<PbitEnd, 2> ends{nearest_end(values[0], channels, 7), nearest_end(values[1], channels, 7)};
  std::array<std::uint32_t, 16> indices{};
  for (std::uint32_t t = 0; t < 16; ++t) indices[t] = kMode6Index[fields.weight_bits][fields.weights[t] & 31];
  // The first texel's index is stored without its top bit.
  if (indices[0] & 8) {
    std::swap(ends[0], ends[1]);
    for (std::uint32_t& index : indices) index = 15 - index;
  }
  BitWriter bits(out);
  bits.write(1u << 6, 7);
  for (std::uint32_t c = 0; c < 4; ++c) {
    bits.write(ends[0].codes[c], 7);
    bits.write(ends[1].codes[c], 7);
  }
  bits.write(ends[0].pbit, 1);
  bits.write(ends[1].pbit, 1);
  for (std::uint32_t t = 0; t < 16; ++t) bits.write(indices[t], t == 0 ? 3 : 4);
}

// Two planes in BC7 mode 5: the channel with weights of its own is rotated
// into the eight-bit alpha ends and takes the alpha indices; the other three
// (alpha among them when it is not the separate one) keep seven bits and the
// colour indices. One-bit weights become the outer 2-bit indices.
void write_mode5(const UastcFields& fields, std::span<std::uint8_t, 16> out) {
  std::array<std::array<std::uint32_t, 4>, 2> values{};  // per end, RGBA
  for (std::uint32_t end = 0; end < 2; ++end) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      std::uint32_t value = 255;
      if (fields.components == 2) {
        value = fields.endpoints[(c == 3 ? 2 : 0) + end];
      } else if (c < fields.components) {
        value = fields.endpoints[c * 2 + end];
      }
      values[end][c] = value;
    }
  }
  const std::uint32_t separate = static_cast<std::uint32_t>(fields.dual_plane_channel) & 3;
  const std::uint32_t rotation = separate == 3 ? 0 : separate + 1;
  if (rotation != 0) {
    for (auto& end : values) std::swap(end[separate], end[3]);
  }
  std::array<std::array<std::uint32_t, 4>, 2> ends{};
  for (std::uint32_t end = 0; end < 2; ++end) {
    for (std::uint32_t c = 0; c < 3; ++c) ends[end][c] = nearest_code(values[end][c], 7);
    ends[end][3] = values[end][3];
  }
  const std::uint32_t scale = fields.weight_bits == 1 ? 3 : 1;
  std::array<std::uint32_t, 16> colour{}, alpha{};
  for (std::uint32_t t = 0; t < 16; ++t) {
    colour[t] = (fields.weights[t * 2] & 3u) * scale;
    alpha[t] = (fields.weights[t * 2 + 1] & 3u) * scale;
  }
  // The first texel's indices are stored without their top bits.
  if (colour[0] & 2) {
    for (std::uint32_t c = 0; c < 3; ++c) std::swap(ends[0][c], ends[1][c]);
    for (std::uint32_t& index : colour) index = 3 - index;
  }
  if (alpha[0] & 2) {
    std::swap(ends[0][3], ends[1][3]);
    for (std::uint32_t& index : alpha) index = 3 - index;
  }
  BitWriter bits(out);
  bits.write(1u << 5, 6);
  bits.write(rotation, 2);
  for (std::uint32_t c = 0; c < 4; ++c) {
    bits.write(ends[0][c], c == 3 ? 8 : 7);
    bits.write(ends[1][c], c == 3 ? 8 : 7);
  }
  for (std::uint32_t t = 0; t < 16; ++t) bits.write(colour[t], t == 0 ? 1 : 2);
  for (std::uint32_t t = 0; t < 16; ++t) bits.write(alpha[t], t == 0 ? 1 : 2);
}

// The BC7 partition with the block's two subsets, and whether BC7's first
// subset is the block's second (BC7 puts texel 0 in its first); -1 if none.
struct Bc7Partition {
  int index = -1;
  bool swapped = false;
};
Bc7Partition bc7_partition_of(std::uint32_t pattern) {
  std::uint16_t second = 0;
  for (std::uint32_t t = 0; t < 16; ++t) {
    if (((pattern >> (2 * t)) & 3) == 1) second = static_cast<std::uint16_t>(second | (1u << t));
  }
  const bool swapped = (second & 1) != 0;
  if (swapped) second = static_cast<std::uint16_t>(~second);
  for (std::size_t index = 0; index < kBc7Partitions2.size(); ++index) {
    if (kBc7Partitions2[index] == second) return {static_cast<int>(index), swapped};
  }
  return {};
}

// Two subsets: RGB with 3-bit weights in BC7 mode 1 (six bits per channel
// and a p-bit per subset); with 2-bit weights RGB in BC7 mode 3 (seven bits
// and a p-bit per end) and with alpha in BC7 mode 7 (five bits and a p-bit
// per end).
bool write_two_subsets(const UastcFields& fields, std::span<std::uint8_t, 16> out) {
  const Bc7Partition partition = bc7_partition_of(fields.pattern);
  if (partition.index < 0) return false;
  const bool alpha = fields.components != 3;
  const bool shared = fields.weight_bits == 3;  // BC7 mode 1
  const std::uint32_t code_bits = shared ? 6 : alpha ? 5 : 7;
  const std::uint32_t index_bits = shared ? 3 : 2;
  std::array<std::array<PbitEnd, 2>, 2> ends{};  // per BC7 subset
  for (std::uint32_t subset = 0; subset < 2; ++subset) {
    const std::uint32_t bc7_subset = partition.swapped ? 1 - subset : subset;
    const std::uint32_t first = subset * fields.components * 2;
    std::array<std::array<std::uint32_t, 4>, 2> values{};
    for (std::uint32_t end = 0; end < 2; ++end) {
      values[end] = {255, 255, 255, 255};
      for (std::uint32_t c = 0; c < 4; ++c) {
        if (fields.components == 2) {
          values[end][c] = fields.endpoints[first + (c == 3 ? 2 : 0) + end];
        } else if (c < fields.components) {
          values[end][c] = fields.endpoints[first + c * 2 + end];
        }
      }
      ends[bc7_subset][end] = nearest_end(values[end], alpha ? 4 : 3, code_bits);
    }
    if (shared) ends[bc7_subset] = nearest_shared_ends(values);
  }
  const std::uint16_t second = kBc7Partitions2[static_cast<std::size_t>(partition.index)];
  const std::array<std::uint32_t, 2> anchors{0, kBc7Anchors2[static_cast<std::size_t>(partition.index)]};
  std::array<std::uint32_t, 16> indices{};
  const std::uint32_t max_index = (1u << index_bits) - 1;
  for (std::uint32_t t = 0; t < 16; ++t) indices[t] = fields.weights[t] & max_index;
  // Each subset's anchor texel stores its index without the top bit.
  for (std::uint32_t bc7_subset = 0; bc7_subset < 2; ++bc7_subset) {
    if ((indices[anchors[bc7_subset]] >> (index_bits - 1)) == 0) continue;
    std::swap(ends[bc7_subset][0], ends[bc7_subset][1]);
    for (std::uint32_t t = 0; t < 16; ++t) {
      if (((second >> t) & 1u) == bc7_subset) indices[t] = max_index - indices[t];
    }
  }
  BitWriter bits(out);
  if (shared) {
    bits.write(1u << 1, 2);
  } else if (alpha) {
    bits.write(1u << 7, 8);
  } else {
    bits.write(1u << 3, 4);
  }
  bits.write(static_cast<std::uint32_t>(partition.index), 6);
  for (std::uint32_t c = 0; c < (alpha ? 4u : 3u); ++c) {
    for (std::uint32_t bc7_subset = 0; bc7_subset < 2; ++bc7_subset) {
      bits.write(ends[bc7_subset][0].codes[c], static_cast<int>(code_bits));
      bits.write(ends[bc7_subset][1].codes[c], static_cast<int>(code_bits));
    }
  }
  for (std::uint32_t bc7_subset = 0; bc7_subset < 2; ++bc7_subset) {
    bits.write(ends[bc7_subset][0].pbit, 1);
    if (!shared) bits.write(ends[bc7_subset][1].pbit, 1);
  }
  for (std::uint32_t t = 0; t < 16; ++t) {
    const bool anchor = t == anchors[0] || t == anchors[1];
    bits.write(indices[t], static_cast<int>(anchor ? index_bits - 1 : index_bits));
  }
  return true;
}

// Each three-subset partition's texels per subset, bit i for texel i.
constexpr std::array<std::array<std::uint16_t, 3>, 64> kBc7Subsets3 = [] {
  std::array<std::array<std::uint16_t, 3>, 64> masks{};
  for (std::size_t index = 0; index < masks.size(); ++index) {
    for (std::uint32_t t = 0; t < 16; ++t) {
      auto& mask = masks[index][(kBc7Partitions3[index] >> (2 * t)) & 3];
      mask = static_cast<std::uint16_t>(mask | (1u << t));
    }
  }
  return masks;
}();

// RGB blocks of three subsets, and of two subsets over a pattern that is a
// BC7 three-subset partition with two of its subsets joined, in BC7 mode 2
// (five bits per channel, no p-bits, 2-bit indices): the first partition
// whose every subset lies inside one of the block's, that subset's ends for
// it. False when no partition fits.
bool write_three_subsets(const UastcFields& fields, std::span<std::uint8_t, 16> out) {
  if (fields.components != 3 || fields.weight_bits != 2) return false;
  std::array<std::uint16_t, 3> block_masks{};
  for (std::uint32_t t = 0; t < 16; ++t) {
    const std::uint32_t subset = (fields.pattern >> (2 * t)) & 3;
    if (subset >= fields.subsets) return false;
    block_masks[subset] = static_cast<std::uint16_t>(block_masks[subset] | (1u << t));
  }
  int partition = -1;
  std::array<std::uint32_t, 3> source{};  // the block's subset of each BC7 subset
  for (std::size_t index = 0; index < kBc7Subsets3.size() && partition < 0; ++index) {
    bool fits = true;
    for (std::uint32_t bc7_subset = 0; bc7_subset < 3 && fits; ++bc7_subset) {
      const std::uint16_t mask = kBc7Subsets3[index][bc7_subset];
      fits = false;
      for (std::uint32_t subset = 0; subset < fields.subsets; ++subset) {
        if (mask != 0 && (mask & ~block_masks[subset]) == 0) {
          source[bc7_subset] = subset;
          fits = true;
          break;
        }
      }
    }
    if (fits) partition = static_cast<int>(index);
  }
  if (partition < 0) return false;
  const auto p = static_cast<std::size_t>(partition);
  const std::array<std::uint32_t, 3> anchors{0, kBc7Anchors3Second[p], kBc7Anchors3Third[p]};
  std::array<std::array<std::array<std::uint32_t, 3>, 2>, 3> ends{};  // per BC7 subset, end, channel
  for (std::uint32_t bc7_subset = 0; bc7_subset < 3; ++bc7_subset) {
    for (std::uint32_t end = 0; end < 2; ++end) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        ends[bc7_subset][end][c] = nearest_code(fields.endpoints[source[bc7_subset] * 6 + c * 2 + end], 5);
      }
    }
  }
  std::array<std::uint32_t, 16> indices{};
  for (std::uint32_t t = 0; t < 16; ++t) indices[t] = fields.weights[t] & 3u;
  // Each subset's anchor texel stores its index without the top bit.
  for (std::uint32_t bc7_subset = 0; bc7_subset < 3; ++bc7_subset) {
    if ((indices[anchors[bc7_subset]] & 2) == 0) continue;
    std::swap(ends[bc7_subset][0], ends[bc7_subset][1]);
    for (std::uint32_t t = 0; t < 16; ++t) {
      if ((kBc7Subsets3[p][bc7_subset] >> t) & 1u) indices[t] = 3 - indices[t];
    }
  }
  BitWriter bits(out);
  bits.write(1u << 2, 3);
  bits.write(static_cast<std::uint32_t>(partition), 6);
  for (std::uint32_t c = 0; c < 3; ++c) {
    for (std::uint32_t bc7_subset = 0; bc7_subset < 3; ++bc7_subset) {
      bits.write(ends[bc7_subset][0][c], 5);
      bits.write(ends[bc7_subset][1][c], 5);
    }
  }
  for (std::uint32_t t = 0; t < 16; ++t) {
    const bool anchor = t == anchors[0] || t == anchors[1] || t == anchors[2];
    bits.write(indices[t], anchor ? 1 : 2);
  }
  return true;
}

}  // namespace

bool uastc_to_bc7(const UastcFields& fields, std::span<std::uint8_t, 16> out) {
  switch (fields.mode) {
    case 0:
    case 5:
    case 10:
    case 12:
    case 14:
    case 15:
    case 18: write_mode6(fields, out); return true;
    case 2:
    case 4:
    case 9:
    case 16: return write_two_subsets(fields, out);
    case 3:
    case 7: return write_three_subsets(fields, out);
    case 6:
    case 11:
    case 13:
    case 17: write_mode5(fields, out); return true;
    case 1: {
      // One RGB subset with 2-bit weights: mode 3's first partition with
      // the same ends in both subsets.
      UastcFields two = fields;
      two.subsets = 2;
      two.pattern = 0;
      for (std::uint32_t t = 0; t < 16; ++t) two.pattern |= ((kBc7Partitions2[0] >> t) & 1u) << (2 * t);
      for (std::uint32_t i = 0; i < 6; ++i) two.endpoints[6 + i] = fields.endpoints[i];
      return write_two_subsets(two, out);
    }
    default: return false;
  }
}

}  // namespace tavik_texture_transcode
