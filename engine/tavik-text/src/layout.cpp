/*
 * Turns a text request into a list of vertices, six for each glyph that has an image, and uploads
 * them as a mesh. The weight is settled first, then one face is matched for the whole text, its
 * HarfBuzz font is scaled, and each line is shaped and its glyphs looked up in the atlas. Vertices
 * are relative to the text's own origin; the request's position and the colour travel beside them
 * in the mesh. The HarfBuzz font and the atlas are shared between layouts and changed by them.
 */
#include "tavik_text/layout.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "faces.hpp"

namespace tavik_text {
namespace api = tavik_render_backend_api;

namespace {

// A position split into whole pixels and a quarter-pixel bin, the nearest
// quarter winning (a fraction of 0.875 or more rounds up to the next pixel).
struct BinnedPosition {
  std::int32_t whole = 0;
  // From 0 to 3. It is part of the glyph cache key, so one glyph at one size can have up to
  // sixteen entries.
  std::uint8_t bin = 0;
};

// Flooring before taking the fraction keeps the bin non-negative left of the origin: -0.3 floors
// to -1 with fraction 0.7, which gives bin 3, that is -0.25. For 2.9 the fraction rounds to four
// quarters, which carry over into whole 3, bin 0.
BinnedPosition bin_position(float position) {
  const float floor = std::floor(position);
  const auto quarters = static_cast<std::int32_t>(std::lround((position - floor) * 4.F));
  return {static_cast<std::int32_t>(floor) + quarters / 4, static_cast<std::uint8_t>(quarters % 4)};
}

// The weight the layout uses: the requested one when a face declares it,
// otherwise the nearest declared one (the lighter on a tie), with a warning.
std::uint16_t available_weight(const TextSystem& system, std::uint16_t requested) {
  std::optional<std::uint16_t> nearest;
  for (const auto& [face, weight] : system.weight_map()) {
    if (weight.weight == requested) return requested;
    const int distance = std::abs(int{weight.weight} - int{requested});
    // The tie rule makes the result independent of the map's order: 500 asked for with 400 and 600
    // loaded gives 400 either way.
    if (!nearest || distance < std::abs(int{*nearest} - int{requested}) ||
        (distance == std::abs(int{*nearest} - int{requested}) && weight.weight < *nearest)) {
      nearest = weight.weight;
    }
  }
  if (!nearest) TAVIK_PANIC("no font face is loaded");
  TAVIK_WARN(kLayoutLogTarget, "Weight {} is not available in font; using the nearest weight {}", requested, *nearest);
  return *nearest;
}

// Splits at newlines and returns at least one line: an empty text gives one empty line, and "a\n"
// gives "a" and an empty line. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

void append_quad(std::vector<GlyphVertex>& vertices, const AtlasGlyph& glyph, std::int32_t physical_x,
                 std::int32_t physical_y, float line_y) {
  const float x0 = float(physical_x + glyph.left);
  // `top` counts upwards from the baseline while y grows downwards, hence the subtraction. The
  // baseline's fraction stays in the vertices; it is not part of the glyph's bin.
  const float y0 = float(physical_y - glyph.top) + line_y;
  const float x1 = x0 + float(glyph.width);
  const float y1 = y0 + float(glyph.height);
  const float s0 = glyph.u;
  const float t0 = glyph.v;
  const float s1 = s0 + glyph.du;
  const float t1 = t0 + glyph.dv;
  const std::uint32_t info = std::uint32_t(glyph.content) + 1;
  vertices.insert(vertices.end(), {{x0, y0, s0, t0, info},
                                   {x1, y0, s1, t0, info},
                                   {x0, y1, s0, t1, info},
                                   {x1, y0, s1, t0, info},
                                   {x0, y1, s0, t1, info},
                                   {x1, y1, s1, t1, info}});
}

}  // namespace

std::vector<GlyphVertex> layout_glyphs(const TextRequest& request, GlyphAtlas& atlas, const TextSystem& system) {
  TextAttributes attributes = request.attributes;
  // Settled before matching, because `match` also picks the nearest weight but gives no warning.
  attributes.weight = available_weight(system, attributes.weight);
  const std::optional<FaceId> face_id = system.match(attributes);
  TAVIK_ASSERT(face_id.has_value(), "no font face is loaded");
  const LoadedFace& face = system.faces().face(*face_id);

  const float size = std::max(request.font_size, 0.F);
  // HarfBuzz positions in 26.6 fixed point.
  const int scale = static_cast<int>(std::lround(size * 64.F));
  // The font belongs to the face and keeps the scale of the previous layout, so it is set each
  // time, before the extents are read. Two layouts with the same face must therefore not run at
  // once.
  hb_font_set_scale(face.hb_font, scale, scale);
  hb_font_extents_t extents{};
  hb_font_get_h_extents(face.hb_font, &extents);
  const float ascent = float(extents.ascender) / 64.F;
  // HarfBuzz gives the descender as negative below the baseline.
  const float descent = -float(extents.descender) / 64.F;
  // The glyphs' height is centred in the line; the baseline sits one ascent below that.
  const float centring = (request.line_height - (ascent + descent)) / 2.F;

  std::vector<GlyphVertex> vertices;
  hb_buffer_t* buffer = hb_buffer_create();
  const std::vector<std::string_view> lines = lines_of(request.text);
  for (std::size_t line = 0; line < lines.size(); ++line) {
    const float line_top = float(line) * request.line_height;
    // The first line is kept whatever the box height; later ones only if they start inside the
    // box. With a line height of 32 and a box of 48, the lines at 0 and 32 stay and the one at 64
    // is dropped.
    if (line > 0 && line_top >= float(request.box_height)) break;
    // Clearing also drops the direction and script guessed for the previous line.
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, lines[line].data(), static_cast<int>(lines[line].size()), 0,
                       static_cast<int>(lines[line].size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(face.hb_font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    // With a line height of 32, an ascent of 18 and a descent of 6, the centring is 4, so the
    // baselines lie at 22, 54 and so on.
    const float line_y = line_top + centring + ascent;
    float pen_x = 0.F;
    for (unsigned i = 0; i < count; ++i) {
      const BinnedPosition x = bin_position(pen_x + float(positions[i].x_offset) / 64.F);
      const BinnedPosition y = bin_position(-float(positions[i].y_offset) / 64.F);
      // The pen adds up unrounded advances, so the rounding to bins does not build up along the
      // line. It moves before the check for empty glyphs below, so a space still takes its width.
      pen_x += float(positions[i].x_advance) / 64.F;
      // After shaping, `codepoint` holds a glyph index of the face, no longer a character.
      const GlyphCacheKey key{.face = *face_id,
                              .font_size_bits = std::bit_cast<std::uint32_t>(size),
                              .flags = 0,
                              .glyph_index = static_cast<std::uint16_t>(infos[i].codepoint),
                              .x_bin = x.bin,
                              .y_bin = y.bin};
      const AtlasGlyph glyph = atlas.get_or_insert(system, key);
      if (glyph.content == GlyphContent::Nothing) continue;
      append_quad(vertices, glyph, x.whole, y.whole, line_y);
    }
  }
  hb_buffer_destroy(buffer);
  return vertices;
}

TextMesh layout_text(const TextRequest& request, api::Device& device, GlyphAtlas& atlas, const TextSystem& system) {
  const std::vector<GlyphVertex> vertices = layout_glyphs(request, atlas, system);
  // A buffer cannot be empty: a text without glyphs keeps one unused vertex.
  const std::vector<GlyphVertex> stored = vertices.empty() ? std::vector<GlyphVertex>(1) : vertices;
  TextMesh mesh;
  mesh.vertex_buffer = device.create_buffer_with_data(
      "tavik-text: " + request.text, api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage},
      std::as_bytes(std::span(stored)));
  // Counted from the real vertices, so the filler vertex is not drawn.
  mesh.vertex_count = vertices.size();
  mesh.x = request.x;
  mesh.y = request.y;
  // White by default; a caller may change it afterwards without a new layout, as the vertices hold
  // no colour.
  mesh.color = 0xFFFFFF;
  return mesh;
}

}  // namespace tavik_text
