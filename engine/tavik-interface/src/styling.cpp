#include "tavik_interface/styling.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <imgui_freetype.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

// Font bytes assembled into the library by the build (embedded_font_bytes.cpp).
#define TAVIK_DECLARE_FONT(id)                              \
  extern "C" const unsigned char tavik_font_##id##_begin[]; \
  extern "C" const unsigned char tavik_font_##id##_end[];
TAVIK_DECLARE_FONT(raleway_light)
TAVIK_DECLARE_FONT(raleway_regular)
TAVIK_DECLARE_FONT(raleway_extrabold)
TAVIK_DECLARE_FONT(phosphor)
TAVIK_DECLARE_FONT(inconsolata_regular)
TAVIK_DECLARE_FONT(spartan_regular)
TAVIK_DECLARE_FONT(spartan_bold)
TAVIK_DECLARE_FONT(segoe_ui_emoji)
TAVIK_DECLARE_FONT(segoe_ui)
TAVIK_DECLARE_FONT(noto_sans_sc)
#undef TAVIK_DECLARE_FONT

#define TAVIK_FONT_BYTES(id) std::span<const unsigned char>(tavik_font_##id##_begin, tavik_font_##id##_end)

namespace tavik_interface {

// "Noto Sans SC" is the simplified-Chinese face of Debian's Noto Sans CJK collection.
constexpr int kNotoSansScFace = 2;

const std::array<EmbeddedFont, 9> EMBEDDED_FONTS{{
    {"Raleway Light", TAVIK_FONT_BYTES(raleway_light), true},
    {"Raleway Regular", TAVIK_FONT_BYTES(raleway_regular), true},
    {"Raleway ExtraBold", TAVIK_FONT_BYTES(raleway_extrabold), true},
    {"Inconsolata Regular", TAVIK_FONT_BYTES(inconsolata_regular), true},
    {"Spartan Regular", TAVIK_FONT_BYTES(spartan_regular), true},
    {"Spartan Bold", TAVIK_FONT_BYTES(spartan_bold), true},
    {"Segoe UI Emoji", TAVIK_FONT_BYTES(segoe_ui_emoji), false},
    {"Segoe UI", TAVIK_FONT_BYTES(segoe_ui), false},
    {"Noto Sans SC", TAVIK_FONT_BYTES(noto_sans_sc), false, kNotoSansScFace},
}};

std::span<const unsigned char> phosphor_font_data() { return TAVIK_FONT_BYTES(phosphor); }

namespace {

struct Tweak {
  float scale = 1.0f;
  float y_offset_factor = 0.0f;
  float y_offset = 0.0f;
  float baseline_offset_factor = -0.0333f;
};

struct FontData {
  std::span<const unsigned char> bytes;
  int face_index = 0;
  Tweak tweak;
  const ImWchar* ranges = nullptr;
  bool scalable = true;
};

// Which code points each file contributes. ImGui bakes only listed ranges, so
// these bound the atlas: Latin for the text faces, the private-use area for the
// icons, symbols for the emoji face (ImGui's 16-bit code points stop at the
// basic plane) and the common simplified-Chinese set.
constexpr ImWchar kLatinRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0};
constexpr ImWchar kTextRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0};
constexpr ImWchar kIconRanges[] = {0xE000, 0xF8FF, 0};
constexpr ImWchar kSymbolRanges[] = {0x2190, 0x21FF, 0x2300, 0x23FF, 0x2600, 0x27BF, 0x2B00, 0x2BFF, 0};

const ImWchar* ranges_for(std::string_view name) {
  if (name == "Phosphor" || name == "phosphor") return kIconRanges;
  if (name == "Segoe UI Emoji") return kSymbolRanges;
  if (name == "Segoe UI") return kTextRanges;
  if (name == "Noto Sans SC") return ImGui::GetIO().Fonts->GetGlyphRangesChineseSimplifiedCommon();
  return kLatinRanges;
}

const EmbeddedFont* find_embedded(std::string_view name) {
  const auto it = std::ranges::find(EMBEDDED_FONTS, name, &EmbeddedFont::name);
  return it == EMBEDDED_FONTS.end() ? nullptr : &*it;
}

// ImGui's FreeType builder sizes fonts by outline; a font of bitmap strikes
// only (Debian's colour emoji) would bake as blank glyphs with the strike's
// advance and hide the later fallbacks. Such fonts stay out of the atlas.
bool is_scalable(std::span<const unsigned char> bytes, int face_index) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool result = false;
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), face_index, &face) == 0) {
    result = FT_IS_SCALABLE(face);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return result;
}

// The font data by name, in the order the definitions are built.
std::map<std::string, FontData, std::less<>> font_data() {
  std::map<std::string, FontData, std::less<>> data;
  for (const EmbeddedFont& font : EMBEDDED_FONTS) {
    data.emplace(std::string(font.name), FontData{font.data, font.face_index, Tweak{}, nullptr});
  }
  const Tweak icon_tweak{.y_offset_factor = 0.1f};
  data.emplace("Phosphor", FontData{phosphor_font_data(), 0, icon_tweak, nullptr});
  for (const char* spartan : {"Spartan Regular", "Spartan Bold"}) {
    if (auto it = data.find(spartan); it != data.end()) it->second.tweak.y_offset = 1.5f;
  }
  data.emplace("phosphor", FontData{phosphor_font_data(), 0, icon_tweak, nullptr});
  for (auto& [name, font] : data) {
    font.scalable = is_scalable(font.bytes, font.face_index);
    // A build property (the embedded colour-emoji font is bitmaps only), not
    // something a user can change: a developer's line.
    if (!font.scalable) TAVIK_DEBUG("tavik_interface::styling", "font \"{}\" has no outlines; left out", name);
  }
  return data;
}

