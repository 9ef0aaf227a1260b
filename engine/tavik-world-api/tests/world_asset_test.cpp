// The world and world navigation-mesh records: our writer and an independent
// python3 writer decode to the same value, and the checks refuse bad tags,
// codecs and counts naming the record and field.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_model_api/testing/asset_records_writer.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_world_api {
namespace {

namespace cas = tavik_content_addressable_storage;
using nlohmann::json;
using tavik_asset_ref::AssetRef;

// Restores the previous validation setting in the destructor, so a test that returns early from a
// failed ASSERT does not leave its own setting to the tests that run after it.
class ValidationToggle {
 public:
  // The member initializer reads the old value before the constructor body sets the new one;
  // reading it after the set would make the destructor restore the test's own value.
  explicit ValidationToggle(bool on) : before_(cas::kArchiveValidation.get()) { cas::kArchiveValidation.set(on); }
  ~ValidationToggle() { cas::kArchiveValidation.set(before_); }

 private:
  bool before_;
};

// Byte i is seed + 3 * i, cut to eight bits, so cid_of(1) starts 1, 4, 7. Two different seeds
// differ in each byte, which makes a mixed-up reference visible in a comparison.
Cid cid_of(std::uint8_t seed) {
  Cid cid{cas::Codec::Plain256, {}};
  for (std::size_t i = 0; i < cid.hash.size(); ++i) cid.hash[i] = static_cast<std::uint8_t>(seed + 3 * i);
  return cid;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The codec sits at index 0 as a plain number, which lets the refusal cases overwrite it with a
// value that the enum does not have.
json cid_json(const Cid& cid) { return json::array({static_cast<int>(cid.codec), hex(cid.hash)}); }

// Keeps models, entities and components in their order and writes a component as a pair of type
// name and hex value. The refusal cases index into this layout, so a change here must be carried
// over to their paths.
json world_json(const WorldAsset& world) {
  json models = json::array();
  for (const auto& [name, ref] : world.models) models.push_back(json::array({name, cid_json(ref.cid)}));
  json entities = json::array();
  for (const EntityAsset& entity : world.entities) {
    json components = json::array();
    for (const ComponentData& c : entity.components) components.push_back(json::array({c.type_name, hex(c.value)}));
    entities.push_back(components);
  }
  // A world without a navigation mesh writes null rather than leaving the key out.
  return {{"name", world.name},
          {"models", models},
          {"entities", entities},
          {"navmesh", world.navmesh ? cid_json(world.navmesh->cid) : json(nullptr)}};
}

json navmesh_json(const WorldNavMeshAsset& navmesh) {
  json tiles = json::array();
  for (const auto& tile : navmesh.tiles) tiles.push_back(json::array({cid_json(tile.tile), hex(tile.extra)}));
  // The bounds become one flat list, minimum before maximum: the sample gives -1, -2, -3, 4, 5.5,
  // 6.25.
  std::vector<float> bounds(navmesh.bounds.min.begin(), navmesh.bounds.min.end());
  bounds.insert(bounds.end(), navmesh.bounds.max.begin(), navmesh.bounds.max.end());
  return {{"head", hex(navmesh.head)}, {"bounds", bounds},          {"grid", navmesh.grid},
          {"origin", navmesh.origin},  {"tail", hex(navmesh.tail)}, {"tiles", tiles}};
}

// Holds both ends of several ranges: a short and a long model name, a component value with bytes
// and one without, and an entity with no components between two that have some.
WorldAsset sample_world() {
  WorldAsset world;
  world.name = "orsane";
  world.models = {{"ground", AssetRef<tavik_model_api::ModelAsset>{cid_of(1)}},
                  {"a model with a name longer than sixteen bytes", AssetRef<tavik_model_api::ModelAsset>{cid_of(2)}}};
  world.entities = {{{{"tavik_world_api::components::NameComponent", {1, 2, 3}}, {"short::Type", {}}}},
                    {},
                    {{{"tavik_world_api::components::SpawnComponent", {9}}}}};
  world.navmesh = AssetRef<WorldNavMeshAsset>{cid_of(3)};
  return world;
}

// The floats are exact in binary, so their trip through JSON text cannot round them and the
// equality checks may be strict. Head bytes count up from 1 and tail bytes down from 200, so
// shifted or swapped blocks would show.
WorldNavMeshAsset sample_navmesh() {
  WorldNavMeshAsset navmesh;
  for (std::size_t i = 0; i < navmesh.head.size(); ++i) navmesh.head[i] = static_cast<std::uint8_t>(i + 1);
  navmesh.bounds = {{-1.0f, -2.0f, -3.0f}, {4.0f, 5.5f, 6.25f}};
  navmesh.grid = {7, 9};
  navmesh.origin = {0.5f, 0.0f, -0.5f};
  for (std::size_t i = 0; i < navmesh.tail.size(); ++i) navmesh.tail[i] = static_cast<std::uint8_t>(200 - i);
  navmesh.tiles = {{cid_of(10), {1, 2, 3, 4, 5, 6, 7, 8}}, {cid_of(11), {}}};
  return navmesh;
}

// Each decoded value is compared with the original, not with the other decoded value, so a mistake
// shared by both writers' results cannot pass as agreement. The default-constructed value runs
// first, then the filled sample.
TEST(WorldAsset, OurWriterAndThePythonWriterDecodeAlike) {
  const ValidationToggle validation(true);
  for (const WorldAsset& world : {WorldAsset{}, sample_world()}) {
    const auto ours = deserialize_world_asset(serialize(world));
    ASSERT_TRUE(ours.has_value()) << ours.error().display();
    EXPECT_EQ(*ours, world);
    const auto written = tavik_model_api::testing::python_record("world", world_json(world).dump());
    // Stops here if the Python writer failed, so its message is reported instead of a decoding
    // error on whatever bytes came back.
    ASSERT_EQ(written.error, "");
    const auto theirs = deserialize_world_asset(written.bytes);
    ASSERT_TRUE(theirs.has_value()) << theirs.error().display();
    EXPECT_EQ(*theirs, world);
  }
  for (const WorldNavMeshAsset& navmesh : {WorldNavMeshAsset{}, sample_navmesh()}) {
    const auto ours = deserialize_world_navmesh_asset(serialize(navmesh));
    ASSERT_TRUE(ours.has_value()) << ours.error().display();
    EXPECT_EQ(*ours, navmesh);
    const auto written = tavik_model_api::testing::python_record("navmesh", navmesh_json(navmesh).dump());
    ASSERT_EQ(written.error, "");
    const auto theirs = deserialize_world_navmesh_asset(written.bytes);
    ASSERT_TRUE(theirs.has_value()) << theirs.error().display();
    EXPECT_EQ(*theirs, navmesh);
  }
}

TEST(WorldAsset, EmptyWorldHasNoModelsEntitiesOrNavigationMesh) {
  const ValidationToggle validation(true);
  // The JSON is spelled out by hand, so this case does not depend on world_json writing empty
  // lists and null correctly.
  const auto written = tavik_model_api::testing::python_record(
      "world", R"({"name": "empty", "models": [], "entities": [], "navmesh": null})");
  ASSERT_EQ(written.error, "");
  const auto world = deserialize_world_asset(written.bytes);
  ASSERT_TRUE(world.has_value()) << world.error().display();
  WorldAsset empty;
  empty.name = "empty";
  EXPECT_EQ(*world, empty);
}

// The record name selects three things together: the sample to start from, the layout the Python
// writer uses and the decoder whose result counts. The change edits the JSON before it is encoded.
struct RefusalCase {
  std::string name;
  std::string record;
  std::function<void(json&)> change;
  std::string error;
};

TEST(WorldAsset, ChecksRefuseBadTagsAndCodecs) {
  const ValidationToggle validation(true);
  // The expected text lists the path from the innermost field outwards. For w["models"][1][1][0],
  // the first 1 picks the second model, the next its reference and the 0 its codec, which comes
  // back as ArchivedVec.1 and ArchivedTuple2.1 in the message.
  const std::vector<RefusalCase> cases = {
      {"navmesh tag 2", "world", [](json& w) { w["navmesh"] = {{"tag", 2}}; },
       "invalid Option tag 2 (in ArchivedWorldAsset.navmesh)"},
      {"model codec 5", "world", [](json& w) { w["models"][1][1][0] = 5; },
       "invalid ArchivedCodec tag 5 (in ArchivedCid.codec, in ArchivedTypedCid.cid, in ArchivedAssetRef.cid, in "
       "ArchivedTuple2.1, in ArchivedVec.1, in ArchivedWorldAsset.models)"},
      {"navmesh codec 9", "world", [](json& w) { w["navmesh"][0] = 9; },
       "invalid ArchivedCodec tag 9 (in ArchivedCid.codec, in ArchivedTypedCid.cid, in ArchivedAssetRef.cid, in "
       "ArchivedOption.Some, in ArchivedWorldAsset.navmesh)"},
      {"tile codec 5", "navmesh", [](json& m) { m["tiles"][1][0][0] = 5; },
       "invalid ArchivedCodec tag 5 (in ArchivedCid.codec, in ArchivedTypedCid.cid, in ArchivedAssetRef.cid, in "
       "ArchivedWorldNavMeshTile.tile, in ArchivedVec.1, in ArchivedWorldNavMeshAsset.tiles)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    json value = c.record == "world" ? world_json(sample_world()) : navmesh_json(sample_navmesh());
    c.change(value);
    const auto written = tavik_model_api::testing::python_record(c.record, value.dump());
    ASSERT_EQ(written.error, "");
    const auto world = deserialize_world_asset(written.bytes);
    const auto navmesh = deserialize_world_navmesh_asset(written.bytes);
    // Both decoders ran on the same bytes, but the result of the one that does not match the
    // record is ignored.
    const bool refused = c.record == "world" ? !world.has_value() : !navmesh.has_value();
    ASSERT_TRUE(refused);
    // Asking for the error is only valid once the assertion above has shown that there is one, so
    // the two must stay in this order.
    const auto* checked = (c.record == "world" ? world.error() : navmesh.error()).as<cas::CheckedArchiveError>();
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->text, c.error);
  }
}

// Runs with validation off and on, because the count check has to hold in both modes.
TEST(WorldAsset, ModelCountThatOverflowsIsRefusedBeforeAnyElement) {
  for (const bool full : {false, true}) {
    const ValidationToggle validation(full);
    auto bytes = serialize(sample_world());
    // The root record occupies the last kArchivedWorldAssetSize bytes, so the count is addressed
    // from the end of the archive, 24 bytes into that record.
    const std::uint64_t count_at = bytes.size() - kArchivedWorldAssetSize + 24;
    // 2^62 elements of 49 bytes exceed 64 bits: the product would wrap round to 2^62, so the
    // multiplication itself has to be checked.
    const std::uint64_t count = (std::uint64_t{1} << 62);
    // Written lowest byte first; for this count seven bytes become 0 and the last one 0x40.
    for (int i = 0; i < 8; ++i) bytes[count_at + i] = static_cast<std::uint8_t>(count >> (8 * i));
    const auto world = deserialize_world_asset(bytes);
    ASSERT_FALSE(world.has_value());
    const auto* checked = world.error().as<cas::CheckedArchiveError>();
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->text,
              "4611686018427387904 elements of 49 bytes overflow the archive (in ArchivedWorldAsset.models)");
  }
}

}  // namespace
}  // namespace tavik_world_api
