// Material lists: records read back as written, validation names the failing
// field, and a streamed list on lavapipe becomes visible only with its
// textures, sharing one load per texture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_material_streamer/material_list.hpp"
#include "tavik_texture_asset/testing/python_records.hpp"
#include "tavik_texture_asset/upload_layout.hpp"
#include "tavik_texture_streamer/testing/streaming_fixture.hpp"

namespace tavik_material_streamer {
namespace {

using tavik_archive::CheckLevel;
using tavik_archive::Validator;
using tavik_texture_streamer::StreamedTextureAsset;
using tavik_texture_streamer::testing::GpuStreamingTest;
using ::testing::HasSubstr;

// Fills the hash with seed, seed + 1 and so on, wrapping past 255, so different seeds give
// different ids. No stored content belongs to them.
Cid cid_of(std::uint8_t seed) {
  Cid cid;
  for (std::size_t i = 0; i < cid.hash.size(); ++i) cid.hash[i] = static_cast<std::uint8_t>(seed + i);
  return cid;
}

// `stone` sets values in layers 0, 2 and 3 and leaves layer 1 at its defaults, so a wrong layer
// stride shows up as a mismatch. 26 and 3 are the highest conductor and layer type the full check
// accepts. `plain` has a short name and no optional values.
MaterialAssetList sample_list() {
  MaterialAsset stone;
  stone.name = "a stone material with a long name";
  stone.radiance = {0.5f, 0.25f, 2.0f};
  stone.normal_asset_ref = cid_of(1);
  stone.aux_f32 = 1.5f;
  stone.alpha_cutoff_threshold = 0.5f;
  stone.aux_u32 = 77;
  stone.aux_u8 = 9;
  stone.layers[0].base_color = {1, 0.5f, 0.25f, 1};
  stone.layers[0].is_conductor = true;
  stone.layers[0].conductor_type = ConductorType{26};
  stone.layers[0].layer_factors = {0.1f, 0.2f, 0.3f};
  stone.layers[0].base_color_asset_ref = cid_of(2);
  stone.layers[2].layered_metallic_roughness_asset_ref = cid_of(3);
  stone.layers[3].layer_type = 3;
  stone.layers[3].diffusion_profile_type = DiffusionProfileType{1};
  MaterialAsset plain;
  plain.name = "plain";
  return MaterialAssetList{{stone, plain}};
}

// Runs the two steps a reader depends on, finding the root and then checking the list, and returns
// the first error.
tavik_archive::Check check(const tavik_archive::Bytes& bytes, CheckLevel level) {
  Validator validator(bytes, level);
  auto root = validator.root(kMaterialAssetListSize);
  if (!root) return std::unexpected(root.error());
  return check_material_asset_list(validator, *root);
}

// The empty list covers a count of 0, where the root is the only record.
TEST(MaterialListRecord, WrittenListsReadBackEqual) {
  for (const MaterialAssetList& list : {sample_list(), MaterialAssetList{}}) {
    const auto bytes = write_material_asset_list(list);
    for (const CheckLevel level : {CheckLevel::Structure, CheckLevel::Full}) {
      // The second `check` is evaluated only when the assertion fails, so `error()` is not called
      // on a success.
      ASSERT_TRUE(check(bytes, level).has_value()) << check(bytes, level).error().text();
    }
    EXPECT_EQ(read_material_asset_list(bytes, bytes.size() - kMaterialAssetListSize), list);
  }
}

// Each case spoils one byte of a valid archive and expects the full check to name that field,
// while the structure check still accepts the archive.
TEST(MaterialListRecord, FullValidationNamesTheFirstBadField) {
  const auto good = write_material_asset_list(sample_list());
  // The first material follows the out-of-line name (33 bytes).
  const std::size_t material = good.size() - kMaterialAssetListSize - 2 * kMaterialAssetSize;
  // The offsets are repeated here as numbers because the constants are private to the source file;
  // a layout change has to be made in both places.
  const std::size_t layer0 = material + 143;
  // Most values are the first one out of range, such as 27 for the conductor or 4 for the layer
  // type. `layer0 + 31` is the first id byte behind a tag of 1 at `layer0 + 30`, so that case
  // fails in the id check and not at the tag.
  const struct {
    std::size_t at;
    std::uint8_t value;
    std::string_view failure;
  } cases[] = {
      {material + 28, 2, "invalid ArchivedOption tag 2 (in ArchivedMaterialAsset.normal_asset_ref"},
      {material + 134, 2, "in ArchivedMaterialAsset.alpha_cutoff_threshold"},
      {layer0 + 16, 2, "in ArchivedMaterialLayerAsset.is_conductor"},
      {layer0 + 17, 27, "invalid ArchivedConductorType tag 27 (in ArchivedMaterialLayerAsset.conductor_type"},
      {layer0 + 31, 5, "in ArchivedMaterialLayerAsset.base_color_asset_ref"},
      {layer0 + 132, 4, "invalid ArchivedLayerType tag 4"},
      {layer0 + 133, 2, "invalid ArchivedDiffusionProfileType tag 2"},
  };
  for (const auto& c : cases) {
    // A new copy for each case keeps the earlier damage out, so the expected field is the only bad
    // one.
    auto bytes = good;
    bytes[c.at] = c.value;
    const auto full = check(bytes, CheckLevel::Full);
    ASSERT_FALSE(full.has_value()) << c.failure;
    EXPECT_THAT(full.error().text(), HasSubstr(std::string(c.failure)));
    // The outermost context must be there too, whichever inner field failed.
    EXPECT_THAT(full.error().text(), HasSubstr("in ArchivedMaterialAssetList.material_assets"));
    // Unchecked, the record still reads: a bad option tag reads as absent.
    EXPECT_TRUE(check(bytes, CheckLevel::Structure).has_value());
    (void)read_material_asset_list(bytes, bytes.size() - kMaterialAssetListSize);
  }
  // The reference held an id before; with its tag set to 2 it must read as absent.
  auto bytes = good;
  bytes[material + 28] = 2;
  EXPECT_FALSE(read_material_asset_list(bytes, bytes.size() - kMaterialAssetListSize)
                   .material_assets[0]
                   .normal_asset_ref.has_value());
}

class MaterialStreamingTest : public GpuStreamingTest {
 protected:
  // The list type has to be registered before a test requests one.
  MaterialStreamingTest() { database->register_type<StreamedMaterialListAsset>(); }

