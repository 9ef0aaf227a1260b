// The stored terrain asset as the scene system reads it: the terrain's model
// and material ids at the end of the payload, refused with a named check when
// the record does not fit or names an unknown codec.
#include <gtest/gtest.h>

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_scene_runtime/scene_system.hpp"

namespace tavik_scene_runtime::scene_system {
namespace {

namespace cas = tavik_content_addressable_storage;

tavik_archive::Bytes terrain_bytes(const Cid& model, const Cid& material) {
  tavik_archive::Writer writer;
  tavik_archive::Record root(writer, kArchivedTerrainAssetSize);
  cas::put_cid(root, 0, model);
  cas::put_cid(root, cas::kCidSize, material);
  root.commit();
  return std::move(writer).finish();
}

TEST(TerrainAsset, ReadsTheModelThenTheMaterial) {
  const Cid model{cas::Codec::Plain256, {1, 2, 3}};
  const Cid material{cas::Codec::Texture256, {9, 8, 7}};
  for (const bool full : {false, true}) {
    cas::kArchiveValidation.set(full);
    const auto record = read_terrain_asset(terrain_bytes(model, material));
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(record->model, model);
    EXPECT_EQ(record->material, material);
  }
}

TEST(TerrainAsset, RefusesRecordsThatDoNotFitOrNameUnknownCodecs) {
  cas::kArchiveValidation.set(true);
  tavik_archive::Bytes bytes = terrain_bytes({}, {});
  bytes[cas::kCidSize] = 9;  // the material's codec
  const auto bad_codec = read_terrain_asset(bytes);
  ASSERT_FALSE(bad_codec.has_value());
  EXPECT_NE(bad_codec.error().find("ArchivedTerrainAsset.material"), std::string::npos) << bad_codec.error();
  const tavik_archive::Bytes short_bytes(kArchivedTerrainAssetSize - 1, 1);
  for (const bool full : {false, true}) {
    cas::kArchiveValidation.set(full);
    EXPECT_FALSE(read_terrain_asset(short_bytes).has_value());
  }
  cas::kArchiveValidation.set(false);
}

}  // namespace
}  // namespace tavik_scene_runtime::scene_system
