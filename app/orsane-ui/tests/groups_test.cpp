// The walk of the screen groups: each group's update every frame, `on_show`
// once per appearance, drawing only while shown, in walk order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orsane_ui/about_screen.hpp"
#include "orsane_ui/benchmark_history.hpp"
#include "orsane_ui/benchmark_selection.hpp"
#include "orsane_ui/benchmark_settings.hpp"
#include "orsane_ui/challenge_screen.hpp"
#include "orsane_ui/client_settings_screen.hpp"
#include "orsane_ui/demo_results.hpp"
#include "orsane_ui/dialogs.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/kvf_demo.hpp"
#include "orsane_ui/program_screens.hpp"
#include "orsane_ui/run_overlay.hpp"
#include "orsane_ui/run_photomode_group.hpp"
#include "orsane_ui/score_screen.hpp"
#include "orsane_ui/start_screen.hpp"
#include "orsane_ui/upscaling_overlay_group.hpp"
#include "screen_input.hpp"

namespace orsane_ui {
namespace {

using orsane_app::ScreenKind;
using orsane_app::UiScreen;

// Records each call the walk makes on a group as "name.call" in a log shared by the groups, so
// that the order across groups can be compared as well as the calls themselves. One test puts two
// of these groups into a `UiGroups` and changes the current screen from frame to frame. The other
// leaves the recorder aside and checks the concrete types, and their order, in the walk that
// `program_screens` builds.
class RecordingGroup final : public UiGroup {
 public:
  // The log is held by reference and must outlive the group; the test declares it before the list
  // and the walk for that reason.
  RecordingGroup(ScreenKind shown_on, std::vector<std::string>& log, std::string name)
      : shown_on_(shown_on), log_(log), name_(std::move(name)) {}

  // Visibility follows the current screen alone, so a frame on Loading or Free leaves both
  // recorders hidden.
  bool is_visible(const ScreenFrame& app) const override { return current_screen(app) == shown_on_; }
  void update(ScreenFrame&) override { log_.push_back(name_ + ".update"); }
  void on_show(tavik_interface::ExtendedContext&, ScreenFrame&) override { log_.push_back(name_ + ".on_show"); }
  void ui(tavik_interface::ExtendedContext&, ScreenFrame&) override { log_.push_back(name_ + ".ui"); }

 private:
  ScreenKind shown_on_;
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(UiGroupsTest, EachAppearanceIsShownOnceAndEveryGroupIsUpdatedEveryFrameInOrder) {
  testing::ScreenHarness harness;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<UiGroup>> list;
  list.push_back(std::make_unique<RecordingGroup>(ScreenKind::StartScreen, log, "start"));
  list.push_back(std::make_unique<RecordingGroup>(ScreenKind::AboutScreen, log, "about"));
  UiGroups groups(std::move(list));

  // The rows are consecutive frames of one walk and depend on each other: frames 1 and 2 both show
  // the start screen, but only frame 1 expects `on_show`. Reordering the rows changes what is
  // expected of them.
  const struct {
    ScreenKind screen;
    std::vector<std::string> expected;
  } frames[] = {
      {ScreenKind::Loading, {"start.update", "about.update"}},
      {ScreenKind::StartScreen, {"start.update", "start.on_show", "start.ui", "about.update"}},
      {ScreenKind::StartScreen, {"start.update", "start.ui", "about.update"}},
      {ScreenKind::AboutScreen, {"start.update", "about.update", "about.on_show", "about.ui"}},
      // Hidden for one frame, then back: shown again.
      {ScreenKind::StartScreen, {"start.update", "start.on_show", "start.ui", "about.update"}},
      {ScreenKind::Free, {"start.update", "about.update"}},
  };
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    harness.flow().app_state.set(UiScreen::of(frames[i].screen));
    // Emptied before the frame, so that the comparison sees one frame's calls; what the walk
    // remembers about earlier visibility is kept.
    log.clear();
    (void)harness.frame(groups);
    EXPECT_EQ(log, frames[i].expected) << "frame " << i;
  }
}

// The pointer form of the cast gives null for another type instead of throwing, and each
// instantiation is a plain function whose address fits the table below.
template <class Group>
bool is(UiGroup& group) {
  return dynamic_cast<Group*>(&group) != nullptr;
}

TEST(ProgramScreensTest, TheBuiltGroupsWalkInTheScreensOrderWithTheCornerStampLast) {
  const std::unique_ptr<orsane_app::ProgramScreens> screens = program_screens(false);
  // `program_screens` returns the general interface; the size and the single groups can be reached
  // only through the walk type.
  auto* groups = dynamic_cast<UiGroups*>(screens.get());
  ASSERT_NE(groups, nullptr);
  // A new group needs an entry here at its place in the walk. Shown groups draw in walk order, so
  // the version stamp at the end is drawn after the others.
  const std::vector<std::pair<const char*, bool (*)(UiGroup&)>> order{
      {"start screen", is<StartScreenGroup>},
      {"benchmark selection", is<BenchmarkSelectionGroup>},
      {"benchmark settings", is<BenchmarkSettingsGroup>},
      {"benchmark history", is<benchmark_history_group::BenchmarkHistoryGroup>},
      {"photo-mode settings", is<PhotoModeSettingsGroup>},
      {"about screen", is<about_screen_group::AboutScreenGroup>},
      {"client settings", is<client_settings_screen::ClientSettingsGroup>},
      {"challenge screen", is<challenge_screen_group::ChallengeScreenGroup>},
      {"score screen", is<score_screen::ScoreScreenGroup>},
      {"demo comparison result", is<DemoResultsGroup>},
      {"running-benchmark overlay", is<run_benchmark_group::RunBenchmarkGroup>},
      {"running photo mode", is<run_photomode_group::RunPhotoModeGroup>},
      {"KVF demo", is<kvf_demo::RunKvfDemoGroup>},
      {"benchmark interrupted", is<BenchmarkInterruptedGroup>},
      {"upscaling overlay", is<UpscalingOverlayGroup>},
      {"version stamp", is<VersionStampGroup>},
  };
  // Compared first, both to keep `group(i)` within range and to notice an extra group, which the
  // loop over the expected entries would miss.
  ASSERT_EQ(groups->size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_TRUE(order[i].second(groups->group(i))) << order[i].first;
}

}  // namespace
}  // namespace orsane_ui
