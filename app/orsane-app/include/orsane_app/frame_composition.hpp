#pragma once
// The composition of one application frame after the events are dispatched:
// frame clock, camera, world update, one render graph holding the scene, the
// display output and its compilation, execution, presentation, counters and
// pacing. `FrameComposer::compose` runs the steps in their fixed order, each
// behind its gate; a step whose component the program does not have yet
// (sky, colour management, exposure, post-processing, upscaler, light
// sampling, the built-in renderers) is skipped in place, so the component
// plugs in where its step stands.
//
// Two seams let other libraries take part without this one knowing them:
// - `SceneRenderer`, registered per benchmark kind in `SceneRenderers`, draws
//   the scene into the frame's graph (nothing is registered by default; the
//   scene output is then the cleared frame);
// - `RunFrameHooks`, implemented by the benchmark runner, advances camera
//   sequences, updates a running benchmark or photo mode and records frames.
//
// Render thread only; the composer is owned by the render-thread runner.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orsane_app/app_flow.hpp"
#include "orsane_app/determinism.hpp"
#include "orsane_app/frame_interface.hpp"
#include "orsane_app/frame_limiter.hpp"
#include "orsane_app/frame_resolution.hpp"
#include "orsane_app/output_recording.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_benchmark_camera/bounded_camera_driver.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_frame/focus_pick.hpp"
#include "orsane_frame/image_quality.hpp"
#include "orsane_frame/reference_crop.hpp"
#include "tavik_acceleration_structures/native.hpp"
#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_camera/settings_ui.hpp"
#include "tavik_color_space/texture_data_converter.hpp"
#include "tavik_debug_composer/debug_composer.hpp"
#include "tavik_debug_renderer/debug_renderer.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_global_time/global_time.hpp"
#include "tavik_input/input_tracker.hpp"
#include "tavik_material_api/material_model.hpp"
#include "tavik_post/color_management.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api_types/profiling.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_pass_bloom/bloom.hpp"
#include "tavik_render_pass_exposure/exposure.hpp"
#include "tavik_scene_runtime/raster_world.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"
#include "tavik_upscaling/upscaler.hpp"

namespace tavik_neubtf {
class NeuBtf;
}  // namespace tavik_neubtf

namespace tavik_light_sampling {
struct CdfHierarchy;
}

namespace orsane_hardware_metrics {
class HardwareMetricsCollector;
}

namespace orsane_developer_windows {
class DeveloperGroups;
}  // namespace orsane_developer_windows

namespace orsane_app {

class LightSamplingStep;
class SelectionTools;

// 43e57067fd006f6a: the camera sequence stands still.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kCameraSequenceOff;

// --- Per-frame values ----------------------------------------------------------

// Whether the 3D scene is visible: in a running benchmark, in the free scene,
// and in a photo mode unless it is in its settings state 3.
bool scene_shown(ScreenKind screen, std::optional<std::uint8_t> photo_mode_state);

// The box the photo-mode camera flies in: the scene's bounds (minimum, then
// maximum corner) grown to take in the camera, so a camera that starts outside
// the scene can come back to it but goes no further out.
orsane_benchmark_camera::CameraBox photo_camera_box(const std::array<float, 6>& scene_bounds,
                                                    const glm::vec3& camera_position);

enum class WorldUpdate : std::uint8_t {
  Full,           // World::update
  StreamingOnly,  // World::streaming_update
  None,
};
// The world update of a frame. While the scene is hidden only streaming
// advances, except with the demo toggle on, where one full update follows each
// request (`pending_full`, consumed here) and nothing otherwise.
WorldUpdate choose_world_update(bool scene_shown, bool kvf_demo, bool& pending_full);

// The horizontal field of view for a vertical one, both in radians.
float horizontal_fov(float vertical_radians, float aspect_ratio);

// The image-quality samples a frame hands to the running benchmark: those
// `held` since the last frame it saw, then the ones `collected` this frame, in
// frame order. A frame the benchmark does not see (its slot's frame still on
// the GPU) keeps them all in `held` for the next one, so every measured frame
// reaches its row whatever the GPU's latency; outside a running benchmark
// nothing is kept.
std::vector<std::pair<float, float>> hand_on_image_quality(std::vector<std::pair<float, float>>& held,
                                                           std::vector<std::pair<float, float>> collected,
                                                           bool run_running, bool benchmark_sees_frame);

// The clock the world's animated meshes (wind, water) read: the frame clock
// less the time the animations stood paused. While `paused` it stands where
// it was; after a pause it goes on from there, without a jump. None while it
// equals the frame clock (it never paused).
class AnimationClock {
 public:
  std::optional<tavik_global_time::Duration> advance(tavik_global_time::Duration elapsed, bool paused);

 private:
  std::optional<tavik_global_time::Duration> held_;
  tavik_global_time::Duration behind_{};
};

// The counters a frame advances once it is presented. While paused at the
// command line's stop frame the frame index stays, so time-driven effects
// (camera jitter, temporal accumulation) hold still.
struct FrameCounters {
  std::uint32_t frame_index = 0;
  std::uint64_t presented = 0;
  bool paused = false;
  std::optional<std::uint32_t> stop_at_frame;

  // Sets `paused` once the frame index reaches the stop frame.
  void check_stop_frame() {
    if (stop_at_frame && frame_index == *stop_at_frame) paused = true;
  }
  void advance() {
    ++presented;
    if (!paused) ++frame_index;
  }
};

// A run's first view, drawn again before the run sees a frame until its
// virtual-texture pages have settled: until kQuietServices services in a row
// that read the view's feedback requested nothing and had no page on its way,
// at most kMostFrames frames. Judged by the requests, not by how full the
// feedback is, since every lookup names its page, resident or not; and a page
// one frame's jittered samples asked for may still arrive many frames later.
class FirstViewSettling {
 public:
  static constexpr std::uint32_t kQuietServices = 4;
  static constexpr std::uint32_t kMostFrames = 48;

