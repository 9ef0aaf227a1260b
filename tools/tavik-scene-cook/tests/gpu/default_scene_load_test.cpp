// The cooked default scene streamed onto a real device (lavapipe with the
// validation layer), the way the benchmark finds it: the recipe installed, the
// world looked up by name, its models, material lists, terrain material, sky
// image and colour cube requested. Every load ends ready, the meshes carry
// their levels of detail and clusters, and both sequence cameras come with
// their animations. The benchmark scene the build cooked into the program's
// store streams the same way and holds what the benchmark needs of it,
// counted through the engine's own readers, and its meshes' coarser levels of
// detail keep every island of their finest level.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "level_islands.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_entity/component_store.hpp"
#include "tavik_entity/components.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_hdri_streamer/hdri.hpp"
#include "tavik_material_streamer/material_list.hpp"
#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_model_streamer/camera.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_model_streamer/model.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_scene_runtime/navigation_world_navmesh.hpp"
#include "tavik_source_root.hpp"
#include "tavik_streaming_system/streaming_system.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"
#include "tavik_terrain_streamer/terrain_material.hpp"
#include "tavik_texture_streamer/texture_streamer.hpp"
#include "tavik_world_api/components.hpp"
#include "tavik_world_api/world_loading.hpp"

namespace tavik_scene_cook {
namespace {

namespace api = tavik_render_backend_api;
namespace streamer = tavik_asset_streamer;
namespace vk_support = tavik_render_backend_vulkan::test_support;
namespace toc = tavik_table_of_contents;
using tavik_foundation::testing::TempDir;
using tavik_model_streamer::StreamedAnimation;
using tavik_model_streamer::StreamedSkeleton;
using tavik_model_streamer::camera::StreamedCameraAnimation;
using tavik_model_streamer::mesh::StreamedMesh;
using tavik_model_streamer::model::StreamedModel;
using tavik_streaming_system::StreamingSystem;

class DefaultSceneLoadTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { devices_ = vk_support::create_test_devices("tavik-scene-cook-gpu-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }

 protected:
  void SetUp() override { ASSERT_FALSE(devices_->empty()); }
  void TearDown() override { vk_support::expect_no_validation_errors(); }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* DefaultSceneLoadTest::devices_ = nullptr;

// One requested asset, however typed: its status and failure text by key.
struct Watched {
  std::string what;
  std::function<streamer::AssetStatus()> status;
  std::function<std::optional<std::string>()> failure;
};

template <class T>
Watched watch(streamer::AssetDatabase& database, std::string what, const streamer::AssetHandle<T>& handle) {
  auto& store = streamer::TypedAssetStore<T>::get(database);
  const streamer::AssetKey key = handle.key();
  return Watched{std::move(what), [&store, key] { return store.status(key); },
                 [&store, key] { return store.failure(key); }};
}

// Runs frames until nothing watched is pending, for at most `bound`.
void run_until_settled(StreamingSystem& system, const std::vector<Watched>& watched,
                       std::chrono::seconds bound = std::chrono::minutes(1)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    system.update();
    if (std::ranges::none_of(watched, [](const Watched& w) { return w.status() == streamer::AssetStatus::Pending; })) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Every level of detail of `mesh` resolves, through the offsets the world's
// level-of-detail table gives its parts, to a part record of the mesh's own
// that covers that level's indices: the records the world uploads as the
// mesh's range of "Mesh Parts", which the lighting reads hits through.
void expect_every_lod_has_its_own_part_records(const StreamedMesh& mesh, const std::string& model) {
  SCOPED_TRACE(model + ": mesh " + mesh.name);
  std::uint64_t parts = 0;
  for (std::size_t lod = 0; lod < mesh.num_mesh_parts_per_lod.size(); ++lod) {
    for (std::uint32_t part = 0; part < mesh.num_mesh_parts_per_lod[lod]; ++part) {
      const std::size_t record = std::size_t{mesh.lod_part_offsets[lod]} + part;
      ASSERT_LT(record, mesh.mesh_part_buffer.size()) << "LOD " << lod << " part " << part;
      const auto& lodded = mesh.mesh_part(part, lod);
      const auto& words = mesh.mesh_part_buffer[record].words;
      EXPECT_EQ(words[1], lodded.index_byte_offset / 4) << "LOD " << lod << " part " << part << ": first index";
      EXPECT_EQ(words[2], lodded.triangle_count * 3) << "LOD " << lod << " part " << part << ": index count";
      ++parts;
    }
  }
  EXPECT_EQ(mesh.mesh_part_buffer.size(), parts) << "part records without a LOD";
  EXPECT_EQ(mesh.mesh_part_primitive_count.size(), parts) << "one primitive count per part";
}

// Streams the scene cooked under `root` as the benchmark would, drawing meshes
// through their clusters or through the classic buffers.
void load_and_check(const std::filesystem::path& root, const CookedScene& scene,
                    const std::shared_ptr<api::Device>& device, bool meshlet_rendering) {
  SCOPED_TRACE(meshlet_rendering ? "cluster rendering" : "classic rendering");
  StreamingSystem system({.local_asset_store_root = {root}, .integrity_check = true});
  // The streaming system brings the loaders of every asset type of the scene.
  streamer::AssetDatabase& database = *system.asset_database();

  tavik_streaming_system::BuildRecipe recipe;
  recipe.shader_targets = {tavik_workspace_recipe::ShaderTarget::SpirV};
  ASSERT_TRUE(system.set_build_recipe(recipe).has_value());
  auto world = system.load_world_asset(kWorldName);
  ASSERT_TRUE(world.has_value()) << world.error().message();
  auto table = system.table_of_contents();
  ASSERT_TRUE(table.has_value());

  streamer::StreamingContext context = system.request(device, false, meshlet_rendering);

  std::vector<Watched> watched;
  std::vector<std::pair<std::string, streamer::AssetHandle<StreamedModel>>> models;
  for (const auto& [name, ref] : world->models) {
    models.emplace_back(name, context.request_asset<StreamedModel>(ref.cid));
    watched.push_back(watch(database, "model " + name, models.back().second));
  }
  std::vector<streamer::AssetHandle<tavik_material_streamer::StreamedMaterialListAsset>> lists;
  for (const auto& [name, cid] : scene.material_lists) {
    lists.push_back(context.request_asset<tavik_material_streamer::StreamedMaterialListAsset>(cid));
    watched.push_back(watch(database, "material list " + name, lists.back()));
  }
  watched.push_back(
      watch(database, "terrain material",
            context.request_asset<tavik_terrain_streamer::StreamedTerrainMaterialAsset>(scene.terrain_material)));
  const auto sky = (*table)->entries_of(toc::AssetSection::Hdris, kSkyImageName);
  const auto cube = (*table)->entries_of(toc::AssetSection::ColorCubes, kColorCubeName);
  ASSERT_TRUE(sky.has_value() && !sky->history.empty());
  ASSERT_TRUE(cube.has_value() && !cube->history.empty());
  watched.push_back(
      watch(database, "sky image", context.request_asset<tavik_hdri_streamer::Hdri>(sky->history.back())));
  watched.push_back(watch(database, "colour cube",
                          context.request_asset<tavik_color_grading_streamer::ColorCube>(cube->history.back())));

  run_until_settled(system, watched);
  for (const Watched& w : watched) {
    EXPECT_EQ(w.status(), streamer::AssetStatus::Ready) << w.what << ": " << w.failure().value_or("still pending");
  }
  EXPECT_TRUE(context.group()->failures().empty());

  auto& model_store = streamer::TypedAssetStore<StreamedModel>::get(database);
  auto& mesh_store = streamer::TypedAssetStore<StreamedMesh>::get(database);
  auto& camera_store = streamer::TypedAssetStore<StreamedCameraAnimation>::get(database);
  std::map<std::string, double> sequence_seconds;
  for (const auto& [name, handle] : models) {
    const auto model = model_store.try_get(handle.key());
    ASSERT_TRUE(model.has_value()) << name;
    // A visible model has its dependencies in: meshes with levels of detail and clusters.
    for (const auto& [key, mesh_handle] : (*model)->meshes) {
      const auto mesh = mesh_store.try_get(mesh_handle.key());
      ASSERT_TRUE(mesh.has_value()) << name;
      EXPECT_GE((*mesh)->num_mesh_parts_per_lod.size(), 2u) << name;
      expect_every_lod_has_its_own_part_records(**mesh, name);
      ASSERT_TRUE((*mesh)->cluster_metadata.has_value()) << name;
      EXPECT_GT((*mesh)->cluster_metadata->word_0, 0u) << name;
      // Cluster rendering skips the classic buffers and keeps the id of the bulk pages.
      EXPECT_EQ((*mesh)->buffers.positions == nullptr, meshlet_rendering) << name;
      EXPECT_EQ((*mesh)->cluster_pages.has_value(), meshlet_rendering) << name;
      // The bulk pages are packed pages the cluster world can stream, one descriptor per cluster.
      ASSERT_EQ((*mesh)->cluster_page_layout.has_value(), meshlet_rendering) << name;
      if (meshlet_rendering) {
        const auto& layout = *(*mesh)->cluster_page_layout;
        ASSERT_TRUE(layout.has_value()) << name << ": " << layout.error();
        EXPECT_EQ(layout->cluster_count, (*mesh)->cluster_metadata->word_0) << name;
        EXPECT_GT(layout->page_count, 0u) << name;
        // A tree the level-of-detail passes descend: every cluster in one group, from the one root.
        EXPECT_EQ(layout->children.size(), layout->cluster_count) << name;
        EXPECT_EQ((*mesh)->cluster_metadata->roots, std::vector<std::uint32_t>{layout->root_group}) << name;
        EXPECT_GE(layout->level_count, 1u) << name;
      }
    }
    if (name == "arm") {
      EXPECT_EQ((*model)->skeletons.size(), 1u);
      EXPECT_EQ((*model)->animations.size(), 1u);
    }
    for (const auto& camera : (*model)->cameras) {
      ASSERT_TRUE(camera.animation.has_value()) << camera.name;
      const auto animation = camera_store.try_get(camera.animation->key());
      ASSERT_TRUE(animation.has_value()) << camera.name;
      sequence_seconds[camera.name] = (*animation)->duration.as_seconds();
    }
  }
  const std::map<std::string, double> expected{{std::string(kMainSequenceCamera), 16.0},
                                               {std::string(kEggPanSequenceCamera), 8.0}};
  EXPECT_EQ(sequence_seconds, expected);

  // Material lists show with their textures, which are resident on the device.
  auto& list_store = streamer::TypedAssetStore<tavik_material_streamer::StreamedMaterialListAsset>::get(database);
  auto& texture_store = streamer::TypedAssetStore<tavik_texture_streamer::StreamedTextureAsset>::get(database);
  std::size_t emissive = 0;
  for (const auto& handle : lists) {
    const auto list = list_store.try_get(handle.key());
    ASSERT_TRUE(list.has_value());
    for (const auto& material : (*list)->materials) {
      if (material.radiance != std::array<float, 3>{}) ++emissive;
      if (!material.layers[0].base_color_texture) continue;
      const auto texture = texture_store.try_get(material.layers[0].base_color_texture->key());
      ASSERT_TRUE(texture.has_value()) << material.name;
      EXPECT_NE((*texture)->texture, nullptr) << material.name;
    }
  }
  EXPECT_EQ(emissive, 1u);
}

TEST_F(DefaultSceneLoadTest, TheWorldLoadsWithNoFailedLoadAndBothSequenceCameras) {
  TempDir dir("tavik-scene");
  CookedScene scene;
  {
    auto store = CookedStore::open(dir.path(), CookedStore::Mode::OpenOrCreate);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    auto cooked = cook_default_scene(*store);
    ASSERT_TRUE(cooked.has_value()) << cooked.error().message;
    scene = std::move(*cooked);
  }
  for (const bool meshlet_rendering : {false, true})
    load_and_check(dir.path(), scene, devices_->at(0), meshlet_rendering);
}

// The benchmark scene as the build cooked it: streamed with integrity checks,
// every model, its meshes, material list and textures, the terrain, the sky
// and both colour cubes end ready within the loading screen's time, and the
// world holds the scene's minimums.
// The benchmark scene's levels of detail as the build stored them (the levels
// the ray-traced world designates by distance): every coarser level of every
// mesh keeps each island of its finest level, a trunk beside its crown as much
// as a wall, with at least half its surface and nine tenths of its box.
TEST_F(DefaultSceneLoadTest, TheBenchmarkLevelsOfDetailKeepEveryIsland) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  StreamingSystem system({.local_asset_store_root = {TAVIK_BUILD_BENCHMARK_STORE}, .integrity_check = true});
  tavik_streaming_system::BuildRecipe recipe;
  recipe.shader_targets = {tavik_workspace_recipe::ShaderTarget::SpirV};
  ASSERT_TRUE(system.set_build_recipe(recipe).has_value());
  auto world = system.load_world_asset(kWorldName);
  ASSERT_TRUE(world.has_value()) << world.error().message();
  // The meshes keep their CPU copy, which holds every level's indices.
  streamer::StreamingContext context = system.request(devices_->at(0), true, false);
  streamer::AssetDatabase& database = *system.asset_database();
  std::vector<Watched> watched;
  std::map<std::string, streamer::AssetHandle<StreamedModel>> models;
  for (const auto& [name, ref] : world->models) {
    models.emplace(name, context.request_asset<StreamedModel>(ref.cid));
    watched.push_back(watch(database, "model " + name, models.at(name)));
  }
  run_until_settled(system, watched, std::chrono::seconds(90));
  auto& model_store = streamer::TypedAssetStore<StreamedModel>::get(database);
  auto& mesh_store = streamer::TypedAssetStore<StreamedMesh>::get(database);
  std::size_t levels_checked = 0;
  std::map<std::string, double> worst_area;  // the smallest share of an island's surface a level keeps, per model
  for (const auto& [name, handle] : models) {
    const auto model = model_store.try_get(handle.key());
    ASSERT_TRUE(model.has_value()) << name;
    // The lake alone takes the procedural water normal map, through its model's override of its material.
    const auto& overrides = (*model)->material_overrides;
    const bool procedural = overrides && std::ranges::any_of(*overrides, [](const auto& o) {
                              return o.name == "water" && o.procedural_material_type == std::optional<std::uint8_t>(0);
                            });
    EXPECT_EQ(procedural, name == "water") << name;
    for (const auto& [key, mesh_handle] : (*model)->meshes) {
      const auto mesh = mesh_store.try_get(mesh_handle.key());
      ASSERT_TRUE(mesh.has_value()) << name;
      ASSERT_TRUE((*mesh)->cpu_data.has_value()) << name;
      const auto& cpu = *(*mesh)->cpu_data;
      const auto level_indices = [&](std::size_t lod) {
        std::vector<std::uint32_t> indices;
        for (std::uint32_t part = 0; part < (*mesh)->num_mesh_parts_per_lod[lod]; ++part) {
          const auto& record = (*mesh)->mesh_part(part, lod);
          const auto span = tavik_model_streamer::mesh::part_indices(cpu, record);
          EXPECT_TRUE(span.has_value()) << name;
          if (!span) continue;
          for (const std::uint32_t i : *span) indices.push_back(record.first_vertex + i);
        }
        return indices;
      };
      const std::vector<std::uint32_t> finest = level_indices(0);
      for (std::size_t lod = 1; lod < (*mesh)->num_mesh_parts_per_lod.size(); ++lod) {
        SCOPED_TRACE(name + ": mesh " + (*mesh)->name + ", level " + std::to_string(lod));
        const std::vector<std::uint32_t> level = level_indices(lod);
        double& worst = worst_area.try_emplace(name, 1.0).first->second;
        for (const testing::IslandShare& island : testing::island_shares(cpu.positions, finest, level)) {
          worst = std::min(worst, island.area / island.finest_area);
          EXPECT_GE(island.area, island.finest_area * 0.5)
              << "keeps " << island.area / island.finest_area << " of the surface of the island at vertex "
              << island.island << " (" << island.finest_area << " m2)";
          EXPECT_GE(island.diagonal, island.finest_diagonal * 0.9)
              << "keeps " << island.diagonal / island.finest_diagonal << " of the box of the island at vertex "
              << island.island;
        }
        ++levels_checked;
      }
    }
  }
  for (const auto& [name, worst] : worst_area)
    RecordProperty("worst kept island surface, " + name, std::to_string(worst));
  EXPECT_GE(levels_checked, 70u * 2) << "the scene's meshes come with chains of levels";
}

TEST_F(DefaultSceneLoadTest, TheBenchmarkSceneLoadsWithEverythingItNames) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  StreamingSystem system({.local_asset_store_root = {TAVIK_BUILD_BENCHMARK_STORE}, .integrity_check = true});
  streamer::AssetDatabase& database = *system.asset_database();
  tavik_streaming_system::BuildRecipe recipe;
  recipe.shader_targets = {tavik_workspace_recipe::ShaderTarget::SpirV};
  ASSERT_TRUE(system.set_build_recipe(recipe).has_value());
  auto world = system.load_world_asset(kWorldName);
  ASSERT_TRUE(world.has_value()) << world.error().message();
  auto table = system.table_of_contents();
  ASSERT_TRUE(table.has_value());
  streamer::StreamingContext context = system.request(devices_->at(0), false, false);

  std::vector<Watched> watched;
  std::map<std::string, streamer::AssetHandle<StreamedModel>> models;
  std::map<std::string, std::string> model_names;  // by content id
  for (const auto& [name, ref] : world->models) {
    const auto handle = context.request_asset<StreamedModel>(ref.cid);
    models.emplace(name, handle);
    model_names.emplace(ref.cid.text(), name);
    watched.push_back(watch(database, "model " + name, handle));
  }
  for (const std::string_view cube_name : {kColorCubeName, kGradedCubeName}) {
    const auto cube = (*table)->entries_of(toc::AssetSection::ColorCubes, cube_name);
    ASSERT_TRUE(cube.has_value() && !cube->history.empty()) << cube_name;
    watched.push_back(watch(database, std::string(cube_name),
                            context.request_asset<tavik_color_grading_streamer::ColorCube>(cube->history.back())));
  }
  const auto sky = (*table)->entries_of(toc::AssetSection::Hdris, kSkyImageName);
  ASSERT_TRUE(sky.has_value() && !sky->history.empty());
  const auto sky_handle = context.request_asset<tavik_hdri_streamer::Hdri>(sky->history.back());
  watched.push_back(watch(database, "sky image", sky_handle));
  // What the loading screen waits for at most.
  run_until_settled(system, watched, std::chrono::seconds(90));
  for (const Watched& w : watched) {
    ASSERT_EQ(w.status(), streamer::AssetStatus::Ready) << w.what << ": " << w.failure().value_or("still pending");
  }
  EXPECT_TRUE(context.group()->failures().empty());
  auto& hdri_store = streamer::TypedAssetStore<tavik_hdri_streamer::Hdri>::get(database);
  const auto hdri = hdri_store.try_get(sky_handle.key());
  ASSERT_TRUE(hdri.has_value());
  EXPECT_GE((*hdri)->desc.width, 2048u);
  EXPECT_GE((*hdri)->desc.height, 1024u);

  // The walker's navigation mesh: the scene runtime reads its header, streams its tiles and walks them.
  ASSERT_TRUE(world->navmesh.has_value()) << "the world names no navigation mesh";
  const auto navmesh =
      tavik_scene_runtime::nav_world::content_navmesh_reader(system.content_store())(world->navmesh->cid);
  ASSERT_TRUE(navmesh.has_value()) << navmesh.error();
  EXPECT_EQ(navmesh->tiles.size(), std::size_t{navmesh->grid[0]} * navmesh->grid[1]);
  tavik_scene_runtime::nav_world::WorldNavmesh navigation;
  ASSERT_TRUE(navigation.record(world->navmesh->cid, *navmesh, context).has_value());
  const auto nav_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (navigation.pending_tiles() != 0 && std::chrono::steady_clock::now() < nav_deadline) {
    system.update();
    navigation.poll_tiles();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(navigation.pending_tiles(), 0u);
  ASSERT_NE(navigation.nav_world(), nullptr);
  for (const auto& tile : navmesh->tiles) {
    const auto record = tavik_scene_runtime::nav_world::tile_record(tile);
    EXPECT_TRUE(navigation.nav_world()->has_tile(record.x, record.y)) << record.x << ", " << record.y;
  }

  // Per model: its level-0 triangles, its materials and textures, its sequence cameras.
  auto& model_store = streamer::TypedAssetStore<StreamedModel>::get(database);
  auto& mesh_store = streamer::TypedAssetStore<StreamedMesh>::get(database);
  auto& camera_store = streamer::TypedAssetStore<StreamedCameraAnimation>::get(database);
  auto& skeleton_store = streamer::TypedAssetStore<StreamedSkeleton>::get(database);
  auto& list_store = streamer::TypedAssetStore<tavik_material_streamer::StreamedMaterialListAsset>::get(database);
  auto& texture_store = streamer::TypedAssetStore<tavik_texture_streamer::StreamedTextureAsset>::get(database);
  std::map<std::string, std::uint64_t> triangles;
  std::map<std::string, double> sequence_seconds;
  std::set<std::string> materials;
  std::set<std::pair<std::uint32_t, std::uint32_t>> texture_sizes;
  std::size_t full_textures = 0;
  std::size_t virtual_textures = 0;
  std::set<const void*> textures_seen;
  std::set<std::string> emissive_models;
  std::set<std::string> cut_out;
  std::set<std::pair<std::string, std::uint64_t>> multi_lod_meshes;  // model, mesh id
  std::string single_lod_meshes;
  for (const auto& [name, handle] : models) {
    const auto model = model_store.try_get(handle.key());
    ASSERT_TRUE(model.has_value()) << name;
    // The lake alone takes the procedural water normal map, through its model's override of its material.
    const auto& overrides = (*model)->material_overrides;
    const bool procedural = overrides && std::ranges::any_of(*overrides, [](const auto& o) {
                              return o.name == "water" && o.procedural_material_type == std::optional<std::uint8_t>(0);
                            });
    EXPECT_EQ(procedural, name == "water") << name;
    for (const auto& [key, mesh_handle] : (*model)->meshes) {
      const auto mesh = mesh_store.try_get(mesh_handle.key());
      ASSERT_TRUE(mesh.has_value()) << name;
      ASSERT_FALSE((*mesh)->lod_part_offsets.empty()) << name;
      expect_every_lod_has_its_own_part_records(**mesh, name);
      if ((*mesh)->num_mesh_parts_per_lod.size() > 1) multi_lod_meshes.emplace(name, key);
      if ((*mesh)->num_mesh_parts_per_lod.size() == 1) single_lod_meshes += name + ":" + (*mesh)->name + " ";
      // Trees come with three or four levels of detail (fewer where a coarser
      // level would lose a branch or a card), the terrain with a chain of them.
      if (name.starts_with("tree-")) {
        EXPECT_GE((*mesh)->num_mesh_parts_per_lod.size(), 3u) << name;
        EXPECT_LE((*mesh)->num_mesh_parts_per_lod.size(), 4u) << name;
      } else if (name == "terrain") {
        EXPECT_GE((*mesh)->num_mesh_parts_per_lod.size(), 3u) << name;
      }
      for (std::uint32_t part = 0; part < (*mesh)->num_mesh_parts_per_lod[0]; ++part) {
        triangles[name] += (*mesh)->lodded_mesh_parts.at((*mesh)->lod_part_offsets[0] + part).triangle_count;
      }
    }
    for (const auto& camera : (*model)->cameras) {
      ASSERT_TRUE(camera.animation.has_value()) << camera.name;
      const auto animation = camera_store.try_get(camera.animation->key());
      ASSERT_TRUE(animation.has_value()) << camera.name;
      sequence_seconds[camera.name] = (*animation)->duration.as_seconds();
    }
    if (name == "walker") {
      // The walker: a skeleton of at least 20 bones (a 4 x 4 matrix each) and its walk.
      ASSERT_EQ((*model)->skeletons.size(), 1u);
      EXPECT_EQ((*model)->animations.size(), 1u);
      const auto skeleton = skeleton_store.try_get((*model)->skeletons[0].key());
      ASSERT_TRUE(skeleton.has_value() && (*skeleton)->bind_pose_buffer != nullptr);
      EXPECT_GE((*skeleton)->bind_pose_buffer->size_in_bytes(), 20u * 64);
    }
    if (!(*model)->material_list) continue;
    const auto list = list_store.try_get((*model)->material_list->key());
    ASSERT_TRUE(list.has_value()) << name;
    for (const auto& material : (*list)->materials) {
      materials.insert(material.name);
      if (material.radiance != std::array<float, 3>{}) emissive_models.insert(name);
      // A material with an alpha cutoff is drawn cut out only when bit 0 of
      // its flag byte says so; unflagged, its cards are drawn solid.
      if (material.alpha_cutoff_threshold) {
        cut_out.insert(material.name);
        EXPECT_EQ(material.aux_u8 & 1u, 1u) << material.name << " has an alpha cutoff but is not flagged alpha-tested";
      }
      std::vector<tavik_material_streamer::TextureHandle> named;
      for (const auto& layer : material.layers) {
        for (const auto& texture :
             {layer.base_color_texture, layer.metallic_roughness_texture, layer.layered_metallic_roughness_texture}) {
          if (texture) named.push_back(*texture);
        }
      }
      for (const auto& texture : {material.normal_texture, material.occlusion_texture, material.radiance_texture}) {
        if (texture) named.push_back(*texture);
      }
      for (const auto& texture_handle : named) {
        const auto texture = texture_store.try_get(texture_handle.key());
        ASSERT_TRUE(texture.has_value()) << material.name;
        // Resident with its GPU texture, or tiled or generated with what the
        // virtual-texture system pages it from (the terrain's ground).
        ASSERT_NE((*texture)->texture != nullptr, (*texture)->virtual_source.has_value()) << material.name;
        if ((*texture)->virtual_source) ++virtual_textures;
        if (textures_seen.insert((*texture)->texture.get()).second && (*texture)->desc.width >= 1024 &&
            (*texture)->desc.height >= 1024 && (*texture)->desc.mip_levels == 11) {
          ++full_textures;
        }
      }
    }
  }
  const std::map<std::string, double> expected_seconds{{std::string(kMainSequenceCamera), 30.0},
                                                       {std::string(kEggPanSequenceCamera), 8.0}};
  EXPECT_EQ(sequence_seconds, expected_seconds);
  EXPECT_GE(materials.size(), 100u);
  EXPECT_GE(full_textures, 48u);
  // The ground's materials name the terrain's tiled or generated textures.
  EXPECT_GE(virtual_textures, 1u);
  // The leaves of the four tree species are the scene's cut-out materials.
  EXPECT_EQ(cut_out, (std::set<std::string>{"leaves-beech", "leaves-birch", "leaves-oak", "leaves-pine"}));
  // The scene's meshes are cooked with chains of levels, but for those too
  // small to step down or whose every coarser level drops an island: the
  // buildings' walls, frames, glass and lit panes (the glass and lit panes of
  // five window-rich buildings had levels that dropped panes), the car's body
  // and chrome, the lamp heads and the plinth.
  RecordProperty("meshes with several levels of detail", std::to_string(multi_lod_meshes.size()));
  EXPECT_GE(multi_lod_meshes.size(), 64u) << "one level: " << single_lod_meshes;

  // The world's entities: instances per kind of model, and the triangles they place.
  tavik_entity::ComponentStore components;
  const auto registry = tavik_world_api::build_world_component_registry(components);
  const auto entities = tavik_world_api::instantiate_world_entities(world->entities, components, registry);
  ASSERT_TRUE(entities.has_value()) << entities.error().report();
  std::map<std::string, std::size_t> instances;  // by the model name's kind, before its first '-'
  std::set<std::string> kinds_of_model;
  std::uint64_t world_triangles = triangles["terrain"];
  std::size_t terrains = 0;
  std::size_t emissive = 0;
  std::size_t cars = 0;
  for (const tavik_entity::Entity entity : *entities) {
    if (components.try_get<tavik_world_api::components::TerrainComponent>(entity)) ++terrains;
    // The car's physics set-up: its body and wheels are models the world lists, its four wheels share the drive.
    if (const auto* car = components.try_get<tavik_world_api::components::CarPhysicsComponent>(entity)) {
      ++cars;
      ++instances["car"];
      for (const auto* ref : {&car->body, &car->left_wheel, &car->right_wheel}) {
        ASSERT_TRUE(model_names.contains(ref->cid.text())) << "the car names a model the world does not list";
      }
      EXPECT_EQ(model_names[car->body.cid.text()], "car");
      EXPECT_EQ(model_names[car->left_wheel.cid.text()], "car-wheel");
      world_triangles += triangles["car"] + 4 * triangles["car-wheel"];
      float drive = 0.0f;
      for (const auto* wheel : {&car->front_left, &car->front_right, &car->rear_left, &car->rear_right}) {
        drive += wheel->drive_share;
        EXPECT_GT(wheel->tire.radius, 0.0f);
        EXPECT_GT(wheel->suspension.spring_rate, 0.0f);
      }
      EXPECT_FLOAT_EQ(drive, 1.0f);
      EXPECT_TRUE(car->front_left.steered && car->front_right.steered);
      EXPECT_GT(car->engine.torque_curve.size(), 1u);
      EXPECT_GT(car->gearbox.ratios.size(), 2u);
    }
    const auto* spawn = components.try_get<tavik_world_api::components::SpawnComponent>(entity);
    if (spawn == nullptr) continue;
    const auto named = model_names.find(spawn->model.cid.text());
    ASSERT_NE(named, model_names.end()) << "an entity spawns a model the world does not list";
    ++instances[named->second.substr(0, named->second.find('-'))];
    kinds_of_model.insert(named->second);
    world_triangles += triangles[named->second];
    if (emissive_models.contains(named->second)) ++emissive;
  }
  EXPECT_EQ(terrains, 1u);
  EXPECT_GE(emissive, 64u);
  EXPECT_GE(instances["tree"], 10000u);
  EXPECT_GE(instances["rock"], 2000u);
  EXPECT_GE(instances["building"], 30u);
  EXPECT_GE(instances["lamp"], 64u);
  EXPECT_EQ(instances["sculpture"], 1u);
  EXPECT_EQ(instances["egg"], 1u);
  EXPECT_EQ(instances["water"], 1u);
  EXPECT_EQ(instances["walker"], 1u);
  EXPECT_EQ(cars, 1u);
  EXPECT_EQ(instances["car"], 1u);
  std::size_t species = 0, rock_variants = 0;
  for (const std::string& name : kinds_of_model) {
    if (name.starts_with("tree-")) ++species;
    if (name.starts_with("rock-")) {
      ++rock_variants;
      EXPECT_GE(triangles[name], 20000u) << name;
    }
  }
  EXPECT_GE(species, 4u);
  EXPECT_GE(rock_variants, 6u);
  EXPECT_GE(triangles["terrain"], 2u * 1024 * 1024);  // 1025 x 1025 vertices
  EXPECT_GE(world_triangles, 3'000'000u);
}

}  // namespace
}  // namespace tavik_scene_cook
