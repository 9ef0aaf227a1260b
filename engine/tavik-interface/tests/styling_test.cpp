/*
 * Checks the fonts from their embedded bytes to the loaded ImGui atlas. The first tests compare
 * the bytes with the font files and open some of them with FreeType; the next check which fonts
 * each family name stands for, without needing a context. The remaining tests create a headless
 * screen, which builds the atlas, and look at fonts, sizes and single glyphs. The table
 * `EMBEDDED_FONTS` is shared by several tests, and two of them depend on its order.
 */
#include "headless.hpp"

#include "tavik_interface/styling.hpp"
#include "tavik_source_root.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavik_interface {
namespace {

using testing::Headless;

std::vector<unsigned char> read_file(const std::string& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened records a failure and
  // yields an empty vector, so the comparison with the embedded bytes fails too.
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedFonts, CarryTheFilesByteForByte) {
  // The font tests compare the embedded bytes with the files they came from.
  const std::string assets = (TAVIK_SOURCE_PATH("assets/fonts") / "").string();
  // Entries are paired with `EMBEDDED_FONTS` by index, so both must keep the same order. The
  // family name need not match the file: "Segoe UI" carries Open Sans. The absolute paths must
  // exist on the machine that runs the test and hold the same bytes that were embedded.
  const std::pair<std::string_view, std::string> files[] = {
      {"Raleway Light", assets + "Raleway-Light.ttf"},
      {"Raleway Regular", assets + "Raleway-Regular.ttf"},
      {"Raleway ExtraBold", assets + "Raleway-ExtraBold.ttf"},
      {"Inconsolata Regular", "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf"},
      {"Spartan Regular", "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Regular.otf"},
      {"Spartan Bold", "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Bold.otf"},
      {"Segoe UI Emoji", "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"},
      {"Segoe UI", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"},
      {"Noto Sans SC", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
  };
  // An assertion, because a longer font table would make the loop read past the end of `files`.
  ASSERT_EQ(EMBEDDED_FONTS.size(), std::size(files));
  for (std::size_t i = 0; i < EMBEDDED_FONTS.size(); ++i) {
    EXPECT_EQ(EMBEDDED_FONTS[i].name, files[i].first);
    const auto bytes = read_file(files[i].second);
    EXPECT_TRUE(std::ranges::equal(EMBEDDED_FONTS[i].data, bytes)) << files[i].second;
  }
  EXPECT_EQ(phosphor_font_data().size(), 488636u);
  EXPECT_TRUE(std::ranges::equal(phosphor_font_data(), read_file(assets + "Phosphor.ttf")));
}

TEST(EmbeddedFonts, FreeTypeFindsTheIconsAndTheSimplifiedChineseFace) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face icons = nullptr;
  const auto phosphor = phosphor_font_data();
  // FreeType does not copy a memory font, so the bytes must stay valid until the face is released.
  ASSERT_EQ(FT_New_Memory_Face(library, phosphor.data(), static_cast<FT_Long>(phosphor.size()), 0, &icons), 0);
  for (FT_ULong code : {0xE444, 0xE446, 0xE7FC, 0xE4E0, 0xE2CE, 0xE5F4, 0xE67A, 0xE4F6}) {
    // Index 0 is FreeType's answer for a character the font lacks.
    EXPECT_NE(FT_Get_Char_Index(icons, code), 0u) << std::hex << code;
  }
  FT_Done_Face(icons);
  // Index 8 is "Noto Sans SC", the last entry in the table. Its file is a collection of several
  // faces, so `face_index` has to select the Simplified Chinese one, and the family name below
  // proves that it does.
  const EmbeddedFont& sc = EMBEDDED_FONTS[8];
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(library, sc.data.data(), static_cast<FT_Long>(sc.data.size()), sc.face_index, &face), 0);
  EXPECT_STREQ(face->family_name, "Noto Sans CJK SC");
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST(FontFamilies, FallbackChainsAndGenericFamilies) {
  using Names = std::vector<std::string_view>;
  const Names fallbacks{"Phosphor", "Segoe UI Emoji", "Segoe UI", "Noto Sans SC"};
  for (const EmbeddedFont& font : EMBEDDED_FONTS) {
    // A chain starts with the font itself; the four fallbacks follow, in this order, only if the
    // font asks for them.
    Names expected{font.name};
    if (font.with_fallbacks) expected.insert(expected.end(), fallbacks.begin(), fallbacks.end());
    EXPECT_EQ(font_fallback_chain(font), expected) << font.name;
    EXPECT_EQ(family_fonts(font.name), expected) << font.name;
  }
  // "Segoe UI" is a fallback itself and has none of its own.
  EXPECT_EQ(family_fonts("Segoe UI"), Names{"Segoe UI"});
  // The proportional chain ends with a lower-case "phosphor", a separate entry from "Phosphor";
  // the monospace chain has no such entry.
  EXPECT_EQ(family_fonts("proportional"),
            (Names{"Raleway Regular", "Phosphor", "Segoe UI Emoji", "Segoe UI", "Noto Sans SC", "phosphor"}));
  EXPECT_EQ(family_fonts("monospace"),
            (Names{"Inconsolata Regular", "Phosphor", "Segoe UI Emoji", "Segoe UI", "Noto Sans SC"}));
}

// An ImGui font merged from several sources points at the configuration of its first one, so this
// names the main font and not a fallback.
std::string_view first_font_name(ImFont* font) { return font->ConfigData->Name; }

TEST(FontFamilies, TextStylesUseTheirFamiliesAndSizes) {
  Headless ui;
  struct Case {
    TextStyle style;
    float size;
    std::string_view font;
  };
  const Case cases[] = {{TextStyle::Small, 9.0f, "Raleway Light"},
                        {TextStyle::Body, 12.5f, "Raleway Regular"},
                        {TextStyle::Button, 12.5f, "Raleway Regular"},
                        {TextStyle::Heading, 18.0f, "Raleway ExtraBold"},
                        {TextStyle::Monospace, 12.0f, "Inconsolata Regular"},
                        {TextStyle::Bold, 12.5f, "Raleway ExtraBold"}};
  for (const Case& c : cases) {
    ImFont* font = text_style_font(c.style);
    EXPECT_EQ(font->FontSize, c.size) << c.font;
    EXPECT_EQ(first_font_name(font), c.font);
  }
  // ImGui takes the first font in the atlas when no default is set, so the body font must be added
  // before the others.
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], text_style_font(TextStyle::Body)) << "the body font is ImGui's default";
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 8.0f);
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.y, 3.0f);
}

