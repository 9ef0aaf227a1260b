#pragma once
// The main screens of the program, in the order they are walked each frame.

#include <memory>
#include <string_view>

#include "orsane_app/screens.hpp"

namespace orsane_ui {

namespace kiosk_mode_ui {
class KioskSubmission;
}

// Whether this build's start screen offers only running the benchmark and exiting.
extern const bool kRestrictedStartMenu;

// The groups of every screen built so far; `restricted_start_menu` as
// `kRestrictedStartMenu`. `opening`: the screen (by its display text, such
// as "BenchmarkOptionsScreen") that replaces the start screen the first time
// it shows, for the test build's screenshots; unknown names are ignored.
// `kiosk` carries the kiosk photos' uploads to the photo-mode screen; none:
// no upload shows.
std::unique_ptr<orsane_app::ProgramScreens> program_screens(
    bool restricted_start_menu, std::string_view opening = {},
    std::shared_ptr<kiosk_mode_ui::KioskSubmission> kiosk = nullptr);

}  // namespace orsane_ui