  void start() {
    active_ = true;
    frames_ = 0;
    quiet_ = 0;
  }
  bool active() const { return active_; }
  // The view's frames drawn so far.
  std::uint32_t frames() const { return frames_; }
  // Whether the last frame ended it by its quiet services rather than the bound.
  bool settled() const { return quiet_ >= kQuietServices; }
  // One frame of the view whose service read `feedback_reads` read-backs and
  // requested or still awaits `requested` pages; true when it ends the settling.
  bool frame(std::uint32_t feedback_reads, std::uint32_t requested) {
    if (!active_) return false;
    ++frames_;
    if (requested > 0) {
      quiet_ = 0;
    } else if (feedback_reads > 0) {
      ++quiet_;
    }
    if (quiet_ >= kQuietServices || frames_ >= kMostFrames) active_ = false;
    return !active_;
  }
  // Whether `published` texture pages that arrived in a frame, `unshown` of
  // them where nothing of their texture was resident, spoil the samples a
  // still image accumulated. Once the view has settled, a page that refines
  // a coarser level already shown does not: every camera hit that reads a
  // texel names its page, so the camera samples that read the coarser level
  // in its place are only those taken between its first request and its
  // arrival, a few frames, and that level holds the mean of the same texels.
  // While the view settles, after it gave up at the bound, or without a
  // settling, every page does; as does a page where nothing was shown.
  bool restarts_accumulation(std::uint32_t published, std::uint32_t unshown) const {
    if (published == 0) return false;
    return active_ || !settled() || unshown > 0;
  }

 private:
  bool active_ = false;
  std::uint32_t frames_ = 0;
  std::uint32_t quiet_ = 0;
};

// --- Scene renderers ------------------------------------------------------------

struct SceneRenderContext {
  tavik_render_backend_api::Device& device;
  const tavik_shader_database::ShaderPipelineSource& shaders;
  // This frame's scene resources as the world imported them into the graph.
  const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& scene_bindings;
  // The updated world the bindings come from (its hierarchy and streamed meshes).
  const tavik_scene_runtime::world::World& world;
  const tavik_camera::Camera& camera;
  // The size the scene is drawn at (the camera's viewport): the running
  // benchmark's render resolution times its scale, else the display's size.
  std::uint32_t render_width = 0;
  std::uint32_t render_height = 0;
  std::uint32_t frame_index = 0;
  std::uint64_t random_value = 0;  // this frame's value of the frame's random sequence
  // Reprojecting passes (TAA) drop their history this frame: a camera cut. A
  // moving camera only resets what accumulates a still image (`accumulation`).
  bool history_reset = false;
  // This frame's sky, for every pass that shades with it (Sky::bind_resources).
  const tavik_sky::SkyResources* sky = nullptr;
  // This frame's CDF hierarchy over the emissive triangles
  // (CdfHierarchy::bind_to_pass); none without emissive geometry.
  const tavik_light_sampling::CdfHierarchy* light_sampling = nullptr;
  // The blue-noise tables as imported into this frame's graph.
  const tavik_blue_noise::BlueNoiseGraphBuffers* blue_noise = nullptr;
  // The lens of the camera the frame is drawn with (depth of field reads it).
  tavik_camera::CameraLens lens{};
  // `kFramePaused` and `kFrameFixedTiming` of this frame.
  std::uint32_t frame_flags = 0;
  // The frame's reset state: a renderer that changed what it accumulates
  // requests a reset, which every temporal pass sees from the next frame on.
  tavik_temporal_accumulation::TemporalAccumulation* accumulation = nullptr;
  // The classical raster path's draw lists, which a visibility buffer draws.
  const tavik_scene_runtime::raster_world::RasterWorld* raster_world = nullptr;
  // The model of every record in the scene bindings' material buffer (the
  // world's material database's); absent: the records are of no known model.
  std::optional<tavik_material_api::MaterialModel> material_model{};
  // The world's top level as this frame's graph already imported it, for a
  // frame drawn by two renderers (an import happens once a graph); none: the
  // renderer imports it itself.
  const tavik_render_graph::MutRenderGraphHandle* tlas{};
  // The world's neural materials: the material database's active list
  // (position i is index i + 1) and its per-slot neural index buffer. Empty
  // list or no buffer: the frame has no neural materials.
  std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>> neural_materials{};
  std::shared_ptr<tavik_render_backend_api::Buffer> neural_material_indices{};
  // The frame's own bloom levels over the part of its view this drawing
  // shows, for the image-quality reference: it takes the frame's glow in
  // place of one of its own. Absent: a renderer draws its own.
  std::optional<tavik_render_pass_bloom::BloomLevelsView> bloom_levels{};
};

// Bits of `SceneRenderContext::frame_flags`: the application's run flags.
inline constexpr std::uint32_t kFramePaused = 1U << 1;       // held at the stop frame: history stands still
inline constexpr std::uint32_t kFrameFixedTiming = 1U << 2;  // the clock steps by a fixed frame time

// What a scene renderer drew of one frame, at render resolution.
struct SceneRenderOutput {
  // A renderer that keeps only its colour returns that.
  SceneRenderOutput(tavik_render_graph::RenderGraphTexture lit) : color(std::move(lit)) {}  // implicit on purpose

