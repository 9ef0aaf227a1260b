// `WavefrontPathTracer::trace_paths`: the set-up of one frame's buffers and,
// per sample and bounce, the trace, shade and shadow passes between the two
// bounce queues; with a neural cache answering, per sample its answers for
// the paths' ends; with neural materials, per bounce each material's hits
// shaded by its networks.
#include <algorithm>
#include <bit>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tavik_feature_toggles/registry.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_neubtf/neubtf_fit.hpp"
#include "tavik_nn/bindings.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_wavefront_path_tracer/pass_names.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_wavefront_path_tracer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Features = tavik_shader_database::ShaderFeatureFlags;

namespace {

// Slots of the caches the paths are recorded into, empty without them; the
// kernels find the bindings after them by position.
constexpr std::size_t kNrcSlots = 18;
// Taken from the cache's own header, so the empty slots follow its layout; the count for the
// neural cache above is written by hand and must match what its bind_resources binds.
constexpr std::size_t kHashGridSlots = tavik_radiance_cache::kBindingSlots;

// Bit of the pipeline feature key that selects the geometry kind; 1 << 5 is 32.
constexpr std::uint32_t kBitGeometryKind = 5;

// The scene runtime's G-buffer flag, handed to the shading kernel as 0 or 1
// (0 while the scene runtime has not registered it).
std::uint32_t scene_runtime_flag() {
  // The lookup is by key at run time, so this code does not need the scene runtime's toggle to
  // exist.
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      "7c081c60f6b32e50", [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
        if (toggle == nullptr) return 0u;
        const tavik_feature_toggles::Json value = toggle->current_json();
        // The type test must come first, since get<bool>() throws on JSON of another type; a value
        // that is not a boolean counts as 0.
        return value.is_boolean() && value.template get<bool>() ? 1u : 0u;
      });
}

// Filled by position at the end of declare_buffers. Apart from the two queues the fields share one
// type, so a changed order here without the same change there compiles and silently swaps buffers.
struct FrameBuffers {
  WavefrontRayQueue bounce[2];
  rg::RenderGraphBuffer hits;
  rg::RenderGraphBuffer throughput;
  rg::RenderGraphBuffer is_neural_hit;
  rg::RenderGraphBuffer last_pdf;
  rg::RenderGraphBuffer path_ior;
  rg::RenderGraphBuffer accumulated;
  rg::RenderGraphBuffer rng;
  rg::RenderGraphBuffer shadow_rays;
  rg::RenderGraphBuffer shadow_counter;
  rg::RenderGraphBuffer shadow_pixel_mapping;
  rg::RenderGraphBuffer neural_shading_data;
  rg::RenderGraphBuffer neural_bucket_counters;
  rg::RenderGraphBuffer neural_args;
  rg::RenderGraphBuffer args;
};

// The per-path buffers of a hash-grid cache the paths are recorded into.
struct CacheBuffers {
  rg::RenderGraphBuffer indices;
  rg::RenderGraphBuffer nee_contributions;
  rg::RenderGraphBuffer selected_roughness;
};

// Indices and light contributions are declared anew for each frame, while the selected roughness
// persists under the key from frame to frame. All three hold one 4-byte word per path.
CacheBuffers declare_cache_buffers(rg::RenderGraph& graph, rg::RenderGraphPersistentHandle key, std::uint64_t n) {
  const api::BufferCreateDesc storage{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage};
  rg::RenderGraphBuffer indices = graph.create_buffer("WFPT Radiance cache indices", n * 4, storage);
  rg::RenderGraphBuffer nee = graph.create_buffer("WFPT Radiance cache nee contributions", n * 4, storage);
  auto [roughness, reused] =
      graph.persistent_buffer(key, "WFPT selected roughness", n * 4, storage.location, storage.usage);
  // Only a newly made buffer is cleared; clearing a reused one would throw away the values kept
  // from the previous frame.
  if (!reused) rg::PassBuilder(graph, "Clear WFPT selected roughness").clear_buffer(roughness, 0);
  return {std::move(indices), std::move(nee), std::move(roughness)};
}

