// The benchmark history screen as a user meets it: shown from the flow, its
// listing fetched on a worker the test holds back or lets go, the kind it
// shows, the cells of its rows and a row's result page.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <orsane_score_submission/service.hpp>
#include <orsane_score_submission/testing/fake_service.hpp>
#include <tavik_foundation/testing/log_capture.hpp>

#include "orsane_core/availability.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/benchmark_history.hpp"
#include "screen_input.hpp"

namespace orsane_ui::benchmark_history_group {
namespace {

using orsane_app::ScreenKind;
using orsane_app::UiScreen;
using orsane_highscore_api::BenchmarkKind;
using orsane_highscore_api::Score;

BenchmarkListingEntry run(std::string gpu, BenchmarkKind kind, std::map<Score, std::uint32_t> scores,
                          std::optional<std::string> web_id = std::nullopt) {
  BenchmarkListingEntry entry;
  entry.gpu_name = std::move(gpu);
  entry.variant = kind;
  entry.scores.values = std::move(scores);
  if (web_id) entry.remote_id = orsane_highscore_api::ObjectId{*web_id};
  entry.run_time = orsane_highscore_api::UtcDateTime::from_civil(2026, 3, 7, 14, 5, 0);
  return entry;
}

// Whether `text` holds `needle`, spaces aside: glyph gaps of large text read as spaces.
bool shows(std::string text, std::string needle) {
  std::erase(text, ' ');
  std::erase(needle, ' ');
  return text.find(needle) != std::string::npos;
}

// The listings the workers return, each held back until the test lets the
// fetch of that number (from 1) go.
class HeldListing {
 public:
  ListingResult list() {
    std::unique_lock lock(mutex_);
    const int call = ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return results_.contains(call); });
    ListingResult result = std::move(results_.at(call));
    results_.erase(call);
    return result;
  }
  void release(int call, ListingResult result) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= call; });
    results_.insert_or_assign(call, std::move(result));
    changed_.notify_all();
  }
  // Lets every fetch still held go with an empty list.
  void release_all() {
    std::lock_guard lock(mutex_);
    for (int call = 1; call <= calls_; ++call) {
      if (!results_.contains(call)) results_.insert_or_assign(call, BenchmarkListing{});
    }
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, ListingResult> results_;
  int calls_ = 0;
};

class BenchmarkHistoryScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.app.run_storage = std::make_shared<orsane_benchmark_storage::RunStorage>(std::nullopt);
    std::vector<std::unique_ptr<UiGroup>> list;
    auto group = std::make_unique<BenchmarkHistoryGroup>(
        [held = held_](const orsane_benchmark_storage::RunStorage&) { return held->list(); },
        [this](const std::string& url) { opened_.push_back(url); },
        [this] { return offered_ ? *offered_ : orsane_core::history_kinds(); });
    group_ = group.get();
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
  }
  // Workers still held end; each owns a handle to the listing it waits on.
  void TearDown() override { held_->release_all(); }

  // One frame; the texts it drew, read back from its glyphs, a line each.
  std::string frame() {
    (void)harness_.frame(*groups_);
    std::string text;
    for (const auto& drawn : tavik_interface::testing::drawn_texts()) text += drawn.text + "\n";
    return text;
  }
  std::string show() {
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::BenchmarkHistoryScreen));
    return frame();
  }
  void leave() {
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::StartScreen));
    (void)harness_.frame(*groups_);
  }
  // Lets fetch `call` go with `result` and draws until the screen has taken a message.
  std::string deliver(int call, ListingResult result) {
    held_->release(call, std::move(result));
    std::string text;
    for (int i = 0; i < 2000 && (std::holds_alternative<Loading>(group_->listing()) ||
                                 std::holds_alternative<Reloading>(group_->listing()));
         ++i) {
      text = frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return frame();
  }

  // A click at the middle of `rect` as the window reports one: the pointer
  // moves there, the button goes down and comes up a frame later.
  void click(const Rect& rect) {
    const ImVec2 at((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F);
    (void)harness_.frame(*groups_, {testing::motion_event(at)});
    (void)harness_.frame(*groups_, {testing::button_event(at, true)});
    (void)harness_.frame(*groups_, {testing::button_event(at, false)});
  }
  // Opens the kind selector and picks from its list with the pointer the
  // first kind `wanted` takes; the text of the frame after.
  std::string pick_kind(const std::function<bool(BenchmarkKind)>& wanted) {
    if (!group_->kind_selector_rect()) {
      ADD_FAILURE() << "no kind selector";
      return {};
    }
    click(*group_->kind_selector_rect());
    (void)frame();
    const auto& options = group_->kind_options();
    const auto option = std::ranges::find_if(options, [&](const auto& o) { return wanted(o.first); });
    if (option == options.end()) {
      ADD_FAILURE() << "the open list of " << options.size() << " kinds has none wanted";
      return {};
    }
    const BenchmarkKind picked = option->first;
    click(option->second);
    const std::string text = frame();
    EXPECT_EQ(group_->selected_kind(), picked);
    return text;
  }
  std::string pick_kind(BenchmarkKind kind) {
    return pick_kind([kind](BenchmarkKind offered) { return offered == kind; });
  }
  // The wheel turned over the table's first visible row.
  void scroll_the_table_down() {
    ASSERT_FALSE(group_->link_buttons().empty());
    const Rect row = group_->link_buttons().front().second;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -20;
    wheel.wheel.preciseY = -20.0F;
    (void)harness_.frame(*groups_, {testing::motion_event(ImVec2(row.max.x + 40.0F, row.max.y)), wheel});
    (void)frame();
    (void)frame();
  }

  std::shared_ptr<HeldListing> held_ = std::make_shared<HeldListing>();
  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  BenchmarkHistoryGroup* group_ = nullptr;
  std::vector<std::string> opened_;
  // The kinds the selector offers (none: the program's).
  std::optional<std::vector<BenchmarkKind>> offered_;
};

TEST_F(BenchmarkHistoryScreenTest, NotSignedInShowsTheSignInPanelAndOtherErrorsTheErrorPanel) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  std::string text = show();
  EXPECT_TRUE(std::holds_alternative<Loading>(group_->listing()));
  text = deliver(1, std::unexpected(StorageError::not_authenticated()));
  EXPECT_TRUE(std::holds_alternative<NotSignedIn>(group_->listing()));
  EXPECT_TRUE(shows(text, orsane_i18n::translate("not_authenticated"))) << text;

  leave();
  (void)show();
  const StorageError failure = StorageError::fetch_submissions("the service is down");
  text = deliver(2, std::unexpected(failure));
  ASSERT_TRUE(std::holds_alternative<Failed>(group_->listing()));
  EXPECT_TRUE(shows(text, failure.to_string())) << text;
  std::size_t logged = 0;
  for (const auto& record : logs.records()) {
    logged +=
        record.target == kLogTarget && record.message == "Failed to fetch benchmark listing -> " + failure.to_string();
  }
  EXPECT_EQ(logged, 1U);
}

