#include "orsane_app/frame_composition.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <utility>

#include <glm/geometric.hpp>

#include "light_sampling_step.hpp"
#include "orsane_app/interface.hpp"
#include "orsane_app/startup.hpp"
#include "orsane_benchmark_camera/bounded_camera_driver.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_developer_windows/performance_group.hpp"
#include "orsane_frame/upscaling_overlay.hpp"
#include "orsane_result_files/profiling_scopes.hpp"
#include "scene_materials.hpp"
#include "selection_tools.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_camera/lens.hpp"
#include "tavik_color_grading/color_grading.hpp"
#include "tavik_color_grading/render_export_editor.hpp"
#include "tavik_debug_composer/screenshot.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_mesh_outliner/mesh_outliner.hpp"
#include "tavik_post/post.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/profiling.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_api/swapchain.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/upsample.hpp"
#include "tavik_scene_runtime/procedural_mesh_system.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/wind_settings_editor.hpp"
#include "tavik_scene_runtime/world_editor.hpp"
#include "tavik_visibility_buffer/toggles.hpp"

namespace orsane_app {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace world = tavik_scene_runtime::world;
namespace toggles = orsane_core::toggles;
namespace debug = tavik_debug_renderer;
namespace profiling_scopes = orsane_result_files::profiling_scopes;

namespace {

// What the renderer drew, as the texture viewer lists it: the colour, then
// the depth and reprojection it keeps and its own textures.
std::vector<const rg::RenderGraphTexture*> drawn_textures(const SceneRenderOutput& drawn) {
  std::vector<const rg::RenderGraphTexture*> textures{&drawn.color};
  if (drawn.depth) textures.push_back(&*drawn.depth);
  if (drawn.reprojection) textures.push_back(&*drawn.reprojection);
  for (const rg::RenderGraphTexture& texture : drawn.debug_textures) textures.push_back(&texture);
  return textures;
}

// The hierarchy's seed follows the frame index, so the frame's own random
// sequence (which the renderers draw from) is left as it was.
std::uint32_t light_sampling_seed(std::uint32_t frame_index) { return (frame_index + 1) * 0x9E3779B9u; }

// The selection box's lines: yellow.
constexpr debug::Vec3 kSelectionBoxColour{1.0F, 1.0F, 0.0F};

// How long a frame may wait for the GPU to finish the frame that used its slot
// before. A software driver compiles each pipeline at its first use, inside the
// GPU's work: with an empty shader cache, under AddressSanitizer on a busy
// machine, lavapipe took about 110 s for the first frames of a ray-tracing run.
// A device that stops is reported lost by its driver long before this.
constexpr std::chrono::seconds kFrameWaitLimit{300};

// Waits until the signal's fence reaches its value; false when the limit passed first.
bool wait_for_signal(const rg::RenderGraphFenceSignal& signal) {
  if (!signal.fence) return true;
  const auto deadline = std::chrono::steady_clock::now() + kFrameWaitLimit;
  while (signal.fence->completed_value() < signal.value) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// The pieces of the run's first frame, between which the loading screen
// presents: at 2560 x 1440 on lavapipe a band of 2,048 groups of the costliest
// dispatches (tracing the diffuse rays, the reflections) takes up to 0.27 s and
// a run of 8 draws of the opaque pass up to 0.34 s. Each piece costs some
// milliseconds of its own: with half these budgets the first frame took 25.8 s,
// with these 19.8 s, with twice them and half the loading frames 17.5 s.
constexpr std::uint64_t kFirstFrameGroupsPerPiece = 2048;
constexpr std::uint32_t kFirstFrameDrawsPerPiece = 8;

// A camera that moved less than this between frames keeps the temporal history.
constexpr float kCameraMovementThreshold = 5e-5F;
// Past these from one frame to the next the camera has cut to another view:
// flown smoothly at the main sequence's top speed (about 73 m/s) it moves
// 1.2 m a frame at 60 frames/s and turns a few degrees, and a real-time run
// at 3 frames/s still stays within them.
constexpr float kCameraCutDistance = 25.0F;  // m
constexpr float kCameraCutDegrees = 45.0F;

// How far (m) and by how much (degrees) the camera's view moved from the
// previous frame to this one, when that is past the cut bounds.
std::optional<std::pair<float, float>> camera_jump(const tavik_camera::Camera& camera) {
  const glm::vec3 moved = glm::vec3(camera.current.position) - glm::vec3(camera.previous.position);
  const glm::vec3 before = glm::normalize(glm::vec3(camera.previous.view_to_world[2]));
  const glm::vec3 after = glm::normalize(glm::vec3(camera.current.view_to_world[2]));
  const float distance = glm::length(moved);
  const float degrees =
      std::acos(std::clamp(glm::dot(before, after), -1.0F, 1.0F)) * 180.0F / std::numbers::pi_v<float>;
  if (distance <= kCameraCutDistance && degrees <= kCameraCutDegrees) return std::nullopt;
  return std::pair(distance, degrees);
}
// Where the sky's observer stands, in degrees north and east.
constexpr double kObserverLatitude = 45.0;
constexpr double kObserverLongitude = 10.0;
// Photo-mode states the frame looks at.
constexpr std::uint8_t kPhotoModeManualState = 2;
constexpr std::uint8_t kPhotoModeSettingsState = 3;
// The equal-frame-rate power demo kind, paced at a fixed rate.
constexpr std::uint8_t kPowerDemoKind = 9;

// The colour space the post pass writes for; a headless frame is sRGB.
tavik_color_space::DisplayColorSpace display_color_space(const api::Swapchain* swapchain) {
  if (swapchain == nullptr) return tavik_color_space::DisplayColorSpace::Srgb;
  switch (swapchain->color_space().first) {
    case api::SwapchainColorSpace::Srgb: return tavik_color_space::DisplayColorSpace::Srgb;
    case api::SwapchainColorSpace::DisplayP3: return tavik_color_space::DisplayColorSpace::DisplayP3;
    case api::SwapchainColorSpace::Hdr10: return tavik_color_space::DisplayColorSpace::Hdr10;
  }
  return tavik_color_space::DisplayColorSpace::Srgb;
}

float seconds(tavik_global_time::Duration duration) {
  return static_cast<float>(std::chrono::duration<double>(duration).count());
}

// A texture ready for a graph: a new image has no layout yet, and the graph
// takes imported textures in their resting one, which a clear gives it.
std::shared_ptr<api::Texture> create_resting_texture(api::Device& device, std::string_view name,
                                                     const api::TextureCreateDesc& desc) {
  std::shared_ptr<api::Texture> texture = device.create_texture(name, desc);
  const auto queue = device.graphics_queue();
  auto commands = queue->create_command_buffer();
  auto dma = commands->begin_dma();
  dma->clear_texture(texture);
  commands->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> submission;
  submission.push_back(std::move(commands));
  queue->submit(std::move(submission), {});
  return texture;
}

// The pipeline source the render graph's helpers take.
struct Pipelines {
  const tavik_shader_database::ShaderPipelineSource& shaders;
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const { return shaders.get_pipeline(name); }
};

// The upscaler as the resolution decision sees it: it draws every upscaling
// kind's target, at the render size it chooses.
class UpscalerResolution final : public FrameUpscaler {
 public:
  explicit UpscalerResolution(tavik_upscaling::Upscaler& upscaler) : upscaler_(upscaler) {}
  std::expected<bool, std::string> prepare(Resolution target) override {
    auto prepared = upscaler_.prepare(target);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return true;
  }
  std::expected<Resolution, std::string> render_resolution(Resolution target) override {
    return upscaler_.render_resolution(target);
  }
  std::uint32_t jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width) override {
    return upscaler_.jitter_phase_count(render_width, display_width);
  }

 private:
  tavik_upscaling::Upscaler& upscaler_;
};

// What the application starts with: FSR 1 at "Quality", with the vendor
// upscalers of `probed` (none: of the installed vendor folder) that accept `device`.
tavik_upscaling::Upscaler initial_upscaler(api::Device& device,
                                           std::optional<tavik_upscaling::VendorUpscalers> probed) {
  if (!probed) probed = probe_installed_upscalers(device);
  auto upscaler = tavik_upscaling::Upscaler::create({tavik_upscaling::kRequestFsr1, 1, 0, 1},
                                                    tavik_upscaling::upscaler_device(device), std::move(*probed));
  if (!upscaler) tavik_panic(fmt::format("The initial upscaler could not be selected: {}", upscaler.error()));
  return std::move(*upscaler);
}

// The world has no skeleton source for the visualizer yet: no joints are drawn.
struct NoVisualizedSkeletons final : tavik_scene_runtime::hierarchy_visualizer::SkeletonSource {
  std::optional<tavik_scene_runtime::hierarchy_visualizer::VisualizedSkeleton> skinned_skeleton(
      tavik_scene_runtime::hierarchy::MeshKey) const override {
    return std::nullopt;
  }
};

// While "Visualize nodes" is on, the lit scene with the world's hierarchy
// drawn over it, depth-tested against the scene's depth; none otherwise, and
// for a renderer that keeps no depth the visualizer can attach. The lit
// output is copied first: a renderer's colour need not be a render target.
std::optional<rg::RenderGraphTexture> visualize_world_nodes(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders, const SceneRenderOutput& drawn,
    const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& bindings,
    const tavik_camera::Camera& camera, FrameInterface& interface,
    const tavik_scene_runtime::hierarchy::Hierarchy& hierarchy) {
  if (!tavik_scene_runtime::world_editor::kVisualizeNodes.get() || !drawn.depth) return std::nullopt;
  const api::TextureCreateDesc& lit = drawn.color.desc;
  const api::TextureCreateDesc& depth = drawn.depth->desc;
  if (depth.format != api::TextureFormat::D32Float || depth.width != lit.width || depth.height != lit.height) {
    return std::nullopt;
  }
  rg::RenderGraphTexture target = graph.create_texture(
      "Visualized nodes",
      rg::TextureDesc::create(
          rg::TextureDimension::d2(lit.width, lit.height), api::TextureFormat::R16g16b16a16Sfloat,
          api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET));
  const Pipelines pipelines{shaders};
  rg::fallback_linear_upsample(graph, pipelines, drawn.color, target);
  const auto floats = [](const glm::mat4& matrix) {
    tavik_scene_runtime::hierarchy::Mat4 column_major{};
    std::memcpy(column_major.data(), &matrix[0][0], sizeof(column_major));
    return column_major;
  };
  static const NoVisualizedSkeletons kNoSkeletons;
  tavik_scene_runtime::world_editor::visualize_nodes({.graph = graph,
                                                      .shaders = shaders,
                                                      .color_target = target,
                                                      .depth_target = *drawn.depth,
                                                      .world_transforms = bindings.scene_buffers.world,
                                                      .valid_node_indices = bindings.valid_node_indices,
                                                      .parent_indices = bindings.parent_indices,
                                                      .view = floats(camera.current.world_to_view),
                                                      .projection = floats(camera.current.view_to_clip),
                                                      .selection = interface.selection(),
                                                      .hierarchy = hierarchy,
                                                      .skeletons = kNoSkeletons,
                                                      .settings = interface.visualization()});
  return target;
}

}  // namespace

TAVIK_FEATURE_TOGGLE(kCameraSequenceOff, "43e57067fd006f6a", false);
orsane_core::UpscalerSupport device_upscalers(const tavik_upscaling::VendorUpscalers& probed) {
  // The fallback's flag (index 7) has no run setting.
  const std::array<bool, 8> support = tavik_upscaling::front_end_support(probed);
  orsane_core::UpscalerSupport flags{};
  std::copy_n(support.begin(), flags.size(), flags.begin());
  return flags;
}

tavik_upscaling::VendorUpscalers probe_installed_upscalers(const api::Device& device) {
  return tavik_upscaling::probe_vendor_upscalers(platform_vendor::TrustedLoader{},
                                                 tavik_upscaling::vendor_device(device));
}

bool scene_shown(ScreenKind screen, std::optional<std::uint8_t> photo_mode_state) {
  switch (screen) {
    case ScreenKind::RunBenchmark:
    case ScreenKind::Free: return true;
    case ScreenKind::RunPhotoMode: return photo_mode_state != kPhotoModeSettingsState;
    default: return false;
  }
}

WorldUpdate choose_world_update(bool shown, bool kvf_demo, bool& pending_full) {
  if (shown) return WorldUpdate::Full;
  if (!kvf_demo) return WorldUpdate::StreamingOnly;
  if (!std::exchange(pending_full, false)) return WorldUpdate::None;
  return WorldUpdate::Full;
}

float horizontal_fov(float vertical_radians, float aspect_ratio) {
  return 2.0F * std::atan(aspect_ratio * std::tan(vertical_radians / 2.0F));
}

std::vector<std::pair<float, float>> hand_on_image_quality(std::vector<std::pair<float, float>>& held,
                                                           std::vector<std::pair<float, float>> collected,
                                                           bool run_running, bool benchmark_sees_frame) {
  if (!run_running) {
    held.clear();
    return {};
  }
  held.insert(held.end(), collected.begin(), collected.end());
  if (!benchmark_sees_frame) return {};
  return std::exchange(held, {});
}

void SceneRenderers::set(std::optional<std::uint8_t> kind, std::shared_ptr<SceneRenderer> renderer) {
  if (renderer) {
    renderers_[kind] = std::move(renderer);
  } else {
    renderers_.erase(kind);
  }
}

std::function<void(tavik_interface::ExtendedContext& context, bool* open)> resetting_window(
    std::function<bool(tavik_interface::ExtendedContext& context, bool* open)> window,
    tavik_temporal_accumulation::TemporalAccumulation& accumulation) {
  if (!window) return {};
  return [window = std::move(window), &accumulation](tavik_interface::ExtendedContext& context, bool* open) {
    if (window(context, open)) accumulation.request_reset();
  };
}

SceneRenderer* SceneRenderers::find(std::optional<std::uint8_t> kind) const {
  auto found = renderers_.find(kind);
  if (found == renderers_.end() && kind) found = renderers_.find(std::nullopt);
  return found == renderers_.end() ? nullptr : found->second.get();
}

FrameComposer::FrameComposer(FrameComposerDesc desc)
    : device_(std::move(desc.device)),
      queue_(device_->graphics_queue()),
      shaders_(desc.shaders),
      color_management_(*device_),
      content_(desc.content),
      interface_(desc.interface),
      time_(desc.fixed_frame_time, tavik_global_time::GlobalTimeTrackingFlags::TRACK_TIMINGS),
      startup_fixed_frame_time_(desc.fixed_frame_time),
      interner_(std::make_shared<api::ScopeNameInterner>()),
      default_camera_(tavik_camera::Camera::from_description({})),
      camera_(default_camera_),
      recording_(desc.recording),
      upscaler_(initial_upscaler(*device_, std::move(desc.vendor_upscalers))),
      fixed_timing_(desc.fixed_timing),
      one_frame_in_flight_(desc.one_frame_in_flight),
      settle_streaming_(std::move(desc.settle_streaming)) {
  for (std::uint64_t slot = 0; slot < frame_tokens_.size(); ++slot) {
    frame_tokens_[slot] = std::make_shared<const api::FrameToken>(api::FrameToken{slot});
  }
  counters_.stop_at_frame = desc.stop_at_frame;
  keep_linear_view_ = desc.keep_linear_view;
}

FrameComposer::~FrameComposer() = default;

std::shared_ptr<api::Texture> FrameComposer::create_output(api::Device& device, std::uint32_t width,
                                                           std::uint32_t height, bool storage) {
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::RENDER_TARGET;
  if (storage) desc.usage |= api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.clear_value = api::ColorClearValue{{0.0F, 0.0F, 0.0F, 1.0F}};
  desc.width = width;
  desc.height = height;
  return create_resting_texture(device, "Orsane output", desc);
}

rg::RenderGraph FrameComposer::create_graph(rg::RenderGraphPersistentStore store) const {
  // While paused the previous frame's results stay valid: history is not advanced.
  if (counters_.paused) return rg::RenderGraph::new_with_frozen_history(std::move(store));
  // After a cut the frame shows nothing of the frames before it.
  if (camera_jumped_) return rg::RenderGraph::new_starting_over(std::move(store));
  return rg::RenderGraph(std::move(store));
}

orsane_benchmark_camera::CameraBox photo_camera_box(const std::array<float, 6>& scene_bounds,
                                                    const glm::vec3& camera_position) {
  orsane_benchmark_camera::CameraBox box;
  for (int axis = 0; axis < 3; ++axis) {
    box.min[axis] = std::min(scene_bounds[axis], camera_position[axis]);
    box.max[axis] = std::max(scene_bounds[3 + axis], camera_position[axis]);
  }
  return box;
}

tavik_camera::CameraController& FrameComposer::drive_camera(const tavik_input::InputState* input, bool photo_flight) {
  const float delta = static_cast<float>(std::chrono::duration<double>(time_.delta_time()).count());
  std::optional<tavik_camera::CameraInput> camera_input;
  if (input != nullptr) {
    if (!input_) input_.emplace(tavik_input::gamepad_init());
    input_->update(*input);
    camera_input =
        tavik_camera::CameraInput{input_->current(), input_->previous(), input_->active_gamepad().has_value(),
                                  interface_ != nullptr && interface_->wants_keyboard()};
  }
  tavik_camera::CameraController* run_camera = hooks_->active_camera();
  tavik_camera::CameraController* free_camera = hooks_->free_camera();
  if (photo_flight || free_camera != nullptr) {
    // The user flies the photo-mode camera (its free camera, else the
    // sequence's, else the program's own) inside the scene.
    tavik_camera::CameraController& camera = free_camera != nullptr  ? *free_camera
                                             : run_camera != nullptr ? *run_camera
                                                                     : default_camera_;
    orsane_benchmark_camera::BoundedCameraDriver driver(
        photo_camera_box(content_->world().scene_bounds(), tavik_camera::Camera::position(camera)));
    if (camera_input) tavik_camera::Camera::handle_input(camera, driver, *camera_input, delta);
    tavik_camera::Camera::update(camera, driver, delta);
    return camera;
  }
  if (run_camera != nullptr) {
    std::unique_ptr<tavik_camera::CameraDriver> driver = hooks_->camera_driver();
    tavik_camera::Camera::update(*run_camera, driver ? *driver : free_fly_, delta);
    return *run_camera;
  }
  if (camera_input) tavik_camera::Camera::handle_input(default_camera_, free_fly_, *camera_input, delta);
  tavik_camera::Camera::update(default_camera_, free_fly_, delta);
  return default_camera_;
}

std::expected<void, std::string> FrameComposer::update_camera(const tavik_input::InputState* input, std::uint32_t width,
                                                              std::uint32_t height, bool photo_flight) {
  tavik_camera::CameraController& controller = drive_camera(input, photo_flight);
  controller_ = &controller;
  // Outside runs the scene is drawn at the display's size.
  const FrameResolutionSettings settings =
      hooks_->resolution_settings().value_or(FrameResolutionSettings{0, {width, height}, 1.0F, 0});
  // Only the upscaling kinds draw through the upscaler; the others keep their copy to the display.
  UpscalerResolution upscaling(upscaler_);
  FrameUpscaler* upscaler = settings.kind >= kFirstUpscalingKind && settings.upscaled ? &upscaling : nullptr;
  auto resolution = resolve_frame_resolution(settings, upscaler, controller, {width, height});
  if (!resolution) return std::unexpected(std::move(resolution.error()));
  resolution_ = *resolution;
  const SceneRenderer* renderer = renderers_.find(hooks_->scene_kind());
  const bool draws_scene = scene_shown_ && renderer != nullptr;
  frame_jitter_ = choose_frame_jitter(resolution_, upscaler, draws_scene && renderer->jitters_camera(), jitter_,
                                      sampled_frame_index());
  if (!draws_scene) frame_jitter_.offset.reset();
  std::optional<tavik_camera::Camera::Jitter> jitter;
  if (frame_jitter_.offset)
    jitter = tavik_camera::Camera::Jitter((*frame_jitter_.offset)[0], (*frame_jitter_.offset)[1]);
  camera_.new_frame(controller, jitter, sampled_frame_index());
  return {};
}

WorldUpdate FrameComposer::update_world(bool reset) {
  const WorldUpdate update = choose_world_update(scene_shown_, toggles::kKvfDemo.get(), pending_full_world_update_);
  world::World& scene_world = content_->world();
  // A frame that ended before its graph was submitted leaves its world's work behind.
  submit_world_commands();
  if (update == WorldUpdate::Full) {
    const auto& capabilities = device_->capabilities();
    if (!acceleration_structure_builder_ &&
        (capabilities.supports_inline_ray_tracing || capabilities.supports_pipeline_ray_tracing)) {
      acceleration_structure_builder_ =
          tavik_acceleration_structures::native::AccelerationStructureBuilderNativeDevice::create(*device_);
    }
    world_params_.acceleration_structure_builder = acceleration_structure_builder_.get();
    world::WorldGpuContext gpu;
    gpu.device = device_;
    gpu.queue = queue_;
    gpu.shaders = shaders_;
    // Levels of detail are chosen for the camera this frame is drawn with.
    const float vertical = camera_.vertical_fov_degrees * std::numbers::pi_v<float> / 180.0F;
    const glm::vec4 position = camera_.current.position;
    world_params_.lod_view = {
        1, horizontal_fov(vertical, camera_.aspect_ratio), vertical, {position.x, position.y, position.z}};
    // Procedural meshes near this camera are animated.
    world_params_.procedural_camera.present = 1;
    std::memcpy(world_params_.procedural_camera.matrix.data(), &camera_.current.world_to_view[0][0],
                sizeof(world_params_.procedural_camera.matrix));
    // The world editor's forced level of detail holds while its node lives:
    // a slot freed and reused by another node does not inherit it.
    world_params_.lod_override = {};
    if (interface_ != nullptr) {
      if (const auto& forced = interface_->forced_lod();
          forced && scene_world.hierarchy().is_live({forced->node_slot, forced->node_version})) {
        world_params_.lod_override = {1, forced->node_slot, forced->lod};
      }
    }
    world_params_.selected_node = selected_world_node(scene_world.hierarchy());
    // A world reset (a run's start, or forced by the developer toggle) stops the
    // animation clock for this update, so it restarts from zero at the next.
    world_params_.play_animations = !counters_.paused && !reset && !toggles::kWorldUpdateFlagA.get();
    // Paused animations (a paused photo mode) hold the wind and the water
    // too; a world reset (a run's start) sets their clock to the frame clock.
    if (reset) animation_clock_ = {};
    world_params_.time_override = animation_clock_.advance(time_.elapsed(), kCameraSequenceOff.get());
    const std::uint32_t updates = toggles::kWorldUpdateCount.get().value_or(1);
    for (std::uint32_t i = 0; i < updates; ++i) {
      world_commands_.push_back(
          scene_world.update(queue_->create_command_buffer(), gpu, time_, world_params_, nullptr));
    }
  } else if (update == WorldUpdate::StreamingOnly) {
    auto commands = queue_->create_command_buffer();
    scene_world.streaming_update(*device_, *commands);
    world_commands_.push_back(std::move(commands));
  }
  // Texture pages that arrived change what the surfaces look like from this
  // frame on: a still image's samples of the coarser data are spoilt, unless
  // its view settled and the pages only refine what it showed.
  if (update != WorldUpdate::None) {
    const tavik_virtual_texture::VirtualTextureFrameStats& pages = scene_world.virtual_texture_system().last_stats();
    if (first_view_.restarts_accumulation(pages.published, pages.published_unshown)) {
      TAVIK_DEBUG(kAppLogTarget, "Accumulation restarts at frame {}: {} texture pages arrived", counters_.frame_index,
                  pages.published);
      accumulation_.request_reset();
    } else if (pages.published > 0) {
      TAVIK_DEBUG(kAppLogTarget, "Frame {}: {} texture pages arrived, refining the settled view's levels",
                  counters_.frame_index, pages.published);
    }
  }
  content_->scene().complete_model_instances(content_->next_context(), content_->scene_world());
  return update;
}

std::optional<tavik_global_time::Duration> AnimationClock::advance(tavik_global_time::Duration elapsed, bool paused) {
  if (paused) {
    if (!held_) held_ = elapsed - behind_;
    return held_;
  }
  if (held_) {
    behind_ = elapsed - *held_;
    held_.reset();
  }
  // A frame clock that started over starts this one over too.
  if (elapsed < behind_) behind_ = {};
  if (behind_ == tavik_global_time::Duration{}) return std::nullopt;
  return elapsed - behind_;
}

void FrameComposer::pick_focus(rg::RenderGraph& graph, const SceneRenderOutput& drawn) {
  const std::optional<std::array<float, 2>> at = hooks_->pending_focus_pick();
  if (!at || focus_pick_.in_flight()) return;
  hooks_->focus_pick_issued();
  // The depth was drawn with this frame's jittered projection. A renderer
  // that keeps no depth, or a click outside the view, picks nothing.
  if (!drawn.depth || !focus_pick_.issue(graph, *shaders_, *drawn.depth, *at, camera_.current.clip_to_world)) {
    hooks_->focus_picked(std::nullopt);
  }
}

void FrameComposer::submit_world_commands() {
  if (world_commands_.empty()) return;
  // Timed with the frame whose update recorded it.
  const api::SubmitDesc submit{.wait_fences = {},
                               .signal_fences = {},
                               .swapchain_sync = nullptr,
                               .frame_token = frame_tokens_[counters_.presented % frame_tokens_.size()]};
  queue_->submit(std::exchange(world_commands_, {}), submit);
}

void FrameComposer::request_sky_image(rg::RenderGraphPersistentStore& store) {
  if (!sky_) {
    sky_.emplace(store, kObserverLatitude, kObserverLongitude,
                 tavik_sky::Sky::sun_date_time(2021, 9, 6, 16, 20, 1).value());
  }
  auto table = content_->streaming().table_of_contents();
  sky_->request_hdri(table ? table->get() : nullptr, content_->next_context());
}

std::optional<tavik_sky::SkyResources> FrameComposer::update_sky(rg::RenderGraph& graph) {
  // The observer stands at the benchmark scene's latitude and longitude on the
  // afternoon the sky is set for.
  request_sky_image(graph.store());
  if (settle_streaming_) settle_streaming_();
  // A sky that changed leaves nothing for temporal passes to carry over.
  if (sky_->update_sun()) accumulation_.request_cut();
  // The image is requested and the sun followed on every frame, so behind a
  // screen the image streams in for the first frame that shows the scene. Its
  // passes are added only while the scene is shown: nothing else reads them,
  // and a cubemap render the graph drops would still count as done, leaving
  // the first shown frame an unrendered cubemap.
  if (!scene_shown_) return std::nullopt;
  auto& hdri_store =
      tavik_asset_streamer::TypedAssetStore<tavik_hdri_streamer::Hdri>::get(*content_->streaming().asset_database());
  return sky_->update(graph, *shaders_, hdri_store, camera_);
}

rg::RenderGraphTexture FrameComposer::upscale(rg::RenderGraph& graph, const rg::RenderGraphTexture& scene,
                                              const SceneRenderOutput& drawn) {
  const Resolution size = resolution_.sizes.upscaled_resolution;
  rg::RenderGraphTexture upscaled = graph.create_texture(
      "Upscaled output texture", rg::TextureDesc::create(rg::TextureDimension::d2(size[0], size[1]), scene.desc.format,
                                                         api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED |
                                                             api::TextureUsage::RENDER_TARGET));
  upscaler_.upscale(
      graph, *shaders_,
      {scene, upscaled, drawn.depth ? &*drawn.depth : nullptr, drawn.reprojection ? &*drawn.reprojection : nullptr},
      upscale_params());
  return upscaled;
}

tavik_upscaling::UpscaleParams FrameComposer::upscale_params() const {
  tavik_upscaling::UpscaleParams params;
  params.jitter_offset = frame_jitter_.applied();
  params.exposure = exposure_.exposure;
  params.camera_near = camera_.near_plane;
  params.vertical_fov = tavik_camera::vertical_fov_degrees(controller_->lens) * std::numbers::pi_v<float> / 180.0F;
  params.frame_time_ms = seconds(time_.delta_time()) * 1000.0F;
  params.sharpness = 0.5F;
  params.reset = accumulation_.reset_requested() || camera_cut_;
  return params;
}

void FrameComposer::display_output(rg::RenderGraph& graph, const rg::RenderGraphTexture& target,
                                   const std::optional<rg::RenderGraphTexture>& scene) {
  const Pipelines pipelines{*shaders_};
  if (!scene_shown_) {
    // A hidden scene shows a blank output under the interface: the target
    // cleared, with no scene frame to upscale.
    rg::PassBuilder(graph, "Clear Benchmark UI present output").clear_texture(target);
  } else if (scene) {
    rg::fallback_linear_upsample(graph, pipelines, *scene, target);
  } else {
    // No renderer: the scene output is the cleared frame.
    rg::PassBuilder(graph, "Clear scene output").clear_texture(target);
  }
}

std::optional<FrameComposer::ExportCopy> FrameComposer::grading_export_frame(rg::RenderGraph& graph,
                                                                             const rg::RenderGraphTexture& lit) const {
  const tavik_color_grading::RenderExportEditor* grading =
      interface_ != nullptr ? interface_->grading_export() : nullptr;
  if (grading == nullptr || !grading->export_requested) return std::nullopt;
  // The export reads scene-referred ACEScg in half floats, whatever the renderer wrote.
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R16g16b16a16Sfloat;
  desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
  desc.width = lit.desc.width;
  desc.height = lit.desc.height;
  std::shared_ptr<api::Texture> frame = create_resting_texture(*device_, "Grading export frame", desc);
  rg::RenderGraphTexture target = graph.import_texture(frame);
  const Pipelines pipelines{*shaders_};
  rg::fallback_linear_upsample(graph, pipelines, lit, target);
  return ExportCopy{std::move(frame), std::move(target)};
}

rg::RenderGraphTexture FrameComposer::copy_linear_view(rg::RenderGraph& graph, const rg::RenderGraphTexture& lit) {
  if (!linear_view_ || linear_view_->desc().width != lit.desc.width || linear_view_->desc().height != lit.desc.height) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
    desc.width = lit.desc.width;
    desc.height = lit.desc.height;
    linear_view_ = create_resting_texture(*device_, "Orsane linear view", desc);
  }
  rg::RenderGraphTexture target = graph.import_texture(linear_view_);
  // At the same size the resampling copies every texel as it is.
  const Pipelines pipelines{*shaders_};
  rg::fallback_linear_upsample(graph, pipelines, lit, target);
  return target;
}

