// The font system, the glyph atlas and the layout on the CPU, checked against
// FreeType used directly and against the weights the font files declare.
#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <bit>
#include <string>

#include "freetype_reference.hpp"
#include "tavik_text/atlas.hpp"
#include "tavik_text/layout.hpp"
#include "tavik_text/renderer.hpp"

namespace tavik_text {
namespace {

using testing::FreeTypeReference;
using testing::inter;
using testing::open_sans;
using testing::system_of;
namespace log = tavik_foundation::log;

constexpr FaceId kFirstFace{0, 0};

GlyphCacheKey key_of(std::uint16_t glyph, float size, std::uint8_t x_bin = 0) {
  return GlyphCacheKey{kFirstFace, std::bit_cast<std::uint32_t>(size), 0, glyph, x_bin, 0};
}

// The atlas texels of `glyph` equal FreeType's coverage c as (c, c, c, c).
void expect_texels_match(const GlyphAtlas& atlas, const AtlasGlyph& glyph, const testing::ReferenceBitmap& reference) {
  ASSERT_EQ(glyph.width, reference.width);
  ASSERT_EQ(glyph.height, reference.height);
  EXPECT_EQ(glyph.left, reference.left);
  EXPECT_EQ(glyph.top, reference.top);
  for (int y = 0; y < glyph.height; ++y) {
    for (int x = 0; x < glyph.width; ++x) {
      const std::uint32_t c = reference.coverage[std::size_t(y * glyph.width + x)];
      ASSERT_EQ(atlas.pixels()[std::size_t(glyph.y + y) * atlas.width() + std::size_t(glyph.x + x)],
                c | (c << 8) | (c << 16) | (c << 24))
          << "texel " << x << "," << y;
    }
  }
}

TEST(FontSystemTest, WeightMapHoldsTheWeightEachFileDeclares) {
  // Weights as read from each file's OS/2 table (usWeightClass).
  const struct {
    std::filesystem::path path;
    std::uint16_t weight;
  } cases[] = {{inter("Thin"), 100},
               {inter("Regular"), 400},
               {inter("Bold"), 700},
               {open_sans("Light"), 300},
               {open_sans("Regular"), 400}};
  std::vector<std::filesystem::path> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  const TextSystem system = system_of("Inter", paths);
  ASSERT_EQ(system.weight_map().size(), std::size(cases));
  for (std::uint32_t source = 0; source < std::size(cases); ++source) {
    const auto found = system.weight_map().find(FaceId{source, 0});
    ASSERT_NE(found, system.weight_map().end()) << cases[source].path;
    EXPECT_EQ(found->second.weight, cases[source].weight) << cases[source].path;
  }
}

TEST(FontSystemTest, SourcesWithoutUsableFacesAddNothing) {
  const std::vector<FontSource> sources{
      [] { return owned_font_bytes({}); },
      [] { return owned_font_bytes(std::vector<std::byte>(64, std::byte{0x42})); },
      testing::file_source(inter("Regular")),
  };
  const TextSystem system = create_font_system("Inter", sources);
  ASSERT_EQ(system.weight_map().size(), 1u);
  EXPECT_TRUE(system.weight_map().contains(FaceId{2, 0}));
}

TEST(FontSystemTest, StaticBytesAreSharedWithoutCopying) {
  static const std::byte kBytes[4]{};
  const FontBytes bytes = static_font_bytes(kBytes);
  EXPECT_EQ(bytes.data.get(), kBytes);
  EXPECT_EQ(bytes.size, 4u);
}

TEST(FontSystemTest, MatchPrefersFamilyStyleThenNearestWeight) {
  const TextSystem system =
      system_of("Inter", {inter("Regular"), inter("Bold"), open_sans("Regular"), inter("Italic")});
  const struct {
    TextAttributes attributes;
    FaceId expected;
  } cases[] = {
      {{"sans-serif", 400, FontStyle::Normal}, {0, 0}},     {{"Inter", 650, FontStyle::Normal}, {1, 0}},
      {{"Open Sans", 700, FontStyle::Normal}, {2, 0}},      {{"Inter", 400, FontStyle::Italic}, {3, 0}},
      {{"No Such Family", 400, FontStyle::Normal}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system.match(c.attributes), c.expected) << c.attributes.family << " " << c.attributes.weight;
  }
}

class AtlasTest : public ::testing::Test {
 protected:
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
  const TextSystem system = system_of("Inter", {inter("Regular")});
  const FreeTypeReference reference{inter("Regular")};
};

TEST_F(AtlasTest, FirstGlyphSitsAtTheBorderAndGlyphsKeepTheirGap) {
  GlyphAtlas atlas(1024, 1024);
  std::vector<AtlasGlyph> glyphs;
  for (char32_t c = U'!'; c <= U'~'; ++c)
    glyphs.push_back(atlas.get_or_insert(system, key_of(reference.glyph_index(c), 40.F)));
  ASSERT_EQ(glyphs.front().content, GlyphContent::Mask);
  EXPECT_EQ(glyphs.front().x, 5);
  EXPECT_EQ(glyphs.front().y, 5);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const AtlasGlyph& a = glyphs[i];
    ASSERT_EQ(a.content, GlyphContent::Mask);
    EXPECT_GE(a.x, 5);
    EXPECT_GE(a.y, 5);
    EXPECT_LE(a.x + a.width, 1024 - 5);
    EXPECT_LE(a.y + a.height, 1024 - 5);
    for (std::size_t j = i + 1; j < glyphs.size(); ++j) {
      const AtlasGlyph& b = glyphs[j];
      const bool apart = a.x + a.width + 2 <= b.x || b.x + b.width + 2 <= a.x || a.y + a.height + 2 <= b.y ||
                         b.y + b.height + 2 <= a.y;
      EXPECT_TRUE(apart) << "glyphs " << i << " and " << j << " are closer than 2 texels";
    }
  }
}

TEST_F(AtlasTest, CoverageIsStoredInAllFourChannels) {
  GlyphAtlas atlas(1024, 1024);
  for (const char32_t c : {U'A', U'g', U'@'}) {
    const std::uint16_t glyph = reference.glyph_index(c);
    const AtlasGlyph entry = atlas.get_or_insert(system, key_of(glyph, 24.F));
    EXPECT_FLOAT_EQ(entry.u, float(entry.x) / 1024.F);
    EXPECT_FLOAT_EQ(entry.dv, float(entry.height) / 1024.F);
    expect_texels_match(atlas, entry, reference.render(glyph, 24.F));
  }
}

TEST_F(AtlasTest, AGlyphIsRasterisedOncePerSizeAndBin) {
  GlyphAtlas atlas(1024, 1024);
  const std::uint16_t a = reference.glyph_index(U'A');
  const AtlasGlyph first = atlas.get_or_insert(system, key_of(a, 24.F));
  const std::vector<std::uint32_t> pixels = atlas.pixels();
  const AtlasGlyph again = atlas.get_or_insert(system, key_of(a, 24.F));
  EXPECT_EQ(atlas.entries().size(), 1u);
  EXPECT_EQ(again.x, first.x);
  EXPECT_EQ(again.y, first.y);
  EXPECT_EQ(atlas.pixels(), pixels);

  const AtlasGlyph shifted = atlas.get_or_insert(system, key_of(a, 24.F, 2));
  const AtlasGlyph larger = atlas.get_or_insert(system, key_of(a, 25.F));
  EXPECT_EQ(atlas.entries().size(), 3u);
  EXPECT_NE(shifted.x, first.x);
  expect_texels_match(atlas, shifted, reference.render(a, 24.F, 2));
  expect_texels_match(atlas, larger, reference.render(a, 25.F));
}

TEST_F(AtlasTest, AGlyphWithoutImageIsStoredAsNothingToDraw) {
  GlyphAtlas atlas(64, 64);
  const AtlasGlyph space = atlas.get_or_insert(system, key_of(reference.glyph_index(U' '), 24.F));
  EXPECT_EQ(space.content, GlyphContent::Nothing);
  EXPECT_FALSE(atlas.dirty());
  EXPECT_EQ(atlas.entries().size(), 1u);
  EXPECT_TRUE(tavik_foundation::testing::capture_logs().records().empty());
}

// A small atlas doubles when full and re-packs what it holds; the texels move
// with their glyphs, and nothing is refused or logged.
TEST_F(AtlasTest, AFullAtlasGrowsAndKeepsItsGlyphs) {
  GlyphAtlas atlas(64, 64);
  std::vector<std::pair<std::uint16_t, FontCacheKey>> inserted;
  for (char32_t c = U'A'; c <= U'Z'; ++c) {
    const std::uint16_t glyph = reference.glyph_index(c);
    ASSERT_EQ(atlas.get_or_insert(system, key_of(glyph, 32.F)).content, GlyphContent::Mask);
    inserted.emplace_back(glyph, FontCacheKey{system.weight_map().at(kFirstFace).font_data_key, key_of(glyph, 32.F)});
  }
  EXPECT_GT(atlas.width(), 64u);
  EXPECT_EQ(atlas.width(), atlas.height());
  EXPECT_EQ(atlas.pixels().size(), std::size_t(atlas.width()) * atlas.height());
  EXPECT_TRUE(tavik_foundation::testing::capture_logs().records().empty());
  for (const auto& [glyph, key] : inserted) {
    const AtlasGlyph& entry = atlas.entries().at(key);
    EXPECT_FLOAT_EQ(entry.u, float(entry.x) / float(atlas.width()));
    EXPECT_FLOAT_EQ(entry.v, float(entry.y) / float(atlas.height()));
    expect_texels_match(atlas, entry, reference.render(glyph, 32.F));
  }
}

TEST_F(AtlasTest, AnAtlasFullAtItsLargestSizeWarnsOncePerGlyph) {
  GlyphAtlas atlas(32, 32, 64);
  std::vector<AtlasGlyph> glyphs;
  std::optional<GlyphCacheKey> refused;
  for (char32_t c = U'A'; c <= U'Z' && !refused; ++c) {
    const GlyphCacheKey key = key_of(reference.glyph_index(c), 32.F);
    const AtlasGlyph glyph = atlas.get_or_insert(system, key);
    if (glyph.content == GlyphContent::Nothing)
      refused = key;
    else
      glyphs.push_back(glyph);
  }
  ASSERT_TRUE(refused) << "a 64 x 64 atlas holds every capital at 32 pixels";
  EXPECT_EQ(atlas.width(), 64u);
  ASSERT_FALSE(glyphs.empty());
  const FontCacheKey full_key{system.weight_map().at(kFirstFace).font_data_key, *refused};
  const std::vector<tavik_foundation::testing::CapturedRecord> expected{
      {log::Level::Warn, "tavik_text::atlas",
       "Failed to pack glyph " + debug_form(full_key) + " into atlas, atlas is full"}};
  EXPECT_EQ(tavik_foundation::testing::capture_logs().records(), expected);
  EXPECT_EQ(atlas.get_or_insert(system, *refused).content, GlyphContent::Nothing);
  EXPECT_EQ(tavik_foundation::testing::capture_logs().records().size(), 1u) << "a refused glyph is not tried again";
  EXPECT_EQ(atlas.get_or_insert(system, key_of(reference.glyph_index(U'A'), 32.F)).content, GlyphContent::Mask);
}

TEST(AtlasDeathTest, AFaceOutsideTheSystemStopsTheProgram) {
  const TextSystem system = system_of("Inter", {inter("Regular")});
  GlyphAtlas atlas(64, 64);
  EXPECT_DEATH(atlas.get_or_insert(system, GlyphCacheKey{FaceId{7, 0}, std::bit_cast<std::uint32_t>(12.F), 0, 1, 0, 0}),
               "font face 7:0 is not loaded");
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
  std::vector<GlyphVertex> layout(std::string text, std::uint16_t weight = 400) {
    TextRequest request{.text = std::move(text),
                        .box_width = 400,
                        .box_height = 200,
                        .font_size = 24.F,
                        .line_height = 30.F,
                        .x = 0,
                        .y = 0,
                        .attributes = {"Inter", weight, FontStyle::Normal}};
    return layout_glyphs(request, atlas, system);
  }
  const TextSystem system = system_of("Inter", {inter("Regular"), inter("Bold")});
  GlyphAtlas atlas{1024, 1024};
};

TEST_F(LayoutTest, SixVerticesPerGlyphWithAnImage) {
  const struct {
    std::string text;
    std::size_t vertices;
  } cases[] = {{"", 0}, {" ", 0}, {"A", 6}, {"A B", 12}, {"AB\nC", 18}, {"Hello", 30}};
  for (const auto& c : cases) EXPECT_EQ(layout(c.text).size(), c.vertices) << '"' << c.text << '"';
}

TEST_F(LayoutTest, QuadsSpanTheirAtlasEntries) {
  const std::vector<GlyphVertex> vertices = layout("AB");
  ASSERT_EQ(vertices.size(), 12u);
  for (std::size_t quad = 0; quad < 2; ++quad) {
    const GlyphVertex* v = &vertices[quad * 6];
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].info, kGlyphInfoMaskContentTypeMask);
    // Corners in the order (0,0) (1,0) (0,1) (1,0) (0,1) (1,1).
    EXPECT_EQ(v[1], v[3]);
    EXPECT_EQ(v[2], v[4]);
    EXPECT_EQ(v[0].y, v[1].y);
    EXPECT_EQ(v[0].x, v[2].x);
    EXPECT_EQ(v[5].x, v[1].x);
    EXPECT_EQ(v[5].y, v[2].y);
    EXPECT_LT(v[0].u, v[5].u);
    EXPECT_LT(v[0].v, v[5].v);
    EXPECT_FLOAT_EQ((v[5].x - v[0].x) / 1024.F, v[5].u - v[0].u);
    EXPECT_FLOAT_EQ((v[5].y - v[0].y) / 1024.F, v[5].v - v[0].v);
  }
  EXPECT_LT(vertices[0].x, vertices[6].x);
}

