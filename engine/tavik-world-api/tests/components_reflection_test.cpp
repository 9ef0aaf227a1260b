/*
 * Tests the reflection of the world components and the name component: conversion to and from
 * dynamic values, descriptors, views, patching and debug text. A generator builds random values
 * from type descriptors, and these feed the round trips and serve as valid starting points for the
 * strictness cases, each of which alters one thing. The descriptor tests pin names, order, counts
 * and doc text, so a change to a component's declaration usually needs a matching change here.
 * Seeds are fixed, so a failure repeats on the next run.
 */
#include "tavik_world_api/components.hpp"

#include "tavik_entity/components.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <random>
#include <string>

namespace {

using namespace tavik_reflect;
using namespace tavik_world_api::components;

// Random values of any reflected type, built from its descriptor alone, so the
// round trip is checked against what the declarations say rather than against
// hand-written values.
class RandomValues {
 public:
  // The seed alone decides the sequence, but each draw advances it, so a value also depends on
  // what was generated before it.
  explicit RandomValues(unsigned seed) : random_(seed) {}

  // Recurses through the descriptor until it reaches scalars and opaque types. The result has
  // every declared field, which is what makes it a valid input for conversion.
  ReflectedValue of(const TypeInfo& type) {
    switch (type.kind) {
      case Kind::Struct: {
        StructValue value;
        for (const FieldInfo& field : type.fields) value.set(field.name, of(field.type()));
        return value;
      }
      case Kind::Enum: {
        // Every variant is equally likely, so optionals come out absent as well as present.
        const VariantInfo& variant = type.variants[pick(type.variants.size())];
        EnumValue value{variant.name, variant.kind, {}, {}};
        for (const FieldInfo& field : variant.fields) {
          // Only struct-like variants name their fields; for tuple variants `names` stays empty
          // while `values` is filled.
          if (variant.kind == VariantKind::Struct) value.names.push_back(field.name);
          value.values.push_back(of(field.type()));
        }
        return value;
      }
      // Lists get 0 to 3 elements, so empty ones occur too; arrays below must have exactly the
      // declared length or they would not convert.
      case Kind::List: return elements(type.element(), pick(4));
      case Kind::Array: return elements(type.element(), type.length);
      case Kind::Scalar: return scalar(*type.scalar);
      case Kind::Opaque: {
        // Asset references take the text form of a content id.
        tavik_content_addressable_storage::Cid cid;
        // Any 32-bit-safe bound works for `pick`; 256 covers each byte value from 0 to 255.
        for (auto& byte : cid.hash) byte = static_cast<std::uint8_t>(pick(256));
        return cid.text();
      }
      // Records the failure without stopping, so a type of a new kind shows up by its path instead
      // of passing unnoticed.
      default: ADD_FAILURE() << "no random values for " << type.type_path; return ReflectedValue();
    }
  }

 private:
  // Returns 0 to n - 1. The distribution includes both ends, hence the subtraction, and `n` has to
  // be at least 1.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  ReflectedValue elements(const TypeInfo& element, std::size_t count) {
    ListValue list;
    for (std::size_t i = 0; i < count; ++i) list.values.push_back(of(element));
    return list;
  }

  ReflectedValue scalar(ScalarKind kind) {
    switch (kind) {
      // The range holds finite numbers only. A NaN is unequal to itself and would fail the
      // equality checks of the round trip.
      case ScalarKind::F32: return std::uniform_real_distribution<float>(-1.0e4f, 1.0e4f)(random_);
      // The generator's result type may be wider than 32 bits, and the value must hold exactly a
      // u32 to convert.
      case ScalarKind::U32: return static_cast<std::uint32_t>(random_());
      case ScalarKind::Bool: return pick(2) == 1;
      case ScalarKind::String: {
        std::string text;
        // The length is drawn once, in the loop's initialiser, giving 0 to 11 lower-case letters;
        // the empty string is among the results.
        for (std::size_t i = pick(12); i > 0; --i) text += static_cast<char>('a' + pick(26));
        return text;
      }
      default: ADD_FAILURE() << "no random values of scalar kind " << scalar_name(kind); return ReflectedValue();
    }
  }

  std::mt19937 random_;
};