  // The lit output (any format the sampled fallback upsample reads).
  tavik_render_graph::RenderGraphTexture color;
  // The frame's depth and its motion to the previous frame ("Reprojection
  // helper texture"), the upscaler's depth and motion inputs; absent from a
  // renderer that keeps neither.
  std::optional<tavik_render_graph::RenderGraphTexture> depth;
  std::optional<tavik_render_graph::RenderGraphTexture> reprojection;
  // Which triangle each pixel shows (an unsigned-integer texture the renderer
  // keeps until its next frame, for the post pass's wireframe); none from a
  // renderer that keeps no such texture.
  const tavik_render_graph::RenderGraphTexture* surface_ids = nullptr;
  // Further textures of the frame for the texture viewer.
  std::vector<tavik_render_graph::RenderGraphTexture> debug_textures;
  // The blurred levels of the frame's bloom; none from a renderer that drew none.
  std::optional<tavik_render_graph::RenderGraphTexture> bloom_levels;
};

// Draws the scene of one frame into the frame's graph and returns what it drew.
class SceneRenderer {
 public:
  virtual ~SceneRenderer() = default;
  virtual SceneRenderOutput render(tavik_render_graph::RenderGraph& graph, const SceneRenderContext& context) = 0;
  // Why the renderer cannot draw on `device`: the run ends with this text
  // before the frame is drawn. None (the default): it can.
  virtual std::optional<std::string> refusal(const tavik_render_backend_api::Device& device) const {
    static_cast<void>(device);
    return std::nullopt;
  }
  // Whether this frame's camera takes the sub-pixel jitter (a renderer that
  // resolves it temporally); asked before the camera is set for the frame.
  virtual bool jitters_camera() const { return false; }
  // Whether the renderer accumulates a still image's samples over frames (the
  // path tracers), so that a photo capture can wait for a number of them.
  virtual bool accumulates_samples() const { return false; }
  // The body of the "Rendering" menu's "Subsurface Scattering" entry: the
  // editor of the renderer's skin blur, run in the interface frame; none (the
  // default) for a renderer without one, and the entry opens nothing.
  virtual std::function<void(tavik_interface::ExtendedContext& context, bool* open)> subsurface_scattering_window() {
    return {};
  }
  // The renderer's one bloom record, which the "Rendering" menu's "Bloom"
  // window edits in place between frames; none (the default) for a renderer
  // without bloom, and the entry opens nothing.
  virtual tavik_render_pass_bloom::BloomSettings* bloom_settings() { return nullptr; }
  // The "Wavefront PT" window of the renderer's wavefront path tracer, run in
  // the interface frame; true when a change calls for an accumulation
  // restart. None (the default) for a renderer without one, and the entry opens nothing.
  virtual std::function<bool(tavik_interface::ExtendedContext& context, bool* open)> wavefront_settings_window() {
    return {};
  }
  // The "Irradiance Probes" section of the "Hybrid renderer" window: the
  // settings panel of the renderer's probe volume, run in the interface
  // frame. None (the default) for a renderer without a volume, and the
  // window leaves the section out.
  virtual std::function<void()> irradiance_probes_settings() { return {}; }
  // The "Vbuffer Rendering" section of the "Hybrid renderer" window: the
  // settings panel of the renderer's visibility buffer, run in the interface
  // frame. None (the default): the section stays empty.
  virtual std::function<void()> vbuffer_settings() { return {}; }
  // The "Rendering" menu's "Neural radiance cache" entry: the "Nrc Editor"
  // window of the renderer's neural radiance cache, drawn after `render`
  // while the interface frame is still open, so that its resets and imports
  // record into this frame's `graph`. True when an edit changed the cache,
  // which restarts the accumulation. The default has no cache and draws nothing.
  virtual bool radiance_cache_window(tavik_interface::ExtendedContext& context, bool* open,
                                     tavik_render_graph::RenderGraph& graph, tavik_render_backend_api::Device& device,
                                     const tavik_shader_database::ShaderPipelineSource& shaders) {
    static_cast<void>(context);
    static_cast<void>(open);
    static_cast<void>(graph);
    static_cast<void>(device);
    static_cast<void>(shaders);
    return false;
  }
};

// `window` as the interface frame runs it: a change it reports requests an
// accumulation reset, which the next frame sees. None for none.
std::function<void(tavik_interface::ExtendedContext& context, bool* open)> resetting_window(
    std::function<bool(tavik_interface::ExtendedContext& context, bool* open)> window,
    tavik_temporal_accumulation::TemporalAccumulation& accumulation);

// Which renderer draws the scene: the one registered for the running
// benchmark's kind, else the one registered for frames outside runs.
class SceneRenderers {
 public:
  // `kind` none: outside runs (screens, the free scene, the photo mode).
  void set(std::optional<std::uint8_t> kind, std::shared_ptr<SceneRenderer> renderer);
  SceneRenderer* find(std::optional<std::uint8_t> kind) const;
  // The second renderer the image-quality kinds draw their supersampled
  // reference with, beside the run's own (it keeps a history of its own);
  // none: those kinds cannot measure and their runs stop.
  void set_reference(std::shared_ptr<SceneRenderer> renderer) { reference_ = std::move(renderer); }
  SceneRenderer* reference() const { return reference_.get(); }

