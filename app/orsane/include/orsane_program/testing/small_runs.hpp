#pragma once
// The test build's small runs: with ORSANE_TEST_RENDER_RESOLUTION set to
// "WIDTHxHEIGHT", every run the screens start (RUN BENCHMARK of the start
// screen, a settings screen's start, photo mode) renders at that size, and so
// does the scene behind the screens of a finished run. The program tests on
// lavapipe use it to keep each frame small; the screens themselves still see
// only the selection they made, so they look as they would without it.
//
// `with_small_runs` wraps the program's screens in `SmallRunScreens`;
// `apply_small_runs` is their whole rule, a function of the frame, for the
// tests. Render thread only; the environment is read once, before the
// program starts.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_app/screens.hpp"
#include "orsane_core/run_settings.hpp"

namespace orsane_program::testing {

inline constexpr char kRenderResolutionVariable[] = "ORSANE_TEST_RENDER_RESOLUTION";

// "320x180" as its size; both sides from 1 to 16384, nothing else in the text.
std::expected<orsane_core::Resolution, std::string> parse_render_resolution(std::string_view text);

// The size ORSANE_TEST_RENDER_RESOLUTION names; none when it is not set.
std::expected<std::optional<orsane_core::Resolution>, std::string> small_run_size_from_environment();

// What the screens selected themselves, which they go on seeing.
struct SmallRunSelection {
  std::optional<orsane_core::RunSettings> chosen;
  bool defaults_given = false;
};

// Before the screens' update: on the first frame whose runner holds no
// selection, the device's default settings at `size` become it (once: a
// device that refuses them keeps the runner's own refusal). The frame's
// `select_settings` then hands the runner each selection at `size` and
// remembers the screens' own in `selection` (which it refers to), and
// `selected_settings` shows them that one. A frame without `select_settings`
// is left as it is.
void apply_small_runs(orsane_app::ScreenFrame& frame, orsane_core::Resolution size, SmallRunSelection& selection);

class SmallRunScreens final : public orsane_app::ProgramScreens {
 public:
  SmallRunScreens(std::unique_ptr<orsane_app::ProgramScreens> screens, orsane_core::Resolution size)
      : screens_(std::move(screens)), size_(size) {}

  orsane_app::ScreenPointer input(const tavik_input::InputState* state,
                                  std::vector<tavik_ui_platform::UiInputEvent>& events) override {
    return screens_->input(state, events);
  }
  void update(tavik_interface::ExtendedContext& context, orsane_app::ScreenFrame& frame) override {
    apply_small_runs(frame, size_, selection_);
    screens_->update(context, frame);
  }

 private:
  std::unique_ptr<orsane_app::ProgramScreens> screens_;
  orsane_core::Resolution size_;
  SmallRunSelection selection_;
};

// `screens` as they are without a size, else with their runs at `size`.
std::unique_ptr<orsane_app::ProgramScreens> with_small_runs(std::unique_ptr<orsane_app::ProgramScreens> screens,
                                                            std::optional<orsane_core::Resolution> size);

}  // namespace orsane_program::testing