  // Stores a 2 by 2 texture of four bytes per texel, hence 16 bytes of 200. The texels are the
  // same on each call, so it is the name that sets two records apart.
  Cid put_rgba_texture(const std::string& name) {
    tavik_texture_asset::TextureAssetRecord record;
    record.name = name;
    record.width = record.height = 2;
    record.mip_levels = 1;
    record.format = tavik_render_backend_api_types::TextureFormat::R8g8b8a8Unorm;
    const std::vector<std::uint8_t> texels(16, 200);
    return put_texture(record, tavik_texture_asset::prepare_data_for_upload(texels, 2, 2, 1, record.format));
  }

  // Runs at most one waiting job on the test's own thread and returns how many ran. This lets a
  // test stop between the list's load and those of its textures.
  int run_one_job() {
    auto job = job_channel.receiver.try_recv();
    if (!job) return 0;
    (*job)();
    return 1;
  }
};

// Steps through the load by hand: the list's job first, then an update that must not show the
// list, then the texture jobs and an update that must.
TEST_F(MaterialStreamingTest, AListIsVisibleOnlyOnceItsTexturesAreInstalled) {
  const Cid albedo = put_rgba_texture("albedo");
  const Cid normal = put_rgba_texture("normal");
  MaterialAssetList list = sample_list();
  list.material_assets[0].normal_asset_ref = normal;
  list.material_assets[0].layers[0].base_color_asset_ref = albedo;
  // The sample's three ids name nothing in the store. Two were replaced above and this one is
  // cleared, since a texture that cannot load would keep the list from completing.
  list.material_assets[0].layers[2].layered_metallic_roughness_asset_ref = std::nullopt;
  // The second material names the same albedo texture.
  list.material_assets[1].layers[1].metallic_roughness_asset_ref = albedo;
  const Cid list_cid = put(write_material_asset_list(list));

  auto ctx = context();
  const auto handle = ctx.request_asset<StreamedMaterialListAsset>(list_cid);
  // This job reads the list and queues its texture loads; none of them has run yet.
  ASSERT_EQ(run_one_job(), 1);
  database->update();
  EXPECT_FALSE(store<StreamedMaterialListAsset>().try_get(handle.key()).has_value());

  int texture_loads = 0;
  while (run_one_job() == 1) ++texture_loads;
  // Three references but two loads: albedo is named by both materials and loaded once.
  EXPECT_EQ(texture_loads, 2);
  // Finished loads become visible in an update, not when their job ends.
  database->update();
  const auto loaded = store<StreamedMaterialListAsset>().try_get(handle.key());
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ((*loaded)->materials.size(), 2u);
  const StreamedMaterialAsset& stone = (*loaded)->materials[0];
  const StreamedMaterialAsset& plain = (*loaded)->materials[1];
  EXPECT_EQ(stone.name, "a stone material with a long name");
  EXPECT_EQ(stone.alpha_cutoff_threshold, 0.5f);
  EXPECT_EQ(stone.aux_u32, 77u);
  EXPECT_EQ(stone.layers[0].conductor_type, ConductorType{26});
  EXPECT_EQ(stone.layers[3].layer_type, 3);
  ASSERT_TRUE(stone.layers[0].base_color_texture && stone.normal_texture);
  ASSERT_TRUE(plain.layers[1].metallic_roughness_texture.has_value());
  // Both materials hold the same handle although they name the texture in different fields.
  EXPECT_TRUE(*stone.layers[0].base_color_texture == *plain.layers[1].metallic_roughness_texture);
  EXPECT_FALSE(stone.occlusion_texture.has_value());
  EXPECT_FALSE(plain.layers[0].base_color_texture.has_value());
  // The texture can also be found in its own store under the key the list holds.
  EXPECT_TRUE(store<StreamedTextureAsset>().try_get(stone.normal_texture->key()).has_value());
}

// With no references the list's load is the only job, and one update makes it visible.
TEST_F(MaterialStreamingTest, AListWithoutTexturesCompletesAtOnceAndAFailedTextureIsReported) {
  MaterialAssetList list;
  list.material_assets.resize(1);
  list.material_assets[0].name = "bare";
  auto ctx = context();
  const auto bare = ctx.request_asset<StreamedMaterialListAsset>(put(write_material_asset_list(list)));
  ASSERT_EQ(run_one_job(), 1);
  // No second job may be waiting, as absent references request nothing.
  EXPECT_EQ(run_one_job(), 0);
  database->update();
  EXPECT_TRUE(store<StreamedMaterialListAsset>().try_get(bare.key()).has_value());

  // A texture whose bulk is missing fails; the list's group carries the failure.
  list.material_assets[0].radiance_asset_ref = put(tavik_texture_asset::write_texture_asset({}));
  // The failure is read from the group of the context that made the request, so the broken list
  // gets its own context.
  auto other = context();
  const auto broken = other.request_asset<StreamedMaterialListAsset>(put(write_material_asset_list(list)));
  run_loads();
  EXPECT_FALSE(other.group()->failures().empty());
}

// Reads bytes that `write_material_asset_list` did not produce. A wrong offset shared by the
// writer and the reader would pass the round trip above but fail here.
TEST(MaterialListRecord, ListsOfAnIndependentWriterReadAsLaidOut) {
  const auto bytes = tavik_texture_asset::testing::python_record("material_list");
  ASSERT_TRUE(check(bytes, CheckLevel::Full).has_value()) << check(bytes, CheckLevel::Full).error().text();
  const auto list = read_material_asset_list(bytes, bytes.size() - kMaterialAssetListSize);
  ASSERT_EQ(list.material_assets.size(), 2u);
  const MaterialAsset& stone = list.material_assets[0];
  EXPECT_EQ(stone.name, "stone");
  EXPECT_EQ(stone.radiance, (std::array<float, 3>{1, 2, 3}));
  // The same pattern as `cid_of(1)`: hash bytes 1, 2, 3 and so on.
  Cid normal;
  for (std::size_t i = 0; i < normal.hash.size(); ++i) normal.hash[i] = static_cast<std::uint8_t>(1 + i);
  EXPECT_EQ(stone.normal_asset_ref, normal);
  EXPECT_FALSE(stone.occlusion_asset_ref.has_value());
  EXPECT_EQ(stone.aux_f32, 1.5f);
  EXPECT_EQ(stone.alpha_cutoff_threshold, 0.5f);
  EXPECT_EQ(stone.aux_u32, 77u);
  EXPECT_EQ(stone.aux_u8, 9);
  EXPECT_EQ(stone.layers[0].base_color, (std::array<float, 4>{1, 0.5f, 0.25f, 1}));
  EXPECT_TRUE(stone.layers[0].is_conductor);
  EXPECT_EQ(stone.layers[0].conductor_type, ConductorType{26});
  // These fractions are exact in binary, so comparing for equality is sound.
  EXPECT_EQ(stone.layers[0].layer_factors, (std::array<float, 3>{0.125f, 0.25f, 0.375f}));
  EXPECT_TRUE(stone.layers[0].base_color_asset_ref.has_value());
  // Layer 1 starts 134 bytes after layer 0; a wrong stride would read its tag from some other
  // field.
  EXPECT_FALSE(stone.layers[1].base_color_asset_ref.has_value());
  EXPECT_EQ(stone.layers[3].layer_type, 3);
  EXPECT_EQ(stone.layers[3].diffusion_profile_type, DiffusionProfileType{1});
  EXPECT_EQ(list.material_assets[1].name, "plain");
  EXPECT_FALSE(list.material_assets[1].alpha_cutoff_threshold.has_value());
}

}  // namespace
}  // namespace tavik_material_streamer