// The atlas is built with the fonts and keeps none of the font files' copies
// ImGui makes for every family and size.
TEST(FontFamilies, TheLoadedAtlasIsBuiltAndHoldsNoFontFiles) {
  Headless ui;
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  EXPECT_TRUE(atlas.IsBuilt());
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(atlas.ConfigData.empty());
  for (const ImFontConfig& config : atlas.ConfigData) {
    EXPECT_EQ(config.FontData, nullptr) << config.Name;
    EXPECT_EQ(config.FontDataSize, 0) << config.Name;
  }
  // The names live in the configurations, so these must be kept even though the file data is
  // released.
  EXPECT_EQ(first_font_name(text_style_font(TextStyle::Heading)), "Raleway ExtraBold") << "the fonts keep their names";
}

// A glyph does not record which font it came from, so its advance and width are compared with
// those of the same glyph in the expected family.
TEST(FontFamilies, MissingGlyphsComeFromTheFallbacksInChainOrder) {
  Headless ui;
  ImFont* body = text_style_font(TextStyle::Body);
  ImFont* segoe = font_family("Segoe UI");
  ImFont* noto = font_family("Noto Sans SC");
  ImFont* raleway_only = font_family("Raleway Regular");
  struct Case {
    ImWchar code;
    ImFont* source;  // the family the proportional font's glyph must match
  };
  // 'A' from Raleway; U+E444 (caret up) from the icons; U+0416 (Cyrillic Zhe)
  // from "Segoe UI" although "Noto Sans SC" comes later; U+4E2D from "Noto Sans SC".
  const Case cases[] = {{u'A', raleway_only}, {0x0416, segoe}, {0x4E2D, noto}};
  for (const Case& c : cases) {
    // This lookup returns null for a missing glyph, where the ordinary one would return a
    // substitute and hide the gap.
    const ImFontGlyph* glyph = body->FindGlyphNoFallback(c.code);
    const ImFontGlyph* expected = c.source->FindGlyphNoFallback(c.code);
    ASSERT_NE(glyph, nullptr) << std::hex << c.code;
    ASSERT_NE(expected, nullptr) << std::hex << c.code;
    EXPECT_EQ(glyph->AdvanceX, expected->AdvanceX) << std::hex << c.code;
    EXPECT_EQ(glyph->X1 - glyph->X0, expected->X1 - expected->X0) << std::hex << c.code;
  }
  EXPECT_NE(body->FindGlyphNoFallback(0xE444), nullptr);
  EXPECT_EQ(segoe->FindGlyphNoFallback(0xE444), nullptr) << "no fallbacks behind \"Segoe UI\"";
  EXPECT_EQ(segoe->FindGlyphNoFallback(0x4E2D), nullptr);
  // Debian's colour emoji font holds bitmap strikes only, which ImGui's FreeType
  // builder cannot size: it stays out, so symbols fall through to "Segoe UI".
  const ImFontGlyph* check_mark = body->FindGlyphNoFallback(0x2713);
  // The check mark may be absent from the loaded fonts, so it is examined only when found. It must
  // then have a visible width and an advance below 2 * 12.5 = 25, twice the body size.
  if (check_mark != nullptr) {
    EXPECT_GT(check_mark->X1 - check_mark->X0, 0.0f) << "no blank glyphs";
    EXPECT_LT(check_mark->AdvanceX, 2 * 12.5f);
  }
  // A known family whose font was left out of the atlas still yields a usable font, one that
  // starts with Raleway Regular.
  EXPECT_EQ(first_font_name(font_family("Segoe UI Emoji")), "Raleway Regular");
}

TEST(FontFamiliesDeathTest, UnknownFamilyStops) {
  // A name outside the known families ends the program instead of falling back to another font.
  EXPECT_DEATH((void)family_fonts("Comic Sans"), "no font family named \"Comic Sans\"");
}

}  // namespace
}  // namespace tavik_interface