TEST_F(BenchmarkHistoryScreenTest, OneKindAtATimeWithoutANewFetchAndDashesForMissingScores) {
  (void)show();
  const std::string text =
      deliver(1, BenchmarkListing{{run("Inline GPU", BenchmarkKind::RayTracingInline,
                                       {{Score::RayTracing, 4321}, {Score::AccelerationStructureBuilds, 0}}),
                                   run("Path GPU", BenchmarkKind::PathTracingInline, {{Score::RayTracing, 77}})}});
  ASSERT_EQ(group_->selected_kind(), BenchmarkKind::RayTracingInline);
  EXPECT_NE(text.find("Inline GPU"), std::string::npos) << text;
  EXPECT_EQ(text.find("Path GPU"), std::string::npos) << text;
  EXPECT_NE(text.find("4321"), std::string::npos);
  EXPECT_NE(text.find(std::string(score_heading(Score::RayTracing))), std::string::npos);
  EXPECT_NE(text.find("-"), std::string::npos);

  // The user picks the other kind in the selector: its runs show from the
  // listing already there, and no worker lists the runs again.
  const std::string other = pick_kind(BenchmarkKind::PathTracingInline);
  EXPECT_NE(other.find("Path GPU"), std::string::npos) << other;
  EXPECT_EQ(other.find("Inline GPU"), std::string::npos);
  EXPECT_TRUE(group_->kind_options().empty()) << "the list closes on a pick";
  // A kind offered without runs says there are none.
  const auto without_runs = [](BenchmarkKind kind) {
    return kind != BenchmarkKind::RayTracingInline && kind != BenchmarkKind::PathTracingInline;
  };
  const std::string none = pick_kind(without_runs);
  EXPECT_TRUE(shows(none, orsane_i18n::translate("no_submissions_found"))) << none;
  EXPECT_EQ(none.find("Inline GPU"), std::string::npos) << none;
  EXPECT_EQ(none.find("Path GPU"), std::string::npos) << none;
  const std::string back = pick_kind(BenchmarkKind::RayTracingInline);
  EXPECT_NE(back.find("Inline GPU"), std::string::npos) << back;
  EXPECT_EQ(back.find("Path GPU"), std::string::npos);
  // A fetch started by the switch would show within these frames.
  for (int i = 0; i < 20; ++i) {
    (void)frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(held_->calls(), 1);
  EXPECT_TRUE(std::holds_alternative<Loaded>(group_->listing()));

  // The next visit opens on the kind last viewed.
  (void)pick_kind(BenchmarkKind::PathTracingInline);
  leave();
  const std::string reopened = show();
  EXPECT_EQ(group_->selected_kind(), BenchmarkKind::PathTracingInline);
  EXPECT_NE(reopened.find("Path GPU"), std::string::npos) << reopened;
}

// The page's own texts as the system writes them: the title in capitals,
// the table's header and the Back button as they stand.
TEST_F(BenchmarkHistoryScreenTest, ThePagesTextsAreTheSystemsOwn) {
  (void)show();
  const std::string text =
      deliver(1, BenchmarkListing{{run("Some GPU", BenchmarkKind::RayTracingInline, {{Score::RayTracing, 1}})}});
  for (const char* label : {"BENCHMARK HISTORY", "Date", "GPU", "Back"}) {
    EXPECT_TRUE(shows(text, label)) << "\"" << label << "\" in\n" << text;
  }
}

TEST(BenchmarkHistoryCells, AScoreOfZeroOrNoneShowsADash) {
  orsane_highscore_api::Scores scores;
  scores.values = {{Score::RayTracing, 12}, {Score::Compute, 0}};
  const struct {
    Score score;
    const char* text;
  } cases[] = {{Score::RayTracing, "12"}, {Score::Compute, "-"}, {Score::Energy, "-"}};
  for (const auto& c : cases) EXPECT_EQ(score_text(scores, c.score), c.text) << static_cast<int>(c.score);
}

TEST_F(BenchmarkHistoryScreenTest, OnlyARunTheServiceKnowsHasALinkAndItOpensTheEncodedResultPage) {
  const std::string previous = orsane_score_submission::hall_of_fame_results_url.get();
  orsane_score_submission::hall_of_fame_results_url.set("https://www.example.org/hall-of-fame-results?id");
  (void)show();
  (void)deliver(
      1, BenchmarkListing{{run("Local GPU", BenchmarkKind::RayTracingInline, {{Score::RayTracing, 1}}),
                           run("Sent GPU", BenchmarkKind::RayTracingInline, {{Score::RayTracing, 2}}, "a/b c")}});
  ASSERT_EQ(group_->link_buttons().size(), 1U);
  EXPECT_EQ(group_->link_buttons()[0].first, "a/b c");
  click(group_->link_buttons()[0].second);
  EXPECT_EQ(opened_, std::vector<std::string>{"https://www.example.org/hall-of-fame-results?id=a%2Fb%20c"});

  orsane_score_submission::hall_of_fame_results_url.set("javascript:alert(1)?id");
  EXPECT_FALSE(run_page("x").has_value());
  orsane_score_submission::hall_of_fame_results_url.set(previous);
}

// A run's page opens in the browser only on the configured https site, its
// id encoded after the base's "id" key.
TEST(BenchmarkHistoryPages, ARunsPageLiesOnTheHttpsSiteWithItsIdEncoded) {
  const struct {
    const char* base;
    std::optional<std::string> page;
  } cases[] = {
      {"https://www.example.org/hall-of-fame-results?id",
       "https://www.example.org/hall-of-fame-results?id=a%2F..%3Fx%3D1%26y"},
      {"http://www.example.org/hall-of-fame-results?id", std::nullopt},
      {"javascript:alert(1)?id", std::nullopt},
      {"https://?id", std::nullopt},
      {"https:///hall-of-fame-results?id", std::nullopt},
      {"https://evil.example@www.example.org/hall-of-fame-results?id", std::nullopt},
      {"https://www.example.org\\evil.example/?id", std::nullopt},
  };
  for (const auto& c : cases) {
    const orsane_score_submission::testing::SettingOverride base(orsane_score_submission::hall_of_fame_results_url,
                                                                 c.base);
    EXPECT_EQ(run_page("a/..?x=1&y"), c.page) << c.base;
  }
}

// A table scrolled down opens at its top when the screen is shown again.
TEST_F(BenchmarkHistoryScreenTest, ReopeningShowsTheTableFromItsTop) {
  BenchmarkListing listing;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "run" + std::to_string(100 + i);
    listing.entries.push_back(run("GPU " + id, BenchmarkKind::RayTracingInline, {{Score::RayTracing, 1}}, id));
  }
  (void)show();
  (void)deliver(1, std::move(listing));
  ASSERT_FALSE(group_->link_buttons().empty());
  ASSERT_EQ(group_->link_buttons().front().first, "run100");
  scroll_the_table_down();
  ASSERT_FALSE(group_->link_buttons().empty());
  ASSERT_NE(group_->link_buttons().front().first, "run100") << "the wheel scrolled the table";

  leave();
  (void)show();
  ASSERT_TRUE(std::holds_alternative<Reloading>(group_->listing()));
  ASSERT_FALSE(group_->link_buttons().empty());
  EXPECT_EQ(group_->link_buttons().front().first, "run100");
}

