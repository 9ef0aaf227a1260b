/*
 * Records one frame's shadow passes into the render graph: a trace that writes a bit mask of ray
 * hits, then either a single resolve or the denoiser, both ending in the same full-extent result
 * texture. The denoiser classifies tiles and runs three filters, each reading what earlier passes
 * wrote. History between frames lives in the graph's persistent store; the RayTracedShadows object
 * holds just the three handles to it. Recording order matters, because the filtered history is
 * read and then overwritten within one frame.
 */
#include "tavik_ray_traced_shadows/ray_traced_shadows.hpp"

#include <string>
#include <utility>
#include <vector>

#include <glm/matrix.hpp>

#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_profiler/scope.hpp"

namespace tavik_ray_traced_shadows {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// The sun direction a history was made with: three floats and a zero word.
constexpr std::uint64_t kHistorySunBytes = 16;

// Both usages are requested because these textures are written by one pass and read by a later
// one.
rg::TextureDesc storage_desc(Extent extent, api::TextureFormat format) {
  return rg::TextureDesc::create(rg::TextureDimension::d2(extent[0], extent[1]), format,
                                 api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
}

// Takes three binding slots whether or not noise is given, so the bindings that follow keep their
// positions.
rg::PassBuilder bind_blue_noise(rg::PassBuilder builder, const tavik_blue_noise::BlueNoiseGraphBuffers* noise) {
  if (noise == nullptr) return std::move(builder).bind_empty_n(3);
  return std::move(builder).read(noise->sobol).read(noise->scrambling).read(noise->ranking);
}

// Panics on null, and otherwise returns the caller's own texture by reference, so the result lives
// only as long as that texture.
const rg::RenderGraphTexture& required(const rg::RenderGraphTexture* texture, const char* what) {
  if (texture == nullptr) tavik_panic(std::string("assertion failed: the shadow pass is given ") + what);
  return *texture;
}

// What the recording helpers share for one call. The inputs and textures are references and must
// outlive it, while values is a copy: a change made to the original after construction does not
// reach the passes.
struct Frame {
  const RayTracedShadowsInputs& inputs;
  const rg::RenderGraphTexture& reference;
  const rg::RenderGraphTexture& input_a;
  ShadowFrameValues values;
};

// Records the trace and returns the hit mask. The bindings are the same for both tracing methods;
// they differ in the pipeline chosen, the initial clear and the way the work is launched.
rg::RenderGraphTexture record_trace(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                                    const Frame& frame) {
  const RayTracedShadowsInputs& inputs = frame.inputs;
  const ShadowExtents& extents = frame.values.extents;
  const bool inline_tracing = frame.values.trace_with_ray_query;
  rg::RenderGraphTexture hits = graph.create_texture(
      "Shadow Ray Hit Result Texture", storage_desc(extents.hit_texture_extent(), api::TextureFormat::R32Uint));
  // The pipeline's rays set their bits one at a time, so the mask starts empty;
  // the inline kernel writes whole texels.
  if (!inline_tracing) rg::PassBuilder(graph, "Clear Texture").clear_texture_unchecked(hits);

  // The world variant is folded into the feature flags, so the pipeline fetched matches the world
  // bindings made below.
  const auto index = static_cast<tavik_shader_database::ShaderFeatureFlags>(
      shadow_permutation_index(inputs.permutation, inputs.world_bindings.variant));
  const std::shared_ptr<api::Pipeline> pipeline =
      shaders.get_pipeline_with_features(inline_tracing ? kInlineTracePipeline : kRayTracingPipeline, index);

  rg::PassBuilder trace = rg::PassBuilder(graph, std::string(kTracePassName)).read(*inputs.acceleration_structure);
  const std::uint32_t variant = inputs.world_bindings.variant;
  // Guards the lookup in kWorldBindingCounts just below, which would otherwise read past the
  // array.
  TAVIK_ASSERT(variant < kWorldBindingCounts.size(), "assertion failed: the world variant is 0 or 1");
  trace = rg::bind_exactly(std::move(trace), inputs.world_bindings.bind_to_pass, kWorldBindingCounts[variant],
                           "ray-tracing world bindings");
  trace = tavik_sky::Sky::bind_resources(std::move(trace), *inputs.sky);
  trace = rg::bind_exactly(std::move(trace), inputs.scene_bindings.bind_to_pass, kSceneBindingCount, "scene bindings");
  // The order of this chain is part of the interface with the kernels: both tracing pipelines
  // receive the same sequence, so adding, dropping or moving a binding has to be matched in each
  // of them. Optional textures still go through read_optional instead of being skipped.
  trace = bind_blue_noise(std::move(trace), inputs.blue_noise)
              .constants(inputs.camera_record)
              .constants(frame.values.trace_constants)
              .read(frame.reference)
              .read(frame.input_a)
              .read_optional(inputs.input_texture_b)
              .read_optional(inputs.input_texture_c)
              .write(hits);
  trace = rg::bind_words_exactly(std::move(trace), inputs.virtual_textures, kVirtualTextureBindingWords,
                                 "virtual textures");
  if (inline_tracing) {
    // Compute work is counted in groups of 8 x 8 pixels: a 1920 x 1080 traced extent gives 240 x
    // 135 x 1.
    const Dispatch groups = extents.traced_dispatch();
    std::move(trace).dispatch(pipeline, groups[0], groups[1], groups[2]);
  } else {
    // The table is built from the same pipeline that is launched below, with its group numbers
    // taken from the kSbt constants.
    const rg::MutRenderGraphHandle sbt =
        graph.import_shared_resource("Shadow SBT", pipeline,
                                     {.hit_group_entries = {kSbtHitGroups.begin(), kSbtHitGroups.end()},
                                      .miss_entries = {kSbtMissGroups.begin(), kSbtMissGroups.end()},
                                      .ray_generation_entry = kSbtRayGenerationGroup});
    // Unlike the dispatch, the size here is in rays, one ray generation call per traced pixel, so
    // the extent is passed undivided.
    std::move(trace).raytrace(pipeline, sbt, extents.traced[0], extents.traced[1], 1);
  }
  return hits;
}

// Records tile classification and the three filters. Data flows from hits to tile data and
// reprojection results, then through filtered and scratch into result. The first two passes run at
// the traced extent and the last two at the output extent, which is where half resolution is
// scaled up.
void record_denoiser(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                     const Frame& frame, const RayTracedShadows& shadows, const tavik_camera::CameraMatrices& camera,
                     const rg::RenderGraphTexture& hits, const rg::RenderGraphTexture& result) {
  const RayTracedShadowsInputs& inputs = frame.inputs;
  const ShadowExtents& extents = frame.values.extents;
  const rg::RenderGraphBuffer meta = graph.create_buffer("Shadow Tile Meta Data", extents.tile_meta_data_bytes(),
                                                         {.location = api::MemoryLocation::GpuOnly});
  // Must be recorded before the classification, which writes this buffer; all three filters then
  // read it.
  rg::PassBuilder(graph, "meta_data_buffer Zero Pass").clear_buffer(meta, 0);

  // Moments come as a pair, this frame's to write and last frame's to read. The previous one is
  // empty when there is no history, and is then bound as a null optional.
  auto [moments, previous_moments] =
      graph.persistent_texture_with_history(shadows.moments_handle(), "Shadow Moments Texture",
                                            storage_desc(extents.traced, api::TextureFormat::R16g16b16a16Sfloat));
  const rg::RenderGraphTexture reprojection =
      graph.create_texture("Reprojection Results", storage_desc(extents.traced, api::TextureFormat::R16g16Sfloat));
  // One texture serves as both old and new history, with no second copy. The classification reads
  // last frame's contents, then filter pass 0 replaces them, so those two passes cannot be
  // swapped. held tells whether earlier contents exist, and alone decides the first-frame flag.
  auto [filtered, held] =
      graph.persistent_texture(shadows.filtered_history_handle(), "Shadow Persistent Single Filtered Shadows",
                               storage_desc(extents.traced, api::TextureFormat::R16g16Sfloat));
  // The sun direction the history was made with: the classification drops
  // the history where the sun has moved from it.
  auto [history_sun, previous_history_sun] =
      graph.persistent_buffer_with_history(shadows.history_sun_handle(), "Shadow History Sun Direction",
                                           kHistorySunBytes, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage);

  // The first inverse undoes world-to-clip and is shared with the filters; the second, used only
  // by the classification, undoes view-to-clip alone.
  const glm::mat4 inverse_first = glm::inverse(camera.world_to_clip);
  const ShadowTileClassificationConstants classification =
      shadow_tile_classification_constants(extents, {.camera_position = glm::vec3(camera.position),
                                                     .first_frame = !held,
                                                     .inverse_first_matrix = inverse_first,
                                                     .reprojection = inputs.reprojection_matrix,
                                                     .inverse_second_matrix = glm::inverse(camera.view_to_clip),
                                                     .frame_value = inputs.frame_value});
  const Dispatch traced = extents.traced_dispatch();
  const Dispatch output = extents.output_dispatch();
  rg::PassBuilder(graph, std::string(kTileClassificationPassName))
      .read(frame.reference)
      .read_optional(inputs.classification_input)
      .read(filtered)
      .read(hits)
      .write(meta)
      .write(reprojection)
      .read_optional(previous_moments ? &*previous_moments : nullptr)
      .write(moments)
      .constants(classification)
      .read(inputs.sky->sky_disk_constants)
      .read_optional(previous_history_sun ? &*previous_history_sun : nullptr)
      .write(history_sun)
      .read(frame.input_a)
      .dispatch(shaders.get_pipeline(kPipelineNames[2]), traced[0], traced[1], traced[2]);

  const std::array<ShadowFilterConstants, 3> filters =
      shadow_filter_constants(extents, inverse_first, inputs.frame_value);
  // Writing filtered here also stores next frame's history, so what is carried over is the result
  // of one filter, not of all three.
  rg::PassBuilder(graph, std::string(kFilterPassNames[0]))
      .read(frame.reference)
      .read(frame.input_a)
      .read(meta)
      .read(reprojection)
      .write(filtered)
      .constants(filters[0])
      .read(inputs.sky->sky_disk_constants)
      .dispatch(shaders.get_pipeline(kPipelineNames[3]), traced[0], traced[1], traced[2]);

  const rg::RenderGraphTexture scratch =
      graph.create_texture("Shadow Scratch Texture", storage_desc(extents.output, api::TextureFormat::R16g16Sfloat));
  // Gives scratch defined contents before pass 1 writes it, so any texel that pass left alone
  // would not hold leftover data when pass 2 reads it.
  rg::PassBuilder(graph, "Clear Texture").clear_texture_unchecked(scratch);
  rg::PassBuilder(graph, std::string(kFilterPassNames[1]))
      .read(frame.reference)
      .read(frame.input_a)
      .read(meta)
      .read(filtered)
      .write(scratch)
      .constants(filters[1])
      .read(inputs.sky->sky_disk_constants)
      .dispatch(shaders.get_pipeline(kPipelineNames[4]), output[0], output[1], output[2]);
  rg::PassBuilder(graph, std::string(kFilterPassNames[2]))
      .read(frame.reference)
      .read(frame.input_a)
      .read(meta)
      .read(scratch)
      .write(result)
      .constants(filters[2])
      .read(inputs.sky->sky_disk_constants)
      .dispatch(shaders.get_pipeline(kPipelineNames[5]), output[0], output[1], output[2]);
}

}  // namespace

// Replaces the variant bit in the caller's permutation, whatever it held, with world_variant.
// Variant 1 contributes 1 << 5 = 32. The argument must be 0 or 1: a 2 would give 64 and set a
// different bit.
std::uint32_t shadow_permutation_index(std::uint32_t permutation, std::uint32_t world_variant) {
  return (permutation & ~kWorldVariantBit) | (world_variant << 5);
}

// The handles are allocated once and kept for the object's life, so constructing a new object
// starts with a history of its own.
RayTracedShadows::RayTracedShadows(rg::RenderGraphPersistentStore& store) {
  const std::vector<rg::RenderGraphPersistentHandle> handles = store.allocate_persistent_handles(3);
  moments_handle_ = handles[0];
  filtered_history_handle_ = handles[1];
  history_sun_handle_ = handles[2];
}

// Returns the mask at the reference texture's resolution, or nothing when shadow_frame_values
// declines, in which case no pass has been recorded.
std::optional<rg::RenderGraphTexture> RayTracedShadows::trace_and_denoise(
    const api::Device& device, rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    const RayTracedShadowsInputs& inputs, const tavik_camera::CameraMatrices& camera) const {
  TAVIK_PROFILE_SCOPE("tavik_ray_traced_shadows::RayTracedShadows::trace_and_denoise");
  TAVIK_ASSERT(inputs.acceleration_structure != nullptr && inputs.sky != nullptr,
               "assertion failed: the shadow pass is given the top-level acceleration structure and the sky");
  const rg::RenderGraphTexture& reference = required(inputs.reference_texture, "the reference texture");
  const auto [width, height] = tavik_gpu_shared::resolutions::texture_resolution(reference.desc);
  std::optional<ShadowFrameValues> values =
      shadow_frame_values(device.capabilities(), {width, height}, inputs.camera_constants, inputs.frame_value);
  if (!values) return std::nullopt;
  // Has to come before frame is built, since Frame copies the values.
  values->trace_constants.material_model = inputs.material_model;
  const Frame frame{inputs, reference, required(inputs.input_texture_a, "input texture a"), *values};

  const rg::RenderGraphTexture hits = record_trace(graph, shaders, frame);
  rg::RenderGraphTexture result =
      graph.create_texture("Shadow Result Texture", storage_desc(values->extents.output, api::TextureFormat::R16Unorm));
  // This path asks for no persistent resource. The downscale factor is the kernel's only constant,
  // relating output pixels to traced ones: 1 at full resolution, normally 2 at half.
  if (!values->denoise) {
    const Dispatch groups = values->extents.output_dispatch();
    rg::PassBuilder(graph, std::string(kHardShadowsResolvePassName))
        .read(hits)
        .write(result)
        .push_constants({values->extents.downscale})
        .dispatch(shaders.get_pipeline(kPipelineNames[6]), groups[0], groups[1], groups[2]);
    return result;
  }
  record_denoiser(graph, shaders, frame, *this, camera, hits, result);
  return result;
}

}  // namespace tavik_ray_traced_shadows
