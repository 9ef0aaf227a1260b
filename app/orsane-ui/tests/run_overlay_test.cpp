// The running benchmark's read-outs, the interrupted run's dialog and the
// version stamp: their values from hand-made runs and clocks, and the
// screens on a headless interface as the program walks them.
#include "orsane_ui/run_overlay.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "orsane_core/run_settings.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_frame/notices.hpp"
#include "orsane_ui/dialogs.hpp"
#include "screen_input.hpp"
#include "widget_window.hpp"

namespace orsane_ui {
namespace {

using namespace std::chrono_literals;
using orsane_app::RunView;
using orsane_app::ScreenKind;
using run_benchmark_group::counter_input;
using run_benchmark_group::counter_lines;

namespace toggles = orsane_core::toggles;

// Gives the counter tests a run that has played 1.5 s of its sequence, which at sixty frames a
// second is the "Frame 90" they expect. A `gpu` of nullopt stands for a GPU time that has not come
// back yet. Kind, phase and the other fields keep their defaults, and the tests below set the ones
// they depend on.
ScreenFrame running_frame(std::optional<std::chrono::nanoseconds> gpu, std::chrono::nanoseconds cpu) {
  ScreenFrame app;
  app.clock.gpu = gpu;
  app.clock.cpu = cpu;
  // The run is optional and starts out empty, so it has to be created before the arrow on the next
  // line may reach into it.
  app.run.emplace();
  app.run->last_sequence_time = 1500ms;
  return app;
}

// The rate is 1000 divided by the longer time in milliseconds: 30 ms of GPU and 40 ms of CPU give
// 1000 / 40 = 25. The input keeps its raw values, infinity for a zero time and NaN for a missing
// GPU time; leaving such values out of the display is the job of counter_lines, tested further
// down.
TEST(RunOverlayCounter, TheFrameRateComesFromTheLongerOfTheGpuAndCpuTimes) {
  const struct {
    std::optional<std::chrono::nanoseconds> gpu;
    std::chrono::nanoseconds cpu;
    float fps, gpu_ms, cpu_ms;
  } cases[] = {
      {20ms, 5ms, 50, 20, 5},
      {std::nullopt, 8ms, 125, NAN, 8},
      {30ms, 40ms, 25, 30, 40},
      {std::nullopt, 0ms, INFINITY, NAN, 0},
  };
  for (const auto& c : cases) {
    const auto input = counter_input(running_frame(c.gpu, c.cpu));
    EXPECT_EQ(input.frames_per_second, c.fps) << c.cpu.count();
    EXPECT_FLOAT_EQ(input.cpu_milliseconds, c.cpu_ms);
    // NaN is unequal even to itself, so the rows without a GPU time need a test of their own.
    // Infinity does equal itself, which is why the frame rate above gets by with a plain
    // comparison.
    if (std::isnan(c.gpu_ms)) {
      EXPECT_TRUE(std::isnan(input.gpu_milliseconds));
    } else {
      EXPECT_FLOAT_EQ(input.gpu_milliseconds, c.gpu_ms);
    }
  }
  // Without a GPU time the CPU time is the limit, however short it is.
  EXPECT_EQ(run_benchmark_group::limiting_frame_time(std::nullopt, 3ms), 3ms);
  EXPECT_EQ(run_benchmark_group::limiting_frame_time(7ms, 3ms), 7ms);
}

TEST(RunOverlayCounter, TheFrameNumberCountsSixtyASecondOfTheSequence) {
  EXPECT_EQ(run_benchmark_group::frame_number(1500ms), 90U);
  EXPECT_EQ(run_benchmark_group::frame_number(0ms), 0U);
  // Three years are 94,608,000 s, or 5,676,480,000 frames, more than 32 bits hold. The number has
  // to stop at the largest unsigned value; wrapped around, it would read 1,381,512,704.
  EXPECT_EQ(run_benchmark_group::frame_number(std::chrono::hours(24 * 365 * 3)), 4294967295U);
}

// The two parts of the counter depend on different things: the timing on the run's kind and on a
// free clock, the progress on the running phase and a recorded sequence time. The later rows each
// change one condition of the first, so a failing row points at its cause.
TEST(RunOverlayCounter, TimingAndProgressShowOnlyWhereTheyMeanSomething) {
  const struct {
    std::uint8_t kind;
    bool fixed;
    std::uint8_t phase;
    bool recorded;
    bool timing, progress;
  } cases[] = {
      {0, false, RunView::kRunning, true, true, true},
      {9, false, RunView::kRunning, true, false, true},  // the power-efficiency demo
      {0, true, RunView::kRunning, true, false, true},   // a fixed frame time
      {0, false, RunView::kStopped, true, true, false},
      {0, false, RunView::kRunning, false, true, false},
  };
  for (const auto& c : cases) {
    ScreenFrame app = running_frame(10ms, 5ms);
    app.clock.fixed = c.fixed;
    app.run->kind = c.kind;
    app.run->phase = c.phase;
    // running_frame fills in a sequence time, so the unrecorded case has to take it away again.
    if (!c.recorded) app.run->last_sequence_time.reset();
    const auto input = counter_input(app);
    // The bytes are widened to int because a stream prints an 8-bit integer as a character, which
    // would leave the failure message unreadable.
    EXPECT_EQ(input.show_timing, c.timing) << int{c.kind} << c.fixed << int{c.phase};
    EXPECT_EQ(input.progress.has_value(), c.progress) << int{c.kind} << c.fixed << int{c.phase};
  }
}

// The toggles are global and outlive a test. GoogleTest runs TearDown after a failed assertion
// too, so a test that stops halfway still hands the next one the values set here, which the
// default-counter test counts on.
class RunOverlayToggles : public ::testing::Test {
 protected:
  void TearDown() override {
    toggles::kShowCpuTime.set(false);
    toggles::kShowGpuTime.set(true);
    toggles::kShowHwOverlay.set(true);
    toggles::kCompactHwOverlay.set(false);
  }
};

// Reduces the lines to their texts, so that one comparison checks wording, order and the absence
// of further lines together. Colours are dropped and have their own tests.
std::vector<std::string> texts_of(const std::vector<run_benchmark_group::CounterLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.text);
  return texts;
}

// Starts from a run with everything to show and takes its parts away one by one. The same `app` is
// changed throughout, so each expectation builds on the steps before it.
TEST_F(RunOverlayToggles, TheDefaultCounterShowsRateGpuFrameLoopSequenceAndUpscaler) {
  ScreenFrame app = running_frame(20ms, 5ms);
  app.run->loop = 2;
  app.run->sequence_name = "Main";
  app.run->upscaler_kind = static_cast<std::uint8_t>(orsane_core::UpscalerKind::Fsr1);
  app.run->upscaler_quality = 0;
  EXPECT_EQ(texts_of(counter_lines(counter_input(app))),
            (std::vector<std::string>{"50", "gpu 20.0ms", "Frame 90", "Loop 2", "Main", "FSR 1: Ultra Quality mode"}));
  // An empty loop and the kNoUpscaler kind each remove their line altogether, leaving no blank
  // line behind.
  app.run->loop.reset();
  app.run->upscaler_kind = RunView::kNoUpscaler;
  EXPECT_EQ(texts_of(counter_lines(counter_input(app))),
            (std::vector<std::string>{"50", "gpu 20.0ms", "Frame 90", "Main"}));
  // Before the first frame's GPU timings come back there is no GPU time ("gpu nanms" was shown).
  app.clock.gpu.reset();
  // With the GPU time gone, the 5 ms of the CPU become the limit, so the rate rises from 50 to
  // 1000 / 5 = 200.
  EXPECT_EQ(texts_of(counter_lines(counter_input(app))), (std::vector<std::string>{"200", "Frame 90", "Main"}));
  // Before the first frame is timed the clock holds no GPU time and a zero CPU
  // time: no rate ("inf" was shown) and, when asked for, no "cpu 0.0ms".
  app.clock.cpu = 0ms;
  EXPECT_EQ(texts_of(counter_lines(counter_input(app))), (std::vector<std::string>{"Frame 90", "Main"}));
  toggles::kShowCpuTime.set(true);
  // Switching the CPU line on is not enough: a zero time counts as not measured. Once the clock
  // holds 5 ms below, the rate and the CPU line come back together.
  EXPECT_EQ(texts_of(counter_lines(counter_input(app))), (std::vector<std::string>{"Frame 90", "Main"}));
  app.clock.cpu = 5ms;
  EXPECT_EQ(texts_of(counter_lines(counter_input(app))),
            (std::vector<std::string>{"200", "cpu 5.0ms", "Frame 90", "Main"}));
}

// Doubling decides the colour here: 12 ms is judged as 24 ms, which is yellow, while 12 itself
// lies between the 10 and 18.18 ms that the band test below expects in green.
TEST_F(RunOverlayToggles, TheCpuLineIsColouredByTwiceItsMilliseconds) {
  toggles::kShowCpuTime.set(true);
  toggles::kShowGpuTime.set(false);
  const auto lines = counter_lines(counter_input(running_frame(std::nullopt, 12ms)));
  // Stops the test before lines[1] is read from a list that may be too short. With no GPU line,
  // the CPU line comes straight after the rate.
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[1].text, "cpu 12.0ms");
  EXPECT_EQ(lines[1].colour, palette::rgb(0xF8DD49));  // 24 ms: yellow
  // The rate is 1000 / 12 = 83.3; the whole number 83 falls into the same band, between 55
  // (yellow) and 100 (light green).
  EXPECT_EQ(lines[0].colour, run_benchmark_group::frame_rate_colour(83));
}

