// The developer panels drawn headless: the rows of each ray-traced section in
// order, edits through the mouse that land in their toggles at once, values
// changed elsewhere shown on the next frame, the framed editor window, the
// camera window's order, the device description's lines, and the layout and
// text rules of the workload rows and the selection frame.

#include "orsane_benchmark_settings/panels.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orsane_benchmark_settings/renderer_toggles.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"

namespace orsane_benchmark_settings {
namespace {

namespace gi = tavik_global_illumination;
namespace hybrid = tavik_hybrid_renderer;
namespace reflections = tavik_ray_traced_reflections;
namespace testing_ui = tavik_interface::testing;

// Fails unless `labels` appear in `text` in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& labels) {
  std::size_t from = 0;
  for (const std::string& label : labels) {
    // Searching from the end of the previous match means a label listed twice needs two separate
    // occurrences. In "Trace resolution ... Enabled" the list {"Enabled", "Trace resolution"}
    // fails, because nothing follows the late "Enabled". A failed ASSERT leaves just this helper;
    // the calling test goes on.
    const std::size_t at = text.find(label, from);
    ASSERT_NE(at, std::string::npos) << "\"" << label << "\" missing or out of order in:\n" << text;
    from = at + label.size();
  }
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moving on by one character counts overlapping matches too, which makes no difference for marks
  // such as "[x]" that cannot overlap themselves.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Puts a toggle back to its retail value when the test ends.
template <typename T>
class Restore {
 public:
  explicit Restore(const FeatureToggle<T>& toggle) : toggle_(toggle) {}
  // Runs on early returns from a failed ASSERT as well. It writes the retail value, not the one
  // found at construction, so a test must not rely on a value set before it.
  ~Restore() { toggle_.set(toggle_->retail()); }

 private:
  // A reference, so the toggle must outlive this guard.
  const FeatureToggle<T>& toggle_;
};

// One window "Panel" filling a headless display, a scripted mouse and the
// text each frame showed.
class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDoubleClickTime = 0.0f;  // every press is a single click
    io.MouseDragThreshold = 0.0f;    // a drag counts from its first point
    // Draws one empty frame so that the window already exists when a test activates or measures an
    // item in it.
    frame([] {});
  }

  std::string frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    // Position and size are set again in every frame, so a point measured in one frame still hits
    // the same item in the next, provided the contents keep their layout.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 720));
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    // The callback runs between Begin and End, so its widgets belong to "Panel" and their ids are
    // seeded with that name, which activate() relies on.
    std::string text = testing_ui::capture_text(draw);
    ImGui::End();
    // Ends the frame without building draw data, as the tests need just the text and the widget
    // state.
    ImGui::EndFrame();
    return text;
  }

  // The centre of the last item `draw_item` draws.
  ImVec2 centre_of(const std::function<void()>& draw_item) {
    ImVec2 centre;
    frame([&] {
      draw_item();
      // The item rectangle describes the item submitted last, so it has to be read right after
      // drawing, inside the same frame. It is in screen coordinates, like the mouse position.
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      centre = ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    });
    return centre;
  }

  void press(ImVec2 at, const std::function<void()>& draw) {
    // Hover, press and release each get a frame of their own: ImGui sees a click as a change of
    // the button between frames, and buttons usually fire on release over the item.
    testing_ui::mouse(at, false);
    frame(draw);
    testing_ui::mouse(at, true);
    frame(draw);
    testing_ui::mouse(at, false);
    frame(draw);
  }

  // As a member it exists before SetUp asks for the ImGui IO, and since GoogleTest builds a new
  // fixture per test, the IO settings do not leak between tests.
  testing_ui::HeadlessContext context_;
};

