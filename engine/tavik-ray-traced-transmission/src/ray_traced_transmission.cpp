/*
 * Records one frame's water transmission pass into the render graph. `transmission_frame_values`
 * first settles the extent, the tracing form and the constants, or ends the call with nothing.
 * Then the two outputs are created and the bindings appended in a fixed order shared by both
 * tracing forms. The forms part only in the pipeline they pick and in the last step, a compute
 * dispatch or a ray-tracing call with its shader table.
 */
#include "tavik_ray_traced_transmission/ray_traced_transmission.hpp"

#include <string>
#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_ray_traced_transmission/transmission.hpp"

namespace tavik_ray_traced_transmission {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

rg::TextureDesc storage_desc(Extent extent, api::TextureFormat format) {
  return rg::TextureDesc::create(rg::TextureDimension::d2(extent[0], extent[1]), format,
                                 api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
}

// Panics on null with `what` in the message, so a forgotten texture stops here by name instead of
// being dereferenced.
const rg::RenderGraphTexture& required(const rg::RenderGraphTexture* texture, const char* what) {
  if (texture == nullptr) tavik_panic(std::string("assertion failed: the transmission pass is given ") + what);
  return *texture;
}

}  // namespace

std::optional<RayTracedTransmissionOutput> RayTracedTransmission::render(
    const api::Device& device, rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    const RayTracedTransmissionInputs& inputs) {
  TAVIK_PROFILE_SCOPE("tavik_ray_traced_transmission::RayTracedTransmission::render");
  TAVIK_ASSERT(inputs.acceleration_structure != nullptr && inputs.sky != nullptr,
               "assertion failed: the transmission pass is given the top-level acceleration structure and the sky");
  const rg::RenderGraphTexture& reference = required(inputs.reference_texture, "the reference texture");
  // The reference texture alone sets the full extent; a 1921x1080 one gives 960x540 outputs.
  const auto [width, height] = tavik_gpu_shared::resolutions::texture_resolution(reference.desc);
  const std::uint32_t variant = inputs.world_bindings.variant;
  TAVIK_ASSERT(variant < kWorldBindingCounts.size(), "assertion failed: the world variant is 0 or 1");
  const std::optional<TransmissionFrameValues> values = transmission_frame_values(
      device.capabilities(), {width, height}, variant, inputs.camera_constants, inputs.frame_value);
  // Leaves before anything is added, so the graph stays as the caller passed it.
  if (!values) return std::nullopt;

  RayTracedTransmissionOutput output{
      graph.create_texture(std::string(kTransmittanceName),
                           storage_desc(values->traced, api::TextureFormat::R11g11b10Ufloat)),
      graph.create_texture(std::string(kWaterHitName), storage_desc(values->traced, api::TextureFormat::R8Uint))};
  // The permutation carries the same variant that picks the binding count below, so kernel and
  // world bindings agree.
  const auto features = static_cast<tavik_shader_database::ShaderFeatureFlags>(values->permutation);
  const std::shared_ptr<api::Pipeline> pipeline = shaders.get_pipeline_with_features(
      values->trace_with_ray_query ? kInlinePipeline : kRayTracingPipeline, features);

  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kPassName)).read(*inputs.acceleration_structure);
  pass = rg::bind_exactly(std::move(pass), inputs.world_bindings.bind_to_pass, kWorldBindingCounts[variant],
                          "ray-tracing world bindings");
  // Without mesh bindings, eight empty slots keep the scene, sky and texture bindings after them
  // at the same positions.
  pass = inputs.mesh_bindings != nullptr ? inputs.mesh_bindings->bind_to_pass(std::move(pass))
                                         : std::move(pass).bind_empty_n(kMeshBindingCount);
  pass = rg::bind_exactly(std::move(pass), inputs.scene_bindings.bind_to_pass, kSceneBindingCount, "scene bindings");
  // The order of this chain is the order the kernels count in: an entry added, dropped or moved
  // here needs the same change in the shaders, for both forms.
  pass = tavik_sky::Sky::bind_resources(std::move(pass), *inputs.sky)
             .constants(values->frame_constants)
             .constants(inputs.camera_record)
             .read(required(inputs.input_texture_a, "input texture a"))
             .read(required(inputs.tex_coords, "the texture coordinates"))
             .read(required(inputs.velocity, "the velocity"))
             .read(reference)
             .read(required(inputs.shading_normals, "the shading normals"))
             .read_optional(inputs.optional_input_a)
             .read_optional(inputs.optional_input_b)
             .write(output.transmittance)
             .write(output.water_hit_t)
             .constants(values->constants);
  if (values->trace_with_ray_query) {
    std::move(pass)
        .push_constants({values->traced[0], values->traced[1]})
        .dispatch(pipeline, values->dispatch[0], values->dispatch[1], values->dispatch[2]);
  } else {
    // Entry i of the miss and hit lists serves ray type i: the refracted ray uses groups 1 and 2,
    // the sun ray 3 and 4. The indices refer to groups of this very pipeline.
    const rg::MutRenderGraphHandle sbt =
        graph.import_shared_resource("Transmission Sbt", pipeline,
                                     {.hit_group_entries = {kSbtHitGroups.begin(), kSbtHitGroups.end()},
                                      .miss_entries = {kSbtMissGroups.begin(), kSbtMissGroups.end()},
                                      .ray_generation_entry = kSbtRayGenerationGroup});
    // Counts rays, one per traced pixel, where the inline dispatch counts 8x8 groups.
    std::move(pass).raytrace(pipeline, sbt, values->traced[0], values->traced[1], 1);
  }
  return output;
}

}  // namespace tavik_ray_traced_transmission
