/*
 * Converts a model asset to its archived record and back. Every out-of-line list is written before
 * the record that points to it, so the root comes last; checking and loading start at that root
 * and follow the stored positions. Writer, checker and loader each spell out the same byte
 * offsets, so a layout change must be made in all three. Loading does no checks of its own, which
 * is why deserialization runs the check first and loads only if it succeeds.
 */
#include "tavik_model_api/model_asset.hpp"

#include <fmt/format.h>

#include <limits>

#include "tavik_archive/ordered_map.hpp"
#include "tavik_asset_ref/archived_asset_ref.hpp"

namespace tavik_model_api {
namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::Block;
using tavik_archive::ByteSpan;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::load_f32;
using tavik_archive::load_list;
using tavik_archive::load_u32;
using tavik_archive::load_u64;
using tavik_archive::load_u8;
using tavik_archive::Record;
using tavik_archive::Validator;
using tavik_archive::Writer;

// These names label the steps of the chain that `in_field` builds around a failed check, so they
// show up in error texts.
constexpr std::string_view kModel = "ArchivedModelAsset";
constexpr std::string_view kHierarchy = "ArchivedModelHierarchyAsset";
constexpr std::string_view kNode = "ArchivedNodeAsset";
constexpr std::string_view kCamera = "ArchivedCameraAsset";
constexpr std::string_view kOverrides = "ArchivedMaterialOverridesAsset";
constexpr std::string_view kProcedural = "ArchivedProceduralMeshAsset";

constexpr std::size_t kCid = cas::kCidSize;
constexpr std::size_t kMaterialBatchSize = 24;
// One presence byte followed directly by the four value bytes. Fields are packed without padding
// throughout, so values often sit at odd positions.
constexpr std::size_t kOptionalU32Size = 5;

// Offsets in the model record.
constexpr std::size_t kCamerasAt = 32;
constexpr std::size_t kBatchesAt = 48;
constexpr std::size_t kMaterialAssetsAt = 64;
// An optional list takes 17 bytes, a flag and a 16-byte list field, so the textures follow at 98 +
// 17 = 115.
constexpr std::size_t kOverridesAt = 98;
constexpr std::size_t kTexturesAt = 115;
constexpr std::size_t kMeshesAt = 131;
constexpr std::size_t kAnimationsAt = 147;
constexpr std::size_t kSkeletonsAt = 163;
constexpr std::size_t kMappingsAt = 179;
// Fifteen bytes: presence flag, type code, four bytes of data, the limit's flag and its eight
// bytes. That puts the next field at 195 + 15 = 210.
constexpr std::size_t kProceduralAt = 195;
// The last field. An optional content id spans 34 bytes, as from 64 to 98 above, so the record
// ends at 210 + 34 = 244, which is `kArchivedModelAssetSize`.
constexpr std::size_t kNavContributionAt = 210;

// --- writing ---------------------------------------------------------------

Block write_u32s(Writer& writer, const std::vector<std::uint32_t>& values) {
  // The position is taken before the first element is written, so the block names the start of the
  // list. An empty vector gives a block with count 0 at the current position.
  const Block block{writer.position(), values.size()};
  for (const std::uint32_t value : values) {
    Record record(writer, 4);
    record.put_u32(0, value);
    record.commit();
  }
  return block;
}

Block write_cids(Writer& writer, const std::vector<Cid>& cids) {
  const Block block{writer.position(), cids.size()};
  for (const Cid& cid : cids) {
    Record record(writer, kCid);
    cas::put_cid(record, 0, cid);
    record.commit();
  }
  return block;
}

void put_optional_cid(Record& record, std::size_t at, const std::optional<Cid>& cid) {
  // An absent id returns without setting the flag, and the field keeps its full width, so later
  // fields do not move.
  if (!cid) return;
  record.put_u8(at, 1);
  cas::put_cid(record, at + 1, *cid);
}

Block write_nodes(Writer& writer, const std::vector<NodeAsset>& nodes) {
  std::vector<Block> children;
  // All child lists go out before the first node record. Written in between, they would break up
  // the node array, which the loader steps through in strides of 112 bytes.
  for (const NodeAsset& node : nodes) children.push_back(write_u32s(writer, node.children));
  const Block block{writer.position(), nodes.size()};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeAsset& node = nodes[i];
    Record record(writer, kArchivedNodeAssetSize);
    for (std::size_t k = 0; k < 16; ++k) record.put_f32(4 * k, node.transform[k]);
    record.put_list(64, children[i]);
    // The variant's index is the stored code: 0 for no parent, 1 for a node, 2 for a bone.
    // Reordering the alternatives would change the format and no longer match the switch in
    // `load_node`.
    record.put_u8(80, static_cast<std::uint8_t>(node.parent.index()));
    if (const auto* parent = std::get_if<NodeParent>(&node.parent)) record.put_u32(81, parent->node);
    if (const auto* bone = std::get_if<BoneParent>(&node.parent)) {
      // A bone's first number shares bytes 81-84 with the node index of the other case; only the
      // code at 80 tells which one is meant.
      record.put_u32(81, bone->first);
      record.put_u32(85, bone->second);
    }
    if (node.mesh_id) {
      record.put_u8(89, 1);
      record.put_u64(90, *node.mesh_id);
    }
    if (node.animation) {
      record.put_u8(98, 1);
      record.put_u32(99, (*node.animation)[0]);
      record.put_u32(103, (*node.animation)[1]);
    }
    if (node.skeleton) {
      // The last optional of the record: flag at 107 and value at 108-111, which fills the 112
      // bytes exactly.
      record.put_u8(107, 1);
      record.put_u32(108, *node.skeleton);
    }
    record.commit();
  }
  return block;
}