// Draws the counter in a real interface frame, since the gaps between lines exist only once the
// toolkit has laid them out. The last case switches the global frame-rate toggle off, so TearDown
// switches it on again.
class CounterBody : public testing::WidgetWindow {
 protected:
  void TearDown() override { toggles::kShowFps.set(true); }
};

// The frame-rate row's tall digits sit five points closer to the line below;
// the small lines after it keep the style's spacing (closer, they touched).
TEST_F(CounterBody, TheLineBelowTheFrameRateRowFollowsFivePointsCloser) {
  // The input is filled by hand instead of through counter_input, so both cases draw the same data
  // and only the toggle differs.
  run_benchmark_group::FpsCounterInput input;
  input.show_timing = true;
  input.frames_per_second = 50;
  input.gpu_milliseconds = 20;
  input.cpu_milliseconds = 5;
  // Loop 2, sequence "Main" and frame 90 without an upscaler make three progress lines, the three
  // that the size check below adds to the first line's index.
  input.progress = run_benchmark_group::RunProgress{2, "Main", 90, RunView::kNoUpscaler, 0};
  const struct {
    bool show_fps;
    // With the frame rate shown, the rate and the GPU time take places 0 and 1, so the progress
    // starts at 2. Switched off, the rate takes the GPU time with it and the progress starts at 0.
    std::size_t first_progress_line;  // "Frame 90"
    float gap;                        // below the style's item spacing
  } cases[] = {{true, 2, 5.0F}, {false, 0, 0.0F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.show_fps ? "with the frame rate" : "without it");
    toggles::kShowFps.set(c.show_fps);
    std::vector<Rect> drawn;
    float spacing = 0;
    (void)frame([&] {
      // Read before the counter draws, so that it is the style's own value and not one the counter
      // has set for its rows. The checks after the frame measure against it.
      spacing = ImGui::GetStyle().ItemSpacing.y;
      drawn = run_benchmark_group::fps_counter_body(input);
      // The counter's own spacing is back once it is drawn.
      EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.y, spacing);
    });
    // Five rectangles with the frame rate, three without. The check must stop the test, as the
    // indices below would otherwise run past the end.
    ASSERT_EQ(drawn.size(), c.first_progress_line + 3);
    const std::size_t frame_line = c.first_progress_line;
    if (c.show_fps) {
      // The GPU time shares the frame rate's row.
      EXPECT_FLOAT_EQ(drawn[1].min.y, drawn[0].min.y);
      EXPECT_GT(drawn[1].min.x, drawn[0].max.x);
      // The digits and the GPU text can differ in height, so the row ends at the lower of their
      // two bottoms and the gap is measured from there.
      const float row_bottom = std::max(drawn[0].max.y, drawn[1].max.y);
      EXPECT_NEAR(drawn[frame_line].min.y - row_bottom, spacing - c.gap, 0.5F);
    }
    // From the frame line on, the full spacing applies in both cases; the five points are taken
    // off once, below the tall row.
    EXPECT_NEAR(drawn[frame_line + 1].min.y - drawn[frame_line].max.y, spacing, 0.5F);
    EXPECT_NEAR(drawn[frame_line + 2].min.y - drawn[frame_line + 1].max.y, spacing, 0.5F);
  }
}

