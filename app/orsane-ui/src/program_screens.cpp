#include "orsane_ui/program_screens.hpp"

#include "orsane_ui/benchmark_selection.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/start_screen.hpp"

namespace orsane_ui {

#ifdef ORSANE_RESTRICTED_START_MENU
const bool kRestrictedStartMenu = true;
#else
const bool kRestrictedStartMenu = false;
#endif

std::unique_ptr<orsane_app::ProgramScreens> program_screens(bool restricted_start_menu) {
  std::vector<std::unique_ptr<UiGroup>> groups;
  groups.push_back(std::make_unique<StartScreenGroup>(restricted_start_menu));
  groups.push_back(std::make_unique<BenchmarkSelectionGroup>());
  return std::make_unique<UiGroups>(std::move(groups));
}

}  // namespace orsane_ui