TEST_F(Panel, SectionsShowTheirRowsInOrder) {
  struct Case {
    void (*body)();
    std::vector<std::string> rows;
    // Catches a checkbox added to or dropped from a section, which the order check alone would let
    // pass when the listed labels are still there.
    std::size_t checkboxes;
  };
  // The checkbox totals leave out the other kinds of row: reflections list ten rows, of which
  // "Trace resolution" and "Max allowed any-hit invocations" are not checkboxes, giving 8.
  const Case cases[] = {
      {shadows_section,
       {"Enabled", "Trace hard shadows", "Trace half resolution", "Trace with RayQuery (CS)", "Force opaque rays",
        "Denoise soft shadows", "Max allowed any-hit invocations"},
       6},
      {transmission_section, {"Enabled", "Trace with RayQuery (CS)"}, 2},
      {global_illumination_section,
       {"Enabled", "Trace resolution", "Trace with RayQuery (CS)", "Diffuse GI maximum restir visibility ray distance",
        "Radiance caching clipmap resolution", "Radiance caching clipmap voxel size"},
       2},
      {reflections_section,
       {"Enabled", "Trace resolution", "Denoise reflections", "Trace with RayQuery (CS)",
        "Force mirror-like reflections", "Force opaque rays", "Specular occlusion",
        "Checkerboard specular occlusion rays", "Max allowed any-hit invocations",
        "Allow irradiance cache allocations from reflection hits"},
       8},
  };
  for (const Case& c : cases) {
    const std::string text = frame(c.body);
    expect_in_order(text, c.rows);
    // Checkboxes log their state as "[x]" or "[ ]".
    EXPECT_EQ(count(text, "[x]") + count(text, "[ ]"), c.checkboxes) << text;
  }
}

TEST_F(Panel, ContentsShowTheSectionsThenTheGlobalSwitches) {
  // This checks relative order alone; further rows between the listed labels do not make it fail.
  expect_in_order(frame([] { render_settings_contents(); }),
                  {"Ray traced shadows", "Ray traced reflections", "Ray traced transmission",
                   "Ray traced global illumination", "Bloom Enabled", "TAA Enabled", "Trigger Temporal History Reset",
                   "Pause animations and camera spline manually", "Global animation timeline speed"});
}

// Presses the item `label` of the panel window the next time it is drawn, as
// keyboard activation does.
void activate(const char* label) { ImGui::ActivateItem(ImHashStr(label, 0, ImHashStr("Panel"))); }

TEST_F(Panel, CheckboxAndButtonWriteTheirToggles) {
  const Restore taa(hybrid::kTaa);
  const Restore reset(renderer_toggles::kTemporalHistoryReset);
  const auto draw = [] { render_settings_contents(); };
  // The activation is a request that a later frame picks up, so frames must be drawn before the
  // toggle is read.
  activate("TAA Enabled");
  frame(draw);
  frame(draw);
  // A press flips the value, so expecting false depends on TAA starting out true.
  EXPECT_FALSE(hybrid::kTaa.get());
  EXPECT_TRUE(hybrid::kTaa->changed());
  EXPECT_TRUE(hybrid::kBloom.get()) << "only the pressed row changes";

  // The reset button only ever writes true.
  for (int press = 0; press < 2; ++press) {
    activate("Trigger Temporal History Reset");
    frame(draw);
    frame(draw);
    EXPECT_TRUE(renderer_toggles::kTemporalHistoryReset.get());
  }
}

std::string toggle_json(std::string_view id) {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [](tavik_feature_toggles::DynFeatureToggle* toggle) {
        // An unknown identifier gives a text that matches no expected value, so the comparison
        // fails with a readable message instead of a null access.
        return toggle == nullptr ? std::string("<none>") : toggle->current_json().dump();
      });
}

void set_toggle_json(std::string_view id, const tavik_feature_toggles::Json& value) {
  tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [&](tavik_feature_toggles::DynFeatureToggle* toggle) { ASSERT_TRUE(toggle->set_from_json(value)); });
}

