// UASTC 4x4: a 128-bit subset of 4x4 LDR ASTC. A block holds, least
// significant bit first: the mode as a prefix code in the low seven bits,
// transcoder hint bits, the partition pattern, the dual-plane channel, the
// endpoints quantised as in ASTC (base-3 or base-5 digits packed in bundles
// ahead of the raw low bits) and the weights, where the first texel of each
// subset drops its top bit.

#include <array>
#include <cstdint>

#include "bit_reader.hpp"
#include "block_decode.hpp"

namespace tavik_texture_transcode {
namespace {

struct Mode {
  std::uint8_t code;  // prefix code, read from the low bits
  std::uint8_t code_bits;
  std::uint8_t weight_bits;
  std::uint8_t endpoint_range;  // ASTC integer sequence range index
  std::uint8_t subsets;
  std::uint8_t components;  // 2 = luminance-alpha, 3 = RGB, 4 = RGBA
  std::uint8_t hint_bits;
};

constexpr std::uint8_t kSolidMode = 8;
constexpr std::array<Mode, 19> kModes{{
    {0x01, 4, 4, 19, 1, 3, 15}, {0x35, 6, 2, 20, 1, 3, 15}, {0x1d, 5, 3, 8, 2, 3, 15},  {0x03, 5, 2, 7, 3, 3, 15},
    {0x13, 5, 2, 12, 2, 3, 15}, {0x0b, 5, 3, 20, 1, 3, 15}, {0x1b, 5, 2, 18, 1, 3, 15}, {0x07, 5, 2, 12, 2, 3, 15},
    {0x17, 5, 0, 0, 0, 4, 0},   {0x0f, 5, 2, 8, 2, 4, 23},  {0x02, 3, 4, 13, 1, 4, 17}, {0x00, 2, 2, 13, 1, 4, 17},
    {0x06, 3, 3, 19, 1, 4, 17}, {0x1f, 5, 1, 20, 1, 4, 23}, {0x0d, 5, 2, 20, 1, 4, 23}, {0x05, 7, 4, 20, 1, 2, 23},
    {0x15, 6, 2, 20, 2, 2, 23}, {0x25, 6, 2, 20, 1, 2, 23}, {0x09, 4, 5, 11, 1, 3, 15},
}};

constexpr std::array<std::uint8_t, 128> kModeByPrefix = [] {
  std::array<std::uint8_t, 128> table{};
  table.fill(0xFF);
  for (std::uint8_t mode = 0; mode < kModes.size(); ++mode) {
    const Mode& m = kModes[mode];
    for (std::uint32_t high = 0; high < (1u << (7 - m.code_bits)); ++high) table[m.code | (high << m.code_bits)] = mode;
  }
  return table;
}();

// Subset of each texel, row after row, packed two bits per texel from the low bits.
constexpr std::uint32_t pattern(const char (&digits)[17]) {
  std::uint32_t packed = 0;
  for (int texel = 0; texel < 16; ++texel) packed |= std::uint32_t(digits[texel] - '0') << (2 * texel);
  return packed;
}

// Two-subset patterns common to ASTC and BC7.
constexpr std::array<std::uint32_t, 30> kPatterns2{
    pattern("0011001100110011"), pattern("0001000100010001"), pattern("1000100010001000"), pattern("0001001100110111"),
    pattern("1111111011101100"), pattern("0011011101111111"), pattern("1110110010000000"), pattern("1111111011001000"),
    pattern("0000000000010011"), pattern("1100100000000000"), pattern("0000000101111111"), pattern("1111111111101000"),
    pattern("1110100000000000"), pattern("1111111100000000"), pattern("0000111111111111"), pattern("1111111111110000"),
    pattern("1000111011111111"), pattern("1111111101110001"), pattern("0111001100010000"), pattern("0011000100000000"),
    pattern("0000100011001110"), pattern("1111111101110011"), pattern("1000110011001110"), pattern("0011000100010000"),
    pattern("1111011101110011"), pattern("0110011001100110"), pattern("1111000000001111"), pattern("1010101010101010"),
    pattern("1111000011110000"), pattern("1001001101101100"),
};
// Three-subset patterns common to ASTC and BC7.
constexpr std::array<std::uint32_t, 11> kPatterns3{
    pattern("0000000011221122"), pattern("1111111100002222"), pattern("1111000000002222"), pattern("1111222200000000"),
    pattern("1120112011201120"), pattern("0112011201120112"), pattern("0211021102110211"), pattern("2000200021112111"),
    pattern("2012201220122012"), pattern("1111000022221111"), pattern("0022001100110022"),
};
// Two-subset ASTC patterns that stand for three-subset BC7 ones.
constexpr std::array<std::uint32_t, 19> kPatterns2From3{
    pattern("0000111100000000"), pattern("0010001000100010"), pattern("1100110010000000"), pattern("0000000100110011"),
    pattern("1111111100001111"), pattern("0100010001000100"), pattern("0001001111111111"), pattern("0111001100110011"),
    pattern("1100000000111100"), pattern("0111011100000000"), pattern("0000000011101110"), pattern("1100000000001100"),
    pattern("0111001100000000"), pattern("0000000111111111"), pattern("1111111111110110"), pattern("1100110011001000"),
    pattern("1111111110001000"), pattern("0011011011001000"), pattern("1111011100000000"),
};

// ASTC integer sequence ranges: raw bits and whether a trit or quint digit sits above them.
struct Range {
  std::uint8_t bits;
  std::uint8_t trits;
  std::uint8_t quints;
};
constexpr std::array<Range, 21> kRanges{{
    {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 0, 1}, {1, 1, 0}, {3, 0, 0}, {1, 0, 1},
    {2, 1, 0}, {4, 0, 0}, {2, 0, 1}, {3, 1, 0}, {5, 0, 0}, {3, 0, 1}, {4, 1, 0},
    {6, 0, 0}, {4, 0, 1}, {5, 1, 0}, {7, 0, 0}, {5, 0, 1}, {6, 1, 0}, {8, 0, 0},
}};

// ASTC colour endpoint unquantisation of a trit or quint value: the low raw
// bit spread over nine bits (A), the other raw bits scattered by the range's
// swizzle (B, letters name raw bits a..f), the digit scaled by C.
struct Unquantise {
  const char* swizzle;
  std::uint16_t multiplier;
};
constexpr Unquantise unquantise_rule(std::uint32_t range) {
  switch (range) {
    case 4: return {"000000000", 204};
    case 6: return {"000000000", 113};
    case 7: return {"b000b0bb0", 93};
    case 9: return {"b0000bb00", 54};
    case 10: return {"cb000cbcb", 44};
    case 12: return {"cb0000cbc", 26};
    case 13: return {"dcb000dcb", 22};
    case 15: return {"dcb0000dc", 13};
    case 16: return {"edcb000ed", 11};
    case 18: return {"edcb0000e", 6};
    case 19: return {"fedcb000f", 5};
    default: return {nullptr, 0};
  }
}

constexpr std::uint8_t unquantise_endpoint(std::uint32_t value, std::uint32_t range) {
  const Range r = kRanges[range];
  if (r.trits == 0 && r.quints == 0) {
    // Bit replication up to eight bits.
    std::uint32_t result = 0;
    int left = 8;
    while (left > 0) {
      const int take = left < r.bits ? left : r.bits;
      result |= (value >> (r.bits - take)) << (left - take);
      left -= take;
    }
    return static_cast<std::uint8_t>(result);
  }
  const std::uint32_t low = value & ((1u << r.bits) - 1);
  const std::uint32_t digit = value >> r.bits;
  const Unquantise rule = unquantise_rule(range);
  const std::uint32_t a = (low & 1) ? 0x1FF : 0;
  std::uint32_t b = 0;
  for (int i = 0; i < 9; ++i) {
    b <<= 1;
    if (rule.swizzle[i] != '0') b |= (low >> (rule.swizzle[i] - 'a')) & 1;
  }
  const std::uint32_t mixed = (digit * rule.multiplier + b) ^ a;
  return static_cast<std::uint8_t>((a & 0x80) | (mixed >> 2));
}

// Unquantised endpoint per packed value and range; values a digit cannot
// reach decode as 0.
constexpr std::array<std::array<std::uint8_t, 256>, 21> kEndpointTables = [] {
  std::array<std::array<std::uint8_t, 256>, 21> tables{};
  for (std::uint32_t range = 0; range < kRanges.size(); ++range) {
    const Range r = kRanges[range];
    if ((r.trits || r.quints) && unquantise_rule(range).swizzle == nullptr) continue;
    const std::uint32_t levels = (1u + 2u * r.trits + 4u * r.quints) << r.bits;
    for (std::uint32_t value = 0; value < 256 && value < levels; ++value) {
      tables[range][value] = unquantise_endpoint(value, range);
    }
  }
  return tables;
}();

// ASTC LDR interpolation: endpoints widened to 16 bits, the top byte kept.
std::uint8_t interpolate(std::uint32_t low, std::uint32_t high, std::uint32_t weight) {
  const std::uint32_t l = (low << 8) | low;
  const std::uint32_t h = (high << 8) | high;
  return static_cast<std::uint8_t>(((l * (64 - weight) + h * weight + 32) >> 6) >> 8);
}

bool read_pattern(std::uint32_t mode, BitReader& bits, std::uint32_t& packed) {
  switch (mode) {
    case 2:
    case 4:
    case 9:
    case 16: {
      const std::uint32_t index = bits.read(5);
      if (index >= kPatterns2.size()) return false;
      packed = kPatterns2[index];
      return true;
    }
    case 7: {
      const std::uint32_t index = bits.read(5);
      if (index >= kPatterns2From3.size()) return false;
      packed = kPatterns2From3[index];
      return true;
    }
    case 3: {
      const std::uint32_t index = bits.read(4);
      if (index >= kPatterns3.size()) return false;
      packed = kPatterns3[index];
      return true;
    }
    default: packed = 0; return true;
  }
}

// Reads the 2 x components x subsets quantised endpoint values.
void read_endpoints(BitReader& bits, const Range& range, std::uint32_t count, std::array<std::uint8_t, 18>& values) {
  const std::uint32_t bundle_size = range.trits ? 5 : range.quints ? 3 : 0;
  std::array<std::uint32_t, 6> bundles{};
  if (bundle_size != 0) {
    const std::uint32_t bundle_count = (count + bundle_size - 1) / bundle_size;
    for (std::uint32_t bundle = 0; bundle < bundle_count; ++bundle) {
      std::uint32_t length = range.trits ? 8 : 7;
      if (bundle == bundle_count - 1) {
        const std::uint32_t remaining = count - bundle * bundle_size;
        constexpr std::array<std::uint8_t, 6> kTritBits{0, 2, 4, 5, 7, 8};
        constexpr std::array<std::uint8_t, 4> kQuintBits{0, 3, 5, 7};
        length = range.trits ? kTritBits[remaining] : kQuintBits[remaining];
      }
      bundles[bundle] = bits.read(length);
    }
  }
  const std::uint32_t radix = range.trits ? 3 : 5;
  std::uint32_t digits = 0, digits_left = 0, next_bundle = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t value = bits.read(range.bits);
    if (bundle_size != 0) {
      if (digits_left == 0) {
        digits = bundles[next_bundle++];
        digits_left = bundle_size;
      }
      value |= (digits % radix) << range.bits;
      digits /= radix;
      --digits_left;
    }
    values[i] = static_cast<std::uint8_t>(value);
  }
}

}  // namespace

