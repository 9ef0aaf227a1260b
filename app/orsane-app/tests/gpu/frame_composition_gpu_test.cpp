// Frames composed for real on lavapipe (validation and synchronization checks
// on) over the default scene cooked into a store of the test's own: on a
// screen only the world's streaming advances and the output is blank, the
// free scene updates the world fully every frame without a reset, a paused
// frame keeps its index and builds its graph in reuse mode, and a registered
// scene renderer's output reaches the display output exposed, tone mapped,
// graded by the cube the grading toggle names and through the sRGB output
// transform, with the debug lines over it, under an interface drawn through
// that transform too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "orsane_app/frame_composition.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_color_grading/color_grading.hpp"
#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space/testing/reference.hpp"
#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_post/post_editor.hpp"
#include "tavik_post/testing/post_reference.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"
#include "tavik_virtual_texture/system.hpp"
#include "tavik_virtual_texture/testing/tiled_bc7.hpp"

namespace orsane_app {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::array<std::uint8_t, 4> kRendered{51, 102, 153, 255};

// Fills its output with one colour at half the display size, so the display
// output's upsample has to scale it.
class SolidRenderer final : public SceneRenderer {
 public:
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    ++calls;
    last_frame_index = context.frame_index;
    rg::RenderGraphTexture lit = graph.create_render_target(
        "Solid scene", context.render_width / 2, context.render_height / 2, api::TextureFormat::R8g8b8a8Unorm,
        api::Msaa::None,
        api::ColorClearValue{{kRendered[0] / 255.0F, kRendered[1] / 255.0F, kRendered[2] / 255.0F, 1.0F}});
    rg::PassBuilder(graph, "Solid scene clear").clear_texture(lit);
    return lit;
  }
  int calls = 0;
  std::uint32_t last_frame_index = 0;
};

class FrameCompositionGpuTest : public testing::ComposerGpuTest {
 protected:
  // The renderer's colour as the post pass shows it at the frame's exposure, in
  // 8-bit codes; the dither moves a texel by at most one code either way. The
  // output transform can leave 0..1 for saturated colours, which the 8-bit
  // output clamps.
  // `grade` stands for the grading cube, when the frame has one.
  std::array<int, 3> shown(
      const std::function<tavik_post::testing::Rgb(const tavik_post::testing::Rgb&)>& grade = {}) const {
    const float exposure = composer_->exposure().exposure;
    const auto c = tavik_post::testing::default_post_chain(
        {kRendered[0] / 255.0F, kRendered[1] / 255.0F, kRendered[2] / 255.0F}, exposure, grade);
    const auto code = [](float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0F, 1.0F) * 255.0F)); };
    return {code(c[0]), code(c[1]), code(c[2])};
  }
  static bool near(const std::array<std::uint8_t, 4>& texel, const std::array<int, 3>& expected) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(texel[c] - expected[c]) > 2) return false;
    }
    return texel[3] == 255;
  }
  bool near_shown(const std::array<std::uint8_t, 4>& texel) const { return near(texel, shown()); }

  void show(ScreenKind kind) { flow_.app_state.set(UiScreen::of(kind)); }

  // The composer draws through `frame_interface` onto an output of `width` × `height`.
  void compose_through(FrameInterface& frame_interface, std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
    composer_.emplace(FrameComposerDesc{devices_->at(0), &shaders(), content_.get(), std::nullopt, std::nullopt, false,
                                        &frame_interface});
    output_ = FrameComposer::create_output(device(), width, height, false);
  }

  // Every texel of the display output, rows top to bottom.
  std::vector<std::array<std::uint8_t, 4>> output_texels() {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture imported = graph.import_texture(output_);
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&imported, 1));
    auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents || contents->textures.size() != 1) return {};
    const std::uint32_t width = output_->desc().width;
    return rgba8_texels(contents->textures[0]->mapped_contents(), width, output_->desc().height,
                        ((width * 4 + 255) / 256) * 256);
  }
};

TEST_F(FrameCompositionGpuTest, OnAScreenOnlyStreamingAdvancesAndTheFreeSceneResumesFullUpdatesWithoutReset) {
  auto renderer = std::make_shared<SolidRenderer>();
  composer_->renderers().set(std::nullopt, renderer);
  show(ScreenKind::StartScreen);
  const std::uint64_t updates_before = content_->world().update_counter();
  // The content streams in while the scene is hidden.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!content_->ready(true) && std::chrono::steady_clock::now() < deadline) {
    EXPECT_FALSE(frame().world_updated);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(content_->ready(true));
  EXPECT_FALSE(frame().world_updated);
  EXPECT_EQ(content_->world().update_counter(), updates_before);
  EXPECT_FALSE(composer_->scene_is_shown());
  EXPECT_EQ(renderer->calls, 0);
  const auto blank = output_texels();
  ASSERT_FALSE(blank.empty());
  // Black: the output cleared (opaque, its clear value), with no scene upscaled into it.
  EXPECT_TRUE(
      std::ranges::all_of(blank, [](const auto& texel) { return texel[0] == 0 && texel[1] == 0 && texel[2] == 0; }));

  const std::uint32_t index = composer_->counters().frame_index;
  const std::size_t nodes = content_->world().hierarchy().valid_count();
  show(ScreenKind::Free);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(frame().world_updated);
    EXPECT_EQ(content_->world().update_counter(), updates_before + static_cast<std::uint64_t>(i));
  }
  // Nothing was reset: the frame index runs on and the streamed scene stays.
  EXPECT_EQ(composer_->counters().frame_index, index + 3);
  EXPECT_EQ(renderer->last_frame_index, index + 2);
  EXPECT_EQ(content_->world().hierarchy().valid_count(), nodes);
  EXPECT_GT(content_->world().nodes_with_mesh_count(), 0U);
  const auto rendered = output_texels();
  ASSERT_FALSE(rendered.empty());
  // The default lens's camera exposure, not the renderer's colour as it came.
  EXPECT_NE(composer_->exposure().exposure, 1.0F);
  EXPECT_TRUE(std::ranges::all_of(rendered, [this](const auto& texel) { return near_shown(texel); }));
  EXPECT_FALSE(near_shown(kRendered));
}

// Records the camera's jitter in pixels, the history reset it was handed and
// whether its accumulation starts over.
class JitterRecorder final : public SceneRenderer {
 public:
  explicit JitterRecorder(bool jitters) : jitters_(jitters) {}
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    frames.push_back({context.frame_index,
                      {context.camera.jitter.z, context.camera.jitter.w},
                      context.history_reset,
                      context.accumulation != nullptr && context.accumulation->reset_requested()});
    rg::RenderGraphTexture lit = graph.create_render_target("Jittered scene", context.render_width,
                                                            context.render_height, api::TextureFormat::R8g8b8a8Unorm,
                                                            api::Msaa::None, api::ColorClearValue{{0, 0, 0, 1}});
    rg::PassBuilder(graph, "Jittered scene clear").clear_texture(lit);
    return lit;
  }
  bool jitters_camera() const override { return jitters_; }

  struct Frame {
    std::uint32_t index;
    std::array<float, 2> jitter;
    bool history_reset;
    bool accumulation_reset;
  };
  std::vector<Frame> frames;

 private:
  bool jitters_;
};

TEST_F(FrameCompositionGpuTest, TheCameraTakesTheHaltonJitterOnlyForARendererThatAsksAndResetsComeFromAccumulation) {
  namespace ta = tavik_temporal_accumulation;
  show(ScreenKind::Free);
  for (const bool jitters : {false, true}) {
    auto renderer = std::make_shared<JitterRecorder>(jitters);
    composer_->renderers().set(std::nullopt, renderer);
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(renderer->frames.size(), 3U);
    for (const JitterRecorder::Frame& drawn : renderer->frames) {
      // The cycle of 128 phases started at frame 0; its index starts at 1.
      const std::uint32_t phase = drawn.index % 128 + 1;
      const std::array<float, 2> expected =
          jitters ? std::array<float, 2>{ta::halton(phase, 2) - 0.5F, ta::halton(phase, 3) - 0.5F}
                  : std::array<float, 2>{0.0F, 0.0F};
      EXPECT_EQ(drawn.jitter, expected) << "frame " << drawn.index << (jitters ? " jittered" : " still");
      EXPECT_TRUE(drawn.accumulation_reset) << "\"Always reset accumulation\" is on by default";
      // It starts over what accumulates a still image, not the reprojecting
      // histories (TAA): only the sky's first sun, set in frame 0, cuts them.
      EXPECT_EQ(drawn.history_reset, drawn.index == 1) << "frame " << drawn.index;
    }
  }
  // With it off, a camera standing still keeps its history.
  ta::kAlwaysResetAccumulation.set(false);
  auto renderer = std::make_shared<JitterRecorder>(false);
  composer_->renderers().set(std::nullopt, renderer);
  for (int i = 0; i < 3; ++i) frame();
  ta::kAlwaysResetAccumulation.set(true);
  ASSERT_EQ(renderer->frames.size(), 3U);
  EXPECT_FALSE(renderer->frames.back().history_reset);
  EXPECT_FALSE(renderer->frames.back().accumulation_reset);
}