TEST_F(BenchmarkHistoryScreenTest, ReopeningKeepsTheOldTableUntilTheNewestListingArrives) {
  (void)show();
  (void)deliver(1, BenchmarkListing{{run("Old GPU", BenchmarkKind::RayTracingInline, {{Score::RayTracing, 1}})}});
  leave();
  std::string text = show();
  ASSERT_TRUE(std::holds_alternative<Reloading>(group_->listing()));
  EXPECT_NE(text.find("Old GPU"), std::string::npos) << text;

  // Shown again while that fetch is out: only the newest fetch counts.
  leave();
  (void)show();
  held_->release(2, BenchmarkListing{{run("Stale GPU", BenchmarkKind::RayTracingInline, {{Score::RayTracing, 1}})}});
  text = deliver(3, BenchmarkListing{{run("New GPU", BenchmarkKind::RayTracingInline, {{Score::RayTracing, 2}})}});
  ASSERT_TRUE(std::holds_alternative<Loaded>(group_->listing()));
  EXPECT_NE(text.find("New GPU"), std::string::npos) << text;
  EXPECT_EQ(text.find("Stale GPU"), std::string::npos);
  EXPECT_EQ(text.find("Old GPU"), std::string::npos);
}

// The three kinds the selector offers in the stepping cases, each with one
// run on a GPU named after it, so the table tells which kind is shown.
constexpr BenchmarkKind kSteppedKinds[] = {BenchmarkKind::RayTracingInline, BenchmarkKind::RayTracingPipeline,
                                           BenchmarkKind::PathTracingInline};