// The animation rows edit toggles that other components declare; this test
// program declares stand-ins for them.
TEST_F(Panel, AnimationRowsEditTogglesDeclaredElsewhere) {
  const auto draw = [] { render_settings_contents(); };
  activate("Pause animations and camera spline manually");
  frame(draw);
  frame(draw);
  EXPECT_EQ(toggle_json(renderer_toggles::kPauseAnimationsId), "true");
  // This test reaches the toggle by identifier, while Restore needs the typed object, so the
  // declared value is put back by hand.
  set_toggle_json(renderer_toggles::kPauseAnimationsId, false);

  // Dragged to the far left, the timeline runs backwards at -4.
  const auto slider = [] {
    render_settings_contents();  // the slider is the last item
  };
  const ImVec2 at = centre_of(slider);
  testing_ui::mouse(at, true);
  frame(slider);
  // x = 0 lies left of the slider, but the button is still held, so the slider stays active and
  // clamps to its lower end. Keeping y leaves the move purely horizontal.
  testing_ui::mouse(ImVec2(0.0f, at.y), true);
  frame(slider);
  testing_ui::mouse(ImVec2(0.0f, at.y), false);
  frame(slider);
  EXPECT_EQ(toggle_json(renderer_toggles::kTimelineSpeedId), "-4.0");
  set_toggle_json(renderer_toggles::kTimelineSpeedId, 1.0);
}

TEST_F(Panel, DraggingANumberRowMovesItBySpeedPerPoint) {
  const Restore resolution(gi::kClipmapResolution);
  // The last argument is the change per point of mouse travel.
  const auto draw = [] { toggle_drag_u32(gi::kClipmapResolution, "Radiance caching clipmap resolution", 32); };
  const ImVec2 at = centre_of(draw);
  testing_ui::mouse(at, true);
  frame(draw);
  // Two points at 32 per point add 64 to the starting 32, which gives 96. So short a move counts
  // because SetUp sets the drag threshold to zero.
  testing_ui::mouse(ImVec2(at.x + 2.0f, at.y), true);
  frame(draw);
  testing_ui::mouse(ImVec2(at.x + 2.0f, at.y), false);
  frame(draw);
  EXPECT_EQ(gi::kClipmapResolution.get(), 32u + 64u);

  // No bounds: the largest u32 is shown and kept.
  const Restore limit(reflections::kMaxAnyHitInvocations);
  // The frame is drawn before the value is read back, so a row that clamped or rewrote the number
  // while drawing would be caught.
  reflections::kMaxAnyHitInvocations.set(4294967295u);
  EXPECT_NE(frame(reflections_section).find("4294967295"), std::string::npos);
  EXPECT_EQ(reflections::kMaxAnyHitInvocations.get(), 4294967295u);
}

TEST_F(Panel, ChoosingATraceResolutionStoresIt) {
  const Restore scale(gi::kTraceResolution);
  const auto draw = [] { toggle_trace_resolution(gi::kTraceResolution); };
  press(centre_of(draw), draw);  // opens the drop-down
  frame(draw);                   // the list takes its size in the frame after it opens
  // ImGui names drop-down windows by nesting depth; "00" is the outermost one.
  const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(list, nullptr);
  // The third entry, one line per entry.
  const float line = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 third(list->DC.CursorStartPos.x + 4.0f, list->DC.CursorStartPos.y + line * 2.5f);
  press(third, draw);
  EXPECT_EQ(gi::kTraceResolution.get(), ResolutionScale::QuarterRes);
  // Pins the number behind the name as well, so reordering the enumeration fails here.
  EXPECT_EQ(static_cast<int>(gi::kTraceResolution.get()), 2);
  EXPECT_NE(frame(draw).find("QuarterRes"), std::string::npos);
}

TEST_F(Panel, ValuesChangedElsewhereShowOnTheNextFrame) {
  const Restore scale(gi::kTraceResolution);
  // Depends on the toggle starting at HalfRes; the check after the change would prove little if
  // QuarterRes were shown from the start.
  EXPECT_NE(frame(global_illumination_section).find("HalfRes"), std::string::npos);
  ASSERT_TRUE(gi::kTraceResolution->set_from_yaml("QuarterRes"));
  EXPECT_NE(frame(global_illumination_section).find("QuarterRes"), std::string::npos);
}

TEST_F(Panel, HoverTextNamesTheToggle) {
  // The whole text is compared, so the space after "description:" stays even when the description
  // is empty.
  EXPECT_EQ(toggle_hover_text(*hybrid::kTaa), "name: b8d5031b78c1433c\ndescription: ");
  const auto draw = [] { toggle_checkbox(hybrid::kBloom, "Bloom Enabled"); };
  testing_ui::mouse(centre_of(draw), false);
  frame(draw);
  frame(draw);
  const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  // ImGui keeps a window object after the window stops being drawn, so finding it is not enough;
  // Active tells whether it is in use now.
  EXPECT_TRUE(tooltip->Active);
}

