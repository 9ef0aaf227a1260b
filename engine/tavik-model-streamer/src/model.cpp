/*
 * Turns a model archive into a StreamedModel and asks the streaming context for the animations,
 * skeletons, meshes and materials it depends on. Loading first runs the checks that can refuse the
 * model, then sends the requests, and last hands the finished model to the context. Cameras get
 * their pose from the node hierarchy: transforms are multiplied up to the root, the product is
 * split into translation and rotation, and both pass through the coordinate conversion. Failures
 * travel back as strings in std::expected.
 */
#include "tavik_model_streamer/model.hpp"

#include <fmt/format.h>
#include <cmath>

#include "tavik_foundation/log.hpp"
#include "tavik_neural_material_api/toggles.hpp"

namespace tavik_model_streamer::model {

namespace {

constexpr std::string_view kTarget = "tavik_model_streamer::model";

Mat4 identity() {
  Mat4 m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  return m;
}

// Column-major: element (row r, column c) at 4c + r.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      // Row r of a times column c of b, so the product applies b to a point first and a second.
      for (int k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
      out[4 * c + r] = sum;
    }
  }
  return out;
}

// Takes the upper three entries of a column and drops the fourth. Columns 0 to 2 hold the axes;
// column 3, at m[12] to m[14], holds the translation.
Vec3 column(const Mat4& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 scaled(const Vec3& v, float f) { return {v[0] * f, v[1] * f, v[2] * f}; }
// 1 for zero and above, -1 below, NaN for NaN.
float signum(float v) { return std::isnan(v) ? v : std::copysign(1.0f, v); }

// The rotation whose matrix has these columns, by the largest of its four
// squared components so the division stays well away from zero.
Quat quaternion_from_axes(const Vec3& x, const Vec3& y, const Vec3& z) {
  const auto [m00, m01, m02] = x;
  const auto [m10, m11, m12] = y;
  const auto [m20, m21, m22] = z;
  // The signs of m22 and of the sum or difference of m00 and m11 pick the branch, which keeps the
  // value under each square root at 1 or more. A half turn about z has m00 = m11 = -1 and m22 = 1,
  // so sum10 is -2, four_zsq is 4, inv is 0.25 and the result is (0, 0, 1, 0).
  if (m22 <= 0) {
    const float dif10 = m11 - m00;
    const float omm22 = 1 - m22;
    if (dif10 <= 0) {
      const float four_xsq = omm22 - dif10;
      const float inv = 0.5f / std::sqrt(four_xsq);
      return {four_xsq * inv, (m01 + m10) * inv, (m02 + m20) * inv, (m12 - m21) * inv};
    }
    const float four_ysq = omm22 + dif10;
    const float inv = 0.5f / std::sqrt(four_ysq);
    return {(m01 + m10) * inv, four_ysq * inv, (m12 + m21) * inv, (m20 - m02) * inv};
  }
  const float sum10 = m11 + m00;
  const float opm22 = 1 + m22;
  if (sum10 <= 0) {
    const float four_zsq = opm22 - sum10;
    const float inv = 0.5f / std::sqrt(four_zsq);
    return {(m02 + m20) * inv, (m12 + m21) * inv, four_zsq * inv, (m01 - m10) * inv};
  }
  const float four_wsq = opm22 + sum10;
  const float inv = 0.5f / std::sqrt(four_wsq);
  return {(m12 - m21) * inv, (m20 - m02) * inv, (m01 - m10) * inv, four_wsq * inv};
}

}  // namespace

// Walks from the node up to its root and multiplies each parent's transform on the left, so a
// point goes through the node's own transform first and the root's last. An empty node list ends
// in the index error.
std::expected<Mat4, std::string> node_world_matrix(std::span<const NodeAsset> nodes, std::uint32_t index) {
  if (index >= nodes.size())
    return std::unexpected(std::string("Could not find node for the given camera node index!"));
  Mat4 world = identity();
  // A chain longer than the node count must pass some node twice.
  for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
    const NodeAsset& node = nodes[index];
    world = multiply(node.transform, world);
    if (std::holds_alternative<tavik_model_api::NoParent>(node.parent)) return world;
    if (std::holds_alternative<tavik_model_api::BoneParent>(node.parent)) {
      return std::unexpected(
          std::string("not implemented: Parenting to a bone is only possible with the new animation system enabled."));
    }
    index = std::get<tavik_model_api::NodeParent>(node.parent).node;
    if (index >= nodes.size()) {
      return std::unexpected(std::string("Could not find a node for the given node parent index!"));
    }
  }
  // Two nodes that name each other use up all three passes and end here, while a valid chain of
  // two returns on its second pass.
  return std::unexpected(std::string("the node parents of a camera form a cycle"));
}

// Scales the three axes to unit length and discards the scale. The axes have to be perpendicular
// and of nonzero length for the quaternion to describe them exactly.
RigidTransform decompose(const Mat4& m) {
  const Vec3 c0 = column(m, 0);
  const Vec3 c1 = column(m, 1);
  const Vec3 c2 = column(m, 2);
  // A negative triple product means the axes are mirrored, which no quaternion can express, so the
  // x axis is flipped. For x = (-2, 0, 0) with the usual unit y and z, the product is -2, the sign
  // is -1 and x comes out as (1, 0, 0).
  const float sign = signum(dot(cross(c1, c2), c0));
  const Vec3 x = scaled(c0, 1 / (sign * std::sqrt(dot(c0, c0))));
  const Vec3 y = scaled(c1, 1 / std::sqrt(dot(c1, c1)));
  const Vec3 z = scaled(c2, 1 / std::sqrt(dot(c2, c2)));
  return RigidTransform{column(m, 3), quaternion_from_axes(x, y, z)};
}