std::string gpu_of(BenchmarkKind kind) {
  return "GPU of " + std::string(orsane_core::BenchmarkDefinition::for_kind(kind).name);
}

BenchmarkListing one_run_per_stepped_kind() {
  BenchmarkListing listing;
  for (const BenchmarkKind kind : kSteppedKinds)
    listing.entries.push_back(run(gpu_of(kind), kind, {{Score::RayTracing, 9}}));
  return listing;
}

// The history driven by a game controller: the kind selector is arrows
// around the kind's name, and the d-pad steps it while it has the focus.
class BenchmarkHistoryControllerTest : public BenchmarkHistoryScreenTest {
 protected:
  void SetUp() override {
    orsane_core::toggles::kControllerNavigation.set(true);
    BenchmarkHistoryScreenTest::SetUp();
    groups_->set_clock([this] { return now_; });
  }
  void TearDown() override {
    BenchmarkHistoryScreenTest::TearDown();
    orsane_core::toggles::kControllerNavigation.set(false);
  }
  // One frame of game input; the texts it drew, a line each.
  std::string step(const tavik_input::InputState& state) {
    now_ += std::chrono::milliseconds(17);
    (void)harness_.frame(*groups_, {}, &state);
    std::string text;
    for (const auto& drawn : tavik_interface::testing::drawn_texts()) text += drawn.text + "\n";
    return text;
  }
  // The controller takes over: a d-pad press, as a user picking up the pad.
  void pick_up_the_pad() {
    tavik_input::InputState down;
    down.gamepad_buttons[kDpadDown] = true;
    (void)step(down);
    (void)step(idle_);
    ASSERT_TRUE(groups_->navigation().active);
  }
  // The screen offering the three stepped kinds, their runs listed, the pad in hand.
  void open_on_the_stepped_kinds() {
    offered_ = std::vector<BenchmarkKind>(std::begin(kSteppedKinds), std::end(kSteppedKinds));
    (void)show();
    (void)deliver(1, one_run_per_stepped_kind());
    pick_up_the_pad();
  }
  void focus_the_selector() {
    ASSERT_NE(group_->kind_selector_id(), 0U) << "no kind selector";
    ImGui::SetFocusID(group_->kind_selector_id(), ImGui::FindWindowByID(group_->kind_selector_window()));
    GImGui->NavDisableHighlight = false;
    (void)step(idle_);
  }
  // A press of the d-pad's left (-1) or right (+1) and its release; the text after.
  std::string press(int direction) {
    tavik_input::InputState pressed;
    pressed.gamepad_buttons[direction < 0 ? kDpadLeft : kDpadRight] = true;
    (void)step(pressed);
    (void)step(idle_);
    return step(idle_);
  }

  // Whether the last frame drew `name` in the kind selector with an arrow
  // glyph (icons read as '?') on either side of it.
  bool name_between_arrows(std::string name) const {
    if (!group_->kind_selector_rect()) return false;
    const Rect selector = *group_->kind_selector_rect();
    std::erase(name, ' ');
    std::optional<ImRect> shown;
    std::vector<ImRect> arrows;
    for (const auto& drawn : tavik_interface::testing::drawn_texts()) {
      if (!selector.contains(drawn.rect.GetCenter())) continue;
      std::string text = drawn.text;
      std::erase(text, ' ');
      if (text == name) shown = drawn.rect;
      if (text == "?") arrows.push_back(drawn.rect);
    }
    if (!shown) return false;
    const auto left = std::ranges::count_if(arrows, [&](const ImRect& a) { return a.Max.x <= shown->Min.x; });
    const auto right = std::ranges::count_if(arrows, [&](const ImRect& a) { return a.Min.x >= shown->Max.x; });
    return left == 1 && right == 1;
  }