// An upscaling run's sizes: the smallest upscaling target.
class UpscalingRun final : public RunFrameHooks {
 public:
  std::optional<FrameResolutionSettings> resolution_settings() const override {
    return FrameResolutionSettings{7, {1, 1}, 1.0F, 4};
  }
};

TEST_F(FrameCompositionGpuTest, AnUpscalingFrameJittersTheCameraOverTheUpscalersPhasesAndHandsTheUpscalerThatJitter) {
  namespace ta = tavik_temporal_accumulation;
  show(ScreenKind::Free);
  // A renderer that does not ask for jitter: the upscaler's frames are jittered all the same.
  auto renderer = std::make_shared<JitterRecorder>(false);
  composer_->renderers().set(std::nullopt, renderer);
  UpscalingRun hooks;
  composer_->set_hooks(&hooks);
  // The compute path: the raster pass's own target sits in the bindless
  // arrays, which the checker counts as sampled by the draw.
  auto* fsr = std::get_if<tavik_upscaling::fsr1::Fsr1Upscaler>(&composer_->upscaler().active());
  ASSERT_NE(fsr, nullptr) << "the frame starts with FSR 1";
  fsr->raster = false;
  for (int i = 0; i < 2; ++i) {
    frame();
    ASSERT_TRUE(composer_->resolution().upscaling);
    ASSERT_FALSE(renderer->frames.empty());
    const JitterRecorder::Frame& drawn = renderer->frames.back();
    // FSR 1 ("Quality", 1170 x 540 from 780 x 360) asks for 128 phases.
    EXPECT_EQ(composer_->resolution().sizes.render_resolution, (Resolution{780, 360}));
    EXPECT_EQ(composer_->frame_jitter().phase_count, 128U);
    const std::uint32_t phase = drawn.index % 128 + 1;
    const std::array<float, 2> expected{ta::halton(phase, 2) - 0.5F, ta::halton(phase, 3) - 0.5F};
    EXPECT_EQ(drawn.jitter, expected) << "frame " << drawn.index;
    EXPECT_EQ(composer_->upscale_params().jitter_offset, expected) << "frame " << drawn.index;
    EXPECT_EQ(composer_->upscale_params().sharpness, 0.5F);
  }
  composer_->set_hooks(nullptr);
}

// Asks once for FSR 1 "Performance", as a run's start does.
class AsksForAnUpscaler final : public RunFrameHooks {
 public:
  std::optional<tavik_upscaling::UpscalerRequest> take_upscaler_request() override {
    return std::exchange(request_, std::nullopt);
  }

 private:
  std::optional<tavik_upscaling::UpscalerRequest> request_ =
      tavik_upscaling::UpscalerRequest{tavik_upscaling::kRequestFsr1, 3, 0, 1};
};

// The frame hands its upscaler what the runs ask for; outside an upscaling
// run nothing prepares the upscaler, so the request waits.
TEST_F(FrameCompositionGpuTest, TheFrameHandsItsUpscalerTheRunsRequest) {
  show(ScreenKind::Free);
  AsksForAnUpscaler hooks;
  composer_->set_hooks(&hooks);
  ASSERT_FALSE(composer_->upscaler().pending_request().has_value());
  for (int i = 0; i < 2; ++i) {
    frame();
    EXPECT_EQ(composer_->upscaler().pending_request(),
              std::optional(tavik_upscaling::UpscalerRequest{tavik_upscaling::kRequestFsr1, 3, 0, 1}));
  }
  composer_->set_hooks(nullptr);
}

// Reports a newly chosen camera sequence on one call of the frame.
class SequenceSwitch final : public RunFrameHooks {
 public:
  explicit SequenceSwitch(int switch_call) : switch_call_(switch_call) {}
  bool advance_camera_sequence(const tavik_global_time::GlobalTime&) override { return calls_++ == switch_call_; }

 private:
  int switch_call_;
  int calls_ = 0;
};

TEST_F(FrameCompositionGpuTest, AChosenCameraSequenceRestartsTheJitterCycleInItsFrame) {
  namespace ta = tavik_temporal_accumulation;
  show(ScreenKind::Free);
  auto renderer = std::make_shared<JitterRecorder>(true);
  composer_->renderers().set(std::nullopt, renderer);
  SequenceSwitch hooks(2);
  composer_->set_hooks(&hooks);
  for (int i = 0; i < 5; ++i) frame();
  composer_->set_hooks(nullptr);
  ASSERT_EQ(renderer->frames.size(), 5U);
  const std::uint32_t restart = renderer->frames[2].index;
  ASSERT_NE(restart % 128, 0U) << "the restart must fall where the first cycle would not start anew";
  for (const JitterRecorder::Frame& drawn : renderer->frames) {
    const std::uint32_t phase = (drawn.index < restart ? drawn.index : drawn.index - restart) % 128 + 1;
    const std::array<float, 2> expected{ta::halton(phase, 2) - 0.5F, ta::halton(phase, 3) - 0.5F};
    EXPECT_EQ(drawn.jitter, expected) << "frame " << drawn.index << ", sequence chosen at " << restart;
  }
}

TEST_F(FrameCompositionGpuTest, WithoutARendererTheSceneOutputIsTheClearedFrame) {
  // A renderer for another benchmark kind does not draw outside runs.
  auto renderer = std::make_shared<SolidRenderer>();
  composer_->renderers().set(0, renderer);
  show(ScreenKind::Free);
  for (int i = 0; i < 2; ++i) frame();
  EXPECT_EQ(renderer->calls, 0);
  // Opaque black: the output's clear value.
  const auto texels = output_texels();
  ASSERT_FALSE(texels.empty());
  EXPECT_TRUE(std::ranges::all_of(
      texels, [](const auto& texel) { return texel == std::array<std::uint8_t, 4>{0, 0, 0, 255}; }));
}

// Refuses every device, as a renderer for GPU work the device lacks does.
class RefusingRenderer final : public SceneRenderer {
 public:
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    ++calls;
    return graph.create_render_target("Refused scene", context.render_width, context.render_height,
                                      api::TextureFormat::R8g8b8a8Unorm, api::Msaa::None, api::ColorClearValue{});
  }
  std::optional<std::string> refusal(const api::Device& device) const override {
    asked = &device;
    return "this device cannot draw the scene";
  }
  int calls = 0;
  mutable const api::Device* asked = nullptr;
};

TEST_F(FrameCompositionGpuTest, ARendererThatRefusesTheDeviceEndsTheFrameWithItsTextBeforeDrawing) {
  auto renderer = std::make_shared<RefusingRenderer>();
  composer_->renderers().set(std::nullopt, renderer);
  show(ScreenKind::Free);
  content_->streaming().update();
  auto composed = composer_->compose({std::move(*store_), output_, nullptr, nullptr, nullptr}, flow_);
  ASSERT_FALSE(composed.has_value());
  EXPECT_EQ(composed.error(), "this device cannot draw the scene");
  EXPECT_EQ(renderer->asked, &device());
  EXPECT_EQ(renderer->calls, 0);
}

TEST_F(FrameCompositionGpuTest, TheInterfaceDrawsItsMenuBarAndWindowsOverTheSceneView) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  composer_->renderers().set(std::nullopt, std::make_shared<SolidRenderer>());
  frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Scene, "Scene Group") = true;
  frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Debug, "Render Graph Debug Composer") = true;
  ASSERT_NE(frame_interface.debug_composer(), nullptr);
  // Its window, which the frame's graph opens, would cover the small view.
  frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Debug, "Render Graph Debug Composer") = false;
  show(ScreenKind::Free);
  for (int i = 0; i < 3; ++i) frame();
  ImGuiWindow* group = ImGui::FindWindowByName("Scene Group");
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->WasActive);
  const auto texels = output_texels();
  ASSERT_FALSE(texels.empty());
  // The menu bar covers the top row; below it the central view shows the
  // post target as it is: the post pass already wrote it for the display.
  const std::array<std::uint8_t, 4> view = texels[(kHeight - 2) * kWidth + kWidth / 2];
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(view[c], shown()[c], 3) << c;
  }
  EXPECT_GT(std::abs(texels.front()[0] - kRendered[0]), 1);
}