 private:
  std::map<std::optional<std::uint8_t>, std::shared_ptr<SceneRenderer>> renderers_;
  std::shared_ptr<SceneRenderer> reference_;
};

// --- Run hooks --------------------------------------------------------------------

// What a running benchmark reads of its frame.
struct BenchmarkFrame {
  const tavik_global_time::GlobalTime& time;  // the frame's timing
  std::uint32_t frame_index = 0;
  bool paused = false;  // the application's run flags
  bool fixed_timing = false;
  std::span<const tavik_render_backend_api_types::CommandBufferProfilingResult> gpu_results;
  std::uint64_t gpu_results_slot = 0;  // the frame-in-flight slot the results came from (0 to 2)
  // The frame's upscaler: its active type (-1: the fallback) and whether a
  // selection request still waits to be applied.
  std::int32_t upscaler_type = -1;
  bool upscaler_selection_pending = false;
  // The image-quality kinds' (FLIP, SSIM) pairs whose read-backs came back
  // since the last frame, oldest first; empty for the other kinds.
  std::span<const std::pair<float, float>> image_quality_samples{};
};

// What the photo mode reads of its frame.
struct PhotoModeFrame {
  const tavik_global_time::GlobalTime& time;
  const tavik_camera::Camera& camera;
  bool pointer_over_scene = false;  // the pick state
  // The renderer that drew this frame accumulates samples over frames.
  bool accumulation = false;
  // The window's input this frame and in the frame before; none without
  // input, or while the interface takes the keyboard.
  const tavik_input::InputState* input = nullptr;
  const tavik_input::InputState* previous_input = nullptr;
};

// The frame as presented, for output recording and photo captures.
struct PresentedFrame {
  tavik_render_backend_api::Device& device;
  const std::shared_ptr<tavik_render_backend_api::Texture>& output;  // the display output, after execution
  std::uint32_t frame_index = 0;
};

// The benchmark runner's part of each frame. Every hook has a neutral default
// (nothing running), so an implementation overrides what its runs need. Errors
// end `run` with the hook's text.
class RunFrameHooks {
 public:
  virtual ~RunFrameHooks() = default;

  // Given once when the hooks are set: the names the frame's GPU timing scopes are read back under.
  virtual void set_scope_names(std::shared_ptr<tavik_render_backend_api::ScopeNameInterner>) {}
  // Given once when the hooks are set: the scene the frames show (its preset cameras).
  virtual void set_scene_content(SceneContent*) {}

  // The running benchmark's kind (renderer choice, pacing); none outside a benchmark.
  virtual std::optional<std::uint8_t> benchmark_kind() const { return std::nullopt; }
  // The kind whose renderer draws the scene: the running benchmark's, else
  // the kind photo mode was started for; none: the program's own renderer.
  virtual std::optional<std::uint8_t> scene_kind() const { return benchmark_kind(); }
  // A running benchmark has finished (the score screen is up).
  virtual bool benchmark_finished() const { return false; }
  // The run's last loop has finished: what the screen shows now is its
  // results. Between loops a loop has finished but the next one follows.
  virtual bool all_loops_finished() const { return benchmark_finished(); }
  // A command-line run has drawn every frame it records: the frames that
  // follow bring the timings of the frames in flight back and draw no scene.
  virtual bool recorded_frames_drawn() const { return false; }
  // The command line's determinism check completed in the running benchmark,
  // which ends the program's run there, before the run's results.
  virtual void determinism_check_completed() {}
  // The fixed frame time a running benchmark asks of the frame clock; none:
  // the clock as the program started it.
  virtual std::optional<tavik_global_time::Duration> fixed_frame_time() const { return std::nullopt; }
  // The photo mode's state while one runs.
  virtual std::optional<std::uint8_t> photo_mode_state() const { return std::nullopt; }
  // The photo mode (in its state 5) or a stopped benchmark holds the camera still.
  virtual bool holds_camera() const { return false; }

