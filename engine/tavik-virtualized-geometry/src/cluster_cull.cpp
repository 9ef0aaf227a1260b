#include "tavik_virtualized_geometry/cluster_cull.hpp"

#include <tavik_foundation/panic.hpp>

#include <utility>

#include "constant_bytes.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_virtualized_geometry/sizes.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"

namespace tavik_virtualized_geometry {

namespace api = tavik_render_backend_api;
using detail::put;

std::array<std::byte, kCullConstantsBytes> cull_constants(const CullingView& culling, bool lod_flag,
                                                          std::uint32_t visibility_mask, float projection_scale,
                                                          float threshold) {
  std::array<std::byte, kCullConstantsBytes> bytes{};
  put(bytes, 0, culling.frustum.planes);
  put(bytes, 96, culling.camera_position);
  put(bytes, 108, std::uint32_t{lod_flag});
  put(bytes, 112, visibility_mask);
  put(bytes, 116, projection_scale);
  put(bytes, 120, threshold);
  return bytes;
}

DrawableList cull_clusters(const ClusterCullInputs& inputs, const tavik_shader_database::ShaderPipelineSource& shaders,
                           rg::RenderGraph& graph) {
  TAVIK_ASSERT(inputs.clusters != nullptr, "the cull reads the cluster bindings");
  DrawableList list{
      graph.create_buffer("meshlet cluster drawable", std::uint64_t{inputs.cluster_capacity} * 8,
                          {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}),
      graph.create_buffer("meshlet cluster drawable count", 16,
                          {api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs}),
  };
  rg::PassBuilder(graph, "meshlet cluster drawable count clear").clear_buffer(list.args, 0);
  const auto constants =
      cull_constants(inputs.culling, kCullLodFlag.get(), 0, inputs.projection_scale, kCullThreshold.get());
  const GroupCounts groups = fold_groups((inputs.cluster_capacity + 63) / 64);
  inputs.clusters
      ->bind_to_pass(rg::PassBuilder(graph, "meshlet cluster cull")
                         .constant_bytes(constants)
                         .read_buffer(inputs.surviving)
                         .read_buffer(inputs.surviving_count))
      .read_buffer(inputs.node_transforms)
      .write_buffer(list.args)
      .write_buffer(list.drawables)
      .dispatch(shaders.get_pipeline("meshlet-raster-cluster-cull"), groups.x, groups.y, groups.z);
  return list;
}

}  // namespace tavik_virtualized_geometry
