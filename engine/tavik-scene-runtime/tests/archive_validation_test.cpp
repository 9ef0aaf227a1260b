/*
 * Checks that archive validation accepts well-formed scene assets and refuses damaged ones with an
 * error that names the field. The tests serialize a valid asset, overwrite single bytes or an
 * offset at known places, and read the result through deserialize_terrain_asset or
 * validate_scene_asset. Validation hangs on a global switch, which the fixture turns on around
 * each of its tests; the one test outside the fixture turns it off itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"
#include "tavik_scene_runtime/archive_validation.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_scene_runtime {
namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::Bytes;

class ArchiveValidation : public ::testing::Test {
 protected:
  void SetUp() override { cas::kArchiveValidation.set(true); }
  void TearDown() override { cas::kArchiveValidation.set(false); }
};

// Builds an id whose hash bytes all equal the fill, so ids with different fills are unequal and
// easy to spot in a dump.
cas::Cid cid(std::uint8_t fill, cas::Codec codec = cas::Codec::Plain256) {
  cas::Cid id;
  id.codec = codec;
  id.hash.fill(fill);
  return id;
}

std::string error_text(const cas::ContentStoreError& error) {
  // The cast gives null for an error of another kind. The fallback text then fails the substring
  // checks and shows up in their messages.
  const auto* checked = error.as<cas::CheckedArchiveError>();
  return checked == nullptr ? "not a CheckedArchiveError" : checked->text;
}

TEST_F(ArchiveValidation, TerrainAssetReadsBackAndRefusesBadTags) {
  const TerrainRecord with_material{cid(1), cid(2, cas::Codec::Texture256)};
  const TerrainRecord without{cid(3), std::nullopt};
  for (const TerrainRecord& terrain : {with_material, without}) {
    const Bytes bytes = serialize(terrain);
    // The size is the same with and without a material, so an absent one still takes up its slot.
    ASSERT_EQ(bytes.size(), kArchivedTerrainAssetSize);
    EXPECT_EQ(deserialize_terrain_asset(bytes), terrain);
  }

  struct Case {
    const char* name;
    std::size_t at;  // byte of the root record to change
    std::uint8_t value;
    const char* failure;  // empty when it passes
  };
  // The model reference fills bytes 0 to 32 with its codec first, the material's tag is byte 33
  // and the material's codec byte 34. Codec 4 passes and 5 fails, which pins the upper limit. The
  // expected texts name the innermost field first.
  const Case cases[] = {
      {"material tag 2", 33, 2, "in ArchivedTerrainAsset.material"},
      {"model codec 5", 0, 5, "in ArchivedAssetRef.cid, in ArchivedTerrainAsset.model"},
      {"model codec 4", 0, 4, ""},
      {"material codec 5", 34, 5, "in ArchivedOption.Some, in ArchivedTerrainAsset.material"},
  };
  for (const Case& c : cases) {
    Bytes bytes = serialize(with_material);
    bytes[c.at] = c.value;
    const auto read = deserialize_terrain_asset(bytes);
    if (std::string(c.failure).empty()) {
      // The streamed message is evaluated on failure alone, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(read.has_value()) << c.name << ": " << error_text(read.error());
    } else {
      // Must stop the test here, because the next check calls error(), which needs a failed
      // result.
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_NE(error_text(read.error()).find(c.failure), std::string::npos)
          << c.name << ": " << error_text(read.error());
    }
  }

  // An absent material passes whatever follows its tag.
  Bytes absent = serialize(without);
  // The 33 bytes from 34 on are the whole slot of the material reference: its codec and its hash.
  std::memset(absent.data() + 34, 0xEE, 33);
  EXPECT_EQ(deserialize_terrain_asset(absent), without);
}

// The same tag of 2 that the fixture's test sees refused is read here as no material, and
// validate_scene_asset accepts the bytes as well.
TEST(ArchiveValidationOff, TakesTheRootWithoutCheckingContents) {
  cas::kArchiveValidation.set(false);
  Bytes bytes = serialize(TerrainRecord{cid(1), cid(2)});
  bytes[33] = 2;
  EXPECT_EQ(deserialize_terrain_asset(bytes), (TerrainRecord{cid(1), std::nullopt}));
  EXPECT_TRUE(validate_scene_asset(SceneAssetKind::Terrain, bytes).has_value());
}

// The byte at which two archives of equal size differ, when exactly one does.
std::size_t only_difference(const Bytes& a, const Bytes& b) {
  EXPECT_EQ(a.size(), b.size());
  // The size serves as "none found yet". Equal archives return it, which the caller must test for
  // before indexing.
  std::size_t found = a.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    EXPECT_EQ(found, a.size()) << "more than one byte differs";
    found = i;
  }
  return found;
}

// Two models made here differ in the conductor alone, which lets only_difference find where that
// value is stored.
Bytes model_with_conductor(tavik_material_api::ConductorType conductor) {
  tavik_material_api::LayerOverride layer;
  layer.conductor_type = conductor;
  tavik_material_api::MaterialOverride material;
  material.name = "metal";
  material.layer.push_back(layer);
  tavik_model_api::ModelAsset model;
  model.material_overrides = tavik_model_api::MaterialOverridesAsset{{material}};
  return tavik_model_api::serialize(model);
}

TEST_F(ArchiveValidation, EveryKindIsCheckedFromItsRoot) {
  tavik_world_api::WorldNavMeshAsset navmesh;
  // NaN, infinities and an extreme grid value are put in on purpose: validation must accept them,
  // since it checks the archive's structure and not whether the numbers make sense.
  navmesh.bounds = {{NAN, -INFINITY, 0.0F}, {INFINITY, NAN, 1.0F}};
  navmesh.origin = {NAN, NAN, NAN};
  navmesh.grid = {0xFFFFFFFFU, 7};
  navmesh.tiles.push_back({cid(9), {}});
  tavik_world_api::WorldAsset world;
  world.name = "a world whose name does not fit inline";

  struct Case {
    const char* name;
    SceneAssetKind kind;
    Bytes bytes;
  };
  const Case valid[] = {
      {"navmesh tile", SceneAssetKind::NavMeshTile, tavik_navmesh_streamer::write_nav_mesh_tile({{1, 2, 3}, -1, 4})},
      {"world navmesh with NaN bounds", SceneAssetKind::WorldNavMesh, tavik_world_api::serialize(navmesh)},
      {"model", SceneAssetKind::Model, model_with_conductor(tavik_material_api::ConductorType::Zn)},
      {"terrain", SceneAssetKind::Terrain, serialize(TerrainRecord{cid(1), std::nullopt})},
      {"world", SceneAssetKind::World, tavik_world_api::serialize(world)},
  };
  for (const Case& c : valid) {
    const auto checked = validate_scene_asset(c.kind, c.bytes);
    EXPECT_TRUE(checked.has_value()) << c.name << ": " << error_text(checked.error());
    // Bytes shorter than the kind's root are refused with an error.
    const Bytes short_tail(c.bytes.end() - static_cast<std::ptrdiff_t>(root_size(c.kind) - 1), c.bytes.end());
    EXPECT_FALSE(validate_scene_asset(c.kind, short_tail).has_value()) << c.name;
  }
  EXPECT_FALSE(validate_scene_asset(SceneAssetKind::Model, Bytes(10, 0)).has_value());
}

TEST_F(ArchiveValidation, ModelWithAnUnknownConductorFails) {
  const Bytes zn = model_with_conductor(tavik_material_api::ConductorType::Zn);
  const Bytes ag = model_with_conductor(tavik_material_api::ConductorType::Ag);
  const std::size_t at = only_difference(zn, ag);
  // Guards the indexing below: identical archives would give an index equal to the size.
  ASSERT_LT(at, zn.size());
  // Zn is stored as 26, and the next value, 27, stands for no conductor. A changed numbering fails
  // here instead of making the test pass or fail for another reason.
  ASSERT_EQ(zn[at], 26);
  Bytes bad = zn;
  bad[at] = 27;
  const auto checked = validate_scene_asset(SceneAssetKind::Model, bad);
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(error_text(checked.error()).find("ArchivedLayerOverride.conductor_type"), std::string::npos)
      << error_text(checked.error());
}

TEST_F(ArchiveValidation, NavMeshTileListMustStayInsideTheBuffer) {
  Bytes bytes = tavik_navmesh_streamer::write_nav_mesh_tile({{1, 2, 3}, 0, 0});
  // The data list's offset field sits at 8 in the root; point it past the end.
  const std::size_t field = bytes.size() - tavik_navmesh_streamer::kNavMeshTileSize + 8;
  const std::int64_t offset = 64;
  std::memcpy(bytes.data() + field, &offset, sizeof offset);
  const auto checked = validate_scene_asset(SceneAssetKind::NavMeshTile, bytes);
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(error_text(checked.error()).find("data"), std::string::npos) << error_text(checked.error());
}

}  // namespace
}  // namespace tavik_scene_runtime
