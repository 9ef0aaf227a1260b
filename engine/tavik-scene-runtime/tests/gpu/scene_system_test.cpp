// The scene system over the cooked default scene and a few fixture models,
// streamed onto lavapipe (validation on) as the benchmark streams them: models
// are requested once per name, built when their load group lands, instanced
// into entities and nodes, removed in two steps, rebuilt in place by hot
// reload, and turned into terrain, spawns and cars from world components. The
// world's composers are a recording double.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>

#include "tavik_acceleration_structures/native.hpp"
#include "tavik_cook/cooked_store.hpp"
#include "tavik_entity/components.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_scene_runtime/archive_validation.hpp"
#include "tavik_scene_runtime/navigation_world_navmesh.hpp"
#include "tavik_scene_runtime/scene_system.hpp"
#include "tavik_scene_runtime/scene_system_world.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/testing/navigation_flat_tile.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/testing/recording_scene_services.hpp"
#include "tavik_scene_runtime/world_editor.hpp"
#include "tavik_scene_runtime/world_ray_tracing.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_source_root.hpp"
#include "tavik_world_api/world_asset.hpp"
#include "tavik_world_api/world_loading.hpp"

namespace tavik_scene_runtime::scene_system {
namespace {

namespace api = tavik_render_backend_api;
namespace vk_support = tavik_render_backend_vulkan::test_support;
namespace components = tavik_world_api::components;
using tavik_entity::components::NameComponent;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::TempDir;
using testing::RecordingSceneServices;

// What the suite cooks next to the default scene; none of it is in the table of contents.
struct Fixtures {
  // Holds the name-to-id list of models that scene_model() searches. It is the first member
  // because cook_fixtures() initialises the struct by position: the cooked scene first, then an
  // empty id for each of the thirteen that follow. A new member therefore also needs its place in
  // that initialiser.
  tavik_scene_cook::CookedScene scene;
  // Three nodes in a chain, and three cameras "first", "second", "third".
  Cid chain;
  // The sphere with one camera more, and with two more: newer versions of the "sphere" model.
  Cid sphere_v2;
  // Built on top of the second version, so it holds both extra cameras. The three sphere versions
  // differ in content and so in content id, which is what the hot reload tests tell them apart by.
  Cid sphere_v3;
  // The arm whose animation is not bound to its skeleton.
  Cid unbound_arm;
  // The sphere moved by wind, with at most two wind meshes.
  Cid windy_sphere;
  // Two versions of a world: "sphere" moves to its second version, "egg" is
  // renamed, and the second version gains a navigation mesh.
  Cid world_v1;
  Cid world_v2;
  // A default-constructed navigation mesh asset with no tiles added. It serves as an id to compare
  // with: world_v2 names it and world_v1 names no navmesh, so a change from one to the other goes
  // from nothing to this id.
  Cid navmesh;
  // A terrain asset of the chain model that names no material.
  Cid bare_terrain;
  // A world whose navmesh has the flat tile (0, 0) of a 2 x 1 grid of 10 m
  // tiles, and a newer navmesh that adds the tile (1, 0).
  Cid walkable_world;
  Cid one_tile_navmesh;
  Cid two_tile_navmesh;
  // The first mesh of the sphere.
  Cid sphere_mesh;
};

// Edge length used both for the grid of the navmesh header and for the tiles written into it, so
// the two must share this constant. The walking test covers 6 m, from x = 2 to x = 8, which is
// less than one edge, and so needs no second tile.
constexpr float kNavTileSize = 10.0F;

// One frame of a world over a streaming system each call: the streaming
// system lands its loads, the world updates and its work is submitted and waited for.
struct StreamingWorldFrames {
  // Keeps plain pointers to the world, the streaming system and the shader source, so all three
  // must outlive this object. The device is held by shared ownership, and the queue is the
  // device's graphics queue.
  StreamingWorldFrames(world::World& world, tavik_streaming_system::StreamingSystem& streaming,
                       const std::shared_ptr<api::Device>& device,
                       const tavik_shader_database::ShaderPipelineSource* shaders)
      : world(&world), streaming(&streaming) {
    gpu.device = device;
    gpu.queue = device->graphics_queue();
    gpu.shaders = shaders;
  }
  // The order matters: loads that land in the streaming update are visible to the world update of
  // the same call. Waiting on the submission at the end means no GPU work of one call is still
  // running when the next call records.
  void operator()() {
    streaming->update();
    time.update(std::nullopt);
    // The command buffer is handed over to the world, and what comes back is the one to submit. No
    // other submission is made here, so the world's work for the frame reaches the GPU through
    // this list.
    auto submitted = world->update(gpu.queue->create_command_buffer(), gpu, time, params, nullptr);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(submitted));
    gpu.queue->submit(std::move(list), {})->wait();
  }

  world::World* world;
  tavik_streaming_system::StreamingSystem* streaming;
  world::WorldGpuContext gpu;
  // Advanced once per call before the world update, so that movement over time, such as that of a
  // navigation agent, makes progress from frame to frame.
  tavik_global_time::GlobalTime time{std::chrono::milliseconds(33), tavik_global_time::GlobalTimeTrackingFlags::NONE};
  // Public so that a test can fill in optional inputs before the first call; the ray tracing test
  // stores its acceleration structure builder here. The same parameters are passed again on each
  // call.
  world::WorldUpdateParams params;
};

// Searches the list in order and returns the first match. An unknown name records a test failure
// and yields an empty id instead of stopping, because the fatal gtest macros cannot be used in a
// function that returns a value.
Cid scene_model(const tavik_scene_cook::CookedScene& scene, std::string_view name) {
  for (const auto& [model, cid] : scene.models) {
    if (model == name) return cid;
  }
  ADD_FAILURE() << "no model " << name;
  return {};
}

// Returns a model of its own, so callers can edit it and store the result as a new object while
// the cooked original stays as it was. The id must name a plain object: std::get throws if the
// store hands back another alternative.
tavik_model_api::ModelAsset read_model(tavik_cook::CookedStore& store, const Cid& cid) {
  auto object = store.get(cid);
  EXPECT_TRUE(object.has_value());
  auto model =
      tavik_model_api::deserialize_model_asset(std::get<tavik_content_addressable_storage::Plain>(*object).data.data);
  EXPECT_TRUE(model.has_value());
  return *model;
}

// The id follows from the content, so storing an edited copy gives a new id and leaves the object
// it was read from in place. That is how the fixtures obtain several versions of one model.
Cid put_model(tavik_cook::CookedStore& store, const tavik_model_api::ModelAsset& model) {
  auto cid = store.put_plain(tavik_model_api::serialize(model));
  EXPECT_TRUE(cid.has_value()) << cid.error().message;
  return *cid;
}

// A model without meshes, so instancing it exercises nodes, entities and cameras without involving
// a mesh composer. An instance of it has four nodes: the three here plus the root that the scene
// system adds.
tavik_model_api::ModelAsset chain_model() {
  tavik_model_api::ModelAsset model;
  auto& nodes = model.model_hierarchy_asset.node_assets;
  nodes.resize(3);
  for (auto& node : nodes) node.transform = hierarchy::kIdentity;
  // Parent and child links are stored on both sides and have to agree: 0 leads to 1 and 1 to 2,
  // and the parents point back the same way. Node 0 has no parent and is therefore the one listed
  // as a root.
  nodes[0].children = {1};
  nodes[1].children = {2};
  nodes[1].parent = tavik_model_api::NodeParent{0};
  nodes[2].parent = tavik_model_api::NodeParent{1};
  model.model_hierarchy_asset.root_node_indices = {0};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const char* names[] = {"first", "second", "third"};
    // The names differ and the field of view is 0.8 for all three, so the camera test can tell by
    // name which camera an index found and check that its values came along.
    model.cameras.push_back({names[i], i, 1.5F, 0.8F, std::nullopt, {}});
  }
  return model;
}