std::expected<ModelCamera, std::string> ModelCamera::from_asset(tavik_asset_streamer::StreamingContext& context,
                                                                const tavik_model_api::CameraAsset& camera,
                                                                std::span<const NodeAsset> nodes) {
  // Resolved before the animation is requested, so a camera with a bad node chain leaves no
  // request behind.
  auto world = node_world_matrix(nodes, camera.node_index);
  if (!world) return std::unexpected(std::move(world.error()));
  ModelCamera out;
  if (camera.animation) {
    out.animation = context.request_dependency<camera::StreamedCameraAnimation>(*camera.animation);
  }
  const RigidTransform transform = decompose(*world);
  // Position and rotation follow the same toggle and must be converted together, or the camera
  // would stand in one space and face in another.
  out.translation = convert_position(transform.translation);
  out.rotation = convert_rotation(transform.rotation);
  out.name = camera.name;
  out.aspect_ratio = camera.aspect_ratio;
  out.field_of_view = camera.field_of_view;
  out.node_index = camera.node_index;
  return out;
}

void adjust_material_overrides(std::vector<tavik_material_api::MaterialOverride>& overrides) {
  for (tavik_material_api::MaterialOverride& override_ : overrides) {
    if (!override_.neural_material) continue;
    // A missing count and a count of 0 both become 1, while 3 stays 3.
    override_.layer_count = std::max<std::uint32_t>(override_.layer_count.value_or(1), 1);
    override_.radiance.reset();
    // With the toggle off the override stays in place as adjusted and loading goes on; the warning
    // is the only effect.
    if (!tavik_neural_material_api::kNeubtf.get()) {
      TAVIK_WARN(kTarget,
                 "The `neubtf` feature toggle is disabled, but the model being loaded specifies a neural material: "
                 "`{}`.",
                 *override_.neural_material);
    }
  }
}

tavik_archive::Check StreamedModel::check(tavik_archive::Validator& validator, std::uint64_t root) {
  return tavik_model_api::check_model_asset(validator, root);
}

std::expected<void, std::string> StreamedModel::load(tavik_archive::ByteSpan archive,
                                                     const tavik_asset_streamer::Cid& cid,
                                                     tavik_asset_streamer::StreamingContext& context) {
  // The root record starts kRootSize bytes before the end, so the archive must be at least that
  // long.
  tavik_model_api::ModelAsset asset = tavik_model_api::load_model_asset(archive, archive.size() - kRootSize);
  StreamedModel model;
  if (asset.material_overrides) {
    model.material_overrides = std::move(asset.material_overrides->material_override);
    adjust_material_overrides(*model.material_overrides);
  }
  // Everything that can refuse the model is checked before any request goes out.
  if (asset.skeleton_animation_mappings.size() < asset.animation_assets.size()) {
    return std::unexpected(fmt::format("index out of bounds: the len is {} but the index is {}",
                                       asset.skeleton_animation_mappings.size(),
                                       asset.skeleton_animation_mappings.size()));
  }
  for (const tavik_model_api::CameraAsset& camera : asset.cameras) {
    // Only success matters here; from_asset computes the matrix again when it builds the camera.
    if (auto world = node_world_matrix(asset.model_hierarchy_asset.node_assets, camera.node_index); !world) {
      return std::unexpected(std::move(world.error()));
    }
  }

  model.animation_skeletons.reserve(asset.animation_assets.size());
  for (std::size_t j = 0; j < asset.animation_assets.size(); ++j) {
    // The stored j is also the animation's position in model.animations, so both pushes must stay
    // in step.
    model.animation_skeletons.push_back({asset.skeleton_animation_mappings[j], static_cast<std::uint32_t>(j)});
    model.animations.push_back(context.request_dependency<StreamedAnimation>(asset.animation_assets[j]));
  }
  for (const tavik_asset_streamer::Cid& skeleton : asset.skeleton_assets) {
    model.skeletons.push_back(context.request_dependency<StreamedSkeleton>(skeleton));
  }
  for (const auto& [key, mesh_cid] : asset.meshes) {
    model.meshes.emplace(key, context.request_dependency<mesh::StreamedMesh>(mesh_cid));
  }
  if (asset.material_assets) {
    model.material_list =
        context.request_dependency<tavik_material_streamer::StreamedMaterialListAsset>(*asset.material_assets);
  }
  // Has to come before the camera loop, which reads the nodes from the model; the asset's own
  // hierarchy is moved from after this.
  model.hierarchy = std::move(asset.model_hierarchy_asset);
  model.procedural_mesh = asset.procedural_mesh;
  for (const tavik_model_api::CameraAsset& camera : asset.cameras) {
    auto built = ModelCamera::from_asset(context, camera, model.hierarchy.node_assets);
    if (!built) return std::unexpected(std::move(built.error()));
    model.cameras.push_back(std::move(*built));
  }
  model.material_batches = std::move(asset.material_batch_assets);
  // The model is delivered through the context under its cid, and the return value only signals
  // success. Error paths return earlier, so a partly built model is not handed over.
  context.loading_asset(cid, std::move(model));
  return {};
}

}  // namespace tavik_model_streamer::model
