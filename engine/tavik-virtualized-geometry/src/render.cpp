/*
 * Renders a view's meshlet clusters into cleared targets through render-graph passes.
 * Level-of-detail selection produces a surviving list, culling turns it into drawables, and the
 * draw fills the targets; water goes from a list of its own into separate targets. Both public
 * entry points share one function, where a null TwoPhaseCulling pointer means a single cull and
 * draw. With two phases, the first cull uses visibility flags kept from an earlier frame, and the
 * second adds a depth pyramid. Buffers are moved between inputs, selection, cull and output, so
 * the order of the steps decides who holds them.
 */
#include "tavik_virtualized_geometry/render.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include "tavik_single_pass_downsample/single_pass_downsample.hpp"

#include "tavik_virtualized_geometry/cluster_cull.hpp"
#include "tavik_virtualized_geometry/lod_selection.hpp"
#include "tavik_virtualized_geometry/sizes.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"

namespace tavik_virtualized_geometry {

namespace api = tavik_render_backend_api;

namespace {

constexpr api::BufferCreateDesc kStorage{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage};

// Selection reads the instance descriptors, cluster descriptors and node
// transforms that the cull and draw read after it: they are lent to it and
// taken back, which leaves their versions as they were (reads only).
LodSelectionOutput select_clusters(SingleCullInputs& inputs, std::uint32_t capacity, bool water,
                                   const tavik_shader_database::ShaderPipelineSource& shaders, rg::RenderGraph& graph) {
  std::optional<SkinnedPoses> skinned;
  if (inputs.skinned_instances) {
    // These pointers refer into inputs.clusters, whose skinned members are not moved below, so
    // they stay valid through update_instance_state.
    skinned = SkinnedPoses{.root_pages = &inputs.clusters.skinned_root_pages,
                           .slice_handles = &inputs.clusters.skinned_page_table,
                           .page_table = &inputs.clusters.skinned_pool_page_table,
                           .slice_shift = inputs.slice_shift};
  }
  // Level count and water capacity are raised to at least 1. The cluster roots, group records,
  // group children, root groups and paging buffers are moved in for good: they are not returned to
  // inputs, so later steps cannot use them.
  LodSelectionInputs selection{
      .instance_count = inputs.instance_count,
      .cluster_capacity = capacity,
      .lod_level_count = std::max(inputs.lod_level_count, 1u),
      .water_capacity = std::max(inputs.water_cluster_count, 1u),
      .instance_descs = std::move(inputs.clusters.instance_descs),
      .cluster_descs = std::move(inputs.clusters.cluster_descs),
      .cluster_roots = std::move(inputs.cluster_roots),
      .group_records = std::move(inputs.group_records),
      .group_children = std::move(inputs.group_children),
      .root_groups = std::move(inputs.root_groups),
      .node_transforms = std::move(inputs.node_transforms),
      .page_table = &inputs.clusters.pool_page_table,
      .paging = std::move(inputs.paging),
      .skinned = skinned,
      .readbacks = inputs.readbacks,
  };
  // page_streaming is left out of these copies because update_instance_state works it out from the
  // paging inputs.
  selection.view.water = water;
  selection.view.paging_stamp = inputs.paging_stamp;
  selection.view.debug_spheres = inputs.debug_spheres;
  selection.view.cluster_world_scale = inputs.cluster_world_scale;
  selection.view.culling = inputs.culling;
  selection.view.projection_scale = inputs.view.projection_scale;
  selection.view.near_distance = inputs.view.near_distance;
  selection.view.lod_error_scale = inputs.view.lod_error_scale;
  LodSelectionOutput selected = update_instance_state(selection, shaders, graph);
  // The cull and the draw reach these through inputs, and without the moves back they would bind
  // moved-from handles.
  inputs.clusters.instance_descs = std::move(selection.instance_descs);
  inputs.clusters.cluster_descs = std::move(selection.cluster_descs);
  inputs.node_transforms = std::move(selection.node_transforms);
  return selected;
}

// The water list drawn into targets of its own, with no cull: its mesh-task
// record is made from the list's count on the GPU.
void draw_water(const ClusterDrawInputs& main_draw, const LodSelectionOutput& selected, std::uint32_t water_capacity,
                const tavik_shader_database::ShaderPipelineSource& shaders, rg::RenderGraph& graph,
                SingleCullOutput& output) {
  MeshletTargets water = create_cleared_targets(graph, main_draw.extent, kMeshletWaterTargetNames);
  constexpr const char* kWaterList = "meshlet water";
  const rg::RenderGraphBuffer args = graph.create_buffer(
      fmt::format("{} args", kWaterList), 16, {api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs});
  rg::PassBuilder(graph, fmt::format("{} fill args", kWaterList))
      .constants(water_capacity)
      .read_buffer(selected.water_surviving_count)
      .write_buffer(args)
      .dispatch(shaders.get_pipeline("meshlet-raster-fill-mesh-task-args"), 1, 1, 1);
  // Works on a copy because main_draw is the caller's; dropping the depth pointer keeps the main
  // pass's depth texture out of this draw.
  ClusterDrawInputs draw = main_draw;
  draw.depth = nullptr;
  draw_clusters(draw, shaders, graph, "meshlet water cluster draw", water, selected.water_surviving, args);
  output.water_vbuffer = std::move(water.vbuffer);
  output.water_depth = std::move(water.depth);
}

SingleCullOutput render_clusters(SingleCullInputs inputs, const TwoPhaseCulling* two_phase,
                                 const tavik_shader_database::ShaderPipelineSource& shaders, rg::RenderGraph& graph) {
  SingleCullOutput output{.targets = create_cleared_targets(graph, inputs.extent),
                          .cluster_bindings = std::move(inputs.clusters),
                          .cluster_capacity = 0,
                          .phases = {}};
  // With nothing to draw the caller still gets cleared targets, with capacity 0 and no phases. The
  // two small buffers give code that binds these members something to bind.
  if (inputs.instance_count == 0 || inputs.world_cluster_count == 0) {
    output.cluster_bindings.instance_descs =
        graph.create_buffer("meshlet cluster instance descs (empty)", 20, kStorage);
    output.cluster_bindings.skinned_root_pages =
        graph.create_buffer("meshlet cluster skinned root pages (empty)", 4, kStorage);
    return output;
  }
  // The bindings were parked in output for the early return; selection and culling work on
  // inputs.clusters, and the end of the function hands them back.
  inputs.clusters = std::move(output.cluster_bindings);
  const std::uint32_t capacity = cluster_capacity({.world_cluster_count = inputs.world_cluster_count,
                                                   .pool_page_count = inputs.pool_page_count,
                                                   .capacity_factor = kClusterCapacityFactor.get(),
                                                   .absolute_capacity = std::size_t{kClusterCapacity.get()}});
  const bool water = inputs.water && inputs.water_instance_count > 0;
  // The same floor of 1 as in select_clusters, so the capacity given to the water draw matches the
  // size of the list.
  const std::uint32_t water_capacity = std::max(inputs.water_cluster_count, 1u);
  LodSelectionOutput selected = select_clusters(inputs, capacity, water, shaders, graph);

  ClusterCullInputs cull{.culling = inputs.culling,
                         .projection_scale = inputs.view.projection_scale,
                         .cluster_capacity = capacity,
                         .clusters = &inputs.clusters,
                         .surviving = std::move(selected.surviving),
                         .surviving_count = std::move(selected.surviving_count),
                         .node_transforms = std::move(inputs.node_transforms)};
  // node_transforms points into cull, which took it over from inputs just above, so cull must
  // outlive draw. Pointing at inputs here would reach a moved-from buffer.
  const ClusterDrawInputs draw{.view_projection = inputs.view.view_projection,
                               .extent = inputs.extent,
                               .slice_shift = inputs.slice_shift,
                               .clusters = &inputs.clusters,
                               .mesh_buffer = &inputs.mesh_buffer,
                               .node_transforms = &cull.node_transforms,
                               .depth = inputs.depth,
                               .cut_outs = inputs.cut_outs};
  if (two_phase == nullptr) {
    const DrawableList drawables = cull_clusters(cull, shaders, graph);
    draw_clusters(draw, shaders, graph, "meshlet cluster draw", output.targets, drawables.drawables, drawables.args);
  } else {
    const VisibilityFlags sizing = visibility_flags(kVisibilityFlagsLog2.get());
    auto [flags, reused] =
        graph.persistent_buffer(two_phase->visibility_flags, "meshlet visibility flags", sizing.size_in_bytes,
                                api::MemoryLocation::GpuOnly, api::BufferUsage::Storage);
    // A new flags buffer holds no history, so it starts at zero with nothing marked.
    if (!reused) rg::PassBuilder(graph, "meshlet visibility flags start clear").clear_buffer(flags, 0);
    const rg::RenderGraphTexture& depth = inputs.depth != nullptr ? *inputs.depth : output.targets.depth;

    // Phase 1 gets the flags but no pyramid, since on a live frame that is built after this
    // phase's draw.
    CullPhase phase{.phase = 1,
                    .visibility_flags = &flags,
                    .visibility_mask = sizing.mask,
                    .depth_pyramid = nullptr,
                    .depth_extent = {},
                    .pyramid_test = false};
    output.phases.push_back(cull_clusters(cull, shaders, graph, &phase));
    draw_clusters(draw, shaders, graph, "meshlet cluster p1 draw", output.targets, output.phases[0].drawables,
                  output.phases[0].args);
    // A frozen culling view keeps the pyramid the last live frame built, the
    // depth its own view saw; one that did not come from the store (the first
    // frame, a new extent) is built from this frame's depth.
    auto [pyramid, kept] =
        graph.persistent_texture(two_phase->hzb, "meshlet cluster hzb",
                                 tavik_single_pass_downsample::depth_pyramid_desc(depth.desc.width, depth.desc.height));
    if (!two_phase->frozen || !kept) {
      auto built =
          tavik_single_pass_downsample::SinglePassDownsample::downsample_into(shaders, graph, depth, pyramid, 1, 2);
      // Phase 2 would otherwise test against a pyramid without valid contents, so a failed build
      // stops here.
      if (!built) tavik_panic(fmt::format("meshlet cluster HZB downsample: {}", built.error()));
    }
    // Keeps the same flags and mask, so both phases address the same bits.
    phase = {.phase = 2,
             .visibility_flags = &flags,
             .visibility_mask = sizing.mask,
             .depth_pyramid = &pyramid,
             .depth_extent = {depth.desc.width, depth.desc.height},
             .pyramid_test = true};
    output.phases.push_back(cull_clusters(cull, shaders, graph, &phase));
    // Belongs between the phase 2 cull, which is still given the old flags, and the mark pass,
    // which writes the new ones. Without it, clusters no longer seen would keep their bits. A
    // frozen view skips both the clear and the mark, so its flags stay as they were.
    if (!two_phase->frozen) rg::PassBuilder(graph, "meshlet cluster visibility flags clear").clear_buffer(flags, 0);
    draw_clusters(draw, shaders, graph, "meshlet cluster p2 draw", output.targets, output.phases[1].drawables,
                  output.phases[1].args);
    if (!two_phase->frozen) {
      const RenderExtent extent = inputs.extent;
      // Runs after both draws so the flags come from the finished vbuffer, ready for phase 1 of
      // the next frame. The group counts round up to cover partial tiles of 8 pixels: a width of
      // 1920 gives 240 groups, and 1921 gives 1928 / 8 = 241.
      rg::PassBuilder(graph, "meshlet cluster mark visible")
          .constants(std::array<std::uint32_t, 4>{extent.width, extent.height, sizing.mask, 0})
          .read_texture(output.targets.vbuffer)
          .write_buffer(flags)
          .dispatch(shaders.get_pipeline("meshlet-raster-mark-visible"), (extent.width + 7) / 8,
                    (extent.height + 7) / 8, 1);
    }
  }
  // Only the surviving list and its count were moved out of selected, so its water list is still
  // valid here.
  if (water) draw_water(draw, selected, water_capacity, shaders, graph, output);
  // Must follow the last draw, since cull and draw hold pointers to inputs.clusters.
  output.cluster_bindings = std::move(inputs.clusters);
  output.cluster_capacity = capacity;
  return output;
}

}  // namespace

SingleCullOutput render_single_phase(SingleCullInputs inputs,
                                     const tavik_shader_database::ShaderPipelineSource& shaders,
                                     rg::RenderGraph& graph) {
  return render_clusters(std::move(inputs), nullptr, shaders, graph);
}

// two_phase is borrowed for the call; render_clusters does not keep the pointer.
SingleCullOutput render_two_phase(SingleCullInputs inputs, const TwoPhaseCulling& two_phase,
                                  const tavik_shader_database::ShaderPipelineSource& shaders, rg::RenderGraph& graph) {
  return render_clusters(std::move(inputs), &two_phase, shaders, graph);
}

}  // namespace tavik_virtualized_geometry
