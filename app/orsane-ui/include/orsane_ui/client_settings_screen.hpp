#pragma once
// The client settings screen, behind the start screen's gear: the screen
// panel titled "client_settings" holding the user's own choices that outlive
// the program, one row each, over the back footer (Escape and the
// controller's back button go back too). Its one row is "Offline", whose
// Yes and No segments switch the application's offline mode through
// `ScreenFrame::set_offline`, which keeps the choice for the next start.
//
// Render thread only, inside an interface frame.

#include <imgui.h>

#include <vector>

#include "orsane_ui/groups.hpp"
#include "orsane_ui/screen_panel.hpp"

namespace orsane_ui::client_settings_screen {

inline constexpr const char* kPanelId = "client_settings_screen";

// The "Offline" row: the translated "client_settings.offline" at `label_size`
// points in `label_colour` and, flush right, the segments "Yes" and "No" on
// a copy of `app.offline`. A pick that differs from it switches the mode,
// once; the row is disabled when the build cannot switch. `segments`: where
// the segments were drawn, "Yes" first.
void offline_row(ScreenFrame& app, ImU32 label_colour, float label_size, std::vector<Rect>* segments = nullptr);

// The screen's body: its rows at 14-point labels (10 in the handheld mode),
// each as high as its label and twice the buttons' vertical padding.
void client_settings_body(ScreenFrame& app, std::vector<Rect>* offline_segments = nullptr);

class ClientSettingsGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  // Where the last frame drew the panel and the offline row's segments.
  const ScreenPanelLayout& layout() const { return layout_; }
  const std::vector<Rect>& offline_segments() const { return offline_segments_; }

 private:
  ScreenPanelLayout layout_;
  std::vector<Rect> offline_segments_;
};

}  // namespace orsane_ui::client_settings_screen