// The interface draws in the display's colour space: in a 320×180 frame the
// menu bar's style colour reaches the output through colour management's sRGB
// output transform, as the CPU chain takes it.
// The interface is display-referred: on the sRGB display its palette reaches
// the output as it is, not through the scene's tone-mapping output transform.
TEST_F(FrameCompositionGpuTest, TheInterfaceShowsItsOwnPaletteOnAnSrgbDisplay) {
  constexpr std::uint32_t kViewWidth = 320;
  constexpr std::uint32_t kViewHeight = 180;
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface, kViewWidth, kViewHeight);
  show(ScreenKind::Free);
  for (int i = 0; i < 2; ++i) frame();
  const ImU32 packed = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_MenuBarBg]);
  ASSERT_EQ(packed >> IM_COL32_A_SHIFT, 255U) << "an opaque bar covers what is under it";
  const std::array<int, 3> palette{static_cast<int>((packed >> IM_COL32_R_SHIFT) & 0xFF),
                                   static_cast<int>((packed >> IM_COL32_G_SHIFT) & 0xFF),
                                   static_cast<int>((packed >> IM_COL32_B_SHIFT) & 0xFF)};
  const auto texels = output_texels();
  ASSERT_EQ(texels.size(), std::size_t{kViewWidth} * kViewHeight);
  // The bar's right end, past its menus.
  for (std::uint32_t x = kViewWidth - 12; x < kViewWidth - 2; ++x) {
    const std::array<std::uint8_t, 4>& texel = texels[3 * kViewWidth + x];
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(texel[c], palette[c], 1) << x << " " << c;
  }
}

// Outside runs the determinism check reads the scene as drawn under the
// interface beside the display output, and two runs of it agree.
TEST_F(FrameCompositionGpuTest, TheDeterminismCheckReadsTheDrawnSceneUnderTheInterface) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  composer_->renderers().set(std::nullopt, std::make_shared<SolidRenderer>());
  show(ScreenKind::Free);
  const tavik_foundation::testing::TempDir dir("determinism-scene");
  const DeterminismOutput where{dir.path(), "main", "0123456789abcdef"};
  for (std::uint32_t run = 0; run < 2; ++run) {
    for (int i = 0; i < 2; ++i) frame();
    const std::vector<NamedTexture> targets = composer_->offscreen_targets(output_);
    ASSERT_EQ(targets.size(), 2U);
    EXPECT_EQ(targets.back().texture, output_);
    const auto checked =
        run_determinism_check(device(), {.check_frame = 2, .run_index = run}, 2, targets, targets.back(), where);
    ASSERT_TRUE(checked.has_value()) << checked.error().message;
    EXPECT_EQ(*checked, DeterminismOutcome::Completed);
  }
  // The scene view holds the renderer's colour after the post pass in every texel.
  std::ifstream in(determinism_test_directory(where, 2) / "run-1" / "Orsane scene view.buffer", std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bytes.size(), std::size_t{kWidth} * kHeight * 4);
  std::size_t other = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) other += std::abs(static_cast<std::uint8_t>(bytes[i + c]) - shown()[c]) > 2;
  }
  EXPECT_EQ(other, 0U);
}

// The interface takes the window's typed text, keys and modifiers: text typed
// into the "Log" window's filter lands there and Ctrl+A, Backspace clears it;
// the render graph's debug composer, once ticked, shows the executed graph.
TEST_F(FrameCompositionGpuTest, TheInterfaceTypesIntoTheLogFilterAndTheDebugComposerShowsTheExecutedGraph) {
  constexpr std::uint32_t kViewWidth = 320;
  constexpr std::uint32_t kViewHeight = 180;
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface, kViewWidth, kViewHeight);
  frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Debug, "Log") = true;
  show(ScreenKind::Free);

  tavik_input::InputState pointer;
  tavik_ui_platform::UiFrameInput keyboard;
  const auto interface_frame = [&](std::vector<tavik_ui_platform::UiInputEvent> events) {
    keyboard.events = std::move(events);
    content_->streaming().update();
    auto composed =
        composer_->compose({std::move(*store_), output_, nullptr, nullptr, &pointer, nullptr, 0, &keyboard}, flow_);
    ASSERT_TRUE(composed.has_value()) << composed.error();
    composed->fence->wait();
    store_.emplace(std::move(composed->store));
    ASSERT_TRUE(composer_->finish(flow_, output_).has_value());
  };
  interface_frame({});
  interface_frame({});
  const auto field = frame_interface.log_filter_field();
  ASSERT_TRUE(field.has_value());
  pointer.mouse_position = {((*field)[0].x + (*field)[1].x) / 2, ((*field)[0].y + (*field)[1].y) / 2};
  ASSERT_LT(pointer.mouse_position[0], float(kViewWidth));
  ASSERT_LT(pointer.mouse_position[1], float(kViewHeight));
  interface_frame({});
  // The press and its release arrive in one frame's events after the move
  // that brought the pointer there, as on a slow frame; the collected state
  // already shows the button up again. With the window's events the
  // interface takes the pointer from them.
  namespace ui = tavik_ui_platform::input;
  interface_frame({ui::MousePos{pointer.mouse_position[0], pointer.mouse_position[1]}, ui::MouseButton{0, true},
                   ui::MouseButton{0, false}});
  interface_frame({});
  EXPECT_TRUE(frame_interface.wants_keyboard());

  interface_frame({ui::Text{"render"}});
  interface_frame({});
  EXPECT_EQ(frame_interface.log_panel().filter_text(), "render");
  interface_frame({ui::Modifiers{true, false, false, false}, ui::Key{SDL_SCANCODE_A, true}});
  interface_frame({ui::Key{SDL_SCANCODE_A, false}, ui::Modifiers{false, false, false, false},
                   ui::Key{SDL_SCANCODE_BACKSPACE, true}});
  interface_frame({ui::Key{SDL_SCANCODE_BACKSPACE, false}});
  EXPECT_EQ(frame_interface.log_panel().filter_text(), "");

  frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Debug, "Log") = false;
  frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Debug, "Render Graph Debug Composer") = true;
  for (int i = 0; i < 3; ++i) interface_frame({});
  ImGuiWindow* window = ImGui::FindWindowByName("Render Graph Debug Composer");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->WasActive);
}

// A run whose camera sequence draws the "Camera" window's body.
struct SequenceCameraWindow : RunFrameHooks {
  bool sequence = false;
  int drawn = 0;
  bool camera_window(const tavik_camera::Camera&) override {
    if (sequence) ++drawn;
    return sequence;
  }
};

TEST_F(FrameCompositionGpuTest, TheDebugMenuOpensTheRenderSettingsCameraAndHybridRendererWindows) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  SequenceCameraWindow hooks;
  composer_->set_hooks(&hooks);
  show(ScreenKind::Free);
  const auto active = [](const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->Active;  // drawn in the last frame
  };

  // Closed until their debug-menu entries are set.
  frame();
  for (const char* entry : {"Render Settings", "Camera", "Hybrid renderer"}) EXPECT_FALSE(active(entry)) << entry;

  for (const char* entry : {"Render Settings", "Camera", "Hybrid renderer"}) {
    frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Debug, entry) = true;
  }
  frame();
  for (const char* entry : {"Render Settings", "Camera", "Hybrid renderer"}) EXPECT_TRUE(active(entry)) << entry;
  // Without a camera sequence the free camera is edited.
  EXPECT_EQ(hooks.drawn, 0);

  hooks.sequence = true;
  frame();
  EXPECT_TRUE(active("Camera"));
  EXPECT_EQ(hooks.drawn, 1);
}

