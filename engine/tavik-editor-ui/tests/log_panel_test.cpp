#include "tavik_editor_ui/log_panel.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_logging/log_level_feature.hpp"

namespace tavik_editor_ui {
namespace {

using tavik_logging::LogEntry;
using tavik_logging::LogHistory;
using tavik_logging::LogLevelFeature;

// A headless interface with the program's fonts; the level toggle is put back
// after each test.
class LogPanelTest : public ::testing::Test {
 protected:
  ~LogPanelTest() override { tavik_logging::kLogLevel.set(saved_level_); }

  LogPanelFrame frame(LogPanel& panel) {
    LogPanelFrame drawn;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 600));
    ImGui::Begin("Log");
    drawn = panel.ui();
    ImGui::End();
    ui_.context().end_frame();
    return drawn;
  }

  // Presses and releases the mouse at `at`; returns the frame after the release.
  LogPanelFrame click(LogPanel& panel, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = false;
    frame(panel);
    io.MouseDown[0] = true;
    frame(panel);
    io.MouseDown[0] = false;
    return frame(panel);
  }

  void add(std::size_t level, std::string target, std::string message = "m") {
    history_.append(LogEntry{level, std::move(message), std::move(target), "2026-12-18 07:08:09"});
  }

  static std::vector<std::string> targets(const LogPanelFrame& drawn) {
    std::vector<std::string> out;
    for (const auto& row : drawn.rows) out.push_back(row.target);
    return out;
  }
  static ImVec2 centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }

  LogLevelFeature saved_level_ = tavik_logging::kLogLevel.get();
  tavik_interface::testing::HeadlessUi ui_;
  LogHistory history_{64};
};

TEST_F(LogPanelTest, EmptyHistoryShowsTheFilterRowOnly) {
  LogPanel panel(history_);
  const LogPanelFrame drawn = frame(panel);
  EXPECT_TRUE(drawn.rows.empty());
  EXPECT_GT(drawn.combo_max.x, drawn.combo_min.x);
  EXPECT_GT(drawn.text_max.x, drawn.text_min.x);
  EXPECT_FALSE(drawn.clear_centre.has_value());
}

// The level filter starts at the toggle's level and shows every entry at or
// below it, newest first, each message on one line.
// In a developer window at its first size, the message column shows beside
// a long target, its header and the message whole.
TEST_F(LogPanelTest, TheMessageColumnShowsAtTheWindowsFirstSize) {
  add(3, "tavik_render_backend_vulkan::swapchain", "Created");
  LogPanel panel(history_);
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ui_.context().window_with_frame("Log", nullptr, tavik_interface::debug_window_options(std::nullopt), std::nullopt,
                                    [&] { (void)panel.ui(); });
    ui_.context().end_frame();
  }
  std::vector<std::string> whole;
  for (const tavik_interface::testing::DrawnText& text : tavik_interface::testing::drawn_texts()) {
    if (text.whole()) whole.push_back(text.text);
  }
  for (const char* shown : {"Message", "Created"}) {
    EXPECT_TRUE(std::ranges::find(whole, shown) != whole.end()) << shown << " is cut or hidden";
  }
}

TEST_F(LogPanelTest, LevelFilterFromTheToggle) {
  add(1, "e", "first\nsecond");
  add(2, "w");
  add(3, "i");
  add(4, "d");
  add(5, "t");
  add(1, "e2");
  const struct {
    LogLevelFeature level;
    std::vector<std::string> shown;
  } cases[] = {
      {LogLevelFeature::Off, {}},
      {LogLevelFeature::Warn, {"e2", "w", "e"}},
      {LogLevelFeature::Info, {"e2", "i", "w", "e"}},
      {LogLevelFeature::Trace, {"e2", "t", "d", "i", "w", "e"}},
  };
  for (const auto& c : cases) {
    tavik_logging::kLogLevel.set(c.level);
    LogPanel panel(history_);
    const LogPanelFrame drawn = frame(panel);
    EXPECT_EQ(targets(drawn), c.shown) << kLogLevelNames[panel.level_filter()];
    if (!drawn.rows.empty()) {
      EXPECT_EQ(drawn.rows.back().message, "first second");
      EXPECT_EQ(drawn.rows.back().time, "2026-12-18 07:08:09");
    }
  }
}

