#pragma once
// The pictures compiled into the program: the selection cards' three 440 × 248
// PNG thumbnails (frames of the benchmark scene the program itself drew, made
// by scripts/thumbnails), each under its image-cache URI, and their
// desaturated copies for cards that cannot be picked; the score screen's
// 400 × 365 header picture (drawn by scripts/score-header-picture). Decoded
// once per interface context, on the render thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "orsane_core/run_settings.hpp"
#include "tavik_interface/image.hpp"
#include "tavik_interface/picture.hpp"

namespace orsane_ui {

struct Thumbnail {
  std::string_view uri;
  std::span<const std::uint8_t> png;
};

// The kind's thumbnail.
Thumbnail thumbnail_of(orsane_core::BenchmarkKind kind);

// The picture in `png`; the reason when the bytes are not a PNG image.
std::expected<tavik_interface::Picture, std::string> decode_png(std::span<const std::uint8_t> png);

// The grey look of a card that cannot be picked: each colour channel moves
// 80 % of the way to the pixel's luma; alpha stays.
tavik_interface::Picture desaturated(tavik_interface::Picture picture);

// The texture of the kind's thumbnail in the current interface context,
// desaturated under "desaturated_{uri}_80" when `enabled` is false.
tavik_interface::TextureId thumbnail_texture(orsane_core::BenchmarkKind kind, bool enabled);

// The score screen's header picture, of kScoreHeaderPictureWidth ×
// kScoreHeaderPictureHeight pixels, in the current interface context.
inline constexpr float kScoreHeaderPictureWidth = 400.0F;
inline constexpr float kScoreHeaderPictureHeight = 365.0F;
tavik_interface::TextureId score_header_texture();

}  // namespace orsane_ui
