#include "tavik_interface/profiler_viewer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "headless.hpp"
#include "tavik_profiler/scope.hpp"

namespace tavik_interface {
namespace {

using testing::DrawnText;
using testing::Headless;

const DrawnText* drawn(std::string_view text) {
  static std::vector<DrawnText> texts;
  texts = testing::drawn_texts();
  const auto it = std::find_if(texts.begin(), texts.end(), [&](const DrawnText& t) { return t.text == text; });
  return it == texts.end() ? nullptr : &*it;
}

// A scope long enough to take most of a frame's width, and so its name.
void record(const char* name) {
  const auto handle = tavik_profiler::open_scope(tavik_profiler::register_scope(name, __FILE__, __LINE__));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tavik_profiler::close_scope(handle);
}

class ProfilerViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { tavik_profiler::set_recording(true); }

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 600));
    ImGui::Begin("Profiler");
    viewer_.ui();
    ImGui::End();
  }
  void frame() {
    headless_.frame([this] { draw(); });
  }

  Headless headless_;
  ProfilerViewer viewer_{2};
};

// The newest frame's scopes are drawn, each nesting depth a row lower, and a
// click on the strip's first bar shows the oldest kept frame instead until
// "Newest" is pressed.
TEST_F(ProfilerViewerTest, ShowsTheNewestFrameNestedAndAClickOnTheStripPicksAnOlderOne) {
  frame();
  EXPECT_NE(drawn("No frame recorded yet"), nullptr);

  // Two marks: the second ends a frame whatever came before.
  tavik_profiler::new_frame();
  tavik_profiler::new_frame();
  record("viewer::older_frame_scope");
  tavik_profiler::new_frame();
  {
    TAVIK_PROFILE_SCOPE("viewer::outer");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    record("viewer::inner");
  }
  tavik_profiler::new_frame();
  frame();
  const auto frames = viewer_.frame_view().recent_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(viewer_.shown_frame(), frames.back()->number);
  // Read without spaces: the glyph reader may join a digit to the next word.
  const auto texts = testing::drawn_texts();
  EXPECT_TRUE(std::ranges::any_of(texts, [](const DrawnText& t) {
    std::string letters = t.text;
    std::erase(letters, ' ');
    return letters == "2of2frameskept";
  }));
  const DrawnText* outer = drawn("viewer::outer");
  ASSERT_NE(outer, nullptr);
  const ImRect outer_rect = outer->rect;
  const DrawnText* inner = drawn("viewer::inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_GT(inner->rect.Min.y, outer_rect.Max.y - 1.0F) << "the inner scope is on the next row";
  EXPECT_EQ(drawn("viewer::older_frame_scope"), nullptr);

  // The strip lies below the two lines of text; its left end is the oldest frame.
  const ImGuiWindow* window = ImGui::FindWindowByName("Profiler");
  ASSERT_NE(window, nullptr);
  const ImVec2 strip(window->DC.CursorStartPos.x + 4.0F,
                     window->DC.CursorStartPos.y + 2.0F * ImGui::GetTextLineHeightWithSpacing() + 24.0F);
  headless_.mouse(strip, false);
  frame();
  headless_.mouse(strip, true);
  frame();
  headless_.mouse(strip, false);
  frame();
  frame();
  EXPECT_EQ(viewer_.shown_frame(), frames.front()->number);
  EXPECT_NE(drawn("viewer::older_frame_scope"), nullptr);
  EXPECT_EQ(drawn("viewer::outer"), nullptr);

  // The picked frame stays while it is kept; once dropped the newest shows.
  for (int i = 0; i < 3; ++i) tavik_profiler::new_frame();
  frame();
  EXPECT_EQ(viewer_.shown_frame(), viewer_.frame_view().recent_frames().back()->number);
}

}  // namespace
}  // namespace tavik_interface