// The performance menu's windows: closed until their entries are set, drawn
// over the frames after, and not at all while the interface is hidden.
TEST_F(FrameCompositionGpuTest, ThePerformanceMenuOpensTheProfilingWindowsOnlyWhileTheInterfaceIsShown) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  const auto active = [](const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->Active;
  };
  const struct {
    const char* entry;
    const char* title;
  } windows[] = {{"Frame breakdown", "Frame breakdown"},
                 {"Gpu Allocator", "Allocator Memory Blocks"},
                 {"Gpu Allocator breakdown", "Allocator Breakdown"},
                 {"Frame budgets breakdown", "Frame budgets breakdown"}};
  frame();
  for (const auto& w : windows) EXPECT_FALSE(active(w.title)) << w.title;
  for (const auto& w : windows) {
    frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Performance, w.entry) = true;
  }
  orsane_core::toggles::kInterfaceMode.set(orsane_core::InterfaceMode::Hide);
  frame();
  for (const auto& w : windows) EXPECT_FALSE(active(w.title)) << "hidden: " << w.title;
  orsane_core::toggles::kInterfaceMode.set(orsane_core::InterfaceMode::Show);
  frame();
  for (const auto& w : windows) EXPECT_TRUE(active(w.title)) << w.title;
}

// The rendering menu's windows: each closed until its entry is set, then
// drawn with its contents, and closed again with its entry. "Post Settings"
// holds the post pass's column of some thirty controls; "Display luminance"
// edits the composer's display adjustment, and since a headless frame is sRGB,
// which the adjustment does not change, it says so above its two sliders;
// "Upscaler" holds the upscaler list and FSR 1's panel; "GI debug Settings"
// the diffuse GI's debug and ground-truth controls; "Path tracer Settings" the
// path tracers' two sliders and four switches; "Luminance histogram", with no
// luminance texture kept, its one line of explanation.
TEST_F(FrameCompositionGpuTest, TheRenderingMenuOpensThePostSettingsAndDisplayLuminanceWindows) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  const struct {
    const char* entry;
    const char* title;
    float least_height;  // of what the window drew, in lines of controls
  } cases[] = {{"Post Settings", "Post Settings", 20.0F},
               {"Display luminance Editor", "Display luminance", 2.5F},
               {"Upscaler", "Upscaler", 4.0F},
               {"GI debug Settings", "GI debug Settings", 12.0F},
               {"Path tracer Settings", "Path tracer Settings", 5.0F},
               {"Luminance histogram", "Luminance histogram", 0.4F}};
  for (const auto& [entry, title, least_height] : cases) {
    SCOPED_TRACE(title);
    const auto window = [title] {
      ImGuiWindow* found = ImGui::FindWindowByName(title);
      return found != nullptr && found->Active ? found : nullptr;  // drawn in the last frame
    };
    bool& open = frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Rendering, entry);
    frame();
    EXPECT_EQ(window(), nullptr);

    open = true;
    frame();
    ImGuiWindow* shown = window();
    ASSERT_NE(shown, nullptr);
    EXPECT_GT(shown->DC.CursorMaxPos.y - shown->DC.CursorStartPos.y, least_height * ImGui::GetFrameHeight());

    open = false;
    frame();
    EXPECT_EQ(window(), nullptr);
  }
  EXPECT_EQ(composer_->color_management().display_adjustment, tavik_post::color_management::kInitialDisplayAdjustment);
}

TEST_F(FrameCompositionGpuTest, TheSceneMenuOpensTheSkyAndWaterEditors) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  const auto editor = [] {
    const ImGuiWindow* window = ImGui::FindWindowByName("Sky Editor");
    return window != nullptr && window->Active ? window : nullptr;
  };
  bool& open = frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Scene, "Sky & Sun Editor");
  frame();
  EXPECT_EQ(editor(), nullptr);

  open = true;
  frame();
  ASSERT_NE(editor(), nullptr);
  // The retail sky is the HDRI one, whose editor is the short window.
  EXPECT_EQ(editor()->SizeFull.y, 150);
  open = false;
  frame();
  EXPECT_EQ(editor(), nullptr);

  frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Scene, "Water Settings Editor") = true;
  frame();
  for (const char* name : {"Water Settings Editor", "Water Transmittance Editor"}) {
    const ImGuiWindow* water = ImGui::FindWindowByName(name);
    EXPECT_TRUE(water != nullptr && water->Active) << name;
  }
}

// Whether the last frame drew a window saying no renderer with its settings draws the scene.
bool says_no_renderer() {
  for (const tavik_interface::testing::DrawnText& text : tavik_interface::testing::drawn_texts()) {
    // The glyph reader may miss the narrow gaps between words.
    std::string words = text.text;
    std::erase(words, ' ');
    if (words.starts_with("Nothingtoedit")) return true;
  }
  return false;
}

// Outside a run, with a renderer that has none of their settings, the
// renderer settings' entries open a window saying so, under the entry's name.
TEST_F(FrameCompositionGpuTest, RendererSettingsEntriesWithoutTheirRendererSaySo) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  composer_->renderers().set(std::nullopt, std::make_shared<SolidRenderer>());
  for (const char* entry : {"Bloom", "Neural radiance cache", "Subsurface Scattering", "Wavefront PT"}) {
    SCOPED_TRACE(entry);
    bool& open = frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Rendering, entry);
    frame();
    EXPECT_FALSE(says_no_renderer()) << "shown before it was opened";
    open = true;
    frame();
    frame();
    const ImGuiWindow* window = ImGui::FindWindowByName(entry);
    EXPECT_TRUE(window != nullptr && window->Active);
    EXPECT_TRUE(says_no_renderer());
    open = false;
  }
}

// A renderer with a skin-blur editor: the "Rendering" menu's "Subsurface
// Scattering" entry runs it with the entry's flag.
class SkinRenderer final : public SceneRenderer {
 public:
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    return solid.render(graph, context);
  }
  std::function<void(tavik_interface::ExtendedContext& context, bool* open)> subsurface_scattering_window() override {
    return [this](tavik_interface::ExtendedContext& context, bool* open) {
      opened_with = open;
      context.window_with_frame("Subsurface Scattering", open, tavik_interface::debug_window_options(std::nullopt),
                                std::nullopt, [] { ImGui::TextUnformatted("skin"); });
    };
  }
  SolidRenderer solid;
  const bool* opened_with = nullptr;
};

TEST_F(FrameCompositionGpuTest, TheRenderingMenuOpensTheSceneRenderersSubsurfaceScatteringEditor) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  const auto editor = [] {
    const ImGuiWindow* window = ImGui::FindWindowByName("Subsurface Scattering");
    return window != nullptr && window->Active ? window : nullptr;
  };
  bool& open = frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Rendering, "Subsurface Scattering");
  // A renderer without one: the entry's window says there is none.
  composer_->renderers().set(std::nullopt, std::make_shared<SolidRenderer>());
  open = true;
  frame();
  EXPECT_TRUE(says_no_renderer());

  auto renderer = std::make_shared<SkinRenderer>();
  composer_->renderers().set(std::nullopt, renderer);
  open = false;
  frame();
  EXPECT_EQ(editor(), nullptr);
  EXPECT_EQ(renderer->opened_with, nullptr);
  open = true;
  frame();
  EXPECT_NE(editor(), nullptr);
  EXPECT_FALSE(says_no_renderer());
  EXPECT_EQ(renderer->opened_with, &open) << "the entry's own flag, which the window's close button clears";
}

// A renderer with a bloom record of its own: the "Rendering" menu's "Bloom"
// entry opens the bloom window over it.
class BloomRenderer final : public SceneRenderer {
 public:
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    return solid.render(graph, context);
  }
  tavik_render_pass_bloom::BloomSettings* bloom_settings() override { return &bloom; }
  SolidRenderer solid;
  tavik_render_pass_bloom::BloomSettings bloom{10.0F, 1.0F, 1.0F};
};

// Without a record the entry's window says there is none; with one, the window shows with
// its entry's flag, and a drag along its first slider changes the renderer's
// own threshold, not a copy.
TEST_F(FrameCompositionGpuTest, TheRenderingMenuOpensTheBloomWindowOverTheSceneRenderersRecord) {
  constexpr std::uint32_t kViewWidth = 320;
  constexpr std::uint32_t kViewHeight = 180;
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface, kViewWidth, kViewHeight);
  show(ScreenKind::Free);
  const auto window = [] {
    ImGuiWindow* found = ImGui::FindWindowByName("Bloom");
    return found != nullptr && found->Active ? found : nullptr;
  };
  bool& open = frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Rendering, "Bloom");
  composer_->renderers().set(std::nullopt, std::make_shared<SolidRenderer>());
  open = true;
  frame();
  EXPECT_TRUE(says_no_renderer());
  open = false;

  auto renderer = std::make_shared<BloomRenderer>();
  composer_->renderers().set(std::nullopt, renderer);
  open = false;
  frame();
  EXPECT_EQ(window(), nullptr);
  open = true;
  frame();
  const ImGuiWindow* shown = window();
  ASSERT_NE(shown, nullptr);

  tavik_input::InputState pointer;
  const float y = shown->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2;
  ASSERT_LT(y, float(kViewHeight));
  pointer.mouse_position = {shown->DC.CursorStartPos.x + 4, y};
  frame(&pointer);
  pointer.mouse_buttons[0] = true;
  frame(&pointer);
  pointer.mouse_position[0] = float(kViewWidth - 1);
  frame(&pointer);
  pointer.mouse_buttons[0] = false;
  frame(&pointer);
  EXPECT_GT(renderer->bloom.luminance_threshold, 1.5F);
  EXPECT_EQ(renderer->bloom.max_luminance, 10.0F);
  EXPECT_EQ(renderer->bloom.strength, 1.0F);

  open = false;
  frame();
  EXPECT_EQ(window(), nullptr);
}

