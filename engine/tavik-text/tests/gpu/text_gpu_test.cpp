// The text raster pass on lavapipe, validation and synchronization checks on:
// "Hello" drawn into a render-graph target covers only the glyph boxes that
// FreeType and HarfBuzz, used directly by the test, give for it.
#include <gtest/gtest.h>

#include <hb-ft.h>

#include <array>
#include <cstdlib>

#include "freetype_reference.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_text/atlas.hpp"
#include "tavik_text/layout.hpp"
#include "tavik_text/renderer.hpp"

namespace tavik_text {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using testing::FreeTypeReference;
using testing::inter;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 48;
constexpr float kFontSize = 24.F;
constexpr float kLineHeight = 32.F;
constexpr std::int32_t kTextX = 10;
constexpr std::int32_t kTextY = 6;

struct Box {
  int x0, y0, x1, y1;  // texels, exclusive end
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Glyph boxes of `text` in target texels: HarfBuzz's positions (through its
// FreeType font functions, unhinted like the layout) and FreeType's images,
// the baseline centred in the line as the layout places it.
std::vector<Box> reference_boxes(const FreeTypeReference& reference, const char* text) {
  FT_Face face = reference.face();
  EXPECT_EQ(FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(kFontSize * 64.F), 72, 72), 0);
  hb_font_t* font = hb_ft_font_create_referenced(face);
  hb_ft_font_set_load_flags(font, FT_LOAD_NO_HINTING);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text, -1, 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  std::vector<std::pair<std::uint16_t, float>> glyphs;
  float pen = 0.F;
  for (unsigned i = 0; i < count; ++i) {
    glyphs.emplace_back(static_cast<std::uint16_t>(infos[i].codepoint), pen + float(positions[i].x_offset) / 64.F);
    pen += float(positions[i].x_advance) / 64.F;
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);

  const float units = float(face->units_per_EM);
  const float ascent = float(face->ascender) * kFontSize / units;
  const float descent = -float(face->descender) * kFontSize / units;
  const float baseline = float(kTextY) + (kLineHeight - (ascent + descent)) / 2.F + ascent;
  std::vector<Box> boxes;
  for (const auto& [glyph, x] : glyphs) {
    const testing::ReferenceBitmap image = reference.render(glyph, kFontSize);
    if (image.width == 0) continue;
    // One texel of slack on each side: quarter-pixel bins and the baseline's
    // fraction move the image by less than a texel.
    const int left = int(std::floor(float(kTextX) + x)) + image.left;
    const int top = int(std::floor(baseline)) - image.top;
    boxes.push_back({left - 1, top - 1, left + image.width + 2, top + image.height + 2});
  }
  return boxes;
}

class TextGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // The shader database opens in the base fixture's SetUp.
  void SetUp() override {
    GpuFrameTest::SetUp();
    pipelines = renderer::create_pipelines(shaders());
  }

  TextRequest hello() const {
    return TextRequest{.text = "Hello",
                       .box_width = kWidth,
                       .box_height = kHeight,
                       .font_size = kFontSize,
                       .line_height = kLineHeight,
                       .x = kTextX,
                       .y = kTextY,
                       .attributes = {"sans-serif", 400, FontStyle::Normal}};
  }

