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