// Cooks the default scene first, because the sphere, egg and arm that the other fixtures derive
// from are looked up in it. Checks are non-fatal since the function returns a value. Everything
// goes into the store under `root`, where the streaming system of each test later reads it.
Fixtures cook_fixtures(const std::filesystem::path& root) {
  auto store = tavik_cook::CookedStore::open(root, tavik_cook::CookedStore::Mode::OpenOrCreate);
  EXPECT_TRUE(store.has_value());
  auto scene = tavik_scene_cook::cook_default_scene(*store);
  EXPECT_TRUE(scene.has_value()) << scene.error().message;
  Fixtures fixtures{*scene, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  fixtures.chain = put_model(*store, chain_model());
  auto bare_terrain = store->put_plain(serialize(TerrainRecord{fixtures.chain, std::nullopt}));
  EXPECT_TRUE(bare_terrain.has_value());
  fixtures.bare_terrain = *bare_terrain;
  tavik_model_api::ModelAsset sphere = read_model(*store, scene_model(*scene, "sphere"));
  EXPECT_FALSE(sphere.meshes.empty());
  // Taken from the unedited sphere before any version is derived from it. The guard matters
  // because begin() of an empty map must not be dereferenced; with no meshes the id stays empty
  // and the expectation above has already failed.
  if (!sphere.meshes.empty()) fixtures.sphere_mesh = sphere.meshes.begin()->second;
  // From here on one model object is edited and stored again and again, so the changes add up: v2
  // has one more camera, v3 has two more, and the windy sphere has those two as well. Reordering
  // these steps changes what the later versions contain.
  sphere.cameras.push_back({"sphere-v2", 0, std::nullopt, 0.5F, std::nullopt, {}});
  fixtures.sphere_v2 = put_model(*store, sphere);
  sphere.cameras.push_back({"sphere-v3", 0, std::nullopt, 0.5F, std::nullopt, {}});
  fixtures.sphere_v3 = put_model(*store, sphere);
  // The last value is the limit on wind meshes. Two is fewer than the five instances the wind test
  // creates, so that test is sure to reach the point where meshes have to be shared.
  sphere.procedural_mesh = tavik_model_api::ProceduralMeshAsset{0, 0, 2};
  fixtures.windy_sphere = put_model(*store, sphere);
  tavik_model_api::ModelAsset arm = read_model(*store, scene_model(*scene, "arm"));
  // Replaces the mappings by a single empty one. The animation itself stays in the model, which is
  // why the arm test still finds an animation controller although the skinned mesh gets no
  // timeline.
  arm.skeleton_animation_mappings = {std::nullopt};
  fixtures.unbound_arm = put_model(*store, arm);

  tavik_world_api::WorldAsset world;
  world.name = "orsane";
  // The names are the keys by which two versions of a world are compared. "sphere" and "egg" point
  // to the models of the default scene, so a test that streamed those ids has runtime models that
  // a change of this world can affect.
  world.models = {{"sphere", ModelRef{scene_model(*scene, "sphere")}}, {"egg", ModelRef{scene_model(*scene, "egg")}}};
  auto v1 = store->put_plain(tavik_world_api::serialize(world));
  EXPECT_TRUE(v1.has_value());
  fixtures.world_v1 = *v1;
  auto navmesh = store->put_plain(tavik_world_api::serialize(tavik_world_api::WorldNavMeshAsset{}));
  EXPECT_TRUE(navmesh.has_value());
  fixtures.navmesh = *navmesh;
  // "sphere" keeps its name and gets a new id, which makes it a changed model. "egg" disappears
  // and another name appears, so there is no pair of old and new ids for the egg and nothing to
  // refresh it with.
  world.models = {{"sphere", ModelRef{fixtures.sphere_v2}}, {"egg-renamed", ModelRef{fixtures.chain}}};
  world.navmesh = tavik_asset_ref::AssetRef<tavik_world_api::WorldNavMeshAsset>{*navmesh};
  auto v2 = store->put_plain(tavik_world_api::serialize(world));
  EXPECT_TRUE(v2.has_value());
  fixtures.world_v2 = *v2;

  // The header describes the full 2 x 1 grid from the start, while the tile list is filled in the
  // loop. Both stored navmeshes thus share one grid and differ in the tiles they name.
  auto navmesh_tiles = tavik_world_api::WorldNavMeshAsset(testing::flat_world_navmesh(2, 1, kNavTileSize));
  for (const std::int32_t x : {0, 1}) {
    auto tile = store->put_plain(tavik_navmesh_streamer::write_nav_mesh_tile(testing::flat_tile(x, 0, kNavTileSize)));
    EXPECT_TRUE(tile.has_value());
    // Tiles accumulate in the same asset, which is stored once per pass: after x = 0 it names one
    // tile and becomes one_tile_navmesh, after x = 1 it names both and becomes two_tile_navmesh.
    navmesh_tiles.tiles.push_back(nav_world::world_navmesh_tile({x, 0, *tile}));
    auto stored = store->put_plain(tavik_world_api::serialize(navmesh_tiles));
    EXPECT_TRUE(stored.has_value());
    (x == 0 ? fixtures.one_tile_navmesh : fixtures.two_tile_navmesh) = *stored;
  }
  // `world` still carries the model list of the second version; only its navmesh is replaced. The
  // walking test uses nothing but the navmesh of this asset, so the models do not matter there.
  world.navmesh = tavik_asset_ref::AssetRef<tavik_world_api::WorldNavMeshAsset>{fixtures.one_tile_navmesh};
  auto walkable = store->put_plain(tavik_world_api::serialize(world));
  EXPECT_TRUE(walkable.has_value());
  fixtures.walkable_world = *walkable;
  return fixtures;
}

// Devices, the temporary store and the fixtures are made once for the suite, since cooking and
// device creation are costly to repeat. The streaming system, scene system, components, hierarchy
// and recorded services belong to one test, so keys, counts and recordings start from nothing.
// Tests drive the scene system through frame() or run_until() and look at the results in these
// members.
class SceneSystemTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    devices_ = vk_support::create_test_devices("tavik-scene-runtime-gpu-tests");
    root_ = new TempDir("tavik-scene-system");
    // Cooks into the directory created on the line before, so the order of these two cannot be
    // swapped. The directory has to exist until the last test has finished reading from it.
    fixtures_ = new Fixtures(cook_fixtures(root_->path()));
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    delete root_;
    delete devices_;
    devices_ = nullptr;
  }

 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies may use
    // devices_->at(0) without checking again.
    ASSERT_FALSE(devices_->empty());
    streaming_ = std::make_shared<tavik_streaming_system::StreamingSystem>(
        tavik_streaming_system::StreamingSystemDesc{{root_->path()}, true});
    tavik_streaming_system::BuildRecipe recipe;
    // The test devices are Vulkan devices, which take their shaders as SPIR-V.
    recipe.shader_targets = {tavik_workspace_recipe::ShaderTarget::SpirV};
    ASSERT_TRUE(streaming_->set_build_recipe(recipe).has_value());
    context_.emplace(streaming_->request(devices_->at(0)));
    scene_ = std::make_unique<SceneSystem>(streaming_);
    register_scene_runtime_components(components_);
    // The captured log is shared by all tests. Clearing it as the last step of the setup means
    // that logged() counts neither messages of an earlier test nor those of the setup itself.
    capture_logs().clear();
  }
  void TearDown() override {
    // Loads still in flight need the streaming system until they land.
    EXPECT_TRUE(run_until(
        [&] { return std::ranges::all_of(groups_, [](const auto& group) { return group->is_complete(); }); }));
    // Destroyed once all load groups are complete and before the validation check, so that errors
    // raised while the scene system releases its resources still count against this test.
    scene_.reset();
    // The setting is global and outlives the fixture. Several tests switch it on, and without this
    // reset the next test would start with hot reload enabled, which would defeat the test that
    // relies on it being off.
    kHotReload.set(false);
    vk_support::expect_no_validation_errors();
  }

  // Points the scene system at the fixture's own components, hierarchy and recording services,
  // which is why tests can read the effect of a frame straight from those members.
  SceneWorld world() { return {components_, hierarchy_, services_}; }

  // A context with a load group of its own, as each frame and each request of the application has.
  StreamingContext& next() {
    // Replaces the context handed out before, so a returned reference is meant for the call it is
    // passed to and not for keeping. The group is remembered in groups_, because TearDown waits
    // for all of them, including those of plain frames.
    current_.emplace(context_->with_new_group());
    groups_.push_back(current_->group());
    return *current_;
  }

  // Streaming comes first so that data landing now can be built and instanced in the same frame.
  // The hierarchy is updated last so that it takes in the nodes added or removed by the scene
  // system in this frame.
  void frame() {
    streaming_->update();
    scene_->complete_model_instances(next(), world());
    hierarchy_.update();
  }

  // Frames until `done`, for at most a minute.
  template <class Done>
  bool run_until(Done&& done) {
    // The condition is tested after a frame, so at least one frame runs even if it already holds.
    // Tests that expect something on exactly the next frame call frame() themselves. When the time
    // is up the result is false, and the caller's assertion reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      if (done()) return true;
      // Gives the loading threads time to work instead of spinning through frames that have
      // nothing new to process.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Returns null both for a key that is unknown or removed and for an instance that is still
  // queued; use exists() or is_queued() to tell these apart. The result shares ownership of the
  // instance record.
  std::shared_ptr<GuardedModelInstance> live(ModelInstanceKey key) const {
    for (const auto& [instance, state] : scene_->model_instances()) {
      if (instance != key) continue;
      const auto* initialised = std::get_if<std::shared_ptr<GuardedModelInstance>>(&state);
      return initialised == nullptr ? nullptr : *initialised;
    }
    return nullptr;
  }
  // False covers two cases, an instance already built and a key that is not there at all.
  // QueuedInstance is the state an instance has from instantiate_model() until its model is
  // available.
  bool is_queued(ModelInstanceKey key) const {
    for (const auto& [instance, state] : scene_->model_instances()) {
      if (instance == key) return std::holds_alternative<QueuedInstance>(state);
    }
    return false;
  }
  bool exists(ModelInstanceKey key) const {
    for (const auto& [instance, state] : scene_->model_instances()) {
      if (instance == key) return true;
    }
    return false;
  }

  // Counts records of one level under the scene system's log target whose message begins with
  // `prefix`. An empty prefix matches any message, so logged(Error, "") == 0 states that the scene
  // system logged no error. Messages of other targets are not counted.
  std::size_t logged(tavik_foundation::log::Level level, std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& record : capture_logs().records()) {
      count += record.level == level && record.target == kLogTarget && record.message.starts_with(prefix) ? 1 : 0;
    }
    return count;
  }

  Cid model(std::string_view name) const { return scene_model(fixtures_->scene, name); }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
  static TempDir* root_;
  static Fixtures* fixtures_;

  // Declared before scene_, so that it is destroyed after it: members are destroyed in reverse
  // order.
  std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming_;
  std::optional<StreamingContext> context_;
  std::optional<StreamingContext> current_;
  std::vector<tavik_asset_streamer::LoadGroupRef> groups_;
  tavik_entity::ComponentStore components_;
  hierarchy::Hierarchy hierarchy_;
  RecordingSceneServices services_;
  std::unique_ptr<SceneSystem> scene_;
};
std::vector<std::shared_ptr<api::Device>>* SceneSystemTest::devices_ = nullptr;
TempDir* SceneSystemTest::root_ = nullptr;
Fixtures* SceneSystemTest::fixtures_ = nullptr;