// Takes 25 random values through dynamic to typed to dynamic and back, so a field lost or altered
// in either direction shows up as an inequality. The trace adds the type's path to each failure.
template <typename T>
void expect_round_trips(RandomValues& random) {
  SCOPED_TRACE(type_path_of<T>());
  for (int i = 0; i < 25; ++i) {
    const ReflectedValue value = random.of(type_info_of<T>());
    // Here the reference is put together by hand from the operations table and the value's
    // address, while the second conversion below goes through `reflect`.
    const std::optional<T> typed = from_reflect<T>(ReflectRef(&ops_of<ReflectedValue>(), &value));
    // A failed ASSERT returns from this function only, so the types after this one are still
    // tested.
    ASSERT_TRUE(typed.has_value()) << "generated value does not convert";
    const ReflectedValue again = to_value(*typed);
    EXPECT_TRUE(again == value);
    const std::optional<T> back = from_reflect<T>(reflect(again));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *typed);
    // A clone is an independent equal copy.
    ReflectBox clone = reflect(*typed).clone();
    // `take` is called on an rvalue because it moves the value out of the box; `clone` must not be
    // used afterwards.
    const std::optional<T> cloned = std::move(clone).template take<T>();
    ASSERT_TRUE(cloned.has_value());
    EXPECT_EQ(*cloned, *typed);
  }
}

TEST(ComponentReflection, ToValueThenFromValueRoundTripsForEveryType) {
  // One generator serves all types, so reordering or inserting a line changes the values the later
  // types receive.
  RandomValues random(12);
  expect_round_trips<SpawnComponent>(random);
  expect_round_trips<TerrainComponent>(random);
  expect_round_trips<RigidBodyComponent>(random);
  expect_round_trips<ColliderComponent>(random);
  expect_round_trips<CarPhysicsComponent>(random);
  expect_round_trips<CarControlsComponent>(random);
  expect_round_trips<ClothComponent>(random);
  expect_round_trips<ClothColliderComponent>(random);
  expect_round_trips<ClothPlaneComponent>(random);
}

// Valid values of each type to start the strictness cases from.
template <typename T>
ReflectedValue valid_value(unsigned seed) {
  // A new generator per call makes the result depend on the seed alone; each case therefore starts
  // from the same value and differs only by its own change.
  RandomValues random(seed);
  return random.of(type_info_of<T>());
}

// Returns a reference into `value`, so assigning to it replaces the field in place, also with a
// value of another type. `value` must hold a struct value that has the field.
ReflectedValue& field(ReflectedValue& value, std::string_view name) {
  ReflectedValue* found = value.get_if<StructValue>()->get_mut(name);
  EXPECT_NE(found, nullptr) << name;
  return *found;
}

template <typename T>
bool converts(const ReflectedValue& value) {
  return from_reflect<T>(reflect(value)).has_value();
}

