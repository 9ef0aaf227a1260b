/*
 * Drives the performance windows and console reports through headless interface frames, then
 * checks the drawn text, the printed bytes and the state of the budgets and profiler views. The
 * fixture's `frame` hands one set of timings to the groups, runs the developer windows in the same
 * ImGui frame and returns the text of both; `printed` wraps it to collect the console output
 * instead. Tests steer it through menu flags in `flags_` and through process-wide toggles, which
 * TearDown resets. Since the groups are built with the fixture, a toggle set in a test body comes
 * too late for whatever they read at construction.
 */
#include "orsane_developer_windows/performance_group.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orsane_core/toggles.hpp"
#include "orsane_developer_windows/developer_windows.hpp"
#include "tavik/tavik.hpp"
#include "tavik_frame_breakdown/testing/headless_interface.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_profiler/profiler.hpp"

namespace orsane_developer_windows {
namespace {

using orsane_core::InterfaceMode;
using orsane_core::toggles::kInterfaceMode;
using tavik_frame_breakdown::CommandBufferProfilingResult;
using tavik_frame_breakdown::testing::command_buffer;
using tavik_frame_breakdown::testing::timing;
namespace toggles = performance_toggles;

// Adds no separator of its own, because the result is compared with the printed output byte for
// byte.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

class PerformanceGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavik_interface::testing::headless_display();
    tavik_interface::testing::build_font_atlas();
  }
  // Toggles and the recording switch belong to the process, so a value left behind would reach the
  // next test. The two saved in members return to their earlier values, the rest to fixed ones.
  void TearDown() override {
    kInterfaceMode.set(InterfaceMode::Show);
    toggles::kPrintFrameTime.set(false);
    toggles::kPrintFrameBreakdown.set(false);
    orsane_core::toggles::kProfilerFrameHistory.set(profiler_history_);
    tavik::kProfilerNamedScopes.set(named_scopes_);
    tavik_profiler::set_recording(false);
  }

  // A frame of one command buffer holding one pass that runs from 0 to `end_ns`: 2'500'000 makes a
  // pass of 2.5 ms. The name goes through the interner the groups share, so they can turn the
  // marker back into text.
  std::vector<CommandBufferProfilingResult> frame_of(std::string_view pass, std::uint64_t end_ns) {
    return {command_buffer({timing(*interner_->get_or_intern(pass), 0, end_ns)})};
  }

  // One interface frame with the developer groups and the debug group; returns the text drawn.
  std::string frame(std::optional<tavik_frame_breakdown::ProfilingResults> timings, std::FILE* out) {
    ImGui::NewFrame();
    // Both calls sit inside the capture, so a search in the returned text covers the performance
    // windows and the developer windows alike.
    std::string text = tavik_interface::testing::capture_text([&] {
      groups_.ui_executed_render_graph(&context_, flags_, {nullptr, timings, out});
      DeveloperWindows::ui(context_, flags_, nullptr, bodies_, "en");
    });
    context_.end_frame();
    return text;
  }

  // What one frame prints.
  std::string printed(std::optional<tavik_frame_breakdown::ProfilingResults> timings) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    frame(timings, out);
    // The stream must be closed before `buffer` and `size` are read: open_memstream brings them up
    // to date only on a flush or close.
    std::fclose(out);
    std::string text(buffer, size);
    // open_memstream allocates the buffer with malloc and leaves it to the caller, so it is freed
    // once the text is copied.
    std::free(buffer);
    return text;
  }

  // Read during construction, before a test body can change the toggles, so that TearDown can
  // write the earlier values back.
  const std::uint64_t profiler_history_ = orsane_core::toggles::kProfilerFrameHistory.get();
  const bool named_scopes_ = tavik::kProfilerNamedScopes.get();
  tavik_interface::ExtendedContext context_ = tavik_interface::ExtendedContext::create();
  std::shared_ptr<tavik_frame_breakdown::MarkerNameInterner> interner_ =
      std::make_shared<tavik_frame_breakdown::MarkerNameInterner>();
  // Has to stay below `interner_`: members are initialised in declaration order, and this one is
  // built from that pointer.
  DeveloperGroups groups_{interner_, nullptr};
  tavik_editor_ui::TempEditor flags_;
  WindowBodies bodies_{.about = [] {},
                       .feature_toggles = [](bool*) {},
                       .render_graph_debug_composer = [](bool*) {},
                       .mesh_light_cdf = [](bool*, std::string_view) {},
                       .log_panel = [] {}};
};