// The values sit at the band edges. A rate on an edge belongs to the lower band: 10 is red and
// 10.5 orange, 100 is light green and 101 the next green.
TEST(RunOverlayColours, FrameRatesAndMillisecondsFallIntoTheirBands) {
  const struct {
    float fps;
    ImU32 colour;
  } rates[] = {{10, palette::rgb(0xCC3232)}, {10.5F, palette::kOrange},   {25, palette::kOrange},
               {55, palette::rgb(0xF8DD49)}, {100, palette::kLightGreen}, {101, palette::kMidGreen}};
  for (const auto& r : rates) EXPECT_EQ(run_benchmark_group::frame_rate_colour(r.fps), r.colour) << r.fps;
  // The time edges mirror the rate edges: 55 frames a second are 1000 / 55 = 18.18 ms, so 18.18 is
  // still light green and 18.2 is yellow. A negative time counts as fast. NaN has to come out red;
  // it compares false with any bound, so reordering the comparisons can change its colour.
  const struct {
    float ms;
    ImU32 colour;
  } times[] = {{100.5F, palette::rgb(0xCC3232)}, {41, palette::kOrange},   {18.2F, palette::rgb(0xF8DD49)},
               {18.18F, palette::kLightGreen},   {10, palette::kMidGreen}, {-4, palette::kMidGreen},
               {NAN, palette::rgb(0xCC3232)}};
  for (const auto& t : times) EXPECT_EQ(run_benchmark_group::milliseconds_colour(t.ms), t.colour) << t.ms;
}