void FrameComposer::export_graded_frame(const std::shared_ptr<api::Texture>& frame) {
  tavik_color_grading::RenderExportEditor* grading = interface_->grading_export();
  auto exported = grading->export_frame(*device_, *queue_, *shaders_, export_converter_, frame);
  // A failed export costs the file, not the frame.
  if (!exported) TAVIK_ERROR("orsane_app", "The grading export failed: {}", exported.error().report());
}

tavik_color_grading::ColorCubeStore& FrameComposer::color_cubes() const {
  return tavik_color_grading::ColorCubeStore::get(*content_->streaming().asset_database());
}

rg::RenderGraphTexture FrameComposer::post_process(rg::RenderGraph& graph, const rg::RenderGraphTexture& lit,
                                                   api::TextureFormat format,
                                                   const rg::RenderGraphTexture* surface_ids) {
  tavik_render_pass_exposure::ExposureInputs inputs{controller_->lens,          camera_, *shaders_, graph, lit, nullptr,
                                                    seconds(time_.delta_time())};
  exposure_.render(inputs);
  post_resources_ = color_management_.display_adjustment_buffer(graph, &color_cubes());
  return post_pass(graph, lit, format, surface_ids);
}

rg::RenderGraphTexture FrameComposer::post_pass(rg::RenderGraph& graph, const rg::RenderGraphTexture& lit,
                                                api::TextureFormat format, const rg::RenderGraphTexture* surface_ids) {
  const tavik_post::post::PostInputs post{
      lit, nullptr, nullptr, time_.target_frame_time_over_frame_time(), exposure_.exposure, surface_ids};
  return tavik_post::post::Post::render(graph, *shaders_, post, format, *post_resources_);
}

