// The developer panels drawn headless: the rows of each ray-traced section in
// order, edits that land in their toggles at once, values changed elsewhere
// shown on the next frame, the device description's lines, and the small
// layout and text rules of the workload rows and the selection frame.

#include "orsane_benchmark_settings/panels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orsane_benchmark_settings/renderer_toggles.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"

namespace orsane_benchmark_settings {
namespace {

using tavik_interface::testing::HeadlessUi;

// The positions of `labels` in `text`, in order; fails on a missing or misplaced one.
void expect_in_order(const std::string& text, const std::vector<std::string>& labels) {
  std::size_t from = 0;
  for (const std::string& label : labels) {
    const std::size_t at = text.find(label, from);
    ASSERT_NE(at, std::string::npos) << "\"" << label << "\" missing or out of order in:\n" << text;
    from = at + label.size();
  }
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PanelsTest : public ::testing::Test {
 protected:
  HeadlessUi ui_;
};

TEST_F(PanelsTest, SectionsShowTheirRowsInOrder) {
  struct Case {
    void (*body)();
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {shadows_section,
       {"Enabled", "Trace hard shadows", "Trace half resolution", "Trace with RayQuery (CS)", "Force opaque rays",
        "Denoise soft shadows", "Max allowed any-hit invocations"}},
      {transmission_section, {"Enabled", "Trace with RayQuery (CS)"}},
      {global_illumination_section,
       {"Enabled", "Trace resolution", "Trace with RayQuery (CS)", "Diffuse GI maximum restir visibility ray distance",
        "Radiance caching clipmap resolution", "Radiance caching clipmap voxel size"}},
      {reflections_section,
       {"Enabled", "Trace resolution", "Denoise reflections", "Trace with RayQuery (CS)",
        "Force mirror-like reflections", "Force opaque rays", "Specular occlusion",
        "Checkerboard specular occlusion rays", "Max allowed any-hit invocations",
        "Allow irradiance cache allocations from reflection hits"}},
  };
  for (const Case& c : cases) {
    const std::string text = ui_.window(c.body);
    expect_in_order(text, c.rows);
    // Checkboxes log their state as "[x]" or "[ ]"; the other rows do not.
    const std::size_t boxes = count(text, "[x]") + count(text, "[ ]");
    std::size_t expected_boxes = 0;
    for (const std::string& row : c.rows) {
      if (row != "Trace resolution" && row.find("clipmap") == std::string::npos &&
          row.find("distance") == std::string::npos && row != "Max allowed any-hit invocations")
        ++expected_boxes;
    }
    EXPECT_EQ(boxes, expected_boxes) << text;
  }
}

TEST_F(PanelsTest, ContentsShowTheSectionsThenTheGlobalSwitches) {
  expect_in_order(ui_.window([] { render_settings_contents(); }),
                  {"Ray traced shadows", "Ray traced reflections", "Ray traced transmission",
                   "Ray traced global illumination", "Bloom Enabled", "TAA Enabled", "Trigger Temporal History Reset",
                   "Pause animations and camera spline manually", "Global animation timeline speed"});
}

TEST_F(PanelsTest, EditsLandInTheirTogglesAtOnce) {
  const bool taa = tavik_hybrid_renderer::kTaa.get();
  const auto draw = [] { render_settings_contents(); };
  ui_.window(draw);
  HeadlessUi::activate(HeadlessUi::item_id("test window", "TAA Enabled"));
  ui_.window(draw);
  ui_.window(draw);
  EXPECT_EQ(tavik_hybrid_renderer::kTaa.get(), !taa);
  EXPECT_TRUE(tavik_hybrid_renderer::kTaa->changed());
  tavik_hybrid_renderer::kTaa.set(taa);

  // The reset button only ever writes true.
  for (int press = 0; press < 2; ++press) {
    HeadlessUi::activate(HeadlessUi::item_id("test window", "Trigger Temporal History Reset"));
    ui_.window(draw);
    ui_.window(draw);
    EXPECT_TRUE(renderer_toggles::kTemporalHistoryReset.get());
  }
  renderer_toggles::kTemporalHistoryReset.set(false);
}

TEST_F(PanelsTest, ValuesChangedElsewhereShowOnTheNextFrame) {
  const auto before = tavik_global_illumination::kTraceResolution.get();
  tavik_global_illumination::kTraceResolution.set(ResolutionScale::QuarterRes);
  tavik_ray_traced_reflections::kMaxAnyHitInvocations.set(4294967295u);
  EXPECT_NE(ui_.window(global_illumination_section).find("QuarterRes"), std::string::npos);
  EXPECT_NE(ui_.window(reflections_section).find("4294967295"), std::string::npos);
  tavik_global_illumination::kTraceResolution.set(before);
}

TEST_F(PanelsTest, HoverTextNamesTheToggle) {
  EXPECT_EQ(toggle_hover_text(*tavik_hybrid_renderer::kTaa), "name: b8d5031b78c1433c\ndescription: ");
}

TEST_F(PanelsTest, DeviceSectionLines) {
  namespace api = tavik_render_backend_api;
  api::DriverInfo info;
  info.device_name = "Test GPU";
  const api::DeviceCapabilities capabilities{};
  struct Case {
    std::optional<api::Version> compiler;
    bool compiler_line;
  };
  for (const Case c : {Case{std::nullopt, false}, Case{api::Version{1, 2, 3}, true}}) {
    info.shader_compiler_version = c.compiler;
    const std::string text = ui_.window([&] { device_section(api::RenderBackendType::Vulkan, info, capabilities); });
    expect_in_order(text, {"Device Info", "Additional info: ", "Capabilities"});
    EXPECT_EQ(text.find("Driver shader compiler: 1.2.3") != std::string::npos, c.compiler_line) << text;
    EXPECT_EQ(text.find("Swapchain"), std::string::npos);
  }
}

TEST(WorkloadRows, DurationTextAndRowColour) {
  using std::chrono::nanoseconds;
  const std::pair<nanoseconds, std::string> durations[] = {
      {nanoseconds(999), "0\u00b5s"},
      {nanoseconds(1'000'000), "1000\u00b5s"},
      {nanoseconds(1'001'000), "1.001ms"},
      {nanoseconds(2'500'000'000), "2500ms"},
  };
  for (const auto& [duration, text] : durations) EXPECT_EQ(workload_duration_text(duration), text);

  const ImU32 white = IM_COL32(255, 255, 255, 255);
  EXPECT_EQ(workload_row_colour(white, true, true), white);
  EXPECT_EQ(workload_row_colour(white, false, true), IM_COL32(191, 191, 191, 191));
  EXPECT_EQ(workload_row_colour(white, false, false), IM_COL32(128, 128, 128, 128));
}

TEST(BenchmarkSelectionFrame, CompactAndFixedSizes) {
  const FrameRect compact = benchmark_selection_frame_rect(ImVec2(1280, 720), true);
  EXPECT_FLOAT_EQ(compact.size.x, 1024.0f);
  EXPECT_FLOAT_EQ(compact.size.y, 669.6f);
  EXPECT_FLOAT_EQ(compact.min.x + compact.size.x * 0.5f, 640.0f);
  const FrameRect fixed = benchmark_selection_frame_rect(ImVec2(1921, 1081), false);
  EXPECT_FLOAT_EQ(fixed.size.x, 850.0f);
  EXPECT_FLOAT_EQ(fixed.size.y, 600.0f);
  // Centred on the rounded screen centre (961, 541).
  EXPECT_FLOAT_EQ(fixed.min.x, 961.0f - 425.0f);
  EXPECT_FLOAT_EQ(fixed.min.y, 541.0f - 300.0f);
}

}  // namespace
}  // namespace orsane_benchmark_settings