Block write_cameras(Writer& writer, const std::vector<CameraAsset>& cameras) {
  std::vector<tavik_archive::PreparedText> names;
  // Names are prepared before `block` takes its position, so nothing written for them can land
  // among the camera records.
  for (const CameraAsset& camera : cameras) names.push_back(writer.prepare_text(camera.name));
  const Block block{writer.position(), cameras.size()};
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const CameraAsset& camera = cameras[i];
    Record record(writer, kArchivedCameraAssetSize);
    record.put_text(0, names[i]);
    record.put_u32(16, camera.node_index);
    if (camera.aspect_ratio) {
      // The flag sits at 20 and the ratio at 21-24, so the field of view starts at 25 whether or
      // not a ratio is present.
      record.put_u8(20, 1);
      record.put_f32(21, *camera.aspect_ratio);
    }
    record.put_f32(25, camera.field_of_view);
    put_optional_cid(record, 29, camera.animation);
    // The optional id before it covers bytes 29-62, so these eight bytes run from 63 to 70 and
    // complete the 71-byte record.
    record.put_bytes(63, camera.extra);
    record.commit();
  }
  return block;
}

// --- checking --------------------------------------------------------------

Check in_some(Check check) { return in_field(std::move(check), "ArchivedOption", "Some"); }

// Adds the element's index to the chain, so an error tells which entry of a list failed.
Check in_element(Check check, std::uint64_t index) {
  return in_field(std::move(check), "ArchivedVec", fmt::format("{}", index));
}

// Passed where the content is plain numbers or raw bytes. Each bit pattern is a value there, so
// only the surrounding list or presence flag has to be checked.
Check no_check(Validator&, std::uint64_t) { return {}; }

Check check_optional_cid(Validator& validator, std::uint64_t at) {
  return tavik_asset_ref::check_optional(validator, at, [](Validator& v, std::uint64_t value) {
    return in_some(tavik_asset_ref::check_asset_ref(v, value));
  });
}

// A list of elements without out-of-line data, each checked by `element`.
template <class Element>
Check check_list(Validator& validator, std::uint64_t at, std::uint64_t size, std::uint64_t limit, Element element) {
  // The callback receives positions and no index, so this counter supplies the number for the
  // error text.
  std::uint64_t index = 0;
  auto list = validator.list(at, size, limit, [&](std::uint64_t position, std::uint64_t) {
    return in_element(element(validator, position), index++);
  });
  if (!list) return std::unexpected(std::move(list.error()));
  return {};
}

Check check_cid_list(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  return check_list(validator, at, kCid, limit, tavik_asset_ref::check_asset_ref);
}