TEST_F(SceneSystemTest, OneNameRequestedTwiceGivesOneRuntimeModelFromOneRequest) {
  const auto table = streaming_->table_of_contents();
  ASSERT_TRUE(table.has_value());
  const auto first = scene_->spawn_model_by_name(next(), "sphere", **table);
  const auto second = scene_->spawn_model_by_name(next(), "sphere", **table);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first, second);
  EXPECT_EQ(scene_->runtime_models().size(), 1U);
  // No frame has run yet, so the single pending load shows that the second call found the model
  // under its name and did not start a load again.
  EXPECT_EQ(scene_->pending_load_count(), 1U);
  EXPECT_FALSE(scene_->spawn_model_by_name(next(), "no-such-model", **table).has_value());
  // The reference is cached too: asking by content id finds the same model.
  EXPECT_EQ(scene_->runtime_model_for_asset(next(), ModelRef{model("sphere")}), *first);

  ASSERT_TRUE(run_until([&] { return scene_->runtime_model(*first) != nullptr; }));
  EXPECT_EQ(scene_->runtime_model(*first)->name, "sphere");
  // One entry means the mesh was created once for both requests. The recorded label contains the
  // model's name as an optional value, hence the Some(...) around it, followed by the index of the
  // mesh.
  EXPECT_EQ(services_.static_meshes, std::vector<std::string>{"Some(\"sphere\") static mesh 0"});
  EXPECT_EQ(scene_->pending_load_count(), 0U);
}

TEST_F(SceneSystemTest, TheDefaultWorldSpawnsItsModelsOnTheirEntitiesAndSetsUpItsTerrain) {
  auto asset = streaming_->load_world_asset(tavik_scene_cook::kWorldName);
  ASSERT_TRUE(asset.has_value()) << asset.error().message();
  const auto registry = tavik_world_api::build_world_component_registry(components_);
  auto entities = tavik_world_api::instantiate_world_entities(asset->entities, components_, registry);
  ASSERT_TRUE(entities.has_value()) << entities.error().report();

  scene_->process_world_components(next(), world());
  EXPECT_TRUE(services_.terrain_set_up);
  EXPECT_EQ(services_.terrain_material, fixtures_->scene.terrain_material);
  // Five spawns and the terrain's model, each its own runtime model.
  EXPECT_EQ(scene_->runtime_models().size(), 6U);
  // Six requests follow from the five spawns and the terrain. They are queued in the call itself,
  // before any model has been streamed, and the wait below ends when the queue has run dry.
  EXPECT_EQ(scene_->queued_request_count(), 6U);

  ASSERT_TRUE(run_until([&] { return scene_->queued_request_count() == 0; }));
  std::size_t spawned = 0;
  for (const tavik_entity::Entity entity : *entities) {
    // The world also holds entities without a spawn, and those have no instance to check. The
    // count compared after the loop ensures that the checks did not pass merely because nothing
    // was visited.
    if (components_.try_get<components::SpawnComponent>(entity) == nullptr) continue;
    ++spawned;
    const auto instance = scene_->spawned_instance(entity);
    ASSERT_TRUE(instance.has_value());
    const auto guarded = live(*instance);
    ASSERT_NE(guarded, nullptr);
    // The spawn entity is the instance's root entity and carries the links.
    EXPECT_FALSE(guarded->instance.entity_created);
    EXPECT_EQ(guarded->instance.root_entity, entity);
    EXPECT_EQ(components_.get<NodeComponent>(entity).node, guarded->instance.root_node);
    EXPECT_EQ(components_.get<ModelInstanceComponent>(entity).instance, *instance);
  }
  EXPECT_EQ(spawned, 5U);
  // The arm's skinned mesh is driven by its skeletal timeline; nothing was logged as an error.
  ASSERT_EQ(services_.skeletal_meshes.size(), 1U);
  EXPECT_TRUE(services_.skeletal_meshes[0].with_timeline);
  EXPECT_EQ(logged(tavik_foundation::log::Level::Error, ""), 0U);
  EXPECT_TRUE(scene_->has_animated_instances());
  // Both sequence cameras are listed, and found by name.
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < scene_->camera_count(); ++i) names.push_back(scene_->camera(i)->name);
  EXPECT_NE(std::ranges::find(names, tavik_scene_cook::kMainSequenceCamera), names.end());
  EXPECT_NE(std::ranges::find(names, tavik_scene_cook::kEggPanSequenceCamera), names.end());

  // A second terrain is refused with the warning.
  const tavik_entity::Entity extra = components_.create_entity();
  components_.add_component(extra, components::TerrainComponent{components::TerrainRef{fixtures_->scene.terrain}});
  // The frame finds the new component on its own through complete_model_instances(). The first
  // terrain is already set up, so the extra one must lead to a warning and not to a second setup.
  frame();
  EXPECT_EQ(logged(tavik_foundation::log::Level::Warn,
                   "World already has a terrain system; ignoring extra TerrainComponent."),
            1U);
}

TEST_F(SceneSystemTest, ATerrainWithoutMaterialIsSetUpWithItsModelAndNoMaterial) {
  const tavik_entity::Entity terrain = components_.create_entity();
  components_.add_component(terrain, components::TerrainComponent{components::TerrainRef{fixtures_->bare_terrain}});
  // A single frame is enough for the terrain to be set up, as its asset is read at that point. Its
  // model is streamed like any other and takes further frames, which is what the wait below is
  // for.
  frame();
  EXPECT_TRUE(services_.terrain_set_up);
  EXPECT_EQ(services_.terrain_material, std::nullopt);
  EXPECT_EQ(logged(tavik_foundation::log::Level::Error, ""), 0U);
  ASSERT_TRUE(run_until([&] { return scene_->queued_request_count() == 0; }));
  ASSERT_EQ(scene_->model_instances().size(), 1U);
  const auto instance = std::get<std::shared_ptr<GuardedModelInstance>>(scene_->model_instances()[0].second);
  EXPECT_EQ(instance->instance.nodes.size(), 4U) << "the chain model's root and three nodes";
}

