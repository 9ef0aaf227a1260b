// The program's material database over the default scene streamed from a
// cooked store: every material slot of the world's material data buffer holds
// the CPU packing of its mesh part's material, and the glowing egg's parts
// are emissive geometry of the world; the world has made the water normal
// map that procedural normal maps take. The animated copy the procedural
// meshes make of a node's mesh takes that mesh's materials.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "orsane_app/testing/composer_gpu_test.hpp"
#include "scene_materials.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_overrides/material_overrides.hpp"
#include "tavik_material_system/packing.hpp"
#include "tavik_material_system/toggles.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_neubtf/testing/neubtf_fixtures.hpp"
#include "tavik_neural_material_api/toggles.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_scene_runtime/procedural_mesh_system.hpp"
#include "tavik_scene_runtime/world_geometry_instance_indices.hpp"

namespace orsane_app {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
namespace ds = tavik_material_diffuse_specular;
namespace ww = tavik_material_weidlich_wilkie;
namespace ms = tavik_material_system;

class SceneMaterialsGpuTest : public testing::ComposerGpuTest {
 protected:
  SceneContentDesc content_desc() const override { return {std::string(tavik_scene_cook::kWorldName), {"egg"}}; }

  std::vector<std::uint32_t> material_words() {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphBuffer data = graph.import_buffer(content_->materials().material_data_buffer());
    const std::uint64_t readback = graph.enqueue_readback(std::span(&data, 1), {});
    auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents || contents->buffers.size() != 1) return {};
    const auto bytes = contents->buffers[0]->mapped_contents();
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }
  void wait_until_ready() {
    flow_.app_state.set(UiScreen::of(ScreenKind::Free));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!content_->ready(true) && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(content_->ready(true));
  }
};

// A neural material cooked into the store beside the scene; the toggles name
// it and one the store lacks, and the content is given the frames' store.
class SceneNeuralMaterialsGpuTest : public SceneMaterialsGpuTest {
 protected:
  void SetUp() override {
    auto store = tavik_cook::CookedStore::open(store_root_->path(), tavik_cook::CookedStore::Mode::OpenOrCreate);
    ASSERT_TRUE(store.has_value());
    const auto cid = store->put_plain(tavik_neural_material_api::serialize(tavik_neubtf::testing::material()));
    ASSERT_TRUE(cid.has_value());
    ASSERT_TRUE(store->add_table_entry("neural_materials", "velvet", *cid).has_value());
    saved_neubtf_ = tavik_neural_material_api::kNeubtf.get();
    saved_names_ = ms::kNeuralMaterialNames.get();
    tavik_neural_material_api::kNeubtf.set(neubtf_);
    ms::kNeuralMaterialNames.set(names_);
    SceneMaterialsGpuTest::SetUp();
  }
  void TearDown() override {
    SceneMaterialsGpuTest::TearDown();
    tavik_neural_material_api::kNeubtf.set(saved_neubtf_);
    ms::kNeuralMaterialNames.set(saved_names_);
  }
  SceneContentDesc content_desc() const override {
    SceneContentDesc desc = SceneMaterialsGpuTest::content_desc();
    // The fixture's store, which every frame is composed in.
    desc.store = const_cast<rg::RenderGraphPersistentStore*>(&*store_);
    return desc;
  }
  bool neubtf_ = true;
  std::vector<std::string> names_{"velvet", "missing"};
  bool saved_neubtf_ = true;
  std::vector<std::string> saved_names_;
};

TEST_F(SceneNeuralMaterialsGpuTest, TheContentMakesTheNeuralMaterialsTheTogglesNameInTheFramesStore) {
  EXPECT_EQ(content_->materials().database().neural_material_names(), std::vector<std::string>{"velvet"});
  bool reported = false;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.message.starts_with("Failed to stream in neural material asset") &&
        record.message.find("missing") != std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported) << "the name the store lacks is reported";
  // The frames keep running with the material made.
  wait_until_ready();
  EXPECT_TRUE(frame().world_updated);
}

class SceneNeuralMaterialsOffGpuTest : public SceneNeuralMaterialsGpuTest {
 protected:
  void SetUp() override {
    neubtf_ = false;
    SceneNeuralMaterialsGpuTest::SetUp();
  }
};

TEST_F(SceneNeuralMaterialsOffGpuTest, WithNeuralMaterialsOffNoneIsMade) {
  EXPECT_TRUE(content_->materials().database().neural_material_names().empty());
}

// The toggle at its empty default: the neural materials the store lists are made.
class SceneListedNeuralMaterialsGpuTest : public SceneNeuralMaterialsGpuTest {
 protected:
  void SetUp() override {
    names_.clear();
    SceneNeuralMaterialsGpuTest::SetUp();
  }
};

TEST_F(SceneListedNeuralMaterialsGpuTest, WithoutNamesTheStoresNeuralMaterialsAreMade) {
  EXPECT_EQ(content_->materials().database().neural_material_names(), std::vector<std::string>{"velvet"});
}