// Backend 0 is the one the table names "Vulkan". Without a version the optional stays empty, which
// the table has to show as "N/A".
orsane_app::DeviceView vulkan_device(bool with_version) {
  orsane_app::DeviceView device;
  device.backend = 0;
  device.device_name = "llvmpipe";
  if (with_version) device.driver_version = std::array<std::uint32_t, 3>{25, 0, 7};
  return device;
}

// Only some of the sample's fields are set, and the rest have to read "N/A" rather than 0. The
// formats differ by row: usage keeps 57.25 as it is, while power is rounded to one decimal,
// 123.456 to "123.5 W".
TEST(HardwareOverlayTable, RowsFormatTheNewestSampleAndSayNAWithoutOne) {
  orsane_highscore_api::GpuMetrics sample;
  sample.usage_percentage = 57.25;
  sample.power_usage_in_w = 123.456;
  sample.edge_temperature_in_c = 65;
  sample.fan_speed = orsane_highscore_api::FanSpeed{orsane_highscore_api::FanSpeed::Unit::Percent, 45};
  sample.clock_speed_in_mhz = 1800;
  // No target resolution is passed, so its row is left out and the table has 13 rows instead of
  // 14.
  const auto rows = hw_overlay::hw_table_rows(vulkan_device(true), {1920, 1080}, std::nullopt, &sample);
  ASSERT_EQ(rows.size(), 13U);
  // The spaces at the end of the driver version and the fan speed are part of the texts and are
  // compared too.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Backend", "Vulkan"},          {"Render resolution", "1920x1080"},
      {"Driver Version", "25.0.7 "},  {"Total Usage", "57.25 %"},
      {"Total VRAM Usage", "N/A"},    {"Clock Speed", "1800 MHz"},
      {"VRAM Clock Speed", "N/A"},    {"Power Usage", "123.5 W"},
      {"Board Power Usage", "N/A"},   {"Voltage", "N/A"},
      {"Fan Speed", "45% "},          {"Edge Temperature", "65.0 \u00B0C"},
      {"Hotspot Temperature", "N/A"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i].label, expected[i].first) << i;
    EXPECT_EQ(rows[i].value, expected[i].second) << i;
  }
  // A whole percentage loses its decimals, and a fan measured in revolutions changes its unit; the
  // label and place of both rows stay the same, hence the indices 3 and 10.
  sample.usage_percentage = 57.0;
  sample.fan_speed = orsane_highscore_api::FanSpeed{orsane_highscore_api::FanSpeed::Unit::Rpm, 1500};
  const auto whole = hw_overlay::hw_table_rows(vulkan_device(true), {1920, 1080}, std::nullopt, &sample);
  EXPECT_EQ(whole[3].value, "57 %");
  EXPECT_EQ(whole[10].value, "1500 RPM ");

  const auto none =
      hw_overlay::hw_table_rows(vulkan_device(false), {640, 360}, orsane_core::Resolution{1280, 720}, nullptr);
  // The target resolution goes in at index 2 and pushes the rows after it down by one. From index
  // 3 on everything is "N/A": the driver version because the device has none, the others because
  // there is no sample.
  ASSERT_EQ(none.size(), 14U);
  EXPECT_EQ(none[2].label, "Target Resolution");
  EXPECT_EQ(none[2].value, "1280x720");
  for (std::size_t i = 3; i < none.size(); ++i) EXPECT_EQ(none[i].value, "N/A") << none[i].label;

  // The compact table has three rows and ends with the SoC power, which the full table does not
  // list; 7.26 is rounded to 7.3.
  sample.soc_power_usage_in_w = 7.26;
  const auto compact = hw_overlay::soc_table_rows(vulkan_device(true), {1280, 720}, &sample);
  ASSERT_EQ(compact.size(), 3U);
  EXPECT_EQ(compact[0].value, "1280x720");
  EXPECT_EQ(compact[1].value, "25.0.7 ");
  EXPECT_EQ(compact[2].label, "SoC Power");
  EXPECT_EQ(compact[2].value, "7.3 W");
}

