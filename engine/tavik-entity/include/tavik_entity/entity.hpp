#pragma once
// `Entity`: the 32-bit handle of one entity of a world. It has no generation:
// a freed index is handed out again, so a handle kept past its entity's end
// names whatever entity later receives the index. Plain value.

#include "tavik_reflect/reflect.hpp"

#include <fmt/format.h>

#include <compare>
#include <cstdint>

namespace tavik_entity {

struct Entity {
  std::uint32_t index = 0;

  bool operator==(const Entity&) const = default;
  auto operator<=>(const Entity&) const = default;
};
TAVIK_REFLECT_STRUCT(Entity, "tavik_entity::Entity", " A handle of one entity of a world.",
                     TAVIK_FIELD(index, " The entity's index; reused after the entity is despawned."))

}  // namespace tavik_entity

// "Entity { index: 7 }": the first part of the component store's fatal messages.
template <>
struct fmt::formatter<tavik_entity::Entity> : fmt::formatter<std::string_view> {
  auto format(const tavik_entity::Entity& entity, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "Entity {{ index: {} }}", entity.index);
  }
};