  // Advances the camera sequence by the frame's time; true when the camera cut.
  virtual bool advance_camera_sequence(const tavik_global_time::GlobalTime&) { return false; }
  // The run samples its whole sequence in a few frames (`--frame-sampling whole-sequence`).
  virtual bool samples_whole_sequence() const { return false; }
  // Once per frame with GPU timings while a benchmark runs; may post `BenchmarkFinished`.
  virtual std::expected<void, std::string> update_benchmark(const BenchmarkFrame&, AppFlow&) { return {}; }
  // The camera the run or the photo mode drives, kept across frames (the
  // camera sequence's); null: the free camera, which flies with the window's
  // input. A photo mode in its manual state flies it with the input instead
  // of the sequence.
  virtual tavik_camera::CameraController* active_camera() { return nullptr; }
  // The driver the run camera's rig runs this frame (the sequence's pose at its current time).
  virtual std::unique_ptr<tavik_camera::CameraDriver> camera_driver() { return nullptr; }
  // The photo mode's free camera while its sequence is paused: the frame
  // renders with it and the window's input flies it; null otherwise.
  virtual tavik_camera::CameraController* free_camera() { return nullptr; }
  // Where the photo mode's click asks for a focus pick (0..1 across the view,
  // y down), until `focus_pick_issued`; the answer, a world point or none
  // for a miss, comes back through `focus_picked`.
  virtual std::optional<std::array<float, 2>> pending_focus_pick() const { return std::nullopt; }
  virtual void focus_pick_issued() {}
  virtual void focus_picked(std::optional<std::array<float, 3>>) {}
  // The running benchmark's resolution settings; none: frames are drawn at the display's size.
  virtual std::optional<FrameResolutionSettings> resolution_settings() const { return std::nullopt; }
  // An upscaler selection the runs asked for since the last frame, which the
  // frame hands its upscaler; none: the upscaler stays as it is.
  virtual std::optional<tavik_upscaling::UpscalerRequest> take_upscaler_request() { return std::nullopt; }
  // The "Camera" window's body while a camera sequence exists (its camera and
  // preset-camera picker); false when there is none and the free camera is edited.
  virtual bool camera_window(const tavik_camera::Camera&) { return false; }
  // The running hardware-metrics collector the "Hardware Metrics" window shows; null: none runs.
  virtual const orsane_hardware_metrics::HardwareMetricsCollector* hardware_metrics() const { return nullptr; }
  // Once per frame while the photo mode runs; may post `StartPhotoMode`.
  virtual void update_photo_mode(const PhotoModeFrame&, AppFlow&) {}
  // After presenting: the frame recording of a run, then the photo mode's capture.
  virtual std::expected<void, std::string> record_output(const PresentedFrame&) { return {}; }
  virtual std::expected<void, std::string> capture_photo(const PresentedFrame&) { return {}; }
};

// --- The composer -------------------------------------------------------------------

// What one frame composes into and presents.
struct FrameTarget {
  tavik_render_graph::RenderGraphPersistentStore store;
  std::shared_ptr<tavik_render_backend_api::Texture> output;  // display size, storage and render-target usage
  // Submitted right after the graph (the copy to the back buffer), and the
  // swapchain sync the submission signals for the present; both may be null.
  std::unique_ptr<tavik_render_backend_api::CommandBuffer> trailing;
  std::shared_ptr<tavik_render_backend_api::SwapchainSync> sync;
  // The window's input of the frame, for the interface; may be null.
  const tavik_input::InputState* input = nullptr;
  // The window's swapchain and this frame's back buffer, for the render
  // settings window; null when headless.
  const tavik_render_backend_api::Swapchain* swapchain = nullptr;
  std::uint32_t back_buffer_index = 0;
  // The window's keys, modifiers, typed text and focus for the interface; may be null.
  const tavik_ui_platform::UiFrameInput* interface_input = nullptr;
  // Set for a frame the loading screen stays up over: the graph goes to the
  // queue a pass at a time, and this runs after each piece's submission
  // (`last` after the graph's last one), free to present frames of its own in
  // between. It may replace `trailing` and `sync` by those of a later back
  // buffer, which the closing submission then copies to and signals.
  std::function<void(tavik_render_backend_api::Fence& submitted, bool last,
                     std::unique_ptr<tavik_render_backend_api::CommandBuffer>& trailing,
                     std::shared_ptr<tavik_render_backend_api::SwapchainSync>& sync)>
      between_pieces = {};
  // With `between_pieces`, where the device compiles the graph's pipelines
  // ahead (`Device::compile_pipelines_ahead`): runs before the first piece is
  // submitted, free to present frames of its own while it waits for that.
  std::function<void(tavik_render_backend_api::Device::PipelinesCompilingAhead& compiling)> before_pieces = {};
};

// What a composed frame leaves for presentation.
struct ComposedFrame {
  tavik_render_graph::RenderGraphPersistentStore store;
  std::shared_ptr<tavik_render_backend_api::Fence> fence;
  bool world_updated = false;   // a full world update ran
  bool frozen_history = false;  // the graph was built in its reuse mode
};

struct FrameComposerDesc {
  std::shared_ptr<tavik_render_backend_api::Device> device;
  const tavik_shader_database::ShaderPipelineSource* shaders = nullptr;
  SceneContent* content = nullptr;
  std::optional<tavik_global_time::Duration> fixed_frame_time;
  std::optional<std::uint32_t> stop_at_frame;
  bool fixed_timing = false;
  // The frame's interface; none: the display output is the frame's output.
  FrameInterface* interface = nullptr;
  // Each frame waits until the GPU finished the frame before it, so that what
  // that frame read back (the exposure's luminance among others) is taken in
  // the next frame however fast the GPU was: the frames of a determinism check.
  bool one_frame_in_flight = false;
  // Each frame that draws the scene keeps its lit colour, before exposure and
  // the output transform, among the determinism check's targets.
  bool keep_linear_view = false;
  // Called in each frame between the frame's requests to the streaming system
  // (the world's, the sky's image, the grading cube) and the first use of what
  // they bring; none: the frame draws with what has arrived so far. The
  // determinism check's runs wait there until nothing is in flight.
  std::function<void()> settle_streaming = {};
  // The vendor libraries the program probed for `device`, which the frame's
  // upscaler takes over; none: it probes the installed vendor folder itself.
  std::optional<tavik_upscaling::VendorUpscalers> vendor_upscalers = std::nullopt;
  // The command line's frame recording, which must outlive the composer;
  // none: no frame is recorded.
  OutputRecording* recording = nullptr;
};

// The upscalers a frame's upscaler built on `probed` runs, by the run
// settings' engine index (FSR 1 0 ... NSS 6), for resolving a run's settings.
orsane_core::UpscalerSupport device_upscalers(const tavik_upscaling::VendorUpscalers& probed);
// The probe of the installed vendor folder for `device`, which the program's
// settings and its frame's upscaler share. Opens files.
tavik_upscaling::VendorUpscalers probe_installed_upscalers(const tavik_render_backend_api::Device& device);

class FrameComposer {
 public:
  explicit FrameComposer(FrameComposerDesc desc);
  ~FrameComposer();

  // A display output of the given size, cleared and resting, for
  // `FrameTarget::output`. Behind an interface the output is only a render
  // target: the interface's bindless draws would otherwise see it as an image
  // they may sample while they write it. Without one the display output is
  // written by a compute pass and needs `storage`.
  static std::shared_ptr<tavik_render_backend_api::Texture> create_output(tavik_render_backend_api::Device& device,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          bool storage);

  // Asks the streaming for the sky's image, so that loading, which waits for
  // everything asked, ends with the light of the first frame in place. Every
  // frame asks again; without this the first frame after loading lit the
  // scene by a sky still streaming in, all but black.
  void request_sky_image(tavik_render_graph::RenderGraphPersistentStore& store);

  void set_hooks(RunFrameHooks* hooks) {
    hooks_ = hooks != nullptr ? hooks : &no_run_;
    hooks_->set_scope_names(interner_);
    hooks_->set_scene_content(content_);
  }
  SceneRenderers& renderers() { return renderers_; }
  // The names of the GPU timing scopes of the frames' read-back results.
  const std::shared_ptr<tavik_render_backend_api::ScopeNameInterner>& scope_names() const { return interner_; }

