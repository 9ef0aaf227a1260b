/*
 * Declares the structs and enums that the codec and view tests share, and registers them through
 * the TAVIK_REFLECT macros. The small types come first because Rig, the last and largest, nests
 * several of them by value. The names and documentation strings passed to the macros are what the
 * tests expect back, so renaming or reordering an entry here changes expectations in the test
 * sources too.
 */
#pragma once
// Small reflected types of the tests' own, one of each declaration form.

#include "tavik_reflect/reflect.hpp"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace reflect_test {

struct Travel {
  float bump_stop = 0;
  float droop = 0;
  bool operator==(const Travel&) const = default;
};
TAVIK_REFLECT_STRUCT(Travel, "reflect_test::Travel", " Suspension travel.", TAVIK_FIELD(bump_stop, " m."),
                     TAVIK_FIELD(droop, " m."))

struct Point {
  float velocity = 0;
  float force = 0;
  bool operator==(const Point&) const = default;
};
TAVIK_REFLECT_STRUCT(Point, "reflect_test::Point", " One point on a curve.", TAVIK_FIELD(velocity, " m/s."),
                     TAVIK_FIELD(force, " N."))

enum class Mode { Corners, TopEdge, Unpinned };
TAVIK_REFLECT_ENUM(Mode, "reflect_test::Mode", " Pinning.", TAVIK_UNIT(Corners, " Four corners."),
                   TAVIK_UNIT(TopEdge, " Top edge."), TAVIK_UNIT(Unpinned, " Free."))

struct Cuboid {
  std::array<float, 3> half_extents{};
  bool operator==(const Cuboid&) const = default;
};
TAVIK_REFLECT_FIELDS(Cuboid, TAVIK_FIELD(half_extents, " m."))
struct Ball {
  float radius = 0;
  bool operator==(const Ball&) const = default;
};
TAVIK_REFLECT_FIELDS(Ball, TAVIK_FIELD(radius, " m."))
struct Capsule {
  float half_height = 0;
  float radius = 0;
  bool operator==(const Capsule&) const = default;
};
TAVIK_REFLECT_FIELDS(Capsule, TAVIK_FIELD(half_height, ""), TAVIK_FIELD(radius, ""))
struct Trimesh {
  bool operator==(const Trimesh&) const = default;
};
// A derived struct, not an alias, makes this a type of its own that can carry a reflected name.
// The inherited constructors let a Ball or Capsule convert straight to a Shape, and a default
// Shape holds a Cuboid, the first alternative.
struct Shape : std::variant<Cuboid, Ball, Capsule, Trimesh> {
  using variant::variant;
};
// The string is the reflected variant name and may differ from the C++ type: a Trimesh shows up as
// "TrimeshFromModel". Trimesh has no field registration and is reported as a unit variant.
TAVIK_REFLECT_VARIANT_ENUM(Shape, "reflect_test::Shape", " A collider shape.", TAVIK_VARIANT(Cuboid, "Cuboid", " Box."),
                           TAVIK_VARIANT(Ball, "Ball", " Sphere."), TAVIK_VARIANT(Capsule, "Capsule", " Pill."),
                           TAVIK_VARIANT(Trimesh, "TrimeshFromModel", " From the model."))

struct Name {
  std::string text;
  bool operator==(const Name&) const = default;
};
TAVIK_REFLECT_TUPLE_STRUCT(Name, "reflect_test::Name", " A name.", TAVIK_TUPLE_FIELD(text, ""))

// Scalars of several kinds, a nested record, lists, arrays, an optional, an enum and a data enum.
struct Rig {
  float rest_length = 0;
  std::uint32_t substeps = 0;
  bool steered = false;
  std::string label;
  Travel travel;
  std::vector<Point> bump;
  std::vector<float> ratios;
  std::array<float, 3> offset{};
  std::optional<std::array<float, 4>> rotation;
  Mode mode = Mode::Corners;
  Shape shape;
  std::vector<std::string> colliders;
  bool operator==(const Rig&) const = default;
};
// Lists all twelve members in declaration order; keep it in step with the struct, since the
// round-trip test compares whole Rigs.
TAVIK_REFLECT_STRUCT(Rig, "reflect_test::Rig", " Everything at once.", TAVIK_FIELD(rest_length, ""),
                     TAVIK_FIELD(substeps, ""), TAVIK_FIELD(steered, ""), TAVIK_FIELD(label, ""),
                     TAVIK_FIELD(travel, ""), TAVIK_FIELD(bump, ""), TAVIK_FIELD(ratios, ""), TAVIK_FIELD(offset, ""),
                     TAVIK_FIELD(rotation, ""), TAVIK_FIELD(mode, ""), TAVIK_FIELD(shape, ""),
                     TAVIK_FIELD(colliders, ""))

}  // namespace reflect_test