TEST_F(LayoutTest, SecondLineSitsOneLineHeightLower) {
  const std::vector<GlyphVertex> vertices = layout("A\nA");
  ASSERT_EQ(vertices.size(), 12u);
  EXPECT_FLOAT_EQ(vertices[6].y - vertices[0].y, 30.F);
  EXPECT_FLOAT_EQ(vertices[6].x, vertices[0].x);
}

// A weight no face declares is not fatal: it is logged, and the nearest declared weight is used.
TEST_F(LayoutTest, AnUndeclaredWeightFallsBackToTheNearest) {
  const struct {
    std::uint16_t requested;
    std::uint16_t used;
  } cases[] = {{500, 400}, {550, 400}, {650, 700}, {900, 700}, {100, 400}};
  for (const auto& c : cases) {
    tavik_foundation::testing::capture_logs().clear();
    const std::vector<GlyphVertex> fallback = layout("Wa", c.requested);
    const std::vector<tavik_foundation::testing::CapturedRecord> expected{
        {log::Level::Warn, "tavik_text",
         fmt::format("Weight {} is not available in font; using the nearest weight {}", c.requested, c.used)}};
    EXPECT_EQ(tavik_foundation::testing::capture_logs().records(), expected);
    EXPECT_EQ(fallback, layout("Wa", c.used)) << c.requested;
  }
  tavik_foundation::testing::capture_logs().clear();
  EXPECT_NE(layout("Wa", 400), layout("Wa", 700)) << "the two faces draw differently";
  EXPECT_TRUE(tavik_foundation::testing::capture_logs().records().empty());
}

