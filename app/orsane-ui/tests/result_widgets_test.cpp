// The result screens' widgets on a headless interface: the share text and the
// pages its buttons open, the Export face, the power cards' layouts, the
// demo plots' legend row and the history's run time.
#include "orsane_ui/result_widgets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "orsane_integrations/browser.hpp"
#include "orsane_ui/setting_widgets.hpp"
#include "screen_input.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_ui {
namespace {

using namespace score_screen_group;

// The toolkit lays lines out on whole pixels from a window at half a pixel.
constexpr float kWholePixel = 1.0F;

// With no link the text ends in "at " and its last space encodes to %20, so a link can follow it
// directly. The three parts looked for pin an exclamation mark (%21), a hash (%23) and a line
// break (%0A), each of which would otherwise cut or alter a query.
TEST(ShareText, IsTheTemplateEncodedForAQuery) {
  const std::string encoded = percent_encode(share_text("GPU", std::nullopt));
  EXPECT_TRUE(encoded.starts_with("I%20just%20completed")) << encoded;
  EXPECT_TRUE(encoded.ends_with("results%20at%20")) << encoded;
  for (const char* part : {"%21", "%23OrsaneBenchmark", "a%20GPU%21%0ACheck"}) {
    EXPECT_NE(encoded.find(part), std::string::npos) << part << " in " << encoded;
  }
  // The link is encoded along with the text around it: its colon, slashes, question mark and
  // equals sign become %3A, %2F, %3F and %3D, so it stays one query value instead of starting a
  // query of its own.
  EXPECT_TRUE(percent_encode(share_text("GPU", "https://example.org/run?id=7"))
                  .ends_with("at%20https%3A%2F%2Fexample.org%2Frun%3Fid%3D7"));
}

// Letters, digits and four marks pass through, and other bytes become a percent sign with two
// uppercase hex digits. The byte 7F is escaped although it is ASCII, and a two-byte character
// gives two escapes.
TEST(ShareText, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"-._~", "-._~"},
      {"AZaz09", "AZaz09"},
      {"a b", "a%20b"},
      {"!#&=+%/?", "%21%23%26%3D%2B%25%2F%3F"},
      {"\n\x7F", "%0A%7F"},
      {"\u00E9", "%C3%A9"},  // UTF-8 bytes one by one
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

// Points a local-only address setting elsewhere for one scope.
class ToggleOverride {
 public:
  // The old value is read in the initializer list, before the body overwrites it. The toggle is
  // held by reference and must outlive this object.
  ToggleOverride(const tavik_feature_toggles::FeatureToggle<std::string>& toggle, std::string value)
      : toggle_(toggle), previous_(toggle.get()) {
    toggle_.set(std::move(value));
  }
  // Runs on an early return from a failed ASSERT as well, so a changed host does not leak into the
  // tests that follow.
  ~ToggleOverride() { toggle_.set(previous_); }
  // A copy would write the old value back a second time, possibly over a newer one, so copying is
  // ruled out.
  ToggleOverride(const ToggleOverride&) = delete;
  ToggleOverride& operator=(const ToggleOverride&) = delete;

 private:
  const tavik_feature_toggles::FeatureToggle<std::string>& toggle_;
  std::string previous_;
};

// Draws the share row in a window, records the pages it opens, and presses one of its icons.
struct ShareRowHarness {
  tavik_interface::testing::HeadlessUi ui;
  // Collects over all frames of one harness, so a page opened twice shows up as two entries.
  std::vector<std::string> opened;
  // Holds the rectangles of the latest frame and is meaningless until frame() has run once.
  ShareRowLayout layout;
  bool hovered = false;
  std::string text;
  // Passed to the row anew in each frame, so a value set between frames is used from the next one.
  std::optional<std::string> link;