TEST_F(SceneSystemTest, RemovalTakesEntitiesAtOnceAndNodesOnTheNextFrameChildrenFirst) {
  const RuntimeModelKey chain = scene_->stream_in_model_world(next(), "chain", ModelRef{fixtures_->chain});
  // The two instances differ in who owns the root entity. Here the scene system creates it and so
  // destroys it on removal; the other one is placed on an entity of the caller, which has to
  // survive.
  const ModelInstanceKey own = scene_->instantiate_model(chain, hierarchy::kIdentity);
  const tavik_entity::Entity caller = components_.create_entity();
  const ModelInstanceKey on_caller = scene_->instantiate_model(chain, hierarchy::kIdentity, caller);
  ASSERT_TRUE(run_until([&] { return live(own) != nullptr && live(on_caller) != nullptr; }));

  // A copy, because the key finds nothing after the removal and the handles in it are needed to
  // check what became of the entities and nodes.
  const ModelInstance removed = live(own)->instance;
  ASSERT_EQ(removed.nodes.size(), 4U);
  EXPECT_EQ(components_.get<NameComponent>(removed.root_entity).name, "chain");
  ASSERT_TRUE(scene_->remove_model_instance(own, components_).has_value());
  EXPECT_FALSE(exists(own));
  EXPECT_FALSE(components_.is_alive(removed.root_entity));
  for (const tavik_entity::Entity entity : removed.node_entities) EXPECT_FALSE(components_.is_alive(entity));
  // The nodes outlive the entities until the next frame. Code that runs between the removal and
  // that frame still sees live nodes whose entities are gone.
  for (const NodeHandle node : removed.nodes) EXPECT_TRUE(hierarchy_.is_live(node));
  // The chain's leaf goes before its parent, or the hierarchy would refuse it.
  frame();
  for (const NodeHandle node : removed.nodes) EXPECT_FALSE(hierarchy_.is_live(node));

  // A caller's entity stays; it only loses its node link.
  ASSERT_TRUE(scene_->remove_model_instance(on_caller, components_).has_value());
  EXPECT_TRUE(components_.is_alive(caller));
  EXPECT_EQ(components_.try_get<NodeComponent>(caller), nullptr);
  // Removing the same key again is reported as an error and changes nothing, so a caller that may
  // remove twice has to expect NotFound.
  EXPECT_EQ(scene_->remove_model_instance(on_caller, components_).error(), RemoveInstanceError::NotFound);
  frame();
}

TEST_F(SceneSystemTest, QueuedInstancesWaitForTheirModelWithoutHoldingUpTheQueue) {
  const RuntimeModelKey chain = scene_->stream_in_model_world(next(), "chain", ModelRef{fixtures_->chain});
  // The chain must be built before the others are queued. Only then can one frame be expected to
  // finish its instance while the sphere in front of it may still be loading.
  ASSERT_TRUE(run_until([&] { return scene_->runtime_model(chain) != nullptr; }));
  const RuntimeModelKey sphere = scene_->stream_in_model_world(next(), "sphere", ModelRef{model("sphere")});
  const ModelInstanceKey waiting = scene_->instantiate_model(sphere, hierarchy::kIdentity);
  const ModelInstanceKey removed = scene_->instantiate_model(sphere, hierarchy::kIdentity);
  const ModelInstanceKey ready = scene_->instantiate_model(chain, hierarchy::kIdentity);
  // Taken out while still queued. The key must not come back when the sphere lands later, which
  // the check near the end confirms.
  ASSERT_TRUE(scene_->remove_model_instance(removed, components_).has_value());
  frame();
  EXPECT_NE(live(ready), nullptr);
  // The sphere may or may not land within that one frame, so both outcomes are accepted. What
  // matters is that the chain, queued behind it, did not have to wait.
  EXPECT_TRUE(is_queued(waiting) || live(waiting) != nullptr);
  ASSERT_TRUE(run_until([&] { return live(waiting) != nullptr; }));
  EXPECT_FALSE(exists(removed));
  EXPECT_EQ(scene_->queued_request_count(), 0U);
}

TEST_F(SceneSystemTest, AHotReloadedModelKeepsItsKeysAndComesBackWhereItsRootWas) {
  kHotReload.set(true);
  const Cid v1 = model("sphere");
  const RuntimeModelKey sphere = scene_->runtime_model_for_asset(next(), ModelRef{v1});
  const tavik_entity::Entity caller = components_.create_entity();
  const ModelInstanceKey own = scene_->instantiate_model(sphere, hierarchy::kIdentity);
  const ModelInstanceKey on_caller = scene_->instantiate_model(sphere, hierarchy::kIdentity, caller);
  ASSERT_TRUE(run_until([&] { return live(own) != nullptr && live(on_caller) != nullptr; }));
  const NodeHandle root = live(own)->instance.root_node;
  hierarchy::Mat4 moved = hierarchy::kIdentity;
  // Elements 12 to 14 of the matrix hold the translation, so the root is moved to (4, 0, -2). This
  // place differs from the identity given to instantiate_model(), which shows whether a rebuild
  // takes the current transform or the requested one.
  moved[12] = 4.0F;
  moved[14] = -2.0F;
  ASSERT_TRUE(hierarchy_.update_node(root, hierarchy::node_change::Transform{moved}).has_value());
  const std::size_t cameras_before = scene_->camera_count();

  // An unknown model and an event without both ids change nothing.
  streaming_->announce_table_of_contents_changes(
      {{"models", "other", fixtures_->chain, fixtures_->sphere_v2}, {"models", "sphere", std::nullopt, v1}});
  streaming_->announce_table_of_contents_changes({{"models", "sphere", v1, fixtures_->sphere_v2}});
  // Waiting for the new content id alone would not do, as the instances are built from the model
  // in a step of their own. The condition holds once the model has its second version and both
  // keys are live.
  ASSERT_TRUE(run_until([&] {
    const auto built = scene_->runtime_model(sphere);
    return built != nullptr && built->asset.key().cid == fixtures_->sphere_v2 && live(own) != nullptr &&
           live(on_caller) != nullptr;
  }));
  // A count of one also shows that the two events announced before, the unknown name and the one
  // lacking an old id, did not start a refresh.
  EXPECT_EQ(logged(tavik_foundation::log::Level::Info, "Refreshing model 'sphere' to new head"), 1U);
  EXPECT_EQ(scene_->runtime_models().size(), 1U);
  // The new content id leads to the same runtime model key, so whoever asks for the new version
  // gets the refreshed model and not a second one.
  EXPECT_EQ(scene_->runtime_model_for_asset(next(), ModelRef{fixtures_->sphere_v2}), sphere);
  // Same keys, the moved root's place, the caller's entity again.
  const ModelInstance rebuilt = live(own)->instance;
  EXPECT_NE(rebuilt.root_node, root);
  EXPECT_EQ(hierarchy_.local_transform(rebuilt.root_node.index), moved);
  EXPECT_EQ(live(on_caller)->instance.root_entity, caller);
  EXPECT_EQ(components_.get<NodeComponent>(caller).node, live(on_caller)->instance.root_node);
  // The second version has one camera more than the first, and two instances are live: 2 x 1 = 2
  // additional cameras.
  EXPECT_EQ(scene_->camera_count(), cameras_before + 2);
  // The old nodes leave on the next frame.
  EXPECT_TRUE(hierarchy_.is_live(root));
  frame();
  EXPECT_FALSE(hierarchy_.is_live(root));
}

TEST_F(SceneSystemTest, AModelRefreshedTwiceBeforeItsFirstNewVersionLandsIsBuiltFromTheLastOnly) {
  kHotReload.set(true);
  const Cid v1 = model("sphere");
  const RuntimeModelKey sphere = scene_->runtime_model_for_asset(next(), ModelRef{v1});
  ASSERT_TRUE(run_until([&] { return scene_->runtime_model(sphere) != nullptr; }));
  // Both changes arrive in one batch: v1 to v2, then v2 to v3. The second replaces the target
  // while v2 is still being requested, so the load of v2 ends up without a use.
  streaming_->announce_table_of_contents_changes({{"models", "sphere", v1, fixtures_->sphere_v2},
                                                  {"models", "sphere", fixtures_->sphere_v2, fixtures_->sphere_v3}});
  ASSERT_TRUE(run_until([&] { return scene_->runtime_model(sphere)->asset.key().cid == fixtures_->sphere_v3; }));
  // Waited for separately, because the loads may land in either order: v2 can complete after v3 is
  // already in place, and must then be dropped instead of overwriting it.
  ASSERT_TRUE(
      run_until([&] { return logged(tavik_foundation::log::Level::Info, "Dropping stale model completion") == 1; }));
  // Built twice: the first version and the last.
  EXPECT_EQ(services_.static_meshes.size(), 2U);
}