TEST_F(LogPanelTest, NewEntriesAppearAtTheTopAndOnlyTheTailIsExamined) {
  tavik_logging::kLogLevel.set(LogLevelFeature::Info);
  add(3, "a");
  LogPanel panel(history_);
  EXPECT_EQ(targets(frame(panel)), (std::vector<std::string>{"a"}));
  add(4, "debug dropped");
  add(3, "b");
  const LogPanelFrame drawn = frame(panel);
  EXPECT_EQ(targets(drawn), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(panel.scanned(), 3u);
  EXPECT_EQ(panel.matches(), (std::vector<std::size_t>{0, 2}));
}

// Typed filter text matches targets byte for byte, anywhere, case-sensitive;
// the message is not searched. The clear button brings every entry back in the
// frame of the click.
TEST_F(LogPanelTest, TextFilterAndClearButton) {
  tavik_logging::kLogLevel.set(LogLevelFeature::Info);
  add(3, "tavik_render::graph");
  add(3, "orsane::Render");
  add(3, "other", "render in the message");
  add(3, "render");
  LogPanel panel(history_);
  const LogPanelFrame first = frame(panel);
  click(panel, centre(first.text_min, first.text_max));
  ImGui::GetIO().AddInputCharactersUTF8("render");
  const LogPanelFrame filtered = frame(panel);
  EXPECT_EQ(panel.filter_text(), "render");
  EXPECT_EQ(targets(filtered), (std::vector<std::string>{"render", "tavik_render::graph"}));
  ASSERT_TRUE(filtered.clear_centre.has_value());

  const LogPanelFrame cleared = click(panel, *filtered.clear_centre);
  EXPECT_EQ(panel.filter_text(), "");
  EXPECT_EQ(targets(cleared).size(), 4u);
}

// Levels above the toggle's current level cannot be chosen; choosing another
// level filters the whole history again at once.
TEST_F(LogPanelTest, LevelChoicesFollowTheCaptureLevel) {
  tavik_logging::kLogLevel.set(LogLevelFeature::Info);
  add(1, "e");
  add(2, "w");
  add(3, "i");
  LogPanel panel(history_);
  const LogPanelFrame closed = frame(panel);
  const LogPanelFrame open = click(panel, centre(closed.combo_min, closed.combo_max));
  ASSERT_EQ(open.choices.size(), 5u);
  for (const auto& choice : open.choices) {
    EXPECT_EQ(choice.enabled, choice.level <= 3) << kLogLevelNames[choice.level];
    EXPECT_EQ(choice.selected, choice.level == 3) << kLogLevelNames[choice.level];
  }
  click(panel, centre(open.choices[3].min, open.choices[3].max));  // Debug: disabled
  EXPECT_EQ(panel.level_filter(), 3u);

  // A disabled entry does not close the list.
  const LogPanelFrame again = frame(panel);
  ASSERT_EQ(again.choices.size(), 5u);
  const LogPanelFrame chosen = click(panel, centre(again.choices[0].min, again.choices[0].max));  // Error
  EXPECT_EQ(panel.level_filter(), 1u);
  EXPECT_EQ(targets(chosen), (std::vector<std::string>{"e"}));
}

TEST_F(LogPanelTest, CaptureLevelOffDisablesEveryChoice) {
  tavik_logging::kLogLevel.set(LogLevelFeature::Off);
  add(1, "e");
  LogPanel panel(history_);
  const LogPanelFrame closed = frame(panel);
  EXPECT_TRUE(closed.rows.empty());
  const LogPanelFrame open = click(panel, centre(closed.combo_min, closed.combo_max));
  ASSERT_EQ(open.choices.size(), 5u);
  for (const auto& choice : open.choices) EXPECT_FALSE(choice.enabled) << kLogLevelNames[choice.level];
  EXPECT_EQ(panel.level_filter(), 0u);
  EXPECT_TRUE(open.rows.empty());
}

// Only the rows inside the visible part of the table are built.
TEST_F(LogPanelTest, OnlyVisibleRowsAreBuilt) {
  tavik_logging::kLogLevel.set(LogLevelFeature::Info);
  LogHistory large(4096);
  for (int i = 0; i < 2000; ++i) large.append(LogEntry{3, "m", "t" + std::to_string(i), "t"});
  LogPanel panel(large);
  const LogPanelFrame drawn = frame(panel);
  EXPECT_EQ(panel.matches().size(), 2000u);
  ASSERT_FALSE(drawn.rows.empty());
  EXPECT_LT(drawn.rows.size(), 60u);  // a 600-point window holds about 45 rows of 12.5 points
  EXPECT_EQ(drawn.rows.front().index, 1999u);
  EXPECT_EQ(drawn.rows.back().index, 2000u - drawn.rows.size());
}

// The history keeps a bounded number of entries: the panel's indices are
// running ones, and entries the history dropped leave its list.
TEST_F(LogPanelTest, DroppedEntriesLeaveTheList) {
  tavik_logging::kLogLevel.set(LogLevelFeature::Info);
  LogHistory small(3);
  const auto add_small = [&](std::string target) { small.append(LogEntry{3, "m", std::move(target), "t"}); };
  add_small("a");
  add_small("b");
  LogPanel panel(small);
  EXPECT_EQ(targets(frame(panel)), (std::vector<std::string>{"b", "a"}));
  for (const char* t : {"c", "d", "e"}) add_small(t);
  const LogPanelFrame drawn = frame(panel);
  EXPECT_EQ(targets(drawn), (std::vector<std::string>{"e", "d", "c"}));
  EXPECT_EQ(panel.matches(), (std::vector<std::size_t>{2, 3, 4}));
}

// A probe in ImGui's allocator: while a history reader is alive on a thread,
// appending on that thread is refused, so a refused append shows that ImGui
// was called with the history's read lock held.
LogHistory* g_lock_probe = nullptr;
int g_allocations_under_lock = 0;
void* probing_alloc(std::size_t size, void*) {
  if (g_lock_probe != nullptr && !g_lock_probe->append(LogEntry{})) ++g_allocations_under_lock;
  return std::malloc(size);
}
void probing_free(void* pointer, void*) { std::free(pointer); }

TEST_F(LogPanelTest, NothingIsDrawnUnderTheHistoryLock) {
  tavik_logging::kLogLevel.set(LogLevelFeature::Info);
  for (int i = 0; i < 60; ++i) add(3, "target " + std::to_string(i), std::string(200, 'x'));
  LogPanel panel(history_);
  LogHistory probe(1);
  ImGuiMemAllocFunc previous_alloc = nullptr;
  ImGuiMemFreeFunc previous_free = nullptr;
  void* previous_data = nullptr;
  ImGui::GetAllocatorFunctions(&previous_alloc, &previous_free, &previous_data);
  ImGui::SetAllocatorFunctions(probing_alloc, probing_free);
  g_lock_probe = &probe;
  g_allocations_under_lock = 0;
  const LogPanelFrame drawn = frame(panel);
  g_lock_probe = nullptr;
  ImGui::SetAllocatorFunctions(previous_alloc, previous_free, previous_data);
  EXPECT_FALSE(drawn.rows.empty());
  EXPECT_GT(probe.read().end(), 0u);  // the probe saw ImGui allocate
  EXPECT_EQ(g_allocations_under_lock, 0);
}

TEST(LogLevelStyleTest, GlyphsAndColours) {
  const struct {
    std::size_t level;
    char32_t glyph;
    std::array<std::uint8_t, 4> colour;
  } cases[] = {
      {1, U'\uE7FC', {255, 0, 0, 255}}, {2, U'\uE4E0', {255, 255, 0, 255}}, {3, U'\uE2CE', {0, 255, 0, 255}},
      {4, U'\uE5F4', {0, 0, 255, 255}}, {5, U'\uE67A', {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_level_style(c.level).glyph, c.glyph) << c.level;
    EXPECT_EQ(log_level_style(c.level).colour, c.colour) << c.level;
  }
}

}  // namespace
}  // namespace tavik_editor_ui
