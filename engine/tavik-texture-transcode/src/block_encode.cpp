#include "tavik_texture_transcode/block_encode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bc7_encode.hpp"
#include "etc_tables.hpp"

namespace tavik_texture_transcode {
namespace {

// ---- BC4 / BC5 -------------------------------------------------------------

// BC4 palettes: eight values between the endpoints (first above second), or
// six between them plus 0 and 255 (first at or below second).
std::array<int, 8> bc4_palette(int first, int second) {
  std::array<int, 8> palette{first, second};
  if (first > second) {
    for (int i = 1; i < 7; ++i) palette[static_cast<std::size_t>(i + 1)] = ((7 - i) * first + i * second) / 7;
  } else {
    for (int i = 1; i < 5; ++i) palette[static_cast<std::size_t>(i + 1)] = ((5 - i) * first + i * second) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
  return palette;
}

struct Bc4Fit {
  int first = 0, second = 0;
  std::array<int, 16> indices{};
  std::uint32_t error = std::numeric_limits<std::uint32_t>::max();
};

Bc4Fit fit_bc4(const std::array<int, 16>& values, int first, int second) {
  Bc4Fit fit{first, second, {}, 0};
  const auto palette = bc4_palette(first, second);
  for (std::size_t t = 0; t < 16; ++t) {
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t i = 0; i < 8; ++i) {
      const int d = palette[i] - values[t];
      if (static_cast<std::uint32_t>(d * d) < best) {
        best = static_cast<std::uint32_t>(d * d);
        fit.indices[t] = static_cast<int>(i);
      }
    }
    fit.error += best;
  }
  return fit;
}

// Least-squares endpoints of the eight-value palette for `fit`'s indices,
// repeated while the error falls.
Bc4Fit refine_bc4(const std::array<int, 16>& values, Bc4Fit fit) {
  for (int round = 0; round < 3 && fit.first > fit.second && fit.error > 0; ++round) {
    double aa = 0, ab = 0, bb = 0, av = 0, bv = 0;
    for (std::size_t t = 0; t < 16; ++t) {
      const int index = fit.indices[t];
      // Position between the first endpoint (0) and the second (1).
      const double w = index == 0 ? 0.0 : index == 1 ? 1.0 : double(index - 1) / 7.0;
      aa += (1 - w) * (1 - w);
      ab += (1 - w) * w;
      bb += w * w;
      av += (1 - w) * values[t];
      bv += w * values[t];
    }
    const double determinant = aa * bb - ab * ab;
    if (std::fabs(determinant) < 1e-9) break;
    const int first = std::clamp(static_cast<int>(std::lround((av * bb - bv * ab) / determinant)), 0, 255);
    const int second = std::clamp(static_cast<int>(std::lround((bv * aa - av * ab) / determinant)), 0, 255);
    if (first <= second) break;
    const Bc4Fit next = fit_bc4(values, first, second);
    if (next.error >= fit.error) break;
    fit = next;
  }
  return fit;
}

// One channel of a block as a BC4 block. The eight-value palette is tried
// with the extremes on its outer entries and on the entries next to them
// (the best endpoints often lie outside the values), each start refined by
// least squares; the six-value palette spans the values strictly between 0
// and 255. The least error wins.
void encode_bc4_channel(const TexelBlock& texels, int channel, std::span<std::uint8_t, 8> out) {
  std::array<int, 16> values{};
  for (std::size_t i = 0; i < 16; ++i) {
    const Rgba8& t = texels[i];
    values[i] = channel == 0 ? t.r : channel == 1 ? t.g : channel == 2 ? t.b : t.a;
  }
  const auto [lowest, highest] = std::ranges::minmax(values);
  Bc4Fit best = fit_bc4(values, highest, lowest);
  if (highest > lowest && best.error > 0) {
    for (int low_step = 0; low_step <= 2; ++low_step) {
      for (int high_step = 7; high_step >= 5; --high_step) {
        // The extremes at steps `low_step` and `high_step` of seven.
        const double span = double(highest - lowest) * 7.0 / double(high_step - low_step);
        const int second = std::clamp(static_cast<int>(std::lround(lowest - span * low_step / 7.0)), 0, 255);
        const int first = std::clamp(static_cast<int>(std::lround(second + span)), 0, 255);
        if (first <= second) continue;
        const Bc4Fit fit = refine_bc4(values, fit_bc4(values, first, second));
        if (fit.error < best.error) best = fit;
      }
    }
    int inner_low = 255, inner_high = 0;
    for (const int v : values) {
      if (v != 0 && v != 255) {
        inner_low = std::min(inner_low, v);
        inner_high = std::max(inner_high, v);
      }
    }
    if (inner_low <= inner_high) {
      const Bc4Fit fit = fit_bc4(values, inner_low, inner_high);
      if (fit.error < best.error) best = fit;
    }
  }
  out[0] = static_cast<std::uint8_t>(best.first);
  out[1] = static_cast<std::uint8_t>(best.second);
  std::uint64_t indices = 0;
  for (std::size_t i = 0; i < 16; ++i) indices |= static_cast<std::uint64_t>(best.indices[i]) << (3 * i);
  for (std::size_t i = 0; i < 6; ++i) out[2 + i] = static_cast<std::uint8_t>(indices >> (8 * i));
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

EtcSubblockFit fit_subblock(const TexelBlock& texels, const std::array<int, 8>& members,
                            const std::array<int, 3>& base) {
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

namespace {

// The best fit of one half from base colours (in `bits`-bit codes) at and
// around the quantised mean, shifted together along grey: intensity tables
// move all channels alike, so a base a step brighter or darker often fits
// better than the mean.
struct HalfFit {
  std::array<int, 3> codes{};
  EtcSubblockFit fit;
};

HalfFit fit_half(const TexelBlock& texels, const std::array<int, 8>& members, const std::array<int, 3>& mean,
                 int bits) {
  const int max_code = (1 << bits) - 1;
  const auto expand = [&](int code) { return bits == 4 ? code * 17 : (code << 3) | (code >> 2); };
  HalfFit best;
  for (int shift = -1; shift <= 1; ++shift) {
    std::array<int, 3> codes{};
    std::array<int, 3> base{};
    for (int c = 0; c < 3; ++c) {
      codes[c] = std::clamp((mean[c] * max_code + 127) / 255 + shift, 0, max_code);
      base[c] = expand(codes[c]);
    }
    const EtcSubblockFit fit = fit_subblock(texels, members, base);
    if (fit.error < best.fit.error) best = HalfFit{codes, fit};
  }
  return best;
}

}  // namespace

void encode_etc1_block(const TexelBlock& texels, std::span<std::uint8_t, 8> out) {
  EtcCandidate best;
  for (int flip = 0; flip < 2; ++flip) {
    const std::array<std::array<int, 8>, 2> members{subblock_texels(flip, 0), subblock_texels(flip, 1)};
    const std::array<std::array<int, 3>, 2> means{subblock_mean(texels, members[0]), subblock_mean(texels, members[1])};
    // Individual mode: a 4-bit colour per half.
    {
      const std::array<HalfFit, 2> halves{fit_half(texels, members[0], means[0], 4),
                                          fit_half(texels, members[1], means[1], 4)};
      EtcCandidate candidate;
      candidate.error = halves[0].fit.error + halves[1].fit.error;
      if (candidate.error < best.error) {
        write_etc1(flip, false, {halves[0].codes, halves[1].codes}, {halves[0].fit, halves[1].fit}, candidate.bytes);
        best = candidate;
      }
    }
    // Differential mode: a 5-bit colour and a 3-bit signed delta to the second
    // half, when the two halves' best colours are that close.
    {
      const std::array<HalfFit, 2> halves{fit_half(texels, members[0], means[0], 5),
                                          fit_half(texels, members[1], means[1], 5)};
      bool representable = true;
      for (int c = 0; c < 3; ++c) {
        const int delta = halves[1].codes[c] - halves[0].codes[c];
        if (delta < -4 || delta > 3) representable = false;
      }
      EtcCandidate candidate;
      candidate.error = halves[0].fit.error + halves[1].fit.error;
      if (representable && candidate.error < best.error) {
        write_etc1(flip, true, {halves[0].codes, halves[1].codes}, {halves[0].fit, halves[1].fit}, candidate.bytes);
        best = candidate;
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

bool encode_block(const TexelBlock& texels, CompressedFormat format, const Bc7Hint& hint, std::span<std::uint8_t> out) {
  switch (format) {
    case CompressedFormat::Bc4R: encode_bc4_block(texels, out.first<8>()); return true;
    case CompressedFormat::Bc5Rg: encode_bc5_block(texels, out.first<16>()); return true;
    case CompressedFormat::Bc7RgbaLinear:
    case CompressedFormat::Bc7RgbaSrgb: encode_bc7_block(texels, hint, out.first<16>()); return true;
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
  if (!encode_block(TexelBlock{}, format, Bc7Hint{}, probe)) {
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
      encode_block(texels, format, Bc7Hint{},
                   std::span(out).subspan((std::size_t{by} * blocks_x + bx) * block_size, block_size));
    }
  }
  return out;
}

}  // namespace tavik_texture_transcode