TEST_F(SceneSystemTest, AChangedWorldRefreshesItsChangedModelsAndItsNavigationMesh) {
  kHotReload.set(true);
  const RuntimeModelKey sphere = scene_->runtime_model_for_asset(next(), ModelRef{model("sphere")});
  const RuntimeModelKey egg = scene_->runtime_model_for_asset(next(), ModelRef{model("egg")});
  ASSERT_TRUE(run_until([&] { return scene_->runtime_model(sphere) && scene_->runtime_model(egg); }));
  // An id that stands for a world which cannot be read. The event carrying it must yield a warning
  // and nothing else, and the valid event after it must still be handled.
  const Cid unreadable{tavik_content_addressable_storage::Codec::Plain256, {0x5A}};
  streaming_->announce_table_of_contents_changes({{"worlds", "orsane", fixtures_->world_v1, unreadable}});
  streaming_->announce_table_of_contents_changes({{"worlds", "orsane", fixtures_->world_v1, fixtures_->world_v2}});
  ASSERT_TRUE(run_until([&] { return scene_->runtime_model(sphere)->asset.key().cid == fixtures_->sphere_v2; }));
  EXPECT_EQ(logged(tavik_foundation::log::Level::Warn, "Failed to read world 'orsane' version"), 1U);
  // A model refreshed through a world is logged under the name of the world followed by its own,
  // unlike one refreshed through the model table.
  EXPECT_EQ(logged(tavik_foundation::log::Level::Info, "Refreshing model 'orsane/sphere' to new head"), 1U);
  // The renamed model keeps its version; the navigation mesh is refreshed once, for the readable change.
  EXPECT_EQ(scene_->runtime_model(egg)->asset.key().cid, model("egg"));
  // Fatal because the entry is read below. The old id is empty since the first version of the
  // world names no navmesh, and the new one is the id that the second version names.
  ASSERT_EQ(services_.navmesh_refreshes.size(), 1U);
  EXPECT_EQ(services_.navmesh_refreshes[0].first, std::nullopt);
  EXPECT_EQ(services_.navmesh_refreshes[0].second, fixtures_->navmesh);
}

TEST_F(SceneSystemTest, WithHotReloadOffTableChangesAreDropped) {
  const Cid v1 = model("sphere");
  const RuntimeModelKey sphere = scene_->runtime_model_for_asset(next(), ModelRef{v1});
  ASSERT_TRUE(run_until([&] { return scene_->runtime_model(sphere) != nullptr; }));
  streaming_->announce_table_of_contents_changes({{"models", "sphere", v1, fixtures_->sphere_v2}});
  // The event is consumed by this frame while the setting is still off. Without it the event would
  // still be waiting when the setting is switched on, and the model would be refreshed after all.
  frame();
  kHotReload.set(true);  // too late: the event is gone
  // A handful of frames gives a refresh that was wrongly kept the chance to show up, either as a
  // new id or as a pending load.
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(scene_->runtime_model(sphere)->asset.key().cid, v1);
  EXPECT_EQ(scene_->pending_load_count(), 0U);
}

TEST_F(SceneSystemTest, CarWheelsHangUnderTheBodyAtTheirOffsets) {
  components::CarPhysicsComponent car{};
  car.body = ModelRef{model("egg")};
  car.left_wheel = ModelRef{model("sphere")};
  car.right_wheel = ModelRef{model("ground")};
  car.transform = hierarchy::kIdentity;
  // Puts the body at x = 10 so that a wheel's local position differs from its world position. The
  // front left wheel has the local x of -0.8 and, with an unrotated body, stands at 10 - 0.8 = 9.2
  // in the world.
  car.transform[12] = 10.0F;
  car.front_left.offset = {-0.8F, -0.3F, 1.2F};
  car.front_right.offset = {0.8F, -0.3F, 1.2F};
  car.rear_left.offset = {-0.8F, -0.3F, -1.3F};
  car.rear_right.offset = {0.8F, -0.3F, -1.3F};
  const tavik_entity::Entity entity = components_.create_entity();
  components_.add_component(entity, car);
  const tavik_entity::Entity with_controls = components_.create_entity();
  components_.add_component(with_controls, car);
  // Differs from the default controls in two values, so the test can see whether registering the
  // car leaves controls that are already present alone.
  const components::CarControlsComponent held{0.5F, 0, 0, 0, false, false, true};
  components_.add_component(with_controls, held);
  // A car whose entity goes in the frame it was added never reaches physics.
  const tavik_entity::Entity short_lived = components_.create_entity();
  components_.add_component(short_lived, car);
  scene_->process_world_components(next(), world());
  // Despawned after its component was processed, when its parts have already been requested. Those
  // requests must be withdrawn along with the pending car.
  components_.despawn(short_lived);

  ASSERT_TRUE(run_until([&] { return services_.cars.size() == 2; }));
  // The wait ends as soon as two cars are there. The extra frames would bring out a late third
  // registration, which the next line would catch.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(services_.cars.size(), 2U);
  EXPECT_EQ(scene_->pending_car_count(), 0U);
  const std::array<std::array<float, 3>, 4> offsets = {car.front_left.offset, car.front_right.offset,
                                                       car.rear_left.offset, car.rear_right.offset};
  for (const auto& registered : services_.cars) {
    EXPECT_NE(registered.entity, short_lived);
    // The body's root node is the node linked to the car's entity, so moving that node moves the
    // car.
    EXPECT_EQ(registered.body, components_.get<NodeComponent>(registered.entity).node);
    EXPECT_EQ(hierarchy_.local_transform(registered.body.index)[12], 10.0F);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(hierarchy_.node(registered.wheels[i].index).parent, registered.body);
      // Compared with the local transform because the offsets are relative to the body. The wheels
      // are recorded in the order front left, front right, rear left, rear right, and the list of
      // offsets has to keep that order.
      const auto& local = hierarchy_.local_transform(registered.wheels[i].index);
      EXPECT_EQ((std::array<float, 3>{local[12], local[13], local[14]}), offsets[i]) << i;
    }
  }
  // This car came without controls and was given a set with everything at zero or off.
  EXPECT_EQ(components_.get<components::CarControlsComponent>(entity),
            (components::CarControlsComponent{0, 0, 0, 0, false, false, false}));
  EXPECT_EQ(components_.get<components::CarControlsComponent>(with_controls), held);
  // Five instances per registered car and none left of the short-lived one.
  EXPECT_EQ(scene_->model_instances().size(), 10U);

  components_.despawn(entity);
  // The loss of the entity is noticed in the frame that follows. It takes the physics body and all
  // five instances with it and leaves the other car as it is.
  frame();
  EXPECT_EQ(services_.removed_bodies, std::vector<tavik_entity::Entity>{entity});
  EXPECT_EQ(scene_->model_instances().size(), 5U);
  EXPECT_FALSE(scene_->car_instances(entity).has_value());
}

