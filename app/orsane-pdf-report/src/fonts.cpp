/*
 * Turns a family name and weight into a cairo font face: fontconfig finds the file, FreeType opens
 * it and cairo wraps the result. The public getters keep what they loaded in function-local
 * statics, so a failed lookup is remembered for the rest of the process just like a successful
 * one. face_for builds on this and picks between a given face and the fallback by checking the
 * text's glyphs.
 */
#include "fonts.hpp"

#include <strings.h>
#include <mutex>
#include <optional>
#include <string>

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>
#include <tavik_foundation/utf8.hpp>

namespace orsane_pdf_report {

namespace {

// The file of exactly this family and weight; another family that fontconfig
// would substitute does not count.
std::optional<std::string> find_font_file(const char* family, int weight) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return std::nullopt;

  std::optional<std::string> file;
  FcChar8* matched_family = nullptr;
  FcChar8* matched_file = nullptr;
  int matched_weight = -1;
  // FcFontMatch returns the nearest font it has, not necessarily the requested one, so family
  // (ignoring case) and weight are compared before the file is accepted.
  if (FcPatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch &&
      strcasecmp(reinterpret_cast<const char*>(matched_family), family) == 0 &&
      FcPatternGetInteger(match, FC_WEIGHT, 0, &matched_weight) == FcResultMatch && matched_weight == weight &&
      FcPatternGetString(match, FC_FILE, 0, &matched_file) == FcResultMatch) {
    // Copied into a std::string because the characters belong to match, which is destroyed next.
    file = reinterpret_cast<const char*>(matched_file);
  }
  FcPatternDestroy(match);
  return file;
}

// One FreeType library serves all loads. The getters' statics are initialised independently and
// may run on different threads at once, so the mutex has to serialise opening faces on it.
struct FontLibrary {
  std::mutex mutex;
  FT_Library library = nullptr;
};

FontLibrary& font_library() {
  static FontLibrary fonts;
  return fonts;
}

cairo_font_face_t* load_face(const char* family, int weight) {
  const auto file = find_font_file(family, weight);
  if (!file) return nullptr;
  auto& fonts = font_library();
  std::lock_guard lock(fonts.mutex);
  if (fonts.library == nullptr && FT_Init_FreeType(&fonts.library) != 0) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(fonts.library, file->c_str(), 0, &face) != 0) return nullptr;
  // Cairo only borrows the FT_Face, so it must stay open as long as the cairo face is in use;
  // calling FT_Done_Face here would leave cairo with a dangling pointer.
  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, 0);
  if (cairo_font_face_status(cairo_face) != CAIRO_STATUS_SUCCESS) return nullptr;
  return cairo_face;
}

}  // namespace

std::expected<ReportFonts, ReportError> report_fonts() {
  static const std::expected<ReportFonts, ReportError> fonts = []() -> std::expected<ReportFonts, ReportError> {
    ReportFonts faces{};
    // This order is a contract: render_settings_page unpacks the faces as regular, medium,
    // semibold.
    const int weights[] = {FC_WEIGHT_REGULAR, FC_WEIGHT_MEDIUM, FC_WEIGHT_DEMIBOLD};
    for (std::size_t i = 0; i < faces.size(); ++i) {
      faces[i] = load_face("Inter", weights[i]);
      if (faces[i] == nullptr) {
        return std::unexpected(
            ReportError{ReportError::Kind::Font, fmt::format("font \"Inter\" of weight {} not found", weights[i])});
      }
    }
    return faces;
  }();
  return fonts;
}

cairo_font_face_t* chart_font_face() {
  static cairo_font_face_t* const face = load_face("Open Sans", FC_WEIGHT_LIGHT);
  return face;
}

}  // namespace orsane_pdf_report

namespace orsane_pdf_report {

cairo_font_face_t* cjk_fallback_face() {
  static cairo_font_face_t* const face = load_face("WenQuanYi Micro Hei", FC_WEIGHT_REGULAR);
  return face;
}

// One uncovered character moves the whole text to the fallback, so a string is never drawn in two
// fonts. Bytes that do not decode count as uncovered; empty text keeps the given face.
cairo_font_face_t* face_for(cairo_font_face_t* face, std::string_view text) {
  cairo_font_face_t* fallback = cjk_fallback_face();
  if (fallback == nullptr) return face;
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &identity, &identity, options);
  cairo_font_options_destroy(options);
  bool covered = true;
  // A successful lock must be paired with the unlock below. If no FT_Face can be had, covered
  // stays true and the given face is returned.
  if (FT_Face ft_face = cairo_ft_scaled_font_lock_face(scaled); ft_face != nullptr) {
    for (std::size_t index = 0; covered && index < text.size();) {
      const auto c = tavik_foundation::decode_code_point(text, index);
      covered = c && FT_Get_Char_Index(ft_face, *c) != 0;
    }
    cairo_ft_scaled_font_unlock_face(scaled);
  }
  cairo_scaled_font_destroy(scaled);
  return covered ? face : fallback;
}

}  // namespace orsane_pdf_report
