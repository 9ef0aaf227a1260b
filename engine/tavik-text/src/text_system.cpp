/*
 * Loads font files into FreeType and HarfBuzz objects and picks the face that best fits a text's
 * attributes. Each source is called once at creation, and every usable face in its file becomes a
 * `LoadedFace`, identified by the source's position and the face's index in the file. The
 * constructor builds the weight map from the finished list, so faces have to be added before it
 * runs. Matching narrows by family first, then by slant and weight.
 */
#include "tavik_text/text_system.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "faces.hpp"
#include FT_TRUETYPE_TABLES_H

namespace tavik_text {
namespace {

struct GenericFamily {
  std::string_view generic;
  std::string_view family;
};
// sans-serif is the system's own setting; the others are the usual defaults.
constexpr std::array<GenericFamily, 4> kGenericFamilies{{
    {"serif", "Times New Roman"},
    {"cursive", "Comic Sans MS"},
    {"fantasy", "Impact"},
    {"monospace", "Courier New"},
}};

// The weight from the OS/2 table if it lies in 1 to 1000, otherwise a guess from the bold flag.
// FreeType marks a missing table with version 0xFFFF. A bold face that declares 0 thus counts as
// 700.
std::uint16_t declared_weight(FT_Face face) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) {
    return os2->usWeightClass;
  }
  return (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
}

// Adds every face of one file; a file FreeType cannot read adds nothing.
void add_source(TextSystem::Faces& faces, std::uint32_t source, const FontBytes& bytes) {
  if (bytes.data == nullptr || bytes.size == 0) return;
  const auto* data = reinterpret_cast<const FT_Byte*>(bytes.data.get());
  FT_Face probe = nullptr;
  // A negative index only probes the file for its number of faces; a collection holds several.
  if (FT_New_Memory_Face(faces.library, data, static_cast<FT_Long>(bytes.size), -1, &probe) != 0) return;
  const FT_Long count = probe->num_faces;
  FT_Done_Face(probe);
  // The blob refers to the file's bytes without copying them or owning them; the `bytes` kept in
  // each `LoadedFace` hold them in memory.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data), static_cast<unsigned>(bytes.size),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  for (FT_Long index = 0; index < count; ++index) {
    FT_Face face = nullptr;
    // A face that fails is skipped and the others keep their index, so identifiers may have gaps.
    if (FT_New_Memory_Face(faces.library, data, static_cast<FT_Long>(bytes.size), index, &face) != 0) continue;
    // Without outlines or fixed-size bitmaps there is nothing to rasterise.
    if (!FT_IS_SCALABLE(face) && face->num_fixed_sizes == 0) {
      FT_Done_Face(face);
      continue;
    }
    hb_face_t* hb_face = hb_face_create(blob, static_cast<unsigned>(index));
    LoadedFace loaded{.id = {source, static_cast<std::uint32_t>(index)},
                      .bytes = bytes,
                      .ft_face = face,
                      .hb_font = hb_font_create(hb_face),
                      .family = face->family_name != nullptr ? face->family_name : "",
                      .style = face->style_name != nullptr ? face->style_name : "",
                      .italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0,
                      .weight = declared_weight(face)};
    // The font holds its own reference to the HarfBuzz face, and that one to the blob, so the
    // local references can be dropped.
    hb_face_destroy(hb_face);
    faces.faces.push_back(std::move(loaded));
  }
  hb_blob_destroy(blob);
}

// Accepts the family alone or with the style, such as "Inter" or "Inter Bold".
bool has_family(const LoadedFace& face, std::string_view family) {
  return face.family == family || face.family + " " + face.style == family;
}

}  // namespace

FontBytes static_font_bytes(std::span<const std::byte> bytes) {
  // The aliasing constructor shares no ownership: the bytes outlive every handle.
  return {std::shared_ptr<const std::byte>(std::shared_ptr<const std::byte>(), bytes.data()), bytes.size()};
}

// The returned pointer addresses the first byte but shares ownership of the whole vector, so the
// bytes live as long as the last copy of the handle.
FontBytes owned_font_bytes(std::vector<std::byte> bytes) {
  auto owner = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
  return {std::shared_ptr<const std::byte>(owner, owner->data()), owner->size()};
}

TextSystem::Faces::Faces() { TAVIK_ASSERT(FT_Init_FreeType(&library) == 0, "FreeType could not be initialised"); }

// Faces go before the library that made them. Their bytes are released after this body, when the
// vector is destroyed, so neither library still reads them.
TextSystem::Faces::~Faces() {
  for (LoadedFace& face : faces) {
    hb_font_destroy(face.hb_font);
    FT_Done_Face(face.ft_face);
  }
  FT_Done_FreeType(library);
}

const LoadedFace& TextSystem::Faces::face(const FaceId& id) const {
  const auto found = std::ranges::find(faces, id, &LoadedFace::id);
  if (found == faces.end()) TAVIK_PANIC("font face {}:{} is not loaded", id.source, id.index);
  return *found;
}

TextSystem::TextSystem(std::unique_ptr<Faces> faces) : faces_(std::move(faces)) {
  for (const LoadedFace& face : faces_->faces) {
    // The source fills the upper half and the index the lower, so each face has its own key:
    // source 2, index 1 gives 0x200000001.
    const std::uint64_t key = (std::uint64_t{face.id.source} << 32) | face.id.index;
    weight_map_.emplace(face.id, FaceWeight{key, face.weight});
  }
}
// Defaulted here rather than in the header because `unique_ptr` needs the complete `Faces` to
// destroy it.
TextSystem::TextSystem(TextSystem&&) noexcept = default;
TextSystem& TextSystem::operator=(TextSystem&&) noexcept = default;
TextSystem::~TextSystem() = default;

const std::string& TextSystem::sans_serif_family() const { return faces_->sans_serif_family; }

std::optional<FaceId> TextSystem::match(const TextAttributes& attributes) const {
  std::string_view family = attributes.family;
  // Replaced before the loop, so a sans-serif setting that is itself a generic name, such as
  // "monospace", is resolved too.
  if (family == "sans-serif") family = faces_->sans_serif_family;
  for (const auto& generic : kGenericFamilies) {
    if (family == generic.generic) family = generic.family;
  }
  std::vector<const LoadedFace*> candidates;
  for (const LoadedFace& face : faces_->faces) {
    if (has_family(face, family)) candidates.push_back(&face);
  }
  // An unknown family falls back to all faces, so the result is empty only when no face is loaded.
  if (candidates.empty()) {
    for (const LoadedFace& face : faces_->faces) candidates.push_back(&face);
  }
  if (candidates.empty()) return std::nullopt;
  const bool italic = attributes.style == FontStyle::Italic;
  // Pairs compare slant first, weight second: for italic 700, an italic 400 at (false, 300) beats
  // an upright 700 at (true, 0). On a tie the face loaded first wins.
  const auto distance = [&](const LoadedFace* face) {
    return std::pair{face->italic != italic, std::abs(int{face->weight} - int{attributes.weight})};
  };
  return (*std::ranges::min_element(candidates, {}, distance))->id;
}

TextSystem create_font_system(std::string_view sans_serif_family, std::span<const FontSource> sources) {
  auto faces = std::make_unique<TextSystem::Faces>();
  // A source that yields no face still uses up its number, so the identifiers of later sources do
  // not shift.
  for (std::uint32_t source = 0; source < sources.size(); ++source) {
    add_source(*faces, source, sources[source]());
  }
  faces->sans_serif_family = std::string(sans_serif_family);
  return TextSystem(std::move(faces));
}

}  // namespace tavik_text