// Each case names one change to a valid value and says whether the typed conversion should still
// succeed. The unchanged case shows that the starting point itself converts, so a refusal
// elsewhere comes from the change.
TEST(ComponentReflection, ConversionIsStrict) {
  struct Case {
    const char* name;
    std::function<bool()> converts;
    bool expected;
  };
  // The type arrives as a tag argument, since a generic lambda can't be given its template
  // argument by name in a plain call. The returned closure owns a copy of `change` and builds its
  // value only when the case runs.
  const auto mutated = [](auto type_tag, std::function<void(ReflectedValue&)> change) {
    using T = typename decltype(type_tag)::type;
    return [change] {
      ReflectedValue value = valid_value<T>(3);
      change(value);
      return converts<T>(value);
    };
  };
  using Plane = std::type_identity<ClothPlaneComponent>;
  using Capsule = std::type_identity<ClothColliderComponent>;
  using Cloth = std::type_identity<ClothComponent>;
  using Car = std::type_identity<CarPhysicsComponent>;
  using Collider = std::type_identity<ColliderComponent>;
  using Body = std::type_identity<RigidBodyComponent>;
  using Spawn = std::type_identity<SpawnComponent>;
  // The element value is of no interest; `n` decides whether the list fits a fixed-size array,
  // such as 3 for a vector or 4 for a rotation.
  const auto floats = [](std::size_t n) {
    ListValue list;
    for (std::size_t i = 0; i < n; ++i) list.values.push_back(0.5f);
    return ReflectedValue(list);
  };
  // The kind is nested one record down, so its cases also show that a failure inside a nested
  // record fails the whole car.
  const auto differential = [](ReflectedValue& car) -> ReflectedValue& {
    return field(field(car, "differential"), "kind");
  };

  const Case cases[] = {
      {"unchanged", mutated(Plane{}, [](ReflectedValue&) {}), true},
      {"extra field is ignored",
       mutated(Plane{}, [](ReflectedValue& v) { v.get_if<StructValue>()->set("colour", 1.0f); }), true},
      {"missing field",
       mutated(Plane{},
               [](ReflectedValue& v) {
                 // Names and values are parallel lists, so the same index has to go from both.
                 // Index 1 of the plane is `distance`.
                 auto& s = *v.get_if<StructValue>();
                 s.names.erase(s.names.begin() + 1);
                 s.values.erase(s.values.begin() + 1);
               }),
       false},
      {"float given as integer 1", mutated(Plane{}, [](ReflectedValue& v) { field(v, "distance") = std::uint32_t{1}; }),
       false},
      {"float given as f64", mutated(Plane{}, [](ReflectedValue& v) { field(v, "distance") = 1.0; }), false},
      {"float given as text", mutated(Plane{}, [](ReflectedValue& v) { field(v, "distance") = "1.0"; }), false},
      {"vec3 of exactly 3", mutated(Capsule{}, [&](ReflectedValue& v) { field(v, "p0") = floats(3); }), true},
      {"vec3 of 2", mutated(Capsule{}, [&](ReflectedValue& v) { field(v, "p0") = floats(2); }), false},
      {"vec3 of 4", mutated(Cloth{}, [&](ReflectedValue& v) { field(v, "external_acceleration") = floats(4); }), false},
      {"vec3 holding an f64",
       mutated(Capsule{}, [](ReflectedValue& v) { field(v, "p1") = ListValue{{0.5f, 0.5, 0.5f}}; }), false},
      {"pin target of 2 floats",
       mutated(Cloth{}, [&](ReflectedValue& v) { field(v, "pin_targets") = ListValue{{floats(3), floats(2)}}; }),
       false},
      {"u32 given as u64", mutated(Cloth{}, [](ReflectedValue& v) { field(v, "substeps") = std::uint64_t{4}; }), false},
      {"bool given as u8", mutated(Cloth{}, [](ReflectedValue& v) { field(v, "use_gravity") = std::uint8_t{1}; }),
       false},
      {"rotation Some of 4",
       mutated(Cloth{},
               [&](ReflectedValue& v) {
                 // An optional is reflected as an enum with the variants `None` and `Some`, where
                 // `Some` is a tuple variant holding the value; a rotation needs exactly four
                 // floats.
                 field(v, "node_rotation") = EnumValue{"Some", VariantKind::Tuple, {}, {floats(4)}};
               }),
       true},
      {"rotation Some of 3",
       mutated(Cloth{},
               [&](ReflectedValue& v) {
                 // One float short: a present value that does not fit is refused and not read as
                 // an absent rotation.
                 field(v, "node_rotation") = EnumValue{"Some", VariantKind::Tuple, {}, {floats(3)}};
               }),
       false},
      {"rotation None",
       mutated(Cloth{},
               [](ReflectedValue& v) { field(v, "node_rotation") = EnumValue{"None", VariantKind::Unit, {}, {}}; }),
       true},
      {"pin mode with trailing blank",
       mutated(Cloth{},
               [](ReflectedValue& v) { field(v, "pin_mode") = EnumValue{"TopEdge ", VariantKind::Unit, {}, {}}; }),
       false},
      {"collider name not text",
       mutated(Cloth{}, [](ReflectedValue& v) { field(v, "colliders") = ListValue{{std::uint32_t{3}}}; }), false},
      {"differential ClutchLsd",
       mutated(Car{}, [&](ReflectedValue& v) { differential(v) = EnumValue{"ClutchLsd", VariantKind::Unit, {}, {}}; }),
       true},
      {"differential clutch_lsd",
       mutated(Car{}, [&](ReflectedValue& v) { differential(v) = EnumValue{"clutch_lsd", VariantKind::Unit, {}, {}}; }),
       false},
      {"wheel without drive_share",
       mutated(Car{},
               [](ReflectedValue& v) {
                 // Drops the last field, again from both lists. The other wheels stay complete, so
                 // one incomplete wheel is enough to refuse the car.
                 auto& wheel = *field(v, "rear_left").get_if<StructValue>();
                 wheel.names.pop_back();
                 wheel.values.pop_back();
               }),
       false},
      {"damper point without force",
       mutated(Car{},
               [](ReflectedValue& v) {
                 // Replaces the whole curve by a single point that has only its velocity, which
                 // puts the missing field inside a list element three records deep.
                 field(field(field(v, "front_left"), "suspension"), "bump") =
                     ListValue{{StructValue{{"velocity"}, {1.0f}}}};
               }),
       false},
      {"body not a content id", mutated(Car{}, [](ReflectedValue& v) { field(v, "body") = "not-a-cid"; }), false},
      {"body not text", mutated(Spawn{}, [](ReflectedValue& v) { field(v, "model") = std::uint32_t{5}; }), false},
      {"matrix of 15", mutated(Spawn{}, [&](ReflectedValue& v) { field(v, "transform") = floats(15); }), false},
      {"capsule without half_height",
       mutated(Collider{},
               [](ReflectedValue& v) {
                 // The variant name is right but one of its two fields is absent; unlike a patch,
                 // a conversion has nothing to take the missing value from.
                 field(v, "shape") = EnumValue{"Capsule", VariantKind::Struct, {"radius"}, {0.25f}};
               }),
       false},
      {"capsule complete",
       mutated(Collider{},
               [](ReflectedValue& v) {
                 field(v, "shape") =
                     EnumValue{"Capsule", VariantKind::Struct, {"half_height", "radius"}, {0.5f, 0.25f}};
               }),
       true},
      {"ball radius f64",
       mutated(
           Collider{},
           [](ReflectedValue& v) { field(v, "shape") = EnumValue{"Ball", VariantKind::Struct, {"radius"}, {0.25}}; }),
       false},
      {"unknown shape",
       mutated(Collider{},
               [](ReflectedValue& v) { field(v, "shape") = EnumValue{"Sphere", VariantKind::Unit, {}, {}}; }),
       false},
      {"trimesh of any kind",
       mutated(Collider{},
               [](ReflectedValue& v) {
                 // `TrimeshFromModel` has no fields, so the name alone decides: neither the struct
                 // form nor the stray field `x` stands in the way.
                 field(v, "shape") = EnumValue{"TrimeshFromModel", VariantKind::Struct, {"x"}, {1.0f}};
               }),
       true},
      {"kind lower-case first letter",
       mutated(Body{},
               [](ReflectedValue& v) {
                 // Variant names are compared exactly, including the case of the first letter.
                 field(v, "kind") = EnumValue{"kinematicVelocityBased", VariantKind::Unit, {}, {}};
               }),
       false},
      {"kind truncated",
       mutated(Body{}, [](ReflectedValue& v) { field(v, "kind") = EnumValue{"Kinematic", VariantKind::Unit, {}, {}}; }),
       false},
      {"record given as list", mutated(Plane{}, [&](ReflectedValue& v) { v = floats(2); }), false},
  };
  // The closures run here, one per case, and the case name identifies the row in a failure.
  for (const Case& c : cases) EXPECT_EQ(c.converts(), c.expected) << c.name;
}

