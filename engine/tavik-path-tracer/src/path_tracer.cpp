/*
 * Records one frame of pipeline ray tracing into a render graph and returns the texture it wrote.
 * The tracer itself keeps only a persistent handle, through which the accumulated image is found
 * again on the next frame. A trace picks the output and pipeline, prepares the radiance cache's
 * buffers when the cache is active, and binds every group in a fixed slot order, with empty slots
 * for absent ones. When the cache has inference vertices, a compute pass then adds its answers to
 * the same output.
 */
#include "tavik_path_tracer/path_tracer.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_water_api/toggles.hpp"

namespace tavik_path_tracer {

// The floats travel as raw bits in integer words, so 1.0f is passed as 0x3F800000 and not as 1.
std::array<std::uint32_t, kWaterWords> water_words() {
  const tavik_water_api::WaterTransmittance water = tavik_water_api::water_transmittance();
  return {std::bit_cast<std::uint32_t>(water.color[0]), std::bit_cast<std::uint32_t>(water.color[1]),
          std::bit_cast<std::uint32_t>(water.color[2]), std::bit_cast<std::uint32_t>(water.at_distance)};
}

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Features = tavik_shader_database::ShaderFeatureFlags;

namespace {

constexpr const char* kLogTarget = "tavik_path_tracer";
// Bit 5 (value 32) of the pipeline feature key; set, it selects the variant for cluster geometry.
constexpr std::uint32_t kGeometryKindBit = 1u << 5;

const api::TextureFormat kAccumulationFormat =
    api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);

// The hash-grid cache's slots are words: its grid's constants block takes
// several, every other binding one.
rg::PassBuilder bind_hash_grid(rg::PassBuilder pass, const rg::BindingStep& step) {
  if (!step) return std::move(pass).bind_empty_n(PathTracerParams::kHashGridSlots);
  // Bindings already in the pass are left out of the count, so only the words added by this step
  // are compared.
  const std::size_t before = pass.record().bindings.size();
  rg::PassBuilder bound = step(std::move(pass));
  const std::size_t words = rg::binding_words(std::span(bound.record().bindings).subspan(before));
  if (words != PathTracerParams::kHashGridSlots) {
    tavik_panic("assertion failed: the hash-grid cache bind " + std::to_string(PathTracerParams::kHashGridSlots) +
                " slots, as the pass's kernel reads them");
  }
  return bound;
}

// Dispatch size in thread groups, for the first two dimensions.
struct Groups {
  std::uint32_t x = 0, y = 0;
};

// One thread per pixel in groups of 64, the groups in rows of at most 1024.
Groups apply_nrc_groups(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Both divisions round up. For 1920 × 1080, 2,073,600 pixels make 32,400 groups, dispatched as
  // 1024 × 32 = 32,768. The last row may therefore run threads past the last pixel. A 32 × 32
  // image needs 16 groups in one row.
  const std::uint64_t groups = (pixels + kApplyNrcGroupSize - 1) / kApplyNrcGroupSize;
  return {.x = static_cast<std::uint32_t>(std::min<std::uint64_t>(groups, kApplyNrcGroupsPerRow)),
          .y = static_cast<std::uint32_t>((groups + kApplyNrcGroupsPerRow - 1) / kApplyNrcGroupsPerRow)};
}

// Adds each pixel's inferred radiance, weighted by its samples' throughput,
// into the output.
void apply_nrc(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
               const NrcPathTracingParams& nrc, const NrcPtBuffers& buffers, const PathTracerConstants& constants,
               const rg::RenderGraphTexture& output) {
  // Inference is recorded before the pass below, which reads its output tensor.
  const tavik_nn::LayerOutput& radiance =
      nrc.cache->infer(graph, shaders, *nrc.frame_buffers, tavik_nrc::NrcQueryMode::Inference);
  const ApplyNrcConstants words{.width = constants.width,
                                .height = constants.height,
                                .samples_per_pixel = constants.samples_per_pixel,
                                .bounces = constants.bounces,
                                .frame_counter = constants.frame_counter};
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kApplyNrcPassName)).constants(words);
  // The cache's own bindings come first and the path tracing buffers after them, the same order as
  // in the trace pass.
  pass = buffers.bind_to_pass(tavik_nrc::NeuralRadianceCache::bind_resources(std::move(pass), *nrc.frame_buffers));
  pass = tavik_nn::bind_tensor(std::move(pass), radiance.output).write(output);
  const Groups groups = apply_nrc_groups(constants.width, constants.height);
  std::move(pass).dispatch(shaders.get_pipeline(kApplyNrcPipelineName), groups.x, groups.y, 1);
}

}  // namespace