// A renderer with a "Wavefront PT" window that reports a change while
// `changes` says so, and notes each frame's accumulation reset as the path
// tracers read it.
class WavefrontWindowRenderer final : public SceneRenderer {
 public:
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    resets.push_back(context.history_reset ||
                     (context.accumulation != nullptr && context.accumulation->reset_requested()));
    return solid.render(graph, context);
  }
  std::function<bool(tavik_interface::ExtendedContext&, bool*)> wavefront_settings_window() override {
    return [this](tavik_interface::ExtendedContext&, bool*) {
      ++shown;
      return changes;
    };
  }
  SolidRenderer solid;
  bool changes = false;
  int shown = 0;
  std::vector<bool> resets;
};

// The rendering menu's "Wavefront PT" runs the scene renderer's window while
// its entry is set; a change reported in frame N restarts the accumulation
// seen by frame N + 1, and only then.
TEST_F(FrameCompositionGpuTest, AChangeInTheWavefrontWindowResetsTheNextFramesAccumulation) {
  namespace ta = tavik_temporal_accumulation;
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  auto renderer = std::make_shared<WavefrontWindowRenderer>();
  composer_->renderers().set(std::nullopt, renderer);
  ta::kAlwaysResetAccumulation.set(false);
  bool& open = frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Rendering, "Wavefront PT");
  frame();
  frame();
  EXPECT_EQ(renderer->shown, 0) << "closed, the window is not run";
  open = true;
  frame();  // frame 2: no change
  renderer->changes = true;
  frame();  // frame 3: a change
  renderer->changes = false;
  frame();  // frame 4 sees it
  frame();
  ta::kAlwaysResetAccumulation.set(true);
  EXPECT_EQ(renderer->shown, 4);
  ASSERT_EQ(renderer->resets.size(), 6U);
  // The window runs before the frame's renderer, which sees the previous frame's requests.
  const std::vector<bool> after_first(renderer->resets.begin() + 2, renderer->resets.end());
  EXPECT_EQ(after_first, (std::vector<bool>{false, false, true, false}));
}

// A renderer with a neural radiance cache editor and a probe volume panel:
// the editor notes the graph and flag it was run with and reports a change
// while `changes` says so; the renderer notes each frame's accumulation reset
// as the path tracers read it.
class CacheEditorRenderer final : public SceneRenderer {
 public:
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    rendered_into = &graph;
    resets.push_back(context.accumulation != nullptr && context.accumulation->reset_requested());
    return solid.render(graph, context);
  }
  bool radiance_cache_window(tavik_interface::ExtendedContext&, bool* open, rg::RenderGraph& graph, api::Device&,
                             const tavik_shader_database::ShaderPipelineSource&) override {
    ++shown;
    opened_with = open;
    drawn_into_rendered_graph = &graph == rendered_into && graph.passes().size() > 0;
    if (ImGui::Begin("Nrc Editor", open)) ImGui::TextUnformatted("cache editor body");
    ImGui::End();
    return changes;
  }
  std::function<void()> irradiance_probes_settings() override {
    return [this] { ++probe_panels; };
  }
  SolidRenderer solid;
  bool changes = false;
  int shown = 0;
  int probe_panels = 0;
  const bool* opened_with = nullptr;
  bool drawn_into_rendered_graph = false;
  const rg::RenderGraph* rendered_into = nullptr;
  std::vector<bool> resets;
};

// The rendering menu lists "Neural radiance cache" from the first frame. Set,
// it runs the scene renderer's cache editor with the entry's own flag after
// the renderer drew into this frame's graph, while the interface frame is
// open; a change it reports in frame N restarts the accumulation frame N + 1
// sees. A renderer without a cache opens nothing.
TEST_F(FrameCompositionGpuTest, TheNeuralRadianceCacheEntryRunsTheRenderersCacheEditorInTheFramesGraph) {
  namespace ta = tavik_temporal_accumulation;
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  const auto editor = [] {
    const ImGuiWindow* window = ImGui::FindWindowByName("Nrc Editor");
    return window != nullptr && window->Active;
  };
  composer_->renderers().set(std::nullopt, std::make_shared<SolidRenderer>());
  frame();
  const auto& entries = frame_interface.editor().entries(tavik_editor_ui::EditorMenuCategory::Rendering);
  ASSERT_TRUE(entries.contains("Neural radiance cache"));
  bool& open = frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Rendering, "Neural radiance cache");
  open = true;
  frame();
  EXPECT_FALSE(editor()) << "a renderer without a cache";

  auto renderer = std::make_shared<CacheEditorRenderer>();
  composer_->renderers().set(std::nullopt, renderer);
  ta::kAlwaysResetAccumulation.set(false);
  open = false;
  frame();  // frame 0
  EXPECT_EQ(renderer->shown, 0) << "closed, the editor is not run";
  EXPECT_FALSE(editor());
  open = true;
  frame();  // frame 1: no change
  EXPECT_TRUE(editor());
  EXPECT_EQ(renderer->opened_with, &open) << "the entry's own flag, which the window's close button clears";
  EXPECT_TRUE(renderer->drawn_into_rendered_graph) << "its resets and imports go into the frame's graph";
  renderer->changes = true;
  frame();  // frame 2: a change
  renderer->changes = false;
  frame();  // frame 3 sees it
  frame();
  ta::kAlwaysResetAccumulation.set(true);
  EXPECT_EQ(renderer->shown, 4);
  EXPECT_EQ(renderer->resets, (std::vector<bool>{false, false, false, true, false}));
}

// The "Hybrid renderer" window hands the draw of its settings the scene
// renderer's probe section, under its "Irradiance Probes" header: closed at
// first, and run in each frame once the header is open.
TEST_F(FrameCompositionGpuTest, TheHybridRendererWindowRunsTheSceneRenderersProbeSectionUnderItsHeader) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  auto renderer = std::make_shared<CacheEditorRenderer>();
  composer_->renderers().set(std::nullopt, renderer);
  frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Debug, "Hybrid renderer") = true;
  frame();
  EXPECT_EQ(renderer->probe_panels, 0) << "the header starts closed";
  ImGuiWindow* window = ImGui::FindWindowByName("Hybrid renderer");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->Active);
  window->StateStorage.SetInt(tavik_interface::testing::HeadlessUi::item_id("Hybrid renderer", "Irradiance Probes"), 1);
  frame();
  frame();
  EXPECT_EQ(renderer->probe_panels, 2);
}

