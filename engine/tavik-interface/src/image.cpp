/*
 * Packs a TextureId into ImGui's ImTextureID and back: the top bit marks a user id and the other
 * 63 carry the number, so user id 5 becomes 2^63 + 5.
 */
#include "tavik_interface/image.hpp"

#include <bit>

#include "tavik_foundation/panic.hpp"

namespace tavik_interface {

namespace {
constexpr std::uint64_t kUserTag = std::uint64_t{1} << 63;
}

std::uint64_t user_id_number(TextureId id) {
  TAVIK_ASSERT(id.kind == TextureId::Kind::User, "Cannot unwrap Managed TextureId");
  return id.number;
}

bool is_reserved(TextureId id) { return (user_id_number(id) & kReservedBit) != 0; }

ImTextureID to_imgui(TextureId id) {
  // A number reaching the top bit would come back from from_imgui as a different id.
  TAVIK_ASSERT(id.number < kUserTag, "texture id number {} does not fit ImTextureID", id.number);
  const std::uint64_t word = id.number | (id.kind == TextureId::Kind::User ? kUserTag : 0);
  return std::bit_cast<ImTextureID>(static_cast<std::uintptr_t>(word));
}

TextureId from_imgui(ImTextureID id) {
  const auto word = static_cast<std::uint64_t>(std::bit_cast<std::uintptr_t>(id));
  return (word & kUserTag) != 0 ? TextureId::user(word & ~kUserTag) : TextureId::managed(word);
}

}  // namespace tavik_interface
