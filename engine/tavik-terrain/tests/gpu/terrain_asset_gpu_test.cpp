// The terrain's own side on lavapipe: its material is requested once and
// tracked until loaded (or pumped until loaded), its inputs resolve to
// virtual-texture ids, registering tiled inputs on first use, and the faults
// of an input leave it without pages instead of stopping the program: an
// input that is not tiled is logged once, one that cannot be registered
// waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_terrain/terrain.hpp"
#include "tavik_texture_asset/texture_record.hpp"
#include "tavik_virtual_texture/testing/gpu_fixture.hpp"

namespace tavik_terrain {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace vt = tavik_virtual_texture;
using tavik_foundation::testing::capture_logs;
using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::TextureFormat;
using tavik_terrain_streamer::StreamedTerrainMaterialAsset;
using tavik_terrain_streamer::TerrainMaterialAsset;
using tavik_terrain_streamer::TerrainMaterialLayerAsset;
using tavik_texture_streamer::StreamedTextureAsset;
using ::testing::ElementsAre;

class TerrainAssetGpuTest : public vt::testing::VirtualTextureGpuTest {
 protected:
  void SetUp() override {
    vt::testing::VirtualTextureGpuTest::SetUp();
    database_->register_type<StreamedTextureAsset>();
    database_->register_type<StreamedTerrainMaterialAsset>();
    capture_logs().clear();
  }

  cas::Cid put(const tavik_archive::Bytes& payload) {
    auto cid = content_->put(cas::Plain{{}, cas::ObjectData{payload}});
    EXPECT_TRUE(cid.has_value());
    return *cid;
  }
  // A tiled input: paged by a generator, so it loads without texels.
  cas::Cid tiled(std::string name) {
    tavik_texture_asset::TextureAssetRecord record;
    record.name = std::move(name);
    record.width = record.height = 1024;
    record.mip_levels = 1;
    record.format = TextureFormat::compressed(CompressedFormat::Bc7RgbaLinear);
    record.generator = tavik_texture_asset::TileGenerator{"terrain-test-input", {}};
    return put(tavik_texture_asset::write_texture_asset(record));
  }
  // An input stored whole (linear), as the cook must not store terrain inputs.
  cas::Cid untiled() {
    tavik_texture_asset::TextureAssetRecord record;
    record.name = "flat";
    record.width = record.height = 4;
    record.mip_levels = 1;
    record.format = TextureFormat::R8g8b8a8Unorm;
    record.layout = tavik_texture_asset::TextureLayout::Linear;
    // Four rows of 256 bytes each, as uploads pitch them; the last row unpadded.
    const std::vector<std::uint8_t> texels(3 * 256 + 16, 0x80);
    record.bulk = put(tavik_texture_asset::write_texture_bulk(texels));
    return put(tavik_texture_asset::write_texture_asset(record));
  }
  cas::Cid material(const TerrainMaterialAsset& asset) {
    return put(tavik_terrain_streamer::write_terrain_material_asset(asset));
  }

  tavik_asset_streamer::StreamingContext context() {
    tavik_asset_streamer::LoadSettings settings;
    // Not owned: the fixture's device outlives every load.
    settings.resources = std::shared_ptr<api::DeviceResources>(std::shared_ptr<void>(), &device());
    return tavik_asset_streamer::StreamingContext(jobs_.sender, database_, content_, std::nullopt,
                                                  tavik_asset_streamer::LoadGroup::create(), settings);
  }
  // A BC1 colour output of the terrain, 1024 x 1024.
  std::optional<std::uint32_t> register_output(vt::VirtualTextureSystem& system) {
    return system.register_texture(
        device(),
        {"terrain colour", TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb),
         vt::TileGenerator{std::string(kGeneratorName), encode_tile_params(0, {0, 0}, 1024, {1, 1})}, 1024, 1024, 1});
  }
  // The terrain with its pipeline and its material loaded.
  void load(Terrain& terrain) {
    terrain.update_pipeline(shaders());
    auto ctx = context();
    terrain.streaming_update(ctx, {});
    pump();
  }
  // Three frames that want the output's first page: none is generated.
  void expect_no_pages(vt::VirtualTextureSystem& system, Terrain& terrain, std::uint32_t output) {
    for (int frame = 0; frame < 3; ++frame) {
      system.request_region(output, 0, 0, 0, 0, 0);
      service(system, nullptr, &terrain);
      EXPECT_FALSE(system.resident_tile({output, 0, 0, 0})) << "frame " << frame;
      EXPECT_EQ(system.last_stats().published, 0u) << "frame " << frame;
    }
  }
  // Runs every posted load, then installs what they delivered; the number of loads.
  int pump() {
    int loads = 0;
    while (auto job = jobs_.receiver.try_recv()) {
      (*job)();
      ++loads;
    }
    database_->update();
    return loads;
  }

  std::shared_ptr<cas::ContentStore> content_ =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> database_ =
      std::make_shared<tavik_asset_streamer::AssetDatabase>();
  tavik_foundation::Channel<tavik_asset_streamer::LoadJob> jobs_ =
      tavik_foundation::channel<tavik_asset_streamer::LoadJob>();
};