  // Draws `mesh` over a cleared target and reads the target back, rows of 256-byte multiples.
  // With four samples the target is resolved into a single-sampled one, which is read back.
  std::vector<std::byte> draw(const TextMesh& mesh, api::TextureFormat format,
                              std::array<float, 4> background = {0.F, 0.F, 0.F, 0.F},
                              api::Msaa samples = api::Msaa::None) {
    rg::RenderGraph graph = new_graph();
    const api::ColorClearValue clear{{background[0], background[1], background[2], background[3]}};
    rg::RenderGraphTexture target = graph.create_render_target("text target", kWidth, kHeight, format, samples, clear);
    // Cleared by a pass of its own and loaded by the text pass, as the vector
    // renderer draws text over its shapes. (The synchronization checks count
    // every view of the bindless array as sampled by the draw, so a clear at
    // the start of the text pass itself would be reported against the target.)
    rg::PassBuilder(graph, "clear text target").clear_texture(target);
    renderer::render(pipelines, graph, target, api::LoadOp::Load, atlas, mesh);
    std::optional<rg::RenderGraphTexture> resolved;
    if (samples != api::Msaa::None) {
      resolved.emplace(graph.create_render_target("text resolved", kWidth, kHeight, format, api::Msaa::None, clear));
      rg::PassBuilder(graph, "resolve text target").msaa_resolve(target, *resolved);
    }
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(resolved ? &*resolved : &target, 1));
    run(rg::compile(std::move(graph)));
    rg::RenderGraph next = new_graph();
    std::optional<rg::ReadbackContents> contents = next.take_readback(readback);
    store_.emplace(std::move(next.store()));
    if (!contents || contents->textures.size() != 1) {
      ADD_FAILURE() << "the target was not read back";
      return {};
    }
    const auto texels = contents->textures[0]->mapped_contents();
    return {texels.begin(), texels.end()};
  }

  const TextSystem system = testing::system_of("Inter", {inter("Regular")});
  GlyphAtlas atlas{1024, 1024};
  renderer::TextPipelines pipelines;
};

constexpr std::size_t kRowPitch = ((kWidth * 4 + 255) / 256) * 256;

TEST_F(TextGpuTest, HelloCoversOnlyFreeTypesGlyphBoxes) {
  const TextMesh mesh = layout_text(hello(), device(), atlas, system);
  ASSERT_EQ(mesh.vertex_count, 30u);
  const std::vector<std::byte> texels = draw(mesh, api::TextureFormat::R8g8b8a8Unorm);
  ASSERT_GE(texels.size(), kRowPitch * (kHeight - 1) + kWidth * 4);

  const FreeTypeReference reference(inter("Regular"));
  const std::vector<Box> boxes = reference_boxes(reference, "Hello");
  ASSERT_EQ(boxes.size(), 5u);
  std::vector<int> covered_per_box(boxes.size(), 0);
  for (int y = 0; y < int(kHeight); ++y) {
    for (int x = 0; x < int(kWidth); ++x) {
      const std::byte* texel = texels.data() + std::size_t(y) * kRowPitch + std::size_t(x) * 4;
      const int alpha = std::to_integer<int>(texel[3]);
      if (alpha == 0) continue;
      // White text premultiplied by its coverage.
      for (int c = 0; c < 3; ++c) ASSERT_EQ(std::to_integer<int>(texel[c]), alpha) << x << "," << y;
      bool inside = false;
      for (std::size_t b = 0; b < boxes.size(); ++b) {
        if (boxes[b].contains(x, y)) {
          inside = true;
          ++covered_per_box[b];
        }
      }
      EXPECT_TRUE(inside) << "texel " << x << "," << y << " lies outside every glyph box";
    }
  }
  for (std::size_t b = 0; b < boxes.size(); ++b) EXPECT_GT(covered_per_box[b], 10) << "glyph " << b << " is not drawn";
}

// Fully covered texels show the mesh colour exactly, in the target's channel order.
TEST_F(TextGpuTest, FullCoverageShowsTheMeshColourInEveryFormat) {
  const struct {
    api::TextureFormat format;
    std::array<int, 4> bytes;
  } cases[] = {{api::TextureFormat::R8g8b8a8Unorm, {0x33, 0x66, 0xCC, 0xFF}},
               {api::TextureFormat::B8g8r8a8Unorm, {0xCC, 0x66, 0x33, 0xFF}}};
  TextMesh mesh = layout_text(hello(), device(), atlas, system);
  mesh.color = 0x3366CC;
  for (const auto& c : cases) {
    const std::vector<std::byte> texels = draw(mesh, c.format);
    int full = 0;
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        const std::byte* texel = texels.data() + y * kRowPitch + x * 4;
        if (std::to_integer<int>(texel[3]) != 0xFF) continue;
        ++full;
        for (int i = 0; i < 4; ++i) ASSERT_EQ(std::to_integer<int>(texel[i]), c.bytes[std::size_t(i)]) << x << "," << y;
      }
    }
    EXPECT_GT(full, 20) << c.format.name();
  }
}