std::optional<tavik_scene_runtime::hierarchy::NodeHandle> FrameComposer::selected_world_node(
    const tavik_scene_runtime::hierarchy::Hierarchy& hierarchy) const {
  if (interface_ == nullptr) return std::nullopt;
  const std::optional<tavik_scene_runtime::hierarchy::NodeHandle> selected =
      tavik_scene_runtime::hierarchy_visualizer::selected_node(interface_->selection());
  // A pick names its node by slot alone: the world keys its instances by the
  // slot's current version. A node removed since it was chosen selects nothing.
  if (!selected || !hierarchy.is_live(*selected)) return std::nullopt;
  return hierarchy.handle_of(selected->index);
}

void FrameComposer::draw_debug_lines(rg::RenderGraph& graph, const rg::RenderGraphTexture& target,
                                     const tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings& bindings) {
  const debug::DebugLineConstants constants{camera_.current.world_to_view, camera_.current.view_to_clip};
  const std::optional<tavik_scene_runtime::hierarchy_visualizer::NodeHandle> selected =
      interface_ != nullptr ? tavik_scene_runtime::hierarchy_visualizer::selected_node(interface_->selection())
                            : std::nullopt;
  // The mesh bindings carry the node boxes once the world holds a node with a mesh.
  const auto& mesh = bindings.mesh_bindings.mesh;
  if (toggles::kSelectionBoundsLines.get() && selected && mesh && mesh->node_aabbs) {
    const std::optional<rg::RenderGraphBuffer> lines = debug::DebugRenderer::record_node_box_lines(
        graph, *shaders_, {bindings.scene_buffers.world, *mesh->node_aabbs, selected->index, kSelectionBoxColour});
    if (lines) {
      debug::DebugRenderer::draw_line_buffer(graph, *shaders_, target, {&constants, *lines, debug::kBoxLineCount});
    }
  }
  debug_lines_.render(graph, *shaders_, target, constants);
}

