#pragma once
// Text layout: one string shaped with the font system into glyph quads whose
// images come from the glyph atlas, and the GPU vertex buffer of those quads.
// Lines break at '\n'; a line whose top lies below the layout box is dropped.
//
// Used on the render thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_text/atlas.hpp"
#include "tavik_text/text_system.hpp"

namespace tavik_text {

inline constexpr std::string_view kLayoutLogTarget = "tavik_text";
inline constexpr std::uint32_t kGlyphInfoMaskContentTypeMask = 1;
inline constexpr std::uint32_t kGlyphInfoMaskContentTypeColor = 2;

struct TextRequest {
  std::string text;             // UTF-8
  std::uint32_t box_width = 0;  // pixels
  std::uint32_t box_height = 0;
  float font_size = 16.F;    // pixels
  float line_height = 20.F;  // pixels
  std::int32_t x = 0;        // pixels of the target
  std::int32_t y = 0;
  TextAttributes attributes;
};

// The vertex shader reads these by vertex index (20 bytes, no padding).
struct GlyphVertex {
  float x = 0;  // pixels right of the text position
  float y = 0;  // pixels below the text position
  float u = 0;
  float v = 0;
  std::uint32_t info = 0;  // kGlyphInfoMaskContentType*
  friend constexpr bool operator==(const GlyphVertex&, const GlyphVertex&) = default;
};
static_assert(sizeof(GlyphVertex) == 20);

struct TextMesh {
  std::shared_ptr<tavik_render_backend_api::Buffer> vertex_buffer;
  std::uint64_t vertex_count = 0;  // six per drawn glyph
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t color = 0xFFFFFF;  // 0x00RRGGBB
};

// Six vertices (two triangles) per glyph with an image, in text order. A
// weight no loaded face declares is logged and the nearest declared one used.
std::vector<GlyphVertex> layout_glyphs(const TextRequest& request, GlyphAtlas& atlas, const TextSystem& system);

// `layout_glyphs` in a storage buffer named "tavik-text: " + the text; colour white.
TextMesh layout_text(const TextRequest& request, tavik_render_backend_api::Device& device, GlyphAtlas& atlas,
                     const TextSystem& system);

}  // namespace tavik_text
