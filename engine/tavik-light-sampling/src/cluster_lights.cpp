/*
 * Records the GPU pass that resolves emissive clusters into light records and their side buffers.
 * record_cluster_light_resolve is the general form, in which the caller supplies all six outputs.
 * resolve_cluster_lights_behind builds on it for a caller that owns just a light buffer: it
 * creates the other five outputs itself and passes on the slot at which the lights start. Both
 * only add work to the render graph.
 */
#include "tavik_light_sampling/cluster_lights.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_light_sampling/light_bvh.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_light_sampling {

// The dispatch size comes from the work list, with one thread group per work item, while
// num_lights only travels to the shader as a push constant.
void record_cluster_light_resolve(tavik_render_graph::RenderGraph& graph,
                                  const tavik_shader_database::ShaderPipelineSource& pipelines,
                                  tavik_render_graph::DebugName pass_name, const ClusterLightSource& source,
                                  const ClusterLightTargets& targets, std::uint64_t num_lights) {
  TAVIK_ASSERT(source.cluster_world != nullptr && source.mesh_bindings != nullptr && source.scene_bindings != nullptr &&
                   source.scene_buffers != nullptr && source.work_list != nullptr,
               "the cluster resolve binds the cluster world, mesh, scene and transform bindings and the work list");
  TAVIK_ASSERT(targets.lights != nullptr && targets.stable_ids != nullptr && targets.metadata != nullptr &&
                   targets.indices != nullptr && targets.bounds != nullptr && targets.extent != nullptr,
               "the cluster resolve writes six buffers");
  // The count is narrowed to 32 bits for the push constants below; this check keeps that cast
  // lossless. 4294967295 still passes, 4294967296 does not.
  TAVIK_ASSERT(num_lights <= std::numeric_limits<std::uint32_t>::max(), "light slots are 32-bit");
  tavik_render_graph::PassBuilder builder(graph, std::move(pass_name));
  // The nesting runs from the inside out: cluster world, mesh, scene, then scene buffers. Each
  // call takes the builder over and hands it back, so the result must be assigned before the reads
  // and writes are added.
  builder = source.scene_buffers->bind_to_pass(source.scene_bindings->bind_to_pass(
      source.mesh_bindings->bind_to_pass(source.cluster_world->bind_to_pass(std::move(builder)))));
  std::move(builder)
      .read(*source.work_list)
      .write(*targets.lights)
      .write(*targets.stable_ids)
      .write(*targets.metadata)
      .write(*targets.indices)
      .write(*targets.bounds)
      .write(*targets.extent)
      .push_constants({static_cast<std::uint32_t>(num_lights), source.material.record_words,
                       source.material.radiance_word, source.slice_shift, targets.first_slot})
      .dispatch(pipelines.get_pipeline("resolve_emissive_cluster_lights"), source.num_work_items, 1, 1);
}

// The lights buffer belongs to the caller and must already have room from first_slot on for
// num_cluster_lights records; it is neither created nor grown here.
void resolve_cluster_lights_behind(tavik_render_graph::RenderGraph& graph,
                                   const tavik_shader_database::ShaderPipelineSource& pipelines,
                                   const ClusterLightSource& source,
                                   const tavik_render_graph::RenderGraphBuffer& lights, std::uint32_t first_slot,
                                   std::uint64_t num_cluster_lights) {
  namespace api = tavik_render_backend_api;
  // At least one element is allocated, so that zero lights do not ask for empty buffers.
  const std::uint64_t t = std::max<std::uint64_t>(num_cluster_lights, 1);
  // The bytes argument is the size per light. With 100 lights the stable ids take 800 bytes and
  // the bounds 6000.
  const auto scratch = [&](const char* name, std::uint64_t bytes) {
    return graph.create_buffer(tavik_render_graph::DebugName::borrowed(name), bytes * t,
                               {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  };
  const tavik_render_graph::RenderGraphBuffer stable_ids = scratch("Emissive cluster stable ids", 8);
  const tavik_render_graph::RenderGraphBuffer metadata = scratch("Emissive cluster metadata", 12);
  const tavik_render_graph::RenderGraphBuffer indices = scratch("Emissive cluster light indices", 4);
  const tavik_render_graph::RenderGraphBuffer bounds = scratch("Emissive cluster bounds", 60);
  // The resolve grows the extent with atomic minimum and maximum, so it starts as an empty box.
  const tavik_render_graph::RenderGraphBuffer extent =
      graph.create_buffer_from_data("Emissive cluster extent", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                    std::span<const std::uint32_t>(kLightBvhEmptyExtent));
  // The true light count is passed, not the raised t, so zero lights reach the shader as zero.
  record_cluster_light_resolve(graph, pipelines,
                               tavik_render_graph::DebugName::borrowed("Resolve Emissive Cluster Lights"), source,
                               {.lights = &lights,
                                .stable_ids = &stable_ids,
                                .metadata = &metadata,
                                .indices = &indices,
                                .bounds = &bounds,
                                .extent = &extent,
                                .first_slot = first_slot},
                               num_cluster_lights);
}

}  // namespace tavik_light_sampling