bool read_uastc_block(std::span<const std::uint8_t, 16> block, UastcFields& fields) {
  const std::uint8_t mode_index = kModeByPrefix[block[0] & 0x7F];
  if (mode_index == 0xFF) return false;
  const Mode& mode = kModes[mode_index];
  fields = UastcFields{};
  fields.mode = mode_index;
  fields.components = mode.components;
  fields.subsets = mode.subsets;
  fields.weight_bits = mode.weight_bits;
  BitReader bits(block);
  bits.read(mode.code_bits);
  if (mode_index == kSolidMode) {
    fields.solid.r = static_cast<std::uint8_t>(bits.read(8));
    fields.solid.g = static_cast<std::uint8_t>(bits.read(8));
    fields.solid.b = static_cast<std::uint8_t>(bits.read(8));
    fields.solid.a = static_cast<std::uint8_t>(bits.read(8));
    fields.subsets = 1;
    return true;
  }
  bits.read(mode.hint_bits);
  if (!read_pattern(mode_index, bits, fields.pattern)) return false;
  const auto subset_of = [&](std::uint32_t texel) { return (fields.pattern >> (2 * texel)) & 3; };

  if (mode_index == 6 || mode_index == 11 || mode_index == 13) {
    fields.dual_plane_channel = static_cast<int>(bits.read(2));
    fields.planes = 2;
  } else if (mode_index == 17) {
    fields.dual_plane_channel = 3;
    fields.planes = 2;
  }

  const Range& range = kRanges[mode.endpoint_range];
  const std::uint32_t value_count = 2u * mode.components * mode.subsets;
  std::array<std::uint8_t, 18> quantised{};
  read_endpoints(bits, range, value_count, quantised);
  const auto& table = kEndpointTables[mode.endpoint_range];
  for (std::uint32_t i = 0; i < value_count; ++i) fields.endpoints[i] = table[quantised[i]];

  // The first texel of each subset (for dual planes: texel 0 in both planes)
  // carries its weight without the top bit.
  std::array<bool, 16> anchor{};
  for (std::uint32_t subset = 0; subset < mode.subsets; ++subset) {
    for (std::uint32_t texel = 0; texel < 16; ++texel) {
      if (subset_of(texel) == subset) {
        anchor[texel] = true;
        break;
      }
    }
  }
  for (std::uint32_t texel = 0; texel < 16; ++texel) {
    for (std::uint32_t plane = 0; plane < fields.planes; ++plane) {
      fields.weights[texel * fields.planes + plane] =
          static_cast<std::uint8_t>(bits.read(anchor[texel] ? mode.weight_bits - 1u : mode.weight_bits));
    }
  }
  return true;
}