// Pins the descriptors as seen from outside: type paths, field counts, some names by index, and
// doc text. Adding a field to a component changes its count in the table and can shift the indices
// used below it.
TEST(ComponentReflection, DescriptorsCarryPathsFieldsAndDocs) {
  struct Expected {
    // A reference is enough, because `type_info_of` gives out descriptors that are not owned by
    // the table.
    const TypeInfo& info;
    std::string_view path;
    std::size_t fields;
  };
  const Expected table[] = {
      {type_info_of<ClothComponent>(), "tavik_world_api::components::ClothComponent", 33},
      {type_info_of<ClothColliderComponent>(), "tavik_world_api::components::ClothColliderComponent", 3},
      {type_info_of<ClothPlaneComponent>(), "tavik_world_api::components::ClothPlaneComponent", 2},
      {type_info_of<RigidBodyComponent>(), "tavik_world_api::components::RigidBodyComponent", 4},
      {type_info_of<ColliderComponent>(), "tavik_world_api::components::ColliderComponent", 4},
      {type_info_of<SpawnComponent>(), "tavik_world_api::components::SpawnComponent", 2},
      {type_info_of<TerrainComponent>(), "tavik_world_api::components::TerrainComponent", 1},
      {type_info_of<CarPhysicsComponent>(), "tavik_world_api::components::CarPhysicsComponent", 18},
      {type_info_of<CarControlsComponent>(), "tavik_world_api::components::CarControlsComponent", 7},
      {type_info_of<CarAero>(), "tavik_world_api::components::CarAero", 6},
      {type_info_of<CarEngine>(), "tavik_world_api::components::CarEngine", 11},
      {type_info_of<CarTorquePoint>(), "tavik_world_api::components::CarTorquePoint", 2},
      {type_info_of<CarClutch>(), "tavik_world_api::components::CarClutch", 5},
      {type_info_of<CarGearbox>(), "tavik_world_api::components::CarGearbox", 9},
      {type_info_of<CarDifferential>(), "tavik_world_api::components::CarDifferential", 4},
      {type_info_of<CarFuel>(), "tavik_world_api::components::CarFuel", 6},
      {type_info_of<CarWheel>(), "tavik_world_api::components::CarWheel", 6},
      {type_info_of<CarTire>(), "tavik_world_api::components::CarTire", 9},
      {type_info_of<CarPacejkaCurve>(), "tavik_world_api::components::CarPacejkaCurve", 4},
      {type_info_of<CarLoadSensitivity>(), "tavik_world_api::components::CarLoadSensitivity", 2},
      {type_info_of<CarSuspension>(), "tavik_world_api::components::CarSuspension", 10},
      {type_info_of<CarSuspensionTravel>(), "tavik_world_api::components::CarSuspensionTravel", 2},
      {type_info_of<CarDamperPoint>(), "tavik_world_api::components::CarDamperPoint", 2},
  };
  for (const Expected& e : table) {
    EXPECT_EQ(e.info.kind, Kind::Struct) << e.path;
    EXPECT_EQ(e.info.type_path, e.path);
    EXPECT_EQ(e.info.fields.size(), e.fields) << e.path;
    // None of the listed types may carry metadata on any field.
    for (const FieldInfo& f : e.info.fields) EXPECT_TRUE(f.metadata.empty());
  }
  // `auto` is a C++ keyword and can't name a member, so the reflected name has to be set apart
  // from the member's own.
  EXPECT_EQ(type_info_of<CarClutch>().fields[4].name, "auto");
  // Doc text keeps the blank that follows the comment marker, hence the leading space in these
  // strings.
  EXPECT_EQ(type_info_of<CarDamperPoint>().doc, " One point on a damper curve: force at a given shaft velocity.");
  EXPECT_EQ(type_info_of<CarDamperPoint>().fields[0].doc, " m/s.");
  EXPECT_EQ(type_info_of<ClothComponent>().fields[24].name, "simplified_sim_mesh_vertices");
  // Index 32 is the last of the 33 fields counted in the table.
  EXPECT_EQ(type_info_of<ClothComponent>().fields[32].doc, " Bump to return this cloth to its rest pose.");
  EXPECT_EQ(type_info_of<SpawnComponent>().fields[0].type().type_path,
            "tavik_asset_ref::AssetRef<tavik_model_api::ModelAsset>");
  EXPECT_EQ(type_info_of<TerrainComponent>().fields[0].type().type_path,
            "tavik_asset_ref::AssetRef<tavik_terrain_api::TerrainAsset>");

  struct ExpectedEnum {
    const TypeInfo& info;
    std::string_view path;
    std::vector<std::string_view> variants;
  };
  const ExpectedEnum enums[] = {
      {type_info_of<ClothPinMode>(), "tavik_world_api::components::ClothPinMode", {"Corners", "TopEdge", "Unpinned"}},
      {type_info_of<RigidBodyKind>(),
       "tavik_world_api::components::RigidBodyKind",
       {"Fixed", "Dynamic", "KinematicPositionBased", "KinematicVelocityBased"}},
      {type_info_of<ColliderShape>(),
       "tavik_world_api::components::ColliderShape",
       {"Cuboid", "Ball", "Capsule", "Cylinder", "TrimeshFromModel"}},
      {type_info_of<CarDifferentialKind>(),
       "tavik_world_api::components::CarDifferentialKind",
       {"Open", "ClutchLsd", "Spool"}},
  };
  for (const ExpectedEnum& e : enums) {
    EXPECT_EQ(e.info.kind, Kind::Enum);
    EXPECT_EQ(e.info.type_path, e.path);
    // Has to be an ASSERT: with differing sizes the loop below could index past the end of the
    // descriptor's variants.
    ASSERT_EQ(e.info.variants.size(), e.variants.size()) << e.path;
    for (std::size_t i = 0; i < e.variants.size(); ++i) EXPECT_EQ(e.info.variants[i].name, e.variants[i]);
  }
  const TypeInfo& shape = type_info_of<ColliderShape>();
  // Index 2 is `Capsule` and index 4 is `TrimeshFromModel`, as in the list above; order matters
  // here and not only the set of names.
  EXPECT_EQ(shape.variants[2].kind, VariantKind::Struct);
  EXPECT_EQ(shape.variants[2].fields[1].name, "radius");
  EXPECT_EQ(shape.variants[4].kind, VariantKind::Unit);
  EXPECT_EQ(type_info_of<RigidBodyKind>().variants[0].doc, " Immovable, infinite mass. Collides with dynamic bodies.");
}