TEST_F(SceneSystemTest, CameraFourOfTwoInstancesOfAThreeCameraModelIsTheSecondInstancesSecond) {
  EXPECT_EQ(scene_->camera_count(), 0U);
  EXPECT_FALSE(scene_->camera(0).has_value());
  const RuntimeModelKey chain = scene_->stream_in_model_world(next(), std::nullopt, ModelRef{fixtures_->chain});
  const ModelInstanceKey first = scene_->instantiate_model(chain, hierarchy::kIdentity);
  // Queued instances contribute nothing.
  EXPECT_EQ(scene_->camera_count(), 0U);
  ASSERT_TRUE(run_until([&] { return live(first) != nullptr; }));
  // Requested once the first instance is live, so the order of the two in the list is settled and
  // camera indices can be predicted.
  const ModelInstanceKey second = scene_->instantiate_model(chain, hierarchy::kIdentity);
  ASSERT_TRUE(run_until([&] { return live(second) != nullptr; }));

  EXPECT_EQ(scene_->camera_count(), 6U);
  const std::vector<std::string> expected = {"first", "second", "third", "first", "second", "third"};
  // Indices run through the live instances in order and through each one's cameras: index 4 skips
  // the three of the first instance and lands on number 4 - 3 = 1 of the second, counted from
  // zero, which is "second".
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(scene_->camera(i)->name, expected[i]) << i;
  EXPECT_EQ(scene_->camera(4)->field_of_view, 0.8F);
  // Six cameras have the indices 0 to 5, so 6 is the first one out of range and gives an empty
  // result.
  EXPECT_FALSE(scene_->camera(6).has_value());
  // Removing the first instance moves the second's cameras to the front.
  ASSERT_TRUE(scene_->remove_model_instance(first, components_).has_value());
  EXPECT_EQ(scene_->camera_count(), 3U);
  EXPECT_EQ(scene_->camera(1)->name, "second");
  frame();
  // The unnamed model's root entity is named "<unnamed>".
  EXPECT_EQ(components_.get<NameComponent>(live(second)->instance.root_entity).name, "<unnamed>");
}

TEST_F(SceneSystemTest, WindMeshesArePooledUpToTheModelsInstanceLimit) {
  // The instances below are requested before the model has been streamed, so they are built from
  // the queue once it lands.
  const RuntimeModelKey windy = scene_->stream_in_model_world(next(), "windy", ModelRef{fixtures_->windy_sphere});
  std::vector<ModelInstanceKey> instances;
  for (int i = 0; i < 5; ++i) instances.push_back(scene_->instantiate_model(windy, hierarchy::kIdentity));
  ASSERT_TRUE(run_until([&] { return scene_->queued_request_count() == 0 && live(instances.back()) != nullptr; }));
  // Two wind meshes exist; the other instances share them by node index modulo 2.
  EXPECT_EQ(services_.procedural_meshes_created, 2U);
  ASSERT_EQ(services_.procedural_nodes.size(), 5U);
  // Collects the distinct meshes in the order of their first use. With a limit of two, the first
  // two instances each bring a mesh of their own, so created[0] and created[1] are those meshes in
  // order of creation.
  std::vector<hierarchy::MeshKey> created;
  for (const auto& use : services_.procedural_nodes) {
    if (std::ranges::find(created, use.mesh) == created.end()) created.push_back(use.mesh);
  }
  ASSERT_EQ(created.size(), 2U);
  for (std::size_t i = 2; i < 5; ++i) {
    const auto& use = services_.procedural_nodes[i];
    // A node with index 7, for example, gives 7 % 2 = 1 and uses created[1]. Sharing depends on
    // the node's index and not on the instance's position among the five.
    EXPECT_EQ(use.mesh, created[use.node.index % 2]) << i;
  }
  // A removed instance detaches its node from its wind mesh on the next frame.
  const NodeHandle node = services_.procedural_nodes[4].node;
  ASSERT_TRUE(scene_->remove_model_instance(instances.back(), components_).has_value());
  frame();
  // Attaching and detaching are recorded in the same list. Five attachments came first, so the
  // sixth entry is the detachment of the removed instance's node.
  ASSERT_EQ(services_.procedural_nodes.size(), 6U);
  EXPECT_FALSE(services_.procedural_nodes[5].added);
  EXPECT_EQ(services_.procedural_nodes[5].node, node);
}

TEST_F(SceneSystemTest, ASkinnedMeshWhoseAnimationIsNoTimelineIsCreatedWithoutOneAndLogged) {
  const RuntimeModelKey arm = scene_->stream_in_model_world(next(), "arm", ModelRef{fixtures_->unbound_arm});
  // The empty argument means that no entity is supplied and one is created. The last argument asks
  // for the animation to start paused, which is checked on the controller below.
  const ModelInstanceKey instance = scene_->instantiate_model(arm, hierarchy::kIdentity, std::nullopt, true);
  ASSERT_TRUE(run_until([&] { return live(instance) != nullptr; }));
  ASSERT_EQ(services_.skeletal_meshes.size(), 1U);
  EXPECT_FALSE(services_.skeletal_meshes[0].with_timeline);
  EXPECT_EQ(services_.skeletal_meshes[0].name, "arm skeletal mesh 0");
  EXPECT_EQ(logged(tavik_foundation::log::Level::Error, "Skeletal mesh without timeline"), 1U);
  // The animation became a controller entity named after the model, driving the arm's node.
  const ModelInstance record = live(instance)->instance;
  ASSERT_EQ(record.animation_targets.size(), 1U);
  // std::get throws if the target is of another kind, so this line also checks that the animation
  // was given an entity of its own.
  const auto target = std::get<tavik_entity::Entity>(record.animation_targets[0]);
  EXPECT_EQ(components_.get<NameComponent>(target).name, "arm");
  const auto& controller = components_.get<animation_composer::AnimationControllerComponent>(target);
  EXPECT_EQ(controller.time, 0.0F);
  EXPECT_EQ(controller.speed, 1.0F);
  EXPECT_TRUE(controller.paused) << "as the request asked";
  EXPECT_TRUE(controller.loop_animation);
  EXPECT_TRUE(controller.animation_handle.has_value());
}

// Faults of the stream-in path: each case ends with nothing left waiting and no stop.
TEST_F(SceneSystemTest, FailedUnloadedAndUnreadableInputsLeaveNothingWaiting) {
  const Cid missing{tavik_content_addressable_storage::Codec::Plain256, {0xAB, 0xCD}};
  // A model that fails to load: logged, and its queued instance dropped.
  const RuntimeModelKey failed = scene_->stream_in_model_world(next(), "missing", ModelRef{missing});
  const ModelInstanceKey orphan = scene_->instantiate_model(failed, hierarchy::kIdentity);
  ASSERT_TRUE(run_until([&] { return !exists(orphan); }));
  EXPECT_EQ(logged(tavik_foundation::log::Level::Error, "Model Some(\"missing\")"), 1U);
  EXPECT_EQ(scene_->pending_load_count(), 0U);

  // Unloading a model that is still streaming drops its load and its queued instances.
  const RuntimeModelKey unloaded = scene_->stream_in_model_world(next(), "egg", ModelRef{model("egg")});
  const ModelInstanceKey never = scene_->instantiate_model(unloaded, hierarchy::kIdentity);
  scene_->unload_model(unloaded);
  EXPECT_FALSE(exists(never));
  EXPECT_EQ(scene_->pending_load_count(), 0U);
  EXPECT_FALSE(scene_->has_runtime_model_slot(unloaded));
  // The load was already on its way when the model was unloaded. These frames let it land, and its
  // arrival must neither bring the model back nor add anything to the queue.
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(scene_->queued_request_count(), 0U);

  // A terrain whose asset cannot be read is logged and skipped.
  const tavik_entity::Entity terrain = components_.create_entity();
  components_.add_component(terrain, components::TerrainComponent{components::TerrainRef{missing}});
  frame();
  EXPECT_FALSE(services_.terrain_set_up);
  EXPECT_EQ(logged(tavik_foundation::log::Level::Error, "Failed to read terrain asset"), 1U);
  EXPECT_TRUE(scene_->model_instances().empty());
}

TEST_F(SceneSystemTest, ARepeatedSpawnReplacesTheEarlierInstanceAndADeadEntityLosesIt) {
  const tavik_entity::Entity entity = components_.create_entity();
  const components::SpawnComponent spawn{ModelRef{fixtures_->chain}, hierarchy::kIdentity};
  components_.add_component(entity, spawn);
  ASSERT_TRUE(run_until([&] {
    const auto instance = scene_->spawned_instance(entity);
    return instance && live(*instance) != nullptr;
  }));
  const ModelInstanceKey earlier = *scene_->spawned_instance(entity);
  components_.remove_component<components::SpawnComponent>(entity);
  // Gives the scene system a frame in which to react to the missing component, so that the check
  // below would notice an instance removed too early.
  frame();
  // Losing only the spawn component keeps the instance.
  EXPECT_NE(live(earlier), nullptr);
  components_.add_component(entity, spawn);
  // The key comparison is needed because the entity still refers to the earlier instance at first,
  // and that one is live too. Without it the wait would end before the replacement had happened.
  ASSERT_TRUE(run_until([&] {
    const auto instance = scene_->spawned_instance(entity);
    return instance && *instance != earlier && live(*instance) != nullptr;
  }));
  EXPECT_FALSE(exists(earlier));
  EXPECT_EQ(scene_->model_instances().size(), 1U);

  components_.despawn(entity);
  frame();
  EXPECT_TRUE(scene_->model_instances().empty());
  EXPECT_FALSE(scene_->spawned_instance(entity).has_value());
}