// Declares the frame's buffers in their fixed order; the accumulated buffer
// is cleared at once.
// With emissive lights a hit may send two shadow rays, one to the sun and
// one to a light. Each of the k neural materials has a bucket of one shading
// record per ray slot.
FrameBuffers declare_buffers(rg::RenderGraph& graph, std::uint64_t n, std::uint64_t shadow_rays_per_hit,
                             std::uint64_t k) {
  // Indirect arguments need their own usage. One dispatch takes three 32-bit group counts, hence
  // the 12 bytes per entry in the two argument buffers below.
  const api::BufferCreateDesc arguments{api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs};
  const auto buffer = [&](std::string_view name, std::uint64_t size,
                          api::BufferCreateDesc desc = {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}) {
    return graph.create_buffer(std::string(name), size, desc);
  };
  // Both bounce queues use packed 4-byte directions and carry a pixel mapping, unlike the primary
  // queue, because later rays no longer sit at the slot of their pixel.
  WavefrontRayQueue first = WavefrontRayQueue::with_options(graph, n, true, true, "indirect 0");
  WavefrontRayQueue second = WavefrontRayQueue::with_options(graph, n, true, true, "indirect 1");
  rg::RenderGraphBuffer hits = buffer("WFPT traced visibility buffer", n * 20);
  rg::RenderGraphBuffer throughput = buffer("WFPT throughput", n * 4);
  rg::RenderGraphBuffer is_neural_hit = buffer("WFPT is neubtf hit", n * 4);
  rg::RenderGraphBuffer last_pdf = buffer("WFPT last pdf", n * 4);
  rg::RenderGraphBuffer path_ior = buffer("WFPT path ior", n * 4);
  rg::RenderGraphBuffer accumulated = buffer(kAccumulatedName, n * 12);
  // Cleared once per frame and not per sample, because every sample's shading and shadow passes
  // write into the same buffer.
  rg::PassBuilder(graph, std::string(kClearOutputPass)).clear_buffer(accumulated, 0);
  rg::RenderGraphBuffer rng = buffer("WFPT rng", n * 4);
  // Room for the worst case, 32 bytes per ray: with two shadow rays per hit, 1000 paths need 64000
  // bytes here and 8000 in the mapping below.
  rg::RenderGraphBuffer shadow_rays = buffer("WFPT shadow rays", n * shadow_rays_per_hit * 32);
  rg::RenderGraphBuffer shadow_counter = buffer("WFPT shadow rays counter", 4);
  rg::RenderGraphBuffer shadow_pixel_mapping = buffer("WFPT shadow pixel mapping", n * shadow_rays_per_hit * 4);
  // Grows with paths times materials, since all hits may fall on one material: 1000 paths and 3
  // materials take 144000 bytes.
  rg::RenderGraphBuffer neural_shading_data = buffer("WFPT neubtf shading data", n * k * 48);
  rg::RenderGraphBuffer neural_bucket_counters = buffer("WFPT neubtf bucket counters", k * 4);
  rg::RenderGraphBuffer neural_args = buffer("WFPT neubtf indirect args", k * 12, arguments);
  rg::RenderGraphBuffer args = buffer("WFPT indirect args", 12, arguments);
  return {{std::move(first), std::move(second)},
          std::move(hits),
          std::move(throughput),
          std::move(is_neural_hit),
          std::move(last_pdf),
          std::move(path_ior),
          std::move(accumulated),
          std::move(rng),
          std::move(shadow_rays),
          std::move(shadow_counter),
          std::move(shadow_pixel_mapping),
          std::move(neural_shading_data),
          std::move(neural_bucket_counters),
          std::move(neural_args),
          std::move(args)};
}

}  // namespace