TEST(SceneViewRect, FourViewsGiveTheirBoundingBoxIgnoringNaN) {
  const Rect fallback{ImVec2(0, 0), ImVec2(1280, 720)};
  // With no views at all, the fallback rectangle is the answer.
  const Rect none = scene_view_rect({}, fallback);
  EXPECT_EQ(none.max.x, 1280.0F);
  // The NaN corners sit where another view supplies the real value: the right edge 1100 comes from
  // the second and fourth views, the left edge 100 from the first and third. A minimum or maximum
  // made of plain comparisons can keep or drop a NaN depending on the order of its arguments, so
  // the result must not hang on the order of the views.
  const std::vector<std::array<ImVec2, 2>> quad = {{ImVec2(100, 50), ImVec2(600, 300)},
                                                   {ImVec2(600, 50), ImVec2(1100, 300)},
                                                   {ImVec2(100, 300), ImVec2(NAN, 650)},
                                                   {ImVec2(NAN, 300), ImVec2(1100, 650)}};
  const Rect box = scene_view_rect(quad, fallback);
  EXPECT_EQ(box.min.x, 100.0F);
  EXPECT_EQ(box.min.y, 50.0F);
  EXPECT_EQ(box.max.x, 1100.0F);
  EXPECT_EQ(box.max.y, 650.0F);
}

// The overlay, dialog and stamp groups walked as the program walks them.
class RunScreens : public RunOverlayToggles {
 protected:
  // Puts all three groups on the run screen with a running benchmark, so a test only has to change
  // what it is about. The clock and sequence time match the counter tests above: "gpu 20.0ms" and
  // "Frame 90".
  void SetUp() override {
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::make_unique<run_benchmark_group::RunBenchmarkGroup>());
    list.push_back(std::make_unique<BenchmarkInterruptedGroup>());
    list.push_back(std::make_unique<VersionStampGroup>());
    groups_ = std::make_unique<UiGroups>(std::move(list));
    ScreenFrame& app = harness_.app;
    app.clock.gpu = 20ms;
    app.clock.cpu = 5ms;
    app.run.emplace();
    app.run->last_sequence_time = 1500ms;
    app.run->render_resolution = {320, 180};
    app.render_device = vulkan_device(true);
    app.version = "16.1";
    harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
  }
  void TearDown() override {
    // This override hides the base fixture's TearDown, so it has to be called by name or the
    // overlay toggles would leak into later tests.
    RunOverlayToggles::TearDown();
    toggles::kCompactInterface.set(false);
  }

  // The walk of `group` alone: the text of a frame is what its first
  // top-level window drew (the toolkit's log ends with that window).
  void walk_only(std::unique_ptr<UiGroup> group) {
    // Assigning the new list destroys the groups walked before, so a reference a test took to one
    // of them ends here. The harness and its state carry on.
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
  }

  // A few frames, so the auto-sized areas know their size; the last frame's text.
  std::string settle(const std::vector<SDL_Event>& events = {}) {
    (void)harness_.frame(*groups_);
    (void)harness_.frame(*groups_);
    // The events go into the third frame, when the windows already have their sizes and a position
    // computed from them is right.
    return harness_.frame(*groups_, events);
  }

  static ImGuiWindow* shown(const char* name) {
    // The toolkit remembers a window after it stops being drawn, so finding it by name does not
    // prove that it is on screen; its Active flag does.
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->Active ? window : nullptr;
  }

  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
};

