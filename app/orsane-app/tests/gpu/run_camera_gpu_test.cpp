// Frames of a benchmark run composed for real on lavapipe over the default
// scene, whose camera model carries the main and egg-pan sequences: the run's
// camera follows the main sequence (the frame constants the scene renderer
// receives hold the looped sample of the main animation at the run's time, and
// the world's level-of-detail selection looks from there), and the scene is
// drawn at the run's render size whatever the display's, which is also the
// size its record states. In a photo mode the user flies that camera with the
// window's input, inside the scene's box.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_app/testing/offline_hooks.hpp"
#include "orsane_benchmark_camera/benchmark_sequencing.hpp"
#include "orsane_benchmark_camera/bounded_camera_driver.hpp"
#include "orsane_benchmark_camera/photo_mode.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_input/key_translation.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace orsane_app {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace run = orsane_benchmark_run;
namespace toggles = orsane_core::toggles;
using orsane_highscore_api::BenchmarkKind;

constexpr double kFrameTimeMs = 700.0;
constexpr std::uint32_t kRenderWidth = 128;
constexpr std::uint32_t kRenderHeight = 72;

// What the scene renderer was handed and what it drew, per frame.
struct DrawnFrame {
  std::uint32_t render_width = 0;
  std::uint32_t render_height = 0;
  std::uint32_t target_width = 0;  // the description of the texture it returned
  std::uint32_t target_height = 0;
  glm::vec3 camera_position{0.0F};  // from the camera's GPU constants
  float focal_length = 0.0F;        // of the lens the frame was drawn with
};

class RunCameraRecordingRenderer final : public SceneRenderer {
 public:
  bool accumulates_samples() const override { return accumulates; }
  bool accumulates = false;
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    const tavik_camera::CameraGpuConstants constants = tavik_camera::Camera::gpu_constants(context.camera.current);
    DrawnFrame drawn{context.render_width, context.render_height};
    const std::array<std::byte, tavik_camera::CameraGpuConstants::kSize> bytes = constants.to_bytes();
    std::memcpy(&drawn.camera_position, bytes.data() + 512, sizeof(drawn.camera_position));
    drawn.focal_length = context.lens.focal_length;
    rg::RenderGraphTexture lit = graph.create_render_target(
        "Recorded scene", context.render_width, context.render_height, api::TextureFormat::R8g8b8a8Unorm,
        api::Msaa::None, api::ColorClearValue{{0.2F, 0.4F, 0.6F, 1.0F}});
    rg::PassBuilder(graph, "Recorded scene clear").clear_texture(lit);
    drawn.target_width = lit.desc.width;
    drawn.target_height = lit.desc.height;
    frames.push_back(drawn);
    return lit;
  }
  std::vector<DrawnFrame> frames;
};

class RunCameraGpuTest : public testing::ComposerGpuTest {
 protected:
  void SetUp() override {
    ComposerGpuTest::SetUp();
    run::RendererRegistry::instance().provide(BenchmarkKind::RayTracingInline);
    toggles::kFixedFrameTimeMs.set(kFrameTimeMs);
    composer_->renderers().set(static_cast<std::uint8_t>(BenchmarkKind::RayTracingInline), renderer_);

    orsane_commandline::CustomRunCommand command;
    command.shared.benchmark = BenchmarkKind::RayTracingInline;
    command.base_render_resolution = std::vector<std::uint32_t>{kRenderWidth, kRenderHeight};
    command.resolution_scale = 1.0F;
    BenchmarkHooksDesc desc;
    desc.options.command = orsane_commandline::RunCommand{command};
    desc.fixed_timing = true;
    desc.device.capabilities.supports_inline_ray_tracing = true;
    desc.device.capabilities.supports_pipeline_ray_tracing = true;
    desc.photo_environment.picture_directory = [this] { return std::optional(dir_.path() / "pictures"); };
    auto created = testing::offline_hooks(std::move(desc), dir_.path() / "runs");
    ASSERT_TRUE(created.has_value()) << created.error();
    hooks_ = std::move(*created);
    composer_->set_hooks(hooks_.get());
  }
  void TearDown() override {
    if (composer_) composer_->set_hooks(nullptr);
    hooks_.reset();
    run::RendererRegistry::instance().withdraw(BenchmarkKind::RayTracingInline);
    toggles::kFixedFrameTimeMs.set(1000.0 / 60.0);
    toggles::kBenchmarkDuration.set(std::nullopt);
    ComposerGpuTest::TearDown();
  }