TEST_F(Panel, CameraWindowShowsTheCameraThenTheSequencingSelection) {
  tavik_camera::CameraController controller = tavik_camera::Camera::from_description({});
  const tavik_camera::Camera camera{controller};
  const std::string with = frame(
      [&] { camera_window_contents(controller, camera, nullptr, [] { ImGui::TextUnformatted("sequence cameras"); }); });
  expect_in_order(with, {"Shutter time", "sequence cameras"});
  // An empty callback leaves the sequencing part out.
  EXPECT_EQ(frame([&] { camera_window_contents(controller, camera, nullptr, {}); }).find("sequence cameras"),
            std::string::npos);
}

TEST_F(Panel, DeviceSectionLines) {
  namespace api = tavik_render_backend_api;
  api::DriverInfo info;
  const api::DeviceCapabilities capabilities{};
  struct Case {
    std::optional<api::Version> compiler;
    bool compiler_line;
  };
  // The type is spelled out on both elements so that the braces form a list the loop can deduce.
  for (const Case c : {Case{std::nullopt, false}, Case{api::Version{1, 2, 3}, true}}) {
    info.shader_compiler_version = c.compiler;
    const std::string text = frame([&] { device_section(api::RenderBackendType::Vulkan, info, capabilities); });
    // The extra information line shows even when the driver gives none.
    expect_in_order(text, {"Device Info", "Additional info: ", "Capabilities"});
    // Comparing the search result with the flag covers both directions: the line is present with a
    // version and absent without one.
    EXPECT_EQ(text.find("Driver shader compiler: 1.2.3") != std::string::npos, c.compiler_line) << text;
    EXPECT_EQ(text.find("Swapchain"), std::string::npos);
  }
}

TEST_F(Panel, RenderResolutionRowReadsWidthTimesHeightInOneGridRow) {
  const struct {
    std::uint32_t width, height;
    const char* text;
  } cases[] = {
      {1920, 1080, "1920\u00d71080"},
      {320, 180, "320\u00d7180"},
      {0, 0, "0\u00d70"},
      {4294967295U, 1, "4294967295\u00d71"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolution_text(c.width, c.height), c.text);
    RenderSettingsFrame shown;
    shown.render_width = c.width;
    shown.render_height = c.height;
    // The grid's two cells sit side by side on one line, as the interface logs a table row.
    const std::string text = frame([&] { render_settings_contents(shown); });
    // The closing bar and line break are part of the match, so a third cell in this row would
    // fail.
    EXPECT_NE(text.find(std::string("| Render Resolution | ") + c.text + " |\n"), std::string::npos) << text;
  }
  ImGuiTable* grid = nullptr;
  // The lookup runs inside the frame because ImGui::GetID hashes against the id stack of the
  // current window, and outside it the same name would give another id.
  frame([&] {
    render_settings_contents(RenderSettingsFrame{1920, 1080});
    ImGui::PushID("render_settings");  // the scope the contents draw in
    grid = ImGui::TableFindByID(ImGui::GetID("render_settings_grid"));
    ImGui::PopID();
  });
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->ColumnsCount, 2);
}

TEST(FeatureTogglesEditorWindow, FramesTheContentsWhileOpen) {
  // Uses its own display instead of the Panel fixture, because the function under test opens its
  // own window.
  testing_ui::HeadlessUi ui;
  bool open = true;
  const auto draw = [&] { feature_toggles_editor_window(ui.context(), &open); };
  ui.frame(draw);
  // ImGui sizes windows from the contents measured in the frame before, so the text is taken from
  // the second frame.
  const std::string shown = ui.frame(draw);
  EXPECT_NE(ImGui::FindWindowByName("Feature Toggles Editor"), nullptr);
  expect_in_order(shown, {"Ray traced shadows", "Bloom Enabled", "Global animation timeline speed"});
  open = false;
  EXPECT_EQ(ui.frame(draw).find("Bloom Enabled"), std::string::npos);
}

