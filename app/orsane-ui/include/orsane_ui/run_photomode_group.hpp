#pragma once
// The running photo mode's screen: what lies over the rendered picture. In
// the interactive state the playback buttons, the camera-controls help, the
// click-to-focus marker, the camera control panel, the interface buttons and
// the capture button; while a capture accumulates the flash and a progress
// ring; while paused the pause menu; in kiosk mode the kiosk layer first
// (`kiosk_mode_ui.hpp`). The pause menu and the help's body are the shared
// layouts of `panel_layouts.hpp`. The group drives the animation speed and pause
// toggles from its playback buttons and starts captures through the frame's
// photo-mode view.
//
// Render thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "orsane_ui/controller_pictures.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/panel_layouts.hpp"
#include "orsane_ui/photo_mode_controls.hpp"
#include "orsane_ui/score_plots.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace orsane_ui::kiosk_mode_ui {
class KioskSubmission;
}

namespace orsane_ui::run_photomode_group {

using control_panel_custom_widgets::ControlContext;
using control_panel_custom_widgets::ControlList;
using control_panel_custom_widgets::HeldDirections;
using score_plots::PlotPoint;
using score_plots::PowerSample;

// The overlays keep the result cells' gap (`result_cells::kTileGap`) from
// the screen's edges, and the play/pause button is as large as their
// playback buttons (`result_cells::kPlaybackButtonSize`); this is the size
// of its glyph.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kPlayButtonGlyph;  // 78f01ce7c8678360

// The panel's navigation state: the d-pad histories, the focused control, the tab.
struct ControlPanelState {
  HeldDirections held;
  std::uint64_t focused_control = 0;
  std::uint32_t selected_tab = 0;  // 0 view, 1 lens, 2 exposure
};

// The picked focus point: a ring fading out over 1.5 s unless pinned.
struct ClickToFocusState {
  using Clock = std::chrono::steady_clock;
  bool active = false;
  std::array<float, 3> point{};
  Clock::time_point since{};
  bool pinned = false;

  void set_point(std::array<float, 3> at, Clock::time_point now);
  std::optional<std::array<float, 3>> pinned_point() const;
  // A pinned marker is refreshed; an unpinned one older than 1.5 s ends.
  // True when it ended, so the next click picks again.
  bool update(Clock::time_point now);
};

// The marker's alpha `elapsed` after its point was set: 255 falling to 0 at 1.5 s.
std::uint8_t focus_marker_alpha(std::chrono::nanoseconds elapsed);

// The group's state, rebuilt each time the screen shows.
struct PhotoModeValues {
  ControlPanelState panel;
  float view_roll = 0.0F;
  float focal_length = 18.0F;
  float aperture = 2.4F;
  float shutter_speed = 0.0000625F;  // seconds
  float focus_distance = 1.0F;
  float sun_intensity_factor = 10.0F;
  float samples_per_pixel = 1.0F;
  float exposure_compensation = 0.0F;  // stops; the exposure pass's toggle, copied each frame
  bool precision_mode = false;
  bool show_grid = false;
  bool depth_of_field = false;
  bool auto_exposure = true;
  ClickToFocusState click_to_focus;
  std::int32_t speed = 1;
  bool playing = true;
  bool interface_hidden = false;
  bool camera_reset_requested = false;
  bool kiosk = false;
  bool light_mode = true;
  std::uint8_t flash = 0;