// Values are given by position, so they follow the declaration order of the fields, from
// `rest_length` to `toe`. The two-point bump curve and the 0.1 droop are relied on by the patch
// test.
CarSuspension sample_suspension() {
  return CarSuspension{0.3f,
                       50000.0f,
                       {{0.1f, 100.0f}, {0.5f, 400.0f}},
                       {{0.2f, 150.0f}, {0.6f, 500.0f}},
                       {0.05f, 0.1f},
                       9000.0f,
                       1200.0f,
                       -1.0f,
                       0.5f,
                       0.01f};
}

TEST(ComponentReflection, StructViewFindsFieldsByExactName) {
  const CarSuspension suspension = sample_suspension();
  // The view refers to `suspension` and holds no copy of it, so the object has to stay alive while
  // the view is used.
  const StructView view = *reflect(suspension).as_struct();
  EXPECT_EQ(view.field_count(), 10u);
  ASSERT_TRUE(view.field("toe").has_value());
  EXPECT_EQ(*view.field("toe")->scalar<float>(), 0.01f);
  EXPECT_EQ(*view.field("rest_length")->scalar<float>(), 0.3f);
  // Differences in case, a trailing blank and the empty name all miss. The dotted name misses as
  // well: a lookup covers one level and does not walk into `travel`.
  for (const char* missing : {"TOE", "toe ", "camber", "travel.bump_stop", ""})
    EXPECT_FALSE(view.field(missing)) << missing;
  // With ten fields the valid indices are 0 to 9, so 10 is the first one past the end and gives an
  // empty result.
  EXPECT_FALSE(view.field_at(10));
  EXPECT_EQ(view.name_at(9), "toe");
  EXPECT_FALSE(view.name_at(10));
  EXPECT_FALSE(reflect(suspension).as_enum());

  const CarPacejkaCurve curve{1, 2, 3, 4};
  const StructView curve_view = *reflect(curve).as_struct();
  for (const char* name : {"b", "c", "e", "peak_mu"}) EXPECT_TRUE(curve_view.field(name)) << name;
  EXPECT_FALSE(curve_view.field("peak"));

  const ClothComponent cloth{};
  EXPECT_FALSE(reflect(cloth).as_struct()->field_at(33));
  EXPECT_EQ(reflect(cloth).as_struct()->name_at(32), "reset_epoch");

  const ClothPlaneComponent plane{{0, 1, 0}, 2.0f};
  const StructView plane_view = *reflect(plane).as_struct();
  // Comparing addresses shows that lookup by name and by index reach the same member, not two
  // copies.
  EXPECT_EQ(plane_view.field("normal")->object(), plane_view.field_at(0)->object());
  EXPECT_EQ(plane_view.name_at(1), "distance");
  EXPECT_FALSE(plane_view.field("Normal"));
  EXPECT_FALSE(plane_view.field_at(2));
}