// The scene system on a real world: the model's mesh is composed by the
// world's mesh composer, and the world's update registers the instance's node.
TEST_F(SceneSystemTest, InstancesOfAWorldAreDrawnByItsUpdate) {
  auto shaders = tavik_shader_database::open_local_shader_database(TAVIK_TEST_SHADER_STORE, devices_->at(0),
                                                                   tavik_shader_database::kLocalShaderDatabaseTimeLimit,
                                                                   tavik_shader_database::PipelineCreation::OnFirstUse);
  ASSERT_TRUE(shaders.has_value()) << shaders.error().message;
  auto log = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<world::World> target = world::World::create(
      {.device = devices_->at(0), .shaders = shaders->database.get(), .freelist_pipeline = nullptr},
      world::testing::recording_neighbours(log, devices_->at(0)));
  // Connects the scene system to the real world: scene_world() takes the place of world() from the
  // fixture, so entities and nodes end up in `target` and must be looked up there.
  WorldSceneServices services(*target, *streaming_, services_);
  world::WorldGpuContext gpu;
  gpu.device = devices_->at(0);
  gpu.queue = devices_->at(0)->graphics_queue();
  gpu.shaders = shaders->database.get();
  const tavik_global_time::GlobalTime time{std::nullopt, tavik_global_time::GlobalTimeTrackingFlags::NONE};
  world::WorldUpdateParams params;
  // Keeps the order of frame(): loads land, instances are completed, and then the world updates.
  // An instance completed here is registered by the update of the same frame. The submission is
  // waited for, so frames do not overlap on the GPU.
  const auto world_frame = [&] {
    streaming_->update();
    scene_->complete_model_instances(next(), services.scene_world());
    auto submitted = target->update(gpu.queue->create_command_buffer(), gpu, time, params, nullptr);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(submitted));
    gpu.queue->submit(std::move(list), {})->wait();
  };

  const RuntimeModelKey sphere = scene_->stream_in_model_world(next(), "sphere", ModelRef{model("sphere")});
  const ModelInstanceKey instance = scene_->instantiate_model(sphere, hierarchy::kIdentity);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (target->nodes_with_mesh_count() == 0 && std::chrono::steady_clock::now() < deadline) world_frame();
  ASSERT_NE(live(instance), nullptr);
  EXPECT_EQ(target->nodes_with_mesh_count(), 1U);
  EXPECT_EQ(target->components().get<NameComponent>(live(instance)->instance.root_entity).name, "sphere");
  const auto mesh = scene_->runtime_model(sphere)->static_meshes.begin()->second;
  // Present once the mesh composer has composed the mesh, so this shows that the model's handle is
  // one the world itself knows.
  EXPECT_NE(target->mesh_composer().mesh_data(mesh.key()), nullptr);

  // The world editor's inspector describes the node's mesh from the world's mesh composer and database.
  {
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800.0F, 600.0F);
    // Keeps ImGui from reading or writing a settings file, which could carry window state from one
    // run to another.
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Called for its side effect: it builds the font atlas. ImGui needs a built atlas before a
    // frame starts, and there is no renderer backend here that would see to it. The pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    hierarchy_visualizer::NodeVisualizationSettings visualization;
    NodeHandle mesh_node = live(instance)->instance.root_node;
    for (const NodeHandle node : live(instance)->instance.nodes) {
      // Picks the node that carries the mesh, as the inspector's mesh section needs one. The root
      // is only the fallback; one node with a mesh was counted above, so the choice is
      // unambiguous.
      if (target->hierarchy().node(node.index).mesh) mesh_node = node;
    }
    hierarchy_visualizer::NodeSelection selection = hierarchy_visualizer::node_selection::Node{mesh_node};
    std::optional<world_editor::ForcedLod> forced;
    bool removed = false;
    std::vector<ModelInstanceKey> emptied;
    world_editor::NodeInspectorContext inspector{visualization,
                                                 selection,
                                                 target->hierarchy(),
                                                 &target->mesh_composer(),
                                                 &target->mesh_database(),
                                                 forced,
                                                 removed,
                                                 scene_.get(),
                                                 emptied,
                                                 &target->world_geometry_instance_indices()};
    std::string shown;
    // Drawn twice because ImGui lays out a new window from the content of its first frame. `shown`
    // is overwritten on each pass, so the checks look at the second one.
    for (int i = 0; i < 2; ++i) {
      ImGui::NewFrame();
      ImGui::Begin("Panel");
      ImGui::LogToBuffer();
      world_editor::node_inspector_ui(inspector);
      // Copied before LogFinish(), which empties the log buffer.
      shown = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
      ImGui::EndFrame();
    }
    // "World Info" lists the loaded mesh with its one instance.
    // The window ends the log itself, which hands the text to the clipboard.
    std::string info;
    io.ClipboardUserData = &info;
    // The lambda captures nothing so that it converts to ImGui's plain function pointer. It
    // reaches `info` through ClipboardUserData, so `info` has to exist for as long as the context
    // may write to the clipboard.
    io.SetClipboardTextFn = [](void* text, const char* logged) { *static_cast<std::string*>(text) = logged; };
    for (int i = 0; i < 2; ++i) {
      ImGui::NewFrame();
      ImGui::Begin("Capture");
      ImGui::LogToClipboard();
      target->info_ui(nullptr, hierarchy_visualizer::node_selection::None{});
      ImGui::LogFinish();
      ImGui::End();
      ImGui::EndFrame();
    }
    // Destroyed before the fatal assertion below, which returns from the test at once and would
    // otherwise leave the context behind.
    ImGui::DestroyContext(imgui);
    const world::StreamedMesh* streamed = target->mesh_composer().streamed_mesh(mesh.key());
    ASSERT_NE(streamed, nullptr);
    EXPECT_NE(info.find("Num mesh instances: 1"), std::string::npos) << info;
    const std::string row =
        fmt::format("{} instances: 1 total triangles: {}", streamed->name, world::mesh_triangle_count(*streamed));
    // Makes the row above meaningful: with a count of zero the text could match although no
    // triangles had been counted.
    EXPECT_GT(world::mesh_triangle_count(*streamed), 0U);
    EXPECT_NE(info.find(row), std::string::npos) << row << "\nin:\n" << info;
    // The panel was drawn twice but the statistics were computed once, so the second frame used
    // the result of the first.
    EXPECT_EQ(target->mesh_instance_stats_view().computations(), 1U);
    EXPECT_NE(shown.find(" Emissive Mesh Parts: 0"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" Mesh: `"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  Mesh Type: Default"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  Total instances of mesh: 1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  Vertex Animation: None"), std::string::npos) << shown;
  }

  // Removed: its node leaves the world's lists with the next frames.
  ASSERT_TRUE(scene_->remove_model_instance(instance, target->components()).has_value());
  // Two frames, since removal takes two steps: the entities go at once, the nodes with a following
  // frame, and the world's lists catch up in its update.
  world_frame();
  world_frame();
  EXPECT_EQ(target->nodes_with_mesh_count(), 0U);
  // The world, the shader database and the context leave scope next, and the GPU must not be using
  // their resources at that point.
  tavik_render_backend_vulkan::test_support::wait_for_idle(*gpu.queue);
}