TEST_F(PerformanceGroupTest, TheGateAndThePrintTogglesDecideTheConsoleReports) {
  // This local hides the fixture's `frame` method, which is why the calls further down are written
  // `this->frame`.
  const std::vector frame = frame_of("post", 2'500'000);
  // The expected text is built from the library's own report lines, so the cases pin which reports
  // appear and in what order, not their wording.
  const std::string total = joined(tavik_frame_breakdown::frame_time_report_lines(frame));
  const std::string full = joined(tavik_frame_breakdown::text_report_lines(*interner_, frame, std::nullopt));
  // With an empty full report the cases below could not tell a printed report from a missing one.
  ASSERT_NE(full.find("post"), std::string::npos);
  struct Case {
    const char* name;
    InterfaceMode gate;
    bool total, full, measured;
    std::string expected;
  };
  // The full report brings the total with it, so the total's own toggle matters only while the
  // full one is off. With both on, the total must still appear once. The gate and a missing
  // measurement each silence everything.
  const Case cases[] = {
      {"hidden: nothing", InterfaceMode::Hide, true, true, true, ""},
      {"full alone: total and report", InterfaceMode::Show, false, true, true, total + full},
      {"total alone", InterfaceMode::Show, true, false, true, total},
      {"both: the total once", InterfaceMode::Show, true, true, true, total + full},
      {"neither", InterfaceMode::Show, false, false, true, ""},
      {"an unmeasured frame", InterfaceMode::Show, true, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kInterfaceMode.set(c.gate);
    toggles::kPrintFrameTime.set(c.total);
    toggles::kPrintFrameBreakdown.set(c.full);
    EXPECT_EQ(printed(c.measured ? std::optional(tavik_frame_breakdown::ProfilingResults(frame)) : std::nullopt),
              c.expected);
  }

  // Without an interface the groups do nothing either.
  kInterfaceMode.set(InterfaceMode::Show);
  ::testing::internal::CaptureStdout();
  // The last case left both print toggles on, the gate is open and the frame is measured, so the
  // null context alone must keep this call quiet.
  groups_.ui_executed_render_graph(nullptr, flags_, {nullptr, frame});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The reports go to standard output unless told otherwise.
  toggles::kPrintFrameTime.set(false);
  // The full report alone, so the expected output again starts with the total although its toggle
  // is off.
  toggles::kPrintFrameBreakdown.set(true);
  ::testing::internal::CaptureStdout();
  this->frame(frame, stdout);
  // Pushes the C stream's buffered text out before the capture is read.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), total + full);
}

TEST_F(PerformanceGroupTest, AHiddenInterfaceDrawsNoDeveloperWindowEvenWithItsFlagSet) {
  const std::vector frame = frame_of("post", 1'000'000);
  // Flags of two categories are set, since the interface gate has to cover the performance windows
  // and the plain developer windows alike.
  flags_.flag(kPerformanceCategory, kFrameBreakdownWindow) = true;
  flags_.flag(kPerformanceCategory, kFrameBudgetsWindow) = true;
  flags_.flag(kPerformanceCategory, kProfilerWindow) = true;
  flags_.flag(kCategory, "About") = true;
  kInterfaceMode.set(InterfaceMode::Hide);
  this->frame(frame, stdout);
  for (const char* title : {"Frame breakdown", "Frame budgets breakdown", "Profiler", "About"}) {
    ImGuiWindow* window = ImGui::FindWindowByName(title);
    // ImGui keeps a window's record after the window stops being drawn, so a non-null pointer
    // proves nothing. `Active` tells whether the window was begun in the latest frame.
    EXPECT_TRUE(window == nullptr || !window->Active) << title;
  }
  kInterfaceMode.set(InterfaceMode::Show);
  // No flag was touched since the hidden frame, so the windows coming back also shows that hiding
  // left the flags set.
  this->frame(frame, stdout);
  for (const char* title : {"Frame breakdown", "Frame budgets breakdown", "Profiler", "About"}) {
    ImGuiWindow* window = ImGui::FindWindowByName(title);
    EXPECT_TRUE(window != nullptr && window->Active) << title;
  }
  // The windows are entries of the developer menu's "Performance" list.
  std::vector<std::string> entries;
  // "About" was flagged too, but under `kCategory`, so it must not turn up in this list.
  for (const auto& [name, open] : flags_.entries(kPerformanceCategory)) entries.push_back(name);
  EXPECT_EQ(entries, (std::vector<std::string>{"Frame breakdown", "Frame budgets breakdown", "Profiler"}));
}

TEST_F(PerformanceGroupTest, BudgetsFollowEachFrameUntilPauseAndTheButtonReadsResumeNextFrame) {
  flags_.flag(kPerformanceCategory, kFrameBudgetsWindow) = true;
  const std::vector first = frame_of("post", 1'000'000);
  ASSERT_NE(frame(first, stdout).find("Pause"), std::string::npos);
  // A reference to the live object: the later checks see each frame's state without fetching it
  // again.
  const FrameBudgets& budgets = groups_.performance.budgets;
  ASSERT_EQ(budgets.categorised().size(), 1u);
  EXPECT_EQ(budgets.categorised().begin()->first, BudgetCategory::Post);

  ImGuiWindow* window = ImGui::FindWindowByName("Frame budgets breakdown");
  ASSERT_NE(window, nullptr);
  // Takes the button to be the window's first item, at the content origin. Half the label's width
  // across and half a frame height down lies inside it: for a label 40 wide and a frame 20 high,
  // 20 across and 10 down.
  const ImVec2 button(window->DC.CursorStartPos.x + ImGui::CalcTextSize("Pause").x * 0.5f,
                      window->DC.CursorStartPos.y + ImGui::GetFrameHeight() * 0.5f);
  // Hover, press and release are given a frame each, as the button fires on the release.
  tavik_interface::testing::mouse(button, false);
  frame(first, stdout);
  tavik_interface::testing::mouse(button, true);
  frame(first, stdout);
  tavik_interface::testing::mouse(button, false);
  // The label is chosen before the release is handled, so this frame still reads "Pause" although
  // the budgets are paused by its end.
  EXPECT_NE(frame(first, stdout).find("Pause"), std::string::npos) << "the click's own frame";
  ASSERT_TRUE(budgets.paused());

  // Paused: a frame of other passes leaves the chart at the paused frame.
  const std::vector second = frame_of("an unlisted pass", 2'000'000);
  // Had the chart followed this frame, its one category would now be Uncategorized; Post staying
  // shows that it is frozen.
  const std::string text = frame(second, stdout);
  EXPECT_NE(text.find("Resume"), std::string::npos);
  EXPECT_EQ(text.find("Pause"), std::string::npos);
  ASSERT_EQ(budgets.categorised().size(), 1u);
  EXPECT_EQ(budgets.categorised().begin()->first, BudgetCategory::Post);

  // Resumed: the next frame's passes replace the last ones.
  groups_.performance.budgets.toggle_pause();
  // Resuming alone changes nothing in the chart; the next measured frame does.
  frame(second, stdout);
  // Still one category, but a different one: the new frame replaces the old passes and is not
  // merged with them.
  ASSERT_EQ(budgets.categorised().size(), 1u);
  EXPECT_EQ(budgets.categorised().begin()->first, BudgetCategory::Uncategorized);
}

TEST_F(PerformanceGroupTest, TheBudgetsChartNamesEachCategoryOnce) {
  flags_.flag(kPerformanceCategory, kFrameBudgetsWindow) = true;
  // Three passes in two categories: Post has 1 ms, Uncategorized 1 ms plus 0.5 ms. A chart that
  // labelled each pass would write "Uncategorized" twice.
  const std::vector<CommandBufferProfilingResult> passes{
      command_buffer({timing(*interner_->get_or_intern("post"), 0, 1'000'000),
                      timing(*interner_->get_or_intern("an unlisted pass"), 1'000'000, 2'000'000),
                      timing(*interner_->get_or_intern("another unlisted pass"), 2'000'000, 2'500'000)})};
  frame(passes, stdout);
  frame(passes, stdout);
  std::map<std::string, int> seen;
  for (const tavik_interface::testing::DrawnText& text : tavik_interface::testing::drawn_texts()) ++seen[text.text];
  // Indexing the map gives 0 for a text that was never drawn, so a missing label fails just like a
  // doubled one.
  EXPECT_EQ(seen["Uncategorized"], 1);
  EXPECT_EQ(seen["Post"], 1);
}

// Over a bar the chart names the bar's pass and its time.
TEST_F(PerformanceGroupTest, AHoveredBudgetBarNamesItsPassAndItsTime) {
  flags_.flag(kPerformanceCategory, kFrameBudgetsWindow) = true;
  const std::vector passes = frame_of("post", 1'250'000);
  frame(passes, stdout);
  frame(passes, stdout);
  // The bar: the chart's first colour at a fifth of its intensity, a plain rectangle.
  const ImU32 fill = IM_COL32(102, 170, 255, 51);
  std::optional<ImRect> bar;
  // ImGui's draw data holds only until the next NewFrame, so the rectangle is copied into `bar`
  // before another frame runs.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount && !bar; ++l) {
    const ImVector<ImDrawVert>& vertices = data->CmdLists[l]->VtxBuffer;
    // A plain filled rectangle is four vertices in a row. The bound keeps `v + 3` inside the
    // buffer: with 4 vertices only v = 0 is tried. The first match ends both loops.
    for (int v = 0; v + 3 < vertices.Size && !bar; ++v) {
      if (vertices[v].col != fill || vertices[v + 3].col != fill) continue;
      // Starts as a point at the first corner and grows over the other three, so the corner order
      // does not matter.
      ImRect rect(vertices[v].pos, vertices[v].pos);
      for (int k = 1; k < 4; ++k) rect.Add(vertices[v + k].pos);
      bar = rect;
    }
  }
  ASSERT_TRUE(bar.has_value()) << "no bar drawn";
  tavik_interface::testing::mouse(bar->GetCenter(), false);
  // This frame takes in the new mouse position; the text is read from the one after it.
  frame(passes, stdout);
  const std::string text = frame(passes, stdout);
  // 1'250'000 ns is 1.250 ms, shown with three decimals.
  EXPECT_NE(text.find("post - 1.250ms"), std::string::npos) << text;
}

