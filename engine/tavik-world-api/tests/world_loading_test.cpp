/*
 * Turns component values encoded by an independent Python script into entities in a ComponentStore
 * and compares them with values written out in C++. A script prints one line per component,
 * python_world gathers the lines into EntityAsset records, and instantiate_world_entities adds
 * them to the store. The registry is built from that same store first, since building it is also
 * what registers the component types there. The tests cover the registered set, a successful load
 * and failures that must leave the store without the loaded entities.
 */
#include "tavik_world_api/world_loading.hpp"

#include <gtest/gtest.h>

#include "python_encoder.hpp"
#include "tavik_entity/components.hpp"
#include "tavik_world_api/components.hpp"

namespace {

using namespace tavik_world_api;
using namespace tavik_world_api::components;
using tavik_entity::ComponentRegistryError;
using tavik_entity::ComponentStore;
using tavik_entity::Entity;
using tavik_entity::components::NameComponent;

// Prefix for the type paths of this namespace; NameComponent lives in tavik_entity and is
// therefore spelled out in full where it is used.
constexpr const char* kWorld = "tavik_world_api::components::";

// Takes two digits at a time, so "0aff" gives 10 and 255. An empty string gives no bytes, and a
// single digit left at the end is dropped without an error.
std::vector<std::uint8_t> world_loading_from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Entity records whose values the independent encoder writes: one line per
// component, "<entity index> <type path> <hex value>".
std::vector<EntityAsset> python_world(const std::string& script) {
  std::vector<EntityAsset> world;
  for (const std::string& line : tavik_world_api::testing::run_python_encoder(script)) {
    // For "1 a::B 0aff" the spaces are at 1 and 6, so the index is 1, the path is the four
    // characters from position 2, and the hex starts at position 7.
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    const std::size_t entity = std::stoul(line.substr(0, first));
    // Grows the list to reach the index, so any index skipped by the script becomes an entity
    // without components, and several lines may add to the same entity.
    if (world.size() <= entity) world.resize(entity + 1);
    // Must come after the resize: a line such as "2 -" has only one space, and the resize is what
    // makes entity 2 exist.
    if (second == std::string::npos) continue;  // an entity without components
    world[entity].components.push_back(
        {line.substr(first + 1, second - first - 1), world_loading_from_hex(line.substr(second + 1))});
  }
  return world;
}

// Put in front of each test's script. What emit prints is what python_world splits at the spaces,
// so the order of index, path and hex has to change in both places or in neither.
constexpr const char* kHelpers = R"PY(
def f32s(*values): return ("list", [("f32", v) for v in values])
def unit(name): return ("enum", (name, "unit", None))
def emit(entity, path, value):
    print(entity, path, encode(value).hex())
W = "tavik_world_api::components::"
)PY";

// Compares the store's list as a sequence, so a type registered in another position fails even
// when the set is the same. Lookup by path is checked separately on the registry.
TEST(WorldLoading, RegistersTheTenComponentTypesInOrder) {
  ComponentStore store;
  const auto registry = build_world_component_registry(store);
  const std::vector<std::string> expected = {
      std::string(kWorld) + "SpawnComponent",         std::string(kWorld) + "TerrainComponent",
      std::string(kWorld) + "RigidBodyComponent",     std::string(kWorld) + "ColliderComponent",
      std::string(kWorld) + "CarPhysicsComponent",    std::string(kWorld) + "CarControlsComponent",
      "tavik_entity::components::NameComponent",      std::string(kWorld) + "ClothComponent",
      std::string(kWorld) + "ClothColliderComponent", std::string(kWorld) + "ClothPlaneComponent",
  };
  std::vector<std::string> in_store;
  for (const auto& type : store.registered_types()) in_store.push_back(type.descriptor->type_path);
  EXPECT_EQ(in_store, expected);
  EXPECT_EQ(registry.len(), 10u);
  for (const std::string& path : expected) EXPECT_NE(registry.find(path), nullptr) << path;
  // Exact text only, and nested records are no components.
  for (const std::string& path : {std::string(kWorld) + "spawncomponent", std::string(kWorld) + "SpawnComponent ",
                                  std::string(kWorld) + "CarWheel", std::string(kWorld) + "RigidBodyKind"}) {
    EXPECT_EQ(registry.find(path), nullptr) << path;
  }

  // An empty world adds no entity; registering again changes nothing.
  const auto entities = instantiate_world_entities({}, store, build_world_component_registry(store));
  // The call above built the registry a second time on the same store, which is why the count
  // below must still be 10 and not 20.
  ASSERT_TRUE(entities.has_value());
  EXPECT_TRUE(entities->empty());
  EXPECT_EQ(store.registered_types().size(), 10u);
}