  // Steps 1 to 41 of the frame after dispatch: builds, executes and submits
  // the frame's graph into `target.output`. Presenting is the caller's (it
  // owns the swapchain); `finish` follows it.
  std::expected<ComposedFrame, std::string> compose(FrameTarget target, AppFlow& flow);
  // After presenting: recording, captures, counters.
  std::expected<void, std::string> finish(AppFlow& flow,
                                          const std::shared_ptr<tavik_render_backend_api::Texture>& output);
  // The frame-rate cap of the coming frame's pacing; `screen_idle`: no input
  // has come for a while, which lowers a screen's rate.
  std::optional<double> frame_rate_cap(const AppFlow& flow, std::optional<double> cap_toggle, bool screen_idle) const;
  // Which of the pacing situations the coming frame is in.
  PacingSituation pacing_situation(const AppFlow& flow, bool screen_idle) const;

  const FrameCounters& counters() const { return counters_; }
  // Whether the frame last composed drew a run's first view again while its
  // texture pages settled (FirstViewSettling): no run, recording or
  // determinism check sees it.
  bool settling_first_view() const { return frame_settles_view_; }
  const tavik_global_time::GlobalTime& time() const { return time_; }
  bool scene_is_shown() const { return scene_shown_; }
  // The program's sky, once the first frame made it.
  const tavik_sky::Sky* sky() const { return sky_ ? &*sky_ : nullptr; }
  const tavik_camera::Camera& camera() const { return camera_; }
  // The frame's targets for the determinism check, after presenting: the
  // scene's lit colour at render resolution in half floats, when the composer
  // keeps it, the scene as the interface shows it (without the interface over
  // it, whose texts change from run to run) and the display output `output`.
  std::vector<NamedTexture> offscreen_targets(const std::shared_ptr<tavik_render_backend_api::Texture>& output) const;
  // This frame's sizes: what the scene was drawn at, its target and the display.
  const FrameResolution& resolution() const { return resolution_; }
  // This frame's camera jitter and the values its upscale pass is handed.
  const FrameJitter& frame_jitter() const { return frame_jitter_; }
  tavik_upscaling::UpscaleParams upscale_params() const;
  // The frame's upscaler (FSR 1 "Quality" at start), which the upscaling kinds render through.
  tavik_upscaling::Upscaler& upscaler() { return upscaler_; }
  // The output transforms and the display adjustment the "Display luminance" window edits.
  tavik_post::color_management::ColorManagement& color_management() { return color_management_; }
  const tavik_render_pass_exposure::Exposure& exposure() const { return exposure_; }
  // Lines any thread may queue; drawn over the scene while a renderer draws it.
  const tavik_debug_renderer::DebugRenderer& debug_lines() const { return debug_lines_; }
  // The view the world's level-of-detail selection used in the last full update.
  const tavik_scene_runtime::world::WorldUpdateParams::LodView& lod_view() const { return world_params_.lod_view; }
  // The world editor's forced level of detail as the last full update applied it.
  const tavik_scene_runtime::world::WorldUpdateParams::LodOverride& lod_override() const {
    return world_params_.lod_override;
  }
  // The node the last full world update was handed as selected.
  const std::optional<tavik_scene_runtime::hierarchy::NodeHandle>& world_selection() const {
    return world_params_.selected_node;
  }