  void frame() {
    // Cleared before drawing, so a true value afterwards was set by this very frame.
    hovered = false;
    text = ui.window([&] {
      layout = share_row(hovered, "GPU \u00C9", link, [&](const std::string& url) { opened.push_back(url); });
    });
  }
  static ImVec2 centre(const Rect& rect) {
    return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F);
  }
  // Plays a whole click on one part of the row. The first frame is needed to learn where that part
  // lies, and the centre is copied out because each later frame overwrites the layout.
  void click(Rect ShareRowLayout::* which) {
    frame();
    const ImVec2 at = centre(layout.*which);
    // The pointer first arrives with the button up, then presses, then releases. A toolkit button
    // by default reacts to a release over the item the press began on, so all three steps need a
    // frame of their own.
    for (const bool down : {false, true, false}) {
      ui.mouse(at, down);
      frame();
    }
    // Moves the pointer outside the window, so no hover carries over into later frames.
    ui.mouse(ImVec2(-100, -100), false);
    frame();
  }
};

TEST(ShareRow, EachIconOpensItsPageOnTheConfiguredHostsAndTheHeadingOpensNothing) {
  const ToggleOverride invite(kCommunityInvite, "https://chat.test/invite/abc");
  const ToggleOverride bluesky(kBlueskyHost, "https://blue.test");
  const ToggleOverride twitter(kTwitterHost, "https://bird.test");
  const ToggleOverride mastodon(kMastodonHost, "https://toot.test");
  // Built with the same functions and device name as the row uses, so the cases compare how each
  // address is put together; the literal checks after the loop pin the text itself.
  const std::string text = percent_encode(share_text("GPU \u00C9", std::nullopt));
  const struct {
    const char* name;
    Rect ShareRowLayout::* icon;
    std::vector<std::string> opened;
  } cases[] = {
      {"heading", &ShareRowLayout::heading, {}},
      {"community", &ShareRowLayout::community, {"https://chat.test/invite/abc"}},
      {"Bluesky", &ShareRowLayout::bluesky, {"https://blue.test/intent/compose?text=" + text}},
      {"Twitter", &ShareRowLayout::twitter, {"https://bird.test/intent/tweet?text=" + text}},
      {"Mastodon", &ShareRowLayout::mastodon, {"https://toot.test/?text=" + text}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case starts with an empty list, so the comparison also catches a
    // second page opened by one click.
    ShareRowHarness harness;
    harness.click(c.icon);
    EXPECT_EQ(harness.opened, c.opened);
  }
  // The device's letter goes out byte by byte; the link part is empty before a submission.
  EXPECT_NE(text.find("GPU%20%C3%89%21%0A"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("results%20at%20")) << text;
}

TEST(ShareRow, IconsSitLeftToRightAndAnyUnderThePointerSetsTheHoverFlag) {
  ShareRowHarness harness;
  harness.frame();
  const Rect ShareRowLayout::* order[] = {&ShareRowLayout::heading, &ShareRowLayout::community,
                                          &ShareRowLayout::bluesky, &ShareRowLayout::twitter,
                                          &ShareRowLayout::mastodon};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    // Strictly greater: neighbours may neither overlap nor touch.
    EXPECT_GT((harness.layout.*order[i]).min.x, (harness.layout.*order[i - 1]).max.x) << i;
    EXPECT_EQ((harness.layout.*order[i]).min.y, harness.layout.heading.min.y) << i;
  }
  EXPECT_FALSE(harness.hovered);
  // The heading is in this list too, so it raises the flag although a click on it opens no page.
  for (const Rect ShareRowLayout::* icon : order) {
    harness.ui.mouse(ShareRowHarness::centre(harness.layout.*icon), false);
    // Two frames follow each move before the flag is read, so the check rests on a settled hover
    // state and not on the first frame with the new position.
    harness.frame();
    harness.frame();
    EXPECT_TRUE(harness.hovered) << (harness.layout.*icon).min.x;
  }
  harness.ui.mouse(ImVec2(-100, -100), false);
  harness.frame();
  harness.frame();
  EXPECT_FALSE(harness.hovered);
}

TEST(ShareRow, ALinkThatArrivesIsInThePagesFromTheNextFrameAndAnEmptyTextEndsInTextIs) {
  ShareRowHarness harness;
  // Set before the click draws its first frame, so the page opened by the release already carries
  // it.
  harness.link = "https://www.orsane.test/r?id=sub-9";
  harness.click(&ShareRowLayout::twitter);
  // Stops the test here if nothing was opened, since the next line reads the first entry.
  ASSERT_EQ(harness.opened.size(), 1U);
  EXPECT_TRUE(harness.opened[0].ends_with("at%20https%3A%2F%2Fwww.orsane.test%2Fr%3Fid%3Dsub-9")) << harness.opened[0];
  for (const ShareTarget target : {ShareTarget::Bluesky, ShareTarget::Twitter, ShareTarget::Mastodon}) {
    EXPECT_TRUE(share_url(target, "").ends_with("text=")) << share_url(target, "");
    // The text goes in already encoded; share_url is handed "a%20b", not "a b".
    EXPECT_TRUE(orsane_integrations::is_web_address(share_url(target, "a%20b")));
  }
}

// Sets an environment variable, or removes it (none), for one scope.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv has run. A variable set to an empty value still counts as present, so it is
    // later restored as empty and not removed.
    if (const char* previous = std::getenv(name)) previous_ = previous;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // A variable that did not exist before is removed again, not left behind with an empty value.
  ~EnvironmentOverride() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> previous_;
};