// The variant count belongs to the type, while names and fields belong to the variant held at the
// moment: five variants here, but one field for a ball.
TEST(ComponentReflection, EnumViewFollowsTheCurrentVariant) {
  const ColliderShape ball = collider_shape::Ball{0.5f};
  const EnumView view = *reflect(ball).as_enum();
  EXPECT_EQ(view.variant_name(), "Ball");
  EXPECT_EQ(view.variant_count(), 5u);
  EXPECT_EQ(view.field_count(), 1u);
  EXPECT_TRUE(view.field("radius"));
  // `half_height` exists in the capsule variant only, so it can't be found while the shape is a
  // ball.
  EXPECT_FALSE(view.field("half_height"));
  EXPECT_FALSE(view.field_at(1));

  const ColliderShape capsule = collider_shape::Capsule{0.5f, 0.25f};
  EXPECT_EQ(reflect(capsule).as_enum()->name_at(1), "radius");
  const ColliderShape trimesh = collider_shape::TrimeshFromModel{};
  EXPECT_EQ(reflect(trimesh).as_enum()->field_count(), 0u);
  EXPECT_EQ(reflect(trimesh).as_enum()->variant_kind(), VariantKind::Unit);

  // A plain enumeration is viewed the same way as the shape variant, with no fields in any of its
  // values.
  const RigidBodyKind kind = RigidBodyKind::KinematicVelocityBased;
  EXPECT_EQ(reflect(kind).as_enum()->variant_name(), "KinematicVelocityBased");
  EXPECT_EQ(reflect(kind).as_enum()->field_count(), 0u);
  EXPECT_FALSE(reflect(kind).as_struct());

  // An empty optional shows as its fieldless variant, so index 0 is already out of range.
  const std::optional<Quat> absent;
  EXPECT_EQ(reflect(absent).as_enum()->field_count(), 0u);
  EXPECT_FALSE(reflect(absent).as_enum()->field_at(0));
}

