// The model record: our writer and an independent python3 writer decode to
// the same value, and the checks refuse bad codes, tags and counts with the
// chain of records and fields that leads to them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_model_api/testing/asset_records_writer.hpp"

namespace tavik_model_api {
namespace {

namespace cas = tavik_content_addressable_storage;
using nlohmann::json;
using tavik_material_api::ConductorType;
using tavik_material_api::DiffusionProfileType;
using tavik_material_api::LayerOverride;
using tavik_material_api::MaterialOverride;
using tavik_material_api::ValueOrTexture;

// Sets the archive validation switch for one scope and puts the earlier value back at its end,
// also when a failed assertion leaves the test early. The switch is shared, so without this one
// test would change what the next one checks.
class ValidationToggle {
 public:
  // The old value is read in the initialiser list, before the body overwrites it.
  explicit ValidationToggle(bool on) : before_(cas::kArchiveValidation.get()) { cas::kArchiveValidation.set(on); }
  ~ValidationToggle() { cas::kArchiveValidation.set(before_); }

 private:
  bool before_;
};

// Makes a recognisable hash from a seed: byte i is seed * 7 + i, cut to 8 bits. Seed 50 starts at
// 350 - 256 = 94. Because 7 is odd, different seeds always give a different first byte.
Cid cid_of(std::uint8_t seed, cas::Codec codec = cas::Codec::Plain256) {
  Cid cid{codec, {}};
  for (std::size_t i = 0; i < cid.hash.size(); ++i) cid.hash[i] = static_cast<std::uint8_t>(seed * 7 + i);
  return cid;
}

// Two lower-case digits per byte, so 10 becomes 0a and the reader can split the text without
// separators.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The codec is a plain number in element 0, which lets the refusal cases put in a code that the
// enumeration does not have.
json cid_json(const Cid& cid) { return json::array({static_cast<int>(cid.codec), hex(cid.hash)}); }

// An absent value becomes null, and the encoder runs only on a value that is present.
template <class T, class F>
json opt(const std::optional<T>& value, F&& encode) {
  return value ? encode(*value) : json(nullptr);
}

// For values that the JSON library converts by itself, such as numbers, texts and arrays.
auto same = [](const auto& v) { return json(v); };
// Writes an optional enumeration as its number, so the description does not depend on enumerator
// names.
template <class E>
json code(const std::optional<E>& value) {
  return opt(value, [](E e) { return json(static_cast<int>(e)); });
}

// The keys here are also what the refusal cases use to reach a field, so renaming one means
// changing both those cases and the python writer.
json layer_json(const LayerOverride& l) {
  return {{"layer_type", opt(l.layer_type, same)},
          {"ior", opt(l.ior, same)},
          {"base_color", opt(l.base_color, same)},
          {"alpha", opt(l.alpha, same)},
          {"is_conductor", opt(l.is_conductor, [](bool b) { return json(b ? 1 : 0); })},
          {"conductor_type", code(l.conductor_type)},
          {"roughness_factor", opt(l.roughness_factor, same)},
          {"thickness", opt(l.thickness, same)},
          {"diffusion_profile_type", code(l.diffusion_profile_type)},
          {"base_color_value_or_texture", code(l.base_color_value_or_texture)},
          {"metal_roughness_value_or_texture", code(l.metal_roughness_value_or_texture)}};
}

// Layers go into an array in their own order, so that a case can pick one by index.
json override_json(const MaterialOverride& o) {
  json layers = json::array();
  for (const auto& l : o.layer) layers.push_back(layer_json(l));
  return {{"name", o.name},
          {"neural_material", opt(o.neural_material, same)},
          {"layer_count", opt(o.layer_count, same)},
          {"radiance", opt(o.radiance, same)},
          {"custom_grayscale", opt(o.custom_grayscale, same)},
          {"custom_grayscale_value_or_texture", code(o.custom_grayscale_value_or_texture)},
          {"layer", layers},
          {"procedural_material_type", opt(o.procedural_material_type, same)}};
}

// The description of `model` for the python writer.
json model_json(const ModelAsset& model) {
  json nodes = json::array();
  for (const NodeAsset& n : model.model_hierarchy_asset.node_assets) {
    // The parent is null, a tagged pair or a tagged triple. The variant holds one alternative at a
    // time, so at most one of the two tests below matches.
    json parent = nullptr;
    if (const auto* p = std::get_if<NodeParent>(&n.parent)) parent = json::array({"node", p->node});
    if (const auto* b = std::get_if<BoneParent>(&n.parent)) parent = json::array({"bone", b->first, b->second});
    nodes.push_back({{"transform", n.transform},
                     {"children", n.children},
                     {"parent", parent},
                     {"mesh_id", opt(n.mesh_id, same)},
                     {"animation", opt(n.animation, same)},
                     {"skeleton", opt(n.skeleton, same)}});
  }
  json cameras = json::array();
  for (const CameraAsset& c : model.cameras) {
    cameras.push_back({{"name", c.name},
                       {"node", c.node_index},
                       {"aspect", opt(c.aspect_ratio, same)},
                       {"fov", c.field_of_view},
                       {"animation", opt(c.animation, cid_json)},
                       {"extra", hex(c.extra)}});
  }
  json batches = json::array();
  for (const auto& b : model.material_batch_assets) batches.push_back({{"value", hex(b.value)}, {"key", b.key}});
  // Null stands for no overrides at all, which is a different model from one whose override list
  // is empty.
  json overrides = nullptr;
  if (model.material_overrides) {
    overrides = json::array();
    for (const auto& o : model.material_overrides->material_override) overrides.push_back(override_json(o));
  }
  auto cids = [](const std::vector<Cid>& list) {
    json out = json::array();
    for (const Cid& c : list) out.push_back(cid_json(c));
    return out;
  };
  json meshes = json::array();
  // Written as key and id pairs, because the keys of a JSON object would have to be texts.
  for (const auto& [key, c] : model.meshes) meshes.push_back(json::array({key, cid_json(c)}));
  json mappings = json::array();
  // An absent mapping keeps its place as null; dropping it would move the later entries to other
  // indices.
  for (const auto& m : model.skeleton_animation_mappings) mappings.push_back(opt(m, same));
  return {{"roots", model.model_hierarchy_asset.root_node_indices},
          {"nodes", nodes},
          {"cameras", cameras},
          {"batches", batches},
          {"material_assets", opt(model.material_assets, cid_json)},
          {"overrides", overrides},
          {"textures", cids(model.textures)},
          {"meshes", meshes},
          {"animations", cids(model.animation_assets)},
          {"skeletons", cids(model.skeleton_assets)},
          {"mappings", mappings},
          {"procedural", opt(model.procedural_mesh,
                             [](const ProceduralMeshAsset& p) {
                               return json{{"mesh_type", p.mesh_type},
                                           {"data", p.mesh_data},
                                           {"instance_limit", opt(p.instance_limit, same)}};
                             })},
          {"nav_contribution", opt(model.nav_contribution, cid_json)}};
}

// An override with nothing but a short name, as a contrast to the fully filled one with long
// texts.
MaterialOverride plain_override() {
  MaterialOverride plain;
  plain.name = "plain";
  return plain;
}

// A model that reaches every field: long texts stored out of line, a mesh map
// deep enough for inner nodes, overrides with layers, every parent kind.
ModelAsset rich_model() {
  ModelAsset model;
  NodeAsset root;
  // The diagonal entries 0, 5, 10 and 15 are 1 and the others are quarters of their index, such as
  // 1.5 for entry 6. Floats hold these exactly, so they compare equal after a trip through text.
  for (std::size_t i = 0; i < 16; ++i) root.transform[i] = i % 5 == 0 ? 1.0f : 0.25f * static_cast<float>(i);
  root.children = {1, 2};
  root.mesh_id = 40;
  // Each node starts as a copy of the one before, so the order matters: the child inherits the
  // transform and mesh 40, and the boned node also takes over the animation and skeleton.
  NodeAsset child = root;
  child.children = {};
  child.parent = NodeParent{0};
  child.animation = std::array<std::uint32_t, 2>{3, 9};
  child.skeleton = 1;
  NodeAsset boned = child;
  boned.parent = BoneParent{1, 17};
  // Leaves one node without a mesh, so that the absent case is covered too.
  boned.mesh_id.reset();
  model.model_hierarchy_asset = {{0}, {root, child, boned}};
  // The first camera fills each optional field and has extra bytes; the second leaves out the
  // aspect ratio, the animation and the extra bytes.
  model.cameras = {{"main camera of the arm scene", 1, 1.7777778f, 0.6f, cid_of(50), {1, 2, 3, 4, 5, 6, 7, 8}},
                   {"pan", 0, std::nullopt, 1.1f, std::nullopt, {}}};
  // The key needs 48 bits, so a writer or reader that kept only 32 of them would be noticed.
  model.material_batch_assets = {{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}, 0xDEADBEEFCAFEull}};
  model.material_assets = cid_of(60);
  LayerOverride layer;
  layer.layer_type = 3;
  layer.ior = 1.5f;
  layer.base_color = std::array{0.1f, 0.2f, 0.3f};
  layer.is_conductor = true;
  // 26 must be accepted here, while the refusal cases expect 27 to be rejected, so the two
  // together mark the upper end of the codes.
  layer.conductor_type = ConductorType{26};
  layer.diffusion_profile_type = DiffusionProfileType::BlueAlienSkin;
  layer.metal_roughness_value_or_texture = ValueOrTexture::Texture;
  // The second layer is left at its defaults, so a layer with values and one without stand next to
  // each other in the same list.
  MaterialOverride neural{
      "a material whose name is long", "neural velvet of the egg", 2, std::array{1.0f, 2.0f, 3.0f}, 0.5f,
      ValueOrTexture::Value,           {layer, LayerOverride{}},   0};
  model.material_overrides = MaterialOverridesAsset{{neural, plain_override()}};
  model.textures = {cid_of(70), cid_of(71)};
  // Gives 14 entries, for keys 0, 3 and so on up to 39, each multiplied to spread the stored keys
  // from 0 to 39000117.
  for (std::uint64_t key = 0; key < 41; key += 3) model.meshes[key * 1000003] = cid_of(static_cast<std::uint8_t>(key));
  model.animation_assets = {cid_of(80), cid_of(81), cid_of(82)};
  model.skeleton_assets = {cid_of(90), cid_of(91), cid_of(92)};
  // The gap in the middle shows that an absent entry does not shift its neighbours; the refusal
  // cases put their bad tag in that same entry.
  model.skeleton_animation_mappings = {1, std::nullopt, 0};
  model.procedural_mesh = ProceduralMeshAsset{0, 77, 4096};
  // The one id with another codec than the default, so a codec that was dropped or fixed would
  // show.
  model.nav_contribution = cid_of(99, cas::Codec::Tree256);
  return model;
}

// Both writers' bytes go through the same reader and must give the original model. A mistake
// shared by our writer and our reader would cancel out in the first half, but not against the
// python writer in the second.
TEST(ModelAsset, OurWriterAndThePythonWriterDecodeAlike) {
  const ValidationToggle validation(true);
  // The default model covers empty lists and absent options, the rich one their filled
  // counterparts.
  for (const ModelAsset& model : {ModelAsset{}, rich_model()}) {
    const auto ours = deserialize_model_asset(serialize(model));
    ASSERT_TRUE(ours.has_value()) << ours.error().display();
    EXPECT_EQ(*ours, model);
    const auto written = testing::python_record("model", model_json(model).dump());
    ASSERT_EQ(written.error, "");
    const auto theirs = deserialize_model_asset(written.bytes);
    ASSERT_TRUE(theirs.has_value()) << theirs.error().display();
    EXPECT_EQ(*theirs, model);
  }
}

// One change to the description of the rich model, with the exact error that reading the result
// must give.
struct RefusalCase {
  std::string name;
  std::function<void(json&)> change;
  std::string error;  // empty: the record passes
};

// The bad values go in through the python writer, since a description can hold codes and tags for
// which a ModelAsset has no value.
TEST(ModelAsset, ChecksRefuseBadCodesTagsAndReferences) {
  const ValidationToggle validation(true);
  const json base = model_json(rich_model());
  // The chain in each error runs from the innermost field out to the root, with a list index where
  // one is known: ArchivedVec.2 is the third skeleton. A bad codec in a mesh names no entry, only
  // the meshes field. The "code" and "tag" forms hand the writer a raw number in place of a proper
  // value.
  const std::vector<RefusalCase> cases = {
      {"node parent code 3", [](json& m) { m["nodes"][1]["parent"] = json::array({"code", 3}); },
       "invalid ArchivedNodeAssetParentInfo tag 3 (in ArchivedNodeAsset.parent, in ArchivedVec.1, in "
       "ArchivedModelHierarchyAsset.node_assets, in ArchivedModelAsset.model_hierarchy_asset)"},
      {"bone parent passes", [](json& m) { m["nodes"][0]["parent"] = json::array({"bone", 0, 0}); }, ""},
      {"procedural mesh type 3", [](json& m) { m["procedural"]["mesh_type"] = 3; },
       "invalid ArchivedProceduralMeshType tag 3 (in ArchivedProceduralMeshAsset.mesh_type, in ArchivedOption.Some, "
       "in ArchivedModelAsset.procedural_mesh)"},
      {"conductor 27", [](json& m) { m["overrides"][0]["layer"][0]["conductor_type"] = 27; },
       "invalid ArchivedConductorType tag 27 (in ArchivedOption.Some, in ArchivedLayerOverride.conductor_type, in "
       "ArchivedVec.0, in ArchivedMaterialOverride.layer, in ArchivedVec.0, in "
       "ArchivedMaterialOverridesAsset.material_override, in ArchivedOption.Some, in "
       "ArchivedModelAsset.material_overrides)"},
      {"codec 5 in skeleton 2", [](json& m) { m["skeletons"][2][0] = 5; },
       "invalid ArchivedCodec tag 5 (in ArchivedCid.codec, in ArchivedTypedCid.cid, in ArchivedAssetRef.cid, in "
       "ArchivedVec.2, in ArchivedModelAsset.skeleton_assets)"},
      {"codec 5 in a mesh", [](json& m) { m["meshes"][7][1][0] = 5; },
       "invalid ArchivedCodec tag 5 (in ArchivedCid.codec, in ArchivedTypedCid.cid, in ArchivedAssetRef.cid, in "
       "ArchivedModelAsset.meshes)"},
      {"material list tag 2", [](json& m) { m["material_assets"] = {{"tag", 2}}; },
       "invalid Option tag 2 (in ArchivedModelAsset.material_assets)"},
      {"mapping tag 7", [](json& m) { m["mappings"][1] = {{"tag", 7}}; },
       "invalid Option tag 7 (in ArchivedVec.1, in ArchivedModelAsset.skeleton_animation_mappings)"},
      {"bool 2", [](json& m) { m["overrides"][0]["layer"][0]["is_conductor"] = 2; },
       "invalid bool tag 2 (in ArchivedOption.Some, in ArchivedLayerOverride.is_conductor, in ArchivedVec.0, in "
       "ArchivedMaterialOverride.layer, in ArchivedVec.0, in ArchivedMaterialOverridesAsset.material_override, in "
       "ArchivedOption.Some, in ArchivedModelAsset.material_overrides)"},
      {"procedural material type 1", [](json& m) { m["overrides"][0]["procedural_material_type"] = 1; },
       "invalid ArchivedProceduralMaterialType tag 1 (in ArchivedOption.Some, in "
       "ArchivedMaterialOverride.procedural_material_type, in ArchivedVec.0, in "
       "ArchivedMaterialOverridesAsset.material_override, in ArchivedOption.Some, in "
       "ArchivedModelAsset.material_overrides)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so no change carries over to the next.
    json model = base;
    c.change(model);
    const auto written = testing::python_record("model", model.dump());
    // The writer itself must succeed, otherwise a refusal below would say nothing about the
    // reader's checks.
    ASSERT_EQ(written.error, "");
    const auto decoded = deserialize_model_asset(written.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << decoded.error().display();
    } else {
      ASSERT_FALSE(decoded.has_value());
      // The cast gives null when the error is of another kind, so that is checked before the text
      // is read.
      const auto* checked = decoded.error().as<cas::CheckedArchiveError>();
      ASSERT_NE(checked, nullptr);
      EXPECT_EQ(checked->text, c.error);
    }
  }
}

// One buffer is spoiled step by step, and each step must leave the earlier ones harmless, or a
// later refusal could have the wrong cause.
TEST(ModelAsset, StructureIsCheckedWithValidationOff) {
  const ValidationToggle validation(false);
  tavik_archive::Bytes bytes = serialize(rich_model());
  // An option tag is a content check: left to validation, and read as absent.
  const std::uint64_t root = bytes.size() - kArchivedModelAssetSize;
  // This is the tag of material_assets. The rich model sets that field, so reading it as absent is
  // a visible effect of the bad tag.
  bytes[root + 64] = 2;
  const auto decoded = deserialize_model_asset(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
  EXPECT_EQ(decoded->material_assets, std::nullopt);
  // An enumeration code picks how the reader reads on, so it is checked at every level.
  const tavik_archive::Block nodes = tavik_archive::load_list(bytes, root + 16);
  // Byte 80 of the first node record is its parent code, and 3 is the same bad code as in the
  // validated test.
  bytes[nodes.position + 80] = 3;
  const auto parent = deserialize_model_asset(bytes);
  ASSERT_FALSE(parent.has_value());
  // Only part of the text is compared here, not the whole chain as in the refusal cases.
  EXPECT_NE(parent.error().display().find("invalid ArchivedNodeAssetParentInfo tag 3"), std::string::npos)
      << parent.error().display();
  // Takes the bad parent code out again, so that the next refusal can come only from the list.
  bytes[nodes.position + 80] = 0;
  // A list that leaves the buffer is refused at every level.
  bytes[root + 147 + 15] = 0x10;
  EXPECT_FALSE(deserialize_model_asset(bytes).has_value());
  // So is a buffer shorter than the root.
  EXPECT_FALSE(deserialize_model_asset(std::span(bytes).first(100)).has_value());
}

}  // namespace
}  // namespace tavik_model_api
