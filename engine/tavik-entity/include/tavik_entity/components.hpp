#pragma once
// The entity system's own component: `NameComponent`, a human-readable name.
// Code that collects named items reads it with `try_get` and treats an entity
// without it as unnamed. Plain value; it owns its text.

#include "tavik_reflect/reflect.hpp"

#include <string>

namespace tavik_entity::components {

struct NameComponent {
  std::string name;

  bool operator==(const NameComponent&) const = default;
};
TAVIK_REFLECT_TUPLE_STRUCT(NameComponent, "tavik_entity::components::NameComponent",
                           " A human-readable name for an entity.", TAVIK_TUPLE_FIELD(name, ""))

}  // namespace tavik_entity::components