  // The scene's main sequence once its camera model and animation have streamed in.
  std::optional<orsane_benchmark_camera::SequenceCamera> wait_for_main_sequence() {
    flow_.app_state.set(UiScreen::of(ScreenKind::Free));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      if (content_->ready(true) && content_->streaming().asset_database()) {
        const orsane_benchmark_camera::ScenePresetCameras cameras(content_->scene(),
                                                                  *content_->streaming().asset_database());
        auto main =
            orsane_benchmark_camera::SequenceCamera::find(orsane_benchmark_camera::kMainSequenceCamera, cameras);
        if (main) return main;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }

  void start_run() {
    ASSERT_TRUE(hooks_->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
    ASSERT_EQ(flow_.app_state.get().kind, ScreenKind::RunBenchmark);
    frame();
    flow_.world_reset = false;
  }

  glm::vec3 sequence_position(const tavik_camera::CameraController& camera);

  tavik_foundation::testing::TempDir dir_{"orsane-run-camera-gpu"};
  std::shared_ptr<RunCameraRecordingRenderer> renderer_ = std::make_shared<RunCameraRecordingRenderer>();
  std::unique_ptr<BenchmarkHooks> hooks_;
};

TEST_F(RunCameraGpuTest, TheRunCameraFollowsTheMainSequenceAndLevelsOfDetailLookFromIt) {
  const auto main = wait_for_main_sequence();
  ASSERT_TRUE(main.has_value()) << "the main sequence did not stream in";
  ASSERT_GT(main->animation.duration_seconds(), 7.0F);
  start_run();

  // Frame n of the run shows the sequence at n frame times; the start's frame is the first.
  std::vector<glm::vec3> positions;
  for (const std::uint32_t n : {1U, 4U, 9U}) {
    while (renderer_->frames.size() < n) frame();
    const float seconds = static_cast<float>(n * kFrameTimeMs / 1000.0);
    const glm::vec3 want = main->animation.sample_looped(seconds).translation;
    const DrawnFrame& drawn = renderer_->frames.at(n - 1);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(drawn.camera_position[axis], want[axis], 1e-3F) << "at " << seconds << " s, axis " << axis;
    }
    // The latest frame's levels of detail were chosen from where it was drawn.
    if (n == renderer_->frames.size()) {
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(composer_->lod_view().camera_position[axis], drawn.camera_position[axis], 1e-4F);
      }
    }
    positions.push_back(drawn.camera_position);
  }
  // The sequence circles the scene: three different views.
  EXPECT_GT(glm::distance(positions[0], positions[1]), 0.5F);
  EXPECT_GT(glm::distance(positions[1], positions[2]), 0.5F);
}