// Patching differs from conversion: it changes an existing object in place, skips what does not
// fit and does not need a complete source. `expected` collects the changes step by step, so each
// comparison also confirms that earlier patches were kept.
TEST(ComponentReflection, PatchChangesOnlyWhatTheSourceNamesAndFits) {
  CarSuspension suspension = sample_suspension();
  const CarSuspension before = suspension;

  // Only travel.droop, from a nested record value.
  ReflectedValue source = StructValue{{"travel"}, {StructValue{{"droop"}, {0.2f}}}};
  // The source names one field of the nested record; `bump_stop` and all other fields have to keep
  // their values.
  reflect_mut(suspension).patch(reflect(source));
  CarSuspension expected = before;
  expected.travel.droop = 0.2f;
  EXPECT_EQ(suspension, expected);

  // Scalars of another type are skipped; the other fields still apply.
  source = StructValue{{"rest_length", "toe"}, {0.9, 0.02f}};
  // 0.9 is a double and `rest_length` a float, so that field stays at 0.3, while `toe` in the same
  // source becomes 0.02.
  reflect_mut(suspension).patch(reflect(source));
  expected.toe = 0.02f;
  EXPECT_EQ(suspension, expected);

  // Lists patch element-wise and never change length.
  source = StructValue{
      {"bump"},
      {ListValue{{StructValue{{"force"}, {1.0f}}, StructValue{{"force"}, {2.0f}}, StructValue{{"force"}, {3.0f}}}}}};
  // The source has three points and the target two, so the third is dropped. Each point names only
  // `force`, so the first goes from (0.1, 100) to (0.1, 1) and keeps its velocity.
  reflect_mut(suspension).patch(reflect(source));
  // Stops the test before the indexing below if the length has changed.
  ASSERT_EQ(suspension.bump.size(), 2u);
  EXPECT_EQ(suspension.bump[0], (CarDamperPoint{0.1f, 1.0f}));
  EXPECT_EQ(suspension.bump[1], (CarDamperPoint{0.5f, 2.0f}));

  // Sources of another kind change nothing.
  const CarSuspension settled = suspension;
  for (const ReflectedValue& other :
       {ReflectedValue(ListValue{}), ReflectedValue(1.0f), ReflectedValue(EnumValue{"A", VariantKind::Unit, {}, {}})}) {
    // A list, a bare float and an enum are tried in turn against a struct; the object must come
    // out equal each time.
    reflect_mut(suspension).patch(reflect(other));
    EXPECT_EQ(suspension, settled);
  }

  CarGearbox gearbox{{-3.0f, 0.0f, 3.5f}, 3.9f, 0.2f, 0.1f, 0.95f, 0.3f, true, 7000.0f, 3000.0f};
  CarGearbox gearbox_expected = gearbox;
  gearbox_expected.final_drive = 4.1f;
  // The same partial patch on a record that also holds a list and a bool, which must both survive
  // it.
  reflect_mut(gearbox).patch(reflect(ReflectedValue(StructValue{{"final_drive"}, {4.1f}})));
  EXPECT_EQ(gearbox, gearbox_expected);
}

// For enums the outcome depends on the variant named by the source. The same variant is patched
// field by field; another one replaces the value, but only if the source converts completely.
TEST(ComponentReflection, PatchOfShapesAndMatrices) {
  ColliderShape shape = collider_shape::Capsule{0.5f, 0.25f};
  // Same variant, so `half_height` keeps its 0.5 and only the radius moves, from 0.25 to 0.75.
  reflect_mut(shape).patch(reflect(ReflectedValue(EnumValue{"Capsule", VariantKind::Struct, {"radius"}, {0.75f}})));
  EXPECT_EQ(shape, ColliderShape(collider_shape::Capsule{0.5f, 0.75f}));
  // A ball without a radius can't be built, so the capsule stays as it was; the next patch
  // supplies the radius and switches the shape.
  reflect_mut(shape).patch(reflect(ReflectedValue(EnumValue{"Ball", VariantKind::Struct, {}, {}})));
  EXPECT_EQ(shape, ColliderShape(collider_shape::Capsule{0.5f, 0.75f}));
  reflect_mut(shape).patch(reflect(ReflectedValue(EnumValue{"Ball", VariantKind::Struct, {"radius"}, {2.0f}})));
  EXPECT_EQ(shape, ColliderShape(collider_shape::Ball{2.0f}));
  // A partial value of another variant leaves the shape alone.
  reflect_mut(shape).patch(reflect(ReflectedValue(EnumValue{"Capsule", VariantKind::Struct, {"radius"}, {9.0f}})));
  EXPECT_EQ(shape, ColliderShape(collider_shape::Ball{2.0f}));
  ColliderShape cuboid = collider_shape::Cuboid{{1, 2, 3}};
  // The target variant has no fields, so the name is enough for the switch, even though the source
  // calls itself a tuple variant.
  reflect_mut(cuboid).patch(reflect(ReflectedValue(EnumValue{"TrimeshFromModel", VariantKind::Tuple, {}, {}})));
  EXPECT_EQ(cuboid, ColliderShape(collider_shape::TrimeshFromModel{}));

  // An absent rotation stays absent when the source does not convert.
  std::optional<Quat> rotation;
  reflect_mut(rotation).patch(
      reflect(ReflectedValue(EnumValue{"Some", VariantKind::Tuple, {}, {ListValue{{1.0f, 2.0f, 3.0f}}}})));
  EXPECT_FALSE(rotation.has_value());
  reflect_mut(rotation).patch(
      reflect(ReflectedValue(EnumValue{"Some", VariantKind::Tuple, {}, {ListValue{{0.0f, 0.0f, 0.0f, 1.0f}}}})));
  // Comparing an optional with a plain value is true only if the optional holds one, so this also
  // proves that the rotation is now present.
  EXPECT_EQ(rotation, (Quat{0, 0, 0, 1}));

  RigidBodyKind kind = RigidBodyKind::Fixed;
  reflect_mut(kind).patch(reflect(ReflectedValue(EnumValue{"Dynamic", VariantKind::Unit, {}, {}})));
  EXPECT_EQ(kind, RigidBodyKind::Dynamic);
  // An unknown variant name is ignored, and the kind stays at the value set just before.
  reflect_mut(kind).patch(reflect(ReflectedValue(EnumValue{"dynamic", VariantKind::Unit, {}, {}})));
  EXPECT_EQ(kind, RigidBodyKind::Dynamic);

  // A matrix patches only from another typed array, not from the list a value holds.
  RandomValues random(5);
  const ReflectedValue car_value = random.of(type_info_of<CarPhysicsComponent>());
  CarPhysicsComponent car = *from_reflect<CarPhysicsComponent>(reflect(car_value));
  CarPhysicsComponent other = car;
  // The generated entries lie within 10000 of zero, where adding 1 to a float still changes it, so
  // the two matrices are sure to differ.
  other.transform[3] = car.transform[3] + 1.0f;
  // `to_value` turns the array into a dynamic list, the form that is expected to leave the matrix
  // untouched; patching from `other` itself then offers a typed array.
  ReflectedValue matrix_source = StructValue{{"transform"}, {to_value(other.transform)}};
  reflect_mut(car).patch(reflect(matrix_source));
  EXPECT_NE(car.transform, other.transform);
  reflect_mut(car).patch(reflect(other));
  EXPECT_EQ(car.transform, other.transform);
}

