#pragma once
// The font library's objects behind `TextSystem`: one FreeType library, and per
// face its FreeType face (for rasterising) and HarfBuzz font (for shaping),
// both reading the shared bytes of the face's file.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <string>
#include <vector>

#include "tavik_text/text_system.hpp"

namespace tavik_text {

struct LoadedFace {
  FaceId id;
  FontBytes bytes;  // kept alive for FreeType and HarfBuzz, which read them in place
  FT_Face ft_face = nullptr;
  hb_font_t* hb_font = nullptr;
  std::string family;
  std::string style;
  bool italic = false;
  std::uint16_t weight = 400;
};

struct TextSystem::Faces {
  Faces();
  ~Faces();
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;

  // The loaded face of `id`; stops the program for an identifier it never handed out.
  const LoadedFace& face(const FaceId& id) const;

  FT_Library library = nullptr;
  std::vector<LoadedFace> faces;
  std::string sans_serif_family;
};

}  // namespace tavik_text