std::map<std::string, std::vector<std::string_view>, std::less<>> families() {
  std::map<std::string, std::vector<std::string_view>, std::less<>> result;
  for (const EmbeddedFont& font : EMBEDDED_FONTS) result.emplace(std::string(font.name), font_fallback_chain(font));
  auto proportional = font_fallback_chain(*find_embedded("Raleway Regular"));
  proportional.push_back("phosphor");
  result.emplace("proportional", std::move(proportional));
  result.emplace("monospace", font_fallback_chain(*find_embedded("Inconsolata Regular")));
  return result;
}

struct InstalledFonts {
  std::map<std::pair<std::string, float>, ImFont*, std::less<>> by_family_and_size;
};

// The fonts installed on each ImGui context, for `font_family` and `text_style_font`.
std::mutex installed_mutex;
std::map<ImFontAtlas*, InstalledFonts>& installed() {
  static std::map<ImFontAtlas*, InstalledFonts> fonts;
  return fonts;
}

ImFont* add_family(ImFontAtlas& atlas, const std::map<std::string, FontData, std::less<>>& data,
                   std::string_view family, float size) {
  ImFont* font = nullptr;
  for (std::string_view name : family_fonts(family)) {
    const auto it = data.find(name);
    if (it == data.end()) continue;
    const FontData& file = it->second;
    if (!file.scalable) continue;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes are static
    config.MergeMode = font != nullptr;   // later fonts only fill glyphs the earlier lack
    config.FontNo = file.face_index;
    config.SizePixels = size * file.tweak.scale;
    config.GlyphOffset =
        ImVec2(0, size * (file.tweak.y_offset_factor + file.tweak.baseline_offset_factor) + file.tweak.y_offset);
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;
    std::snprintf(config.Name, sizeof(config.Name), "%.*s", static_cast<int>(name.size()), name.data());
    // ImGui's signature takes mutable data but never writes it when it does not own it.
    void* bytes = const_cast<unsigned char*>(file.bytes.data());
    ImFont* added = atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(file.bytes.size()), config.SizePixels, &config,
                                               ranges_for(name));
    if (font == nullptr) font = added;
  }
  if (font == nullptr) {
    TAVIK_DEBUG("tavik_interface::styling", "font family \"{}\" has no scalable font; it uses the proportional family",
                family);
    return add_family(atlas, data, "proportional", size);
  }
  return font;
}

}  // namespace

std::vector<std::string_view> font_fallback_chain(const EmbeddedFont& entry) {
  std::vector<std::string_view> chain{entry.name};
  if (entry.with_fallbacks) chain.insert(chain.end(), FALLBACK_FONTS.begin(), FALLBACK_FONTS.end());
  return chain;
}

std::vector<std::string_view> family_fonts(std::string_view family) {
  static const auto all = families();
  const auto it = all.find(family);
  if (it == all.end()) tavik_panic(fmt::format("no font family named \"{}\"", family));
  return it->second;
}

void load_fonts(ImGuiIO& io) {
  ImFontAtlas& atlas = *io.Fonts;
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;
  const auto data = font_data();

  InstalledFonts fonts;
  const auto add = [&](std::string_view family, float size) {
    const auto key = std::pair(std::string(family), size);
    if (!fonts.by_family_and_size.contains(key)) {
      fonts.by_family_and_size.emplace(key, add_family(atlas, data, family, size));
    }
  };
  // The body font goes first: ImGui's default font is the atlas's first.
  const float body = kTextStyles[static_cast<int>(TextStyle::Body)].size;
  add("proportional", body);
  for (const EmbeddedFont& font : EMBEDDED_FONTS) add(font.name, body);
  for (const TextStyleSpec& style : kTextStyles) add(style.family, style.size);
  // ImGui copies a font file for every font added from it, data it does not
  // own included, and keeps the copies until the atlas is cleared: one per
  // family and size, twelve of the 19 MB Chinese face alone. Once the glyphs
  // are rasterised they are never read again, so the atlas is built here and
  // the copies go; loading the fonts again starts from a cleared atlas.
  atlas.Build();
  for (ImFontConfig& config : atlas.ConfigData) {
    if (config.FontDataOwnedByAtlas && config.FontData != nullptr) IM_FREE(config.FontData);
    config.FontData = nullptr;
    config.FontDataSize = 0;
  }
  {
    std::lock_guard lock(installed_mutex);
    installed()[&atlas] = std::move(fonts);
  }

  ImGuiStyle& style = ImGui::GetStyle();
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.ItemSpacing = kItemSpacing;
}

namespace {
ImFont* installed_font(std::string_view family, float size) {
  std::lock_guard lock(installed_mutex);
  const auto atlas = installed().find(ImGui::GetIO().Fonts);
  TAVIK_ASSERT(atlas != installed().end(), "fonts were not loaded on this context");
  const auto font = atlas->second.by_family_and_size.find(std::pair(std::string(family), size));
  if (font == atlas->second.by_family_and_size.end()) {
    tavik_panic(fmt::format("no font family named \"{}\" at {}", family, size));
  }
  return font->second;
}
}  // namespace

void forget_fonts(ImFontAtlas* atlas) {
  std::lock_guard lock(installed_mutex);
  installed().erase(atlas);
}

ImFont* font_family(std::string_view name) {
  return installed_font(name, kTextStyles[static_cast<int>(TextStyle::Body)].size);
}

ImFont* text_style_font(TextStyle style) {
  const TextStyleSpec& spec = kTextStyles[static_cast<int>(style)];
  return installed_font(spec.family, spec.size);
}

}  // namespace tavik_interface

#undef TAVIK_FONT_BYTES