 private:
  tavik_render_graph::RenderGraph create_graph(tavik_render_graph::RenderGraphPersistentStore store) const;
  // `photo_flight`: the photo mode's camera flies with the input, inside the scene's box.
  tavik_camera::CameraController& drive_camera(const tavik_input::InputState* input, bool photo_flight);
  std::expected<void, std::string> update_camera(const tavik_input::InputState* input, std::uint32_t width,
                                                 std::uint32_t height, bool photo_flight);
  // Records the world's update; its command buffers wait in `world_commands_` for the frame's submission.
  WorldUpdate update_world(bool reset);
  // Submits the world's recorded commands on their own (a frame that ended before its graph).
  void submit_world_commands();
  // Step 17 of the frame: the sky's image request, its sun and its passes.
  // Its passes only while the scene is shown.
  std::optional<tavik_sky::SkyResources> update_sky(tavik_render_graph::RenderGraph& graph);
  // Issues the photo mode's requested focus pick on the depth `drawn` kept.
  void pick_focus(tavik_render_graph::RenderGraph& graph, const SceneRenderOutput& drawn);
  void display_output(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& target,
                      const std::optional<tavik_render_graph::RenderGraphTexture>& scene);
  // A copy of the lit scene for the grading export: a texture that outlives
  // the frame's graph, and its handle there, which the graph must produce.
  struct ExportCopy {
    std::shared_ptr<tavik_render_backend_api::Texture> texture;
    tavik_render_graph::RenderGraphTexture target;
  };
  // The copy of this frame's lit scene, when the grading export asks for one.
  std::optional<ExportCopy> grading_export_frame(tavik_render_graph::RenderGraph& graph,
                                                 const tavik_render_graph::RenderGraphTexture& lit) const;
  // After the frame's submission: converts the copy as the export's format needs and hands it to its recorder.
  // Copies the scene's lit colour into the kept linear view.
  tavik_render_graph::RenderGraphTexture copy_linear_view(tavik_render_graph::RenderGraph& graph,
                                                          const tavik_render_graph::RenderGraphTexture& lit);
  void export_graded_frame(const std::shared_ptr<tavik_render_backend_api::Texture>& frame);
  // The debug texture viewer's choice in place of the scene's output: the
  // window is drawn over this frame's `drawn` textures, and the composed
  // image ("Debug Compose Output") replaces `scene_output` unless the choice
  // is the main output.
  tavik_render_graph::RenderGraphTexture compose_texture_viewer(tavik_render_graph::RenderGraph& graph,
                                                                const SceneRenderOutput& drawn,
                                                                tavik_render_graph::RenderGraphTexture scene_output);
  // The split view's three further images, drawn into the graph: each shows
  // one of `sources` scaled to its size, in order; one with no source is
  // cleared black. Nothing while the split view is off.
  void draw_further_views(tavik_render_graph::RenderGraph& graph,
                          std::span<const tavik_render_graph::RenderGraphTexture* const> sources);
  // After the frame's submission, when the viewer's "Save" was pressed: reads
  // `image` back, waits for the GPU and writes it under "images/".
  void save_texture_viewer_image(const std::shared_ptr<tavik_render_backend_api::Texture>& image);
  // The streaming system's store of colour cubes, which grade the post pass.
  tavik_color_grading::ColorCubeStore& color_cubes() const;
  // Exposure, then the post pass: the lit scene in the display output's
  // format, its wireframe drawn from `surface_ids` when the renderer kept them.
  tavik_render_graph::RenderGraphTexture post_process(tavik_render_graph::RenderGraph& graph,
                                                      const tavik_render_graph::RenderGraphTexture& lit,
                                                      tavik_render_backend_api::TextureFormat format,
                                                      const tavik_render_graph::RenderGraphTexture* surface_ids);
  // The post pass alone, with the exposure the frame's exposure pass left.
  tavik_render_graph::RenderGraphTexture post_pass(tavik_render_graph::RenderGraph& graph,
                                                   const tavik_render_graph::RenderGraphTexture& lit,
                                                   tavik_render_backend_api::TextureFormat format,
                                                   const tavik_render_graph::RenderGraphTexture* surface_ids);
  // Step 32: while upscaling, the post target scaled up to the frame's target by the upscaler,
  // with the renderer's depth and motion when it drew them.
  tavik_render_graph::RenderGraphTexture upscale(tavik_render_graph::RenderGraph& graph,
                                                 const tavik_render_graph::RenderGraphTexture& scene,
                                                 const SceneRenderOutput& drawn);
  // Whether the interface's scene view keeps the run's last frame behind a
  // finished run's results: drawing the scene anew at the run's resolution
  // would cost a slow device seconds a frame, and nothing behind the results moves.
  bool holds_last_frame(const UiScreen& screen) const;
  // Whether this frame measures image quality: a running image-quality
  // kind, upscaling, with the scene shown.
  bool measures_image_quality(const UiScreen& screen) const;
  // Steps 26 and 33 of an image-quality frame: the reference drawn by the
  // reference renderer with the reference camera, post-processed and
  // box-downsampled to the rectangle, then the upscaled output's crop
  // measured against it; the measurement's read-back waits in `image_quality_`.
  // Makes or resizes the comparison's slot images for this frame's output
  // while `shown`, releases them otherwise.
  void prepare_comparison_images(bool shown);
  // Copies `sources` (the upscaled output, its crop, the reference and the
  // error picture) into the slot images.
  void fill_comparison_images(tavik_render_graph::RenderGraph& graph,
                              const std::array<const tavik_render_graph::RenderGraphTexture*, 4>& sources);
  std::expected<void, std::string> measure_against_reference(tavik_render_graph::RenderGraph& graph,
                                                             const SceneRenderContext& frame,
                                                             const SceneRenderOutput& drawn,
                                                             const tavik_render_graph::RenderGraphTexture& upscaled,
                                                             tavik_render_backend_api::TextureFormat format);
  // The interface's selected node as the world's update takes it: its live,
  // versioned handle, or none.
  std::optional<tavik_scene_runtime::hierarchy::NodeHandle> selected_world_node(
      const tavik_scene_runtime::hierarchy::Hierarchy& hierarchy) const;
  // Step 29: the selection box (while its toggle is on), then every queued debug line, over `target`.
  void draw_debug_lines(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& target,
                        const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& bindings);

  std::shared_ptr<tavik_render_backend_api::Device> device_;
  std::shared_ptr<tavik_render_backend_api::Queue> queue_;
  const tavik_shader_database::ShaderPipelineSource* shaders_;
  tavik_post::color_management::ColorManagement color_management_;
  tavik_render_pass_exposure::Exposure exposure_;
  // The grading export's conversions, with their uploaded transforms.
  tavik_color_space::TextureDataConverter export_converter_;
  SceneContent* content_;
  FrameInterface* interface_;
  // What the interface's central view shows: the display output at display size.
  std::shared_ptr<tavik_render_backend_api::Texture> scene_view_;
  // The split view's second to fourth images, each a quadrant of the
  // display; made while the split view is on, released when it goes off.
  std::array<std::shared_ptr<tavik_render_backend_api::Texture>, 3> further_views_;
  // This frame's graph handles of `further_views_`, once they are drawn.
  std::vector<tavik_render_graph::RenderGraphTexture> further_view_targets_;
  // What the "Debug Texture Viewer" shows in place of the scene, kept between frames.
  tavik_debug_composer::DebugComposer texture_viewer_;
  // The last drawn scene's lit colour, kept for the determinism check.
  bool keep_linear_view_ = false;
  std::shared_ptr<tavik_render_backend_api::Texture> linear_view_;
  RunFrameHooks no_run_;
  RunFrameHooks* hooks_ = &no_run_;
  SceneRenderers renderers_;