TEST_F(SceneMaterialsGpuTest, EverySlotHoldsItsPartsMaterialAndTheEggGlows) {
  flow_.app_state.set(UiScreen::of(ScreenKind::Free));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!content_->ready(true) && std::chrono::steady_clock::now() < deadline) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(content_->ready(true));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame().world_updated);

  const ms::MaterialDatabase& database = content_->materials().database();
  ASSERT_GT(database.batch_count(), 0u);
  const std::vector<std::uint32_t> words = material_words();
  // The world regenerates the water normal map every frame; procedural normal maps take its handle.
  const std::optional<std::uint32_t> water_normals = content_->materials().procedural_normals();
  ASSERT_TRUE(water_normals.has_value());
  const ms::PackInputs inputs{content_->streaming().asset_database().get(), water_normals};
  bool egg = false;
  for (const ms::MaterialBatch& batch : database.batches()) {
    for (std::uint32_t k = 0; k < batch.material_count; ++k) {
      std::vector<ms::TextureHandle> unresolved;
      std::vector<std::uint32_t> expected;
      if (database.material_model() == ms::MaterialModel::DiffuseSpecular) {
        const auto record = ds::pack(*batch.runtime_materials[k], inputs, unresolved);
        expected.assign(record.begin(), record.end());
      } else {
        const auto record = ww::pack(*batch.runtime_materials[k], inputs, unresolved);
        expected.assign(record.begin(), record.end());
      }
      ASSERT_EQ(expected.size() * 4, database.record_size());
      const std::size_t at = std::size_t{batch.offset + k} * expected.size();
      ASSERT_LE(at + expected.size(), words.size()) << batch.runtime_materials[k]->name();
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), words.begin() + static_cast<std::ptrdiff_t>(at)))
          << "slot " << batch.offset + k << " (" << batch.runtime_materials[k]->name() << ")";
      if (batch.runtime_materials[k]->name() == "egg-glow") {
        egg = true;
        const std::size_t radiance_word = database.material_model() == ms::MaterialModel::DiffuseSpecular ? 4 : 0;
        // Its radiance (8, 6, 3), authored in Rec. 709, is cooked in the working space (ACEScg).
        EXPECT_EQ(words[at + radiance_word], ms::pack_rgb9e5(7.0845f, 6.0997f, 3.4315f));
      }
    }
  }
  EXPECT_TRUE(egg) << "the egg's material reached the database";
  namespace world = tavik_scene_runtime::world;
  EXPECT_GT(content_->world().world_geometry_instance_indices().geometry_count(
                world::GeometryInstanceFlags{world::GeometryInstanceFlags::EMISSIVE}),
            0u);
}

// A water instance over one of the scene's nodes: once its animated copy of
// the node's mesh has streamed in, the copy has a material batch of its own
// holding the mesh's materials, part for part, and its parts carry the same
// flags (which choose the raster stage and the traced structure's cut-out
// parts). A copy without them is drawn and traced with whatever its slots hold.
TEST_F(SceneMaterialsGpuTest, AnAnimatedCopyOfAMeshTakesItsMaterials) {
  namespace world = tavik_scene_runtime::world;
  namespace procedural = tavik_scene_runtime::procedural_mesh;
  wait_until_ready();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame().world_updated);
  const ms::MaterialDatabase& database = content_->materials().database();
  const world::Hierarchy& hierarchy = content_->world().hierarchy();
  std::optional<world::NodeHandle> node;
  std::optional<world::SharedMesh> base;
  for (const std::uint32_t slot : hierarchy.nodes_with_mesh()) {
    const auto& mesh = hierarchy.node(slot).mesh;
    if (mesh && database.has_batch(*mesh) && database.batch_of_mesh(*mesh).material_count > 0) {
      node = hierarchy.handle_of(slot);
      base = *mesh;
      break;
    }
  }
  ASSERT_TRUE(node && base) << "a node shows a mesh with materials";

  auto* meshes = dynamic_cast<procedural::ProceduralMeshes*>(content_->world().neighbours().procedural_meshes.get());
  ASSERT_NE(meshes, nullptr);
  const std::optional<world::SharedMesh> instance =
      meshes->add_instance({.mesh_type = 1, .mesh_data = 0, .instance_limit = std::nullopt});
  ASSERT_TRUE(instance.has_value());
  meshes->add_node(*instance, *node);
  std::optional<world::SharedMesh> copy;
  for (int i = 0; i < 20 && !(copy && database.has_batch(*copy)); ++i) {
    ASSERT_TRUE(frame().world_updated);
    if (const auto state = meshes->instance_state(*instance)) copy = state->animated;
  }
  ASSERT_TRUE(copy.has_value()) << "the instance made its animated copy";
  ASSERT_NE(copy->key(), base->key());
  ASSERT_TRUE(database.has_batch(*copy)) << "the copy's parts have materials";
  const ms::MaterialBatch& copied = database.batch_of_mesh(*copy);
  const ms::MaterialBatch& original = database.batch_of_mesh(*base);
  ASSERT_EQ(copied.material_count, original.material_count);
  for (std::uint32_t k = 0; k < original.material_count; ++k) {
    EXPECT_EQ(copied.runtime_materials[k]->name(), original.runtime_materials[k]->name()) << "material " << k;
  }
  EXPECT_EQ(content_->materials().material_flags(*copy), content_->materials().material_flags(*base));
}

