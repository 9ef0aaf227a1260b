#pragma once
// The benchmark settings screen: after a card was picked, the official and
// the custom settings of that benchmark side by side (one shows at a time),
// one row per setting the user may change, and the start of the run with the
// chosen settings once they pass validation. The settings editors below it
// carry out what a change sets off: the window follows its mode and size, a
// preset sets the graphics qualities, an upscaler starts at its own quality.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "orsane_core/run_settings.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/setting_widgets.hpp"

namespace orsane_ui {

using orsane_core::BenchmarkKind;
using orsane_core::Resolution;
using orsane_core::SettingKind;

// The settings chosen on the screen for one benchmark and settings type.
struct BenchmarkSettingsSelection {
  std::vector<Resolution> available_resolutions;  // ascending, width first, no duplicates
  orsane_core::SettingDefaults values;
};

// The fourteen resolutions the screen offers beside the display's own.
std::span<const Resolution> standard_resolutions();

// The render resolutions offered: `base`, the standard ones not above `limit`
// (width compared first, the height only between equal widths) and `extra`,
// ascending without duplicates.
std::vector<Resolution> offered_resolutions(Resolution base, Resolution limit, Resolution extra);

// What changes of the settings set off beyond the selection: the window requests, in order.
struct SettingEffects {
  std::vector<orsane_app::WindowRequest> window_requests;
};

// Where the screen's last frame drew its controls, in pixels.
struct SettingRowLayout {
  SettingKind setting{};
  bool editable = false;
  StepperLayout stepper;
};

// Edits one setting of `selection` for the benchmark `kind`; whether the value
// changed. `upscalers`: which upscalers the device runs.
bool edit_setting(SettingKind setting, BenchmarkSettingsSelection& selection, BenchmarkKind kind,
                  const orsane_core::UpscalerSupport& upscalers, bool navigation_active, SettingEffects& effects,
                  StepperLayout* layout = nullptr);

// Whether the photo-mode settings screen has an editor for `setting`: not
// for the benchmark's speed, its looping and the upscaler settings.
bool photo_mode_has_editor(SettingKind setting);

// Edits one setting of the photo-mode run as `edit_setting` does; a setting
// without a photo-mode editor draws nothing and never changes.
bool edit_photo_mode_setting(SettingKind setting, BenchmarkSettingsSelection& selection, bool navigation_active,
                             SettingEffects& effects, StepperLayout* layout = nullptr);

// Whether the row of `setting` may be edited on a device with `capabilities`
// for the benchmark `kind`: the opacity-micromap row needs the micromaps of
// the kind's form of ray tracing, the shader-execution-reordering row the
// reordering; every other row may.
bool setting_row_enabled(SettingKind setting, BenchmarkKind kind, const orsane_core::DeviceCapabilities& capabilities);

// The photo-mode settings list of the benchmark `kind`: a row for each of
// `settings` that has an editor, in order, with a separator between two rows;
// disabled unless `enabled`, and a row the device cannot honour
// (`setting_row_enabled`) disabled too. An edited graphics quality makes the
// preset Custom. `rows`, when given, receives the rows drawn.
void photo_mode_setting_rows(bool enabled, std::span<const SettingKind> settings, BenchmarkSettingsSelection& selection,
                             BenchmarkKind kind, const orsane_core::DeviceCapabilities& capabilities,
                             bool navigation_active, SettingEffects& effects,
                             std::vector<SettingRowLayout>* rows = nullptr);

// What a change of `setting` sets off after the editor wrote it: window
// requests for the window mode and the resolution, the preset's qualities, an
// upscaler's own default quality.
void apply_setting_change(SettingKind setting, orsane_core::SettingDefaults& values, SettingEffects& effects);

// The graphics qualities "Reset to default" restores on a device on
// `platform`, and the preset that goes with them: a desktop's Ultra, a
// phone's Medium, and a handheld's own custom mix while the
// platform-default-tier toggle is on (a desktop's values while it is off).
orsane_core::QualityBlock default_graphics(orsane_core::PlatformKind platform, std::uint8_t& preset);

class BenchmarkSettingsGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  void update(ScreenFrame& app) override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  // The selection of the type now chosen for `kind`.
  BenchmarkSettingsSelection& selection(BenchmarkKind kind);
  orsane_core::RunKind settings_type(BenchmarkKind kind) const;
  void set_settings_type(BenchmarkKind kind, orsane_core::RunKind type);
  // Rebuilds every custom selection's resolutions and sets its render resolution to `base`.
  void refresh_resolutions(Resolution base, Resolution limit, Resolution extra);

  // The rows of the last frame, in the order drawn, and the type selector's segments.
  const std::vector<SettingRowLayout>& rows() const { return rows_; }
  const std::vector<Rect>& type_segments() const { return type_segments_; }
  // The start button, Back and "Reset to default" (none: not shown) of the last frame.
  const Rect& start_button() const { return start_; }
  const Rect& back_button() const { return back_; }
  const std::optional<Rect>& reset_button() const { return reset_; }

 private:
  void fill(const ScreenFrame& app);
  void settings_panel(ScreenFrame& app, BenchmarkKind kind);
  void start_bar(ScreenFrame& app, BenchmarkKind kind);
  void start(ScreenFrame& app, BenchmarkKind kind);

  std::map<BenchmarkKind, orsane_core::RunKind> settings_type_;
  std::map<BenchmarkKind, BenchmarkSettingsSelection> official_;
  std::map<BenchmarkKind, BenchmarkSettingsSelection> custom_;
  std::vector<ImGuiID> scroll_area_ids_;
  std::vector<SettingRowLayout> rows_;
  std::vector<Rect> type_segments_;
  Rect start_;
  Rect back_;
  std::optional<Rect> reset_;
  bool take_focus_ = false;
};

// The photo-mode settings screen: the settings of the photo-mode run, one
// row per setting the picked benchmark lets the user change (the qualities
// and preset kept from the last visit, the window taken from the current
// run each time it shows), Back to the photo-mode selection, "Reset to
// default", and "Start custom", which starts photo mode.
class PhotoModeSettingsGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  // The choice being edited; none before the screen first showed.
  std::optional<BenchmarkSettingsSelection>& selection() { return selection_; }
  const std::vector<SettingRowLayout>& rows() const { return rows_; }
  const Rect& start_button() const { return start_; }
  const Rect& back_button() const { return back_; }
  const std::optional<Rect>& reset_button() const { return reset_; }
  const HeaderLayout& header() const { return header_; }
  // Why the last "Start custom" was refused; none after a start.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  void start(ScreenFrame& app, BenchmarkKind kind);

  std::optional<BenchmarkSettingsSelection> selection_;
  std::optional<std::string> refusal_;
  HeaderLayout header_;
  std::vector<ImGuiID> scroll_area_ids_;
  std::vector<SettingRowLayout> rows_;
  Rect start_;
  Rect back_;
  std::optional<Rect> reset_;
  bool take_focus_ = false;
};

// The settings a selection asks for: every setting the benchmark's definition
// lets the user adjust on `platform` (what the platform hides or locks stays
// the definition's), from `selection`.
orsane_core::RequestedSettings requested_settings(BenchmarkKind kind, orsane_core::RunKind type,
                                                  const BenchmarkSettingsSelection& selection,
                                                  orsane_core::PlatformKind platform);

}  // namespace orsane_ui