  tavik_global_time::GlobalTime time_;
  std::optional<tavik_global_time::Duration> startup_fixed_frame_time_;
  // Per frame in flight: the token its timings are filed under and the signal that says it finished.
  std::array<std::shared_ptr<const tavik_render_backend_api::FrameToken>, 3> frame_tokens_;
  std::array<tavik_render_graph::RenderGraphFenceSignal, 3> slot_signals_;
  // Whether each slot's frame drew a run's first view again while it settled.
  std::array<bool, 3> slot_settles_view_{};
  std::shared_ptr<tavik_render_backend_api::ScopeNameInterner> interner_;
  // The developer windows and reports over each measured frame; made with the first interface frame.
  std::unique_ptr<orsane_developer_windows::DeveloperGroups> developer_groups_;
  // The free camera outside runs, its driver and the input it flies with
  // (gamepads merged in; made at the first frame with window input).
  tavik_camera::CameraController default_camera_;
  // The camera this frame is drawn with (the run's or the free one); auto exposure writes its lens.
  tavik_camera::CameraController* controller_ = &default_camera_;
  tavik_camera::FreeFlyDriver free_fly_;
  std::optional<tavik_input::InputTracker> input_;
  tavik_camera::Camera camera_;
  FrameResolution resolution_;
  OutputRecording* recording_ = nullptr;
  tavik_upscaling::Upscaler upscaler_;
  bool fixed_timing_ = false;
  bool one_frame_in_flight_ = false;
  std::function<void()> settle_streaming_;
  tavik_scene_runtime::world::WorldUpdateParams world_params_;
  AnimationClock animation_clock_;
  // This frame's world update, submitted with the frame's graph.
  std::vector<std::unique_ptr<tavik_render_backend_api::CommandBuffer>> world_commands_;
  // Records the world's acceleration structures; made at the first full world update on a ray-tracing device.
  std::unique_ptr<tavik_acceleration_structures::native::AccelerationStructureBuilderNativeDevice>
      acceleration_structure_builder_;
  FrameCounters counters_;
  tavik_temporal_accumulation::TemporalAccumulation accumulation_;
  tavik_temporal_accumulation::TemporalJitter jitter_;
  // This frame's camera jitter, which the upscaler is handed too.
  FrameJitter frame_jitter_;
  // The image-quality kinds' reference: this frame's rectangle of the
  // upscaled output (none on other frames), the camera it is drawn with, and
  // the measurements whose read-backs are still on the GPU.
  std::optional<orsane_frame::ReferenceRect> reference_rect_;
  std::optional<tavik_camera::Camera> reference_camera_;
  orsane_frame::ImageQualitySamples image_quality_;
  // Photo mode's click-to-focus pick in flight.
  orsane_frame::FocusPick focus_pick_;
  std::vector<std::pair<float, float>> image_quality_samples_;
  std::vector<std::pair<float, float>> held_image_quality_samples_;
  // This frame's crop and FLIP error picture, roots of the frame's graph.
  std::vector<tavik_render_graph::RenderGraphHandle> image_quality_roots_;
  // The comparison view's slot images (the upscaled output, its crop, the
  // reference and the FLIP error picture), made while the interface shows the
  // comparison and released when it stops; this frame's graph handles of them.
  std::array<std::shared_ptr<tavik_render_backend_api::Texture>, 4> comparison_images_;
  std::vector<tavik_render_graph::RenderGraphTexture> comparison_targets_;
  // The colour management's resources of this frame's post pass, which the reference's post pass shares.
  std::optional<tavik_post::color_management::ColorManagementResources> post_resources_;
  // The camera window's "Capture Frustum" keeps the frustum as persistent debug lines.
  struct FrustumCapture final : tavik_camera::CameraDebugLines {
    explicit FrustumCapture(tavik_debug_renderer::DebugRenderer& lines) : lines(lines) {}
    void draw_frustum(const glm::mat4& view_to_clip, const glm::mat4& view_to_world, const glm::vec3& colour) override {
      lines.draw_frustum(true, view_to_clip, view_to_world, {colour.x, colour.y, colour.z});
    }
    tavik_debug_renderer::DebugRenderer& lines;
  };
  tavik_debug_renderer::DebugRenderer debug_lines_;
  FrustumCapture frustum_capture_{debug_lines_};
  // The sky of the program's lifetime, made with the first frame's graph.
  std::optional<tavik_sky::Sky> sky_;
  // Step 22's hierarchy debug aids, which outlive frames.
  std::unique_ptr<LightSamplingStep> light_sampling_;
  // Picking, the selection's outline and the manipulator, made with the first frame of the developer interface.
  std::unique_ptr<SelectionTools> selection_tools_;
  // The blue-noise tables the scene's renderers sample, made with the first frame a renderer draws.
  std::optional<tavik_blue_noise::BlueNoiseBuffers> blue_noise_;
  FrameRandom random_ = kFrameRandomStart;
  bool scene_shown_ = true;
  // This frame's camera cut to another view: the temporal passes drop their history.
  bool camera_cut_ = false;
  // The camera jumped along a sequence sampled in a few frames: this frame's
  // graph starts over with no history. Other cuts (a new sequence or camera,
  // a loop back to the start) only drop the temporal history, so a run's
  // later loops time no rebuilt cache (the sky's cubemap) in their first frame.
  bool camera_jumped_ = false;
  // A frame before this one drew the scene.
  bool scene_drawn_ = false;
  // The running benchmark's first view and its settling; the frame after it cuts.
  bool run_view_decided_ = false;
  FirstViewSettling first_view_;
  bool frame_settles_view_ = false;
  // The frame index the frame samples by: each drawing of the settling view
  // samples anew.
  std::uint32_t view_sample_offset_ = 0;
  std::uint32_t sampled_frame_index() const { return counters_.frame_index + view_sample_offset_; }
  bool first_view_cut_pending_ = false;
  // The run's recorded frames are all drawn: this frame shows no scene of it.
  bool run_over_ = false;
  bool pending_full_world_update_ = true;
  // The last executed graph's resources while the debug composer's window is
  // open; it shows them in the next frame's interface, over that frame's store.
  std::vector<tavik_render_graph::DebugResourceRow> executed_rows_;
  bool executed_ = false;
};

}  // namespace orsane_app
