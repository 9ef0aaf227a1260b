#pragma once
// Texture ids of the interface and what a drawn texture carries. ImGui knows
// textures only as `ImTextureID`; the engine tags it as either a managed id
// (numbered by the adapter, whose image arrives in the frame's texture delta)
// or a user id (handed out by the texture registry for engine textures).
// Pure values; any thread.

#include <imgui.h>

#include <cstdint>
#include <memory>

#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_interface {

struct TextureId {
  enum class Kind : std::uint8_t { Managed, User };
  Kind kind = Kind::Managed;
  std::uint64_t number = 0;

  static constexpr TextureId managed(std::uint64_t number) { return {Kind::Managed, number}; }
  static constexpr TextureId user(std::uint64_t number) { return {Kind::User, number}; }
  friend constexpr bool operator==(const TextureId&, const TextureId&) = default;
};

// Reserved user ids are 2^32 + n; per-frame ids are 32-bit render handles.
inline constexpr std::uint64_t kReservedBit = std::uint64_t{1} << 32;

// The number of a user id; a managed id ends the program ("Cannot unwrap Managed TextureId").
std::uint64_t user_id_number(TextureId id);
// Bit 32 of a user id's number; a managed id ends the program as above.
bool is_reserved(TextureId id);

// The id as ImGui carries it: bit 63 marks user ids, numbers stay below 2^63.
ImTextureID to_imgui(TextureId id);
TextureId from_imgui(ImTextureID id);

enum class TextureFilter : std::uint8_t { Nearest = 0, Linear = 1 };
enum class TextureWrap : std::uint8_t { ClampToEdge = 0, Repeat = 1, MirroredRepeat = 2 };
enum class SpaceMode : std::uint8_t {
  // The shader applies the output colour transform.
  Apply = 0,
  // The texture already is in the output colour space.
  PreappliedColorSpaceTransform = 1,
};

// The four sampling option bytes of a drawn texture.
struct TextureOptions {
  TextureFilter magnification = TextureFilter::Linear;
  TextureFilter minification = TextureFilter::Linear;
  TextureWrap wrap = TextureWrap::ClampToEdge;
  SpaceMode space = SpaceMode::Apply;
  friend constexpr bool operator==(const TextureOptions&, const TextureOptions&) = default;
};

// An engine texture with the options it is drawn with.
struct TextureEntry {
  std::shared_ptr<tavik_render_backend_api::Texture> texture;
  TextureOptions options;
};

}  // namespace tavik_interface
