#include "uastc_bc7.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "bit_writer.hpp"

namespace tavik_texture_transcode {
namespace {

// Mode 6 endpoint: seven bits per channel and one p-bit under them.
struct Mode6End {
  std::array<std::uint32_t, 4> codes{};
  std::uint32_t pbit = 0;
};

// The p-bit whose codes come closest to the 8-bit values over the first
// `channels` channels (the lower p-bit on a tie); codes round to nearest.
Mode6End nearest_end(const std::array<std::uint32_t, 4>& values, std::uint32_t channels) {
  Mode6End best;
  std::uint32_t best_error = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t pbit = 0; pbit < 2; ++pbit) {
    Mode6End end{{}, pbit};
    std::uint32_t error = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
      const std::uint32_t code = (values[c] + 1 - pbit) >> 1;
      end.codes[c] = code > 127 ? 127 : code;
      const int difference = static_cast<int>(end.codes[c] * 2 + pbit) - static_cast<int>(values[c]);
      if (c < channels) error += static_cast<std::uint32_t>(difference * difference);
    }
    if (error < best_error) {
      best_error = error;
      best = end;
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
  std::array<Mode6End, 2> ends{nearest_end(values[0], channels), nearest_end(values[1], channels)};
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
    default: return false;
  }
}

}  // namespace tavik_texture_transcode
