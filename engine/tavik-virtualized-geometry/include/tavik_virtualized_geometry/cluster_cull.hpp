#pragma once
// The single-phase cull of virtualized geometry: the clusters that
// level-of-detail selection left are tested against the culling frustum and a
// projected-size threshold ("meshlet cluster cull",
// "meshlet-raster-cluster-cull"), and the survivors become the drawable list
// whose mesh-task record the cluster draw reads on the GPU, so no count comes
// back to the CPU. The two-phase cull splits the same tests over two passes
// ("meshlet cluster phase-1 cull", "meshlet cluster phase-2 cull"): the first
// keeps the clusters that last frame's visibility flags mark, the second the
// others that the depth pyramid of the first phase's depth does not hide.
// Render thread; the passes run when the graph executes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_virtualized_geometry/cluster_draw.hpp"
#include "tavik_virtualized_geometry/frame_services.hpp"

namespace tavik_virtualized_geometry {

namespace rg = tavik_render_graph;

inline constexpr std::size_t kCullConstantsBytes = 124;
// The culling view's planes and camera position, meshlet-cull-lod-flag as 0
// or 1, the visibility mask (0 in the single cull), the live view's
// projection scale and meshlet-cull-threshold.
std::array<std::byte, kCullConstantsBytes> cull_constants(const CullingView& culling, bool lod_flag,
                                                          std::uint32_t visibility_mask, float projection_scale,
                                                          float threshold);

inline constexpr std::size_t kPhase2CullConstantsBytes = 200;
// The culling view's planes, its view-projection and camera position, the
// lod flag, the visibility mask, the live projection scale, the threshold,
// the extent of the depth the pyramid was built from (two u32) and whether
// the pyramid is tested (0 or 1).
std::array<std::byte, kPhase2CullConstantsBytes> phase_2_cull_constants(const CullingView& culling, bool lod_flag,
                                                                        std::uint32_t visibility_mask,
                                                                        float projection_scale, float threshold,
                                                                        RenderExtent depth_extent, bool pyramid_test);

struct ClusterCullInputs {
  CullingView culling;            // may be a frozen copy
  float projection_scale = 0.0F;  // the live view's
  std::uint32_t cluster_capacity = 64;
  const ClusterBindings* clusters = nullptr;
  rg::RenderGraphBuffer surviving;  // level-of-detail selection's list and count
  rg::RenderGraphBuffer surviving_count;
  rg::RenderGraphBuffer node_transforms;  // the scene's object-to-world rows per node
};

struct DrawableList {
  rg::RenderGraphBuffer drawables;  // "meshlet cluster drawable", 8 bytes an entry
  rg::RenderGraphBuffer args;       // "meshlet cluster drawable count": count, then task groups x, y, z
};

// One phase of the two-phase cull.
struct CullPhase {
  std::uint32_t phase = 1;  // 1 or 2
  const rg::RenderGraphBuffer* visibility_flags = nullptr;
  std::uint32_t visibility_mask = 0;  // 2^N - 1 of the flags' 2^N bits
  // Phase 2: the pyramid of the first phase's depth, and that depth's extent.
  const rg::RenderGraphTexture* depth_pyramid = nullptr;
  RenderExtent depth_extent;
  bool pyramid_test = true;  // false: phase 2 keeps every unflagged cluster the other tests keep
};

// Without a phase: "meshlet cluster drawable count" and its clear, "meshlet
// cluster drawable" and the cull pass over ceil(capacity / 64) groups. With
// one: the same as "meshlet cluster p{n} count", "meshlet cluster p{n}
// drawable" and "meshlet cluster phase-{n} cull".
DrawableList cull_clusters(const ClusterCullInputs& inputs, const tavik_shader_database::ShaderPipelineSource& shaders,
                           rg::RenderGraph& graph, const CullPhase* phase = nullptr);

}  // namespace tavik_virtualized_geometry