Check check_node(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  // The child list lies outside the node record, so it is checked against the limit handed in for
  // this node and not against the record's own end.
  if (auto c = check_list(validator, at + 64, 4, limit, no_check); !c) return in_field(std::move(c), kNode, "children");
  // Three codes, one per alternative of `NodeAssetParentInfo`; a further alternative would need
  // this count raised as well.
  if (auto c = validator.tag(at + 80, 3, "ArchivedNodeAssetParentInfo"); !c) {
    return in_field(std::move(c), kNode, "parent");
  }
  if (auto c = tavik_asset_ref::check_optional(validator, at + 89, no_check); !c) {
    return in_field(std::move(c), kNode, "mesh_id");
  }
  if (auto c = tavik_asset_ref::check_optional(validator, at + 98, no_check); !c) {
    return in_field(std::move(c), kNode, "animation");
  }
  if (auto c = tavik_asset_ref::check_optional(validator, at + 107, no_check); !c) {
    return in_field(std::move(c), kNode, "skeleton");
  }
  return {};
}

Check check_hierarchy(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  if (auto c = check_list(validator, at, 4, limit, no_check); !c) {
    return in_field(std::move(c), kHierarchy, "root_node_indices");
  }
  std::uint64_t index = 0;
  // `inner` is the limit the validator supplies for each element; `check_node` needs it for the
  // list nested in the node.
  auto nodes = validator.list(at + 16, kArchivedNodeAssetSize, limit, [&](std::uint64_t position, std::uint64_t inner) {
    return in_element(check_node(validator, position, inner), index++);
  });
  if (!nodes) return in_field(std::unexpected(std::move(nodes.error())), kHierarchy, "node_assets");
  return {};
}

Check check_camera(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  if (auto c = validator.text(at, limit); !c) return in_field(std::move(c), kCamera, "name");
  if (auto c = tavik_asset_ref::check_optional(validator, at + 20, no_check); !c) {
    return in_field(std::move(c), kCamera, "aspect_ratio");
  }
  if (auto c = check_optional_cid(validator, at + 29); !c) return in_field(std::move(c), kCamera, "animation");
  return {};
}

// `at` is the first byte after the presence flag, so offsets are one less than those counted from
// `kProceduralAt`: the limit's flag is at 5 here and at 6 in the writer and loader.
Check check_procedural(Validator& validator, std::uint64_t at) {
  if (auto c = validator.tag(at, kProceduralMeshTypeCount, "ArchivedProceduralMeshType"); !c) {
    return in_field(std::move(c), kProcedural, "mesh_type");
  }
  if (auto c = tavik_asset_ref::check_optional(validator, at + 5, no_check); !c) {
    return in_field(std::move(c), kProcedural, "instance_limit");
  }
  return {};
}

