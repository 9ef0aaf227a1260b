#pragma once
// FreeType used directly, without the library under test: the glyph images the
// atlas must hold, rendered from the font file by the tests themselves.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "font_files.hpp"

namespace tavik_text::testing {

struct ReferenceBitmap {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  std::vector<std::uint8_t> coverage;  // rows top first
};

class FreeTypeReference {
 public:
  explicit FreeTypeReference(const std::filesystem::path& path) : bytes_(read_font_file(path)) {
    EXPECT_EQ(FT_Init_FreeType(&library_), 0);
    EXPECT_EQ(FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes_.data()),
                                 static_cast<FT_Long>(bytes_.size()), 0, &face_),
              0);
  }
  ~FreeTypeReference() {
    if (face_ != nullptr) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FreeTypeReference(const FreeTypeReference&) = delete;
  FreeTypeReference& operator=(const FreeTypeReference&) = delete;

  FT_Face face() const { return face_; }
  std::uint16_t glyph_index(char32_t code_point) const {
    return static_cast<std::uint16_t>(FT_Get_Char_Index(face_, code_point));
  }

  // The hinted 8-bit coverage image at `size` pixels, shifted right by `x_bin` quarter pixels.
  ReferenceBitmap render(std::uint16_t glyph, float size, int x_bin = 0) const {
    EXPECT_EQ(FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(size * 64.F), 72, 72), 0);
    FT_Vector offset{x_bin * 16, 0};
    FT_Set_Transform(face_, nullptr, &offset);
    EXPECT_EQ(FT_Load_Glyph(face_, glyph, FT_LOAD_DEFAULT), 0);
    EXPECT_EQ(FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL), 0);
    FT_Set_Transform(face_, nullptr, nullptr);
    const FT_Bitmap& bitmap = face_->glyph->bitmap;
    ReferenceBitmap image{int(bitmap.width), int(bitmap.rows), face_->glyph->bitmap_left, face_->glyph->bitmap_top, {}};
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) image.coverage.push_back(bitmap.buffer[y * bitmap.pitch + x]);
    }
    return image;
  }

 private:
  std::vector<std::byte> bytes_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace tavik_text::testing
