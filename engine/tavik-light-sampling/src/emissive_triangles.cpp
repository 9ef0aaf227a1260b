/*
 * Collects the triangles of emissive meshes into one GPU light buffer. A mesh light CDF is built
 * first, and the gather pass then reads its output next to the mesh light indices and material
 * data. The result hands back both the lights and the CDF.
 */
#include "tavik_light_sampling/emissive_triangles.hpp"

#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/scope.hpp"

namespace tavik_light_sampling {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

EmissiveTriangleLights gather_emissive_triangle_lights(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
    const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& world,
    const rg::RenderGraphBuffer& mesh_light_indices, std::uint32_t num_mesh_lights, std::uint64_t num_triangles,
    EmissiveMaterialLayout material, KeptLightBuffers* kept, std::uint64_t slots_behind) {
  TAVIK_PROFILE_SCOPE("gather_emissive_triangle_lights");
  // The count is also the dispatch width of the gather, with one thread group per mesh light.
  TAVIK_ASSERT(num_mesh_lights > 0, "the gather covers at least one mesh light");
  MeshLightCdf counts = MeshLightCdf::build(graph, pipelines, world.mesh_bindings, world.mesh_bindings,
                                            &mesh_light_indices, num_mesh_lights, kCdfWaveSize, kept);
  // The slots behind the gathered triangles are extra room for other lights: 1000 triangles with
  // 200 slots behind give 1200 records.
  rg::RenderGraphBuffer lights =
      light_buffer(graph, kept, "Emissive triangle lights", (num_triangles + slots_behind) * kTriangleLightBytes,
                   {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  // The clear must be recorded before the gather, or it would wipe the result. Slots the gather
  // leaves alone stay zero.
  rg::PassBuilder(graph, rg::DebugName::borrowed("Emissive triangle lights Zero Pass")).clear_buffer(lights, 0);
  const std::uint32_t bound = static_cast<std::uint32_t>(num_triangles);
  world.scene_buffers
      .bind_to_pass(world.mesh_bindings.bind_to_pass(
          rg::PassBuilder(graph, rg::DebugName::borrowed("Gather Emissive Triangle Lights"))))
      .read(world.scene.material_data)
      .read(mesh_light_indices)
      .read(counts.output)
      .write(lights)
      .push_constants({num_mesh_lights, bound, material.record_words, material.radiance_word})
      .dispatch(pipelines.get_pipeline("gather_emissive_triangles"), num_mesh_lights, 1, 1);
  // num_triangles leaves out slots_behind, so it is also the index of the first extra slot.
  return EmissiveTriangleLights{
      .lights = std::move(lights), .num_triangles = num_triangles, .mesh_light_cdf = std::move(counts)};
}

}  // namespace tavik_light_sampling