// Goes through the fields in record order and returns at the first failure, so an error names the
// earliest bad field. The hierarchy is stored inline at the start of the record, which is why its
// position and its limit are both `root`.
Check check_model(Validator& validator, std::uint64_t root) {
  if (auto c = check_hierarchy(validator, root, root); !c)
    return in_field(std::move(c), kModel, "model_hierarchy_asset");
  std::uint64_t index = 0;
  auto cameras = validator.list(root + kCamerasAt, kArchivedCameraAssetSize, root,
                                [&](std::uint64_t position, std::uint64_t inner) {
                                  return in_element(check_camera(validator, position, inner), index++);
                                });
  if (!cameras) return in_field(std::unexpected(std::move(cameras.error())), kModel, "cameras");
  if (auto c = check_list(validator, root + kBatchesAt, kMaterialBatchSize, root, no_check); !c) {
    return in_field(std::move(c), kModel, "material_batch_assets");
  }
  if (auto c = check_optional_cid(validator, root + kMaterialAssetsAt); !c) {
    return in_field(std::move(c), kModel, "material_assets");
  }
  // The callback is given only the value's position, so `root` is captured to serve as the limit
  // for the overrides' own list.
  auto overrides =
      tavik_asset_ref::check_optional(validator, root + kOverridesAt, [root](Validator& v, std::uint64_t at) {
        return in_some(
            in_field(tavik_material_api::check_material_overrides(v, at, root), kOverrides, "material_override"));
      });
  if (!overrides) return in_field(std::move(overrides), kModel, "material_overrides");
  if (auto c = check_cid_list(validator, root + kTexturesAt, root); !c)
    return in_field(std::move(c), kModel, "textures");
  auto meshes = tavik_archive::check_u64_ordered_map(
      validator, root + kMeshesAt, kCid, root,
      [&](std::uint64_t value, std::uint64_t) { return tavik_asset_ref::check_asset_ref(validator, value); });
  if (!meshes) return in_field(std::move(meshes), kModel, "meshes");
  if (auto c = check_cid_list(validator, root + kAnimationsAt, root); !c) {
    return in_field(std::move(c), kModel, "animation_assets");
  }
  if (auto c = check_cid_list(validator, root + kSkeletonsAt, root); !c) {
    return in_field(std::move(c), kModel, "skeleton_assets");
  }
  // Each entry is a flag and a word; the flag is checked, while the index behind it may hold any
  // number.
  auto mappings = check_list(validator, root + kMappingsAt, kOptionalU32Size, root, [](Validator& v, std::uint64_t at) {
    return tavik_asset_ref::check_optional(v, at, no_check);
  });
  if (!mappings) return in_field(std::move(mappings), kModel, "skeleton_animation_mappings");
  auto procedural = tavik_asset_ref::check_optional(
      validator, root + kProceduralAt, [](Validator& v, std::uint64_t at) { return in_some(check_procedural(v, at)); });
  if (!procedural) return in_field(std::move(procedural), kModel, "procedural_mesh");
  if (auto c = check_optional_cid(validator, root + kNavContributionAt); !c) {
    return in_field(std::move(c), kModel, "nav_contribution");
  }
  return {};
}

// --- reading ---------------------------------------------------------------

bool present(ByteSpan bytes, std::uint64_t at) { return load_u8(bytes, at) == 1; }

// The id starts one byte after the flag, as `put_optional_cid` writes it. Any flag other than 1
// reads as absent.
std::optional<Cid> load_optional_cid(ByteSpan bytes, std::uint64_t at) {
  if (!present(bytes, at)) return std::nullopt;
  return cas::load_cid(bytes, at + 1);
}

// The list field gives the position and count, and element i sits at position + 4 * i. Nothing is
// tested here, so the field must already have been checked.
std::vector<std::uint32_t> load_u32s(ByteSpan bytes, std::uint64_t at) {
  const Block list = load_list(bytes, at);
  std::vector<std::uint32_t> values;
  for (std::uint64_t i = 0; i < list.count; ++i) values.push_back(load_u32(bytes, list.position + 4 * i));
  return values;
}

std::vector<Cid> load_cids(ByteSpan bytes, std::uint64_t at) {
  const Block list = load_list(bytes, at);
  std::vector<Cid> cids;
  for (std::uint64_t i = 0; i < list.count; ++i) cids.push_back(cas::load_cid(bytes, list.position + kCid * i));
  return cids;
}

NodeAsset load_node(ByteSpan bytes, std::uint64_t at) {
  NodeAsset node;
  for (std::size_t k = 0; k < 16; ++k) node.transform[k] = load_f32(bytes, at + 4 * k);
  node.children = load_u32s(bytes, at + 64);
  // Code 0 takes the default branch; a checked node has no code above 2.
  switch (load_u8(bytes, at + 80)) {
    case 1: node.parent = NodeParent{load_u32(bytes, at + 81)}; break;
    case 2: node.parent = BoneParent{load_u32(bytes, at + 81), load_u32(bytes, at + 85)}; break;
    default: node.parent = NoParent{}; break;
  }
  if (present(bytes, at + 89)) node.mesh_id = load_u64(bytes, at + 90);
  if (present(bytes, at + 98)) node.animation = std::array{load_u32(bytes, at + 99), load_u32(bytes, at + 103)};
  if (present(bytes, at + 107)) node.skeleton = load_u32(bytes, at + 108);
  return node;
}

