/*
 * Runs windows through a headless interface context and compares the resulting ImGui window state
 * and frame output with expected values. Most tests hand a drawing callback to the frame helper,
 * then look the window up by title and read its position or size. Drag tests pass the same
 * callback on, so that the window is drawn again while the pointer moves. Expected positions are
 * worked out for a 1280 by 720 screen.
 */
#include "headless.hpp"

#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/styling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tavik_interface {
namespace {

using testing::Headless;

WindowOptions all_on(std::optional<ImVec2> default_size = std::nullopt) { return debug_window_options(default_size); }

// Finds a window by its exact title. ImGui keeps windows between frames, so this also works after
// the frame has ended, and for a window not drawn in the latest one.
ImGuiWindow* window(const char* title) {
  ImGuiWindow* found = ImGui::FindWindowByName(title);
  EXPECT_NE(found, nullptr) << title;
  return found;
}

TEST(ExtendedContext, SameTitleAddressesTheSameWindow) {
  Headless ui;
  std::vector<std::string> drawn;
  std::optional<WindowResponse<int>> first;
  ui.frame([&] {
    first = ui.context().window_with_frame("Bloom", nullptr, all_on(), std::nullopt, [&] {
      drawn.push_back("first");
      return 7;
    });
    ui.context().window_with_frame("Bloom", nullptr, all_on(), std::nullopt, [&] { drawn.push_back("second"); });
  });
  EXPECT_EQ(drawn, (std::vector<std::string>{"first", "second"}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->inner, 7);
  int named_bloom = 0;
  // Counts by name because ImGui's window list may also hold windows of its own.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) named_bloom += std::string(w->Name) == "Bloom";
  EXPECT_EQ(named_bloom, 1);
  // The ID is the hash of the bare title, with no seed, so the same title gives the same window
  // wherever it is drawn.
  EXPECT_EQ(window("Bloom")->ID, ImHashStr("Bloom"));
}

TEST(ExtendedContext, ClosedWindowDrawsNothingAndReturnsNothing) {
  Headless ui;
  bool open = false;
  bool drawn = false;
  std::optional<WindowResponse<std::monostate>> response;
  ui.frame(
      [&] { response = ui.context().window_with_frame("Gtao", &open, all_on(), std::nullopt, [&] { drawn = true; }); });
  EXPECT_FALSE(response.has_value());
  EXPECT_FALSE(drawn);
  // The window is not even registered with ImGui, which shows that a closed one is skipped before
  // it begins, not merely hidden.
  EXPECT_EQ(ImGui::FindWindowByName("Gtao"), nullptr);
}

// With a default of 500 by 345, a request for 10 by 10 comes back as 500 by 345. With no default
// the window starts at 560 by 420 but can shrink to 96 by 32.
TEST(ExtendedContext, DefaultSizeIsAlsoTheMinimum) {
  struct Case {
    const char* title;
    std::optional<ImVec2> default_size;
    ImVec2 initial;
    ImVec2 smallest;
  };
  const Case cases[] = {
      {"Luminance histogram", ImVec2(500, 345), ImVec2(500, 345), ImVec2(500, 345)},
      {"Hybrid renderer", std::nullopt, ImVec2(560, 420), ImVec2(96, 32)},
  };
  for (const Case& c : cases) {
    Headless ui;
    const auto draw = [&] {
      ui.context().window_with_frame(c.title, nullptr, all_on(c.default_size), std::nullopt, [] {});
    };
    ui.frame(draw);
    EXPECT_EQ(window(c.title)->SizeFull.x, c.initial.x) << c.title;
    EXPECT_EQ(window(c.title)->SizeFull.y, c.initial.y) << c.title;
    ImGui::SetWindowSize(c.title, ImVec2(10, 10));  // as a resize drag would
    // The size limits take effect when the window is drawn again, so the new size is read only
    // after another frame.
    ui.frame(draw);
    EXPECT_EQ(window(c.title)->SizeFull.x, c.smallest.x) << c.title;
    EXPECT_EQ(window(c.title)->SizeFull.y, c.smallest.y) << c.title;
    // Above the minimum in both directions, so the request must be kept: the limit works only from
    // below.
    ImGui::SetWindowSize(c.title, ImVec2(700, 600));
    ui.frame(draw);
    EXPECT_EQ(window(c.title)->SizeFull.x, 700) << c.title;
  }
}

TEST(ExtendedContext, DraggedWindowKeepsTwiceTheInteractionHeightOnScreen) {
  Headless ui;
  WindowOptions options = all_on(ImVec2(500, 345));
  options.default_pos = ImVec2(100, 100);
  const auto draw = [&] { ui.context().window_with_frame("Sky Editor", nullptr, options, std::nullopt, [] {}); };
  // Left, right and down: the window stops with a 36-pixel strip visible.
  const float margin = 2 * kInteractionHeight;
  // The grab points below depend on this width, so another value ends the test here.
  ASSERT_EQ(margin, 36.0f);
  ui.frame(draw);
  // The pointer grabs the title bar, 5 pixels below the window's top edge at 100.
  ui.drag(ImVec2(200, 105), ImVec2(-3000, 105), draw);
  // Position plus width is the right edge, so the window itself stands at -464.
  EXPECT_EQ(window("Sky Editor")->Pos.x + 500, margin);
  // Only x from 0 to 36 is still on screen, so the next grab has to be inside that strip, at 26.
  ui.drag(ImVec2(margin - 10, 105), ImVec2(5000, 105), draw);
  EXPECT_EQ(window("Sky Editor")->Pos.x, 1280 - margin);
  // The window now starts at 1244, so 1260 is a point on its visible strip.
  ui.drag(ImVec2(1280 - 20, 105), ImVec2(1280 - 20, 5000), draw);
  EXPECT_EQ(window("Sky Editor")->Pos.y, 720 - margin);
}

TEST(ExtendedContext, FirstShownWindowStaysOnScreen) {
  Headless ui;
  struct Case {
    ImVec2 default_pos;
    ImVec2 expected;
  };
  // Here the whole window must fit, unlike after a drag: a 500 by 345 window asked for at (1200,
  // 700) is moved back to (780, 375).
  const Case cases[] = {{ImVec2(-100, -50), ImVec2(0, 0)},
                        {ImVec2(1200, 700), ImVec2(1280 - 500, 720 - 345)},
                        {ImVec2(30, 40), ImVec2(30, 40)}};
  int index = 0;
  for (const Case& c : cases) {
    // Each case needs a fresh title, because the default position is tested on a window's first
    // appearance.
    const std::string title = "Camera " + std::to_string(index++);
    WindowOptions options = all_on(ImVec2(500, 345));
    options.default_pos = c.default_pos;
    ui.frame([&] { ui.context().window_with_frame(title, nullptr, options, std::nullopt, [] {}); });
    EXPECT_EQ(window(title.c_str())->Pos.x, c.expected.x) << title;
    EXPECT_EQ(window(title.c_str())->Pos.y, c.expected.y) << title;
  }
}

// Windows without a place of their own, opened one at a time or two in one
// frame, each open at a place of their own: two opened together side by
// side, neither over the other, and every later one leaving each earlier
// title bar uncovered, also where a window given its place stands on the
// next place of the cascade. A window given its place keeps it and takes no
// place of the cascade.
TEST(ExtendedContext, WindowsWithoutAPlaceOpenEachAtTheirOwn) {
  Headless ui;
  std::map<std::string, ImVec2> places{{"Placed", ImVec2(720, 300)}};
  // Each call is one frame, and the titles are drawn in the order given.
  const auto open = [&](std::vector<std::string> titles) {
    ui.frame([&] {
      for (const std::string& title : titles) {
        WindowOptions options = all_on();
        if (places.contains(title)) options.default_pos = places.at(title);
        ui.context().window_with_frame(title, nullptr, options, std::nullopt, [] {});
      }
    });
  };
  open({"Water Settings Editor", "Water Transmittance Editor"});
  open({"Placed"});
  open({"Gtao"});
  // On the cascade's next place (the frame's font known).
  const float step = kWindowCascadeSteps * ImGui::GetFrameHeight();
  places["Profiler"] = ImVec2(std::floor(kFirstWindowPos.x + 2 * step), std::floor(kFirstWindowPos.y + 2 * step));
  open({"Gtao", "Water Settings Editor", "Profiler"});
  // Log is the only newcomer in this frame and has to find a place although Profiler already
  // stands on the cascade.
  open({"Gtao", "Water Settings Editor", "Profiler", "Log"});
  for (const auto& [title, place] : places) {
    EXPECT_EQ(window(title.c_str())->Pos.x, place.x) << title;
    EXPECT_EQ(window(title.c_str())->Pos.y, place.y) << title;
  }
  EXPECT_EQ(window("Water Settings Editor")->Pos.x, kFirstWindowPos.x);
  EXPECT_EQ(window("Water Settings Editor")->Pos.y, kFirstWindowPos.y);
  const ImGuiWindow* settings = window("Water Settings Editor");
  const ImGuiWindow* transmittance = window("Water Transmittance Editor");
  EXPECT_EQ(transmittance->Pos.y, settings->Pos.y);
  EXPECT_FALSE(transmittance->Rect().Overlaps(settings->Rect()))
      << "the windows opened together overlap: " << transmittance->Pos.x << " against " << settings->Pos.x;
  // Listed in opening order, which the pair loop below relies on to tell the earlier window from
  // the later one.
  const std::vector<const char*> opened{
      "Water Settings Editor", "Water Transmittance Editor", "Placed", "Gtao", "Profiler", "Log"};
  for (std::size_t i = 0; i < opened.size(); ++i) {
    const ImGuiWindow* earlier = window(opened[i]);
    for (std::size_t j = i + 1; j < opened.size(); ++j) {
      const ImGuiWindow* later = window(opened[j]);
      // The later window, drawn over the earlier one, leaves its title bar uncovered.
      EXPECT_FALSE(later->Rect().Overlaps(earlier->TitleBarRect())) << opened[i] << " under " << opened[j];
    }
  }
}

TEST(ExtendedContext, AnchoredWindowCannotBeDraggedEvenWhenMovable) {
  Headless ui;
  WindowOptions options = all_on(ImVec2(300, 200));
  options.anchor = Anchor{.horizontal = Align::Max, .vertical = Align::Max, .offset = ImVec2(-10, -20)};
  const auto draw = [&] { ui.context().window_with_frame("Upscaler", nullptr, options, std::nullopt, [] {}); };
  ui.frame(draw);
  // The offset puts the window's bottom right corner at (1270, 700), so a 300 by 200 window starts
  // at (970, 500).
  const ImVec2 anchored(1280 - 10 - 300, 720 - 20 - 200);
  EXPECT_EQ(window("Upscaler")->Pos.x, anchored.x);
  EXPECT_EQ(window("Upscaler")->Pos.y, anchored.y);
  ui.drag(ImVec2(anchored.x + 50, anchored.y + 5), ImVec2(100, 100), draw);
  EXPECT_EQ(window("Upscaler")->Pos.x, anchored.x);
  EXPECT_EQ(window("Upscaler")->Pos.y, anchored.y);

  // The same drag moves an unanchored movable window.
  WindowOptions free = all_on(ImVec2(300, 200));
  // Starting at the anchored spot lets the identical drag grab this window, which proves that the
  // drag itself works.
  free.default_pos = anchored;
  const auto draw_free = [&] { ui.context().window_with_frame("Camera", nullptr, free, std::nullopt, [] {}); };
  ui.frame(draw_free);
  ui.drag(ImVec2(anchored.x + 50, anchored.y + 5), ImVec2(100, 100), draw_free);
  // The grab was 50 pixels from the left edge and the pointer ends at 100, which leaves the window
  // at 50.
  EXPECT_EQ(window("Camera")->Pos.x, 50);
}

TEST(ExtendedContext, EmptyFrameStillEndsWithFrameOutput) {
  Headless ui;
  const InterfaceFrameOutput ended = ui.frame([] {});
  EXPECT_TRUE(ended.primitives.empty());
  EXPECT_EQ(ended.context, ui.context().context());
}

// The embedded fonts are built with colour glyphs on, so the atlas holds only
// RGBA pixels; the first frame must still carry it, with its glyph texels.
TEST(ExtendedContext, FirstFrameCarriesTheColourGlyphAtlasOnce) {
  Headless ui;
  const InterfaceFrameOutput first = ui.frame([] {});
  ASSERT_EQ(first.textures_delta.set.size(), 1u);
  EXPECT_EQ(first.textures_delta.set[0].first, kFontTextureId);
  const ImageDelta& atlas = first.textures_delta.set[0].second;
  ASSERT_GT(atlas.width * atlas.height, 0u);
  ASSERT_EQ(atlas.rgba.size(), std::size_t{atlas.width} * atlas.height * 4);
  // An atlas of the right size could still be blank, so at least one byte must differ from zero.
  EXPECT_TRUE(std::any_of(atlas.rgba.begin(), atlas.rgba.end(), [](std::uint8_t b) { return b != 0; }));
  // The atlas is sent once: a second frame with nothing new carries no texture.
  EXPECT_TRUE(ui.frame([] {}).textures_delta.set.empty());
}

TEST(ExtendedContextDeathTest, SecondViewportStopsTheProgram) {
  // This style runs the test program anew for the child process instead of only forking it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so the added viewport does not reach the other tests.
  EXPECT_DEATH(
      {
        Headless ui;
        ImGui::NewFrame();
        ImGui::GetCurrentContext()->Viewports.push_back(IM_NEW(ImGuiViewportP)());
        ui.context().end_frame();
      },
      "Only a single window is currently supported");
}

}  // namespace
}  // namespace tavik_interface