// Records the frame's passes into the graph and returns the handle of the summed radiance. The
// primary queue must already be filled by the caller, as it is only consumed here. With zero
// bounces no trace or shading pass is recorded.
rg::RenderGraphBuffer WavefrontPathTracer::trace_paths(rg::RenderGraph& graph,
                                                       const tavik_shader_database::ShaderPipelineSource& shaders,
                                                       const WavefrontPathTracingBindings& bindings,
                                                       bool use_pipeline_flags, std::uint32_t pipeline_flags) const {
  // These four are dereferenced without further tests. The caches, blue noise and neural lookup
  // may be null, and each has a branch for that below.
  TAVIK_ASSERT(bindings.primary_queue != nullptr && bindings.tlas != nullptr && bindings.sky != nullptr &&
                   bindings.constants != nullptr,
               "assertion failed: trace_paths is given the primary queue, the structure, the sky and the constants");
  const std::uint64_t geometry_kind = bindings.geometry.tag == WorldGeometryBindings::kCluster ? 1 : 0;
  // A copy, since the light sampling mode must be set to the tag of the structure really bound and
  // the caller's constants are const.
  WavefrontPathTracerConstants constants = *bindings.constants;
  constants.light_sampling = static_cast<std::uint32_t>(bindings.light_sampling.tag);
  const std::uint32_t samples = constants.samples_per_pixel;
  // A hash-grid cache can lengthen the loop but not shorten it: 4 bounces with a cache asking for
  // 8 run 8, while the constants given to the kernels still say 4.
  const std::uint32_t bounces =
      bindings.hash_grid != nullptr ? std::max(constants.bounces, bindings.hash_grid->bounce_count) : constants.bounces;
  const PrimaryRayQueue& primary = *bindings.primary_queue;
  const std::uint64_t n = primary.pixel_count();
  const std::uint32_t material_model = tavik_path_tracer::material_model_word(bindings.material_model);

  const bool keyed = use_pipeline_flags || geometry_kind == WorldGeometryBindings::kCluster;
  // The caller's geometry bit is dropped and set again from the geometry really bound. Flags of 35
  // give 3 for non-cluster geometry and 35 for cluster geometry; without caller flags the key is 0
  // or 32.
  const std::uint32_t key = (use_pipeline_flags ? pipeline_flags & ~(1u << kBitGeometryKind) : 0u) |
                            static_cast<std::uint32_t>(geometry_kind << kBitGeometryKind);
  const auto traced_pipeline = [&](std::string_view name) {
    return keyed ? shaders.get_pipeline_with_features(name, static_cast<Features>(key)) : shaders.get_pipeline(name);
  };
  const auto trace_pipeline = traced_pipeline(kTraceRaysPipeline);
  const auto shade_pipeline = traced_pipeline(kShadingPipeline);
  const auto shadow_pipeline = traced_pipeline(kShadowPipeline);
  const auto fill_pipeline = shaders.get_pipeline(kFillArgsPipeline);
  const auto clear_pipeline = shaders.get_pipeline(kClearCountersPipeline);

  const std::uint32_t scene_flag = scene_runtime_flag();
  // Materials without a lookup table are ignored as a whole. That makes k zero, and k is what the
  // neural passes and bindings below are switched on.
  const std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>> neural =
      bindings.neural_lookup != nullptr ? bindings.neural_materials
                                        : std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>>();
  const auto k = static_cast<std::uint32_t>(neural.size());
  FrameBuffers f = declare_buffers(graph, n, bindings.light_sampling.bind_to_pass ? 2 : 1, k);
  std::optional<CacheBuffers> cache;
  if (bindings.hash_grid != nullptr) cache = declare_cache_buffers(graph, persistent_key_, n);
  std::optional<NrcPtBuffers> nrc_buffers;
  if (bindings.nrc != nullptr) {
    // Training counters are cleared once per frame, so they run on over all samples; the inference
    // buffers are cleared per sample in the loop.
    if (bindings.nrc->constants.training_vertex_count != 0)
      tavik_nrc::NeuralRadianceCache::clear_training_counters(*bindings.nrc, graph);
    nrc_buffers =
        create_nrc_buffers(graph, bindings.nrc->constants, false, constants.render_width, constants.render_height);
  }
  std::vector<tavik_neubtf::ImportedNeuBtf> networks;
  // Each network is imported once here and its handles are reused by every sample and bounce.
  networks.reserve(k);
  for (const auto& material : neural) networks.push_back(material->import_to_render_graph(graph));
  // The caches' slots, filled or empty, in the order every tracing kernel declares them.
  const auto bind_caches = [&](rg::PassBuilder builder) {
    // Each empty branch must skip exactly as many slots as its filled branch binds, or all later
    // bindings of the pass shift. The neural cache comes first, then the hash grid.
    if (bindings.nrc == nullptr) {
      builder = std::move(builder).bind_empty_n(kNrcSlots + NrcPtBuffers::kSlots);
    } else {
      builder =
          nrc_buffers->bind_to_pass(tavik_nrc::NeuralRadianceCache::bind_resources(std::move(builder), *bindings.nrc));
    }
    if (bindings.hash_grid == nullptr) return std::move(builder).bind_empty_n(kHashGridSlots);
    return bindings.hash_grid->bind_to_pass(std::move(builder));
  };
  const std::size_t geometry_slots = WorldGeometryBindings::kSlots[geometry_kind];
  const auto geometry = [&](rg::PassBuilder builder) {
    return rg::bind_exactly(std::move(builder), bindings.geometry.bind_to_pass, geometry_slots, "world geometry");
  };
  const auto scene = [&](rg::PassBuilder builder) {
    return rg::bind_exactly(std::move(builder), bindings.scene_bindings, WavefrontPathTracingBindings::kSceneSlots,
                            "scene bindings");
  };
  const bool light_bvh = bindings.light_sampling.light_bvh();
  // The caller's single binding step serves either the hierarchy slots here or the BVH slots in
  // light_sampling, never both; the group not in use gets an empty step. The neural shading pass
  // binds this group alone.
  const auto light_hierarchy = [&](rg::PassBuilder builder) {
    return rg::bind_exactly(std::move(builder), light_bvh ? rg::BindingStep() : bindings.light_sampling.bind_to_pass,
                            LightSamplingBindings::kCdfSlots, "light hierarchy");
  };
  const auto light_sampling = [&](rg::PassBuilder builder) {
    return rg::bind_exactly(light_hierarchy(std::move(builder)),
                            light_bvh ? bindings.light_sampling.bind_to_pass : rg::BindingStep(),
                            LightSamplingBindings::kBvhSlots, "light BVH");
  };
  const auto blue_noise = [&](rg::PassBuilder builder) {
    if (bindings.blue_noise == nullptr) return std::move(builder).bind_empty_n(3);
    return std::move(builder)
        .read(bindings.blue_noise->sobol)
        .read(bindings.blue_noise->scrambling)
        .read(bindings.blue_noise->ranking);
  };
  // Turns a queue's counter into dispatch arguments on the GPU. All passes share the one f.args,
  // so each fill must come after the counter's last write and before the dispatches that use it,
  // and it replaces the earlier arguments.
  const auto fill_args = [&](std::string_view pass, const rg::RenderGraphBuffer& counter) {
    rg::PassBuilder(graph, std::string(pass)).read(counter).write(f.args).dispatch(fill_pipeline, 1, 1, 1);
  };
  // Resets the shadow counter along with the given one, so it may run only when no pass still
  // needs the pending shadow rays.
  const auto clear_counters = [&](const rg::RenderGraphBuffer& counter) {
    rg::PassBuilder(graph, std::string(kClearCountersPass))
        .write(counter)
        .write(f.shadow_counter)
        .dispatch(clear_pipeline, 1, 1, 1);
  };

  // The cache's answers for this sample's path ends, times the paths'
  // throughput, into the gathered radiance. The constants carry the caller's
  // bounce count, not one a hash-grid cache raised.
  const bool answers_path_ends =
      bindings.nrc != nullptr && bindings.nrc_cache != nullptr && bindings.nrc->constants.inference_vertex_count != 0;
  // Runs after a sample's last bounce, when its path ends are complete, and before the next sample
  // clears the inference buffers.
  const auto apply_cache_answers = [&] {
    const tavik_nn::Tensor& answers =
        bindings.nrc_cache->infer(graph, shaders, *bindings.nrc, tavik_nrc::NrcQueryMode::Inference).output;
    rg::PassBuilder apply(graph, std::string(kApplyNrcPass));
    apply = std::move(apply).constants(std::array<std::uint32_t, 5>{
        primary.width, primary.height, samples, bindings.constants->bounces, bindings.constants->frame_counter});
    apply = nrc_buffers->bind_to_pass(tavik_nrc::NeuralRadianceCache::bind_resources(std::move(apply), *bindings.nrc));
    const Dispatch groups = per_pixel_dispatch(n);
    tavik_nn::bind_tensor(std::move(apply), answers)
        .write(f.accumulated)
        .dispatch(shaders.get_pipeline(kApplyNrcPipeline), groups.x, groups.y, groups.z);
  };

  // Each neural material's hits of this bounce, shaded by its networks.
  const auto bucket_size = static_cast<std::uint32_t>(n);
  // Adds to the same output queue and shadow rays as the main shading pass. It must therefore
  // follow the clearing of those counters and precede the shadow arguments, or its rays would be
  // lost or not dispatched.
  const auto shade_neural_hits = [&](std::uint32_t b, const WavefrontRayQueue& out) {
    // One group per 32 materials, rounded up: 33 materials take 2 groups.
    rg::PassBuilder(graph, std::string(kFillNeuralArgsPass))
        .read(f.neural_bucket_counters)
        .write(f.neural_args)
        .push_constants({k})
        .dispatch(shaders.get_pipeline(kFillNeuralArgsPipeline), (k + 31) / 32, 1, 1);
    const auto pipeline = traced_pipeline(kNeuralShadingPipeline);
    for (std::uint32_t i = 0; i < k; ++i) {
      rg::PassBuilder pass = geometry(rg::PassBuilder(graph, std::string(kNeuralShadePass)));
      pass = scene(rg::bind_exactly(std::move(pass), bindings.mesh_bindings, WavefrontPathTracingBindings::kMeshSlots,
                                    "mesh bindings"));
      pass = tavik_sky::Sky::bind_resources(light_hierarchy(std::move(pass)), *bindings.sky)
                 .constants(constants)
                 .read(f.neural_bucket_counters);
      pass = networks[i].bind_to_pass(std::move(pass)).read(f.neural_shading_data).write(f.rng);
      // Material i takes its group counts from its own 12-byte entry, so material 2 reads at byte
      // 24. The float offset travels as its bit pattern because push constants are 32-bit words.
      out.bind_to_pass(std::move(pass))
          .write(f.last_pdf)
          .write(f.throughput)
          .write(f.shadow_pixel_mapping)
          .write(f.shadow_rays)
          .write(f.shadow_counter)
          .push_constants({i, std::bit_cast<std::uint32_t>(tavik_neubtf::kOffsetOmega), b, bucket_size})
          .dispatch_indirect(pipeline, f.neural_args, 12ull * i);
    }
  };

  // The water's transmittance colour and the distance it holds at, as the shading and shadow kernels' four words.
  const std::array<std::uint32_t, tavik_path_tracer::kWaterWords> water = tavik_path_tracer::water_words();
  for (std::uint32_t s = 0; s < samples; ++s) {
    if (bindings.nrc != nullptr && bindings.nrc->constants.inference_vertex_count != 0)
      tavik_nrc::NeuralRadianceCache::clear_inference_buffers(*bindings.nrc, graph);
    for (std::uint32_t b = 0; b < bounces; ++b) {
      // The first bounce reads the primary queue, then the two bounce queues alternate: bounce 0
      // writes queue 1, bounce 1 reads queue 1 and writes queue 0, bounce 2 reads queue 0. Input
      // and output are thus never the same queue.
      const WavefrontRayQueue& in = b == 0 ? primary.queue : f.bounce[b % 2];
      const WavefrontRayQueue& out = f.bounce[(b + 1) % 2];
      // Bucket counts belong to one bounce, so they are reset before the trace pass that fills
      // them; here a group covers 64 materials.
      if (k != 0) {
        rg::PassBuilder(graph, std::string(kClearNeuralCountersPass))
            .constants(std::array<std::uint32_t, 2>{k, 0})
            .write(f.neural_bucket_counters)
            .dispatch(shaders.get_pipeline(kNeuralClearPipeline), (k + 63) / 64, 1, 1);
      }
      // Each sample starts its paths afresh. The dispatch covers all n pixels and needs no ray
      // counter, and the sample index is pushed so that the kernel can tell samples apart.
      if (b == 0) {
        const Dispatch groups = per_pixel_dispatch(n);
        rg::PassBuilder(graph, std::string(kInitPathsPass))
            .constants(constants)
            .write(f.throughput)
            .write(f.last_pdf)
            .write(f.path_ior)
            .write(f.rng)
            .push_constants({s})
            .dispatch(shaders.get_pipeline(kInitPathsPipeline), groups.x, groups.y, groups.z);
      }
      // These arguments serve both the trace and the main shading pass, which run over the same
      // input rays.
      fill_args(kFillRayArgsPass, in.counter);

      rg::PassBuilder trace = geometry(rg::PassBuilder(graph, std::string(kTraceRaysPass)).read(*bindings.tlas));
      trace = in.bind_to_pass(scene(std::move(trace)).constants(constants));
      // Without neural materials the lookup and the neural-hit flags leave empty slots, keeping
      // the positions of the other bindings.
      trace = k != 0 ? std::move(trace).read(*bindings.neural_lookup) : std::move(trace).bind_empty();
      trace = std::move(trace).write(f.hits).write(f.neural_shading_data).write(f.neural_bucket_counters);
      trace = k != 0 ? std::move(trace).write(f.is_neural_hit) : std::move(trace).bind_empty();
      std::move(trace).push_constants({b, material_model, k, bucket_size}).dispatch_indirect(trace_pipeline, f.args, 0);

      // Must precede shading, which writes new rays and shadow rays under these counters. The
      // input's counter is untouched, as the shading pass still binds it.
      clear_counters(out.counter);

      rg::PassBuilder shade = geometry(rg::PassBuilder(graph, std::string(kShadePass)));
      shade = rg::bind_exactly(std::move(shade), bindings.mesh_bindings, WavefrontPathTracingBindings::kMeshSlots,
                               "mesh bindings");
      shade = blue_noise(tavik_sky::Sky::bind_resources(light_sampling(scene(std::move(shade))), *bindings.sky))
                  .constants(constants)
                  .constants(std::array<std::uint32_t, 3>{b, s, scene_flag});
      shade = in.bind_to_pass(std::move(shade)).read(f.hits);
      shade = (k != 0 ? std::move(shade).read(f.is_neural_hit) : std::move(shade).bind_empty()).write(f.rng);
      shade = out.bind_to_pass(std::move(shade))
                  .write(f.last_pdf)
                  .write(f.path_ior)
                  .write(f.shadow_pixel_mapping)
                  .write(f.throughput)
                  .write(f.accumulated)
                  .write(f.shadow_rays)
                  .write(f.shadow_counter);
      // Slots are positional from here on as well: the caches, three words per path for the hash
      // grid or three empty slots, the water words, then the virtual textures.
      shade = bind_caches(std::move(shade));
      shade =
          cache
              ? std::move(shade).write(cache->indices).write(cache->nee_contributions).write(cache->selected_roughness)
              : std::move(shade).bind_empty_n(3);
      shade = std::move(shade).constants(water);
      tavik_path_tracer::bind_virtual_textures(std::move(shade), bindings.virtual_textures)
          .push_constants({material_model})
          .dispatch_indirect(shade_pipeline, f.args, 0);
      if (k != 0) shade_neural_hits(b, out);

      // Overwrites the ray arguments, so it has to wait until the main shading pass is recorded,
      // and until the neural passes have added their shadow rays.
      fill_args(kFillShadowArgsPass, f.shadow_counter);

      rg::PassBuilder shadow = geometry(rg::PassBuilder(graph, std::string(kTraceShadowRaysPass)).read(*bindings.tlas));
      shadow = bind_caches(std::move(scene(std::move(shadow)))
                               .constants(constants)
                               .read(f.shadow_rays)
                               .read(f.shadow_counter)
                               .read(f.shadow_pixel_mapping)
                               .write(f.accumulated));
      // Two slots here against three in shading, because the shadow pass does not use the selected
      // roughness.
      shadow = cache ? std::move(shadow).read(cache->indices).read(cache->nee_contributions)
                     : std::move(shadow).bind_empty_n(2);
      std::move(shadow)
          .constants(std::array<std::uint32_t, 2>{s, b})
          .read(f.path_ior)
          .constants(water)
          .push_constants({material_model})
          .dispatch_indirect(shadow_pipeline, f.args, 0);

      // Empties the queue that the next bounce will write. At bounce 0 this is bounce queue 0 and
      // not the primary queue, whose count must survive because the next sample traces the same
      // primary rays again.
      clear_counters(f.bounce[b % 2].counter);
    }
    if (answers_path_ends) apply_cache_answers();
  }
  // A member of a local is not moved implicitly on return, so the handle is moved out explicitly.
  return std::move(f.accumulated);
}

}  // namespace tavik_wavefront_path_tracer