CameraAsset load_camera(ByteSpan bytes, std::uint64_t at) {
  CameraAsset camera;
  // Copied into a string of its own, so the camera's name does not depend on the archive bytes
  // staying alive.
  camera.name = std::string(tavik_archive::load_text(bytes, at));
  camera.node_index = load_u32(bytes, at + 16);
  if (present(bytes, at + 20)) camera.aspect_ratio = load_f32(bytes, at + 21);
  camera.field_of_view = load_f32(bytes, at + 25);
  camera.animation = load_optional_cid(bytes, at + 29);
  const ByteSpan extra = tavik_archive::load_span(bytes, at + 63, 8);
  std::copy(extra.begin(), extra.end(), camera.extra.begin());
  return camera;
}

}  // namespace

// The order of the writes below decides the bytes produced. The loader would follow the stored
// positions in another order too, but the same model would then serialize to different bytes.
tavik_archive::Bytes serialize(const ModelAsset& model) {
  Writer writer;
  const ModelHierarchyAsset& hierarchy = model.model_hierarchy_asset;
  const Block roots = write_u32s(writer, hierarchy.root_node_indices);
  const Block nodes = write_nodes(writer, hierarchy.node_assets);
  const Block cameras = write_cameras(writer, model.cameras);
  const Block batches{writer.position(), model.material_batch_assets.size()};
  for (const MaterialBatchAsset& batch : model.material_batch_assets) {
    Record record(writer, kMaterialBatchSize);
    record.put_bytes(0, batch.value);
    record.put_u64(16, batch.key);
    record.commit();
  }
  // Stays an empty block when there are no overrides and is then not put into the root. Present
  // but empty overrides do set the flag, so the two cases remain distinct after loading.
  Block overrides{writer.position(), 0};
  if (model.material_overrides) {
    overrides = tavik_material_api::write_material_overrides(writer, model.material_overrides->material_override);
  }
  const Block textures = write_cids(writer, model.textures);
  std::vector<std::uint64_t> mesh_keys;
  std::vector<Cid> mesh_cids;
  // The map iterates in ascending key order, so the two vectors hand the keys to the ordered-map
  // writer already sorted, with each id at the index of its key.
  for (const auto& [key, cid] : model.meshes) {
    mesh_keys.push_back(key);
    mesh_cids.push_back(cid);
  }
  const Block meshes = tavik_archive::write_u64_ordered_map(
      writer, mesh_keys, kCid, [&](Writer&, std::size_t index) { return mesh_cids[index]; },
      [](Record& record, std::size_t at, const Cid& cid) { cas::put_cid(record, at, cid); });
  const Block animations = write_cids(writer, model.animation_assets);
  const Block skeletons = write_cids(writer, model.skeleton_assets);
  const Block mappings{writer.position(), model.skeleton_animation_mappings.size()};
  for (const auto& mapping : model.skeleton_animation_mappings) {
    Record record(writer, kOptionalU32Size);
    // An animation without a skeleton still gets its full five bytes, since entry i belongs to
    // animation i and a skipped entry would shift the later ones.
    if (mapping) {
      record.put_u8(0, 1);
      record.put_u32(1, *mapping);
    }
    record.commit();
  }

  // Created only now because its list fields need the blocks of everything written above.
  Record root(writer, kArchivedModelAssetSize);
  root.put_list(0, roots);
  root.put_list(16, nodes);
  root.put_list(kCamerasAt, cameras);
  root.put_list(kBatchesAt, batches);
  put_optional_cid(root, kMaterialAssetsAt, model.material_assets);
  if (model.material_overrides) {
    root.put_u8(kOverridesAt, 1);
    root.put_list(kOverridesAt + 1, overrides);
  }
  root.put_list(kTexturesAt, textures);
  root.put_list(kMeshesAt, meshes);
  root.put_list(kAnimationsAt, animations);
  root.put_list(kSkeletonsAt, skeletons);
  root.put_list(kMappingsAt, mappings);
  if (const auto& procedural = model.procedural_mesh) {
    root.put_u8(kProceduralAt, 1);
    root.put_u8(kProceduralAt + 1, procedural->mesh_type);
    // Data set together with another type code is not stored: type 1 with data 7 loads back as
    // type 1 with data 0, and so compares unequal to the source.
    if (procedural->mesh_type == 0) root.put_u32(kProceduralAt + 2, procedural->mesh_data);
    if (procedural->instance_limit) {
      root.put_u8(kProceduralAt + 6, 1);
      root.put_u64(kProceduralAt + 7, *procedural->instance_limit);
    }
  }
  put_optional_cid(root, kNavContributionAt, model.nav_contribution);
  root.commit();
  return std::move(writer).finish();
}