// While "Luminance histogram" is open the interface adds the extraction over
// the scene view before its own pass, which reads the extracted texture; the
// first frame after opening shows the empty message, the next the plot.
// Closed, no extraction is added.
TEST_F(FrameCompositionGpuTest, TheOpenLuminanceHistogramExtractsTheSceneViewsLuminanceEachFrame) {
  constexpr std::uint32_t kViewWidth = 320;
  constexpr std::uint32_t kViewHeight = 180;
  FrameInterface frame_interface(device(), shaders());
  const auto view = FrameComposer::create_output(device(), kViewWidth, kViewHeight, true);
  const auto target = FrameComposer::create_output(device(), kViewWidth, kViewHeight, false);
  bool& open = frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Rendering, "Luminance histogram");
  // The passes of one interface frame, run on the GPU; `plotted`: the window drew its plot.
  const auto interface_frame = [&](bool& plotted) {
    (void)frame_interface.update(kViewWidth, kViewHeight, 1.0F / 60.0F, nullptr, view, nullptr);
    // The window or one of its children holds the plot's paint callback.
    plotted = std::ranges::any_of(ImGui::GetCurrentContext()->Windows, [](const ImGuiWindow* window) {
      return window->Active && std::string_view(window->Name).starts_with("Luminance histogram") &&
             std::ranges::any_of(window->DrawList->CmdBuffer,
                                 [](const ImDrawCmd& command) { return command.UserCallback != nullptr; });
    });
    rg::RenderGraph graph = new_graph();
    frame_interface.render(graph, graph.import_texture(view), graph.import_texture(target), nullptr);
    std::vector<std::string> names;
    for (const rg::PassRecord& pass : graph.passes()) names.emplace_back(pass.name.view());
    run(rg::compile(std::move(graph)));
    return names;
  };
  const std::vector<std::string> interface_only{"Interface"};
  const std::vector<std::string> extracted{"Extract luminance values from post target", "Interface"};
  bool plotted = false;
  EXPECT_EQ(interface_frame(plotted), interface_only);
  open = true;
  EXPECT_EQ(interface_frame(plotted), extracted);
  EXPECT_FALSE(plotted) << "nothing was extracted before the window opened";
  EXPECT_EQ(interface_frame(plotted), extracted);
  EXPECT_TRUE(plotted);
  open = false;
  EXPECT_EQ(interface_frame(plotted), interface_only);
  EXPECT_FALSE(plotted);
}

// glibc's setenv grows the environment when it adds a variable, and a driver
// thread reading the environment meanwhile can read the freed array: the
// variable is there, at its default value, before any device starts, so that
// a test only ever replaces its value.
[[maybe_unused]] const bool kDataHomeVariableExists = [] {
  if (std::getenv("XDG_DATA_HOME") == nullptr) {
    const char* home = std::getenv("HOME");
    ::setenv("XDG_DATA_HOME", (std::string(home != nullptr ? home : "/tmp") + "/.local/share").c_str(), 1);
  }
  return true;
}();

// The per-user data folder, a temporary one while the test runs.
class DataHome {
 public:
  DataHome() {
    if (const char* value = std::getenv("XDG_DATA_HOME")) previous_ = value;
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~DataHome() {
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;
  std::filesystem::path path() const { return dir_.path(); }

 private:
  tavik_foundation::testing::TempDir dir_{"orsane-grading-export"};
  std::optional<std::string> previous_;
};

// The scene menu's "Grading Export Settings" opens the export window; each
// export asked for there writes the frame's lit scene (the renderer's
// half-size frame, before exposure and the post pass) into "images" of the
// per-user data folder: by default an EXR in ACEScg, and a PNG through the
// sRGB output transform, each read back by a reader of its own.
TEST_F(FrameCompositionGpuTest, TheGradingExportWritesTheLitSceneIntoTheImagesFolder) {
  constexpr std::uint32_t kViewWidth = 320;
  constexpr std::uint32_t kViewHeight = 180;
  const DataHome home;
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface, kViewWidth, kViewHeight);
  composer_->renderers().set(std::nullopt, std::make_shared<SolidRenderer>());
  show(ScreenKind::Free);
  const auto window = [] {
    ImGuiWindow* found = ImGui::FindWindowByName(std::string(tavik_color_grading::kSettingsWindowTitle).c_str());
    return found != nullptr && found->Active ? found : nullptr;  // drawn in the last frame
  };
  frame();
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(frame_interface.grading_export(), nullptr) << "made when its window first opens";

  frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Scene, "Grading Export Settings") = true;
  frame();
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->SizeFull.x, 320.0F);
  EXPECT_EQ(window()->SizeFull.y, 140.0F);
  tavik_color_grading::RenderExportEditor* grading = frame_interface.grading_export();
  ASSERT_NE(grading, nullptr);
  const std::filesystem::path images = grading->output_directory;
  EXPECT_TRUE(images.string().starts_with(home.path().string())) << images;
  EXPECT_EQ(images.filename(), "images");
  for (const tavik_recorder::ImageFormat format :
       {tavik_recorder::ImageFormat::exr(tavik_color_space::kAcesCg), tavik_recorder::ImageFormat::png()}) {
    grading->image_format = format;
    grading->export_requested = true;
    frame();
    EXPECT_FALSE(grading->export_requested) << "the frame took the request";
  }
  grading->recorder.reset();  // writes what is queued

  constexpr std::uint32_t kLitWidth = kViewWidth / 2;
  constexpr std::uint32_t kLitHeight = kViewHeight / 2;
  const auto header =
      tavik_foundation::testing::run_process({"exrheader", (images / "ColorGradingExport-ACEScg.exr").string()});
  ASSERT_TRUE(header.succeeded()) << header.start_error << header.standard_error;
  EXPECT_NE(header.standard_output.find("R, 16-bit floating-point"), std::string::npos) << header.standard_output;
  EXPECT_NE(header.standard_output.find(fmt::format("(0 0) - ({} {})", kLitWidth - 1, kLitHeight - 1)),
            std::string::npos)
      << header.standard_output;

  const auto png =
      tavik_foundation::testing::run_process({"/usr/bin/python3", "-c",
                                              "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                              "print(im.mode, im.size[0], im.size[1], *sorted(set(im.getdata())))",
                                              (images / "ColorGradingExport-Srgb.png").string()});
  ASSERT_TRUE(png.succeeded()) << png.start_error << png.standard_error;
  // One colour in every texel: the renderer's, as the output transform takes it.
  const tavik_color_space::ProcessList srgb =
      *tavik_color_space::output_transform_process_list(tavik_color_space::DisplayColorSpace::Srgb);
  const tavik_color_space::testing::Rgb encoded = tavik_color_space::testing::apply_process_list(
      srgb, tavik_color_space::testing::acescct_encode(
                tavik_color_space::testing::Rgb{kRendered[0] / 255.0, kRendered[1] / 255.0, kRendered[2] / 255.0}));
  const std::string expected_head = fmt::format("RGB {} {} (", kLitWidth, kLitHeight);
  ASSERT_TRUE(png.standard_output.starts_with(expected_head)) << png.standard_output;
  std::array<int, 3> read{};
  char end = 0;
  ASSERT_EQ(std::sscanf(png.standard_output.c_str() + expected_head.size(), "%d, %d, %d%c", &read[0], &read[1],
                        &read[2], &end),
            4)
      << png.standard_output;
  EXPECT_EQ(end, ')');
  EXPECT_EQ(png.standard_output.find('(', expected_head.size()), std::string::npos) << "one colour only";
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(read[c], std::lround(std::clamp(encoded[c], 0.0, 1.0) * 255.0), 1) << c;
  }
}

// The level of detail forced in the world editor reaches the world's update
// while its node lives; a handle whose node is gone forces nothing.
TEST_F(FrameCompositionGpuTest, TheWorldEditorsForcedLevelOfDetailReachesTheWorldWhileItsNodeLives) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  ASSERT_TRUE(frame().world_updated);
  EXPECT_EQ(composer_->lod_override().present, 0U);

  const tavik_scene_runtime::hierarchy::NodeHandle node = content_->world().hierarchy().root();
  frame_interface.forced_lod() = tavik_scene_runtime::world_editor::ForcedLod{node.index, node.version, 2};
  ASSERT_TRUE(frame().world_updated);
  EXPECT_EQ(composer_->lod_override().present, 1U);
  EXPECT_EQ(composer_->lod_override().node_slot, node.index);
  EXPECT_EQ(composer_->lod_override().lod, 2U);

  frame_interface.forced_lod() = tavik_scene_runtime::world_editor::ForcedLod{node.index, node.version + 1, 2};
  ASSERT_TRUE(frame().world_updated);
  EXPECT_EQ(composer_->lod_override().present, 0U);
}

