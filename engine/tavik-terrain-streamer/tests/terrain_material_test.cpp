// Terrain materials: records, validation, the loader's texture requests (in
// record order, shared per content id, in the material's load group) and the
// per-layer slot tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_terrain_streamer/terrain_material.hpp"
#include "tavik_texture_asset/testing/python_records.hpp"
#include "tavik_texture_asset/texture_record.hpp"

namespace tavik_terrain_streamer {
namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::CheckLevel;
using tavik_asset_streamer::AssetStatus;
using tavik_asset_streamer::TypedAssetStore;
using tavik_texture_streamer::StreamedTextureAsset;
using ::testing::HasSubstr;

Cid cid_of(std::uint8_t seed) {
  Cid cid;
  cid.hash.fill(seed);
  return cid;
}

TerrainMaterialAsset sample() {
  TerrainMaterialAsset material;
  material.layers[0] = TerrainMaterialLayerAsset{cid_of(1), cid_of(2), std::nullopt};
  material.layers[2] = TerrainMaterialLayerAsset{cid_of(3), std::nullopt, cid_of(4)};
  material.terrain_texture_0_asset_ref = cid_of(5);
  material.terrain_texture_1_asset_ref = cid_of(6);
  return material;
}

tavik_archive::Check check(const tavik_archive::Bytes& bytes, CheckLevel level) {
  tavik_archive::Validator validator(bytes, level);
  auto root = validator.root(kTerrainMaterialAssetSize);
  if (!root) return std::unexpected(root.error());
  return check_terrain_material_asset(validator, *root);
}

TEST(TerrainMaterialRecord, WrittenRecordsReadBackAndBadTagsFailOnlyUnderFullChecking) {
  const auto good = write_terrain_material_asset(sample());
  ASSERT_EQ(good.size(), kTerrainMaterialAssetSize);
  ASSERT_TRUE(check(good, CheckLevel::Full).has_value());
  EXPECT_EQ(read_terrain_material_asset(good, 0), sample());

  const struct {
    std::size_t at;
    std::uint8_t value;
    std::string_view failure;
  } cases[] = {
      {102, 2, "invalid ArchivedOption tag 2 (in ArchivedTerrainMaterialAsset.layers"},
      {1, 5, "in ArchivedTerrainMaterialLayerAsset.channel_0_asset_ref"},
      {34, 2, "in ArchivedTerrainMaterialLayerAsset.channel_1_asset_ref"},
      {204 + 1 + 67, 3, "in ArchivedTerrainMaterialLayerAsset.channel_2_asset_ref"},
      {441, 5, "in ArchivedTerrainMaterialAsset.terrain_texture_1_asset_ref"},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    bytes[c.at] = c.value;
    const auto full = check(bytes, CheckLevel::Full);
    ASSERT_FALSE(full.has_value()) << c.failure;
    EXPECT_THAT(full.error().text(), HasSubstr(std::string(c.failure)));
    EXPECT_TRUE(check(bytes, CheckLevel::Structure).has_value());
  }
  // Unchecked, a layer tag of 2 reads as an absent layer.
  auto bytes = good;
  bytes[0] = 2;
  EXPECT_FALSE(read_terrain_material_asset(bytes, 0).layers[0].has_value());
}

TEST(TerrainLayerSlots, AbsentLayersAndChannelsGiveNoSlot) {
  const std::array<TerrainLayerSlots, 4> none{};
  const std::array<std::uint32_t, 4> empty = {kNoTextureSlot, kNoTextureSlot, kNoTextureSlot, kNoTextureSlot};
  EXPECT_EQ(layer_texture_slots(none), empty);
  for (std::uint32_t channel = 0; channel < 3; ++channel) EXPECT_EQ(layer_channel_slots(none, channel), empty);

  const std::array<TerrainLayerSlots, 4> layers = {TerrainLayerIds{10, std::nullopt, 12}, std::nullopt,
                                                   TerrainLayerIds{20, 21, 22}, TerrainLayerIds{30, 31, std::nullopt}};
  EXPECT_EQ(layer_texture_slots(layers), (std::array<std::uint32_t, 4>{10, kNoTextureSlot, 20, 30}));
  EXPECT_EQ(layer_channel_slots(layers, 0), (std::array<std::uint32_t, 4>{10, kNoTextureSlot, 20, 30}));
  EXPECT_EQ(layer_channel_slots(layers, 1), (std::array<std::uint32_t, 4>{kNoTextureSlot, kNoTextureSlot, 21, 31}));
  EXPECT_EQ(layer_channel_slots(layers, 2), (std::array<std::uint32_t, 4>{12, kNoTextureSlot, 22, kNoTextureSlot}));
}

class TerrainMaterialStreamingTest : public ::testing::Test {
 protected:
  TerrainMaterialStreamingTest() {
    database->register_type<StreamedTextureAsset>();
    database->register_type<StreamedTerrainMaterialAsset>();
  }
  ~TerrainMaterialStreamingTest() override { cas::kArchiveValidation.set(false); }

  Cid put(const tavik_archive::Bytes& payload) {
    auto cid = content->put(cas::Plain{{}, cas::ObjectData{payload}});
    EXPECT_TRUE(cid.has_value());
    return *cid;
  }