tavik_archive::Check check_model_asset(tavik_archive::Validator& validator, std::uint64_t root) {
  return check_model(validator, root);
}

// Mirrors the offsets used in `serialize`. The fields are independent of each other, so the order
// of reading does not matter, unlike the order of writing.
ModelAsset load_model_asset(tavik_archive::ByteSpan bytes, std::uint64_t root) {
  ModelAsset model;
  model.model_hierarchy_asset.root_node_indices = load_u32s(bytes, root);
  const Block nodes = load_list(bytes, root + 16);
  for (std::uint64_t i = 0; i < nodes.count; ++i) {
    model.model_hierarchy_asset.node_assets.push_back(load_node(bytes, nodes.position + kArchivedNodeAssetSize * i));
  }
  const Block cameras = load_list(bytes, root + kCamerasAt);
  for (std::uint64_t i = 0; i < cameras.count; ++i) {
    model.cameras.push_back(load_camera(bytes, cameras.position + kArchivedCameraAssetSize * i));
  }
  const Block batches = load_list(bytes, root + kBatchesAt);
  for (std::uint64_t i = 0; i < batches.count; ++i) {
    // The stride is the 24-byte batch record: 16 raw bytes, then the key at 16.
    const std::uint64_t at = batches.position + kMaterialBatchSize * i;
    MaterialBatchAsset batch;
    const ByteSpan value = tavik_archive::load_span(bytes, at, 16);
    std::copy(value.begin(), value.end(), batch.value.begin());
    batch.key = load_u64(bytes, at + 16);
    model.material_batch_assets.push_back(batch);
  }
  model.material_assets = load_optional_cid(bytes, root + kMaterialAssetsAt);
  if (present(bytes, root + kOverridesAt)) {
    model.material_overrides =
        MaterialOverridesAsset{tavik_material_api::load_material_overrides(bytes, root + kOverridesAt + 1)};
  }
  model.textures = load_cids(bytes, root + kTexturesAt);
  tavik_archive::for_each_u64_map_entry(bytes, root + kMeshesAt, kCid, [&](std::uint64_t key, std::uint64_t value) {
    // Should a key occur twice, the entry visited later replaces the earlier one.
    model.meshes.insert_or_assign(key, cas::load_cid(bytes, value));
  });
  model.animation_assets = load_cids(bytes, root + kAnimationsAt);
  model.skeleton_assets = load_cids(bytes, root + kSkeletonsAt);
  const Block mappings = load_list(bytes, root + kMappingsAt);
  for (std::uint64_t i = 0; i < mappings.count; ++i) {
    const std::uint64_t at = mappings.position + kOptionalU32Size * i;
    model.skeleton_animation_mappings.push_back(present(bytes, at) ? std::optional(load_u32(bytes, at + 1))
                                                                   : std::nullopt);
  }
  if (present(bytes, root + kProceduralAt)) {
    ProceduralMeshAsset procedural;
    procedural.mesh_type = load_u8(bytes, root + kProceduralAt + 1);
    // For other codes the data keeps its default of 0 and the stored bytes are ignored, matching
    // what the writer leaves out.
    if (procedural.mesh_type == 0) procedural.mesh_data = load_u32(bytes, root + kProceduralAt + 2);
    if (present(bytes, root + kProceduralAt + 6)) procedural.instance_limit = load_u64(bytes, root + kProceduralAt + 7);
    model.procedural_mesh = procedural;
  }
  model.nav_contribution = load_optional_cid(bytes, root + kNavContributionAt);
  return model;
}

std::expected<ModelAsset, tavik_content_addressable_storage::ContentStoreError> deserialize_model_asset(
    tavik_archive::ByteSpan bytes) {
  // Finds the root and runs `check_model` from it. The load below depends on this having
  // succeeded, because it follows stored positions and counts without testing them.
  auto root = tavik_asset_ref::access_archived_root(bytes, kArchivedModelAssetSize, check_model);
  if (!root) return std::unexpected(root.error());
  return load_model_asset(bytes, *root);
}

}  // namespace tavik_model_api