// A node chosen in the editor, by a pick (its slot alone) or by its handle,
// reaches the world's update as its live, versioned handle, and the
// classical ray-traced world builds the one-instance top level over it beside
// the scene's. A pick of a slot that holds no node selects nothing, and
// clearing the choice drops that top level.
TEST_F(FrameCompositionGpuTest, TheEditorsSelectedNodeGetsItsOwnTopLevelInTheWorld) {
  namespace selection = tavik_scene_runtime::hierarchy_visualizer::node_selection;
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  show(ScreenKind::Free);
  ASSERT_TRUE(frame().world_updated);
  const tavik_scene_runtime::world::World& world = content_->world();
  // The scene's structures are composed once its meshes have streamed in.
  for (int i = 0; i < 30 && world.tlas({.separate = false, .level = 0}) == nullptr; ++i) frame();
  ASSERT_NE(world.tlas({.separate = false, .level = 0}), nullptr) << "the scene's top level";
  EXPECT_EQ(world.tlas({.separate = true, .level = 0}), nullptr) << "nothing selected";

  const auto& hierarchy = world.hierarchy();
  ASSERT_FALSE(hierarchy.nodes_with_mesh().empty());
  const std::uint32_t slot = hierarchy.nodes_with_mesh().front();
  const std::optional<tavik_scene_runtime::hierarchy::NodeHandle> node = hierarchy.handle_of(slot);
  ASSERT_TRUE(node.has_value());
  ASSERT_NE(node->version, 0U);
  struct Case {
    const char* name;
    tavik_scene_runtime::hierarchy_visualizer::NodeSelection chosen;
    bool selected;
  };
  const Case cases[] = {
      {"a pick", selection::Picked{0, slot}, true},
      {"a pick of an empty slot", selection::Picked{0, hierarchy.slot_count() + 1000}, false},
      {"the node's handle", selection::Node{*node}, true},
      {"a handle of an older node in the slot", selection::Node{{node->index, node->version + 1}}, false},
      {"nothing", selection::None{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_interface.selection() = c.chosen;
    ASSERT_TRUE(frame().world_updated);
    const auto separate = world.tlas({.separate = true, .level = 0});
    if (!c.selected) {
      EXPECT_EQ(composer_->world_selection(), std::nullopt);
      EXPECT_EQ(separate, nullptr);
      continue;
    }
    ASSERT_TRUE(composer_->world_selection().has_value());
    EXPECT_EQ(composer_->world_selection()->index, node->index);
    EXPECT_EQ(composer_->world_selection()->version, node->version) << "the world keys instances by version";
    ASSERT_NE(separate, nullptr);
    EXPECT_NE(separate, world.tlas({.separate = false, .level = 0}));
  }
}

// The default scene with one more colour cube, one that mixes the channels,
// listed under its own name.
constexpr std::string_view kTestGrade = "test-grade";

class GradedFrameGpuTest : public FrameCompositionGpuTest {
 public:
  static void SetUpTestSuite() {
    FrameCompositionGpuTest::SetUpTestSuite();
    auto store = tavik_cook::CookedStore::open(store_root_->path(), tavik_cook::CookedStore::Mode::OpenExisting);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    const auto cube = store->put_plain(tavik_color_grading_streamer::write_color_cube_asset(
        tavik_post::testing::mixing_cube(std::string(kTestGrade))));
    ASSERT_TRUE(cube.has_value()) << cube.error().message;
    const auto& section =
        tavik_table_of_contents::kSections[static_cast<std::size_t>(tavik_table_of_contents::AssetSection::ColorCubes)];
    ASSERT_TRUE(store->add_table_entry(section.key, kTestGrade, *cube).has_value());
  }

 protected:
  void TearDown() override {
    tavik_color_grading::kColorCube.set(std::nullopt);
    tavik_post::post_editor::kEnableColorGrading.set(false);
    FrameCompositionGpuTest::TearDown();
  }
};

// With grading on, a cube the table lists grades the shown frame as the CPU
// lookup does; without a name, or with one the table does not list, the frame
// shows the ungraded chain.
TEST_F(GradedFrameGpuTest, TheNamedCubeGradesTheShownFrame) {
  composer_->renderers().set(std::nullopt, std::make_shared<SolidRenderer>());
  show(ScreenKind::Free);
  tavik_post::post_editor::kEnableColorGrading.set(true);
  const auto cube = tavik_post::testing::mixing_cube();
  const auto grade = [&](const tavik_post::testing::Rgb& c) { return tavik_post::testing::trilinear_lookup(cube, c); };
  const struct {
    std::optional<std::string> name;
    bool graded;
  } cases[] = {{std::string(kTestGrade), true}, {std::nullopt, false}, {std::string("not-listed"), false}};
  for (const auto& [name, graded] : cases) {
    SCOPED_TRACE(name.value_or("no name"));
    tavik_color_grading::kColorCube.set(name);
    frame();
    // The cube streams in over a few frames; once colour management holds it, the frame is graded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (graded && composer_->color_management().grading().size() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
    EXPECT_EQ(composer_->color_management().grading().size(), graded ? cube.size : 0U);
    frame();
    const std::array<int, 3> expected = graded ? shown(grade) : shown();
    const std::array<int, 3> other = graded ? shown() : shown(grade);
    ASSERT_GT(std::abs(expected[0] - other[0]) + std::abs(expected[1] - other[1]) + std::abs(expected[2] - other[2]), 6)
        << "the cube changes the frame";
    const auto texels = output_texels();
    ASSERT_FALSE(texels.empty());
    const auto wrong = std::ranges::count_if(texels, [&](const auto& texel) { return !near(texel, expected); });
    EXPECT_EQ(wrong, 0) << "first texel " << int(texels[0][0]) << " " << int(texels[0][1]) << " " << int(texels[0][2])
                        << ", expected " << expected[0] << " " << expected[1] << " " << expected[2];
  }
}

// The default scene with the bulk object of a streamed virtual texture: a
// tiled BC7 pattern of 1024 x 512 texels and 11 levels.
class StreamedPagesGpuTest : public FrameCompositionGpuTest {
 public:
  static constexpr std::uint32_t kPagedWidth = 1024;
  static constexpr std::uint32_t kPagedHeight = 512;
  static constexpr std::uint32_t kPagedMips = 11;

  static void SetUpTestSuite() {
    FrameCompositionGpuTest::SetUpTestSuite();
    auto store = tavik_cook::CookedStore::open(store_root_->path(), tavik_cook::CookedStore::Mode::OpenExisting);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    const std::vector<std::byte> bulk =
        tavik_virtual_texture::testing::tiled_bc7_bulk(kPagedWidth, kPagedHeight, kPagedMips);
    const auto cid = store->put_plain({reinterpret_cast<const unsigned char*>(bulk.data()), bulk.size()});
    ASSERT_TRUE(cid.has_value()) << cid.error().message;
    bulk_ = *cid;
  }

 protected:
  void TearDown() override {
    tavik_temporal_accumulation::kAlwaysResetAccumulation.set(true);
    FrameCompositionGpuTest::TearDown();
  }

  static inline std::optional<tavik_content_addressable_storage::Cid> bulk_;
};

// Notes the accumulation reset each frame's renderer sees, as the path tracers read it.
class ResetRecorder final : public SceneRenderer {
 public:
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    resets.push_back(context.accumulation != nullptr && context.accumulation->reset_requested());
    return solid.render(graph, context);
  }
  SolidRenderer solid;
  std::vector<bool> resets;
};

// Texture pages the world's virtual-texture system publishes in frame N
// change what the surfaces show: the accumulation of a still view starts
// over in frame N + 1, and a frame that published nothing restarts nothing.
TEST_F(StreamedPagesGpuTest, TexturePagesThatArriveStartTheStillImageOver) {
  namespace ta = tavik_temporal_accumulation;
  namespace vt = tavik_virtual_texture;
  ASSERT_TRUE(bulk_.has_value());
  auto renderer = std::make_shared<ResetRecorder>();
  composer_->renderers().set(std::nullopt, renderer);
  show(ScreenKind::Free);
  ta::kAlwaysResetAccumulation.set(false);
  for (int i = 0; i < 3; ++i) frame();
  vt::VirtualTextureSystem& system = content_->world().virtual_texture_system();
  const auto bc7 = vt::TextureFormat::compressed(tavik_render_backend_api_types::CompressedFormat::Bc7RgbaLinear);
  ASSERT_TRUE(system
                  .register_texture(device(), {"streamed pages", bc7, vt::BulkSource{*bulk_, 0}, kPagedWidth,
                                               kPagedHeight, kPagedMips})
                  .has_value());
  // The held coarsest level is asked for at the next service and arrives a
  // few frames later; three quiet frames follow.
  renderer->resets.clear();
  std::vector<bool> published;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t quiet = 0;
  while (quiet < 3 && std::chrono::steady_clock::now() < deadline) {
    frame();
    published.push_back(system.last_stats().published > 0);
    quiet = std::ranges::find(published, true) != published.end() && !published.back() ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_NE(std::ranges::find(published, true), published.end()) << "no page arrived";
  ASSERT_EQ(renderer->resets.size(), published.size());
  const std::vector<bool> answered(published.begin(), published.end() - 1);
  const std::vector<bool> seen(renderer->resets.begin() + 1, renderer->resets.end());
  EXPECT_EQ(seen, answered);
}

// The debug lines are drawn over the scene: a line queued across the middle
// of the view shows in the display output for one frame; the selection box
// of a picked mesh node is drawn while its toggle is on, and a pick past the
// world's nodes draws nothing, all without a validation report.
TEST_F(FrameCompositionGpuTest, QueuedDebugLinesAndTheSelectionBoxAreDrawnOverTheScene) {
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface);
  composer_->renderers().set(std::nullopt, std::make_shared<SolidRenderer>());
  show(ScreenKind::Free);
  ASSERT_TRUE(frame().world_updated);

  // The renderer draws at half size, so the upsampled line mixes with the
  // scene's colour, whose red stays below its green.
  const auto magenta = [](const std::array<std::uint8_t, 4>& t) { return t[0] > t[1] + 40 && t[2] > t[1] + 40; };
  const auto scene_view_magenta = [&] {
    const std::vector<NamedTexture> targets = composer_->offscreen_targets(output_);
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture view = graph.import_texture(targets.front().texture);
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&view, 1));
    auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents || contents->textures.size() != 1) return std::size_t{0};
    const auto texels =
        rgba8_texels(contents->textures[0]->mapped_contents(), kWidth, kHeight, ((kWidth * 4 + 255) / 256) * 256);
    return static_cast<std::size_t>(std::ranges::count_if(texels, magenta));
  };
  EXPECT_EQ(scene_view_magenta(), 0U);

  // Two points at mid depth on the view's horizontal centre line.
  const glm::mat4& clip_to_world = composer_->camera().current.clip_to_world;
  const auto unproject = [&](float x) {
    const glm::vec4 p = clip_to_world * glm::vec4(x, 0.0F, 0.5F, 1.0F);
    return tavik_debug_renderer::Vec3{p.x / p.w, p.y / p.w, p.z / p.w};
  };
  composer_->debug_lines().add_line(false, unproject(-0.6F), unproject(0.6F), {1.0F, 0.0F, 1.0F});
  frame();
  EXPECT_GE(scene_view_magenta(), std::size_t{kWidth / 2});
  frame();
  EXPECT_EQ(scene_view_magenta(), 0U);

  const auto& hierarchy = content_->world().hierarchy();
  ASSERT_FALSE(hierarchy.nodes_with_mesh().empty());
  orsane_core::toggles::kSelectionBoundsLines.set(true);
  frame_interface.selection() =
      tavik_scene_runtime::hierarchy_visualizer::node_selection::Picked{0, hierarchy.nodes_with_mesh().front()};
  frame();
  frame_interface.selection() =
      tavik_scene_runtime::hierarchy_visualizer::node_selection::Picked{0, hierarchy.slot_count() + 1000};
  frame();
  orsane_core::toggles::kSelectionBoundsLines.set(false);
}