TEST_F(RunScreens, TheCounterSitsTopLeftAndTheHardwareOverlayBottomRightOfTheSceneView) {
  harness_.app.scene_views = {{ImVec2(100, 40), ImVec2(900, 600)}};
  // Kind 0 is no upscaling run: its target resolution is never shown.
  harness_.app.run->target_resolution = orsane_core::Resolution{1280, 720};
  // The hardware overlay is the first area; its text first, then the counter's alone.
  const std::string text = settle();
  EXPECT_NE(text.find("Render resolution 320x180"), std::string::npos) << text;
  EXPECT_EQ(text.find("Target Resolution"), std::string::npos) << text;
  // With the hardware overlay off, the counter becomes the first window, the one whose text a
  // frame returns. The overlay is switched on again below because the positions of both are
  // measured.
  toggles::kShowHwOverlay.set(false);
  const std::string counter_text = settle();
  EXPECT_NE(counter_text.find("Frame 90"), std::string::npos) << counter_text;
  EXPECT_NE(counter_text.find("gpu 20.0ms"), std::string::npos) << counter_text;
  toggles::kShowHwOverlay.set(true);
  (void)settle();
  ImGuiWindow* counter = shown("Fps counter");
  ImGuiWindow* hardware = shown("HW Overlay");
  ASSERT_NE(counter, nullptr);
  ASSERT_NE(hardware, nullptr);
  EXPECT_FLOAT_EQ(counter->Pos.x, 100.0F);
  EXPECT_FLOAT_EQ(counter->Pos.y, 40.0F);
  // 10 points in from the view's corner; the toolkit floors an area's corner to whole pixels.
  EXPECT_NEAR(hardware->Pos.x + hardware->Size.x, 890.0F, 1.0F);
  EXPECT_NEAR(hardware->Pos.y + hardware->Size.y, 590.0F, 1.0F);
  EXPECT_GE(hardware->Size.x, 220.0F);
  // The kind alone decides: the target resolution was set from the start, and its row appears only
  // once the run is an upscaling one.
  harness_.app.run->kind = static_cast<std::uint8_t>(orsane_highscore_api::BenchmarkKind::Upscaling);
  EXPECT_NE(settle().find("1280x720"), std::string::npos);

  // Four views: the corners of their bounding box.
  harness_.app.scene_views = {{ImVec2(0, 30), ImVec2(640, 375)},
                              {ImVec2(640, 30), ImVec2(1280, 375)},
                              {ImVec2(0, 375), ImVec2(640, 720)},
                              {ImVec2(640, 375), ImVec2(1280, 720)}};
  (void)settle();
  // The four views together span (0, 30) to (1280, 720), so the counter starts at 30 and the
  // hardware overlay ends 10 points in, at 1270 and 710.
  EXPECT_FLOAT_EQ(shown("Fps counter")->Pos.y, 30.0F);
  EXPECT_NEAR(shown("HW Overlay")->Pos.x + shown("HW Overlay")->Size.x, 1270.0F, 1.0F);
  EXPECT_NEAR(shown("HW Overlay")->Pos.y + shown("HW Overlay")->Size.y, 710.0F, 1.0F);
}

TEST_F(RunScreens, BothHardwareOverlaysEndWithTheLogo15PointsNarrowerThanTheirTable) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "full");
    toggles::kCompactHwOverlay.set(compact);
    (void)settle();
    const ImGuiWindow* overlay = shown("HW Overlay");
    ASSERT_NE(overlay, nullptr);
    // The logo is the overlay's only solid shape in its own green; the table's text lies above it.
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    // The limits start at the far ends of the float range, so the first vertex replaces them. A
    // `left` still at FLT_MAX after the loop means that no logo vertex was found.
    float left = FLT_MAX, right = -FLT_MAX, top = FLT_MAX, text_bottom = -FLT_MAX;
    for (const ImDrawVert& v : overlay->DrawList->VtxBuffer) {
      // The toolkit gives solid shapes the texture position of one white pixel and text the
      // positions of its glyphs. The value is copied unchanged, so an exact comparison tells the
      // two apart.
      const bool solid = v.uv.x == white.x && v.uv.y == white.y;
      if (!solid) text_bottom = std::max(text_bottom, v.pos.y);
      if (!solid || v.col != palette::kDarkGreen) continue;
      left = std::min(left, v.pos.x);
      right = std::max(right, v.pos.x);
      top = std::min(top, v.pos.y);
    }
    ASSERT_NE(left, FLT_MAX) << "no logo";
    EXPECT_NEAR(right - left, 220.0F - 15.0F, 1.0F);
    EXPECT_GE(top, text_bottom + 10.0F - 0.5F);
  }
  toggles::kCompactHwOverlay.set(false);
}

TEST_F(RunScreens, TogglesHideTheOverlayAndAFinishedRunShowsNeitherPanel) {
  toggles::kShowHwOverlay.set(false);
  std::string text = settle();
  EXPECT_EQ(shown("HW Overlay"), nullptr);
  EXPECT_NE(text.find("Frame 90"), std::string::npos);
  toggles::kShowHwOverlay.set(true);
  // A finished run hides both panels although their toggles are on, so the phase outranks the
  // toggles.
  harness_.app.run->phase = RunView::kFinished;
  text = settle();
  EXPECT_EQ(shown("HW Overlay"), nullptr);
  EXPECT_EQ(shown("Fps counter"), nullptr);
  EXPECT_EQ(text.find("Frame"), std::string::npos);
}