TEST_F(PerformanceGroupTest, ThePerformanceWindowsOpenAtDistinctPlaces) {
  for (const std::string_view window : {kFrameBreakdownWindow, kFrameBudgetsWindow}) {
    flags_.flag(kPerformanceCategory, window) = true;
  }
  const std::vector first = frame_of("post", 1'000'000);
  frame(first, stdout);
  frame(first, stdout);
  const ImGuiWindow* breakdown = ImGui::FindWindowByName("Frame breakdown");
  const ImGuiWindow* budgets = ImGui::FindWindowByName("Frame budgets breakdown");
  ASSERT_NE(breakdown, nullptr);
  ASSERT_NE(budgets, nullptr);
  EXPECT_TRUE(breakdown->Pos.x != budgets->Pos.x || breakdown->Pos.y != budgets->Pos.y)
      << "both at " << breakdown->Pos.x << "," << breakdown->Pos.y;
  // Each title bar can still be reached with the other window open over it.
  EXPECT_GE(std::abs(breakdown->Pos.y - budgets->Pos.y), budgets->TitleBarHeight())
      << "one window's title bar hides the other's";
}

// The viewer keeps as many frames as "25928ad028cc157d" said when the group
// was made, whatever it says later; the window shows the frames of the
// profiler's marks.
TEST_F(PerformanceGroupTest, TheProfilerKeepsTheFrameCountSetBeforeItsGroupWasMade) {
  // The fixture's `groups_` already exists here, so 100 can reach only the group made on the next
  // line.
  orsane_core::toggles::kProfilerFrameHistory.set(100);
  const DeveloperGroups groups(interner_, nullptr);
  // Set after both groups were made: 7 must show up in neither.
  orsane_core::toggles::kProfilerFrameHistory.set(7);
  EXPECT_EQ(groups.performance.profiler.frame_view().max_recent(), 100u);
  EXPECT_EQ(groups_.performance.profiler.frame_view().max_recent(), 3600u) << "the toggle's default";

  flags_.flag(kPerformanceCategory, kProfilerWindow) = true;
  tavik_profiler::set_recording(true);
  // Two marks are needed for one frame, which is the span between them.
  tavik_profiler::new_frame();
  tavik_profiler::new_frame();
  const std::string text = frame(std::nullopt, stdout);
  EXPECT_NE(text.find("of 3600 frames kept"), std::string::npos) << text;
  EXPECT_NE(text.find("Frame "), std::string::npos) << text;
  ImGuiWindow* window = ImGui::FindWindowByName("Profiler");
  ASSERT_TRUE(window != nullptr && window->Active);
}