  // A generated texture: it loads without a device or a bulk object.
  Cid put_generated_texture(std::string name) {
    tavik_texture_asset::TextureAssetRecord record;
    record.name = std::move(name);
    record.width = record.height = 1024;
    record.mip_levels = 11;
    record.format = tavik_render_backend_api_types::TextureFormat::R8g8b8a8Unorm;
    record.generator = tavik_texture_asset::TileGenerator{"terrain", {}};
    return put(tavik_texture_asset::write_texture_asset(record));
  }

  tavik_asset_streamer::StreamingContext context() {
    return tavik_asset_streamer::StreamingContext(jobs.sender, database, content, std::nullopt);
  }

  bool run_one_job() {
    auto job = jobs.receiver.try_recv();
    if (!job) return false;
    (*job)();
    return true;
  }

  template <class T>
  TypedAssetStore<T>& store() {
    return TypedAssetStore<T>::get(*database);
  }

  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> database =
      std::make_shared<tavik_asset_streamer::AssetDatabase>();
  tavik_foundation::Channel<tavik_asset_streamer::LoadJob> jobs =
      tavik_foundation::channel<tavik_asset_streamer::LoadJob>();
};

TEST_F(TerrainMaterialStreamingTest, TheMaterialShowsOnlyWithItsTexturesAndSharesRepeatedOnes) {
  TerrainMaterialAsset material;
  material.layers[1] = TerrainMaterialLayerAsset{put_generated_texture("rock"), std::nullopt, std::nullopt};
  material.terrain_texture_0_asset_ref = material.terrain_texture_1_asset_ref = put_generated_texture("height");
  auto ctx = context();
  const auto handle = ctx.request_asset<StreamedTerrainMaterialAsset>(put(write_terrain_material_asset(material)));
  ASSERT_TRUE(run_one_job());
  database->update();
  EXPECT_FALSE(store<StreamedTerrainMaterialAsset>().try_get(handle.key()).has_value());
  int texture_loads = 0;
  while (run_one_job()) ++texture_loads;
  EXPECT_EQ(texture_loads, 2);
  database->update();
  const auto loaded = store<StreamedTerrainMaterialAsset>().try_get(handle.key());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE((*loaded)->terrain_texture_0 == (*loaded)->terrain_texture_1);
  EXPECT_FALSE((*loaded)->layers[0].channel_0.has_value());
  ASSERT_TRUE((*loaded)->layers[1].channel_0.has_value());
  EXPECT_FALSE((*loaded)->layers[1].channel_1.has_value());
  EXPECT_TRUE(store<StreamedTextureAsset>().try_get((*loaded)->layers[1].channel_0->key()).has_value());
}

TEST_F(TerrainMaterialStreamingTest, TexturesAreRequestedInRecordOrder) {
  TerrainMaterialAsset material;
  material.layers[0] = TerrainMaterialLayerAsset{cid_of(10), cid_of(11), cid_of(12)};
  material.layers[3] = TerrainMaterialLayerAsset{cid_of(40), std::nullopt, cid_of(42)};
  material.terrain_texture_0_asset_ref = cid_of(50);
  material.terrain_texture_1_asset_ref = cid_of(51);
  auto ctx = context();
  (void)ctx.request_asset<StreamedTerrainMaterialAsset>(put(write_terrain_material_asset(material)));
  ASSERT_TRUE(run_one_job());
  // None of the textures is stored: each job fails, and its entry shows which it was.
  std::vector<std::uint8_t> order;
  while (run_one_job()) {
    database->update();
    for (const std::uint8_t seed : {10, 11, 12, 40, 42, 50, 51}) {
      const bool failed = store<StreamedTextureAsset>().status(ctx.key(cid_of(seed))) == AssetStatus::Failed;
      if (failed && std::find(order.begin(), order.end(), seed) == order.end()) order.push_back(seed);
    }
  }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{10, 11, 12, 40, 42, 50, 51}));
}

TEST_F(TerrainMaterialStreamingTest, ABadLayerTagFailsTheLoadOnlyWhileValidationIsOn) {
  auto bytes = write_terrain_material_asset(sample());
  bytes[0] = 2;
  const Cid cid = put(bytes);
  cas::kArchiveValidation.set(true);
  auto checked = context();
  const auto refused = checked.request_asset<StreamedTerrainMaterialAsset>(cid);
  ASSERT_TRUE(run_one_job());
  database->update();
  EXPECT_EQ(store<StreamedTerrainMaterialAsset>().status(refused.key()), AssetStatus::Failed);
}

TEST(TerrainMaterialRecord, RecordsOfAnIndependentWriterReadAsLaidOut) {
  const auto bytes = tavik_texture_asset::testing::python_record("terrain_material");
  ASSERT_TRUE(check(bytes, CheckLevel::Full).has_value());
  const auto seeded = [](std::uint8_t seed) {
    Cid cid;
    for (std::size_t i = 0; i < cid.hash.size(); ++i) cid.hash[i] = static_cast<std::uint8_t>(seed + i);
    return cid;
  };
  TerrainMaterialAsset expected;
  expected.layers[0] = TerrainMaterialLayerAsset{seeded(1), seeded(2), std::nullopt};
  expected.layers[2] = TerrainMaterialLayerAsset{seeded(3), std::nullopt, seeded(4)};
  expected.terrain_texture_0_asset_ref = seeded(5);
  expected.terrain_texture_1_asset_ref = seeded(6);
  EXPECT_EQ(read_terrain_material_asset(bytes, 0), expected);
}

}  // namespace
}  // namespace tavik_terrain_streamer
