// The program's material database over the default scene streamed from a
// cooked store: every material slot of the world's material data buffer holds
// the CPU packing of its mesh part's material, and the glowing egg's parts
// are emissive geometry of the world; the world has made the water normal
// map that procedural normal maps take.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "orsane_app/testing/composer_gpu_test.hpp"
#include "scene_materials.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_system/packing.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_scene_runtime/world_geometry_instance_indices.hpp"

namespace orsane_app {
namespace {

namespace rg = tavik_render_graph;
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
};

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
        EXPECT_EQ(words[at + radiance_word], ms::pack_rgb9e5(8.0f, 6.0f, 3.0f));
      }
    }
  }
  EXPECT_TRUE(egg) << "the egg's material reached the database";
  namespace world = tavik_scene_runtime::world;
  EXPECT_GT(content_->world().world_geometry_instance_indices().geometry_count(
                world::GeometryInstanceFlags{world::GeometryInstanceFlags::EMISSIVE}),
            0u);
}

}  // namespace
}  // namespace orsane_app
