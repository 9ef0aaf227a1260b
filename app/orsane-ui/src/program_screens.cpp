/*
 * Assembles the program's screens as one ordered list of UI groups and hands it over as a single
 * object. When an opening screen is named, a small one-time group goes in front of the list and
 * redirects the flow away from the start screen.
 */
#include "orsane_ui/program_screens.hpp"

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
#include "orsane_ui/run_overlay.hpp"
#include "orsane_ui/run_photomode_group.hpp"
#include "orsane_ui/score_screen.hpp"
#include "orsane_ui/start_screen.hpp"
#include "orsane_ui/upscaling_overlay_group.hpp"

namespace orsane_ui {

#ifdef ORSANE_RESTRICTED_START_MENU
// program_screens does not read this constant; it takes the choice as a parameter.
const bool kRestrictedStartMenu = true;
#else
const bool kRestrictedStartMenu = false;
#endif

namespace {

// Moves the flow on from the first start screen to another screen, once.
class OpeningScreen final : public UiGroup {
 public:
  explicit OpeningScreen(orsane_app::ScreenKind screen) : screen_(screen) {}
  // Waits until the start screen is current, so the redirect happens from there and not from some
  // other screen.
  bool is_visible(const ScreenFrame& app) const override {
    return !done_ && current_screen(app) == orsane_app::ScreenKind::StartScreen;
  }
  void ui(tavik_interface::ExtendedContext&, ScreenFrame& app) override {
    app.flow->post(orsane_app::AppEvent::show(orsane_app::UiScreen::of(screen_)));
    // Without this latch, each later return to the start screen would redirect again.
    done_ = true;
  }

 private:
  orsane_app::ScreenKind screen_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<orsane_app::ProgramScreens> program_screens(bool restricted_start_menu, std::string_view opening,
                                                            std::shared_ptr<kiosk_mode_ui::KioskSubmission> kiosk) {
  std::vector<std::unique_ptr<UiGroup>> groups;
  // Walks the numeric values from 0 up to and including Free, so a screen kind numbered above Free
  // could not be chosen as the opening.
  for (std::uint8_t kind = 0; kind <= static_cast<std::uint8_t>(orsane_app::ScreenKind::Free); ++kind) {
    const auto screen = static_cast<orsane_app::ScreenKind>(kind);
    // The name must equal the screen's display text exactly. An empty or unknown name adds no
    // group, and the program simply begins at its usual screen.
    if (!opening.empty() && orsane_app::display_text(screen) == opening) {
      groups.push_back(std::make_unique<OpeningScreen>(screen));
    }
  }
  groups.push_back(std::make_unique<StartScreenGroup>(restricted_start_menu));
  groups.push_back(std::make_unique<BenchmarkSelectionGroup>());
  groups.push_back(std::make_unique<BenchmarkSettingsGroup>());
  groups.push_back(std::make_unique<benchmark_history_group::BenchmarkHistoryGroup>());
  groups.push_back(std::make_unique<PhotoModeSettingsGroup>());
  groups.push_back(std::make_unique<about_screen_group::AboutScreenGroup>());
  groups.push_back(std::make_unique<client_settings_screen::ClientSettingsGroup>());
  groups.push_back(std::make_unique<challenge_screen_group::ChallengeScreenGroup>());
  groups.push_back(std::make_unique<score_screen::ScoreScreenGroup>());
  groups.push_back(std::make_unique<DemoResultsGroup>());
  groups.push_back(std::make_unique<run_benchmark_group::RunBenchmarkGroup>());
  // Takes over the shared pointer, so `kiosk` is empty after this line and cannot be given to a
  // later group.
  groups.push_back(std::make_unique<run_photomode_group::RunPhotoModeGroup>(std::move(kiosk)));
  groups.push_back(std::make_unique<kvf_demo::RunKvfDemoGroup>());
  groups.push_back(std::make_unique<BenchmarkInterruptedGroup>());
  groups.push_back(std::make_unique<UpscalingOverlayGroup>());
  groups.push_back(std::make_unique<VersionStampGroup>());
  return std::make_unique<UiGroups>(std::move(groups));
}

}  // namespace orsane_ui