  static constexpr std::size_t kDpadDown = 14;
  static constexpr std::size_t kDpadLeft = 15;
  static constexpr std::size_t kDpadRight = 16;
  tavik_input::InputState idle_;
  controller_navigation::Clock::time_point now_{};
};

TEST_F(BenchmarkHistoryControllerTest, TheDpadStepsTheFocusedKindWithoutWrappingOrFetching) {
  // Presses from the first kind and the kind they end on.
  const struct {
    const char* what;
    std::vector<int> presses;
    BenchmarkKind shown;
  } cases[] = {
      {"right goes to the next kind", {+1}, BenchmarkKind::RayTracingPipeline},
      {"left of the first stays on the first", {-1}, BenchmarkKind::RayTracingInline},
      {"right past the last stays on the last", {+1, +1, +1}, BenchmarkKind::PathTracingInline},
      {"left comes back one", {+1, +1, -1}, BenchmarkKind::RayTracingPipeline},
      {"right then left is where it began", {+1, -1}, BenchmarkKind::RayTracingInline},
  };
  open_on_the_stepped_kinds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Back to the first kind; the selector keeps the focus throughout.
    focus_the_selector();
    for (int i = 0; i < 3; ++i) (void)press(-1);
    ASSERT_EQ(group_->selected_kind(), BenchmarkKind::RayTracingInline);
    std::string text;
    for (const int direction : c.presses) text = press(direction);
    EXPECT_EQ(group_->selected_kind(), c.shown);
    EXPECT_EQ(GImGui->NavId, group_->kind_selector_id()) << "the arrows stay on the selector";
    for (const BenchmarkKind kind : kSteppedKinds) {
      EXPECT_EQ(shows(text, gpu_of(kind)), kind == c.shown) << gpu_of(kind) << " in\n" << text;
    }
    EXPECT_TRUE(name_between_arrows(std::string(orsane_core::BenchmarkDefinition::for_kind(c.shown).name))) << text;
  }
  EXPECT_EQ(held_->calls(), 1) << "stepping lists nothing again";
  EXPECT_TRUE(std::holds_alternative<Loaded>(group_->listing()));
}

// The pointer and the pad work the one selector: a kind picked from the list
// is the kind the arrows step from, and the focus stays on the selector when
// the face changes.
TEST_F(BenchmarkHistoryControllerTest, ThePointersListAndThePadsArrowsAreOneSelector) {
  open_on_the_stepped_kinds();
  focus_the_selector();
  const ImGuiID selector = group_->kind_selector_id();
  (void)press(+1);
  ASSERT_EQ(group_->selected_kind(), BenchmarkKind::RayTracingPipeline);

  // The pointer moves: the drop-down face, the same widget.
  ASSERT_TRUE(group_->kind_selector_rect());
  const Rect at = *group_->kind_selector_rect();
  (void)harness_.frame(*groups_, {testing::motion_event(ImVec2(at.max.x + 200.0F, at.max.y + 200.0F))}, &idle_);
  (void)frame();
  ASSERT_FALSE(groups_->navigation().active);
  EXPECT_EQ(group_->kind_selector_id(), selector);
  const std::string picked = pick_kind(BenchmarkKind::PathTracingInline);
  EXPECT_TRUE(shows(picked, gpu_of(BenchmarkKind::PathTracingInline))) << picked;

  // Back on the pad, left steps from the kind the pointer picked: the
  // selector the pointer last used still holds the focus.
  EXPECT_EQ(GImGui->NavId, selector);
  const std::string text = press(-1);
  ASSERT_TRUE(groups_->navigation().active);
  EXPECT_EQ(GImGui->NavId, selector);
  EXPECT_EQ(group_->selected_kind(), BenchmarkKind::RayTracingPipeline);
  EXPECT_TRUE(shows(text, gpu_of(BenchmarkKind::RayTracingPipeline))) << text;
  EXPECT_EQ(held_->calls(), 1);
}

