/*
 * Keeps one radiance cache at a time in a variant and switches it as the frame's request changes.
 * `choose` settles which alternative is held, `frame_bindings` reads that alternative to fill the
 * tracers' inputs, and `train` and `editor_window` act only on a neural cache. The hash grid is
 * made lazily in `prepare_hash_grid`, not when it is chosen. Failure to make a neural cache is
 * remembered by request, so the costly attempt and its log line do not repeat each frame.
 */
#include "orsane_path_tracing_frame/path_tracer_radiance_cache.hpp"

#include <cmath>
#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"

namespace orsane_path_tracing_frame {

namespace rg = tavik_render_graph;
namespace rc = tavik_radiance_cache;

namespace {

constexpr const char* kLogTarget = "orsane_path_tracing_frame";
// Frames a slot of the hash grid may stay unused before the grid purges it.
constexpr std::uint32_t kMaxEntryAge = 64;

}  // namespace

std::uint32_t hash_grid_capacity(std::uint32_t width, std::uint32_t height, float fraction) {
  // In single precision, as the fraction is kept: 3840 × 0.1 is 384 entries.
  const float wanted = std::ceil(static_cast<float>(width) * static_cast<float>(height) * fraction);
  // NaN needs its own test because it compares false with everything and would reach the integer
  // cast, which is undefined for it. A zero extent or a negative fraction ends here too.
  if (std::isnan(wanted) || wanted <= 0.0f) return 0;
  // As a float this literal rounds to 4294967296, and the next float below is 4294967040, so
  // whatever passes this test fits the cast. For example, 1920 × 1080 × 0.1 gives 207360.
  if (wanted >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(wanted);
}

std::optional<rc::HashGridCache> prepare_hash_grid(RadianceCacheState& state, rg::RenderGraph& graph,
                                                   const tavik_shader_database::ShaderPipelineSource& shaders,
                                                   const tavik_camera::CameraMatrices& camera,
                                                   std::uint32_t frame_counter, std::uint32_t width,
                                                   std::uint32_t height) {
  // Switching the toggle off drops the cache and its contents; switching it on again starts from a
  // new one.
  if (!rc::kKeepCache.get()) {
    state.cache.reset();
    state.capacity = 0;
    return std::nullopt;
  }
  const std::uint32_t capacity = hash_grid_capacity(width, height, state.fraction);
  // The second test matters when the capacity is 0 on the first frame: it equals the initial value
  // although no cache exists yet.
  if (capacity != state.capacity || !state.cache) {
    state.cache.reset();
    // The grid settings are read only when the cache is made, so a changed toggle takes effect at
    // the next remake, not on the next frame.
    const rc::RadianceCacheSettings settings = rc::RadianceCacheSettings::from_toggles();
    state.cache.emplace(graph.store(), rc::RadianceCacheCreateInfo{.grid_float_a = settings.grid_float_a,
                                                                   .grid_count_a = settings.grid_count_a,
                                                                   .grid_count_b = settings.grid_count_b,
                                                                   .grid_float_b = settings.grid_float_b,
                                                                   .max_entry_age = kMaxEntryAge,
                                                                   .path_capacity = capacity});
    state.capacity = capacity;
  }
  if (capacity == 0) return std::nullopt;
  const glm::vec4& position = camera.position;
  // glm matrices are indexed by column, so this is the camera's view-space z axis in world space.
  const glm::vec4 view_axis = camera.view_to_world[2];
  return state.cache->create_buffers(
      graph, shaders, {{position.x, position.y, position.z}, {view_axis.x, view_axis.y, view_axis.z}}, frame_counter);
}

PathTracerRadianceCache::Kind PathTracerRadianceCache::kind() const {
  if (std::holds_alternative<tavik_nrc::NeuralRadianceCache>(slot_)) return Kind::Neural;
  if (std::holds_alternative<RadianceCacheState>(slot_)) return Kind::HashGrid;
  return Kind::Empty;
}

void PathTracerRadianceCache::choose(bool nrc_enabled, const NrcRequest& request, rg::RenderGraph& graph,
                                     tavik_render_backend_api::Device& device) {
  // Forgetting the refusal here is what lets switching the toggle off and on retry the same
  // request. A hash grid already in the slot is left alone, as assigning a new state would throw
  // away its cache.
  if (!nrc_enabled) {
    refused_.reset();
    if (kind() != Kind::HashGrid) slot_ = RadianceCacheState{};
    return;
  }
  if (const tavik_nrc::NeuralRadianceCache* cache = neural(); cache != nullptr) {
    // The tracers' buffers follow the render extent: a cache made for another
    // extent cannot take this frame's queries.
    const tavik_nrc::Resolution made_for = cache->create_info().inference_resolution;
    // Only the size forces a new cache. Changed samples, bounces or deferral keep this one and
    // reach it through `apply_config` in `frame_bindings`.
    if (made_for == tavik_nrc::Resolution{request.width, request.height}) return;
  }
  // An empty `refused_` equals no request. After a refusal at 1920 × 1080 with 3 bounces, the same
  // request returns here every frame, while 4 bounces gets a new attempt.
  if (refused_ == request) {
    if (kind() != Kind::HashGrid) slot_ = RadianceCacheState{};
    return;
  }
  refused_.reset();
  const tavik_nrc::NrcCreateInfo info = tavik_nrc::NrcCreateInfo::from_toggle(
      request.width, request.height, request.deferred, request.spp, request.bounces);
  // The old cache goes before the new one is made.
  if (kind() == Kind::Neural) slot_ = std::monostate{};
  // A hash grid in the slot stays there during the attempt, so a failure goes on with its
  // contents; only success replaces it.
  auto made = tavik_nrc::NeuralRadianceCache::create(info, graph, device);
  if (!made) {
    TAVIK_ERROR(kLogTarget, "{}: {}; tracing with the hash-grid cache", kNrcCreateFailure, made.error());
    refused_ = request;
    if (kind() != Kind::HashGrid) slot_ = RadianceCacheState{};
    return;
  }
  slot_.emplace<tavik_nrc::NeuralRadianceCache>(std::move(*made));
  // The report is limited to once per cache, so a new cache may report its own refusal.
  config_refusal_reported_ = false;
}

PathTracerCacheBindings PathTracerRadianceCache::frame_bindings(
    rg::RenderGraph& graph, tavik_render_backend_api::Device& device,
    const tavik_shader_database::ShaderPipelineSource& shaders, const tavik_camera::CameraMatrices& camera,
    std::uint32_t frame_counter, const tavik_nrc::NrcSceneBounds& scene_bounds, const NrcRequest& request) {
  if (tavik_nrc::NeuralRadianceCache* cache = neural(); cache != nullptr) {
    // The configuration is applied before the frame buffers are created, so those come from the
    // cache as it stands after this frame's edits. A later success does not clear the reported
    // flag.
    if (auto applied = cache->apply_config(graph, device, scene_bounds, request.deferred, request.spp, request.bounces);
        !applied && !config_refusal_reported_) {
      TAVIK_ERROR(kLogTarget, "{}", applied.error());
      config_refusal_reported_ = true;
    }
    return {.hash_grid = std::nullopt,
            .nrc_frame_buffers =
                cache->create_frame_buffers(graph, tavik_nrc::NrcFrameMode::InferenceAndTraining, kNrcFrameLabel),
            .cache_value = 0.0f,
            .nrc_value = tavik_wavefront_path_tracer::kNrcScalar.get(),
            .cache_flag = false,
            .nrc_flag = tavik_wavefront_path_tracer::kNrcFlag.get()};
  }
  auto* state = std::get_if<RadianceCacheState>(&slot_);
  // Fails when `choose` has not run, since the slot is then still empty.
  TAVIK_ASSERT(state != nullptr, "Impossible case while creating bindings for path tracer radiance cache");
  // `hash_grid` can be none here, with the keep toggle off or a capacity of 0, while `cache_value`
  // still carries the fraction.
  return {.hash_grid = prepare_hash_grid(*state, graph, shaders, camera, frame_counter, request.width, request.height),
          .nrc_frame_buffers = std::nullopt,
          .cache_value = state->fraction,
          .nrc_value = 0.0f,
          .cache_flag = rc::kTracerFlag.get(),
          .nrc_flag = false};
}

bool PathTracerRadianceCache::editor_window(tavik_interface::ExtendedContext& ui, bool* open, rg::RenderGraph& graph,
                                            tavik_render_backend_api::Device& device,
                                            const tavik_shader_database::ShaderPipelineSource& shaders) {
  tavik_nrc::NeuralRadianceCache* cache = neural();
  // Returns before `open` is touched, so the window's open state survives while another cache is
  // in use.
  if (cache == nullptr) return false;
  bool changed = false;
  tavik_nrc::NeuralRadianceCache::editor_window(ui, open, *cache, changed, shaders, graph, device);
  return changed;
}

// `buffers` are those `frame_bindings` gave out for this frame, and the tracing passes must be
// recorded first, as they fill them. The result of training is dropped on purpose.
void PathTracerRadianceCache::train(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                                    const tavik_nrc::NrcBindings& buffers) {
  if (tavik_nrc::NeuralRadianceCache* cache = neural(); cache != nullptr) (void)cache->train(graph, shaders, buffers);
}

}  // namespace orsane_path_tracing_frame