TEST_F(RunCameraGpuTest, TheSceneIsDrawnAtTheRunsRenderSizeWhateverTheDisplaysAndTheRecordSaysSo) {
  ASSERT_TRUE(wait_for_main_sequence().has_value());
  // Outside the run the scene is drawn at the display's size.
  EXPECT_EQ(composer_->resolution().sizes.render_resolution, (Resolution{kWidth, kHeight}));
  toggles::kBenchmarkDuration.set(orsane_core::BenchmarkDuration{orsane_core::BenchmarkDuration::RecordedFrames{3}});
  start_run();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (hooks_->session().benchmark() != nullptr && hooks_->session().benchmark()->finished() == nullptr &&
         std::chrono::steady_clock::now() < deadline) {
    frame();
    // The test device keeps no GPU timings: the run is given each frame's (empty) timings here.
    const BenchmarkFrame timings{
        composer_->time(), composer_->counters().frame_index, false, true, {}, composer_->counters().presented % 3};
    ASSERT_TRUE(hooks_->update_benchmark(timings, flow_).has_value());
    DispatchContext dispatch{hooks_.get(), [](const WindowRequest&) {}, false};
    ASSERT_TRUE(dispatch_events(flow_, dispatch).has_value());
  }
  ASSERT_FALSE(renderer_->frames.empty());
  for (const DrawnFrame& drawn : renderer_->frames) {
    EXPECT_EQ(drawn.render_width, kRenderWidth);
    EXPECT_EQ(drawn.render_height, kRenderHeight);
    EXPECT_EQ(drawn.target_width, kRenderWidth);
    EXPECT_EQ(drawn.target_height, kRenderHeight);
  }
  // The camera's viewport is the render size; the display keeps its own.
  EXPECT_EQ(composer_->camera().viewport_size, glm::uvec2(kRenderWidth, kRenderHeight));
  EXPECT_EQ(composer_->resolution().sizes.output_resolution, (Resolution{kWidth, kHeight}));
  EXPECT_EQ(output_->desc().width, kWidth);

  ASSERT_NE(hooks_->session().benchmark(), nullptr);
  const run::FinishedBenchmark* finished = hooks_->session().benchmark()->finished();
  ASSERT_NE(finished, nullptr) << "the run did not finish";
  ASSERT_NE(finished->record, nullptr);
  EXPECT_EQ(finished->record->data.run_info.render_resolution, std::pair(kRenderWidth, kRenderHeight));
}

// Where the run camera is placed before a frame, relative to the scene's box
// and looking along `forward` (its own forward axis at the start).
enum class Placement { Centre, OutsideFacingOut, OutsideFacingIn };

glm::vec3 forward_axis(const tavik_camera::CameraController& camera) {
  return camera.rig.final_transform.rotation * glm::vec3(0.0F, 0.0F, 1.0F);
}

void place(tavik_camera::CameraController& camera, const glm::vec3& position, const glm::quat& rotation) {
  camera.rig.position_driver.position = position;
  camera.rig.final_transform.position = position;
  camera.rig.rotation_driver.rotation = rotation;
  camera.rig.final_transform.rotation = rotation;
}

// Where the sequence's driver puts the run camera at the sequence's current time.
glm::vec3 RunCameraGpuTest::sequence_position(const tavik_camera::CameraController& camera) {
  tavik_camera::CameraController posed = camera;
  hooks_->camera_driver()->apply(posed, 0.0F);
  return posed.rig.position_driver.position;
}

// The photo-mode screen offers samples per pixel and accumulating captures
// only while the frame's renderer accumulates: the flag follows the renderer
// that drew the last frame, and none drew when no renderer is set.
TEST_F(RunCameraGpuTest, ThePhotoModeSaysWhetherTheRendererOfItsFramesAccumulates) {
  ASSERT_TRUE(hooks_->handle(AppEvent::of(AppEventKind::StartPhotoMode), flow_).has_value());
  ASSERT_EQ(flow_.app_state.get().kind, ScreenKind::RunPhotoMode);
  ASSERT_TRUE(hooks_->photo_mode_view().has_value());
  EXPECT_FALSE(hooks_->photo_mode_view()->accumulation) << "before any frame";
  struct Case {
    const char* name;
    bool renderer;
    bool accumulates;
  };
  const std::vector<Case> cases{
      {"an accumulating renderer", true, true},
      {"a renderer that draws each frame afresh", true, false},
      {"an accumulating renderer again", true, true},
      {"no renderer", false, false},
  };
  for (const Case& c : cases) {
    renderer_->accumulates = c.accumulates;
    composer_->renderers().set(std::nullopt, c.renderer ? renderer_ : nullptr);
    frame();
    flow_.world_reset = false;
    ASSERT_EQ(flow_.app_state.get().kind, ScreenKind::RunPhotoMode) << c.name;
    ASSERT_TRUE(hooks_->photo_mode_view().has_value()) << c.name;
    EXPECT_EQ(hooks_->photo_mode_view()->accumulation, c.accumulates) << c.name;
  }
  // A new photo mode starts without the last one's renderer.
  renderer_->accumulates = true;
  composer_->renderers().set(std::nullopt, renderer_);
  frame();
  ASSERT_TRUE(hooks_->photo_mode_view()->accumulation);
  ASSERT_TRUE(hooks_->handle(AppEvent::of(AppEventKind::StartPhotoMode), flow_).has_value());
  EXPECT_FALSE(hooks_->photo_mode_view()->accumulation);
}