// The weight check looks at every loaded face: a family without a face of
// that weight still passes when another face declares it.
TEST_F(LayoutTest, ADeclaredWeightOfAnyFacePassesTheCheck) {
  TextRequest request{.text = "Wa",
                      .box_width = 400,
                      .box_height = 200,
                      .font_size = 24.F,
                      .line_height = 30.F,
                      .x = 0,
                      .y = 0,
                      .attributes = {"Inter Bold", 400, FontStyle::Normal}};
  const std::vector<GlyphVertex> bold_family = layout_glyphs(request, atlas, system);
  EXPECT_TRUE(tavik_foundation::testing::capture_logs().records().empty());
  EXPECT_EQ(bold_family, layout("Wa", 700)) << "the family's only face is drawn";
}

TEST(TextPipelinesDeathTest, AFormatWithoutPipelineStopsTheProgram) {
  namespace api = tavik_render_backend_api;
  renderer::TextPipelines pipelines;
  for (const api::TextureFormat format :
       {api::TextureFormat::R8g8b8a8Unorm, api::TextureFormat::B8g8r8a8Unorm, api::TextureFormat::R10g10b10a2Unorm}) {
    pipelines.entries.emplace_back(renderer::TextPipelineKey{format, api::Msaa::None}, nullptr);
  }
  EXPECT_DEATH(pipelines.at({api::TextureFormat::R8g8b8a8UnormSrgb, api::Msaa::None}), "no entry found for key");
  EXPECT_DEATH(pipelines.at({api::TextureFormat::R8g8b8a8Unorm, api::Msaa::SampleCount4}), "no entry found for key");
}

}  // namespace
}  // namespace tavik_text
