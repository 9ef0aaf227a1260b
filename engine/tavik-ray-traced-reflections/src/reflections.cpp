/*
 * Plans and records the render-graph passes that trace one frame of reflections, then either
 * accumulates them, denoises them or hands them over raw. A plan derived from the reference
 * texture's size fixes the extents, bin counts and dispatch sizes, and the passes take their sizes
 * from it. Data flows from ray directions through binning, tracing and optional occlusion to hit
 * shading, carried in a set of trace-resolution textures and two bin buffers. The system object
 * keeps the lookup buffers and persistent handles across frames, so it must be created before
 * rendering. Binding order matters throughout, because the kernels read their inputs by slot.
 */
#include "tavik_ray_traced_reflections/reflections.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/trace_form.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_ray_traced_reflections/offset_tables.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"
#include "tavik_render_graph/binding_step.hpp"

namespace tavik_ray_traced_reflections {

namespace {

constexpr const char* kLogTarget = "tavik_ray_traced_reflections";
using Format = api::TextureFormat;
using Features = tavik_shader_database::ShaderFeatureFlags;
using tavik_gpu_shared::resolutions::resolution_ratio;

// Rounds up by testing the remainder instead of adding divisor - 1 first, so values near the
// 32-bit limit do not wrap. For example, 17 over 8 gives 2 + 1 = 3, 16 over 8 gives 2, and 0 gives
// 0. The divisor must not be zero.
std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}
// Rounds up on both axes so that a partly filled group at the right or bottom edge is still
// dispatched.
Groups groups_over(Resolution extent) { return {ceil_div(extent[0], kGroupSize), ceil_div(extent[1], kGroupSize), 1}; }
std::uint32_t flag(bool value) { return value ? 1u : 0u; }

}  // namespace

// Shaders receive a plain word, so an absent model travels as kNoMaterialModel instead of an
// optional.
std::uint32_t material_model_word(std::optional<tavik_material_api::MaterialModel> model) {
  return model ? static_cast<std::uint32_t>(*model) : kNoMaterialModel;
}