// Start-up switches recording to the named-scopes toggle "7c5de11be9981996";
// making the groups leaves that alone, and every executed frame, shown or
// not, switches recording to what the toggle says then.
TEST_F(PerformanceGroupTest, RecordingFollowsTheNamedScopesToggle) {
  for (const bool toggle : {false, true}) {
    SCOPED_TRACE(toggle ? "toggle on" : "toggle off");
    tavik::kProfilerNamedScopes.set(toggle);
    // Puts the recorder in the state the toggle asks for, so a constructor that forced recording
    // on or off would fail one of the two rounds.
    tavik_profiler::set_recording(toggle);
    const DeveloperGroups groups(interner_, nullptr);
    EXPECT_EQ(tavik_profiler::is_recording(), toggle) << "after making the groups";
  }

  // Off: the viewer keeps nothing, however many frames pass.
  flags_.flag(kPerformanceCategory, kProfilerWindow) = true;
  tavik::kProfilerNamedScopes.set(false);
  // Set against the toggle on purpose: the frame that follows has to switch recording off by
  // itself.
  tavik_profiler::set_recording(true);
  frame(std::nullopt, stdout);
  EXPECT_FALSE(tavik_profiler::is_recording());
  // These marks fall while recording is off and must not add to the count.
  tavik_profiler::new_frame();
  tavik_profiler::new_frame();
  std::string text = frame(std::nullopt, stdout);
  EXPECT_NE(text.find("0 of 3600 frames kept"), std::string::npos) << text;
  EXPECT_NE(text.find("No frame recorded yet"), std::string::npos) << text;
  EXPECT_NE(text.find("Switch on 7c5de11be9981996"), std::string::npos) << "the window says how to record: " << text;

  // Switched on in the toggle window: the frames after it are recorded.
  tavik::kProfilerNamedScopes.set(true);
  // The toggle reaches the recorder only through an executed frame, so this one has to run before
  // the marks below.
  frame(std::nullopt, stdout);
  EXPECT_TRUE(tavik_profiler::is_recording());
  tavik_profiler::new_frame();
  tavik_profiler::new_frame();
  text = frame(std::nullopt, stdout);
  // Two marks enclose one frame; the two made while recording was off left no trace.
  EXPECT_NE(text.find("1 of 3600 frames kept"), std::string::npos) << text;
  EXPECT_EQ(text.find("Recording is off"), std::string::npos) << text;
  EXPECT_NE(text.find("Frame "), std::string::npos) << text;

  // Switched off again while the interface is hidden: recording stops too.
  tavik::kProfilerNamedScopes.set(false);
  kInterfaceMode.set(InterfaceMode::Hide);
  // The hidden interface draws nothing here, yet the recorder must still follow the toggle, so
  // that step may not sit behind the interface gate.
  frame(std::nullopt, stdout);
  EXPECT_FALSE(tavik_profiler::is_recording());
}

TEST(FrameBudgets, TheTwelveBudgetedCategoriesAddUpTo25Point1Milliseconds) {
  const auto budgets = frame_budgets();
  EXPECT_EQ(budgets.size(), 12u);
  std::uint64_t sum = 0;
  for (const auto& [category, budget] : budgets) sum += static_cast<std::uint64_t>(budget.total_nanoseconds());
  // The sum is in nanoseconds: 25'100'000 is 25.1 ms. Changing one budget means changing this
  // total as well.
  EXPECT_EQ(sum, 25'100'000u);
  EXPECT_EQ(static_cast<std::uint64_t>(budgets.at(BudgetCategory::RasterizationCulling).total_nanoseconds()), 100'000u);
  EXPECT_EQ(static_cast<std::uint64_t>(budgets.at(BudgetCategory::ReflectionsResolve).total_nanoseconds()), 2'250'000u);
  // A category without a budget has no entry at all, not one of zero, so a lookup has to allow for
  // its absence.
  EXPECT_EQ(budgets.count(BudgetCategory::WaterTracing), 0u);
}

}  // namespace
}  // namespace orsane_developer_windows