TEST_F(RunScreens, AnInterruptedRunShowsItsDialogAndReturnsToTheStartScreenInTheUsersWindowMode) {
  harness_.app.run->phase = RunView::kStopped;
  harness_.app.run->interruption = static_cast<std::uint8_t>(orsane_frame::BenchmarkInterruption::Vsync);
  harness_.app.fullscreen_setting = true;
  auto dialog = std::make_unique<BenchmarkInterruptedGroup>();
  // Taken before the move: the pointer changes hands but the group stays where it is, so the
  // reference holds until groups_ is replaced.
  const BenchmarkInterruptedGroup& group = *dialog;
  walk_only(std::move(dialog));
  const std::string text = settle();
  EXPECT_NE(text.find("BENCHMARK INTERRUPTED"), std::string::npos) << text;
  EXPECT_NE(text.find("Cannot proceed benchmark!"), std::string::npos) << text;
  EXPECT_NE(text.find(orsane_frame::interruption_message(orsane_frame::BenchmarkInterruption::Vsync)),
            std::string::npos)
      << text;
  ImGuiWindow* card = shown("benchmark_interrupted");
  ASSERT_NE(card, nullptr);
  EXPECT_FLOAT_EQ(card->Size.x, 600.0F);
  EXPECT_FLOAT_EQ(card->Size.y, 400.0F);
  EXPECT_FLOAT_EQ(card->Pos.x + card->Size.x * 0.5F, 640.0F);
  EXPECT_FLOAT_EQ(card->Pos.y + card->Size.y * 0.5F, 360.0F);
  // Showing the dialog must not post anything by itself; the events wait for the button.
  EXPECT_TRUE(harness_.flow().queue.empty());
  // The header: the logo over 0.3 of the card's inner width, the title right
  // of it and centred on its height, all above the message.
  const HeaderLayout& header = group.header();
  // The padding lies on both sides, so it is taken off twice before the logo's 0.3 share is
  // measured.
  const float inner = card->Size.x - 2.0F * card->WindowPadding.x;
  EXPECT_NEAR(header.logo.width(), 0.3F * inner, 0.01F);
  EXPECT_FLOAT_EQ(header.logo.min.x, card->Pos.x + card->WindowPadding.x);
  EXPECT_GT(header.logo.height(), 0.0F);
  EXPECT_GT(header.title.min.x, header.logo.max.x + 20.0F);
  EXPECT_NEAR((header.title.min.y + header.title.max.y) * 0.5F, (header.logo.min.y + header.logo.max.y) * 0.5F, 2.0F);
  // The logo's shapes, painted inside its place.
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const int logo_vertices = static_cast<int>(std::count_if(
      card->DrawList->VtxBuffer.begin(), card->DrawList->VtxBuffer.end(),
      [&](const ImDrawVert& v) { return v.uv.x == white.x && v.uv.y == white.y && header.logo.contains(v.pos); }));
  EXPECT_GT(logo_vertices, 100) << "the logo is painted";

  // The button is centred on the card's bottom margin.
  const ImVec2 button(card->Pos.x + card->Size.x * 0.5F, card->Pos.y + card->Size.y - card->WindowPadding.y - 25.0F);
  (void)harness_.frame(*groups_, {testing::motion_event(button)});
  (void)harness_.frame(*groups_, {testing::button_event(button, true)});
  // The press alone does nothing; the button acts on release. The pointer moved there in a frame
  // of its own, so the button was already under it.
  EXPECT_TRUE(harness_.flow().queue.empty());
  (void)harness_.frame(*groups_, {testing::button_event(button, false)});
  const auto& queue = harness_.flow().queue;
  ASSERT_EQ(queue.size(), 2U);
  EXPECT_EQ(queue[0].kind, orsane_app::AppEventKind::WindowRequest);
  // std::get throws when the variant holds another request, so the kind is asserted first. The
  // window request stands ahead of the screen change in the queue and carries the user's
  // fullscreen setting of true.
  ASSERT_TRUE(std::holds_alternative<orsane_app::window_request::SetFullscreen>(queue[0].request));
  EXPECT_TRUE(std::get<orsane_app::window_request::SetFullscreen>(queue[0].request).on);
  EXPECT_EQ(queue[1].kind, orsane_app::AppEventKind::ShowStartScreen);
}

TEST_F(RunScreens, ReturnAlonePressesTheInterruptedDialogsDefaultButton) {
  harness_.app.run->phase = RunView::kStopped;
  harness_.app.run->interruption = static_cast<std::uint8_t>(orsane_frame::BenchmarkInterruption::Vsync);
  walk_only(std::make_unique<BenchmarkInterruptedGroup>());
  (void)settle();
  ASSERT_NE(shown("benchmark_interrupted"), nullptr);
  // With a controller active, the focus could come from its navigation; this makes sure that the
  // dialog itself made its button the default.
  ASSERT_FALSE(harness_.app.navigation_active) << "the keyboard alone, no controller";
  EXPECT_TRUE(harness_.flow().queue.empty());
  (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_RETURN));
  (void)harness_.frame(*groups_);
  (void)harness_.frame(*groups_);
  const auto& queue = harness_.flow().queue;
  // Exactly two events even after the extra frames: the one tap must not press the button again.
  ASSERT_EQ(queue.size(), 2U);
  EXPECT_EQ(queue[0].kind, orsane_app::AppEventKind::WindowRequest);
  EXPECT_EQ(queue[1].kind, orsane_app::AppEventKind::ShowStartScreen);
}

