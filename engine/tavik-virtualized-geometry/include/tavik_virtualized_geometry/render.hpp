#pragma once
// The frame's virtualized geometry on the single-phase path: the meshlet
// targets are created and cleared, level-of-detail selection picks each
// instance's clusters, the cull keeps those in the culling frustum above the
// size threshold, and one indirect mesh-task draw writes them into the
// meshlet visibility buffer, normal and depth. A world with nothing to draw
// gets the cleared targets and cluster bindings with placeholder instance
// descriptors and skinned root pages. The caller imports the worlds' buffers
// into the frame's graph and hands them over (graph buffers have one owner);
// the output gives the cluster bindings back.
//
// With water drawn apart (`SingleCullInputs::water`) and water instances in
// the world, selection puts the water instances' clusters on a list of their
// own, which is drawn, without culling, into the water targets
// ("meshlet_water_vbuffer", "meshlet_water_normal_scratch",
// "meshlet_water_depth"; the depth their own, as the classical raster's water
// pass has it) through the mesh-task record "meshlet water args" that
// "meshlet water fill args" makes of the list's count.
//
// The two-phase frame culls in two steps so that what last frame showed
// hides what lies behind it: phase 1 draws the clusters that last frame's
// final visibility buffer showed ("meshlet visibility flags", persistent),
// a depth pyramid ("meshlet cluster hzb", persistent) is built from the
// depth that draw leaves, phase 2 draws the other clusters that the pyramid does not hide,
// and the mark pass sets next frame's flags from the final visibility
// buffer. A cluster that comes into view, or out from behind an occluder
// that moved, is drawn by phase 2 in the same frame. Render thread, while
// the graph is built.

#include <array>
#include <cstdint>
#include <vector>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_virtualized_geometry/cluster_cull.hpp"
#include "tavik_virtualized_geometry/cluster_draw.hpp"
#include "tavik_virtualized_geometry/frame_services.hpp"
#include "tavik_virtualized_geometry/lod_selection.hpp"

namespace tavik_virtualized_geometry {

namespace rg = tavik_render_graph;

// The live view; culling and selection take `SingleCullInputs::culling`, which may be frozen.
struct MeshletView {
  std::array<float, 16> view_projection{};  // column-major
  float projection_scale = 0.0F;            // render height / (2 tan(fov / 2))
  float near_distance = 0.01F;
  float lod_error_scale = 1.0F;  // meshlet-lod-error-scale
};

struct SingleCullInputs {
  MeshletView view;
  CullingView culling;
  RenderExtent extent;
  std::uint32_t instance_count = 0;       // the raster world's descriptor array length
  std::uint32_t world_cluster_count = 0;  // the clusters the raster world sums over its instances
  std::uint32_t pool_page_count = 0;      // pages of the cluster world's main pool
  std::uint32_t slice_shift = 0;          // the main pool's
  std::uint32_t lod_level_count = 1;      // the raster world's `descend_level_count`
  std::uint32_t water_cluster_count = 0;  // the clusters the raster world sums over its water instances
  std::uint32_t water_instance_count = 0;
  bool skinned_instances = false;  // the raster world holds skinned instances
  // The frame draws water apart (the visibility buffer's separate water targets).
  bool water = false;
  ClusterBindings clusters;             // its instance descriptors may be any buffer when nothing is drawn
  rg::RenderGraphBuffer cluster_roots;  // "world meshlet cluster roots", the mesh records
  rg::RenderGraphBuffer group_records;
  rg::RenderGraphBuffer group_children;
  rg::RenderGraphBuffer root_groups;
  rg::RenderGraphBuffer mesh_buffer;      // the mesh buffer bindings' first buffer
  rg::RenderGraphBuffer node_transforms;  // the scene's object-to-world rows per node
  // Present: the draw tests against and writes this depth, so the meshlet
  // visibility buffer keeps only the texels where a cluster is nearest; the
  // targets' own depth then stays cleared.
  const rg::RenderGraphTexture* depth = nullptr;
  // Present: cut-out instances are tested against their materials (the draw's).
  std::optional<CutOutMaterials> cut_outs{};
  // Present: selection follows the main pool's page table and asks for the
  // pages it misses (lod_selection.hpp); `paging_stamp` is the cluster
  // world's flush count.
  std::optional<PagingFeedbackBuffers> paging{};
  std::uint32_t paging_stamp = 0;
  bool debug_spheres = false;  // the cluster world's debug page tracking
  // The cluster world's LOD error scale, raised while its pool cannot hold
  // the cut: selection tolerates that many times more error (lod_selection.hpp).
  float cluster_world_scale = 1.0F;
  // Present: the selection's statistics and histogram are read back through it (lod_selection.hpp).
  InstanceStateReadbacks* readbacks = nullptr;
};

struct SingleCullOutput {
  MeshletTargets targets;
  ClusterBindings cluster_bindings;
  std::uint32_t cluster_capacity = 0;  // 0 when nothing was drawn
  // Two-phase frames that drew: the drawable lists of phase 1 and phase 2.
  std::vector<DrawableList> phases;
  // Present when water clusters were drawn: "meshlet_water_vbuffer" and "meshlet_water_depth".
  std::optional<rg::RenderGraphTexture> water_vbuffer{};
  std::optional<rg::RenderGraphTexture> water_depth{};
};

struct TwoPhaseCulling {
  // "meshlet visibility flags" and "meshlet cluster hzb": the caller keeps
  // the handles across frames.
  rg::RenderGraphPersistentHandle visibility_flags;
  rg::RenderGraphPersistentHandle hzb;
  // The culling view is a frozen copy: the flags and the pyramid stay as the
  // last live frame left them (the pyramid is built only when the store has
  // none of this extent), so phase 2 tests against the depth the frozen view
  // saw rather than the live view's.
  bool frozen = false;
};

SingleCullOutput render_single_phase(SingleCullInputs inputs,
                                     const tavik_shader_database::ShaderPipelineSource& shaders,
                                     rg::RenderGraph& graph);
// The same selection and draws through the two cull phases; the flags take
// 2^N bits, N = meshlet-visibility-flags-log2 clamped to 16..31, and start
// cleared whenever the buffer is made anew.
SingleCullOutput render_two_phase(SingleCullInputs inputs, const TwoPhaseCulling& two_phase,
                                  const tavik_shader_database::ShaderPipelineSource& shaders, rg::RenderGraph& graph);

}  // namespace tavik_virtualized_geometry
