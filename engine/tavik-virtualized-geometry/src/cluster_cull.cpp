/*
 * Records the compute pass that reduces the surviving clusters to a drawable list and the indirect
 * arguments that go with it. cull_clusters creates both buffers, zeroes the arguments, packs the
 * view into a constant block and dispatches one of three pipelines. Without a phase it is a single
 * cull; phase 1 adds the visibility flags, and phase 2 adds the depth pyramid and a longer
 * constant block. The toggles are read on each call, so a change takes effect with the next pass
 * recorded.
 */
#include "tavik_virtualized_geometry/cluster_cull.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "constant_bytes.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_virtualized_geometry/sizes.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"

namespace tavik_virtualized_geometry {

namespace api = tavik_render_backend_api;
using detail::put;

// The offsets are a contract with the shader: six planes of four floats fill 0..96, the position's
// 12 bytes end at 108, and four 4-byte words end at 124. Whatever lies beyond stays zero from the
// initializer.
std::array<std::byte, kCullConstantsBytes> cull_constants(const CullingView& culling, bool lod_flag,
                                                          std::uint32_t visibility_mask, float projection_scale,
                                                          float threshold) {
  std::array<std::byte, kCullConstantsBytes> bytes{};
  put(bytes, 0, culling.frustum.planes);
  put(bytes, 96, culling.camera_position);
  // put copies sizeof(T) bytes, so the bool is widened first; passed as it is, it would not fill
  // its four-byte word.
  put(bytes, 108, std::uint32_t{lod_flag});
  put(bytes, 112, visibility_mask);
  put(bytes, 116, projection_scale);
  put(bytes, 120, threshold);
  return bytes;
}

// Not an extension at the end of the single-phase block: the 64-byte matrix goes in at 96 and
// moves every later field up by 64, so the flag sits at 172 instead of 108 and the threshold at
// 184 instead of 120. The depth extent and pyramid switch follow, ending at 200.
std::array<std::byte, kPhase2CullConstantsBytes> phase_2_cull_constants(const CullingView& culling, bool lod_flag,
                                                                        std::uint32_t visibility_mask,
                                                                        float projection_scale, float threshold,
                                                                        RenderExtent depth_extent, bool pyramid_test) {
  std::array<std::byte, kPhase2CullConstantsBytes> bytes{};
  put(bytes, 0, culling.frustum.planes);
  put(bytes, 96, culling.view_projection);
  put(bytes, 160, culling.camera_position);
  put(bytes, 172, std::uint32_t{lod_flag});
  put(bytes, 176, visibility_mask);
  put(bytes, 180, projection_scale);
  put(bytes, 184, threshold);
  put(bytes, 188, depth_extent.width);
  put(bytes, 192, depth_extent.height);
  put(bytes, 196, std::uint32_t{pyramid_test});
  return bytes;
}

// A null phase means one cull without visibility flags. The returned list is filled only when the
// graph runs, so later passes must be recorded in the same graph to use it.
DrawableList cull_clusters(const ClusterCullInputs& inputs, const tavik_shader_database::ShaderPipelineSource& shaders,
                           rg::RenderGraph& graph, const CullPhase* phase) {
  TAVIK_ASSERT(inputs.clusters != nullptr, "the cull reads the cluster bindings");
  TAVIK_ASSERT(phase == nullptr || (phase->visibility_flags != nullptr && (phase->phase == 1 || phase->phase == 2)),
               "a cull phase is 1 or 2 and reads the visibility flags");
  // Phase 1 never touches the pyramid, so it may be null there; phase 2 dereferences it below.
  TAVIK_ASSERT(phase == nullptr || phase->phase == 1 || phase->depth_pyramid != nullptr,
               "the second cull phase reads the depth pyramid");
  // The phase number goes into the names so that two culls in one graph can be told apart.
  const std::string list_name =
      phase ? fmt::format("meshlet cluster p{} drawable", phase->phase) : std::string("meshlet cluster drawable");
  const std::string count_name =
      phase ? fmt::format("meshlet cluster p{} count", phase->phase) : std::string("meshlet cluster drawable count");
  // Eight bytes per cluster of capacity leave room for every cluster to pass. The product is taken
  // in 64 bits because from 2^29 clusters on it would wrap in 32.
  DrawableList list{
      graph.create_buffer(list_name, std::uint64_t{inputs.cluster_capacity} * 8,
                          {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}),
      graph.create_buffer(count_name, 16, {api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs}),
  };
  // Recorded ahead of the cull, which writes the same buffer and so starts from zero arguments.
  rg::PassBuilder(graph, count_name + " clear").clear_buffer(list.args, 0);
  const std::uint32_t mask = phase ? phase->visibility_mask : 0;
  std::vector<std::byte> constants;
  // The two blocks differ in size, so either one is copied into the vector that the pass takes.
  if (phase != nullptr && phase->phase == 2) {
    const auto bytes = phase_2_cull_constants(inputs.culling, kCullLodFlag.get(), mask, inputs.projection_scale,
                                              kCullThreshold.get(), phase->depth_extent, phase->pyramid_test);
    constants.assign(bytes.begin(), bytes.end());
  } else {
    const auto bytes =
        cull_constants(inputs.culling, kCullLodFlag.get(), mask, inputs.projection_scale, kCullThreshold.get());
    constants.assign(bytes.begin(), bytes.end());
  }
  // One group per 64 clusters, rounded up. A capacity of 12582912 gives 196608 groups, folded to
  // 32768 x 6 x 1. Folding can dispatch more than asked: 40000 groups become 32768 x 2.
  const GroupCounts groups = fold_groups((inputs.cluster_capacity + 63) / 64);
  rg::PassBuilder pass =
      inputs.clusters
          ->bind_to_pass(rg::PassBuilder(graph, phase ? fmt::format("meshlet cluster phase-{} cull", phase->phase)
                                                      : std::string("meshlet cluster cull"))
                             .constant_bytes(constants)
                             .read_buffer(inputs.surviving)
                             .read_buffer(inputs.surviving_count))
          .read_buffer(inputs.node_transforms);
  // The phase-specific reads come after the common ones, which therefore keep the same order for
  // all three pipelines.
  if (phase != nullptr) pass = std::move(pass).read_buffer(*phase->visibility_flags);
  if (phase != nullptr && phase->phase == 2) pass = std::move(pass).read_texture(*phase->depth_pyramid);
  const char* pipeline = phase == nullptr    ? "meshlet-raster-cluster-cull"
                         : phase->phase == 1 ? "meshlet-raster-cluster-cull-phase1"
                                             : "meshlet-raster-cluster-cull-phase2";
  std::move(pass)
      .write_buffer(list.args)
      .write_buffer(list.drawables)
      .dispatch(shaders.get_pipeline(pipeline), groups.x, groups.y, groups.z);
  return list;
}

}  // namespace tavik_virtualized_geometry