rg::RenderGraphTexture FrameComposer::compose_texture_viewer(rg::RenderGraph& graph, const SceneRenderOutput& drawn,
                                                             rg::RenderGraphTexture scene_output) {
  const std::vector<const rg::RenderGraphTexture*> textures = drawn_textures(drawn);
  if (interface_ != nullptr) {
    interface_->debug_texture_viewer(texture_viewer_, textures);
  } else {
    texture_viewer_.update_selection(textures);
  }
  return tavik_debug_composer::compose(graph, texture_viewer_, *shaders_, std::move(scene_output), textures);
}

void FrameComposer::draw_further_views(rg::RenderGraph& graph, std::span<const rg::RenderGraphTexture* const> sources) {
  if (!further_views_[0]) return;
  const Pipelines pipelines{*shaders_};
  for (std::size_t i = 0; i < further_views_.size(); ++i) {
    rg::RenderGraphTexture target = graph.import_texture(further_views_[i]);
    if (i < sources.size()) {
      rg::fallback_linear_upsample(graph, pipelines, *sources[i], target);
    } else {
      rg::PassBuilder(graph, "Clear split view").clear_texture(target);
    }
    further_view_targets_.push_back(std::move(target));
  }
}

void FrameComposer::save_texture_viewer_image(const std::shared_ptr<api::Texture>& image) {
  std::unique_ptr<api::CommandBuffer> commands = queue_->create_command_buffer();
  std::unique_ptr<api::DmaCommandEncoder> dma = commands->begin_dma();
  const std::shared_ptr<api::Buffer> buffer = tavik_debug_composer::record_screenshot_copy(image, *device_, *dma);
  commands->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> submission;
  submission.push_back(std::move(commands));
  // The queue runs it after the frame, whose output it copies.
  queue_->submit(std::move(submission), {})->wait();
  tavik_debug_composer::save_screenshot(texture_viewer_, image, buffer);
}

bool FrameComposer::holds_last_frame(const UiScreen& screen) const {
  // Between the loops of a run the scene goes on: a scene shown anew renders
  // its sky once more, in a timed frame of the next loop.
  return interface_ != nullptr && screen.kind == ScreenKind::RunBenchmark && hooks_->all_loops_finished();
}