TEST_F(Panel, LinkLabelOpensItsAddressWhenClicked) {
  std::vector<std::string> opened;
  float height = 0.0f;
  const auto draw = [&] {
    link_label("Terms of use", "https://example.invalid/terms",
               [&](std::string address) { opened.push_back(std::move(address)); });
    // Read inside the callback, while the label is still the last item drawn.
    height = ImGui::GetItemRectSize().y;
  };
  const ImVec2 at = centre_of(draw);
  EXPECT_GE(height, 20.0f);
  // Measuring has already drawn the label once; drawing without a click must not open the address.
  EXPECT_TRUE(opened.empty());
  press(at, draw);
  // Equality with a one-element list also fails if a single click opens the address twice, for
  // example on press and again on release.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/terms"});
}

TEST(WorkloadRows, DurationTextAndRowColour) {
  using std::chrono::nanoseconds;
  // 999 ns is cut to 0 rather than rounded to 1. Exactly 1000 microseconds still prints in
  // microseconds, and one more switches to milliseconds without trailing zeros. There is no step
  // up to seconds: 2.5 s stays 2500ms.
  const std::pair<nanoseconds, std::string> durations[] = {
      {nanoseconds(999), "0\u00b5s"},
      {nanoseconds(1'000'000), "1000\u00b5s"},
      {nanoseconds(1'001'000), "1.001ms"},
      {nanoseconds(2'500'000'000), "2500ms"},
  };
  for (const auto& [duration, text] : durations) EXPECT_EQ(workload_duration_text(duration), text);

  const ImU32 white = IM_COL32(255, 255, 255, 255);
  EXPECT_EQ(workload_row_colour(white, true, true), white);
  // Three quarters of 255 is 191.25 and half is 127.5, which round to 191 and 128. Alpha is scaled
  // along with the colour channels.
  EXPECT_EQ(workload_row_colour(white, false, true), IM_COL32(191, 191, 191, 191));
  EXPECT_EQ(workload_row_colour(white, false, false), IM_COL32(128, 128, 128, 128));
}

TEST_F(Panel, WorkloadRowsSkipEmptyEntries) {
  // 1500 microseconds is above the 1000 limit and prints as 1.5ms, 20 stays in microseconds, and
  // the zero entry in the middle must vanish without disturbing the order of its neighbours.
  const std::vector<WorkloadEntry> entries = {{"Raytracing", std::chrono::microseconds(1500)},
                                              {"Compute", std::chrono::nanoseconds(0)},
                                              {"Rasterization", std::chrono::microseconds(20)}};
  const std::string text = frame([&] { workload_timing_rows(entries, 0, std::nullopt); });
  expect_in_order(text, {"Raytracing", "1.5ms", "Rasterization", "20\u00b5s"});
  EXPECT_EQ(text.find("Compute"), std::string::npos);
}

TEST(BenchmarkSelectionFrame, CompactAndFixedSizes) {
  const FrameRect compact = benchmark_selection_frame_rect(ImVec2(1280, 720), true);
  // The compact frame follows the display: 0.8 of 1280 is 1024 and 0.93 of 720 is 669.6.
  EXPECT_FLOAT_EQ(compact.size.x, 1024.0f);
  EXPECT_FLOAT_EQ(compact.size.y, 669.6f);
  // Half of 1280 is 640, so the left edge lies at 128.
  EXPECT_FLOAT_EQ(compact.min.x + compact.size.x * 0.5f, 640.0f);
  // Odd sizes put the exact centre on half points, 960.5 and 540.5, which shows the rounding; the
  // frame keeps 850 by 600.
  const FrameRect fixed = benchmark_selection_frame_rect(ImVec2(1921, 1081), false);
  EXPECT_FLOAT_EQ(fixed.size.x, 850.0f);
  EXPECT_FLOAT_EQ(fixed.size.y, 600.0f);
  // Centred on the rounded screen centre (961, 541).
  EXPECT_FLOAT_EQ(fixed.min.x, 961.0f - 425.0f);
  EXPECT_FLOAT_EQ(fixed.min.y, 541.0f - 300.0f);
}

}  // namespace
}  // namespace orsane_benchmark_settings