// Types and variants print by their short name without the path, and a whole float keeps its
// decimal, as in 300.0.
TEST(ComponentReflection, DebugText) {
  EXPECT_EQ(debug_text(CarSuspensionTravel{0.05f, 0.1f}), "CarSuspensionTravel { bump_stop: 0.05, droop: 0.1 }");
  EXPECT_EQ(debug_text(CarDamperPoint{1.5f, 300.0f}), "CarDamperPoint { velocity: 1.5, force: 300.0 }");
  EXPECT_EQ(debug_text(ColliderShape(collider_shape::Capsule{0.5f, 0.25f})),
            "Capsule { half_height: 0.5, radius: 0.25 }");
  EXPECT_EQ(debug_text(ClothPinMode::Corners), "Corners");
  // The second argument selects the form with one field per line, indented by four blanks and with
  // a comma after the last field too.
  EXPECT_EQ(debug_text(CarSuspensionTravel{0.05f, 0.1f}, true),
            "CarSuspensionTravel {\n    bump_stop: 0.05,\n    droop: 0.1,\n}");
}

// The name component is a tuple struct: its text has a position but no name. Its stored form is
// therefore neither a named field nor bare text, and both are refused.
TEST(NameComponentReflection, ConvertsOnlyFromATupleStructHoldingText) {
  using tavik_entity::components::NameComponent;
  struct Case {
    const char* name;
    ReflectedValue value;
    std::optional<NameComponent> expected;
  };
  const Case cases[] = {
      {"tuple struct of text", TupleStructValue{{std::string("Car")}}, NameComponent{"Car"}},
      {"struct with a named field", StructValue{{"name"}, {std::string("Car")}}, std::nullopt},
      {"plain text", std::string("Car"), std::nullopt},
      {"tuple struct of a number", TupleStructValue{{std::uint32_t{3}}}, std::nullopt},
      {"empty tuple struct", TupleStructValue{}, std::nullopt},
  };
  // Both sides are optionals, so one comparison covers the refused cases as well as the converted
  // text.
  for (const Case& c : cases) EXPECT_EQ(from_reflect<NameComponent>(reflect(c.value)), c.expected) << c.name;

  const NameComponent empty{""};
  const auto view = reflect(empty).as_tuple_struct();
  ASSERT_TRUE(view.has_value());
  // An empty name still counts as a field; the number of fields comes from the type and not from
  // the content.
  EXPECT_EQ(view->field_count(), 1u);
  EXPECT_TRUE(view->field(0));
  EXPECT_FALSE(view->field(1));
  EXPECT_FALSE(reflect(empty).as_struct());
  EXPECT_EQ(type_info_of<NameComponent>().doc, " A human-readable name for an entity.");
  // Text is printed in quotes, and the single field without a name.
  EXPECT_EQ(debug_text(NameComponent{"Car"}), "NameComponent(\"Car\")");
}

}  // namespace
