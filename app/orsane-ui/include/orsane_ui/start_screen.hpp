#pragma once
// The start screen, the program's main menu: a white card in the middle of
// the screen, under the product header and its title a column of five buttons (run the benchmark, photo mode,
// about, benchmark history, exit), the hall of fame to the right of it and a
// settings button in the card's bottom-right corner. Buttons act by posting
// events; the two that need a signed-in user start the sign-in instead while
// nobody is signed in, and the screen posts their event itself on the first
// frame after the sign-in. A run the screen asked for that did not start is
// told on the card.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "orsane_app/app_flow.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/hall_of_fame.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

// Where the last frame put the screen's pieces, in pixels.
struct StartScreenLayout {
  Rect card;
  HeaderLayout header;
  std::array<Rect, 5> slots{};
  Rect hall_of_fame;
  Rect settings;
  std::optional<Rect> notice;  // a refused run's text
};

class StartScreenGroup final : public UiGroup {
 public:
  // `restricted`: only running the benchmark and exiting are offered; the
  // other buttons show but cannot be used.
  explicit StartScreenGroup(bool restricted) : restricted_(restricted) {}

  bool is_visible(const ScreenFrame& app) const override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  const StartScreenLayout& layout() const { return layout_; }
  const std::optional<orsane_app::AppEvent>& pending_command() const { return pending_command_; }
  hall_of_fame::HallOfFamePanel& hall_of_fame() { return hall_of_fame_; }

 private:
  void menu_buttons(ScreenFrame& app);
  void settings_button(ScreenFrame& app);
  // Posts `event` now, or holds it and starts the sign-in while nobody is signed in.
  void gated(ScreenFrame& app, orsane_app::AppEvent event);

  bool restricted_;
  bool take_focus_ = false;
  std::optional<orsane_app::AppEvent> pending_command_;
  StartScreenLayout layout_;
  hall_of_fame::HallOfFamePanel hall_of_fame_;
};

// The button column's measures in interface points, by interface mode.
struct StartMenuMeasures {
  ImVec2 button;
  float gap = 0;
  float hall_of_fame_gap = 0;
  float settings_glyph = 0;
};
StartMenuMeasures start_menu_measures();

// Whether the gamepad drives the photo-mode camera of a run started from the
// kiosk: the kiosk toggle is on, photo mode runs, and the first byte of
// `flags` is set. False for an empty `flags`.
bool photo_mode_start_flag(orsane_app::ScreenKind screen, std::span<const std::uint8_t> flags);

// Upper case for a button: ASCII letters only, so other scripts stay as they are.
std::string button_text(std::string_view key);

}  // namespace orsane_ui
