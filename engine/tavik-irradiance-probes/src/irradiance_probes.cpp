/*
 * Keeps a grid of light probes around the camera and records the render-graph passes that update
 * it. Recentering reads the grid toggles, snaps the origin to whole probe steps and accumulates
 * the scroll; the update then works from that state, so it has to come second. It plans the sizes,
 * declares the persistent atlases and state buffer, and records classify, trace, post-classify and
 * the two atlas passes in that order, with a per-frame ray-data texture carrying the trace's
 * results to the passes after it. If the device cannot trace rays or the grid is too large, it
 * warns once and returns nothing before any pass is recorded.
 */
#include "tavik_irradiance_probes/irradiance_probes.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_irradiance_probes/toggles.hpp"
#include "tavik_profiler/scope.hpp"

namespace tavik_irradiance_probes {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// Rounds up so that a partly filled last group is still dispatched: kGroupSize items need one
// group, one more item needs two, and 0 items need none. The 64-bit parameter lets a probe and ray
// product arrive unwrapped.
std::uint32_t groups_of(std::uint64_t items) {
  return static_cast<std::uint32_t>((items + kGroupSize - 1) / kGroupSize);
}

// The largest f32 below 2^31; anything at or above saturates.
constexpr float kInt32Limit = 2147483520.0f;

// Casting NaN or an out-of-range float to an integer is undefined in C++, so those cases are
// settled before the cast. Positive infinity gives 2147483647 and NaN gives 0.
std::int32_t saturating_int(float value) {
  if (std::isnan(value)) return 0;
  if (value >= kInt32Limit) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Signed overflow is undefined, whereas unsigned addition wraps, so the sum is formed unsigned:
// 2147483647 + 1 gives -2147483648.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

rg::TextureDesc atlas_desc(std::array<std::uint32_t, 2> extent, api::TextureFormat format) {
  return rg::TextureDesc::create(rg::TextureDimension::d2(extent[0], extent[1]), format,
                                 api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
}

// Runs `step` and checks it bound `count` slots; an absent step binds `count` empty ones.
rg::PassBuilder bind_exactly(rg::PassBuilder builder, const BindingStep& step, std::size_t count, const char* what) {
  if (!step) return std::move(builder).bind_empty_n(count);
  // Counted before the builder is moved into the step, since afterwards only the returned builder
  // can be inspected.
  const std::size_t before = builder.record().bindings.size();
  rg::PassBuilder bound = step(std::move(builder));
  if (bound.record().bindings.size() != before + count) {
    tavik_panic(std::string("assertion failed: the ") + what + " bind " + std::to_string(count) +
                " slots, as the probe trace reads them");
  }
  return bound;
}

}  // namespace

// Centres the grid on the camera, then rounds down to a multiple of the spacing, so the origin
// moves in whole probe steps. With camera 0, 24 probes and spacing 6, the half extent is 69, -69 /
// 6 is -11.5, and the origin becomes -12 * 6 = -72. The count must be at least 1, because count -
// 1 is unsigned; read_grid_toggles sees to that.
float snapped_origin(float camera, std::uint32_t count, float spacing) {
  const float half_extent = static_cast<float>(count - 1u) * spacing * 0.5f;
  return std::floor((camera - half_extent) / spacing) * spacing;
}

// Rounds rather than truncates, because both origins are float products and their quotient may
// land just short of a whole number. A jump too long for an int32 saturates.
std::int32_t probe_steps(float from, float to, float spacing) {
  return saturating_int(std::round((to - from) / spacing));
}

// Tiles of x and y share the atlas width, and z runs down its height. Counts of {24, 8, 24} give
// 4608 probes, an irradiance atlas of 1536x192 and a visibility atlas of 3072x384. The products
// are 32-bit, which is why update calls fits_device_limits first.
ProbePlan plan_probes(UInt3 counts, std::uint32_t rays_per_probe) {
  ProbePlan plan{.counts = counts, .rays_per_probe = rays_per_probe};
  plan.probe_count = counts[0] * counts[1] * counts[2];
  plan.irradiance_extent = {counts[0] * counts[1] * kIrradianceTile, counts[2] * kIrradianceTile};
  plan.visibility_extent = {counts[0] * counts[1] * kVisibilityTile, counts[2] * kVisibilityTile};
  plan.ray_data_extent = {rays_per_probe, plan.probe_count};
  plan.probe_groups = groups_of(plan.probe_count);
  plan.trace_groups = groups_of(std::uint64_t{plan.probe_count} * rays_per_probe);
  return plan;
}

bool fits_device_limits(UInt3 counts, std::uint32_t rays_per_probe) {
  // In 64 bits: counts from a toggle file may be anything, and their products must not wrap.
  const std::uint64_t row = std::uint64_t{counts[0]} * counts[1];
  const std::uint64_t probes = row * counts[2];
  const std::uint64_t trace_groups = (probes * rays_per_probe + kGroupSize - 1) / kGroupSize;
  // Visibility tiles are the larger kind, so an irradiance atlas fits whenever this one does. Rays
  // and probes are each held to the texture limit because the ray-data texture is one texel wide
  // per ray and one row high per probe.
  return row * kVisibilityTile <= kMaxTextureExtent &&
         std::uint64_t{counts[2]} * kVisibilityTile <= kMaxTextureExtent && rays_per_probe <= kMaxTextureExtent &&
         probes <= kMaxTextureExtent && trace_groups <= kMaxGroupCount;
}

// The permutation's ray-query bit is a preference, not a demand. Inline wins if it is wanted and
// supported, then the pipeline, then inline even when it was not asked for; a device with neither
// gives nullopt.
std::optional<TraceForm> trace_form(const api::DeviceCapabilities& capabilities, std::uint32_t permutation) {
  const bool wants_inline = (permutation & kRayQueryBit) != 0;
  if (wants_inline && capabilities.supports_inline_ray_tracing) return TraceForm::Inline;
  if (capabilities.supports_pipeline_ray_tracing) return TraceForm::Pipeline;
  if (capabilities.supports_inline_ray_tracing) return TraceForm::Inline;
  return std::nullopt;
}

// Replaces the world-kind bit and makes the ray-query bit follow the form actually chosen, which
// may differ from the one requested. `world_kind` must be 0 or 1, as a larger value would spill
// into the bits above; record_trace asserts this before calling.
std::uint32_t trace_permutation(std::uint32_t permutation, std::uint32_t world_kind, TraceForm form) {
  const std::uint32_t kind_bit = 1u << kWorldKindShift;
  std::uint32_t bits = (permutation & ~kind_bit) | (world_kind << kWorldKindShift);
  return form == TraceForm::Inline ? bits | kRayQueryBit : bits & ~kRayQueryBit;
}

// The handles are allocated once and kept with the object, so every later graph asks for the same
// three resources. Reading the toggles here gives the volume nonzero counts before the first
// recenter.
IrradianceProbes::IrradianceProbes(rg::RenderGraphPersistentStore& store) {
  const std::vector<rg::RenderGraphPersistentHandle> handles = store.allocate_persistent_handles(3);
  irradiance_atlas_handle = handles[0];
  visibility_atlas_handle = handles[1];
  probe_state_handle = handles[2];
  read_grid_toggles();
}

void IrradianceProbes::read_grid_toggles() {
  probe_counts = kProbeCounts.get();
  // A count of 0 would leave the atlases and the state buffer empty; toggle
  // files can hold one, the panel cannot.
  bool empty = false;
  for (std::uint32_t& count : probe_counts) {
    if (count == 0) {
      count = 1;
      empty = true;
    }
  }
  // The exchange sets the flag as it tests it, and it runs only for an empty grid, so the warning
  // appears once per volume even though the toggles are read on every recenter.
  if (empty && !std::exchange(warned_empty_grid_, true)) {
    TAVIK_WARN(kLogTarget, "Probe counts of 0 are used as 1: the probe grid needs a probe on every axis");
  }
  const float spacing = kProbeSpacing.get();
  probe_spacing = {spacing, spacing, spacing};
}

std::uint32_t IrradianceProbes::read_rays_per_probe() {
  const std::uint32_t rays = kRaysPerProbe.get();
  if (rays != 0) return rays;
  if (!std::exchange(warned_no_rays_, true)) {
    TAVIK_WARN(kLogTarget, "Rays per probe of 0 is used as 1: a probe needs a ray to be updated");
  }
  return 1;
}

// Moves the grid to the camera and records how far it went. scroll_delta holds this call's steps
// alone, while scroll_offset sums them over all calls. With 2 probes of spacing 1, a camera going
// from x = 0.5 to 1.5 moves the origin from 0 to 1, for a delta of 1.
void IrradianceProbes::recenter(const Float3& camera_position) {
  read_grid_toggles();
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const float snapped = snapped_origin(camera_position[axis], probe_counts[axis], probe_spacing[axis]);
    // Needs the previous origin, so it must come before `origin` is overwritten below.
    const std::int32_t delta = probe_steps(origin[axis], snapped, probe_spacing[axis]);
    scroll_offset[axis] = wrapping_add(scroll_offset[axis], delta);
    scroll_delta[axis] = delta;
    origin[axis] = snapped;
  }
}

namespace {

// The handles one graph uses for the three persistent resources, along with what has to be started
// afresh.
struct Atlases {
  rg::RenderGraphTexture irradiance;
  rg::RenderGraphTexture visibility;
  rg::RenderGraphBuffer state;
  // Set for the state buffer alone, since it decides the clear pass; `reset` is raised by a loss
  // of any of the three.
  bool state_is_new = false;
  std::uint32_t reset = 0;
};

Atlases declare_atlases(rg::RenderGraph& graph, const IrradianceProbes& probes, const ProbePlan& plan) {
  auto [irradiance, irradiance_kept] =
      graph.persistent_texture(probes.irradiance_atlas_handle, "Irradiance Probe Atlas",
                               atlas_desc(plan.irradiance_extent, api::TextureFormat::R11g11b10Ufloat));
  auto [visibility, visibility_kept] =
      graph.persistent_texture(probes.visibility_atlas_handle, "Visibility Probe Atlas",
                               atlas_desc(plan.visibility_extent, api::TextureFormat::R16g16Sfloat));
  // One 32-bit word per probe, with the size computed in 64 bits.
  auto [state, state_kept] =
      graph.persistent_buffer(probes.probe_state_handle, "Irradiance Probe State", std::uint64_t{plan.probe_count} * 4,
                              api::MemoryLocation::GpuOnly, api::BufferUsage::Storage);
  // The three resources describe the same probes, so losing one, for example after a change of
  // counts, resets the whole volume.
  const bool reset = !irradiance_kept || !visibility_kept || !state_kept;
  return {std::move(irradiance), std::move(visibility), std::move(state), !state_kept, reset ? 1u : 0u};
}

// Records the pass that fills `ray_data`. The bindings are read by position, so their order here
// has to match the trace shaders: constants, frame, acceleration structure, world, scene, sky,
// state, atlases and last the output.
void record_trace(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                  const IrradianceProbesInputs& inputs, TraceForm form, const ProbePlan& plan,
                  const IrradianceProbesConstants& constants, const ProbeFrameConstants& frame, const Atlases& atlases,
                  const rg::RenderGraphTexture& ray_data) {
  const std::uint32_t kind = inputs.world_bindings.kind;
  // Checked before `kind` indexes the count table and before it is packed into a single
  // permutation bit.
  TAVIK_ASSERT(kind < kWorldBindingCounts.size(), "assertion failed: the world kind is 0 or 1");
  rg::PassBuilder trace =
      rg::PassBuilder(graph, "Irradiance Probe Trace").constants(constants).constants(frame).read(*inputs.tlas);
  trace = bind_exactly(std::move(trace), inputs.world_bindings.bind_to_pass, kWorldBindingCounts[kind],
                       "ray-tracing world bindings");
  trace = bind_exactly(std::move(trace), inputs.scene_bindings, kSceneBindingCount, "scene bindings");
  trace = tavik_sky::Sky::bind_resources(std::move(trace), *inputs.sky)
              .read(atlases.state)
              .read(atlases.irradiance)
              .read(atlases.visibility)
              .write(ray_data);
  const auto features =
      static_cast<tavik_shader_database::ShaderFeatureFlags>(trace_permutation(inputs.permutation, kind, form));
  // Inline tracing is a compute dispatch and counts groups, whereas the pipeline form below
  // launches one ray per item: 4608 probes of 64 rays make a launch 294,912 wide.
  if (form == TraceForm::Inline) {
    std::move(trace).dispatch(shaders.get_pipeline_with_features("irradiance-probe-trace", features), plan.trace_groups,
                              1, 1);
    return;
  }
  const std::shared_ptr<api::Pipeline> pipeline =
      shaders.get_pipeline_with_features("irradiance-probe-trace-pipeline", features);
  const rg::MutRenderGraphHandle sbt = graph.import_shared_resource(
      "Irradiance Probe Sbt", pipeline, {.hit_group_entries = {2}, .miss_entries = {1}, .ray_generation_entry = 0});
  std::move(trace).raytrace(pipeline, sbt, plan.probe_count * plan.rays_per_probe, 1, 1);
}

}  // namespace

// Expects recenter to have run for this frame: the origin, counts, spacing and scroll come from
// the members, while rays, gamma and hysteresis are read from their toggles here. An empty result
// means that nothing was added to the graph.
std::optional<IrradianceProbesOutput> IrradianceProbes::update(
    const api::DeviceCapabilities& capabilities, rg::RenderGraph& graph,
    const tavik_shader_database::ShaderPipelineSource& shaders, const IrradianceProbesInputs& inputs) {
  TAVIK_PROFILE_SCOPE("IrradianceProbes::update");
  const std::optional<TraceForm> form = trace_form(capabilities, inputs.permutation);
  if (!form) {
    if (!std::exchange(warned_untraceable_, true)) {
      TAVIK_WARN(kLogTarget, "The device traces rays neither inline nor by pipeline: the probes are not updated");
    }
    return std::nullopt;
  }
  // Asserted only once a trace form is known, so a device without ray tracing returns above
  // without looking at these pointers.
  TAVIK_ASSERT(inputs.tlas != nullptr && inputs.sky != nullptr,
               "assertion failed: the probes are given the top-level acceleration structure and the sky");
  const std::uint32_t rays = read_rays_per_probe();
  // Has to precede plan_probes, whose products are 32-bit and could wrap for oversized counts.
  if (!fits_device_limits(probe_counts, rays)) {
    if (!std::exchange(warned_too_large_, true)) {
      TAVIK_WARN(kLogTarget,
                 "{}x{}x{} probes of {} rays exceed what the device can hold or launch: the probes are not updated",
                 probe_counts[0], probe_counts[1], probe_counts[2], rays);
    }
    return std::nullopt;
  }
  const ProbePlan plan = plan_probes(probe_counts, rays);
  Atlases atlases = declare_atlases(graph, *this, plan);
  const IrradianceProbesConstants constants{
      .origin = origin,
      .probe_spacing = probe_spacing,
      .probe_counts = probe_counts,
      .probe_count = plan.probe_count,
      .scroll_offset = scroll_offset,
      .scroll_delta = scroll_delta,
      .irradiance_gamma = kIrradianceGamma.get(),
      .hysteresis = kHysteresis.get(),
      .rays_per_probe = plan.rays_per_probe,
  };
  const ProbeFrameConstants frame{inputs.frame_value, atlases.reset};

  // A new buffer has no defined contents, so it is zeroed before classify uses it. If only an
  // atlas was lost, the state is not cleared, and the passes learn of it through the reset flag.
  if (atlases.state_is_new) rg::PassBuilder(graph, "Clear Probe State").clear_buffer(atlases.state, 0);
  // Comes before the trace, which reads the state written here.
  rg::PassBuilder(graph, "Irradiance Probe Classify")
      .constants(constants)
      .constants(inputs.world_bounds_min)
      .constants(inputs.world_bounds_max)
      .constants(atlases.reset)
      .write(atlases.state)
      .dispatch(shaders.get_pipeline("irradiance-probe-classify"), plan.probe_groups, 1, 1);

  const rg::RenderGraphTexture ray_data = graph.create_texture(
      "Irradiance Probe Ray Data", atlas_desc(plan.ray_data_extent, api::TextureFormat::R16g16b16a16Sfloat));
  // Recorded before the atlas updates, so the trace reads the irradiance and visibility left by
  // the previous update.
  record_trace(graph, shaders, inputs, *form, plan, constants, frame, atlases, ray_data);

  rg::PassBuilder(graph, "Irradiance Probe Post-Classify")
      .constants(constants)
      .read(ray_data)
      .write(atlases.state)
      .dispatch(shaders.get_pipeline("irradiance-probe-post-classify"), plan.probe_groups, 1, 1);
  // Dispatches one group per probe, unlike the classify passes, where a group covers kGroupSize
  // probes.
  rg::PassBuilder(graph, "Irradiance Probe Update Irradiance")
      .constants(constants)
      .constants(frame)
      .read(ray_data)
      .write(atlases.irradiance)
      .dispatch(shaders.get_pipeline("irradiance-probe-update-irradiance"), plan.probe_count, 1, 1);
  rg::PassBuilder(graph, "Irradiance Probe Update Visibility")
      .constants(constants)
      .constants(frame)
      .read(ray_data)
      .write(atlases.visibility)
      .dispatch(shaders.get_pipeline("irradiance-probe-update-visibility"), plan.probe_count, 1, 1);

  // The constants go out with the handles so that a consumer looks up probes with the same origin
  // and scroll that this update used.
  return IrradianceProbesOutput{constants, std::move(atlases.irradiance), std::move(atlases.visibility),
                                std::move(atlases.state)};
}

}  // namespace tavik_irradiance_probes