// The corners of a glyph's quad and the holes of its letters leave the
// target as it was: text drawn over an opaque target never clears a texel.
TEST_F(TextGpuTest, UncoveredTexelsKeepTheTarget) {
  const TextMesh mesh = layout_text(hello(), device(), atlas, system);
  const std::vector<std::byte> texels = draw(mesh, api::TextureFormat::R8g8b8a8Unorm, {0.F, 0.F, 1.F, 1.F});
  int kept = 0;
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::byte* texel = texels.data() + y * kRowPitch + x * 4;
      ASSERT_NE(std::to_integer<int>(texel[3]), 0) << x << "," << y;
      if (std::to_integer<int>(texel[2]) == 0xFF && std::to_integer<int>(texel[0]) == 0) ++kept;
    }
  }
  EXPECT_GT(kept, int(kWidth * kHeight) / 2);
}

// Blue text over white, with one sample and with four: the glyphs' partly
// covered edges blend towards the white below them, so no texel is darker
// than the text colour (blue at full strength, red and green equal), and the
// opaque target stays opaque.
TEST_F(TextGpuTest, BlueTextOnWhiteBlendsItsEdgesOverTheTarget) {
  TextMesh mesh = layout_text(hello(), device(), atlas, system);
  mesh.color = 0x0000FF;
  for (const api::Msaa samples : {api::Msaa::None, api::Msaa::SampleCount4}) {
    const std::vector<std::byte> texels = draw(mesh, api::TextureFormat::R8g8b8a8Unorm, {1.F, 1.F, 1.F, 1.F}, samples);
    ASSERT_GE(texels.size(), kRowPitch * (kHeight - 1) + kWidth * 4);
    int darker = 0, edges = 0, solid = 0;
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        const std::byte* texel = texels.data() + y * kRowPitch + x * 4;
        const int r = std::to_integer<int>(texel[0]), g = std::to_integer<int>(texel[1]);
        const int b = std::to_integer<int>(texel[2]), a = std::to_integer<int>(texel[3]);
        if (b < 0xFF - 1 || std::abs(r - g) > 1 || a != 0xFF) ++darker;
        if (r > 1 && r < 0xFE) ++edges;
        if (r <= 1) ++solid;
      }
    }
    const int sample_count = samples == api::Msaa::None ? 1 : 4;
    EXPECT_EQ(darker, 0) << sample_count << " samples";
    EXPECT_GT(edges, 50) << sample_count << " samples";
    EXPECT_GT(solid, 20) << sample_count << " samples";
  }
}

TEST_F(TextGpuTest, TheAtlasTextureIsRemadeOnlyAfterNewGlyphs) {
  const FreeTypeReference reference(inter("Regular"));
  const auto key = [&](char32_t c) {
    return GlyphCacheKey{FaceId{0, 0}, std::bit_cast<std::uint32_t>(kFontSize), 0, reference.glyph_index(c), 0, 0};
  };
  atlas.get_or_insert(system, key(U'A'));
  rg::RenderGraph graph = new_graph();
  const auto first = atlas.gpu_texture(graph);
  EXPECT_FALSE(atlas.dirty());
  EXPECT_EQ(atlas.gpu_texture(graph), first);
  atlas.get_or_insert(system, key(U'A'));
  EXPECT_EQ(atlas.gpu_texture(graph), first) << "a stored glyph changes nothing";
  atlas.get_or_insert(system, key(U'B'));
  EXPECT_TRUE(atlas.dirty());
  const auto second = atlas.gpu_texture(graph);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->desc.width, 1024u);
  EXPECT_EQ(second->name.view(), "tavik-text gpu atlas");
  store_.emplace(std::move(graph.store()));
}

TEST_F(TextGpuTest, AnEmptyTextDrawsNothing) {
  TextRequest request = hello();
  request.text = "";
  const TextMesh mesh = layout_text(request, device(), atlas, system);
  EXPECT_EQ(mesh.vertex_count, 0u);
  const std::vector<std::byte> texels = draw(mesh, api::TextureFormat::R10g10b10a2Unorm);
  ASSERT_FALSE(texels.empty());
  // Row padding of the read-back layout is not part of the image.
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t i = 0; i < kWidth * 4; ++i)
      ASSERT_EQ(texels[y * kRowPitch + i], std::byte{0}) << y << "," << i / 4;
  }
}

}  // namespace
}  // namespace tavik_text