bool FrameComposer::measures_image_quality(const UiScreen& screen) const {
  const std::optional<std::uint8_t> kind = hooks_->benchmark_kind();
  if (!kind || *kind > static_cast<std::uint8_t>(orsane_core::BenchmarkKind::UpscalingBrenholdImageQuality)) {
    return false;
  }
  const bool image_quality_kind =
      orsane_benchmark_run::kind_facts(static_cast<orsane_core::BenchmarkKind>(*kind)).image_quality;
  // Only a running run keeps the samples, in the order of its frames.
  return image_quality_kind && resolution_.upscaling && scene_shown_ && screen.kind == ScreenKind::RunBenchmark &&
         screen.run;
}

std::expected<void, std::string> FrameComposer::measure_against_reference(rg::RenderGraph& graph,
                                                                          const SceneRenderContext& frame,
                                                                          const SceneRenderOutput& frame_drawn,
                                                                          const rg::RenderGraphTexture& upscaled,
                                                                          api::TextureFormat format) {
  SceneRenderer* reference = renderers_.reference();
  if (reference == nullptr) {
    return std::unexpected(std::string("The image-quality runs need the hybrid renderer for their reference"));
  }
  const std::uint32_t supersampling = std::max(toggles::kIqReferenceSupersampling.get(), 1u);
  const std::array<std::uint32_t, 2> size = orsane_frame::reference_render_size(*reference_rect_, supersampling);
  // The reference is drawn natively: no jitter, its own history, and no
  // reset requests of its own, which would drop the upscaled frame's history.
  // It has no neural materials: their nets, textures and index buffer are
  // already imported into this graph by the upscaled frame, and a second
  // import stops the program. It shows the frame's own glow over the
  // rectangle: a bloom of the zoomed view alone would miss the bright parts
  // outside the rectangle and spread over the rectangle's share of the view.
  std::optional<tavik_render_pass_bloom::BloomLevelsView> bloom_levels;
  if (frame_drawn.bloom_levels) {
    const Resolution output = resolution_.sizes.upscaled_resolution;
    bloom_levels = tavik_render_pass_bloom::BloomLevelsView{
        .blurred = &*frame_drawn.bloom_levels,
        .offset = {static_cast<float>(reference_rect_->origin_x) / static_cast<float>(output[0]),
                   static_cast<float>(reference_rect_->origin_y) / static_cast<float>(output[1])},
        .scale = static_cast<float>(reference_rect_->width) / static_cast<float>(output[0])};
  }
  const SceneRenderContext context{frame.device,
                                   frame.shaders,
                                   frame.scene_bindings,
                                   frame.world,
                                   *reference_camera_,
                                   size[0],
                                   size[1],
                                   frame.frame_index,
                                   frame.random_value,
                                   frame.history_reset,
                                   frame.sky,
                                   frame.light_sampling,
                                   frame.blue_noise,
                                   frame.lens,
                                   frame.frame_flags,
                                   nullptr,
                                   frame.raster_world,
                                   frame.material_model,
                                   frame.tlas,
                                   {},
                                   nullptr,
                                   bloom_levels};
  const SceneRenderOutput drawn = reference->render(graph, context);
  const rg::RenderGraphTexture post = post_pass(graph, drawn.color, format, nullptr);
  const rg::RenderGraphTexture rect = graph.create_texture(
      rg::DebugName::borrowed(orsane_frame::kReferenceRectTexture),
      rg::TextureDesc::create(rg::TextureDimension::d2(reference_rect_->width, reference_rect_->height),
                              upscaled.desc.format, api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  const Pipelines pipelines{*shaders_};
  orsane_frame::box_downsample(graph, pipelines, post, rect, supersampling);
  auto measured = orsane_frame::measure_image_quality(*device_, graph, *shaders_, upscaled, rect, *reference_rect_);
  if (!measured) return std::unexpected(std::move(measured.error()));
  image_quality_.push_pending(measured->readback);
  image_quality_roots_ = {rg::handle_cell(measured->crop).current(), rg::handle_cell(measured->flip_colors).current()};
  if (comparison_images_[0]) fill_comparison_images(graph, {&upscaled, &measured->crop, &rect, &measured->flip_colors});
  return {};
}

void FrameComposer::prepare_comparison_images(bool shown) {
  comparison_targets_.clear();
  const Resolution output = resolution_.sizes.upscaled_resolution;
  if (!shown || output[0] == 0 || output[1] == 0) {
    comparison_images_ = {};
    return;
  }
  const orsane_frame::ReferenceRect rect =
      orsane_frame::reference_rect(output[0], output[1], toggles::kIqReferenceCropDivisor.get());
  const std::array<orsane_frame::ComparisonSlotName, 4> names = orsane_frame::comparison_slot_names();
  for (std::size_t slot = 0; slot < comparison_images_.size(); ++slot) {
    const std::uint32_t width = slot == 0 ? output[0] : rect.width;
    const std::uint32_t height = slot == 0 ? output[1] : rect.height;
    std::shared_ptr<api::Texture>& image = comparison_images_[slot];
    if (image && image->desc().width == width && image->desc().height == height) continue;
    api::TextureCreateDesc desc;
    desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    desc.width = width;
    desc.height = height;
    image = create_resting_texture(*device_, names[slot].name, desc);
  }
}

void FrameComposer::fill_comparison_images(rg::RenderGraph& graph,
                                           const std::array<const rg::RenderGraphTexture*, 4>& sources) {
  const Pipelines pipelines{*shaders_};
  for (std::size_t slot = 0; slot < comparison_images_.size(); ++slot) {
    rg::RenderGraphTexture target = graph.import_texture(comparison_images_[slot]);
    // At the same size the resampling copies every texel as it is.
    rg::fallback_linear_upsample(graph, pipelines, *sources[slot], target);
    comparison_targets_.push_back(std::move(target));
  }
}

std::expected<ComposedFrame, std::string> FrameComposer::compose(FrameTarget target, AppFlow& flow) {
  const UiScreen& screen = flow.app_state.get();
  scene_shown_ = scene_shown(screen.kind, hooks_->photo_mode_state()) && !holds_last_frame(screen);
  counters_.check_stop_frame();
  // A running benchmark whose scene has virtual textures draws its first view
  // again, clock, camera, animations and frame index held and each frame
  // sampling anew, until the pages the view asks for are in: pages that
  // arrive one by one in the run's frames would start each accumulation and
  // temporal history over.
  if (screen.kind != ScreenKind::RunBenchmark || !screen.run) {
    run_view_decided_ = false;
  } else if (!run_view_decided_) {
    run_view_decided_ = true;
    if (scene_shown_ && content_->world().virtual_texture_system().registered_count() > 0) {
      first_view_.start();
      exposure_.mark(controller_->lens);
    }
  }
  frame_settles_view_ = first_view_.active();
  view_sample_offset_ = frame_settles_view_ ? first_view_.frames() : 0;

  // Crash reporting's own test.
  if (toggles::kTestPanic.get()) tavik_panic("This is a test!");
  if (shaders_ == nullptr) tavik_panic("The frame needs the shader database");

  // The output's size is the back buffer's.
  const std::uint32_t width = target.output->desc().width;
  const std::uint32_t height = target.output->desc().height;

  // The interface frame: menu bar, screens and windows over the scene view.
  bool editing = false;
  if (interface_ != nullptr) {
    if (!scene_view_ || scene_view_->desc().width != width || scene_view_->desc().height != height) {
      scene_view_ = create_output(*device_, width, height, true);
    }
    further_view_targets_.clear();
    if (!interface_->split_view_requested()) {
      further_views_ = {};
    } else if (!further_views_[0] || further_views_[0]->desc().width != std::max(width / 2, 1U) ||
               further_views_[0]->desc().height != std::max(height / 2, 1U)) {
      for (auto& view : further_views_)
        view = create_output(*device_, std::max(width / 2, 1U), std::max(height / 2, 1U), true);
    }
    const float delta = static_cast<float>(std::chrono::duration<double>(time_.delta_time()).count());
    FrameWindows windows{{width, height, device_.get(), target.swapchain, target.back_buffer_index},
                         [this] {
                           if (!hooks_->camera_window(camera_)) {
                             orsane_benchmark_settings::camera_window_contents(default_camera_, camera_,
                                                                               &frustum_capture_, {});
                           }
                         },
                         {}};
    windows.upscaler = [this](tavik_interface::ExtendedContext& context, bool* open) {
      upscaler_.settings_window(context, open);
    };
    if (SceneRenderer* renderer = renderers_.find(hooks_->scene_kind())) {
      windows.subsurface_scattering = renderer->subsurface_scattering_window();
      windows.bloom = renderer->bloom_settings();
      windows.wavefront_path_tracer = resetting_window(renderer->wavefront_settings_window(), accumulation_);
      windows.irradiance_probes = renderer->irradiance_probes_settings();
      windows.vbuffer_settings = renderer->vbuffer_settings();
    }
    if (sky_) {
      windows.sky_editor = [this](tavik_interface::ExtendedContext& context, bool* open) {
        sky_->editor_ui(context, open);
      };
    }
    if (auto* procedural = dynamic_cast<tavik_scene_runtime::procedural_mesh::ProceduralMeshes*>(
            content_ != nullptr ? content_->world().neighbours().procedural_meshes.get() : nullptr)) {
      windows.wind_settings_editor = [this, procedural](tavik_interface::ExtendedContext& context, bool* open) {
        std::array<float, 16> camera{};
        std::memcpy(camera.data(), &camera_.current.world_to_view[0][0], sizeof(camera));
        context.window_with_frame(tavik_scene_runtime::procedural_mesh::kWindSettingsEditorTitle, open,
                                  tavik_interface::debug_window_options(std::nullopt), std::nullopt, [&] {
                                    tavik_scene_runtime::procedural_mesh::draw_wind_settings_editor(
                                        *procedural, camera, interface_->selection(), content_->world().hierarchy());
                                  });
      };
    }
    if (!light_sampling_) light_sampling_ = std::make_unique<LightSamplingStep>();
    windows.mesh_light_cdf = [this](tavik_interface::ExtendedContext& context, bool* open) {
      light_sampling_->draw_window(context, open);
    };
    windows.hardware_metrics = hooks_->hardware_metrics();
    windows.display_adjustment = &color_management_.display_adjustment;
    windows.time = &time_;
    windows.further_views = further_views_;
    windows.hdr_output = display_color_space(target.swapchain) == tavik_color_space::DisplayColorSpace::Hdr10;
    // A measured frame shows its comparison in place of the scene view.
    prepare_comparison_images(measures_image_quality(screen));
    if (comparison_images_[0])
      windows.comparison = FrameWindows::Comparison{comparison_images_, upscaler_.upscaler_type()};
    const InterfaceLayout layout =
        interface_->update(width, height, delta, target.input, scene_view_, content_, windows, target.interface_input,
                           {executed_rows_, executed_ ? &target.store : nullptr});
    // Picking, the outline and the manipulator belong to the developer interface over the scene.
    if (scene_shown_ && orsane_developer_windows::developer_interface_shown()) {
      if (!selection_tools_) selection_tools_ = std::make_unique<SelectionTools>();
      selection_tools_->interface_frame(layout, selected_world_node(content_->world().hierarchy()).has_value());
      editing = true;
    }
  }

  // GPU timings of the oldest frame in flight advance the frame clock; the first frames have none.
  const std::size_t slot = counters_.presented % frame_tokens_.size();
  std::optional<std::vector<api::CommandBufferProfilingResult>> gpu_results;
  // The slot's previous frame finishes before the slot is reused, so no
  // frame's timings are lost and the CPU stays at most three frames ahead.
  const std::size_t previous_slot = (slot + frame_tokens_.size() - 1) % frame_tokens_.size();
  if (!wait_for_signal(slot_signals_[slot]) ||
      (one_frame_in_flight_ && !wait_for_signal(slot_signals_[previous_slot]))) {
    return std::unexpected(fmt::format("The GPU did not finish a frame within {} s", kFrameWaitLimit.count()));
  }
  // A frame that ran to its end counts for a running benchmark even without
  // timings: with GPU-scope timing switched off no frame has any.
  const bool slot_frame_finished = slot_signals_[slot].fence != nullptr;
  // A drawing of a run's first view while its pages settled finishes in the
  // run's first frames but is none of them: the run's first frames wait for
  // slots of its own drawings, as at a run's start without the settling.
  const bool slot_frame_of_run = slot_frame_finished && !std::exchange(slot_settles_view_[slot], false);
  if (slot_frame_finished) {
    gpu_results = queue_->take_profiling_results(frame_tokens_[slot], interner_);
  }
  slot_signals_[slot] = {};
  // The measurements of frames the GPU has finished; outside the
  // image-quality runs nothing waits and nothing is kept. A frame the running
  // benchmark does not see holds them for the next one it does.
  image_quality_.collect(target.store);
  if (std::optional<std::optional<glm::vec3>> picked = focus_pick_.collect(target.store)) {
    hooks_->focus_picked(*picked ? std::optional(std::array<float, 3>{(*picked)->x, (*picked)->y, (*picked)->z})
                                 : std::nullopt);
  }
  const bool run_running = screen.kind == ScreenKind::RunBenchmark && screen.run;
  image_quality_samples_ = hand_on_image_quality(held_image_quality_samples_, image_quality_.take(), run_running,
                                                 run_running && slot_frame_finished);
  // A running benchmark may step the clock by a fixed frame time of its own.
  const std::optional<tavik_global_time::Duration> run_fixed_frame_time = hooks_->fixed_frame_time();
  time_.set_fixed_frame_time(run_fixed_frame_time ? run_fixed_frame_time : startup_fixed_frame_time_);
  std::optional<tavik_frame_breakdown::ProfilingResults> timings;
  if (gpu_results) {
    // The profiler shows the frame's GPU scopes beside its CPU scopes.
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[4]);
    api::profiling::process_gpu_stats(*interner_, *gpu_results);
    timings = std::span<const api::CommandBufferProfilingResult>(*gpu_results);
  }
  if (!frame_settles_view_) time_.update(timings);
  // The developer groups see each finished frame's timings while the interface's frame is open.
  if (interface_ != nullptr) {
    if (!developer_groups_) {
      developer_groups_ = std::make_unique<orsane_developer_windows::DeveloperGroups>(interner_, device_.get());
    }
    developer_groups_->ui_executed_render_graph(&interface_->context(), interface_->editor(),
                                                {device_.get(), timings, stdout});
  }

  // In its manual state, or with the free camera of a paused sequence, the
  // photo mode lets the user fly its camera, and the sequence holds meanwhile.
  const bool photo_flight = screen.kind == ScreenKind::RunPhotoMode &&
                            (hooks_->photo_mode_state() == kPhotoModeManualState || hooks_->free_camera() != nullptr);
  camera_cut_ = false;
  camera_jumped_ = false;
  // The first view settled: the run's frames start with no history of its
  // drawings (the cut was requested by its last drawing, see below), auto
  // exposure with what it had adapted to before them.
  if (first_view_cut_pending_) {
    first_view_cut_pending_ = false;
    exposure_.rewind_to_mark(controller_->lens);
    jitter_.restart();
    camera_cut_ = true;
  }
  // Camera sequence, unless paused, switched off or held by the run or the
  // user's flight; the first view's later drawings keep its first pose.
  const bool view_held = frame_settles_view_ && first_view_.frames() > 0;
  if (scene_shown_ && !counters_.paused && !kCameraSequenceOff.get() && !hooks_->holds_camera() && !photo_flight &&
      !view_held) {
    // A newly chosen sequence or camera, or a cut in the camera's path, starts
    // the history and the jitter cycle over.
    if (hooks_->advance_camera_sequence(time_)) {
      accumulation_.request_cut();
      jitter_.restart();
      camera_cut_ = true;
    }
  }
  // A run's upscaler choice is applied when the frame prepares its upscaler.
  if (std::optional<tavik_upscaling::UpscalerRequest> request = hooks_->take_upscaler_request()) {
    upscaler_.request(*request);
  }
  // Nobody waits for the scene behind a command-line run's last recorded frame
  // (on a slow device each one takes seconds): the frames after it only bring
  // the timings back. The frame the update below records last is still drawn.
  const bool recorded_frames_drawn = hooks_->recorded_frames_drawn();
  // A running benchmark sees every finished frame, with its GPU timings when it has them.
  if (run_running && slot_frame_of_run && !frame_settles_view_) {
    const std::span<const api::CommandBufferProfilingResult> timings =
        gpu_results ? std::span<const api::CommandBufferProfilingResult>(*gpu_results)
                    : std::span<const api::CommandBufferProfilingResult>{};
    const BenchmarkFrame frame{time_,
                               counters_.frame_index,
                               counters_.paused,
                               fixed_timing_,
                               timings,
                               slot,
                               upscaler_.upscaler_type(),
                               upscaler_.pending_request().has_value(),
                               image_quality_samples_};
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[5]);
    if (auto updated = hooks_->update_benchmark(frame, flow); !updated) return std::unexpected(updated.error());
  }
  run_over_ = recorded_frames_drawn || holds_last_frame(screen);
  if (run_over_) scene_shown_ = false;
  {
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[6]);
    // The manipulator drags with the camera its frame was shown with; a
    // press it takes does not reach the camera.
    std::optional<tavik_input::InputState> camera_input;
    if (editing) {
      selection_tools_->manipulate(content_->world(), camera_, selected_world_node(content_->world().hierarchy()));
      if (selection_tools_->holds_pointer() && target.input != nullptr) {
        camera_input = *target.input;
        camera_input->mouse_buttons[0] = false;
      }
    }
    if (auto updated = update_camera(camera_input ? &*camera_input : target.input, width, height, photo_flight);
        !updated) {
      return std::unexpected(updated.error());
    }
    if (editing && input_ && target.input != nullptr && !interface_->wants_keyboard()) {
      switch_manipulator(selection_tools_->manipulator(), input_->current(), input_->previous());
    }
  }
  // A camera that jumps (a sequence sampled a few frames across its whole
  // length, a teleport) cuts as a new sequence does; its jitter cycle goes on.
  // The first scene drawn has nothing to carry over.
  if (scene_shown_ && scene_drawn_ && !counters_.paused && !camera_cut_) {
    if (const std::optional<std::pair<float, float>> jump = camera_jump(camera_)) {
      TAVIK_INFO(kAppLogTarget, "Camera cut at frame {}: the view moved {:.1f} m and turned {:.1f} degrees",
                 counters_.frame_index, jump->first, jump->second);
      accumulation_.request_cut();
      camera_cut_ = true;
      camera_jumped_ = hooks_->samples_whole_sequence();
    }
  }
  scene_drawn_ = scene_drawn_ || scene_shown_;
  {
    // Movement spoils a still image's samples; reprojection follows it, so it is no cut.
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[7]);
    if (camera_.has_moved(kCameraMovementThreshold)) accumulation_.request_reset();
  }
  // Step 12: the image-quality kinds' reference camera over the centre
  // rectangle of the upscaled output.
  reference_rect_.reset();
  image_quality_roots_.clear();
  if (measures_image_quality(screen)) {
    const Resolution output = resolution_.sizes.upscaled_resolution;
    reference_rect_ = orsane_frame::reference_rect(output[0], output[1], toggles::kIqReferenceCropDivisor.get());
    if (!reference_camera_) reference_camera_.emplace(*controller_);
    orsane_frame::start_reference_camera(*reference_camera_, *controller_, *reference_rect_, output[0], output[1],
                                         std::max(toggles::kIqReferenceSupersampling.get(), 1u),
                                         static_cast<std::uint32_t>(counters_.presented));
  }

  rg::RenderGraph graph = [&] {
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[10]);
    return create_graph(std::move(target.store));
  }();
  const rg::RenderGraphTexture output = graph.import_texture(target.output);
  // The grading cube streams like the scene's assets; without a table the frame stays ungraded.
  {
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[14]);
    const auto table = content_->streaming().table_of_contents();
    color_management_.update(*device_, display_color_space(target.swapchain),
                             {table ? table->get() : nullptr, &content_->next_context(), &color_cubes()});
  }

  const WorldUpdate update = [&] {
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[15]);
    return update_world(flow.world_reset);
  }();
  if (update == WorldUpdate::Full) pending_full_world_update_ = false;
  if (frame_settles_view_) {
    const tavik_virtual_texture::VirtualTextureFrameStats& stats =
        content_->world().virtual_texture_system().last_stats();
    if (first_view_.frame(stats.feedback_reads, stats.requested + stats.loading)) {
      // Requested by this, the view's last drawing: the temporal passes answer
      // a frame's requests in the next one, which is the run's first frame.
      accumulation_.request_cut();
      first_view_cut_pending_ = true;
      if (first_view_.settled()) {
        TAVIK_INFO(kAppLogTarget, "The first view's texture pages settled in {} frames", first_view_.frames());
      } else {
        TAVIK_INFO(kAppLogTarget, "The first view's texture pages had not settled after {} frames; the run starts",
                   first_view_.frames());
      }
    }
  }
  const std::optional<tavik_sky::SkyResources> sky = update_sky(graph);

  // The mesh bindings feed the scene renderer, so they are imported while the
  // scene is shown, which is after a full update of this frame.
  std::optional<rg::RenderGraphTexture> scene_output;
  std::optional<ExportCopy> export_copy;
  std::optional<rg::RenderGraphTexture> linear_copy;
  std::optional<FrameLightSampling> light_cdf;
  if (scene_shown_) {
    const bool indirect =
        tavik_visibility_buffer::kIndirectRasterization.get() || tavik_hybrid_renderer::kRenderSunShadowMaps.get();
    auto bindings = content_->world().render_graph_mesh_bindings(graph, indirect);
    if (!bindings) tavik_panic("World must have updated at least once.");
    // Step 22: the light sampling of the scene's emissive triangles.
    if (!light_sampling_) light_sampling_ = std::make_unique<LightSamplingStep>();
    light_cdf = light_sampling_->build(graph, *shaders_, *device_, content_->world(), *bindings,
                                       content_->materials().database(), light_sampling_seed(counters_.frame_index));
    if (SceneRenderer* renderer = renderers_.find(hooks_->scene_kind())) {
      if (std::optional<std::string> refused = renderer->refusal(*device_)) return std::unexpected(std::move(*refused));
      const Resolution render = resolution_.sizes.render_resolution;
      if (!blue_noise_) blue_noise_ = tavik_blue_noise::BlueNoiseBuffers::create(*device_);
      const tavik_blue_noise::BlueNoiseGraphBuffers blue_noise = blue_noise_->import(graph);
      const std::uint32_t frame_flags =
          (counters_.paused ? kFramePaused : 0U) | (fixed_timing_ ? kFrameFixedTiming : 0U);
      // A frame the reference renderer draws too imports the world's top level once, for both.
      std::optional<rg::MutRenderGraphHandle> frame_tlas;
      if (reference_rect_ || (editing && selection_tools_->needs_top_level(interface_->selection()))) {
        if (auto top_level = content_->world().tlas({})) frame_tlas.emplace(graph.import_top_level(top_level));
      }
      // Movement resets what accumulates a still image, through `accumulation`;
      // the reprojecting histories drop theirs on a cut only.
      const bool history_cut = accumulation_.cut_requested();
      const SceneRenderContext context{*device_,
                                       *shaders_,
                                       *bindings,
                                       content_->world(),
                                       camera_,
                                       render[0],
                                       render[1],
                                       sampled_frame_index(),
                                       random_.next(),
                                       history_cut,
                                       sky ? &*sky : nullptr,
                                       light_cdf ? &light_cdf->hierarchy : nullptr,
                                       &blue_noise,
                                       controller_->lens,
                                       frame_flags,
                                       &accumulation_,
                                       dynamic_cast<const tavik_scene_runtime::raster_world::RasterWorld*>(
                                           content_->world().neighbours().raster_world.get()),
                                       content_->materials().database().material_model(),
                                       frame_tlas ? &*frame_tlas : nullptr,
                                       content_->materials().database().active_neural_materials(),
                                       content_->materials().database().neural_material_index_buffer()};
      const SceneRenderOutput drawn = renderer->render(graph, context);
      pick_focus(graph, drawn);
      if (interface_ != nullptr) {
        const bool cache_changed =
            interface_->radiance_cache_window([&](tavik_interface::ExtendedContext& ui, bool* open) {
              return renderer->radiance_cache_window(ui, open, graph, *device_, *shaders_);
            });
        if (cache_changed) accumulation_.request_reset();
      }
      const std::optional<rg::RenderGraphTexture> visualized =
          interface_ != nullptr ? visualize_world_nodes(graph, *shaders_, drawn, *bindings, camera_, *interface_,
                                                        content_->world().hierarchy())
                                : std::nullopt;
      const rg::RenderGraphTexture& lit = visualized ? *visualized : drawn.color;
      export_copy = grading_export_frame(graph, lit);
      if (keep_linear_view_) linear_copy = copy_linear_view(graph, lit);
      // The display output shows the post target, at render resolution, in its own format.
      scene_output = post_process(graph, lit, target.output->desc().format, drawn.surface_ids);
      {
        ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[16]);
        draw_debug_lines(graph, *scene_output, *bindings);
      }
      if (editing) {
        const SelectionFrame selection{.bindings = *bindings,
                                       .top_level = frame_tlas ? &*frame_tlas : nullptr,
                                       .camera = camera_,
                                       .render_width = render[0],
                                       .render_height = render[1],
                                       .visibility = drawn.surface_ids,
                                       .depth = drawn.depth ? &*drawn.depth : nullptr};
        scene_output = selection_tools_->draw(graph, *shaders_, selection, std::move(*scene_output),
                                              interface_->selection(), tavik_mesh_outliner::kOutlineEnabled.get());
      }
      if (resolution_.upscaling) {
        ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[17]);
        scene_output = upscale(graph, *scene_output, drawn);
      }
      // Steps 26 and 33: the reference and the measurement of this frame's upscaled output.
      if (reference_rect_) {
        ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[18]);
        if (auto measured =
                measure_against_reference(graph, context, drawn, *scene_output, target.output->desc().format);
            !measured) {
          return std::unexpected(std::move(measured.error()));
        }
      }
      scene_output = compose_texture_viewer(graph, drawn, std::move(*scene_output));
      // The split view shows the drawn textures after the colour.
      if (further_views_[0]) {
        const std::vector<const rg::RenderGraphTexture*> textures = drawn_textures(drawn);
        draw_further_views(graph, std::span(textures).subspan(1));
      }
    }
  }

  if (screen.kind == ScreenKind::RunPhotoMode) {
    const SceneRenderer* renderer = renderers_.find(hooks_->scene_kind());
    const bool accumulation = scene_shown_ && renderer != nullptr && renderer->accumulates_samples();
    PhotoModeFrame photo{time_, camera_, false, accumulation};
    if (input_ && target.input != nullptr && (interface_ == nullptr || !interface_->wants_keyboard())) {
      photo.input = &input_->current();
      photo.previous_input = &input_->previous();
    }
    hooks_->update_photo_mode(photo, flow);
  }

  if (interface_ != nullptr) {
    const rg::RenderGraphTexture view = graph.import_texture(scene_view_);
    if (!holds_last_frame(screen)) display_output(graph, view, scene_output);
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[21]);
    if (further_views_[0] && further_view_targets_.empty()) draw_further_views(graph, {});
    // The comparison shows its images as the frame left them: a frame that
    // measured nothing shows the last measured one.
    if (comparison_images_[0] && comparison_targets_.empty()) {
      for (const auto& image : comparison_images_) comparison_targets_.push_back(graph.import_texture(image));
    }
    std::vector<rg::RenderGraphTexture> shown = std::move(further_view_targets_);
    for (rg::RenderGraphTexture& image : comparison_targets_) shown.push_back(std::move(image));
    interface_->render(graph, view, output, color_management_.interface_transforms(), shown);
  } else {
    display_output(graph, output, scene_output);
  }

  rg::DebugComposerHooks* debug_composer = interface_ != nullptr ? interface_->debug_composer() : nullptr;
  std::vector<rg::RenderGraphHandle> roots{rg::handle_cell(output).current()};
  // Nothing in the frame reads the export's copy, so it is a root of its own.
  if (export_copy) roots.push_back(rg::handle_cell(export_copy->target).current());
  if (linear_copy) roots.push_back(rg::handle_cell(*linear_copy).current());
  // Until the scene's lighting samples the hierarchy, it is a root too, so
  // its passes run and its dump and weights can be read back.
  if (light_cdf) roots.push_back(rg::handle_cell(light_cdf->hierarchy.cdf).current());
  // The measurement's crop and error picture are kept for the screens.
  roots.insert(roots.end(), image_quality_roots_.begin(), image_quality_roots_.end());
  rg::CompiledRenderGraph compiled = rg::compile_handle_agnostic(std::move(graph), std::move(roots), debug_composer);
  if (interface_ != nullptr) interface_->keep_compiled_passes(compiled);
  std::vector<std::unique_ptr<api::CommandBuffer>> command_buffers;
  rg::RenderGraphFenceSignal signal;
  std::optional<rg::ExecutedRenderGraph> executed;
  // The world's work goes in the frame's submission, ahead of the graph: on
  // its own it would reach the queue while the graph is still being built
  // and recorded, leaving the queue idle between the two within the frame's
  // GPU time.
  rg::ExtraCommandBuffers extra;
  extra.leading = std::exchange(world_commands_, {});
  if (target.between_pieces) {
    // The world's work and each pass (each band of a large dispatch) are
    // pieces of their own, each pass recorded just before it goes to the
    // queue; the closing submission holds only the copy to the back buffer
    // and the signals.
    std::vector<std::unique_ptr<api::CommandBuffer>> world = std::exchange(extra.leading, {});
    if (target.before_pieces) {
      const std::vector<std::shared_ptr<api::Pipeline>> pipelines = compiled.dispatched_pipelines();
      if (auto compiling = device_->compile_pipelines_ahead(world, pipelines)) target.before_pieces(*compiling);
    }
    std::size_t pieces = 0;
    std::size_t bands = 0;
    std::size_t draw_entries = 0;
    using Piece = rg::CompiledRenderGraph::Piece;
    const auto between = [&](api::Fence& submitted, bool last) {
      ++pieces;
      target.between_pieces(submitted, last, target.trailing, target.sync);
    };
    rg::CompiledRenderGraph::submit_pieces(std::move(world), *queue_, frame_tokens_[slot],
                                           [&](api::Fence& submitted, bool) { between(submitted, false); });
    rg::ExecutionResult result = std::move(compiled).execute_in_pieces(
        *device_, *queue_, frame_tokens_[slot],
        [&](api::Fence& submitted, Piece piece) {
          bands += piece == Piece::Band ? 1 : 0;
          draw_entries += piece == Piece::DrawEntry ? 1 : 0;
          between(submitted, false);
        },
        kFirstFrameGroupsPerPiece, kFirstFrameDrawsPerPiece);
    executed.emplace(std::move(result.executed));
    signal = result.signal;
    TAVIK_INFO(kAppLogTarget,
               "The frame went to the queue in {} pieces, {} of them bands of its large dispatches and {} draw "
               "entries of its raster passes of several",
               pieces, bands, draw_entries);
    // The step after the last piece hands over the back buffer: an empty piece of its own.
    std::vector<std::unique_ptr<api::CommandBuffer>> closing;
    closing.push_back(queue_->create_command_buffer());
    rg::CompiledRenderGraph::submit_pieces(std::move(closing), *queue_, frame_tokens_[slot], between);
  } else if (toggles::kIndirectDrawSyncWorkaround.get()) {
    rg::SplitExecution split = std::move(compiled).indirect_draw_sync_workaround_execute(*device_, *queue_);
    executed.emplace(std::move(split.executed));
    signal = split.signal;
    command_buffers = std::move(split.command_buffers);
  } else {
    auto commands = queue_->create_command_buffer();
    rg::ExecutionResult result = std::move(compiled).execute(*device_, *commands);
    executed.emplace(std::move(result.executed));
    signal = result.signal;
    command_buffers.push_back(std::move(commands));
  }
  if (target.trailing) extra.trailing.push_back(std::move(target.trailing));
  std::shared_ptr<api::Fence> fence = [&] {
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[23]);
    return rg::CompiledRenderGraph::submit(
        signal, std::move(command_buffers), *queue_,
        {.wait_fences = {}, .signal_fences = {}, .swapchain_sync = target.sync, .frame_token = frame_tokens_[slot]},
        std::move(extra));
  }();
  slot_signals_[slot] = signal;
  slot_settles_view_[slot] = frame_settles_view_;
  upscaler_.set_frame_fence(signal);
  // Its conversion and read-back follow the frame on the same queue.
  if (export_copy) export_graded_frame(export_copy->texture);
  // The viewer saves what the scene view shows; without the interface there is no viewer to ask.
  if (texture_viewer_.save_requested && scene_view_) save_texture_viewer_image(scene_view_);
  executed_ = true;
  if (interface_ != nullptr && interface_->debug_composer() != nullptr) {
    executed_rows_ = executed->resource_infos();
  } else {
    executed_rows_.clear();
  }

  rg::RenderGraphPersistentStore store = [&] {
    ORSANE_PROFILE_SCOPE(profiling_scopes::kFrame[28]);
    return std::move(*executed).release_store();
  }();
  // Step 38: a requested dump of the CDF hierarchy, once its read-back arrived.
  if (light_sampling_) light_sampling_->write_dump(store);
  ComposedFrame composed{std::move(store), std::move(fence), update == WorldUpdate::Full, counters_.paused};
  accumulation_.end_frame();
  return composed;
}

