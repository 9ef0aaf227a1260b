#pragma once
// The emissive clusters of the cluster world expanded into triangle lights:
// the resolve pass that both light structures record first when their lights
// come from the cluster world ("resolve_emissive_cluster_lights", one group
// per work-list entry). The records it reads and writes are laid out in
// shaders/cluster_world.glsl and, for the clusters, as the cluster passes
// read them (meshlet_cluster_layout.glsl).
//
// Render thread only: records into the frame's render graph.

#include <cstdint>
#include <string_view>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_light_sampling {

// The cluster world's seven graph buffers of a frame, read in the cluster
// passes' order: instance descriptors, cluster descriptors, the main pool's
// page table and slice handles, the skinned root pages, the skinned pool's
// slice handles and its page table.
using ClusterWorldBindings = tavik_scene_runtime_api::mesh_bindings::ClusterBindings;

// Where the material records keep their emitted radiance: records of
// `record_words` words, one per global mesh part, the radiance as rgb9e5 in
// word `radiance_word`. A cluster emits with its instance node's first mesh part.
struct EmissiveMaterialLayout {
  std::uint32_t record_words = 0;
  std::uint32_t radiance_word = 0;
};

// What the resolve reads; everything is borrowed for the call.
struct ClusterLightSource {
  const ClusterWorldBindings* cluster_world = nullptr;
  const tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings* mesh_bindings = nullptr;
  const tavik_scene_runtime_api::mesh_bindings::SceneBindings* scene_bindings = nullptr;
  // The world transforms that place the instances.
  const tavik_scene_runtime_api::mesh_bindings::SceneBufferBindings* scene_buffers = nullptr;
  // 16-byte entries (instance, global cluster reference, first slot, count).
  const tavik_render_graph::RenderGraphBuffer* work_list = nullptr;
  std::uint32_t num_work_items = 0;
  EmissiveMaterialLayout material{};
  std::uint32_t slice_shift = 0;  // the main pool's pages per slice, as a power of two
};

// The source as either build's inputs hold it (the same field names); their
// work list must be present.
template <class BuildInputs>
ClusterLightSource cluster_light_source(const BuildInputs& inputs) {
  return {.cluster_world = inputs.cluster_world,
          .mesh_bindings = inputs.mesh_bindings,
          .scene_bindings = inputs.scene_bindings,
          .scene_buffers = inputs.scene_buffers,
          .work_list = &*inputs.emissive_work_list,
          .num_work_items = inputs.num_work_items,
          .material = inputs.material,
          .slice_shift = inputs.slice_shift};
}

// What the resolve writes, one record per light of `num_lights` (the lights
// from `first_slot` on).
struct ClusterLightTargets {
  const tavik_render_graph::RenderGraphBuffer* lights = nullptr;      // 32 bytes each
  const tavik_render_graph::RenderGraphBuffer* stable_ids = nullptr;  // 8 bytes each
  const tavik_render_graph::RenderGraphBuffer* metadata = nullptr;    // 12 bytes each
  const tavik_render_graph::RenderGraphBuffer* indices = nullptr;     // 4 bytes each
  const tavik_render_graph::RenderGraphBuffer* bounds = nullptr;      // 60 bytes each
  const tavik_render_graph::RenderGraphBuffer* extent = nullptr;      // six words, holding an empty box
  // The slot of `lights` the work list's slots count from: the lights before
  // it are left alone. The other targets count from 0.
  std::uint32_t first_slot = 0;
};

// Records `pass_name`: the cluster world, mesh, scene and transform bindings,
// the work list, then the six targets; push words (lights, record words,
// radiance word, slice shift, first slot); dispatch (work items, 1, 1). Every
// pointer must be given.
void record_cluster_light_resolve(tavik_render_graph::RenderGraph& graph,
                                  const tavik_shader_database::ShaderPipelineSource& pipelines,
                                  tavik_render_graph::DebugName pass_name, const ClusterLightSource& source,
                                  const ClusterLightTargets& targets, std::uint64_t num_lights);

// Records "Resolve Emissive Cluster Lights": the work list's
// `num_cluster_lights` triangles into `lights` from slot `first_slot` on
// (`lights` holds at least that many more), behind the triangle lights a
// gather put before them; the resolve's other records go to buffers of this
// frame alone.
void resolve_cluster_lights_behind(tavik_render_graph::RenderGraph& graph,
                                   const tavik_shader_database::ShaderPipelineSource& pipelines,
                                   const ClusterLightSource& source,
                                   const tavik_render_graph::RenderGraphBuffer& lights, std::uint32_t first_slot,
                                   std::uint64_t num_cluster_lights);

}  // namespace tavik_light_sampling