// Fails with a message, before taking a handle from the store, when the device cannot use the
// accumulation format as a storage texture, which the trace pass writes.
std::expected<PathTracer, std::string> PathTracer::create(const api::Device& device,
                                                          rg::RenderGraphPersistentStore& store) {
  const api::TextureFormatSupport support =
      device.must_query_format_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
  if (!api::contains_any(support, api::TextureFormatSupport::STORAGE)) {
    return std::unexpected(std::string("R32g32b32a32Sfloat does not support STORAGE"));
  }
  return PathTracer(store.allocate_persistent_handles(1).at(0));
}

// Records the passes of one frame. The structure and the sky are required; blue noise, the hash
// grid and virtual textures may be absent. With use_flags the pipeline variant follows
// pipeline_flags, otherwise only the geometry kind chooses it.
rg::RenderGraphTexture PathTracer::trace(rg::RenderGraph& graph,
                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                         const PathTracerParams& params, bool use_flags, std::uint32_t pipeline_flags,
                                         bool reset) const {
  TAVIK_ASSERT(params.tlas != nullptr && params.sky != nullptr,
               "assertion failed: the path tracer is given the structure and the sky");
  PathTracerConstants constants = params.constants;
  // The tag overrides whatever the caller put in this word, so the kernel's choice agrees with the
  // light group bound below.
  constants.light_sampling = params.light_sampling.light_bvh() ? 1u : 0u;
  if (constants.bounces > kMaxBounces) {
    TAVIK_WARN(kLogTarget, "Path tracer - Num bounces requested ({}) is above the max number of allowed bounces ({}).",
               constants.bounces, kMaxBounces);
  }

  const bool nrc = params.nrc.active();
  const rg::TextureDesc output_desc =
      rg::TextureDesc::create(rg::TextureDimension::d2(constants.width, constants.height), kAccumulationFormat,
                              api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
  // With the cache's flag nothing accumulates: a fresh texture every frame.
  const bool fresh_output = nrc && params.nrc.values.nrc_flag;
  std::optional<rg::RenderGraphTexture> output;
  bool reused = false;
  if (fresh_output) {
    output = graph.create_texture(std::string(kAccumulationOutputName), output_desc);
  } else {
    // The same handle yields the texture of earlier frames; found tells whether there was one to
    // reuse.
    auto [texture, found] =
        graph.persistent_texture(persistent_handle_, std::string(kAccumulationOutputName), output_desc);
    output = std::move(texture);
    reused = found;
  }
  // A texture that was not reused holds no earlier samples, so it forces a reset even if the
  // caller asked for none. A fresh output leaves reused false and so resets too.
  const std::uint32_t reset_word = reset || !reused ? 1u : 0u;

  const bool cluster = params.geometry.tag == WorldGeometryBindings::kCluster;
  const bool bvh_lights = params.light_sampling.light_bvh();
  const std::string_view name = nrc ? (bvh_lights ? kNrcLightBvhPipelineName : kNrcPipelineName)
                                    : (bvh_lights ? kLightBvhPipelineName : kPipelineName);
  std::shared_ptr<api::Pipeline> pipeline;
  if (use_flags) {
    // The caller's geometry bit is dropped and set again from the bound geometry, so the pipeline
    // cannot disagree with the slots. Flags 0x21 with classic meshes give 0x01, and 0x01 with
    // clusters gives 0x21.
    const std::uint32_t key = (pipeline_flags & ~kGeometryKindBit) | (cluster ? kGeometryKindBit : 0u);
    pipeline = shaders.get_pipeline_with_features(name, static_cast<Features>(key));
  } else if (cluster) {
    pipeline = shaders.get_pipeline_with_features(name, static_cast<Features>(kGeometryKindBit));
  } else {
    pipeline = shaders.get_pipeline(name);
  }
  // The shader binding table is made from the pipeline chosen above, and the same pair goes to the
  // raytrace call.
  const rg::MutRenderGraphHandle sbt =
      graph.import_shared_resource(std::string(kShaderBindingTableName), pipeline,
                                   {.hit_group_entries = {kHitGroups.begin(), kHitGroups.end()},
                                    .miss_entries = {kMissGroups.begin(), kMissGroups.end()},
                                    .ray_generation_entry = kRayGenerationGroup});

  std::optional<NrcPtBuffers> nrc_buffers;
  if (nrc) {
    const tavik_nrc::NrcBindings& frame_buffers = *params.nrc.frame_buffers;
    // Both clears are recorded ahead of the trace pass, which binds these frame buffers, and each
    // is skipped when its vertex count is zero.
    if (frame_buffers.constants.training_vertex_count != 0)
      tavik_nrc::NeuralRadianceCache::clear_training_counters(frame_buffers, graph);
    if (frame_buffers.constants.inference_vertex_count != 0)
      tavik_nrc::NeuralRadianceCache::clear_inference_buffers(frame_buffers, graph);
    nrc_buffers =
        create_nrc_buffers(graph, frame_buffers.constants, params.nrc.cache->create_info().inference_mode.deferred,
                           params.nrc.values, constants.width, constants.height);
  }

  // The order of the binds from here to the push constants is the slot layout the kernels read. A
  // group that is absent must still take its full number of slots, or every later binding would
  // move.
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kTracePassName)).read(*params.tlas);
  pass = rg::bind_exactly(std::move(pass), params.geometry.bind_to_pass, WorldGeometryBindings::kSlots[cluster ? 1 : 0],
                          "world geometry");
  pass = rg::bind_exactly(std::move(pass), params.mesh_bindings, PathTracerParams::kMeshSlots, "mesh bindings");
  pass = rg::bind_exactly(std::move(pass), params.scene_bindings, PathTracerParams::kSceneSlots, "scene bindings");
  const bool bvh = params.light_sampling.light_bvh();
  const rg::BindingStep none;
  // One step fills just one of the two light groups; the other gets an empty step. Both together
  // always take 6 + 5 = 11 slots, whichever sampler is in use.
  pass = rg::bind_exactly(std::move(pass), bvh ? none : params.light_sampling.bind_to_pass,
                          LightSamplingBindings::kCdfSlots, "light hierarchy");
  pass = rg::bind_exactly(std::move(pass), bvh ? params.light_sampling.bind_to_pass : none,
                          LightSamplingBindings::kBvhSlots, "light BVH");
  pass = tavik_sky::Sky::bind_resources(std::move(pass), *params.sky);
  if (params.blue_noise != nullptr) {
    pass = std::move(pass)
               .read(params.blue_noise->sobol)
               .read(params.blue_noise->scrambling)
               .read(params.blue_noise->ranking);
  } else {
    // Stands in for the three blue-noise bindings.
    pass = std::move(pass).bind_empty_n(3);
  }
  pass = std::move(pass).constants(constants).write(*output);
  pass = bind_hash_grid(std::move(pass), params.hash_grid);
  if (nrc) {
    pass = nrc_buffers->bind_to_pass(
        tavik_nrc::NeuralRadianceCache::bind_resources(std::move(pass), *params.nrc.frame_buffers));
  } else {
    // Covers the cache's own slots and those of NrcPtBuffers::bind_to_pass, the two groups bound
    // in the other branch.
    pass = std::move(pass).bind_empty_n(kNrcSlots + kNrcPathTracingSlots);
  }
  pass = std::move(pass).bind_empty_n(kGrtSlots);
  for (const std::uint32_t word : water_words()) pass = std::move(pass).constants(word);
  // The reset word comes first and the material model second. One ray generation launch runs per
  // pixel.
  bind_virtual_textures(std::move(pass), params.virtual_textures)
      .push_constants({reset_word, material_model_word(params.material_model)})
      .raytrace(pipeline, sbt, constants.width, constants.height, 1);

  // The condition matches the one under which create_nrc_buffers makes the inference radiance and
  // throughput buffers. It must follow the trace, because it adds to the radiance that pass wrote.
  if (nrc && params.nrc.frame_buffers->constants.inference_vertex_count != 0)
    apply_nrc(graph, shaders, params.nrc, *nrc_buffers, constants, *output);
  return std::move(*output);
}

}  // namespace tavik_path_tracer