  // The values a newly shown screen starts from; the sun factor is the sky's toggle now.
  static PhotoModeValues shown();
};

// Value texts of the panel's sliders.
std::string whole_text(float value);  // rounded, never "-0"
std::string decimals_text(float value, int digits);
std::string aperture_text(float value);   // "f/2.4"
std::string shutter_text(float seconds);  // "1 / 250.00" below 1 s, "2.00" from 1 s

// The controls of `tab` in list order, bound to `values`; the panel's
// conditional controls come and go with the values they depend on.
ControlList tab_controls(std::uint32_t tab, PhotoModeValues& values, const ControlContext& context);
// Moves the focus up or down the list with wrapping, else keeps it within the list.
void move_focus(ControlPanelState& panel, std::size_t controls, bool up, bool down);
// Selects the previous tab on a left shoulder press, then the next on a right one, wrapping.
void switch_tab(ControlPanelState& panel, bool left, bool right);
// The panel's size in points: 400 x 300, or 300 x 0.3 of the screen's height handheld.
ImVec2 control_panel_size(bool handheld, float screen_height);

// Playback: a press of rewind, of fast forward, and the clamp after the buttons.
std::int32_t rewind_pressed(std::int32_t speed);
std::int32_t fast_forward_pressed(std::int32_t speed);
std::int32_t clamp_speed(std::int32_t speed);
// The flash after one frame's fade: 30 less, never below 0.
std::uint8_t fade_flash(std::uint8_t flash);
// The samples a capture accumulates: none without accumulation, else the
// panel's value truncated, 0 for a negative or NaN one, capped at 4294967295.
std::uint32_t capture_samples(bool accumulation, float samples_per_pixel);

// The kiosk power plot over the last 100 samples: none with fewer than 3 (or
// fewer than 2 points). Its y range starts at the lowest reading, not below 0.
struct PowerPlot {
  std::vector<PlotPoint> points;
  double span = 0.0;  // seconds
  double lower = 0.0;
  double upper = 0.0;
};
std::optional<PowerPlot> kiosk_power_plot(const std::vector<PowerSample>& samples);

// Keeps the group's camera values and the photo mode's cameras in step, once
// per frame at `now` (the frame clock) while the screen is not paused: the
// sequence is paused while the values are not `playing`; a picked point
// starts the focus marker and sets the focus distance, which a pinned marker
// keeps following; paused, the lens, exposure and roll values steer the free
// camera; playing (or on a camera reset) the free camera goes back to the
// sequence's and the values follow the sequence's camera.
void sync_camera(PhotoModeValues& values, orsane_app::PhotoModeView& view, ClickToFocusState::Clock::time_point now);

// The screen point (pixels) where `world_to_clip` shows `point` in `screen`;
// a point behind the camera lands far outside.
ImVec2 project_to_screen(const glm::mat4& world_to_clip, const std::array<float, 3>& point, const Rect& screen);

// The focus marker the last frame drew: its centre (pixels), its alpha and its lock button.
struct DrawnFocusMarker {
  ImVec2 centre{0, 0};
  std::uint8_t alpha = 0;
  Rect lock;
};

// A controller picture the last frame drew, and where (pixels).
struct DrawnPicture {
  controller_pictures::ControllerPicture picture;
  Rect rect;
};

class RunPhotoModeGroup final : public UiGroup {
 public:
  // `kiosk` holds the last kiosk upload's object id; none: this build uploads nothing.
  explicit RunPhotoModeGroup(std::shared_ptr<kiosk_mode_ui::KioskSubmission> kiosk = nullptr);
  ~RunPhotoModeGroup() override;

  bool is_visible(const ScreenFrame& app) const override;
  void update(ScreenFrame& app) override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  PhotoModeValues& values() { return values_; }
  // Where the last frame drew the panel, the capture button and the pause
  // menu's two buttons (pixels); empty when not drawn.
  const Rect& panel() const { return panel_; }
  const Rect& capture_button() const { return capture_; }
  const Rect& rewind_button() const { return rewind_; }
  const Rect& fast_forward_button() const { return fast_forward_; }
  const Rect& resume_button() const { return resume_; }
  const Rect& return_button() const { return return_; }
  // Where the last frame put the camera-controls help's text area and the
  // pause panel's parts (pixels); empty when not drawn.
  const Rect& camera_help() const { return camera_help_; }
  const PausePanelLayout& pause_layout() const { return pause_layout_; }
  bool capture_enabled() const { return values_.flash == 0; }
  // The controller pictures beside the controls, in controller mode only.
  const std::vector<DrawnPicture>& controller_pictures() const { return pictures_; }
  // Where the last frame drew the two interface buttons (hide, reset) and
  // the panel's three tabs (pixels); empty when not drawn.
  const std::vector<Rect>& interface_buttons() const { return interface_buttons_; }
  const std::vector<Rect>& panel_tabs() const { return tabs_; }
  const std::optional<DrawnFocusMarker>& focus_marker() const { return marker_; }
  // The playback and capture buttons ("rewind", "play", "forward",
  // "capture") the last frame lit because their controller button was held.
  const std::vector<std::string>& highlighted_buttons() const { return highlighted_; }

 private:
  void interactive(ScreenFrame& app, const Rect& screen);
  void control_panel(ScreenFrame& app, const Rect& screen, bool controller_mode);
  void camera_controls_help(const Rect& screen, bool controller_mode, bool free_camera);
  void playback(const ScreenFrame& app);
  // The shoulder buttons over the ends of the tab strip; the selected end's is green.
  void shoulder_marks(float tab_width);
  // Draws `picture` into `box` and keeps it for `controller_pictures`.
  void picture(controller_pictures::ControllerPicture picture, const Rect& box);
  void capture(ScreenFrame& app, const Rect& screen);
  void pause_menu(ScreenFrame& app, const Rect& screen);
  bool kiosk_layer(ScreenFrame& app, const Rect& screen);
  void record_power(const ScreenFrame& app);
  void focus_marker(const ScreenFrame& app, const Rect& screen);
  // A click in the scene, off every overlay, asks for a focus pick there.
  void click_to_focus(ScreenFrame& app, const Rect& screen);
  // In controller mode: whether the controller button `index` lights the button `id`.
  bool highlight_pressed(const ScreenFrame& app, const char* id, std::size_t index);

  std::shared_ptr<kiosk_mode_ui::KioskSubmission> kiosk_;
  PhotoModeValues values_;
  std::vector<PowerSample> power_;
  Rect panel_, capture_, rewind_, play_, fast_forward_, resume_, return_, camera_help_;
  std::vector<Rect> interface_buttons_, tabs_;
  std::vector<DrawnPicture> pictures_;
  bool controller_mode_ = false;  // this frame's
  std::optional<DrawnFocusMarker> marker_;
  std::vector<std::string> highlighted_;
  PausePanelLayout pause_layout_;
};

}  // namespace orsane_ui::run_photomode_group
