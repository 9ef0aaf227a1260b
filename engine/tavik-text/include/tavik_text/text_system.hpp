#pragma once
// The font side of GPU text: a database of in-memory font files and the weight
// every loaded face declares. `create_font_system` loads the faces once; the
// glyph atlas rasterises from them and the layout shapes with them.
//
// Used on the render thread only; nothing here locks. A face that cannot be
// loaded, or a face identifier the system never handed out, stops the program.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik_text {

// The bytes of one TrueType or OpenType file, shared by every face read from it.
struct FontBytes {
  std::shared_ptr<const std::byte> data;
  std::size_t size = 0;
  std::span<const std::byte> bytes() const { return {data.get(), size}; }
};

// Wraps bytes that live as long as the program (its static data) without copying them.
FontBytes static_font_bytes(std::span<const std::byte> bytes);
// Takes ownership of bytes read at run time.
FontBytes owned_font_bytes(std::vector<std::byte> bytes);

// Called once while the system is created; a source without usable faces adds nothing.
using FontSource = std::function<FontBytes()>;

// A face as the system numbers it: the source's position in the list and the face index inside its file.
struct FaceId {
  std::uint32_t source = 0;
  std::uint32_t index = 0;
  friend constexpr bool operator==(const FaceId&, const FaceId&) = default;
};

struct FaceWeight {
  std::uint64_t font_data_key = 0;  // what the rasteriser knows the face's data by
  std::uint16_t weight = 400;       // as the face declares it, 1 to 1000
};

struct FaceIdHash {
  std::size_t operator()(const FaceId& id) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{id.source} << 32) | id.index);
  }
};

enum class FontStyle : std::uint8_t { Normal, Italic };

// What a text asks of the font database.
struct TextAttributes {
  std::string family = "sans-serif";  // a face's family, "family style", or a generic family name
  std::uint16_t weight = 400;
  FontStyle style = FontStyle::Normal;
};

class TextSystem {
 public:
  struct Faces;  // the font library's objects, private to the library
  explicit TextSystem(std::unique_ptr<Faces> faces);
  TextSystem(TextSystem&&) noexcept;
  TextSystem& operator=(TextSystem&&) noexcept;
  ~TextSystem();

  const std::unordered_map<FaceId, FaceWeight, FaceIdHash>& weight_map() const { return weight_map_; }
  // The face the font database picks for the attributes: the family's faces
  // (all faces when no face has the family), the requested style preferred,
  // then the weight nearest the requested one. Null when no face is loaded.
  std::optional<FaceId> match(const TextAttributes& attributes) const;
  // The family generic "sans-serif" stands for.
  const std::string& sans_serif_family() const;

  Faces& faces() const { return *faces_; }

 private:
  std::unique_ptr<Faces> faces_;
  std::unordered_map<FaceId, FaceWeight, FaceIdHash> weight_map_;
};

// Loads every source in list order and records each face's declared weight.
TextSystem create_font_system(std::string_view sans_serif_family, std::span<const FontSource> sources);

}  // namespace tavik_text