std::expected<void, std::string> FrameComposer::finish(AppFlow& flow, const std::shared_ptr<api::Texture>& output) {
  const PresentedFrame presented{*device_, output, counters_.frame_index};
  // A frame the stop frame holds is the previous one again: it is not recorded
  // twice. Nor are the frames after a run's end, which no longer draw its
  // scene. The recording holds the scene as the display shows it, without the
  // interface over it (at a small size the run's read-outs would cover half of it).
  // Nor is a drawing of a run's first view while its pages settle, which
  // holds the frame index.
  if (frame_settles_view_) {
    ++counters_.presented;
    return {};
  }
  if (recording_ != nullptr && !counters_.paused && !run_over_) {
    const std::shared_ptr<api::Texture>& shown = scene_view_ ? scene_view_ : output;
    if (auto recorded = recording_->record(*device_, *queue_, *shaders_, shown, counters_.frame_index); !recorded) {
      return recorded;
    }
  }
  if (auto recorded = hooks_->record_output(presented); !recorded) return recorded;
  if (flow.app_state.get().kind == ScreenKind::RunPhotoMode) {
    if (auto captured = hooks_->capture_photo(presented); !captured) return captured;
  }
  counters_.advance();
  return {};
}

std::vector<NamedTexture> FrameComposer::offscreen_targets(const std::shared_ptr<api::Texture>& output) const {
  std::vector<NamedTexture> targets;
  if (linear_view_) targets.push_back({"Orsane linear view", linear_view_});
  if (scene_view_) targets.push_back({"Orsane scene view", scene_view_});
  if (comparison_images_[0]) {
    const std::array<orsane_frame::ComparisonSlotName, 4> names = orsane_frame::comparison_slot_names();
    for (std::size_t slot = 0; slot < names.size(); ++slot)
      targets.push_back({names[slot].name, comparison_images_[slot]});
  }
  targets.push_back({"Orsane output", output});
  return targets;
}

std::optional<double> FrameComposer::frame_rate_cap(const AppFlow& flow, std::optional<double> cap_toggle,
                                                    bool screen_idle) const {
  return orsane_app::frame_rate_cap(pacing_situation(flow, screen_idle), cap_toggle);
}

PacingSituation FrameComposer::pacing_situation(const AppFlow& flow, bool screen_idle) const {
  const UiScreen& screen = flow.app_state.get();
  PacingSituation situation = screen_idle ? PacingSituation::IdleScreen : PacingSituation::Screen;
  if (screen.kind == ScreenKind::Free) {
    situation = PacingSituation::Free;
  } else if (screen.kind == ScreenKind::RunBenchmark && screen.run && !hooks_->benchmark_finished()) {
    situation = hooks_->benchmark_kind() == kPowerDemoKind ? PacingSituation::PowerDemo : PacingSituation::OtherRun;
  } else if (screen.kind == ScreenKind::RunPhotoMode && screen.run &&
             hooks_->photo_mode_state() != kPhotoModeSettingsState) {
    situation = PacingSituation::OtherRun;
  }
  return situation;
}

}  // namespace orsane_app