std::uint32_t upscale_factor(float ratio) {
  // The negated comparison is deliberate in effect: NaN compares false with everything, so it
  // lands here, whereas a plain ratio <= 0 test would let it through to the cast.
  if (!(ratio > 0.0f)) return 0;  // negative or NaN
  const float rounded = std::round(ratio);
  // 4294967296 is 2^32, one past the largest 32-bit value. Converting a float that large, or
  // infinity, to an unsigned integer is undefined in C++, so such ratios saturate before the cast.
  if (rounded >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// Derives every extent and dispatch size of the frame from the full resolution and the chosen
// scale, touching no device state. The only failure is the one resolution_ratio reports, which is
// handed on unchanged.
std::expected<ReflectionsPlan, std::string> plan_reflections(Resolution full, ResolutionScale scale) {
  ReflectionsPlan plan;
  plan.full = full;
  plan.trace = tavik_gpu_shared::resolutions::scale(scale, full);
  // The sample extent is full at full scale and half at any other scale. At half scale it
  // therefore equals the trace extent, and only a coarser trace makes the two differ, which is
  // what makes record_restir add its upscale pass.
  plan.sample =
      scale == ResolutionScale::FullRes ? full : tavik_gpu_shared::resolutions::scale(ResolutionScale::HalfRes, full);
  const auto ratio = resolution_ratio(full, plan.trace);
  if (!ratio) return std::unexpected(ratio.error());
  plan.ratio = *ratio;
  // Only the horizontal ratio feeds the factor; the vertical one stays available in plan.ratio.
  plan.upscale_factor = upscale_factor(plan.ratio[0]);
  plan.bins_x = ceil_div(plan.trace[0], kBinSize);
  plan.bins_y = ceil_div(plan.trace[1], kBinSize);
  // Storage covers whole bins, including slots in edge bins that lie outside the trace extent, at
  // 4 bytes a slot. The first operand is widened so the whole product is computed in 64 bits. With
  // 3 by 2 bins this is 6 * kBinSize * kBinSize * 4 bytes, and the sizes buffer below takes 3 * 2
  // * 4 = 24.
  plan.bin_results_size = std::uint64_t{plan.bins_x} * kBinSize * plan.bins_y * kBinSize * 4;
  plan.bin_sizes_size = std::uint64_t{plan.bins_x} * plan.bins_y * 4;
  plan.trace_groups = groups_over(plan.trace);
  plan.bin_groups = {plan.bins_x, plan.bins_y, 1};
  // The inline trace runs two groups per bin on each axis, so 3 by 2 bins dispatch 6 by 4 groups.
  // The pipeline form launches ray_grid instead, one ray per bin slot, so both sizes follow the
  // bin count and not the trace extent.
  plan.inline_trace_groups = {2 * plan.bins_x, 2 * plan.bins_y, 1};
  plan.ray_grid = {kBinSize * plan.bins_x, kBinSize * plan.bins_y, 1};
  // Occlusion rays are launched per trace texel, without the padding to whole bins that ray_grid
  // has.
  plan.occlusion_rays = {plan.trace[0], plan.trace[1], 1};
  plan.sample_groups = groups_over(plan.sample);
  plan.full_groups = groups_over(plan.full);
  return plan;
}

// Builds into a local system and returns it only when all three lookup buffers exist, so a caller
// never receives a partly filled one. Run it once and keep the result: the handles it allocates
// are what link one frame's textures to the next.
std::expected<RaytracedReflectionsSystem, std::string> RaytracedReflectionsSystem::create(
    api::DeviceResources& device, rg::RenderGraphPersistentStore& store) {
  const api::BufferCreateDesc desc{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
  RaytracedReflectionsSystem system;
  system.sample_offsets_ =
      device.create_buffer_with_data(kSampleOffsetBufferName, desc, std::as_bytes(std::span(sample_offsets())));
  system.spatial_resolve_offsets_ = device.create_buffer_with_data(kSpatialOffsetBufferName, desc,
                                                                   std::as_bytes(std::span(spatial_resolve_offsets())));
  const std::vector<tavik_material_api::ConductorF0> conductors = tavik_material_api::conductor_f0_values();
  system.conductor_f0_ =
      device.create_buffer_with_data(kConductorF0BufferName, desc, std::as_bytes(std::span(conductors)));
  // Checks the buffers together after creation, pairing each with its name so that the error says
  // which one is absent. The first null in this order ends the creation.
  for (const auto& [buffer, name] : {std::pair{&system.sample_offsets_, kSampleOffsetBufferName},
                                     std::pair{&system.spatial_resolve_offsets_, kSpatialOffsetBufferName},
                                     std::pair{&system.conductor_f0_, kConductorF0BufferName}}) {
    if (*buffer == nullptr) return std::unexpected("the device made no \"" + std::string(name) + "\"");
  }
  // Each of the eleven handles is used exactly once below, though not in index order: the subpixel
  // samples take 10 and the spatial filter takes 3. A new persistent texture needs a larger count
  // and an unused index, since two textures sharing a handle would share their identity in the
  // store.
  const std::vector<rg::RenderGraphPersistentHandle> c = store.allocate_persistent_handles(11);
  system.handles_ = {.output = c[0],
                     .reservoirs = c[1],
                     .temporal_samples = c[2],
                     .subpixel_samples = c[10],
                     .temporal_filter = c[4],
                     .hit_t_cos_theta = c[5],
                     .hit_direction_pdf = c[6],
                     .hit_normal = c[8],
                     .mesh_part_index = c[9],
                     .average_ray_length = c[7],
                     .spatial_filter = c[3]};
  return system;
}

namespace {

// Runs `step` and checks it bound `count` slots; an absent step binds `count` empty ones.
rg::PassBuilder bind_exactly(rg::PassBuilder builder, const BindingStep& step, std::size_t count, const char* what) {
  // The empty slots hold the place of the absent bindings, so whatever is bound afterwards keeps
  // the same index.
  if (!step) return std::move(builder).bind_empty_n(count);
  // Must be read before the builder is moved into the step.
  const std::size_t before = builder.record().bindings.size();
  rg::PassBuilder bound = step(std::move(builder));
  // A step that binds too few or too many would shift all later slots, and the kernel would read
  // the wrong resources. With 3 bindings before and a count of 2, exactly 5 must be present
  // afterwards.
  if (bound.record().bindings.size() != before + count) {
    tavik_panic(std::string("assertion failed: the ") + what + " bind " + std::to_string(count) +
                " slots, as the reflection kernels read them");
  }
  return bound;
}

// Turns a pointer that must be set into a reference, and panics with the input's name otherwise.
// Later passes dereference some of the same pointers directly, relying on an earlier pass having
// sent them through here, so keep this call on the first use when reordering passes.
const rg::RenderGraphTexture& required(const rg::RenderGraphTexture* texture, const char* what) {
  if (texture == nullptr) tavik_panic(std::string("assertion failed: the reflections are given ") + what);
  return *texture;
}

// Makes a texture of the frame's graph that one pass can write as storage and later ones can
// sample. Textures that outlive the frame go through storage_desc and a persistent handle instead.
rg::RenderGraphTexture storage_texture(rg::RenderGraph& graph, std::string_view name, Resolution extent,
                                       Format format) {
  return graph.create_texture(std::string(name),
                              rg::TextureDesc::create(rg::TextureDimension::d2(extent[0], extent[1]), format,
                                                      api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
}
rg::TextureDesc storage_desc(Resolution extent, Format format) {
  return rg::TextureDesc::create(rg::TextureDimension::d2(extent[0], extent[1]), format,
                                 api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
}

// Support for this format has to be queried at run time, which render does before it creates any
// texture. The accumulated output uses it as well as the hit distances.
const Format kHitDistanceFormat = Format::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);

// Knows just the two requests that render makes: storage alone, or storage with linear sampling.
// Any value other than plain STORAGE is reported as the combined one.
std::string missing_support(api::TextureFormatSupport wanted) {
  return std::string("R32g32b32a32Sfloat does not support FormatFeatureFlags(") +
         (wanted == api::TextureFormatSupport::STORAGE ? "STORAGE" : "SAMPLING_LINEAR | STORAGE") + ")";
}
// Passes only when every wanted bit is present; extra supported bits do no harm.
bool supports(const api::Device& device, api::TextureFormatSupport wanted) {
  return api::contains_all(device.must_query_format_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat), wanted);
}

// One frame's inputs checked once, and what every pass derives from them.
struct Frame {
  // The reference members borrow from render's arguments and the device, so a Frame must not be
  // kept beyond the call that built it.
  const RaytracedReflectionsInputs& in;
  const RaytracedReflectionsFrameParams& params;
  const tavik_shader_database::ShaderPipelineSource& shaders;
  const api::DeviceCapabilities& capabilities;
  ReflectionsPlan plan;
  // Either 0 or kWorldKindBit. It is the whole key for kernels that vary only with the world kind.
  std::uint32_t world_bit = 0;
  // The frame's permutation with its world-kind bit replaced by world_bit. launch_trace then sets
  // or clears the ray-query bit on top.
  std::uint32_t trace_key = 0;

  // Treats the key as raw feature bits, so callers can combine and mask plain integers.
  std::shared_ptr<api::Pipeline> keyed(std::string_view name, std::uint32_t key) const {
    return shaders.get_pipeline_with_features(name, static_cast<Features>(key));
  }
  // The expected slot count depends on the world kind, which indexes a table here; render asserts
  // that the kind is in range before building a Frame.
  rg::PassBuilder world(rg::PassBuilder builder) const {
    return bind_exactly(std::move(builder), in.world_bindings.bind_to_pass, kWorldBindingSlots[in.world_bindings.kind],
                        "ray-tracing world bindings");
  }
  rg::PassBuilder scene(rg::PassBuilder builder) const {
    return bind_exactly(std::move(builder), in.scene_bindings, kSceneBindingSlots, "scene bindings");
  }
  // Absent mesh bindings still take up kMeshBindingSlots slots, so the bindings that follow do not
  // move.
  rg::PassBuilder mesh(rg::PassBuilder builder) const {
    if (in.mesh_bindings == nullptr) return std::move(builder).bind_empty_n(kMeshBindingSlots);
    return in.mesh_bindings->bind_to_pass(std::move(builder));
  }
  // Takes three slots, in the order sobol, scrambling, ranking.
  rg::PassBuilder blue_noise(rg::PassBuilder builder) const {
    return std::move(builder).read(in.blue_noise->sobol).read(in.blue_noise->scrambling).read(in.blue_noise->ranking);
  }
  rg::PassBuilder sky(rg::PassBuilder builder) const {
    return tavik_sky::Sky::bind_resources(std::move(builder), *in.sky);
  }
};

// The textures and buffers of the tracing steps.
struct Traced {
  rg::RenderGraphTexture incoming_radiance;
  rg::RenderGraphTexture directions;
  // Set only when accumulating. record_directions binds an empty slot without it, while
  // record_accumulation dereferences it.
  std::optional<rg::RenderGraphTexture> sampling_pdf;
  rg::RenderGraphTexture roughness;
  rg::RenderGraphTexture hit_distance;
  rg::RenderGraphBuffer bin_results;
  rg::RenderGraphBuffer bin_sizes;
  rg::RenderGraphTexture hit_vbuffer;
  rg::RenderGraphTexture hit_normals;
  rg::RenderGraphTexture hit_tex_coords;
  // Stays empty until record_occlusion has run, and for the whole frame when that pass is skipped.
  std::optional<rg::RenderGraphTexture> shadow_mask;
  // The system's conductor table, imported once: hit shading and the resolve read it.
  rg::RenderGraphBuffer conductor_f0;
};

// Declares what the tracing passes share, with the textures at trace resolution and the bin
// buffers sized by the plan. The shadow mask starts out empty because only some frames need it.
Traced create_tracing_resources(rg::RenderGraph& graph, const ReflectionsPlan& plan, bool accumulate,
                                const RaytracedReflectionsSystem& system) {
  const Resolution t = plan.trace;
  rg::RenderGraphTexture incoming = storage_texture(graph, "Reflection Incoming Radiance", t, Format::R11g11b10Ufloat);
  rg::RenderGraphTexture directions = storage_texture(graph, "Reflection Directions", t, Format::R32Uint);
  std::optional<rg::RenderGraphTexture> pdf;
  if (accumulate) pdf = storage_texture(graph, "Reflection Sampling Pdf", t, Format::R16Sfloat);
  rg::RenderGraphTexture roughness = storage_texture(graph, "First GGX lobe roughness", t, Format::R16Sfloat);
  rg::RenderGraphTexture hit_distance =
      storage_texture(graph, "Refl hit distance and eye-centric ray origin WS", t, kHitDistanceFormat);
  const api::BufferCreateDesc storage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
  rg::RenderGraphBuffer bin_results = graph.create_buffer("Refl Bin Results", plan.bin_results_size, storage);
  rg::RenderGraphBuffer bin_sizes = graph.create_buffer("Refl Bin Sizes", plan.bin_sizes_size, storage);
  rg::RenderGraphTexture vbuffer = storage_texture(graph, "Refl hit vbuffer - packed data", t, Format::R32Uint);
  rg::RenderGraphTexture normals = storage_texture(graph, "Refl hit gbuffer normals", t, Format::R16g16Sfloat);
  rg::RenderGraphTexture tex_coords = storage_texture(graph, "Refl hit gbuffer tex coords", t, Format::R16g16Sfloat);
  // Positional initialisation: the order must match the fields of Traced. Neighbours often share a
  // type, so swapping two of them would still compile and silently exchange their contents.
  return {std::move(incoming),
          std::move(directions),
          std::move(pdf),
          std::move(roughness),
          std::move(hit_distance),
          std::move(bin_results),
          std::move(bin_sizes),
          std::move(vbuffer),
          std::move(normals),
          std::move(tex_coords),
          std::nullopt,
          graph.import_buffer(system.conductor_f0_buffer())};
}

// Generates a ray direction and roughness per trace texel and also writes the hit-distance
// texture, which the trace pass writes again later. As the first pass to use most input textures,
// it is the one that checks them for null.
void record_directions(rg::RenderGraph& graph, const Frame& f, const Traced& traced) {
  const ReflectionsPlan& p = f.plan;
  const DirectionConstants constants{p.trace,
                                     flag(kForceMirrorReflections.get()),
                                     p.upscale_factor,
                                     p.full,
                                     f.params.frame_value,
                                     f.params.seed,
                                     kDirectionGenerationLimit.get(),
                                     material_model_word(f.in.material_model)};
  // Nested calls bind from the inside out: scene, then world, then blue noise. Changing the
  // nesting changes the slot numbers.
  rg::PassBuilder pass = f.blue_noise(f.world(f.scene(rg::PassBuilder(graph, std::string(kDirectionsPass)))));
  pass = std::move(pass)
             .constants(constants)
             .constants(f.in.camera_constants)
             .constants(f.in.camera_record)
             .read(required(f.in.input_texture_a, "input texture a"))
             .read(required(f.in.tex_coords, "the texture coordinates"))
             .read(required(f.in.velocity, "the velocity"))
             .read(*f.in.reference_texture)
             .read(required(f.in.shading_normals, "the shading normals"))
             .read(required(f.in.geometric_normals, "the geometric normals"))
             .write(traced.directions)
             .write(traced.roughness)
             .write(traced.hit_distance);
  // The pdf slot is bound either way, so the pass has the same layout whether or not the frame
  // accumulates.
  pass = traced.sampling_pdf ? std::move(pass).write(*traced.sampling_pdf) : std::move(pass).bind_empty();
  std::move(pass).dispatch(f.keyed(kDirectionsKernel, f.world_bit), p.trace_groups[0], p.trace_groups[1], 1);
}

// Sorts the directions into the two bin buffers with one group per bin. It has to follow the
// direction pass and precede the trace, which reads both buffers.
void record_binning(rg::RenderGraph& graph, const Frame& f, const Traced& traced) {
  const ReflectionsPlan& p = f.plan;
  rg::PassBuilder(graph, std::string(kBinningPass))
      .constants(BinningConstants{p.trace, p.bins_x, 0})
      .read(traced.directions)
      .write(traced.bin_results)
      .write(traced.bin_sizes)
      .dispatch(f.shaders.get_pipeline(kBinningKernel), p.bin_groups[0], p.bin_groups[1], 1);
}

// Ray queries are what the inline kernels are made of, whatever the frame's bits say.
constexpr std::uint32_t kRayQueryBit = static_cast<std::uint32_t>(Features::RayQuery);

// Dispatches the inline kernel or traces the pipeline with its own "Per frame Sbt".
void launch_trace(rg::RenderGraph& graph, const Frame& f, rg::PassBuilder pass, bool inline_tracing,
                  std::string_view inline_kernel, std::string_view pipeline_kernel, const Groups& groups,
                  const Groups& rays) {
  if (inline_tracing) {
    // The same trace key serves both forms. The ray-query bit is forced on here and forced off for
    // the pipeline below, so a stray bit in the frame's permutation cannot select the wrong
    // variant.
    std::move(pass).dispatch(f.keyed(inline_kernel, f.trace_key | kRayQueryBit), groups[0], groups[1], groups[2]);
    return;
  }
  const std::shared_ptr<api::Pipeline> pipeline = f.keyed(pipeline_kernel, f.trace_key & ~kRayQueryBit);
  // The table is built from the pipeline that is about to be launched, with ray generation at
  // entry 0, the miss shader at 1 and the hit group at 2. These indices must agree with the order
  // of the shader groups in the pipeline.
  const rg::MutRenderGraphHandle sbt = graph.import_shared_resource(
      std::string(kSbtName), pipeline, {.hit_group_entries = {2}, .miss_entries = {1}, .ray_generation_entry = 0});
  // Counted in rays, whereas the inline branch counts in groups; this is why callers pass two
  // sizes.
  std::move(pass).raytrace(pipeline, sbt, rays[0], rays[1], rays[2]);
}

// Adjusts the inline toggle to what the device can do. The assertion relies on render having
// already returned early on a device with neither form.
bool fitted_inline_tracing(const Frame& f) {
  const std::optional<bool> fitted =
      tavik_gpu_shared::fit_inline_tracing_to_device(kTraceWithRayQuery, f.capabilities, kLogTarget);
  TAVIK_ASSERT(fitted.has_value(), "assertion failed: the device traces inline or by pipeline");
  return *fitted;
}

// Traces the binned rays and writes hit distance, vbuffer, normals and texture coordinates for the
// shading pass. It binds the acceleration structure first, then world, mesh and scene from the
// inside of the nesting outwards.
void record_trace(rg::RenderGraph& graph, const Frame& f, const Traced& traced) {
  const ReflectionsPlan& p = f.plan;
  const bool inline_tracing = fitted_inline_tracing(f);
  const TraceConstants constants{p.trace,
                                 p.bins_x,
                                 flag(kForceOpaqueRays.get()),
                                 kMaxAnyHitInvocations.get(),
                                 p.upscale_factor,
                                 material_model_word(f.in.material_model),
                                 0};
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kTracePass)).read(*f.in.acceleration_structure);
  pass = f.scene(f.mesh(f.world(std::move(pass))))
             .constants(f.in.camera_constants)
             .constants(constants)
             .read(traced.bin_results)
             .read(traced.bin_sizes)
             .read(traced.directions)
             .write(traced.hit_distance)
             .write(traced.hit_vbuffer)
             .write(traced.hit_normals)
             .write(traced.hit_tex_coords);
  // Both sizes are derived from the bins, since the rays are fetched through the bin buffers.
  launch_trace(graph, f, std::move(pass), inline_tracing, kTraceInlineKernel, kTracePipelineKernel,
               p.inline_trace_groups, p.ray_grid);
}

// Traces from the recorded hits to fill a one-channel mask at trace resolution. The mask is
// returned, not stored, so the caller must put it into the traced set before hit shading is
// recorded.
rg::RenderGraphTexture record_occlusion(rg::RenderGraph& graph, const Frame& f, const Traced& traced) {
  const ReflectionsPlan& p = f.plan;
  const bool inline_tracing = fitted_inline_tracing(f);
  rg::RenderGraphTexture mask = storage_texture(graph, "Reflection hit shadow mask", p.trace, Format::R8Unorm);
  const OcclusionConstants constants{p.trace, flag(kCheckerboardSpecularOcclusion.get()), f.params.frame_value,
                                     kMaxAnyHitInvocations.get(), kSpecularOcclusionValue.get()};
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kOcclusionPass)).read(*f.in.acceleration_structure);
  pass = f.sky(f.scene(f.world(std::move(pass))))
             .constants(f.in.camera_constants)
             .constants(constants)
             .read(traced.hit_vbuffer)
             .read(traced.hit_normals)
             .read(traced.hit_distance)
             .read(traced.directions)
             .read(traced.roughness)
             .write(mask);
  // Unlike the main trace this works on the trace extent directly, so neither size includes
  // padding to whole bins.
  launch_trace(graph, f, std::move(pass), inline_tracing, kOcclusionInlineKernel, kOcclusionPipelineKernel,
               p.trace_groups, p.occlusion_rays);
  return mask;
}

// Shades the recorded hits into the incoming radiance, the result that all later stages build on.
// The three cache steps and the virtual textures are bound with a fixed word count each, between
// ordinary reads, so their position in the chain matters.
void record_hit_shading(rg::RenderGraph& graph, const Frame& f, const Traced& traced, const BindingStep& nrc_queries) {
  const ReflectionsPlan& p = f.plan;
  const HitShadingConstants constants{p.trace,
                                      flag(kCheckerboardSpecularOcclusion.get()),
                                      flag(kIrradianceCacheAllocations.get()),
                                      flag(kHitShadingFlag.get()),
                                      f.params.frame_value,
                                      material_model_word(f.in.material_model)};
  rg::PassBuilder pass = f.world(f.scene(f.sky(rg::PassBuilder(graph, std::string(kHitShadingPass)))));
  pass = std::move(pass)
             .constants(constants)
             .constants(f.in.camera_constants)
             .read(traced.directions)
             .read(traced.hit_distance)
             .read(traced.hit_vbuffer)
             .read(traced.hit_normals)
             .read(traced.hit_tex_coords)
             .read_optional(traced.shadow_mask ? &*traced.shadow_mask : nullptr)
             .read(*f.in.reference_texture)
             .read(*f.in.shading_normals)
             .read(traced.roughness)
             .write(traced.incoming_radiance);
  pass = rg::bind_words_exactly(std::move(pass), f.in.clipmap_cache, kClipmapCacheSlots, "clipmap cache bindings");
  pass = rg::bind_words_exactly(std::move(pass), f.in.hash_grid_cache, kHashGridCacheSlots, "hash-grid cache bindings");
  pass = rg::bind_words_exactly(std::move(pass), nrc_queries, kNrcQuerySlots, "NRC inference bindings");
  pass = std::move(pass)
             .read_optional(f.in.optional_shading_input)
             .read(traced.conductor_f0)
             .read_optional(f.in.preintegrated_fg);
  pass = rg::bind_words_exactly(std::move(pass), f.in.virtual_textures, kVirtualTextureWords, "virtual textures");
  // World kind 0 takes the plain kernel and ignores the frame's permutation. Any other kind takes
  // the keyed variant, with the world-kind bit set even if the permutation lacks it.
  const std::shared_ptr<api::Pipeline> pipeline = f.in.world_bindings.kind != 0
                                                      ? f.keyed(kHitShadingKernel, f.params.permutation | kWorldKindBit)
                                                      : f.shaders.get_pipeline(kHitShadingKernel);
  std::move(pass).dispatch(pipeline, p.trace_groups[0], p.trace_groups[1], 1);
}

// Blends the frame into one persistent full-resolution texture, which is also the output. The
// traced set is taken by value so that its textures can be moved into the debug list once the pass
// is recorded.
RaytracedReflectionsOutput record_accumulation(rg::RenderGraph& graph, const Frame& f,
                                               const RaytracedReflectionsSystem& system, Traced traced) {
  const ReflectionsPlan& p = f.plan;
  auto [output, reused] =
      graph.persistent_texture(system.handles().output, "Reflection Output", storage_desc(p.full, kHitDistanceFormat));
  // A texture that was not carried over has no usable contents, so the reset word is 1 whatever
  // the caller asked for. Only a reused texture follows params.reset_history.
  const AccumulationConstants constants{p.trace, f.params.frame_value, reused ? flag(f.params.reset_history) : 1u,
                                        p.full};
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kAccumulationPass))
                             .constants(constants)
                             .constants(f.in.camera_constants)
                             .constants(f.in.camera_record);
  f.world(f.scene(std::move(pass)))
      .read(*f.in.input_texture_a)
      .read(*f.in.tex_coords)
      .read(*f.in.velocity)
      .read(traced.directions)
      .read(*traced.sampling_pdf)
      .read(traced.incoming_radiance)
      .read(*f.in.shading_normals)
      .write(output)
      .dispatch(f.keyed(kAccumulationKernel, f.world_bit), p.full_groups[0], p.full_groups[1], 1);
  // The moves come after the dispatch because the pass above still needs the textures.
  RaytracedReflectionsOutput out{std::move(output), {}};
  out.debug_textures.push_back(std::move(traced.incoming_radiance));
  out.debug_textures.push_back(std::move(traced.directions));
  out.debug_textures.push_back(std::move(traced.hit_distance));
  out.debug_textures.push_back(std::move(*traced.sampling_pdf));
  return out;
}