TEST_F(RunScreens, TheHandheldDialogIsNarrowerAndTallerAndARunningRunShowsNone) {
  (void)settle();
  EXPECT_EQ(shown("benchmark_interrupted"), nullptr);
  toggles::kCompactInterface.set(true);
  harness_.app.run->phase = RunView::kStopped;
  harness_.app.run->interruption = static_cast<std::uint8_t>(orsane_frame::BenchmarkInterruption::Pause);
  (void)settle();
  ImGuiWindow* card = shown("benchmark_interrupted");
  ASSERT_NE(card, nullptr);
  EXPECT_FLOAT_EQ(card->Size.x, 400.0F);
  // 0.8 of the 720-point screen is 576 points, against 400 on the desktop, while the width drops
  // from 600 to 400.
  EXPECT_FLOAT_EQ(card->Size.y, 0.8F * 720.0F);
}

TEST_F(RunScreens, TheHandheldInterfaceShrinksTheInterruptedTitleAndTheVersionStamp) {
  const struct {
    bool handheld;
    float title, stamp;  // text sizes in points
  } cases[] = {{false, 15.0F, 14.0F}, {true, 11.0F, 10.0F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handheld ? "handheld" : "desktop");
    toggles::kCompactInterface.set(c.handheld);
    // The round before ended on the start screen, where the stamp was measured, so the dialog's
    // screen has to be set again.
    harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
    harness_.app.run->phase = RunView::kStopped;
    harness_.app.run->interruption = static_cast<std::uint8_t>(orsane_frame::BenchmarkInterruption::Vsync);
    auto dialog = std::make_unique<BenchmarkInterruptedGroup>();
    const BenchmarkInterruptedGroup& group = *dialog;
    walk_only(std::move(dialog));
    (void)settle();
    EXPECT_NEAR(group.header().title.height(), c.title * points(), 0.01F);
    // Centred on the header's row, which the logo sets.
    EXPECT_NEAR((group.header().title.min.y + group.header().title.max.y) * 0.5F,
                (group.header().logo.min.y + group.header().logo.max.y) * 0.5F, 1.0F);

    // From here on `group` refers to a destroyed dialog, which is why its header is measured
    // before this.
    walk_only(std::make_unique<VersionStampGroup>());
    harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::StartScreen));
    (void)settle();
    ImGuiWindow* stamp = shown("version_stamp");
    ASSERT_NE(stamp, nullptr);
    // The area is the label alone, so the label's corner is 10 points from the screen's.
    EXPECT_NEAR(stamp->Size.y, c.stamp * points(), 0.01F);
    // The margin grows with the interface scale, as the text sizes do, so it is 10 times points()
    // and not a fixed 10.
    EXPECT_NEAR(stamp->Pos.x + stamp->Size.x, 1280.0F - 10.0F * points(), 1.0F);
    EXPECT_NEAR(stamp->Pos.y + stamp->Size.y, 720.0F - 10.0F * points(), 1.0F);
  }
}

TEST_F(RunScreens, TheVersionStampShowsInTheCornerOfEveryScreenButTheRuns) {
  std::string text = settle();
  EXPECT_EQ(text.find("version 16.1"), std::string::npos);
  EXPECT_EQ(shown("version_stamp"), nullptr);
  for (const ScreenKind screen :
       {ScreenKind::StartScreen, ScreenKind::BenchmarkOptionsScreen, ScreenKind::AboutScreen}) {
    // The run stays in place and running while the screens change, so what hides the counter and
    // shows the stamp is the screen and not the run's state.
    harness_.flow().app_state.set(orsane_app::UiScreen::of(screen));
    text = settle();
    EXPECT_NE(text.find("version 16.1"), std::string::npos) << text;
    ImGuiWindow* stamp = shown("version_stamp");
    ASSERT_NE(stamp, nullptr);
    EXPECT_NEAR(stamp->Pos.x + stamp->Size.x, 1270.0F, 1.0F);
    EXPECT_NEAR(stamp->Pos.y + stamp->Size.y, 710.0F, 1.0F);
    EXPECT_EQ(shown("Fps counter"), nullptr);
  }
}

}  // namespace
}  // namespace orsane_ui