void texels_of(const UastcFields& fields, TexelBlock& texels, UastcLayout* layout) {
  if (fields.mode == kSolidMode) {
    texels.fill(fields.solid);
    if (layout != nullptr) *layout = UastcLayout{};
    return;
  }
  const auto subset_of = [&](std::uint32_t texel) { return (fields.pattern >> (2 * texel)) & 3; };
  if (layout != nullptr) {
    *layout = UastcLayout{fields.subsets, {0, 0, 0}, fields.dual_plane_channel};
    for (std::uint32_t texel = 0; texel < 16; ++texel) {
      layout->subset_texels[subset_of(texel)] |= static_cast<std::uint16_t>(1u << texel);
    }
  }
  const auto& level_weights = kUastcWeightSteps[fields.weight_bits];
  const auto endpoint = [&](std::uint32_t subset, std::uint32_t channel, std::uint32_t end) -> std::uint32_t {
    return fields.endpoints[subset * fields.components * 2 + channel * 2 + end];
  };
  for (std::uint32_t texel = 0; texel < 16; ++texel) {
    const std::uint32_t subset = subset_of(texel);
    std::array<std::uint8_t, 4> channels{};
    for (std::uint32_t channel = 0; channel < 4; ++channel) {
      const std::uint32_t plane = static_cast<int>(channel) == fields.dual_plane_channel ? 1 : 0;
      const std::uint32_t weight = level_weights[fields.weights[texel * fields.planes + plane]];
      if (fields.components == 2) {
        // Luminance in red, green and blue; alpha from the second pair.
        const std::uint32_t source = channel == 3 ? 1 : 0;
        channels[channel] = interpolate(endpoint(subset, source, 0), endpoint(subset, source, 1), weight);
      } else if (channel < fields.components) {
        channels[channel] = interpolate(endpoint(subset, channel, 0), endpoint(subset, channel, 1), weight);
      } else {
        channels[channel] = 255;
      }
    }
    texels[texel] = Rgba8{channels[0], channels[1], channels[2], channels[3]};
  }
}

bool decode_uastc_block(std::span<const std::uint8_t, 16> block, TexelBlock& texels, UastcLayout* layout) {
  UastcFields fields;
  if (!read_uastc_block(block, fields)) return false;
  texels_of(fields, texels, layout);
  return true;
}

}  // namespace tavik_texture_transcode