// Converts an empty optional to the null pointer that read_optional accepts, so a missing history
// on a first frame needs no branch at the call sites.
rg::PassBuilder read_or_empty(rg::PassBuilder builder, const std::optional<rg::RenderGraphTexture>& texture) {
  return std::move(builder).read_optional(texture ? &*texture : nullptr);
}

using History = std::pair<rg::RenderGraphTexture, std::optional<rg::RenderGraphTexture>>;

// Chains temporal resampling, an optional upscale, the resolve to full resolution, a temporal
// filter and a spatial filter, each reading what the one before wrote. The spatially filtered
// texture is the output; the other results go to the debug list.
RaytracedReflectionsOutput record_restir(rg::RenderGraph& graph, const Frame& f,
                                         const RaytracedReflectionsSystem& system, Traced traced) {
  const ReflectionsPlan& p = f.plan;
  const ReflectionHandles& h = system.handles();
  // Each call yields a pair: first is the texture written this frame, second is the previous
  // frame's, which may be absent.
  const auto history = [&](rg::RenderGraphPersistentHandle handle, std::string_view name, Resolution extent,
                           Format format) {
    return graph.persistent_texture_with_history(handle, name, storage_desc(extent, format));
  };
  History reservoirs = history(h.reservoirs, "Restir Reflections: Reservoirs", p.trace, Format::R32Uint);
  History samples =
      history(h.temporal_samples, "Restir Reflections: Temporal samples", p.trace, Format::R11g11b10Ufloat);
  const History subpixel =
      history(h.subpixel_samples, "Restir Reflections: Subpixel samples", p.trace, Format::R8g8Unorm);
  History hit_t = history(h.hit_t_cos_theta, "ReSTIR selected hit T and cos theta", p.trace, Format::R16g16Sfloat);
  const History hit_direction =
      history(h.hit_direction_pdf, "ReSTIR hitT ray direction + pdf history", p.trace, Format::R32g32Uint);
  const History mesh_part = history(h.mesh_part_index, "ReSTIR global mesh part index", p.trace, Format::R16Uint);
  const History hit_normal =
      history(h.hit_normal, "Reflection selected reservoir hit normal", p.trace, Format::R16g16Sfloat);

  const auto* cameras = &f.params;
  TemporalRestirConstants temporal{cameras->current_camera,
                                   cameras->previous_camera,
                                   f.in.camera_record,
                                   f.params.frame_value,
                                   p.full,
                                   p.trace,
                                   f.params.seed,
                                   f.params.frame_vector,
                                   {0, 0}};
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kTemporalRestirPass))
                             .constants(temporal)
                             .read(required(f.in.reprojection_texture, "the reprojection texture"))
                             .read(traced.incoming_radiance)
                             .read(traced.directions)
                             .read(traced.hit_distance)
                             .write(reservoirs.first)
                             .write(samples.first);
  // Writes and history reads alternate from here on in slot order. Each quantity's current texture
  // is written and its previous one read in the same pass, so the pairs must not be regrouped
  // without changing the kernel.
  pass = read_or_empty(read_or_empty(std::move(pass), reservoirs.second), samples.second)
             .read(*f.in.reference_texture)
             .read_optional(f.in.optional_temporal_input_a)
             .read(*f.in.shading_normals)
             .read_optional(f.in.previous_shading_normals)
             .write(hit_t.first);
  pass = read_or_empty(std::move(pass), hit_t.second).write(hit_direction.first);
  pass = read_or_empty(std::move(pass), hit_direction.second).read(traced.hit_vbuffer).write(mesh_part.first);
  pass = read_or_empty(std::move(pass), mesh_part.second)
             .read(traced.hit_normals)
             .read(traced.roughness)
             .write(hit_normal.first);
  pass = read_or_empty(std::move(pass), hit_normal.second).write(subpixel.first);
  read_or_empty(std::move(pass), subpixel.second)
      .dispatch(f.shaders.get_pipeline(kTemporalRestirKernel), p.trace_groups[0], p.trace_groups[1], 1);

  // At quarter resolution the resolve reads samples upscaled to half resolution.
  std::optional<std::pair<rg::RenderGraphTexture, rg::RenderGraphTexture>> upscaled;
  // False at full and half scale, where both extents are equal and the resolve reads the temporal
  // results directly.
  if (p.trace != p.sample) {
    upscaled.emplace(
        storage_texture(graph, "Restir Reflections: Reservoirs", p.sample, Format::R32Uint),
        storage_texture(graph, "Restir Reflections: Selected Samples half res", p.sample, Format::R11g11b10Ufloat));
    rg::PassBuilder(graph, std::string(kUpscaleRestirPass))
        .constants(UpscaleRestirConstants{p.sample, p.trace, f.params.seed})
        .read(reservoirs.first)
        .read(samples.first)
        .write(upscaled->first)
        .write(upscaled->second)
        .dispatch(f.shaders.get_pipeline(kUpscaleRestirKernel), p.sample_groups[0], p.sample_groups[1], 1);
  }
  // These refer either to the upscaled pair or to the current temporal textures, so the resolve
  // does not need to know which. They are references and not copies: moving from them into the
  // debug list empties the originals.
  rg::RenderGraphTexture& resolve_reservoirs = upscaled ? upscaled->first : reservoirs.first;
  rg::RenderGraphTexture& resolve_samples = upscaled ? upscaled->second : samples.first;

  // Kept at full resolution, unlike the reservoir histories, because the resolve that writes it
  // runs over the full extent.
  const History ray_length =
      history(h.average_ray_length, "Restir Reflections: Avg Ray Len", p.full, Format::R16Sfloat);
  rg::RenderGraphTexture resolve =
      storage_texture(graph, "Restir Reflections: Resolve", p.full, Format::R11g11b10Ufloat);
  const ResolveRestirConstants resolve_constants{f.params.current_camera,
                                                 f.in.camera_record,
                                                 p.full,
                                                 p.sample,
                                                 p.trace,
                                                 kQualityTuningCount.get(),
                                                 f.params.seed,
                                                 f.params.frame_value,
                                                 material_model_word(f.in.material_model)};
  const float tuning = kQualityTuning.get();
  std::uint32_t tuning_word = 0;
  // Push constants are 32-bit words, so the float's bit pattern is copied rather than its value
  // converted. A tuning of 1.0 becomes 0x3F800000, where a cast would give 1.
  std::memcpy(&tuning_word, &tuning, 4);
  pass = rg::PassBuilder(graph, std::string(kResolveRestirPass))
             .push_constants({tuning_word})
             .constants(resolve_constants);
  // Binds mesh, scene, world and then blue noise, innermost first.
  pass = f.blue_noise(f.world(f.scene(f.mesh(std::move(pass)))))
             .read(*f.in.input_texture_a)
             .read(*f.in.tex_coords)
             .read(*f.in.velocity)
             .read(resolve_reservoirs)
             .read(resolve_samples)
             .read(*f.in.reference_texture)
             .read(*f.in.shading_normals)
             .read(traced.roughness)
             .read(hit_t.first)
             .read(hit_direction.first)
             .read(*f.in.reprojection_texture);
  // Here the history is read before the current texture is written, the reverse of the temporal
  // pass, so the slot order differs between the two.
  read_or_empty(std::move(pass), ray_length.second)
      .write(ray_length.first)
      .write(resolve)
      .read(traced.conductor_f0)
      .read_optional(f.in.preintegrated_fg)
      .dispatch(f.keyed(kResolveRestirKernel, f.world_bit), p.full_groups[0], p.full_groups[1], 1);

  // The filter feeds on its own previous output: the texture written as first in this frame is
  // what second refers to in the next.
  History temporal_filter =
      history(h.temporal_filter, "Restir Reflections: Temporal Filter", p.full, Format::R16g16b16a16Sfloat);
  const TemporalFilterConstants filter_constants{
      f.params.current_camera, f.params.previous_camera, f.in.camera_record, f.in.camera_matrix, p.full, p.trace};
  pass = rg::PassBuilder(graph, std::string(kTemporalFilterPass))
             .constants(filter_constants)
             .read(*f.in.input_texture_a)
             .read_optional(f.in.temporal_filter_input)
             .read(resolve);
  read_or_empty(std::move(pass), temporal_filter.second)
      .read(*f.in.reprojection_texture)
      .read(hit_t.first)
      .read(*f.in.reference_texture)
      .read(traced.roughness)
      .write(temporal_filter.first)
      .dispatch(f.shaders.get_pipeline(kTemporalFilterKernel), p.full_groups[0], p.full_groups[1], 1);

  // Persistent but without a history pair, so this pass has no previous texture to read. The
  // constants carry 1 when the texture was not reused, telling the kernel that it is new.
  auto [spatial, spatial_reused] = graph.persistent_texture(h.spatial_filter, "Restir Reflections: Spatial Filter",
                                                            storage_desc(p.full, Format::R11g11b10Ufloat));
  const rg::RenderGraphBuffer offsets = graph.import_buffer(system.spatial_offset_buffer());
  rg::PassBuilder(graph, std::string(kSpatialFilterPass))
      .constants(SpatialFilterConstants{f.params.current_camera, p.full, f.params.frame_value, flag(!spatial_reused)})
      .read(temporal_filter.first)
      .read(*f.in.reference_texture)
      .read(*f.in.shading_normals)
      .read(offsets)
      .read(traced.roughness)
      .write(spatial)
      .dispatch(f.shaders.get_pipeline(kSpatialFilterKernel), p.full_groups[0], p.full_groups[1], 1);

  // Nothing below may record another pass, because the textures are moved out of the locals from
  // here on.
  RaytracedReflectionsOutput out{std::move(spatial), {}};
  for (rg::RenderGraphTexture* texture :
       {&traced.incoming_radiance, &traced.directions, &traced.hit_distance, &resolve_reservoirs, &resolve_samples,
        &resolve, &temporal_filter.first, &traced.roughness, &hit_t.first, &traced.hit_vbuffer, &traced.hit_normals,
        &traced.hit_tex_coords}) {
    out.debug_textures.push_back(std::move(*texture));
  }
  // Appended last, after the twelve textures above, so its absence does not change their positions
  // in the list.
  if (traced.shadow_mask) out.debug_textures.push_back(std::move(*traced.shadow_mask));
  return out;
}