// Entity 0 gets two components, 1 gets two, 2 gets none and 3 gets two, so the test also shows
// that components land on the entity whose index they were printed with.
TEST(WorldLoading, IndependentlyEncodedComponentsBecomeComponents) {
  const std::vector<EntityAsset> world = python_world(std::string(kHelpers) + R"PY(
emit(0, "tavik_entity::components::NameComponent", ("tuple_struct", [("text", "Car")]))
emit(0, W + "CarControlsComponent", ("record", [
    ("throttle", ("f32", 0.5)), ("brake", ("f32", 0.0)), ("steering", ("f32", -1.0)), ("clutch", ("f32", 1.0)),
    ("shift_up", ("bool", True)), ("shift_down", ("bool", False)), ("ignition", ("bool", True))]))
emit(1, W + "ColliderComponent", ("record", [
    ("restitution", ("f32", 0.25)), ("friction", ("f32", 0.75)), ("density", ("f32", 2.0)),
    ("shape", ("enum", ("Capsule", "struct", [("radius", ("f32", 0.25)), ("half_height", ("f32", 0.5))]))),
    ("comment", ("text", "fields the record lacks are ignored"))]))
emit(1, W + "RigidBodyComponent", ("record", [
    ("kind", unit("KinematicPositionBased")), ("linear_velocity", f32s(1.0, 2.0, 3.0)),
    ("angular_velocity", f32s(0.0, 0.0, 0.5)), ("ccd", ("bool", True))]))
print(2, "-")
emit(3, W + "ClothColliderComponent", ("record", [
    ("p0", f32s(0.0, 1.0, 0.0)), ("p1", f32s(0.0, 2.0, 0.0)), ("radius", ("f32", 0.125))]))
emit(3, W + "ClothPlaneComponent", ("record", [("normal", f32s(0.0, 1.0, 0.0)), ("distance", ("f32", -0.5))]))
)PY");
  // Checks the script's output before anything is loaded, so a fault in the encoder run is not
  // mistaken for one in the loader.
  ASSERT_EQ(world.size(), 4u);

  ComponentStore store;
  const auto registry = build_world_component_registry(store);
  const auto entities = instantiate_world_entities(world, store, registry);
  ASSERT_TRUE(entities.has_value()) << entities.error().report();
  ASSERT_EQ(entities->size(), 4u);
  // The returned entities are in record order, so position 2 is the one printed without
  // components.
  const auto [car, body, empty, cloth] = std::array{(*entities)[0], (*entities)[1], (*entities)[2], (*entities)[3]};

  EXPECT_EQ(store.get<NameComponent>(car), NameComponent{"Car"});
  EXPECT_EQ(store.get<CarControlsComponent>(car), (CarControlsComponent{0.5f, 0.0f, -1.0f, 1.0f, true, false, true}));
  // The script wrote restitution, friction, density and then shape, and the capsule's radius
  // before its half height. The C++ order differs in both, so the match shows that fields are
  // found by name; the extra comment field has no effect.
  EXPECT_EQ(store.get<ColliderComponent>(body),
            (ColliderComponent{collider_shape::Capsule{0.5f, 0.25f}, 2.0f, 0.75f, 0.25f}));
  EXPECT_EQ(store.get<RigidBodyComponent>(body),
            (RigidBodyComponent{RigidBodyKind::KinematicPositionBased, {1, 2, 3}, {0, 0, 0.5f}, true}));
  // An entity without components is still created, and its place in the result is kept.
  EXPECT_TRUE(store.is_alive(empty));
  EXPECT_EQ(store.try_get<NameComponent>(empty), nullptr);
  EXPECT_EQ(store.get<ClothColliderComponent>(cloth), (ClothColliderComponent{{0, 1, 0}, {0, 2, 0}, 0.125f}));
  EXPECT_EQ(store.get<ClothPlaneComponent>(cloth), (ClothPlaneComponent{{0, 1, 0}, -0.5f}));
}

