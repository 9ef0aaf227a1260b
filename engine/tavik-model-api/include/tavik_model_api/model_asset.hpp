#pragma once
// The streamed model asset: its node hierarchy, preset cameras, material
// batches and overrides, and the content ids of the meshes, animations,
// skeletons and material list it is built from. The asset build stores it in
// the archived layout; model streaming checks the stored record and reads it
// into this owned value. It is also the type behind `AssetRef<ModelAsset>` in
// world components. Plain values.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/error.hpp"
#include "tavik_material_api/material_override.hpp"

namespace tavik_model_api {

using tavik_content_addressable_storage::Cid;

// Where a node hangs: nowhere, below another node, or below a bone (a
// skeleton's index and the bone's index, as the animation system reads them).
struct NoParent {
  bool operator==(const NoParent&) const = default;
};
struct NodeParent {
  std::uint32_t node = 0;
  bool operator==(const NodeParent&) const = default;
};
struct BoneParent {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  bool operator==(const BoneParent&) const = default;
};
// Alternatives in code order.
using NodeAssetParentInfo = std::variant<NoParent, NodeParent, BoneParent>;

struct NodeAsset {
  // Four columns of four; column 3 holds the translation.
  std::array<float, 16> transform{};
  std::vector<std::uint32_t> children;
  NodeAssetParentInfo parent;
  std::optional<std::uint64_t> mesh_id;  // key into `ModelAsset::meshes`
  std::optional<std::array<std::uint32_t, 2>> animation;
  std::optional<std::uint32_t> skeleton;  // index into `ModelAsset::skeleton_assets`

  bool operator==(const NodeAsset&) const = default;
};

struct ModelHierarchyAsset {
  std::vector<std::uint32_t> root_node_indices;
  std::vector<NodeAsset> node_assets;

  bool operator==(const ModelHierarchyAsset&) const = default;
};

struct CameraAsset {
  std::string name;
  std::uint32_t node_index = 0;
  std::optional<float> aspect_ratio;
  float field_of_view = 0.0f;  // vertical, in radians
  std::optional<Cid> animation;
  std::array<std::uint8_t, 8> extra{};  // carried, read by nothing

  bool operator==(const CameraAsset&) const = default;
};

// Interpreted by the material database; carried unchanged.
struct MaterialBatchAsset {
  std::array<std::uint8_t, 16> value{};
  std::uint64_t key = 0;

  bool operator==(const MaterialBatchAsset&) const = default;
};

struct MaterialOverridesAsset {
  std::vector<tavik_material_api::MaterialOverride> material_override;

  bool operator==(const MaterialOverridesAsset&) const = default;
};

inline constexpr std::uint8_t kProceduralMeshTypeCount = 3;

struct ProceduralMeshAsset {
  std::uint8_t mesh_type = 0;   // code below kProceduralMeshTypeCount
  std::uint32_t mesh_data = 0;  // carried by code 0 only
  std::optional<std::uint64_t> instance_limit;

  bool operator==(const ProceduralMeshAsset&) const = default;
};

struct ModelAsset {
  static constexpr std::string_view kTypePath = "tavik_model_api::ModelAsset";

  ModelHierarchyAsset model_hierarchy_asset;
  std::vector<CameraAsset> cameras;
  std::vector<MaterialBatchAsset> material_batch_assets;
  std::optional<Cid> material_assets;
  std::optional<MaterialOverridesAsset> material_overrides;
  std::vector<Cid> textures;
  std::map<std::uint64_t, Cid> meshes;
  std::vector<Cid> animation_assets;
  std::vector<Cid> skeleton_assets;
  // Per animation, the index of its skeleton in `skeleton_assets`.
  std::vector<std::optional<std::uint32_t>> skeleton_animation_mappings;
  std::optional<ProceduralMeshAsset> procedural_mesh;
  std::optional<Cid> nav_contribution;

  bool operator==(const ModelAsset&) const = default;
};

inline constexpr std::size_t kArchivedModelAssetSize = 244;
inline constexpr std::size_t kArchivedNodeAssetSize = 112;
inline constexpr std::size_t kArchivedCameraAssetSize = 71;

tavik_archive::Bytes serialize(const ModelAsset& model);

// Checks the record whose root is at `root` and everything it reaches; a
// failure names the innermost check and the chain of records and fields.
tavik_archive::Check check_model_asset(tavik_archive::Validator& validator, std::uint64_t root);

// Reads a checked record.
ModelAsset load_model_asset(tavik_archive::ByteSpan bytes, std::uint64_t root);

// Checks stored bytes (contents only while archive validation is on) and reads
// them; `CheckedArchiveError` carrying the check's text on any failure.
std::expected<ModelAsset, tavik_content_addressable_storage::ContentStoreError> deserialize_model_asset(
    tavik_archive::ByteSpan bytes);

}  // namespace tavik_model_api