// A mesh requested before its data arrived waits in the world's mesh database
// for the mesh store's streamed-in event; the update after it composes the
// mesh for every request, in order, and gives it its bottom-level structures.
TEST_F(SceneSystemTest, AMeshRequestedBeforeItsDataArrivesIsComposedAfterItsStreamedInEvent) {
  const auto& device = devices_->at(0);
  if (!device->capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device has no ray queries";
  auto shaders = tavik_shader_database::open_local_shader_database(TAVIK_TEST_SHADER_STORE, device,
                                                                   tavik_shader_database::kLocalShaderDatabaseTimeLimit,
                                                                   tavik_shader_database::PipelineCreation::OnFirstUse);
  ASSERT_TRUE(shaders.has_value()) << shaders.error().message;
  auto log = std::make_shared<std::vector<std::string>>();
  auto neighbours = world::testing::recording_neighbours(log, device);
  auto blases =
      std::make_unique<world::ComposedBlases>(device, shaders->database->get_pipeline("patch_freelist_buffer"));
  // Taken before ownership moves into the world. The reference stays valid because moving a
  // unique_ptr does not move the object it owns; it must not be used after the world is gone.
  const world::ComposedBlases& composed_blases = *blases;
  neighbours.blas_composer = std::move(blases);
  auto created =
      world::World::create({.device = device, .shaders = shaders->database.get(), .freelist_pipeline = nullptr},
                           std::move(neighbours), *streaming_);
  ASSERT_TRUE(created.has_value());
  world::World& target = **created;
  const auto builder = tavik_acceleration_structures::native::AccelerationStructureBuilderNativeDevice::create(*device);
  StreamingWorldFrames world_frame(target, *streaming_, device, shaders->database.get());
  // Stored as a plain pointer, so `builder` has to stay alive for as long as frames are run.
  world_frame.params.acceleration_structure_builder = builder.get();

  auto& store = tavik_asset_streamer::TypedAssetStore<StreamedMesh>::get(*streaming_->asset_database());
  const MeshHandle handle = next().request_asset<StreamedMesh>(fixtures_->sphere_mesh);
  // Holds because the streaming system has not been updated since the request. Running a frame
  // before this point could deliver the data and the test would no longer cover the waiting case.
  ASSERT_FALSE(store.try_get(handle.key()).has_value()) << "requested before its data arrived";
  // Two meshes are created from one handle, each with a key of its own. Both must be served by the
  // single event for that handle.
  const std::array<SharedMesh, 2> meshes{target.mesh_composer().create_streamed_mesh("first", handle.key(), store),
                                         target.mesh_composer().create_streamed_mesh("second", handle.key(), store)};
  // Checked before the first frame: its streaming update may already deliver the data.
  EXPECT_EQ(target.mesh_database().pending_count(), 2u) << "both wait for the event";
  EXPECT_EQ(target.mesh_composer().mesh_data(meshes[0].key()), nullptr);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  const auto composed = [&] {
    return std::ranges::all_of(meshes, [&](const SharedMesh& mesh) { return composed_blases.has_blas(mesh.key()); });
  };
  // The condition covers both meshes, so the loop does not end when just the first has its
  // structure. The deadline keeps a lost event from hanging the test.
  while (!composed() && std::chrono::steady_clock::now() < deadline) {
    world_frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(composed()) << "the streamed mesh reaches the BLAS composer";
  EXPECT_EQ(target.mesh_database().pending_count(), 0u);
  const auto first = target.mesh_composer().mesh_data(meshes[0].key());
  const auto second = target.mesh_composer().mesh_data(meshes[1].key());
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // Database keys grow as meshes are added, so the smaller key belongs to the mesh that was
  // composed first.
  EXPECT_LT(first->database_key, second->database_key) << "served in request order";
  // The composed mesh carries the name stored in the asset, not the name "first" given with the
  // request.
  EXPECT_EQ(target.mesh_composer().streamed_mesh(meshes[0].key())->name, store.try_get(handle.key()).value()->name);
  tavik_render_backend_vulkan::test_support::wait_for_idle(*world_frame.gpu.queue);
}

// A loaded world asset with a navmesh gives the world its navigation world:
// the tiles stream in, an agent walks on them with its node, and a newer
// version of the world swaps in the tiles its navmesh adds.
TEST_F(SceneSystemTest, AWorldWhoseAssetHasANavmeshWalksItsAgentsOnIt) {
  auto shaders = tavik_shader_database::open_local_shader_database(TAVIK_TEST_SHADER_STORE, devices_->at(0),
                                                                   tavik_shader_database::kLocalShaderDatabaseTimeLimit,
                                                                   tavik_shader_database::PipelineCreation::OnFirstUse);
  ASSERT_TRUE(shaders.has_value()) << shaders.error().message;
  auto log = std::make_shared<std::vector<std::string>>();
  auto created = world::World::create(
      {.device = devices_->at(0), .shaders = shaders->database.get(), .freelist_pipeline = nullptr},
      world::testing::recording_neighbours(log, devices_->at(0)), *streaming_);
  ASSERT_TRUE(created.has_value());
  world::World& target = **created;
  WorldSceneServices services(target, *streaming_, services_);
  StreamingWorldFrames world_frame(target, *streaming_, devices_->at(0), shaders->database.get());

  // Before any world asset the world has no navigation world and updates without one.
  world_frame();
  EXPECT_EQ(target.world_navmesh().nav_world(), nullptr);

  auto stored = streaming_->content_store()->get(fixtures_->walkable_world);
  ASSERT_TRUE(stored.has_value());
  // The store returns the archived form, so the asset is unwrapped in stages: stored bytes,
  // archived object, raw data, and then the world asset. Each stage can fail and is checked before
  // the next one uses its result.
  auto object = tavik_content_addressable_storage::ArchivedObject::from_bytes((*stored)->bytes());
  ASSERT_TRUE(object.has_value());
  auto asset = tavik_world_api::deserialize_world_asset(object->raw_data());
  ASSERT_TRUE(asset.has_value() && asset->navmesh.has_value());
  target.record_navmesh(asset->navmesh->cid, next());
  // The navigation world exists as soon as the header has been recorded, while its tiles arrive
  // with later frames. The pointer is kept to show later that a refresh and a failed read both
  // leave the same object in place.
  nav_world::NavWorld* nav = target.world_navmesh().nav_world();
  ASSERT_NE(nav, nullptr);
  EXPECT_EQ(target.world_navmesh().navmesh_id(), fixtures_->one_tile_navmesh);

  const NodeHandle node = target.hierarchy().add_node({hierarchy::kIdentity, std::nullopt, target.hierarchy().root()});
  auto start = hierarchy::kIdentity;
  start[12] = 2.0F, start[14] = 5.0F;
  ASSERT_TRUE(target.hierarchy().update_node(node, hierarchy::node_change::Transform{start}).has_value());
  const tavik_entity::Entity walker = target.components().create_entity();
  target.components().add_component(walker, NodeComponent{node});
  // The target is (8, 0, 5) and the node starts at (2, 0, 5), so the agent has to move along x
  // alone. That is why z is later expected to be close to its starting value.
  target.components().add_component(walker, nav_world::NavAgentComponent{{8.0F, 0.0F, 5.0F}, 0.3F, 2.0F, 4.0F});
  // One deadline serves both loops, so the walk and the arrival of the second tile share a single
  // minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Reached when x lies within 0.3 of the target, that is between 7.7 and 8.3. An exact comparison
  // would not do for an agent that moves in steps.
  const auto walked = [&] { return std::abs(target.hierarchy().world_transform(node)[12] - 8.0F) < 0.3F; };
  while (!walked() && std::chrono::steady_clock::now() < deadline) world_frame();
  EXPECT_TRUE(nav->has_tile(0, 0));
  EXPECT_TRUE(walked()) << target.hierarchy().world_transform(node)[12];
  EXPECT_NEAR(target.hierarchy().world_transform(node)[14], 5.0F, 0.3F);

  // The world asset's new version names the two-tile navmesh: the new tile is streamed in.
  services.refresh_navmesh(fixtures_->one_tile_navmesh, fixtures_->two_tile_navmesh, next());
  while (!nav->has_tile(1, 0) && std::chrono::steady_clock::now() < deadline) world_frame();
  EXPECT_TRUE(nav->has_tile(1, 0));
  EXPECT_EQ(target.world_navmesh().navmesh_id(), fixtures_->two_tile_navmesh);

  // A navmesh that cannot be read is logged, and the world keeps its navigation world.
  const Cid missing{tavik_content_addressable_storage::Codec::Plain256, {0xAB, 0xCD}};
  target.record_navmesh(missing, next());
  EXPECT_EQ(target.world_navmesh().nav_world(), nav);
  // Counted by hand because logged() accepts the scene system's log target only, and this count is
  // to include the message whatever target it was logged under.
  std::size_t errors = 0;
  for (const auto& record : capture_logs().records()) {
    errors += record.level == tavik_foundation::log::Level::Error &&
              record.message.starts_with("Failed to read the world navmesh header:");
  }
  EXPECT_EQ(errors, 1U);
  tavik_render_backend_vulkan::test_support::wait_for_idle(*world_frame.gpu.queue);
}

}  // namespace
}  // namespace tavik_scene_runtime::scene_system
