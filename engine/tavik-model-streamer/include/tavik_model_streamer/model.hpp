#pragma once
// Models streamed from their archived record into `StreamedModel`, the value
// from which the scene runtime instantiates model entities, preset cameras and
// animated skeletons. Loading requests every asset the model depends on
// (meshes, animations, skeletons, camera animations, the material list and so
// its textures) through the same context
// and never waits for them: the model holds a handle to each, and it becomes
// visible in its store once its whole load group has arrived. Loads run on a
// streaming thread; the finished value is immutable and read from any thread
// through its store. A model whose record breaks an invariant (an animation
// without a skeleton mapping, a camera node or parent outside the hierarchy, a
// parent chain through a bone or round in a cycle) ends its load failed.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_material_streamer/material_list.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_model_streamer/camera.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_model_streamer/model_streamer.hpp"

namespace tavik_model_streamer::model {

using tavik_asset_streamer::AssetHandle;
using tavik_model_api::ModelHierarchyAsset;
using tavik_model_api::NodeAsset;

struct AnimationSkeletonLink {
  // Index into `StreamedModel::skeletons`.
  std::optional<std::uint32_t> skeleton;
  // Index into `StreamedModel::animations`, the animation's place in the asset.
  std::uint32_t animation = 0;
  bool operator==(const AnimationSkeletonLink&) const = default;
};

// The world matrix of node `index`: the product of the transforms up its chain
// of node parents. Fails with the loader's messages when the node or a parent
// lies outside `nodes`, when the chain reaches a bone, or when it loops.
std::expected<Mat4, std::string> node_world_matrix(std::span<const NodeAsset> nodes, std::uint32_t index);

// Position (column 3) and rotation (the normalised axes, the x axis turned
// against column 0 when the matrix mirrors) of a world matrix; scale is dropped.
struct RigidTransform {
  Vec3 translation{};
  Quat rotation{};
};
RigidTransform decompose(const Mat4& matrix);

// One preset camera of a model, in the engine's frame.
struct ModelCamera {
  Quat rotation{};
  std::string name;
  std::optional<float> aspect_ratio;
  std::optional<AssetHandle<camera::StreamedCameraAnimation>> animation;
  Vec3 translation{};
  // Radians.
  float field_of_view = 0;
  // The camera's own node in the hierarchy.
  std::uint32_t node_index = 0;

  // Requests the camera's animation through `context`.
  static std::expected<ModelCamera, std::string> from_asset(tavik_asset_streamer::StreamingContext& context,
                                                            const tavik_model_api::CameraAsset& camera,
                                                            std::span<const NodeAsset> nodes);
};

// Overrides that name a neural material get at least one layer and lose their
// radiance; with the `neubtf` toggle off each logs a warning and loading goes on.
void adjust_material_overrides(std::vector<tavik_material_api::MaterialOverride>& overrides);

struct StreamedModel {
  static constexpr std::string_view kTypePath = "tavik_model_streamer::model::StreamedModel";
  static constexpr std::size_t kRootSize = tavik_model_api::kArchivedModelAssetSize;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root);
  static std::expected<void, std::string> load(tavik_archive::ByteSpan archive, const tavik_asset_streamer::Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  // Absent after loading; diagnostics print it.
  std::optional<std::string> debug_name;
  std::vector<AssetHandle<StreamedAnimation>> animations;
  std::vector<AssetHandle<StreamedSkeleton>> skeletons;
  std::optional<AssetHandle<tavik_material_streamer::StreamedMaterialListAsset>> material_list;
  std::vector<tavik_model_api::MaterialBatchAsset> material_batches;
  std::vector<ModelCamera> cameras;
  ModelHierarchyAsset hierarchy;
  // One per animation, in animation order.
  std::vector<AnimationSkeletonLink> animation_skeletons;
  std::map<std::uint64_t, AssetHandle<mesh::StreamedMesh>> meshes;
  std::optional<std::vector<tavik_material_api::MaterialOverride>> material_overrides;
  std::optional<tavik_model_api::ProceduralMeshAsset> procedural_mesh;
};

}  // namespace tavik_model_streamer::model