TEST_F(RunCameraGpuTest, APhotoModeInItsManualStateFliesTheRunCameraWithTheInputInsideTheScene) {
  ASSERT_TRUE(wait_for_main_sequence().has_value()) << "the main sequence did not stream in";
  ASSERT_TRUE(hooks_->handle(AppEvent::of(AppEventKind::StartPhotoMode), flow_).has_value());
  ASSERT_EQ(flow_.app_state.get().kind, ScreenKind::RunPhotoMode);
  frame();
  flow_.world_reset = false;
  tavik_camera::CameraController* camera = hooks_->active_camera();
  ASSERT_NE(camera, nullptr) << "the photo mode plays no camera sequence";
  orsane_benchmark_camera::PhotoMode* photo = hooks_->photo_mode();
  ASSERT_NE(photo, nullptr);
  // Automatic playback plays the sequence; its first moments hold still, so play on until it moves.
  const glm::vec3 start = sequence_position(*camera);
  for (int n = 0; n < 300 && sequence_position(*camera) == start; ++n) frame();
  ASSERT_NE(sequence_position(*camera), start) << "the photo mode's sequence does not play";

  const std::array<float, 6> bounds = content_->world().scene_bounds();
  const glm::vec3 low(bounds[0], bounds[1], bounds[2]);
  const glm::vec3 high(bounds[3], bounds[4], bounds[5]);
  ASSERT_TRUE(glm::all(glm::lessThan(low, high))) << "the scene has no box yet";
  const glm::vec3 centre = (low + high) * 0.5F;
  const float extent = glm::length(high - low);

  tavik_input::InputState forward_key;
  forward_key.keys[tavik_input::key_index(tavik_input::translate_key_code("KeyW"))] = true;
  const tavik_input::InputState no_keys;

  struct Case {
    const char* name;
    std::uint32_t state;  // the photo mode's playback state
    Placement placement;
    bool moves;  // by the input, forwards
  };
  const Case cases[] = {
      {"manual, inside the scene", orsane_benchmark_camera::PhotoMode::kManual, Placement::Centre, true},
      {"manual, a step further out of the scene", orsane_benchmark_camera::PhotoMode::kManual,
       Placement::OutsideFacingOut, false},
      {"manual, a step back towards the scene", orsane_benchmark_camera::PhotoMode::kManual, Placement::OutsideFacingIn,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    photo->playback_state = c.state;
    photo->idle_deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    // Out of the scene by its whole diagonal along the camera's forward axis.
    const glm::quat rotation = camera->rig.final_transform.rotation;
    const glm::vec3 forward = forward_axis(*camera);
    switch (c.placement) {
      case Placement::Centre: place(*camera, centre, rotation); break;
      case Placement::OutsideFacingOut: place(*camera, centre + forward * extent, rotation); break;
      case Placement::OutsideFacingIn: place(*camera, centre - forward * extent, rotation); break;
    }
    // The previous frame's input is released, so this frame's W is a fresh hold.
    frame(&no_keys);
    place(*camera, camera->rig.position_driver.position, rotation);
    const glm::vec3 before = camera->rig.position_driver.position;
    const float focal_length = camera->lens.focal_length;
    frame(&forward_key);
    ASSERT_EQ(hooks_->photo_mode()->playback_state, c.state) << "the photo mode left its state";
    const glm::vec3 after = camera->rig.position_driver.position;
    const float step = orsane_benchmark_camera::lens_speeds(focal_length).forward *
                       std::chrono::duration<float>(composer_->time().delta_time()).count();
    if (c.moves) {
      ASSERT_LT(step, extent * 0.5F) << "one frame's step leaves the scene";
      EXPECT_NEAR(glm::distance(before, after), step, step * 1e-3F);
      EXPECT_GT(glm::dot(glm::normalize(after - before), forward), 0.999F) << "not forwards";
    } else {
      EXPECT_EQ(after, before) << "the camera left the box";
    }
  }

  // Frames with `input` for at least 2.5 s of the frame clock (more than one
  // 2 s leg of the sequence), or until `stop` holds.
  const auto play = [&](const tavik_input::InputState& input, const auto& stop) {
    std::chrono::duration<double> played{0.0};
    while (played < std::chrono::milliseconds(2500) && !stop()) {
      frame(&input);
      played += composer_->time().delta_time();
    }
  };
  // The sequence holds while the user flies.
  const glm::vec3 held = sequence_position(*camera);
  play(no_keys, [] { return false; });
  EXPECT_EQ(sequence_position(*camera), held) << "the sequence went on while the user flew";
  // In automatic playback the sequence goes on and places the camera.
  photo->playback_state = 0;
  play(no_keys, [&] { return sequence_position(*camera) != held; });
  EXPECT_NE(sequence_position(*camera), held) << "the sequence did not play";
  EXPECT_EQ(camera->rig.position_driver.position, sequence_position(*camera));
  // A camera key ends automatic playback: the user takes the camera over.
  frame(&forward_key);
  EXPECT_EQ(hooks_->photo_mode()->playback_state, orsane_benchmark_camera::PhotoMode::kManual);

  // A benchmark run's camera follows its sequence whatever the input, the photo mode's state too.
  photo->playback_state = orsane_benchmark_camera::PhotoMode::kManual;
  start_run();
  camera = hooks_->active_camera();
  ASSERT_NE(camera, nullptr);
  frame(&forward_key);
  EXPECT_EQ(camera->rig.position_driver.position, sequence_position(*camera));
}

// With its sequence paused the photo mode draws with its free camera: the
// camera the frame renders with stands where the free camera was put, with
// its lens, while the sequence's camera stays where it stopped. A click's
// pick on a renderer that keeps no depth answers a miss, and the next click
// picks again.
TEST_F(RunCameraGpuTest, APausedPhotoModeDrawsWithItsFreeCamera) {
  ASSERT_TRUE(wait_for_main_sequence().has_value()) << "the main sequence did not stream in";
  ASSERT_TRUE(hooks_->handle(AppEvent::of(AppEventKind::StartPhotoMode), flow_).has_value());
  frame();
  flow_.world_reset = false;
  tavik_camera::CameraController* sequence = hooks_->active_camera();
  ASSERT_NE(sequence, nullptr) << "the photo mode plays no camera sequence";
  orsane_benchmark_camera::PhotoMode* photo = hooks_->photo_mode();
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(hooks_->free_camera(), nullptr) << "the sequence plays its own camera";

  photo->set_spline_paused(true, sequence);
  tavik_camera::CameraController* free = hooks_->free_camera();
  ASSERT_NE(free, nullptr);
  const glm::vec3 stopped = sequence->rig.position_driver.position;
  const glm::vec3 moved = stopped + glm::vec3(0.5F, 0.25F, 0.0F);
  free->rig.position_driver.position = moved;
  free->rig.final_transform.position = moved;
  free->lens.focal_length = 90.0F;
  frame();
  ASSERT_FALSE(renderer_->frames.empty());
  EXPECT_NEAR(glm::distance(renderer_->frames.back().camera_position, moved), 0.0F, 1e-3F);
  EXPECT_EQ(renderer_->frames.back().focal_length, 90.0F);
  EXPECT_EQ(sequence->rig.position_driver.position, stopped) << "the paused sequence holds its camera";

  ASSERT_TRUE(photo->request_focus_pick({0.5F, 0.5F}));
  frame();
  EXPECT_EQ(photo->focus_pick_state, orsane_benchmark_camera::PhotoMode::kPickWaiting) << "no depth, no point";
  EXPECT_FALSE(photo->pending_focus_pick().has_value());

  photo->set_spline_paused(false, sequence);
  frame();
  EXPECT_EQ(hooks_->free_camera(), nullptr);
  EXPECT_NEAR(glm::distance(renderer_->frames.back().camera_position, sequence->rig.final_transform.position), 0.0F,
              1e-3F)
      << "the sequence's camera again";
}

}  // namespace
}  // namespace orsane_app