bool traces_some_way(const api::DeviceCapabilities& capabilities) {
  return capabilities.supports_inline_ray_tracing || capabilities.supports_pipeline_ray_tracing;
}

}  // namespace

// Has three outcomes: an error string when the plan or the format support fails, an empty optional
// when the device cannot trace at all, and otherwise the output. Support is checked before any
// pass is recorded, so the first two leave the graph without passes from here.
std::expected<std::optional<RaytracedReflectionsOutput>, std::string> RaytracedReflectionsSystem::render(
    const api::Device& device, rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    const RaytracedReflectionsInputs& inputs, const RaytracedReflectionsFrameParams& params) {
  TAVIK_PROFILE_SCOPE("tavik_ray_traced_reflections::RaytracedReflectionsSystem::render");
  const rg::RenderGraphTexture& reference = required(inputs.reference_texture, "the reference texture");
  // The reference texture sets the full resolution; the other inputs are not consulted for size.
  auto plan =
      plan_reflections(tavik_gpu_shared::resolutions::texture_resolution(reference.desc), kTraceResolution.get());
  if (!plan) return std::unexpected(plan.error());
  // Lacking both tracing forms is not an error: the caller gets a successful, empty result each
  // frame, and the warning is logged once per system because the exchange returns true from the
  // second time on.
  if (!traces_some_way(device.capabilities())) {
    // Flipping the inline toggle back and forth would leave no tracing form on any frame.
    if (!std::exchange(warned_untraceable_, true)) {
      TAVIK_WARN(kLogTarget,
                 "Reflections are not traced: the device supports neither ray queries nor ray tracing pipelines.");
    }
    return std::optional<RaytracedReflectionsOutput>{};
  }
  // Storage support is needed in every mode, since the hit-distance texture is written as storage.
  if (!supports(device, api::TextureFormatSupport::STORAGE)) {
    return std::unexpected(missing_support(api::TextureFormatSupport::STORAGE));
  }
  const bool accumulate = kAccumulate.get();
  // Accumulation additionally needs linear sampling of the format, which its output texture uses
  // too.
  if (accumulate &&
      !supports(device, api::TextureFormatSupport::SAMPLING_LINEAR | api::TextureFormatSupport::STORAGE)) {
    return std::unexpected(
        missing_support(api::TextureFormatSupport::SAMPLING_LINEAR | api::TextureFormatSupport::STORAGE));
  }
  // Guards the table lookup in Frame::world and keeps the multiplication below to either 0 or
  // kWorldKindBit.
  TAVIK_ASSERT(inputs.world_bindings.kind < kWorldBindingSlots.size(), "assertion failed: the world kind is 0 or 1");
  TAVIK_ASSERT(inputs.sky != nullptr && inputs.acceleration_structure != nullptr && inputs.blue_noise != nullptr,
               "assertion failed: the reflections are given the sky, the acceleration structure and the blue noise");
  const std::uint32_t world_bit = inputs.world_bindings.kind * kWorldKindBit;
  // The last member clears the world-kind bit of the permutation before adding the frame's own, so
  // the binding kind wins over the caller's bits. If that bit were 4, a permutation of 5 with kind
  // 0 would become 1.
  const Frame f{inputs,
                params,
                shaders,
                device.capabilities(),
                *plan,
                world_bit,
                (params.permutation & ~kWorldKindBit) | world_bit};

  Traced traced = create_tracing_resources(graph, f.plan, accumulate, *this);
  // Comes before the shading pass, so texels that pass leaves unwritten hold the clear value and
  // not old memory.
  rg::PassBuilder(graph, std::string(kClearPass)).clear_texture_unchecked(traced.incoming_radiance);
  // The next three passes form a chain: binning reads the directions, and the trace reads the
  // directions and the bins.
  record_directions(graph, f, traced);
  record_binning(graph, f, traced);
  record_trace(graph, f, traced);
  // The neural cache's answers hold the hits' shadowing already.
  BindingStep nrc_queries;
  // Cache queries take precedence over the occlusion pass. If prepare_queries returns an empty
  // step, there is neither occlusion nor injection this frame.
  if (inputs.nrc && inputs.nrc->prepare_queries) {
    nrc_queries = inputs.nrc->prepare_queries(graph);
  } else if (kSpecularOcclusion.get()) {
    // Must be stored before hit shading is recorded, which binds the mask only if it is present.
    traced.shadow_mask = record_occlusion(graph, f, traced);
  }
  record_hit_shading(graph, f, traced, nrc_queries);
  // Runs after hit shading because it is handed the incoming radiance that pass writes. A
  // non-empty query step implies that inputs.nrc is set, so the pointer can be dereferenced.
  if (nrc_queries && inputs.nrc->inject) {
    inputs.nrc->inject(
        {&graph, &shaders, &traced.incoming_radiance, &traced.hit_vbuffer, f.plan.trace[0], f.plan.trace[1]});
  }

  // Accumulation is tested first, so the denoise toggle has no effect while accumulating.
  if (accumulate) return record_accumulation(graph, f, *this, std::move(traced));
  if (kDenoiseReflections.get()) return record_restir(graph, f, *this, std::move(traced));
  // With both modes off the output is the shaded radiance itself, at trace resolution and not at
  // full resolution as in the other two modes.
  RaytracedReflectionsOutput out{std::move(traced.incoming_radiance), {}};
  out.debug_textures.push_back(std::move(traced.directions));
  out.debug_textures.push_back(std::move(traced.hit_distance));
  return out;
}

}  // namespace tavik_ray_traced_reflections