// The row's own opener hands the retail pages to the desktop (a recording
// `xdg-open` first on PATH) whole, an empty text ending in "text=".
TEST(ShareRow, TheDesktopIsHandedEachRetailPageWholeWithAnEmptyTextEndingInTextIs) {
  // Declared before the PATH override and so destroyed after it: PATH no longer names the
  // directory by the time this object goes.
  const tavik_foundation::testing::TempDir dir("orsane-share-opener");
  const std::filesystem::path record = dir.path() / "opened";
  // The script writes each argument followed by a bar, then ends the line. One launch gives one
  // line, and an address split into two arguments would show an extra bar. The stream is a
  // temporary, so the file is closed before it is made executable.
  std::ofstream(dir.path() / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> '"
                                         << record.string() << "'\necho >> '" << record.string() << "'\n";
  std::filesystem::permissions(dir.path() / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The directory goes in front, so its xdg-open is found before an installed one, while the rest
  // of PATH stays usable.
  const EnvironmentOverride on_path("PATH", dir.path().string() + ":" + (path != nullptr ? path : ""));
  // This variable and the next are unset for the scope, so values from the surroundings of the
  // test run cannot influence the opener.
  const EnvironmentOverride outside_container("container", std::nullopt);
  const EnvironmentOverride outside_steam("STEAM_RUNTIME", std::nullopt);
  // The closing bar in each expected line comes from the script, not from the address.
  const std::pair<ShareTarget, std::string> cases[] = {
      {ShareTarget::Bluesky, "https://bsky.app/intent/compose?text=|"},
      {ShareTarget::Twitter, "https://x.com/intent/tweet?text=|"},
      {ShareTarget::Mastodon, "https://mastodon.social/?text=|"},
  };
  std::vector<std::string> expected;
  std::vector<std::string> opened;
  for (const auto& [target, page] : cases) {
    open_in_browser(share_url(target, ""));
    expected.push_back(page);
    // The opener runs beside the frame: its line is awaited before the next.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads the record at least once, then every 10 ms until it has as many lines as pages opened
    // so far, or until ten seconds have passed. A timeout does not fail here; the short list fails
    // the comparison at the end.
    do {
      // The file is read from its start on each pass, so lines from the pass before must go or
      // they would be counted twice.
      opened.clear();
      std::ifstream in(record);
      for (std::string line; std::getline(in, line);) opened.push_back(line);
      if (opened.size() >= expected.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
  }
  EXPECT_EQ(opened, expected);
}

TEST(ShareRow, TheHostsAreLocalOnlySettingsWithTheirRetailValues) {
  // The raw strings include the inner quotation marks, so the expected default is the quoted form
  // of the value.
  const tavik_feature_toggles::testing::ExpectedToggle expected[] = {
      {"8c1f4e02b7d95a36", "std::string", R"("https://www.orsane.example/community")"},
      {"9a53d7e1c04b2f68", "std::string", R"("https://bsky.app")"},
      {"e2b6094f5d1a7c83", "std::string", R"("https://x.com")"},
      {"47fd0c9a61e3b825", "std::string", R"("https://mastodon.social")"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
  for (const auto* toggle : {&kCommunityInvite, &kBlueskyHost, &kTwitterHost, &kMastodonHost}) {
    EXPECT_EQ((*toggle)->visibility(), tavik_feature_toggles::Visibility::LocalOnly);
  }
}

TEST(ExportButtonFace, ATabButtonLaidOutWithTheScreensSpacing) {
  tavik_interface::testing::HeadlessUi ui;
  ButtonResponse face;
  ImVec2 next;
  std::string text;
  // Drawn twice, with the second frame overwriting the first, so the values checked come from a
  // frame that follows a complete layout.
  for (int i = 0; i < 2; ++i) {
    text = ui.window([&] {
      // The surrounding spacing is zero while the button is given 7 by 9. The gap of 9 below it
      // can therefore only come from the argument; the pushed style would give 0.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
      face = export_button_face(true, ImVec2(7, 9));
      next = ImGui::GetCursorScreenPos();
      ImGui::PopStyleVar();
    });
  }
  EXPECT_NE(text.find("Export"), std::string::npos) << text;
  EXPECT_FLOAT_EQ(face.rect.width(), 100.0F);
  EXPECT_FLOAT_EQ(face.rect.height(), 40.0F);
  EXPECT_NEAR(next.y, face.rect.max.y + 9.0F, kWholePixel) << "the row after the button keeps the screen's spacing";
  const testing::Painted painted = testing::painted(face.rect);
  EXPECT_EQ(painted.text, palette::kWhite);
  EXPECT_NE(painted.fill, palette::kWhite) << "the tab face has no fill";
}

TEST(PowerCards, RowsOfThree) {
  const std::pair<std::size_t, std::vector<std::size_t>> cases[] = {
      {7, {3, 3, 1}}, {3, {3}}, {4, {3, 1}}, {1, {1}}, {0, {}},
  };
  for (const auto& [count, rows] : cases) {
    SCOPED_TRACE(count);
    tavik_interface::testing::HeadlessUi ui;
    std::vector<ImVec2> at;
    ui.window([&] {
      // Cleared inside the draw, so the list holds one run's positions only.
      at.clear();
      power_card_rows(count, [&](std::size_t) {
        at.push_back(ImGui::GetCursorScreenPos());
        ImGui::Dummy(ImVec2(50, 30));
      });
    });
    ASSERT_EQ(at.size(), count);
    // Cards drawn at the same height share a key, and the map sorts the rows from top to bottom.
    // Seven cards give three keys holding 3, 3 and 1 positions.
    std::map<float, std::vector<float>> by_row;
    for (const ImVec2& p : at) by_row[p.y].push_back(p.x);
    std::vector<std::size_t> drawn;
    for (const auto& [y, xs] : by_row) {
      drawn.push_back(xs.size());
      // From one left edge to the next is the card's width of 50 plus a gap of 15, so 65.
      for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], 50.0F + 15.0F, kWholePixel);
    }
    EXPECT_EQ(drawn, rows);
    // The first condition keeps std::next from stepping past the end when there are no cards and
    // the map is empty.
    for (auto row = by_row.begin(); row != by_row.end() && std::next(row) != by_row.end(); ++row) {
      EXPECT_NEAR(std::next(row)->first - row->first, 30.0F + 15.0F, kWholePixel);
    }
  }
}

TEST(PowerCards, FramesKeepTheirMarginsAndUnclaimedFramesSelectCardTwo) {
  struct Case {
    const char* name;
    // None means that no card marks: an empty optional compares unequal to every index.
    std::optional<std::size_t> marking_card;
    std::uint8_t selection_after;
  };
  // When card 1 sets the mark during its drawing the selection ends at 0; when the whole frame
  // passes without a mark it becomes 2. In both cases the mark itself must be false afterwards.
  for (const Case& c : {Case{"a card marks", 1, 0}, Case{"no card marks", std::nullopt, 2}}) {
    SCOPED_TRACE(c.name);
    tavik_interface::testing::HeadlessUi ui;
    PowerCardState state;
    std::vector<ImVec2> at;
    ImVec2 origin, after;
    ui.window([&] {
      origin = ImGui::GetCursorScreenPos();
      power_card_frames(state, 3, [&](std::size_t index) {
        at.push_back(ImGui::GetCursorScreenPos());
        ImGui::Dummy(ImVec2(40, 20));
        if (c.marking_card == index) state.card_marked = true;
      });
      after = ImGui::GetCursorScreenPos();
    });
    ASSERT_EQ(at.size(), 3U);
    EXPECT_FLOAT_EQ(at[0].x, origin.x + 8.0F);
    EXPECT_FLOAT_EQ(at[0].y, origin.y + 8.0F);
    // A card's bottom margin, 10 points of space, the next card's top margin.
    EXPECT_NEAR(at[1].y - at[0].y, 20.0F + 8.0F + 10.0F + 8.0F, kWholePixel);
    EXPECT_FLOAT_EQ(at[2].x, at[0].x);
    // A lower bound only: the cursor must be past the third card's height of 20 and its bottom
    // margin of 8, and further spacing is allowed.
    EXPECT_GE(after.y, at[2].y + 20.0F + 8.0F);
    EXPECT_EQ(state.card_selection, c.selection_after);
    EXPECT_FALSE(state.card_marked) << "the mark is cleared for the next frame";
  }
}

TEST(PlotHeader, TitleLeftAndTheLegendEndingAtTheRightEdge) {
  tavik_interface::testing::HeadlessUi ui;
  demo_results::PlotHeaderLayout layout;
  float right = 0;
  std::string text;
  for (int i = 0; i < 2; ++i) {
    text = ui.window([&] {
      // The content region is relative to the window, so the window's position is added to get the
      // screen coordinates the layout's rectangles use.
      right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      layout = demo_results::plot_header("FPS over time", "FSR 1 Upscale");
    });
  }
  for (const char* shown : {"FPS over time", "Native", "FSR 1 Upscale"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  }
  // Left to right: title ... native dot, native text, 12 points or more, upscaled dot, upscaled text.
  EXPECT_FLOAT_EQ(layout.upscaled_text.max.x, right);
  EXPECT_LT(layout.upscaled_dot.max.x, layout.upscaled_text.min.x);
  // Measured from the end of the native text to the start of the next dot, so the two legend
  // entries stay apart.
  EXPECT_GE(layout.upscaled_dot.min.x - layout.native_text.max.x, 12.0F);
  EXPECT_LT(layout.native_dot.max.x, layout.native_text.min.x);
  EXPECT_LT(layout.title.max.x, layout.native_dot.min.x);
  EXPECT_FLOAT_EQ(layout.native_text.min.y, layout.title.min.y);
  EXPECT_EQ(testing::painted(layout.native_dot).fill, palette::rgb(0x3E703C));
  EXPECT_EQ(testing::painted(layout.upscaled_dot).fill, palette::rgb(0xFD663A));
}

TEST(DemoResultsColumn, BackToStartSitsOnTheBottomHoweverTallTheComparisonAndReturnsToStart) {
  // One comparison fits the window and one is far taller than its 720 points. The button must land
  // in the same place for both.
  for (const float comparison_height : {20.0F, 2000.0F}) {
    SCOPED_TRACE(comparison_height);
    tavik_interface::testing::HeadlessUi ui;
    orsane_app::AppFlow flow([](std::string_view, std::string_view) {});
    ScreenFrame app;
    // The frame only borrows the flow, which is declared first and so outlives it.
    app.flow = &flow;
    ButtonResponse back;
    const auto draw = [&] {
      back = demo_results::desktop_column(
          app, [] { ImGui::TextUnformatted("Your device: GPU"); },
          [&] {
            ImGui::TextUnformatted("comparison");
            ImGui::Dummy(ImVec2(10, comparison_height));
          });
    };
    (void)ui.window(draw);
    const std::string text = ui.window(draw);
    // Each search starts where the last one matched, which checks the order of the texts as well
    // as their presence.
    std::size_t at = 0;
    for (const char* shown : {"BENCHMARK RESULTS", "Your device: GPU", "Back to start", "comparison"}) {
      const std::size_t found = text.find(shown, at);
      ASSERT_NE(found, std::string::npos) << shown << " in " << text;
      at = found;
    }
    // The column is built from the bottom up: the button is drawn before the comparison above it.
    EXPECT_NEAR(back.rect.max.y, 720.0F - ImGui::GetStyle().WindowPadding.y, kWholePixel);
    EXPECT_FLOAT_EQ(back.rect.width(), 140.0F);
    // Drawing alone queues nothing, so the single event found later stems from the press and
    // release.
    EXPECT_TRUE(flow.queue.empty());
    const ImVec2 centre((back.rect.min.x + back.rect.max.x) * 0.5F, (back.rect.min.y + back.rect.max.y) * 0.5F);
    ui.mouse(centre, true);
    (void)ui.window(draw);
    ui.mouse(centre, false);
    (void)ui.window(draw);
    // Stops before front() would be called on an empty queue.
    ASSERT_EQ(flow.queue.size(), 1U);
    EXPECT_EQ(flow.queue.front().kind, orsane_app::AppEventKind::ReturnToStart);
  }
}

TEST(DemoResultsColumn, TheHandheldAreaScrollsAsOneColumnAndStartsAtTheTopWhenReset) {
  tavik_interface::testing::HeadlessUi ui;
  ImGuiID area = 0;
  float first_line = 0, top = 0;
  const auto draw = [&] {
    demo_results::handheld_scroll_area(area, [&] {
      // Read inside the callback, where the current window is the scroll area itself, so this is
      // the area's top edge and not the outer window's.
      top = ImGui::GetWindowPos().y;
      // Sixty lines of 30 points make at least 1800, which leaves room to scroll by the 400 used
      // below.
      for (int i = 0; i < 60; ++i) {
        if (i == 0) first_line = ImGui::GetCursorScreenPos().y;
        ImGui::Dummy(ImVec2(100, 30));
      }
    });
  };
  (void)ui.window(draw);
  ASSERT_NE(area, 0U);
  ImGuiWindow* window = ImGui::FindWindowByID(area);
  ASSERT_NE(window, nullptr);
  // A search and not a comparison, because the toolkit builds a child window's name from its
  // parent's name and an id as well.
  EXPECT_NE(std::string_view(window->Name).find("scroll_area_demo_results_android"), std::string_view::npos);
  // Written straight into the toolkit's window state; the next frame lays the lines out from it,
  // putting the first one 400 above the area's top.
  window->Scroll.y = 400.0F;
  (void)ui.window(draw);
  EXPECT_NEAR(first_line, top - 400.0F, kWholePixel) << "the column scrolls as one";
  // Takes effect with the next draw, after which the first line is back at the top edge.
  reset_scroll(area);
  (void)ui.window(draw);
  EXPECT_NEAR(first_line, top, kWholePixel);
}

}  // namespace
}  // namespace orsane_ui