// A renderer that keeps a depth, a reprojection and `extra` further textures,
// each a solid colour of its own.
class LayeredRenderer final : public SceneRenderer {
 public:
  explicit LayeredRenderer(std::size_t extra) : extra_(extra) {}
  static constexpr std::array<std::array<std::uint8_t, 4>, 3> kLayers{
      {{200, 40, 40, 255}, {40, 200, 40, 255}, {230, 230, 20, 255}}};

  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    const auto solid = [&](const char* name, const std::array<std::uint8_t, 4>& colour) {
      rg::RenderGraphTexture texture = graph.create_render_target(
          name, context.render_width / 2, context.render_height / 2, api::TextureFormat::R8g8b8a8Unorm, api::Msaa::None,
          api::ColorClearValue{{colour[0] / 255.0F, colour[1] / 255.0F, colour[2] / 255.0F, 1.0F}});
      rg::PassBuilder(graph, name).clear_texture(texture);
      return texture;
    };
    SceneRenderOutput drawn(solid("Layered scene", kRendered));
    drawn.depth = solid("Layered depth", kLayers[0]);
    drawn.reprojection = solid("Layered reprojection", kLayers[1]);
    if (extra_ > 0) drawn.debug_textures.push_back(solid("Layered extra", kLayers[2]));
    return drawn;
  }

 private:
  std::size_t extra_;
};

// The "Debug" menu's "Split View" divides the central panel under the menu
// bar into four quadrants: the scene top left, then the renderer's depth, its
// reprojection and its next texture (black when it has none). Unticked, or
// with the developer interface hidden, the scene fills the panel again.
TEST_F(FrameCompositionGpuTest, TheSplitViewShowsTheSceneAndTheRenderersTexturesInFourQuadrants) {
  constexpr std::uint32_t kViewWidth = 320;
  constexpr std::uint32_t kViewHeight = 180;
  FrameInterface frame_interface(device(), shaders());
  compose_through(frame_interface, kViewWidth, kViewHeight);
  show(ScreenKind::Free);
  bool& split = frame_interface.editor().flag(tavik_editor_ui::EditorMenuCategory::Debug, "Split View");
  constexpr std::array<int, 3> kBlack{0, 0, 0};
  const auto colour = [](const std::array<std::uint8_t, 4>& layer) {
    return std::array<int, 3>{layer[0], layer[1], layer[2]};
  };
  const auto& layers = LayeredRenderer::kLayers;
  struct Case {
    const char* name;
    bool ticked;
    orsane_core::InterfaceMode mode;
    std::size_t extra;
    bool split;
    std::array<int, 3> top_right, bottom_left, bottom_right;
  };
  const Case cases[] = {
      {"off", false, orsane_core::InterfaceMode::Show, 1, false, {}, {}, {}},
      {"on", true, orsane_core::InterfaceMode::Show, 1, true, colour(layers[0]), colour(layers[1]), colour(layers[2])},
      {"on, no third texture", true, orsane_core::InterfaceMode::Show, 0, true, colour(layers[0]), colour(layers[1]),
       kBlack},
      {"on, interface hidden", true, orsane_core::InterfaceMode::Hide, 1, false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    split = c.ticked;
    orsane_core::toggles::kInterfaceMode.set(c.mode);
    composer_->renderers().set(std::nullopt, std::make_shared<LayeredRenderer>(c.extra));
    for (int i = 0; i < 2; ++i) frame();
    const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    const float top = c.mode == orsane_core::InterfaceMode::Show && bar != nullptr ? bar->Size.y : 0.0F;
    const auto texels = output_texels();
    ASSERT_EQ(texels.size(), std::size_t{kViewWidth} * kViewHeight);
    // The middle of each quadrant of the panel under the bar.
    const auto at = [&](float across, float down) {
      const auto x = static_cast<std::size_t>(across * kViewWidth);
      const auto y = static_cast<std::size_t>(top + down * (static_cast<float>(kViewHeight) - top));
      return texels[y * kViewWidth + x];
    };
    EXPECT_TRUE(near_shown(at(0.25F, 0.25F)));
    if (!c.split) {
      for (const auto& texel : {at(0.75F, 0.25F), at(0.25F, 0.75F), at(0.75F, 0.75F)}) EXPECT_TRUE(near_shown(texel));
      continue;
    }
    EXPECT_TRUE(near(at(0.75F, 0.25F), c.top_right));
    EXPECT_TRUE(near(at(0.25F, 0.75F), c.bottom_left));
    EXPECT_TRUE(near(at(0.75F, 0.75F), c.bottom_right));
  }
  orsane_core::toggles::kInterfaceMode.set(orsane_core::InterfaceMode::Show);
}

class PausedFrameGpuTest : public FrameCompositionGpuTest {
 protected:
  void SetUp() override {
    stop_at_frame_ = 3;
    FrameCompositionGpuTest::SetUp();
  }
};

TEST_F(PausedFrameGpuTest, AtTheStopFrameTheIndexStaysAndTheGraphIsBuiltInReuseMode) {
  show(ScreenKind::Free);
  const std::uint32_t expected_index[] = {1, 2, 3, 3, 3, 3};
  const bool expected_frozen[] = {false, false, false, true, true, true};
  for (std::size_t i = 0; i < std::size(expected_index); ++i) {
    SCOPED_TRACE(i);
    const ComposedFrame composed = frame();
    EXPECT_EQ(composed.frozen_history, expected_frozen[i]);
    EXPECT_EQ(composer_->counters().frame_index, expected_index[i]);
    EXPECT_EQ(composer_->counters().presented, i + 1);
  }
  EXPECT_TRUE(composer_->counters().paused);
}

}  // namespace
}  // namespace orsane_app