TEST_F(TerrainAssetGpuTest, TheMaterialLoadsOnceAndItsInputsRegisterOnFirstUse) {
  TerrainMaterialAsset asset;
  asset.layers[0] = TerrainMaterialLayerAsset{tiled("grass"), tiled("grass normal"), std::nullopt};
  asset.layers[2] = TerrainMaterialLayerAsset{tiled("rock"), std::nullopt, std::nullopt};
  asset.terrain_texture_0_asset_ref = tiled("weights");
  asset.terrain_texture_1_asset_ref = tiled("height");
  const cas::Cid cid = material(asset);
  vt::VirtualTextureSystem system(device(), {.cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 64});
  Terrain terrain(cid, database_);
  auto ctx = context();

  EXPECT_FALSE(terrain.is_loading()) << "nothing requested yet";
  ResolvedInputs inputs;
  EXPECT_EQ(terrain.resolve_inputs(device(), system, inputs), InputsState::Waiting);
  terrain.streaming_update(ctx, {});
  EXPECT_TRUE(terrain.is_loading());
  EXPECT_EQ(terrain.resolve_inputs(device(), system, inputs), InputsState::Waiting);
  EXPECT_EQ(pump(), 6) << "the material and its five textures";
  terrain.streaming_update(ctx, {});
  EXPECT_FALSE(terrain.is_loading());
  EXPECT_EQ(pump(), 0) << "requested once";

  ASSERT_EQ(terrain.resolve_inputs(device(), system, inputs), InputsState::Ready);
  EXPECT_EQ(system.registered_count(), 5u);
  ASSERT_TRUE(inputs.layers[0] && inputs.layers[2]);
  EXPECT_FALSE(inputs.layers[1] || inputs.layers[3]);
  EXPECT_TRUE(inputs.layers[0]->second);
  EXPECT_FALSE(inputs.layers[0]->third || inputs.layers[2]->second || inputs.layers[2]->third);
  // Ids in order of first use: the global inputs, then layer 0's, then layer 2's.
  EXPECT_EQ(inputs.globals, (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(inputs.layers[0]->first, 2u);
  EXPECT_EQ(*inputs.layers[0]->second, 3u);
  EXPECT_EQ(inputs.layers[2]->first, 4u);
  ResolvedInputs again;
  ASSERT_EQ(terrain.resolve_inputs(device(), system, again), InputsState::Ready);
  EXPECT_EQ(system.registered_count(), 5u) << "registered once";
  EXPECT_EQ(again.globals, inputs.globals);

  // Blocking: one streaming update pumps until the material is in.
  Terrain blocking(cid, database_);
  blocking.block_until_loaded = true;
  int pumped = 0;
  blocking.streaming_update(ctx, [&] { pumped += pump(); });
  EXPECT_FALSE(blocking.is_loading());
  EXPECT_EQ(pumped, 0) << "the material was loaded already";

  EXPECT_FALSE(terrain.take_rerender_request());
  terrain.request_rerender();
  EXPECT_TRUE(terrain.take_rerender_request());
  EXPECT_FALSE(terrain.take_rerender_request()) << "taken once";
}

TEST_F(TerrainAssetGpuTest, AnUntiledInputIsLoggedOnceAndTheTerrainGeneratesNothing) {
  TerrainMaterialAsset asset;
  asset.layers[0] = TerrainMaterialLayerAsset{tiled("grass"), std::nullopt, std::nullopt};
  asset.terrain_texture_0_asset_ref = untiled();
  asset.terrain_texture_1_asset_ref = tiled("height");
  vt::VirtualTextureSystem system(device(), {.cache_tiles = 8, .page_table_entries = 8192, .feedback_entries = 64});
  const auto output = register_output(system);
  ASSERT_TRUE(output);
  Terrain terrain(material(asset), database_);
  load(terrain);
  expect_no_pages(system, terrain, *output);
  std::vector<std::string> logged;
  for (const auto& record : capture_logs().records()) {
    if (record.target == kLogTarget) logged.push_back(record.message);
  }
  EXPECT_THAT(logged, ElementsAre("a terrain input (TextureCreateDesc { texture_type: Type2d, location: GpuOnly, "
                                  "usage: TextureUsage(SAMPLED), format: R8g8b8a8Unorm, castable_formats: [], "
                                  "clear_value: None, width: 4, height: 4, depth: 1, mip_levels: 1, msaa: None, "
                                  "video_profile: None }) is not tiled: the terrain cook stores its inputs tiled, "
                                  "recook it"));
  ResolvedInputs inputs;
  EXPECT_EQ(terrain.resolve_inputs(device(), system, inputs), InputsState::Untiled);
}

TEST_F(TerrainAssetGpuTest, AnInputThatCannotRegisterYetHoldsBackEveryPage) {
  TerrainMaterialAsset asset;
  asset.layers[0] = TerrainMaterialLayerAsset{tiled("grass"), std::nullopt, std::nullopt};
  asset.terrain_texture_0_asset_ref = tiled("weights");
  asset.terrain_texture_1_asset_ref = tiled("height");
  // Room for the null entry and the page tables of the output (4 entries) and two inputs (8 each):
  // the third input is refused.
  vt::VirtualTextureSystem system(device(),
                                  {.cache_tiles = 8, .page_table_entries = 1 + 4 + 2 * 8, .feedback_entries = 64});
  const auto output = register_output(system);
  ASSERT_TRUE(output);
  Terrain terrain(material(asset), database_);
  load(terrain);
  ResolvedInputs inputs;
  EXPECT_EQ(terrain.resolve_inputs(device(), system, inputs), InputsState::Waiting);
  EXPECT_EQ(system.registered_count(), 3u);
  expect_no_pages(system, terrain, *output);
}

}  // namespace
}  // namespace tavik_terrain