// Another kind's table opens at its top, as the screen's table does on a new visit.
TEST_F(BenchmarkHistoryScreenTest, SwitchingKindShowsTheOtherTableFromItsTop) {
  BenchmarkListing listing;
  for (const char* prefix : {"a", "b"}) {
    const BenchmarkKind kind = *prefix == 'a' ? BenchmarkKind::RayTracingInline : BenchmarkKind::PathTracingInline;
    for (int i = 0; i < 40; ++i) {
      const std::string id = prefix + std::to_string(100 + i);
      listing.entries.push_back(run("GPU " + id, kind, {{Score::RayTracing, 1}}, id));
    }
  }
  (void)show();
  (void)deliver(1, std::move(listing));
  ASSERT_EQ(group_->selected_kind(), BenchmarkKind::RayTracingInline);
  ASSERT_FALSE(group_->link_buttons().empty());
  scroll_the_table_down();
  ASSERT_FALSE(group_->link_buttons().empty());
  ASSERT_NE(group_->link_buttons().front().first, "a100") << "the wheel scrolled the table";

  (void)pick_kind(BenchmarkKind::PathTracingInline);
  (void)frame();
  ASSERT_FALSE(group_->link_buttons().empty());
  EXPECT_EQ(group_->link_buttons().front().first, "b100");
  EXPECT_EQ(held_->calls(), 1);
}

// With no kind offered there is nothing to choose and nothing to list: the
// page holds neither selector nor table, under the pointer and the pad
// alike, and a kind chosen on an earlier visit is kept for a later one.
TEST_F(BenchmarkHistoryControllerTest, WithNoKindOfferedThePageShowsNoSelectorAndNoTable) {
  open_on_the_stepped_kinds();
  focus_the_selector();
  (void)press(+1);
  ASSERT_EQ(group_->selected_kind(), BenchmarkKind::RayTracingPipeline);
  const Rect selector_was = *group_->kind_selector_rect();
  leave();

  const struct {
    const char* what;
    bool pad;
  } cases[] = {{"under the pointer", false}, {"under the pad", true}};
  offered_ = std::vector<BenchmarkKind>{};
  int fetches = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)show();
    std::string text = deliver(++fetches, one_run_per_stepped_kind());
    ASSERT_TRUE(std::holds_alternative<Loaded>(group_->listing()));
    if (c.pad) {
      pick_up_the_pad();
      for (const int direction : {-1, +1, +1}) text = press(direction);
      EXPECT_TRUE(groups_->navigation().active);
    } else {
      click(selector_was);
      text = frame();
      EXPECT_FALSE(groups_->navigation().active);
    }
    EXPECT_FALSE(group_->kind_selector_rect().has_value());
    EXPECT_EQ(group_->kind_selector_id(), 0U);
    EXPECT_TRUE(group_->kind_options().empty());
    EXPECT_TRUE(group_->link_buttons().empty());
    for (const BenchmarkKind kind : kSteppedKinds) {
      EXPECT_FALSE(shows(text, gpu_of(kind))) << text;
      EXPECT_FALSE(shows(text, std::string(orsane_core::BenchmarkDefinition::for_kind(kind).name))) << text;
    }
    EXPECT_FALSE(shows(text, orsane_i18n::translate("date"))) << "no table header: " << text;
    EXPECT_FALSE(shows(text, orsane_i18n::translate("no_submissions_found"))) << text;
    EXPECT_TRUE(shows(text, orsane_i18n::translate("benchmark_history"))) << "the page stands: " << text;
    EXPECT_EQ(group_->selected_kind(), BenchmarkKind::RayTracingPipeline) << "the kind is left as it was";
    leave();
  }

  // Offered again, the page opens on the kind chosen before.
  offered_ = std::vector<BenchmarkKind>(std::begin(kSteppedKinds), std::end(kSteppedKinds));
  (void)show();
  const std::string text = deliver(++fetches, one_run_per_stepped_kind());
  EXPECT_TRUE(shows(text, gpu_of(BenchmarkKind::RayTracingPipeline))) << text;
}

}  // namespace
}  // namespace orsane_ui::benchmark_history_group