TEST_F(SceneMaterialsGpuTest, TheMaterialsEditorSavesTheScenesOverridesToOneFile) {
  const tavik_foundation::testing::TempDir home("orsane-material-overrides");
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  wait_until_ready();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame().world_updated);

  tavik_interface::testing::HeadlessUi ui;
  tavik_scene_runtime::hierarchy_visualizer::NodeSelection selection;
  const auto draw = [&] { ui.frame([&] { content_->draw_material_editor(ui.context(), selection); }); };
  draw();
  tavik_interface::testing::HeadlessUi::activate(
      tavik_interface::testing::HeadlessUi::item_id("Materials Editor", "Save all materials as overrides"));
  for (int i = 0; i < 3; ++i) draw();

  // The file is written on a worker: wait for it, boundedly.
  const std::filesystem::path folder = home.path() / "Vandrel" / "Tavik" / "models" / "material_overrides";
  std::vector<std::filesystem::path> files;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (files.empty() && std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      if (entry.path().extension() == ".toml") files.push_back(entry.path());
    }
    if (files.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(files.size(), 1u) << "one overrides file";
  const std::string name = files[0].stem().string();
  const auto read = tavik_material_overrides::load_toml(name);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->material_override, content_->materials().database().collect_overrides());
  saved ? ::setenv("XDG_DATA_HOME", saved->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

TEST_F(SceneMaterialsGpuTest, ShadingSeesTheFgTextureAndTheEditorsChangesReachTheWorld) {
  namespace world = tavik_scene_runtime::world;
  wait_until_ready();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame().world_updated);
  // The database made its FG texture once, and the world's scene bindings carry it to the renderers.
  const auto fg = content_->materials().preintegrated_fg_texture();
  ASSERT_NE(fg, nullptr);
  {
    // A graph of its own, never run: the frames keep the fixture's store.
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(device())};
    const auto bindings = content_->world().render_graph_mesh_bindings(graph, false);
    ASSERT_TRUE(bindings.has_value());
    ASSERT_TRUE(bindings->scene.extra_material.texture.has_value());
    EXPECT_EQ(bindings->scene.extra_material.texture->desc, fg->desc());
    EXPECT_EQ(fg->desc().format, api::TextureFormat::R16g16Sfloat);
  }
  ASSERT_TRUE(frame().world_updated);
  EXPECT_EQ(content_->materials().preintegrated_fg_texture(), fg) << "made once";

  const world::GeometryInstanceFlags emissive{world::GeometryInstanceFlags::EMISSIVE};
  const world::GeometryInstanceFlags plain{world::GeometryInstanceFlags::NON_EMISSIVE};
  const auto& instances = content_->world().world_geometry_instance_indices();
  const std::uint32_t glowing = instances.geometry_count(emissive);
  const std::uint32_t dark = instances.geometry_count(plain);
  ASSERT_GT(glowing, 0u) << "the egg glows";

  // "Disable all mesh lights" in the editor: the next world update turns off the egg's emissive geometry.
  tavik_interface::testing::HeadlessUi ui;
  tavik_scene_runtime::hierarchy_visualizer::NodeSelection selection;
  const auto draw = [&] { ui.frame([&] { content_->draw_material_editor(ui.context(), selection); }); };
  draw();
  ImGuiWindow* window = ImGui::FindWindowByName("Materials Editor");
  ASSERT_NE(window, nullptr);
  window->StateStorage.SetInt(
      tavik_interface::testing::HeadlessUi::item_id("Materials Editor", "Global Mesh Lights Overrides"), 1);
  draw();
  tavik_interface::testing::HeadlessUi::activate(
      tavik_interface::testing::HeadlessUi::item_id("Materials Editor", "Disable all mesh lights"));
  for (int i = 0; i < 3 && content_->materials().database().editor_state().flag_changes.empty(); ++i) draw();
  const auto& changes = content_->materials().database().editor_state().flag_changes;
  ASSERT_FALSE(changes.empty()) << "the press recorded the emitters' changes";
  ASSERT_TRUE(frame().world_updated);
  EXPECT_EQ(instances.geometry_count(emissive), 0u);
  EXPECT_EQ(instances.geometry_count(plain), dark + glowing) << "every glowing part is plain geometry now";
}

}  // namespace
}  // namespace orsane_app
