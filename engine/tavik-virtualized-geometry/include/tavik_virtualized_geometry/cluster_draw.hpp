#pragma once
// The meshlet targets and the cluster draw of virtualized geometry: one
// indirect mesh-task draw ("meshlet-raster-cluster-draw", task and mesh
// shaders) of a drawable-cluster list into the visibility buffer, normal and
// depth targets. The clusters are decoded through `ClusterBindings` as
// meshlet_cluster_layout.glsl lays them out. Render thread; the passes are
// declared into the frame's graph and run when it executes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_virtualized_geometry {

namespace rg = tavik_render_graph;

struct RenderExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The seven buffers every pass that decodes a meshlet visibility texel binds, in this order.
struct ClusterBindings {
  rg::RenderGraphBuffer instance_descs;
  rg::RenderGraphBuffer cluster_descs;
  rg::RenderGraphBuffer pool_page_table;         // main pool, one word per virtual page
  rg::RenderGraphBuffer pool_page_data_handles;  // main pool, one render handle per slice
  rg::RenderGraphBuffer skinned_root_pages;
  rg::RenderGraphBuffer skinned_page_table;
  rg::RenderGraphBuffer skinned_pool_page_table;

  template <class Pass>
  Pass bind_to_pass(Pass pass) const {
    return std::move(pass)
        .read_buffer(instance_descs)
        .read_buffer(cluster_descs)
        .read_buffer(pool_page_table)
        .read_buffer(pool_page_data_handles)
        .read_buffer(skinned_root_pages)
        .read_buffer(skinned_page_table)
        .read_buffer(skinned_pool_page_table);
  }
};

struct MeshletTargets {
  rg::RenderGraphTexture vbuffer;  // "meshlet_vbuffer", R16g16b16a16Uint
  rg::RenderGraphTexture normal;   // "meshlet_normal", R16g16b16a16Sfloat
  rg::RenderGraphTexture depth;    // "meshlet_depth", D32Float, cleared to 0 (reversed depth)
};

rg::TextureDesc meshlet_vbuffer_desc(RenderExtent extent);
rg::TextureDesc meshlet_normal_desc(RenderExtent extent);
rg::TextureDesc meshlet_depth_desc(RenderExtent extent);
// The names of a set of targets and of their clear passes, in the targets' order.
struct MeshletTargetNames {
  std::array<const char*, 3> targets;
  std::array<const char*, 3> clears;
};
inline constexpr MeshletTargetNames kMeshletTargetNames{
    {"meshlet_vbuffer", "meshlet_normal", "meshlet_depth"},
    {"meshlet vbuffer clear", "meshlet normal clear", "meshlet depth clear"}};
inline constexpr MeshletTargetNames kMeshletWaterTargetNames{
    {"meshlet_water_vbuffer", "meshlet_water_normal_scratch", "meshlet_water_depth"},
    {"meshlet water vbuffer clear", "meshlet water normal clear", "meshlet water depth clear"}};
// Creates the three targets as frame textures and clears each
// ("meshlet vbuffer clear", "meshlet normal clear", "meshlet depth clear"
// under the default names).
MeshletTargets create_cleared_targets(rg::RenderGraph& graph, RenderExtent extent,
                                      const MeshletTargetNames& names = kMeshletTargetNames);

// What the cut-out instances (instance flag bit 2) test their texels
// against: the scene's material records, all of model `model` (the
// material-model values, 0 layered, 1 diffuse-specular), one per global mesh
// part, and each node's first global mesh part.
struct CutOutMaterials {
  const rg::RenderGraphBuffer* materials = nullptr;
  const rg::RenderGraphBuffer* node_mesh_parts = nullptr;
  std::uint32_t model = 0;
  // The frame's virtual-texturing set (kVirtualTextureBindingWords), through
  // which a virtual map's alpha is read; absent, a virtual map keeps the texel.
  rg::BindingStep virtual_textures{};
};

// The virtual-texturing set the cluster draw binds last: a constants block of
// four words, three buffers and 27 cache textures (counted in words, as the
// block is one binding of four), or as many empty slots.
inline constexpr std::size_t kVirtualTextureBindingWords = 34;

inline constexpr std::size_t kDrawConstantsBytes = 92;
// The live view-projection (64 bytes, column-major), the extent as two
// floats, the two draw flags (meshlet-cluster-draw-flag-a: cull back faces;
// -b: cull front faces) as 0 or 1, the main pool's slice shift (pages
// per slice as a power of two), with which the draw finds a page's slice,
// whether cut-out instances are tested (0 or 1) and the materials' model.
std::array<std::byte, kDrawConstantsBytes> draw_constants(const std::array<float, 16>& view_projection,
                                                          RenderExtent extent, bool flag_a, bool flag_b,
                                                          std::uint32_t slice_shift, bool cut_outs = false,
                                                          std::uint32_t material_model = 0);

// A drawable entry: instance record index, cluster within the instance's mesh.
struct DrawableCluster {
  std::uint32_t instance = 0;
  std::uint32_t cluster = 0;
};
static_assert(sizeof(DrawableCluster) == 8);

struct ClusterDrawInputs {
  std::array<float, 16> view_projection{};
  RenderExtent extent;
  std::uint32_t slice_shift = 0;  // the main pool's `slice_shift()`
  const ClusterBindings* clusters = nullptr;
  const rg::RenderGraphBuffer* mesh_buffer = nullptr;      // the mesh buffer bindings' first buffer
  const rg::RenderGraphBuffer* node_transforms = nullptr;  // the scene's object-to-world rows per node
  // Present: the clusters test against and write this depth (reversed, as
  // the classical raster's) in place of the targets' own.
  const rg::RenderGraphTexture* depth = nullptr;
  // Present: cut-out instances leave no texel where their material's alpha
  // falls below its cutoff; absent, every instance draws whole.
  std::optional<CutOutMaterials> cut_outs{};
};

// One raster pass `pass_name` drawing `drawables` with the mesh-task record
// at byte offset 0 of `args` (16 bytes as written by the pass that fills the
// list: a draw id the command skips, then the task group counts x, y, z, one
// task group per entry).
void draw_clusters(const ClusterDrawInputs& inputs, const tavik_shader_database::ShaderPipelineSource& shaders,
                   rg::RenderGraph& graph, std::string pass_name, const MeshletTargets& targets,
                   const rg::RenderGraphBuffer& drawables, const rg::RenderGraphBuffer& args);

}  // namespace tavik_virtualized_geometry