// Covers both stages of a load: a value that cannot be decoded, and a decoded value that cannot be
// added because its type is not registered or the component cannot be built from it.
TEST(WorldLoading, TheFirstFailureNamesTheTypeAndLeavesNoEntityBehind) {
  struct Case {
    const char* name;
    const char* python;  // emits the failing record as entity 1, after a good entity 0
    WorldInstantiationError::Kind kind;
    std::string type_path;
    std::string report;  // the message, and after " -> " the cause where its text is fixed
  };
  const std::string spawn = std::string(kWorld) + "SpawnComponent";
  const std::string kind = std::string(kWorld) + "RigidBodyKind";
  const std::string collider = std::string(kWorld) + "ColliderComponent";
  const std::string wheel = std::string(kWorld) + "CarWheel";
  // Only the first case fails while decoding. The next two use known types that are not components
  // themselves, and the last gives all four collider fields, so the shape is the only thing left
  // to refuse.
  const Case cases[] = {
      {"kind 22", R"PY(print(1, W + "SpawnComponent", u32le(22).hex()))PY",
       WorldInstantiationError::Kind::DeserializeComponent, spawn, "Failed to deserialize component '" + spawn + "'"},
      {"enumeration type", R"PY(emit(1, W + "RigidBodyKind", unit("Fixed")))PY",
       WorldInstantiationError::Kind::AddComponent, kind,
       "Failed to add component '" + kind + "' -> Component type '" + kind + "' has not been registered"},
      {"nested record", R"PY(emit(1, W + "CarWheel", ("record", [])))PY", WorldInstantiationError::Kind::AddComponent,
       wheel, "Failed to add component '" + wheel + "' -> Component type '" + wheel + "' has not been registered"},
      {"unknown shape", R"PY(emit(1, W + "ColliderComponent", ("record", [
    ("shape", unit("Sphere")), ("density", ("f32", 1.0)), ("friction", ("f32", 1.0)), ("restitution", ("f32", 1.0))])))PY",
       WorldInstantiationError::Kind::AddComponent, collider,
       "Failed to add component '" + collider + "' -> Failed to construct component of type '" + collider +
           "' from the reflected value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The failing record sits between two good ones: the first has to be undone, and the last must
    // not turn up either. The line breaks around the inserted snippet keep it a Python statement
    // of its own.
    const std::vector<EntityAsset> world = python_world(std::string(kHelpers) + R"PY(
emit(0, "tavik_entity::components::NameComponent", ("tuple_struct", [("text", "Before")]))
)PY" + c.python + R"PY(
emit(2, "tavik_entity::components::NameComponent", ("tuple_struct", [("text", "After")]))
)PY");
    // A new store for each case, so nothing left by one failure can influence the checks of the
    // next.
    ComponentStore store;
    const auto registry = build_world_component_registry(store);
    const auto entities = instantiate_world_entities(world, store, registry);
    ASSERT_FALSE(entities.has_value());
    EXPECT_EQ(entities.error().kind, c.kind);
    EXPECT_EQ(entities.error().type_name, c.type_path);
    const std::string report = entities.error().report();
    // The cause of a decoding failure has no fixed text here, so the message is compared whole but
    // the report only up to the arrow. The other cases compare the full report, cause included.
    if (c.kind == WorldInstantiationError::Kind::DeserializeComponent) {
      EXPECT_EQ(entities.error().message(), c.report);
      EXPECT_TRUE(report.starts_with(c.report + " -> ")) << report;
    } else {
      EXPECT_EQ(report, c.report);
    }
    // Rolled back: neither the good entity nor the failing one is left.
    EXPECT_FALSE(store.is_alive(Entity{0}) && store.try_get<NameComponent>(Entity{0}) != nullptr);
    // Looks for the name on any entity, so it catches both "Before" and "After" whatever ids they
    // were given.
    EXPECT_TRUE(store.entities_with<NameComponent>().empty());
    // The rollback removes entities only; the component types stay registered.
    EXPECT_EQ(store.registered_types().size(), 10u);
  }
}

}  // namespace
