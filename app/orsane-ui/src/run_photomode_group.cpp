/*
 * Runs the photo mode screen: overlay buttons and sliders edit one shared set of values, which are
 * carried to the camera, the feature toggles and the capture. update() is the data half; it
 * records power samples and has sync_camera() copy lens values to or from the free camera,
 * depending on whether the sequence plays. ui() is the drawing half; it clears what the last frame
 * recorded and branches on the phase into pause menu, capture progress or interactive overlay. A
 * press in ui() mostly just changes the values, and the next update() applies them to the camera.
 * ui() reads the photo mode view without a test, so it relies on is_visible() being true.
 */
#include "orsane_ui/run_photomode_group.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include "orsane_benchmark_camera/photo_mode.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/kiosk_mode_ui.hpp"
#include "orsane_ui/panel_layouts.hpp"
#include "orsane_ui/photo_mode_panel.hpp"
#include "orsane_ui/qr.hpp"
#include "orsane_ui/result_cells.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_interface/plot.hpp"

namespace orsane_ui::run_photomode_group {

// Glyph size of the three playback buttons in points; playback() reads it on each draw, so a
// changed toggle shows in the next frame.
TAVIK_FEATURE_TOGGLE(kPlayButtonGlyph, "78f01ce7c8678360", 30.0F);

namespace {

namespace app = orsane_app;
namespace widgets = control_panel_custom_widgets;
using palette::rgb;
using tavik_feature_toggles::Json;

// Toggles of the renderer, the sky, the camera and the exposure pass, reached
// by identifier: not every program that shows this screen links them.
constexpr std::string_view kTimelineSpeed = "b88f11ef5e1703b4";
constexpr std::string_view kPauseAnimations = "43e57067fd006f6a";
constexpr std::string_view kSunIntensity = "fa9f3a30c94e3d08";
constexpr std::string_view kPrecisionCamera = "4ad9d3fd52a4c2b9";
constexpr std::string_view kDepthOfField = "5dd9190956a3675f";
constexpr std::string_view kExposureCompensation = "fe579c2b82330caf";
constexpr std::string_view kExposureMode = "3c9f3017083115ef";
// The exposure mode toggle is written as text, and these are the two texts the AUTO EXPOSURE
// switch sends.
constexpr const char* kAutoExposure = "AutoExposure";
constexpr const char* kCameraExposure = "CameraExposure";

// Time the focus marker takes to fade out. It equals the 1500 ms after which
// ClickToFocusState::update() ends an unpinned focus, so the marker reaches alpha 0 just as the
// focus ends; change the two together.
constexpr float kMarkerSeconds = 1.5F;
// The playback buttons' controller pictures: their size, and how far up and
// left of the button's corner they stand (points).
constexpr float kPlaybackPictureSize = 25.0F;
constexpr float kPlaybackPictureOffset = 8.0F;
// The shoulder buttons' marks over the tab strip: their width, and how far
// their bottom edge lies below the tabs' top (points).
constexpr float kShoulderMarkWidth = 40.0F;
constexpr float kShoulderMarkDrop = 7.0F;
// Number of newest samples the power plot uses. record_power() lets the history grow to twice this
// before cutting it back, so the front of the vector is erased only about once in a hundred
// samples.
constexpr std::size_t kPlotSamples = 100;
constexpr ImU32 kNearBlackGreen = rgb(0x07190B);

// Gives no value for a toggle that is not registered, which lets callers tell that case from a
// toggle holding any real value.
std::optional<Json> toggle_value(std::string_view id) {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [](const tavik_feature_toggles::DynFeatureToggle* toggle) -> std::optional<Json> {
        if (toggle == nullptr) return std::nullopt;
        return toggle->current_json();
      });
}

// Best effort: an absent toggle is skipped and the result of the write is dropped, so callers must
// not rely on the value having been taken.
void set_toggle(std::string_view id, const Json& value) {
  tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [&](tavik_feature_toggles::DynFeatureToggle* toggle) {
        if (toggle != nullptr) (void)toggle->set_from_json(value);
      });
}

// The fallback covers both an absent toggle and one whose value is not a number. A whole number in
// the JSON counts as a number and is converted.
float float_toggle(std::string_view id, float fallback) {
  const auto value = toggle_value(id);
  return value && value->is_number() ? value->get<float>() : fallback;
}

std::string text_of(const char* key) { return orsane_i18n::translate(key); }

// Bounding box of all scene views, or the whole area when there are none. Views from (0, 0) to
// (960, 1080) and from (960, 0) to (1920, 1080) give one box from (0, 0) to (1920, 1080). Starting
// from the first view keeps the origin out of the box unless a view touches it.
Rect screen_rect(const ScreenFrame& app) {
  if (app.scene_views.empty()) return Rect{app.area_min, app.area_max};
  Rect box{app.scene_views.front()[0], app.scene_views.front()[1]};
  for (const auto& view : app.scene_views) {
    box.min = ImVec2(std::min(box.min.x, view[0].x), std::min(box.min.y, view[0].y));
    box.max = ImVec2(std::max(box.max.x, view[1].x), std::max(box.max.y, view[1].y));
  }
  return box;
}

// The control keeps a pointer to `value`, so the referenced number must outlive the control.
// on_change stays unset here; tab_controls() adds it for the sliders that also write a toggle.
std::unique_ptr<widgets::SliderControl> slider(const char* key, float& value, float lo, float hi, double step,
                                               widgets::SliderScale scale, std::function<std::string(float)> format,
                                               widgets::ControlRules rules) {
  auto control = std::make_unique<widgets::SliderControl>();
  control->label = text_of(key);
  control->value = &value;
  control->format = std::move(format);
  control->step = step;
  control->min = lo;
  control->max = hi;
  control->scale = scale;
  control->rules = rules;
  return control;
}

// Like slider(), this stores a pointer to the caller's bool. `on_change` may be empty, as for SHOW
// GRID, where the bool itself is all that is needed.
std::unique_ptr<widgets::ToggleControl> toggle(const char* key, bool& value, std::function<void(bool)> on_change,
                                               widgets::ControlRules rules) {
  auto control = std::make_unique<widgets::ToggleControl>();
  control->label = text_of(key);
  control->value = &value;
  control->on_change = std::move(on_change);
  control->rules = rules;
  return control;
}

// The two named rule sets differ only in their first field. The depth of field switch and the
// focus distance slider pass their own pairs, both with false in the second field.
constexpr widgets::ControlRules kFixedWhilePlaying{false, true};
constexpr widgets::ControlRules kAlwaysEditable{true, true};

// A round button of `size` points with one glyph; true when pressed. A
// highlighted button shows the pressed look; `alpha` fades it.
bool round_button(const char* id, const char* glyph, float size, float glyph_size, bool enabled, Rect* where,
                  bool highlighted = false, std::uint8_t alpha = 255) {
  const float scale = points();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 extent(size * scale, size * scale);
  // Only the invisible hit area is put in the disabled state. The circle and glyph are drawn by
  // hand below and get their grey from `enabled`.
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::InvisibleButton(id, extent);
  // The hover and active queries refer to the last submitted item, so they must directly follow
  // the invisible button.
  const bool lit = ImGui::IsItemHovered() || ImGui::IsItemActive() || highlighted;
  ImGui::EndDisabled();
  const Rect rect{at, ImVec2(at.x + extent.x, at.y + extent.y)};
  // Filled in for a disabled button too, since callers place controller pictures and arcs by this
  // rectangle.
  if (where != nullptr) *where = rect;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre((rect.min.x + rect.max.x) / 2, (rect.min.y + rect.max.y) / 2);
  // Scales the colour's own alpha instead of replacing it: 128 faded by 127 gives 128 * 127 / 255
  // = 63. Multiplying first keeps the precision, and the product of two bytes fits easily in 32
  // bits.
  const auto faded = [alpha](ImU32 colour) {
    const ImU32 a = ((colour >> IM_COL32_A_SHIFT) & 0xFF) * alpha / 255;
    return (colour & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
  };
  // Disabled wins over lit, so a highlighted button that cannot be pressed is still grey.
  const ImU32 fill = !enabled ? palette::kGrey : lit ? palette::kOrange : palette::kBackgroundGreen;
  draw->AddCircleFilled(centre, extent.x / 2, faded(fill), 48);
  ImFont* font = face_font(Face::Regular);
  const ImVec2 text = font->CalcTextSizeA(glyph_size * scale, FLT_MAX, 0.0F, glyph);
  draw->AddText(font, glyph_size * scale, ImVec2(centre.x - text.x / 2, centre.y - text.y / 2), faded(palette::kWhite),
                glyph);
  return pressed && enabled;
}

// A d-pad or shoulder button as the toolkit's navigation reads the gamepad:
// held this frame, and pressed (held now, not in the frame before).
struct PadButton {
  bool held = false;
  bool pressed = false;
};
PadButton pad_button(ImGuiNavInput input) {
  const ImGuiIO& io = ImGui::GetIO();
  // ImGui sets the down duration to exactly 0 in the first frame an input is down and keeps it
  // negative while it is up, so the equality holds for one frame per press.
  return {io.NavInputs[input] > 0.0F, io.NavInputs[input] > 0.0F && io.NavInputsDownDuration[input] == 0.0F};
}

// The white arc of a speed button: `level` tenths of a turn from the side `direction` names.
void speed_arc(const Rect& button, std::int32_t level, bool counter_clockwise) {
  const float r = std::max(button.width(), button.height()) / 2 + 0.5F;
  const ImVec2 c((button.min.x + button.max.x) / 2, (button.min.y + button.max.y) / 2);
  // With +1 the arc starts at the right of the button and climbs over the top to the left; with -1
  // it is mirrored, starting at the left and running clockwise.
  const float s = counter_clockwise ? 1.0F : -1.0F;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Level 5 sweeps half a turn and level 10 closes the circle. Level 0 puts all the points on one
  // spot, an arc of no length.
  const float sweep = static_cast<float>(level) * (2.0F * IM_PI / 10.0F);
  constexpr int kSegments = 48;
  for (int i = 0; i <= kSegments; ++i) {
    const float a = sweep * static_cast<float>(i) / kSegments;
    draw->PathLineTo(ImVec2(c.x + s * r * std::cos(a), c.y - r * std::sin(a)));
  }
  draw->PathStroke(palette::kWhite, ImDrawFlags_None, 3.2F * points());
}

}  // namespace

// ---- click to focus -------------------------------------------------------

void ClickToFocusState::set_point(std::array<float, 3> at, Clock::time_point now) {
  // `pinned` is left alone, so picking another point while the lock is closed moves the lock to
  // the new point. Renewing `since` brings the marker back to full strength.
  active = true;
  point = at;
  since = now;
}

std::optional<std::array<float, 3>> ClickToFocusState::pinned_point() const {
  if (active && pinned) return point;
  return std::nullopt;
}

// Returns true once, in the call that ends the focus; later calls find it inactive and return
// false. sync_camera() uses that single true to arm the next pick.
bool ClickToFocusState::update(Clock::time_point now) {
  if (!active) return false;
  if (pinned) {
    // Renewing the start time on each call keeps a pinned marker from fading and gives it the full
    // 1.5 seconds again once it is unpinned.
    since = now;
    return false;
  }
  if (now - since > std::chrono::milliseconds(1500)) {
    active = false;
    return true;
  }
  return false;
}

// Linear fade from 255 to 0: after 0.75 s, t is 0.5 and 127.5 is cut to 127. The clamp also covers
// a negative elapsed time, which would otherwise exceed 255 and not fit the byte.
std::uint8_t focus_marker_alpha(std::chrono::nanoseconds elapsed) {
  const float t = std::chrono::duration<float>(elapsed).count() / kMarkerSeconds;
  const float alpha = std::clamp((1.0F - std::min(t, 1.0F)) * 255.0F, 0.0F, 255.0F);
  return static_cast<std::uint8_t>(alpha);
}

// ---- values and texts -----------------------------------------------------

PhotoModeValues PhotoModeValues::shown() {
  PhotoModeValues values;
  // The slider has to open at the value in force, so the toggle is read when the screen is shown;
  // 10 stands in when it is absent. The lens values are filled in later by sync_camera().
  values.sun_intensity_factor = float_toggle(kSunIntensity, 10.0F);
  return values;
}

// std::round takes halves away from zero, so 2.5 shows as 3 and -2.5 as -3.
std::string whole_text(float value) {
  const double rounded = std::round(static_cast<double>(value));
  return std::to_string(static_cast<long long>(rounded == 0.0 ? 0.0 : rounded));
}

std::string decimals_text(float value, int digits) {
  // The largest float has 39 digits before the point, so 64 characters hold it with its sign and
  // the one or two decimals asked for here.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, static_cast<double>(value));
  return text;
}

std::string aperture_text(float value) { return "f/" + decimals_text(value, 1); }

std::string shutter_text(float seconds) {
  // Times under a second are written as a fraction: 0.004 s becomes "1 / 250.00", while 1 s
  // becomes "1.00". The slider's lower end is above zero, which keeps the division finite.
  if (seconds < 1.0F) return "1 / " + decimals_text(1.0F / seconds, 2);
  return decimals_text(seconds, 2);
}

// Builds the controls of one tab anew for each frame, pointing into `values`. Which controls exist
// depends on the current values, so the list can be longer or shorter than in the last frame and a
// remembered focus index has to be checked with move_focus(). Any tab other than 0 and 1 gets the
// light and exposure controls.
ControlList tab_controls(std::uint32_t tab, PhotoModeValues& values, const ControlContext& context) {
  using widgets::SliderScale;
  ControlList list;
  const auto one = [](float v) { return decimals_text(v, 1); };
  if (tab == 0) {
    list.push_back(toggle(
        "PRECISION MODE", values.precision_mode, [](bool on) { set_toggle(kPrecisionCamera, on); },
        kFixedWhilePlaying));
    list.push_back(toggle("SHOW GRID", values.show_grid, {}, kAlwaysEditable));
    list.push_back(
        slider("VIEW ROLL", values.view_roll, -89, 89, 1, SliderScale::Symmetric, whole_text, kFixedWhilePlaying));
    // The sample count matters only to a renderer that accumulates frames; capture_samples()
    // returns 0 otherwise, so the slider would have no effect.
    if (context.accumulation) {
      list.push_back(slider("SAMPLES PER PIXEL", values.samples_per_pixel, 1, 1024, 1, SliderScale::Linear, whole_text,
                            kAlwaysEditable));
    }
  } else if (tab == 1) {
    list.push_back(
        slider("FOCAL LENGTH", values.focal_length, 8, 200, 1, SliderScale::Linear, one, kFixedWhilePlaying));
    list.push_back(
        slider("APERTURE", values.aperture, 1.2F, 32, 0.1, SliderScale::Linear, aperture_text, kFixedWhilePlaying));
    list.push_back(
        toggle("DEPTH OF FIELD", values.depth_of_field, [](bool on) { set_toggle(kDepthOfField, on); }, {true, false}));
    // The list is already built when the switch above is clicked, so the slider appears or goes in
    // the next frame.
    if (values.depth_of_field) {
      list.push_back(
          slider("FOCUS DISTANCE", values.focus_distance, 0.6F, 150, 0.1, SliderScale::Linear, one, {false, false}));
    }
  } else {
    auto sun = slider("SUN INTENSITY FACTOR", values.sun_intensity_factor, 0, 40, 1, SliderScale::Linear, whole_text,
                      kAlwaysEditable);
    // The slider changes the group's copy through its pointer; this passes the same number on to
    // the toggle, without which the picture would keep its old sun.
    sun->on_change = [](float v) { set_toggle(kSunIntensity, v); };
    list.push_back(std::move(sun));
    // The exposure pass's own value, edited through the group's copy.
    values.exposure_compensation = float_toggle(kExposureCompensation, values.exposure_compensation);
    auto exposure = slider("EXPOSURE COMPENSATION", values.exposure_compensation, -4, 4, 0.5, SliderScale::Symmetric,
                           one, kAlwaysEditable);
    // The copy is overwritten from the toggle each time this tab is built, so an edit has to reach
    // the toggle at once or it would be lost in the next frame.
    exposure->on_change = [](float v) { set_toggle(kExposureCompensation, v); };
    list.push_back(std::move(exposure));
    list.push_back(toggle(
        "AUTO EXPOSURE", values.auto_exposure,
        [](bool on) { set_toggle(kExposureMode, on ? kAutoExposure : kCameraExposure); }, kFixedWhilePlaying));
    // The range runs from 1/16000 s to 6 s. On a linear scale the times under a second would share
    // the first sixth of the track, hence the logarithmic one.
    if (!values.auto_exposure) {
      list.push_back(slider("SHUTTER SPEED", values.shutter_speed, 0.0000625F, 6, 0.0000625, SliderScale::Logarithmic,
                            shutter_text, kFixedWhilePlaying));
    }
  }
  return list;
}

// Leaves focused_control below `controls` whenever there is at least one control, and
// control_panel() indexes its list on the strength of that. Up wins when both are pressed.
void move_focus(ControlPanelState& panel, std::size_t controls, bool up, bool down) {
  if (controls == 0) {
    panel.focused_control = 0;
    return;
  }
  const std::uint64_t last = controls - 1;
  if (up) {
    // Wraps from the first control to the last. The inner minimum handles an index left over from
    // a longer list: with 4 controls a stale 7 becomes min(7, 4) - 1 = 3.
    panel.focused_control = panel.focused_control == 0 ? last : std::min(panel.focused_control, last + 1) - 1;
  } else if (down) {
    // A stale index past the end counts as the last one and wraps to the first.
    panel.focused_control = panel.focused_control >= last ? 0 : panel.focused_control + 1;
  } else {
    // Without a press the index is still clamped, since the list may have shrunk when a switch hid
    // a slider.
    panel.focused_control = std::min(panel.focused_control, last);
  }
}

// Cycles through tabs 0 to 2, wrapping at both ends. The two steps run one after the other, so
// pressing both leaves the tab where it was.
void switch_tab(ControlPanelState& panel, bool left, bool right) {
  if (left) panel.selected_tab = panel.selected_tab == 0 ? 2 : panel.selected_tab - 1;
  if (right) panel.selected_tab = panel.selected_tab >= 2 ? 0 : panel.selected_tab + 1;
}

// Takes and returns points, so the caller divides the pixel height by the scale first. A handheld
// screen 800 points high gets a panel of 300 by 240.
ImVec2 control_panel_size(bool handheld, float screen_height) {
  return handheld ? ImVec2(300.0F, 0.3F * screen_height) : ImVec2(400.0F, 300.0F);
}

// ---- playback and capture -------------------------------------------------

std::int32_t rewind_pressed(std::int32_t speed) { return std::min(speed, 0) - 1; }
// A press against the current direction does not step through zero but goes to the first step of
// the new one: forward from -4 gives 1 and rewind from 5 gives -1. With the direction it adds a
// step, 3 to 4 or -3 to -4.
std::int32_t fast_forward_pressed(std::int32_t speed) { return speed < 1 ? 1 : speed + 1; }
// Ten steps each way match speed_arc(), where level 10 is a full circle.
std::int32_t clamp_speed(std::int32_t speed) { return std::clamp(speed, -10, 10); }
// Called once per frame, so the length of the fade follows the frame rate: 255 drops by 30 to 15
// in eight calls and to 0 in the ninth. Testing before subtracting stops the byte from wrapping
// round.
std::uint8_t fade_flash(std::uint8_t flash) { return flash > 30 ? static_cast<std::uint8_t>(flash - 30) : 0; }

namespace {

// The camera help's shadow: a black disc of radius 300 points at alpha 100
// around `centre`, its edge feathered over 300 points (half inside, half
// outside), as one mesh of a solid centre and a fading ring.
void paint_help_shadow(ImDrawList* draw, ImVec2 centre, float scale) {
  constexpr int kSegments = 64;
  constexpr ImU32 kShade = IM_COL32(0, 0, 0, 100);
  constexpr ImU32 kClear = IM_COL32(0, 0, 0, 0);
  const float inner = 150.0F * scale;
  const float outer = 450.0F * scale;
  // Texture coordinates of a white texel, so the vertex colours show unchanged.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Each segment takes three triangles, one in the disc and two in the ring, hence 9 indices; the
  // vertices are the centre plus an inner and an outer one per segment. The counts must match
  // exactly what is written below.
  draw->PrimReserve(kSegments * 9, 1 + 2 * kSegments);
  // Read after the reservation, which may start a new vertex range and reset the index, and before
  // the first vertex is written, which advances it.
  const auto base = static_cast<ImDrawIdx>(draw->_VtxCurrentIdx);
  draw->PrimWriteVtx(centre, uv, kShade);
  for (int i = 0; i < kSegments; ++i) {
    const float angle = 2.0F * IM_PI * static_cast<float>(i) / kSegments;
    const ImVec2 dir(std::cos(angle), std::sin(angle));
    // Vertices alternate between inner and outer, so segment i finds its own at base + 1 + 2i and
    // the one after. The index loop below depends on this order.
    draw->PrimWriteVtx(ImVec2(centre.x + dir.x * inner, centre.y + dir.y * inner), uv, kShade);
    draw->PrimWriteVtx(ImVec2(centre.x + dir.x * outer, centre.y + dir.y * outer), uv, kClear);
  }
  for (int i = 0; i < kSegments; ++i) {
    // The last segment joins up with the first, closing the ring.
    const int next = (i + 1) % kSegments;
    const auto in_a = static_cast<ImDrawIdx>(base + 1 + 2 * i);
    const auto out_a = static_cast<ImDrawIdx>(in_a + 1);
    const auto in_b = static_cast<ImDrawIdx>(base + 1 + 2 * next);
    const auto out_b = static_cast<ImDrawIdx>(in_b + 1);
    // One disc triangle from the centre to the two inner points, then two triangles for the ring's
    // quad, where the alpha runs from 100 to 0.
    for (const ImDrawIdx index : {base, in_a, in_b, in_a, out_a, out_b, in_a, out_b, in_b}) draw->PrimWriteIdx(index);
  }
}

// A row of the camera help: a glyph of the icon font, or a controller picture
// fitted into a square of `picture` times the row size; the label is a
// translation key unless `untranslated`.
struct HelpRow {
  // Empty in a row that shows a controller picture; help_row() then takes the icon's width from
  // `picture`.
  std::string_view glyph;
  float picture = 0.0F;
  const char* label = "";
  bool untranslated = false;
  std::string_view picture_name = {};
};
constexpr float kKeyRowGap = 0.85F;  // times the row size, after each keyboard row
constexpr float kPadRowGap = 1.4F;   // after each gamepad row
constexpr std::array<HelpRow, 5> kFreeCameraKeyRows{{{"\uE336", 0.0F, "Rotate Camera"},
                                                     {"\uE334", 0.0F, "Focus Point"},
                                                     {"\uEE62", 0.0F, "W/A/S/D - Move Camera"},
                                                     {"\uE098", 0.0F, "Q/E - Crane Down / Up"},
                                                     {"\uEE74", 0.0F, "SpaceBar - Speed Boost"}}};
constexpr std::array<HelpRow, 6> kFreeCameraPadRows{{{{}, 1.1F, "Spline Camera Mode", false, "button_y"},
                                                     {{}, 1.1F, "Rotate Camera", false, "thumbstick_r"},
                                                     {{}, 1.1F, "Move Camera", false, "thumbstick_l"},
                                                     {{}, 0.9F, "Crane Up", false, "trigger_right"},
                                                     {{}, 0.9F, "Crane Down", false, "trigger_left"},
                                                     {{}, 1.1F, "Navigate Panel", false, "dpad"}}};
constexpr std::array<HelpRow, 1> kSplinePadRows{{{{}, 1.1F, "Fly around", true, "button_y"}}};

// One row right-aligned in the `width` pixels from `left`, its top at `y`:
// the icon at the row size (a controller picture in its square, kept in
// `pictures`), then the label at the text size, centred on the icon's line.
// Moves `y` past the row and `gap` times the row size.
void help_row(float left, float width, float& y, const CameraHelpSizes& size, const HelpRow& row, float gap,
              std::vector<DrawnPicture>& pictures) {
  const float scale = points();
  ImFont* font = face_font(Face::Regular);
  const float large = size.large_text * scale;
  const float small = size.small_text * scale;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const std::string label = row.untranslated ? std::string(row.label) : orsane_i18n::translate(row.label);
  const std::string_view glyph = row.glyph;
  // A glyph is as wide as the font draws it, a picture as wide as its square: a factor of 1.1 at a
  // row size of 20 pixels gives 22.
  const float icon_width = glyph.empty()
                               ? row.picture * large
                               : font->CalcTextSizeA(large, FLT_MAX, 0.0F, glyph.data(), glyph.data() + glyph.size()).x;
  const float label_width = font->CalcTextSizeA(small, FLT_MAX, 0.0F, label.c_str()).x;
  // A row wider than the space starts at the left edge and runs over on the right, rather than
  // starting outside the box.
  const float x = left + std::max(0.0F, width - icon_width - spacing - label_width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (!glyph.empty())
    draw->AddText(font, large, ImVec2(x, y), palette::kWhite, glyph.data(), glyph.data() + glyph.size());
  // When the name yields no picture the square stays blank, but the label keeps its place because
  // icon_width is already counted.
  if (const auto picture = controller_pictures::controller_picture(row.picture_name)) {
    // The square is centred on the line of the row's text.
    const float top = y + (large - icon_width) / 2;
    const Rect box{ImVec2(x, top), ImVec2(x + icon_width, top + icon_width)};
    pictures.push_back({*picture, controller_pictures::draw_controller_picture(*draw, *picture, box)});
  }
  const ImVec2 label_at(x + icon_width + spacing, y + (large - small) / 2);
  draw->AddText(font, small, label_at, palette::kWhite, label.c_str());
  // Text put straight into the draw list bypasses ImGui's text log, so the label is handed to it
  // explicitly.
  ImGui::LogRenderedText(&label_at, label.c_str());
  // A row size of 20 pixels with a gap of 0.85 moves the next row down by 37.
  y += large * (1.0F + gap);
}

}  // namespace

// Converts the slider's float to a count, cutting off the fraction. Converting NaN, a negative or
// a too large float to an unsigned integer is undefined, so those cases are settled first. A
// result of 0 also means that no progress ring is drawn during the capture.
std::uint32_t capture_samples(bool accumulation, float samples_per_pixel) {
  if (!accumulation || std::isnan(samples_per_pixel) || samples_per_pixel < 0.0F) return 0;
  // 4294967040 is the largest float below 2^32; the next one no longer fits, so anything above it
  // becomes the highest count.
  if (samples_per_pixel > 4294967040.0F) return 4294967295U;
  return static_cast<std::uint32_t>(samples_per_pixel);
}

// Plots the newest samples only, and nothing while fewer than three exist. The samples must be in
// time order, which record_power() ensures; otherwise the unsigned difference for the span could
// wrap.
std::optional<PowerPlot> kiosk_power_plot(const std::vector<PowerSample>& samples) {
  const std::size_t first = samples.size() > kPlotSamples ? samples.size() - kPlotSamples : 0;
  const std::vector<PowerSample> taken(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end());
  if (taken.size() < 3) return std::nullopt;
  PowerPlot plot;
  plot.span = static_cast<double>(taken.back().time_ns - taken.front().time_ns) / 1e9;
  plot.points = score_plots::power_plot_points(taken, 1);
  // The converted points are counted in their own right, because front() below needs at least one
  // and a line needs two.
  if (plot.points.size() < 2) return std::nullopt;
  double lo = plot.points.front().y, hi = plot.points.front().y;
  for (const PlotPoint& p : plot.points) {
    lo = std::min(lo, p.y);
    hi = std::max(hi, p.y);
  }
  // Power is not shown below zero, and the upper bound is held at or above the lower: values from
  // -3 to -1 give 0 and 0, not an inverted range.
  plot.lower = std::max(lo, 0.0);
  plot.upper = std::max(hi, plot.lower);
  return plot;
}

// ---- the group ------------------------------------------------------------

RunPhotoModeGroup::RunPhotoModeGroup(std::shared_ptr<kiosk_mode_ui::KioskSubmission> kiosk)
    : kiosk_(std::move(kiosk)) {}

RunPhotoModeGroup::~RunPhotoModeGroup() = default;

// Both conditions are needed: the screen can be current while there is no photo mode view, and the
// other methods read that view directly.
bool RunPhotoModeGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == app::ScreenKind::RunPhotoMode && app.photo_mode.has_value();
}

void RunPhotoModeGroup::on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  (void)app;
  // Each visit starts from fresh values and an empty power history, so edits and samples from an
  // earlier visit do not carry over.
  values_ = PhotoModeValues::shown();
  power_.clear();
}

void RunPhotoModeGroup::update(ScreenFrame& app) {
  // on_show() replaces the values as a whole, so the kiosk flag is set again on each update, ahead
  // of the early return.
  if (orsane_core::toggles::kKioskMode.get()) values_.kiosk = true;
  // The visibility test must come first, as it guards the access to the view. While paused,
  // neither the power history nor the camera moves on.
  if (!is_visible(app) || app.photo_mode->phase == app::PhotoModeView::Phase::Paused) return;
  record_power(app);
  // The frame clock is used as the time base here and in focus_marker(); both must read the same
  // one, or the marker's age would be meaningless.
  sync_camera(values_, *app.photo_mode, ClickToFocusState::Clock::time_point(app.clock.elapsed));
  // A reset is spent by one synchronisation. A request made before a pause stays set, because the
  // early return above skips this line.
  values_.camera_reset_requested = false;
}

// Decides who owns the lens. With the spline paused, the group's values are written to the free
// camera; while it plays, or for one call after a reset request, the sequence's camera is copied
// over both the free camera and the values. The focus picks are handled first, so that a new
// distance reaches the lens in the same call.
void sync_camera(PhotoModeValues& values, app::PhotoModeView& view, ClickToFocusState::Clock::time_point now) {
  using tavik_camera::Camera;
  const bool paused = !values.playing;
  if (view.set_spline_paused) view.set_spline_paused(paused);
  tavik_camera::CameraController* free = view.free_camera ? view.free_camera() : nullptr;
  // Reads the free camera through its pointer, so each use must first check that it is not null.
  const auto distance_to = [&](const std::array<float, 3>& point) {
    return glm::distance(glm::vec3(point[0], point[1], point[2]), Camera::position(*free));
  };
  // A picked point counts only while the spline is paused. The pick is re-armed even without a
  // free camera, so that a result nobody can use does not block the next click.
  if (paused && view.picked_point) {
    if (free != nullptr) {
      values.click_to_focus.set_point(*view.picked_point, now);
      values.focus_distance = distance_to(*view.picked_point);
    }
    if (view.rearm_focus_pick) view.rearm_focus_pick();
  }
  if (values.click_to_focus.update(now) && view.rearm_focus_pick) view.rearm_focus_pick();
  // The distance to a pinned point is measured again on each call, which holds the focus on it
  // while the camera moves. It overrides whatever the focus distance slider was set to.
  if (const auto pinned = values.click_to_focus.pinned_point(); pinned && free != nullptr) {
    values.focus_distance = distance_to(*pinned);
  }
  if (paused && !values.camera_reset_requested) {
    if (free == nullptr) return;
    free->lens.focal_length = values.focal_length;
    free->lens.focus_distance = values.focus_distance;
    free->lens.f_stop = values.aperture;
    // Under auto exposure the shutter time is read back from the lens, so switching to manual
    // starts the slider at the time last in use. In manual mode the slider's value goes the other
    // way.
    if (values.auto_exposure) {
      values.shutter_speed = free->lens.shutter_time;
    } else {
      free->lens.shutter_time = values.shutter_speed;
    }
    Camera::set_roll_degrees(*free, values.view_roll);
    return;
  }
  // Without a sequence camera there is nothing to copy, and the values stay as they are.
  if (view.active_camera == nullptr) return;
  // The free camera starts over where the sequence's camera stands.
  if (free != nullptr) *free = *view.active_camera;
  const tavik_camera::CameraLens& lens = view.active_camera->lens;
  values.focal_length = lens.focal_length;
  values.focus_distance = lens.focus_distance;
  values.aperture = lens.f_stop;
  values.shutter_speed = lens.shutter_time;
  // Manual exposure ends with play or a reset: the switch goes back on and the shutter speed has
  // just been replaced by the sequence's.
  values.auto_exposure = true;
  values.view_roll = Camera::roll_degrees(*view.active_camera);
}

// Maps clip space to screen pixels with y turned over, since clip space points up and the screen
// down. A clip position of x 1, y 1, w 2 gives 0.5 and 0.5, which on a 1920 by 1080 screen at the
// origin is (1440, 270).
ImVec2 project_to_screen(const glm::mat4& world_to_clip, const std::array<float, 3>& point, const Rect& screen) {
  const glm::vec4 clip = world_to_clip * glm::vec4(point[0], point[1], point[2], 1.0F);
  // A point behind the camera is divided by a tiny w and lands far off screen.
  const float w = clip.w > 0.00001F ? clip.w : 0.00001F;
  const float x = clip.x / w;
  const float y = clip.y / w;
  return ImVec2(screen.min.x + (x / 2 + 0.5F) * screen.width(), screen.min.y + (0.5F - y / 2) * screen.height());
}

void RunPhotoModeGroup::focus_marker(const ScreenFrame& app, const Rect& screen) {
  const ClickToFocusState& state = values_.click_to_focus;
  const app::PhotoModeView& view = *app.photo_mode;
  // The marker needs a live focus, a free camera and a projection; if one is missing, marker_
  // stays empty as ui() left it.
  if (!state.active || !view.free_camera || view.free_camera() == nullptr || !view.world_to_clip) return;
  const ImVec2 centre = project_to_screen(*view.world_to_clip, state.point, screen);
  const auto now = ClickToFocusState::Clock::time_point(app.clock.elapsed);
  const std::uint8_t alpha = focus_marker_alpha(now - state.since);
  const float scale = points();
  ImDrawList* layer = ImGui::GetForegroundDrawList();
  // The foreground list covers the whole display, so the ring is clipped to the screen in case its
  // point projects outside.
  layer->PushClipRect(screen.min, screen.max, true);
  layer->AddCircle(centre, 20.0F * scale, IM_COL32(255, 255, 255, alpha), 48, 2.0F * scale);
  layer->PopClipRect();
  // The lock button's region, 20 points right of and below the centre.
  DrawnFocusMarker drawn{centre, alpha, {}};
  ImGui::SetNextWindowPos(ImVec2(centre.x + 20.0F * scale, centre.y + 20.0F * scale));
  StylePush style;
  // Without padding the button's corner sits exactly at the window position set above.
  style.var(ImGuiStyleVar_WindowPadding, ImVec2(0, 0)).color(ImGuiCol_WindowBg, 0);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoBackground;
  if (ImGui::Begin("Click To Focus Lock", nullptr, kFlags)) {
    if (round_button("lock", state.pinned ? "\uE308" : "\uE30A", 25, 15, true, &drawn.lock, false, alpha)) {
      // Takes effect in the next update(), which then renews the start time or lets the fade run.
      values_.click_to_focus.pinned = !values_.click_to_focus.pinned;
    }
  }
  // ImGui wants End() for each Begin(), whatever Begin() returned, so it stays outside the
  // condition.
  ImGui::End();
  marker_ = drawn;
}

void RunPhotoModeGroup::click_to_focus(ScreenFrame& app, const Rect& screen) {
  app::PhotoModeView& view = *app.photo_mode;
  // Focus is picked only while the spline is paused; during play sync_camera() would overwrite the
  // distance anyway.
  if (values_.playing || !view.request_focus_pick || !ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return;
  // A click on an overlay is the overlay's.
  const ImGuiWindow* hovered = GImGui->HoveredWindow;
  // Comparing the root window makes a click in a child window count as one in its parent. No
  // hovered window at all is accepted as well.
  if (hovered != nullptr && std::string_view(hovered->RootWindow->Name) != app::kSceneViewWindow) return;
  const ImVec2 at = ImGui::GetIO().MousePos;
  // The far edges are excluded, so the fractions passed on start at 0 and stay below 1. On a
  // screen 1920 wide starting at 0, x = 480 gives 0.25.
  if (at.x < screen.min.x || at.y < screen.min.y || at.x >= screen.max.x || at.y >= screen.max.y) return;
  (void)view.request_focus_pick({(at.x - screen.min.x) / screen.width(), (at.y - screen.min.y) / screen.height()});
}

// Besides answering, it records the button's name in highlighted_, so call it once per button and
// frame, and only where the button will really look lit. An index beyond the reported buttons
// counts as not held.
bool RunPhotoModeGroup::highlight_pressed(const ScreenFrame& app, const char* id, std::size_t index) {
  if (!controller_mode_ || index >= app.gamepad_held.size() || !app.gamepad_held[index]) return false;
  highlighted_.emplace_back(id);
  return true;
}

void RunPhotoModeGroup::record_power(const ScreenFrame& app) {
  if (app.metrics == nullptr) return;
  const auto& m = *app.metrics;
  // The reading for the chip is preferred and the general one is used only in its absence; with
  // neither, no sample is added.
  const std::optional<double> watts = m.soc_power_usage_in_w ? m.soc_power_usage_in_w : m.power_usage_in_w;
  if (!watts) return;
  // Widened to 64 bits before the multiplication, since a billion times the seconds would overflow
  // 32 bits after four seconds.
  const std::uint64_t time = static_cast<std::uint64_t>(m.timestamp.duration.secs) * 1'000'000'000ULL +
                             static_cast<std::uint64_t>(m.timestamp.duration.nanos);
  // The same metrics can be seen in several frames. Requiring a later time adds each reading once
  // and keeps the history strictly ascending, as the plot's span needs.
  if (!power_.empty() && power_.back().time_ns >= time) return;
  power_.push_back(PowerSample{PowerSample::Kind::Power, watts, 0.0, time});
  // Only the last samples are ever plotted.
  if (power_.size() > 2 * kPlotSamples) power_.erase(power_.begin(), power_.end() - kPlotSamples);
}

void RunPhotoModeGroup::ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  // Everything recorded about the last frame is cleared before the phase is looked at, so an
  // element not drawn this time has an empty rectangle rather than an old one.
  panel_ = capture_ = rewind_ = play_ = fast_forward_ = resume_ = return_ = camera_help_ = Rect{};
  interface_buttons_.clear();
  tabs_.clear();
  pictures_.clear();
  highlighted_.clear();
  marker_.reset();
  pause_layout_ = PausePanelLayout{};
  const Rect screen = screen_rect(app);
  switch (app.photo_mode->phase) {
    case app::PhotoModeView::Phase::Restarting: return;
    case app::PhotoModeView::Phase::Paused: pause_menu(app, screen); return;
    case app::PhotoModeView::Phase::Capturing: {
      // interactive() does not run during a capture, so the flash it started has to be faded here.
      values_.flash = fade_flash(values_.flash);
      ImDrawList* foreground = ImGui::GetForegroundDrawList();
      if (values_.flash != 0) foreground->AddRectFilled(screen.min, screen.max, IM_COL32(255, 255, 255, values_.flash));
      const app::PhotoModeView& view = *app.photo_mode;
      // Zero samples means there is no progress to show, and the test also guards the division
      // below.
      if (view.capture_samples != 0) {
        const ImU32 ring = values_.light_mode ? palette::kBackgroundGreen : kNearBlackGreen;
        const ImVec2 c((screen.min.x + screen.max.x) / 2, (screen.min.y + screen.max.y) / 2);
        const float r = 80.0F * points();
        // The full circle is drawn first as a faint track, in the ring's colour with its alpha
        // replaced by 100.
        foreground->AddCircle(c, r, (ring & 0x00FFFFFF) | (100U << IM_COL32_A_SHIFT), 64, 12.0F * points());
        // Despite the name this is an angle in degrees: 32 of 128 frames give 90.
        const float fraction =
            static_cast<float>(view.accumulated_frames) / static_cast<float>(view.capture_samples) * 360.0F;
        // The start angle is a quarter turn, which is the bottom of the circle because y points
        // down; from there the arc grows clockwise. The last factor turns degrees into radians.
        foreground->PathArcTo(c, r, 1.5707964F, 1.5707964F + fraction * 0.017453292F, 64);
        foreground->PathStroke(ring, ImDrawFlags_None, 12.0F * points());
      }
      return;
    }
    case app::PhotoModeView::Phase::Interactive: interactive(app, screen); return;
  }
}

void RunPhotoModeGroup::interactive(ScreenFrame& app, const Rect& screen) {
  const bool controller_mode = values_.kiosk && app.navigation_active;
  // Kept for playback(), capture() and highlight_pressed(), which do not get it as an argument, so
  // it must be set before they run.
  controller_mode_ = controller_mode;
  // While the download window is up, nothing below is drawn or handled, and the flash and the
  // timeline toggles stay as they were.
  if (values_.kiosk && kiosk_layer(app, screen)) return;
  if (values_.show_grid) {
    orsane_benchmark_camera::draw_rule_of_thirds(*ImGui::GetForegroundDrawList(), screen.min.x, screen.min.y,
                                                 screen.max.x, screen.max.y, ImGui::GetIO().DisplayFramebufferScale.x);
  }
  focus_marker(app, screen);
  // Faded before the capture button is drawn, because capture() uses the value to decide whether
  // the button is enabled.
  values_.flash = fade_flash(values_.flash);
  const float margin = result_cells::kTileGap.get();
  if (!values_.interface_hidden) {
    show_anchored_area(screen, "Spline Control Buttons", Anchor::Start, Anchor::End, ImVec2(margin, margin),
                       [&] { playback(app); });
    // playback() steps the speed without a limit, so it is clamped before it goes to the timeline.
    values_.speed = clamp_speed(values_.speed);
    // A paused timeline gets speed 0 while the chosen speed stays in the values, so play resumes
    // at the same rate.
    set_toggle(kTimelineSpeed, values_.playing ? static_cast<float>(values_.speed) : 0.0F);
    set_toggle(kPauseAnimations, !values_.playing);
    // While the spline plays, only a controller has something to say: with
    // keys and the mouse no help box shows rather than an empty one.
    if (!values_.playing || controller_mode) camera_controls_help(screen, controller_mode, !values_.playing);
    control_panel(app, screen, controller_mode);
  }
  // The interface and camera-reset buttons, always drawn.
  show_anchored_area(screen, "Interface Buttons", Anchor::End, Anchor::Centre, ImVec2(margin, -20.0F), [&] {
    Rect hide, reset;
    if (round_button("hide", values_.interface_hidden ? "\uE224" : "\uE220", 50, 25, true, &hide)) {
      // The panel and the playback buttons were drawn or skipped above, so the change shows in the
      // next frame.
      values_.interface_hidden = !values_.interface_hidden;
    }
    if (round_button("reset", "\uE038", 50, 25, true, &reset)) values_.camera_reset_requested = true;
    interface_buttons_ = {hide, reset};
  });
  if (controller_mode) {
    // Each button's controller button beside it, on the side towards the screen.
    using controller_pictures::ControllerPicture;
    const float side = 20.0F * points();
    const float gap = 4.0F * points();
    // In the order in which interface_buttons_ was filled: hide, then reset. The loop pairs the
    // two lists by index, so both must change together.
    const std::array<ControllerPicture, 2> shown{ControllerPicture::ButtonA, ControllerPicture::ThumbstickPressRight};
    for (std::size_t i = 0; i < interface_buttons_.size(); ++i) {
      const Rect& button = interface_buttons_[i];
      const float top = (button.min.y + button.max.y) / 2 - side / 2;
      picture(shown[i], Rect{ImVec2(button.min.x - gap - side, top), ImVec2(button.min.x - gap, top + side)});
    }
  }
  show_anchored_area(screen, "Capture Button", Anchor::Start, Anchor::Centre, ImVec2(margin, 0.0F),
                     [&] { capture(app, screen); });
  click_to_focus(app, screen);
  // Tested again after capture(), which may just have set it to 255, so the flash appears in the
  // very frame of the press.
  if (values_.flash != 0) {
    ImGui::GetForegroundDrawList()->AddRectFilled(screen.min, screen.max, IM_COL32(255, 255, 255, values_.flash));
  }
}

void RunPhotoModeGroup::camera_controls_help(const Rect& screen, bool controller_mode, bool free_camera) {
  const float margin = result_cells::kTileGap.get();
  const float scale = points();
  const CameraHelpSizes sizes = camera_help_sizes();
  const ImVec2 box(sizes.box.x * scale, sizes.box.y * scale);
  // A soft dark glow fading into the corner behind the text.
  show_anchored_area(screen, "Camera Controls Shadow", Anchor::End, Anchor::Start, ImVec2(margin, margin), [&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The centre lies 200 points above the area's top edge, so only the lower part of the disc
    // falls behind the text.
    paint_help_shadow(ImGui::GetWindowDrawList(), ImVec2(at.x + 50.0F * scale, at.y - 200.0F * scale), scale);
    ImGui::Dummy(box);
  });
  camera_help_ =
      show_anchored_area(screen, "Camera Controls Text", Anchor::End, Anchor::Start, ImVec2(margin, margin), [&] {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        float y = at.y;
        const auto rows = [&](std::span<const HelpRow> list, float gap) {
          // The returned function outlives this call, so `list` and `gap` are copied. `y` is
          // shared by reference, which lets a second list continue below the first.
          return [&, list, gap](const CameraHelpSizes& size) {
            for (const HelpRow& row : list) help_row(at.x, box.x, y, size, row, gap, pictures_);
          };
        };
        // While the spline plays, only a controller has something to say.
        camera_help_body(
            free_camera,
            rows(controller_mode ? std::span<const HelpRow>(kFreeCameraPadRows)
                                 : std::span<const HelpRow>(kFreeCameraKeyRows),
                 controller_mode ? kPadRowGap : kKeyRowGap),
            rows(controller_mode ? std::span<const HelpRow>(kSplinePadRows) : std::span<const HelpRow>{}, kPadRowGap));
        ImGui::SetCursorScreenPos(at);
        // The rows go straight to the draw list and do not move ImGui's layout, so their space is
        // reserved here: the box's height, or more if the rows ran past it.
        ImGui::Dummy(ImVec2(box.x, std::max(box.y, y - at.y)));
      });
}

void RunPhotoModeGroup::playback(const ScreenFrame& app) {
  const float size = result_cells::kPlaybackButtonSize.get();
  const float glyph = kPlayButtonGlyph.get();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12.0F * points(), 0.0F));
  // Lit while their controller buttons are held: X, Y and B.
  if (round_button("rewind", "\uE6A8", size, glyph, true, &rewind_, highlight_pressed(app, "rewind", 3))) {
    values_.speed = rewind_pressed(values_.speed);
  }
  // Uses the speed after the press, so -3 lights three tenths at once. A forward speed leaves this
  // arc empty.
  speed_arc(rewind_, values_.speed < 0 ? -values_.speed : 0, true);
  ImGui::SameLine();
  if (round_button("play", values_.playing ? "\uE39E" : "\uE3D0", size, glyph, true, &play_,
                   highlight_pressed(app, "play", 2))) {
    values_.playing = !values_.playing;
  }
  ImGui::SameLine();
  if (round_button("forward", "\uE6A6", size, glyph, true, &fast_forward_, highlight_pressed(app, "forward", 1))) {
    values_.speed = fast_forward_pressed(values_.speed);
  }
  // A press at speed 10 makes it 11 until interactive() clamps it, so the level is capped at a
  // full circle here.
  speed_arc(fast_forward_, std::min(10, values_.speed >= 1 ? values_.speed : 0), false);
  ImGui::PopStyleVar();
  if (controller_mode_) {
    // The controller button of each, over the button's top-left corner.
    using controller_pictures::ControllerPicture;
    // Drawn after all three buttons, so the pictures lie on top of them.
    const float side = kPlaybackPictureSize * points();
    const float offset = kPlaybackPictureOffset * points();
    const std::array<std::pair<ControllerPicture, const Rect*>, 3> shown{
        {{ControllerPicture::ButtonX, &rewind_},
         {ControllerPicture::ButtonY, &play_},
         {ControllerPicture::ButtonB, &fast_forward_}}};
    for (const auto& [which, button] : shown) {
      const ImVec2 at(button->min.x - offset, button->min.y - offset);
      picture(which, Rect{at, ImVec2(at.x + side, at.y + side)});
    }
  }
}

void RunPhotoModeGroup::shoulder_marks(float tab_width) {
  using controller_pictures::ControllerPicture;
  // The marks are placed by the first and last tab, so control_panel() must have recorded all
  // three rectangles first.
  if (tabs_.size() != 3) return;
  const float scale = points();
  const float width = kShoulderMarkWidth * scale;
  // The green variant appears on the left mark at the first tab and on the right mark at the last;
  // otherwise the marks are white.
  const ControllerPicture left =
      values_.panel.selected_tab == 0 ? ControllerPicture::BumperLeftGreen : ControllerPicture::BumperLeftWhite;
  const ControllerPicture right =
      values_.panel.selected_tab == 2 ? ControllerPicture::BumperRightGreen : ControllerPicture::BumperRightWhite;
  const float bottom = tabs_.front().min.y + kShoulderMarkDrop * scale;
  const auto box = [&](ControllerPicture which, float x) {
    // The width is fixed and the height follows from the picture, so both marks share a bottom
    // line whatever their proportions.
    const float height = controller_pictures::picture_height(which, width);
    return Rect{ImVec2(x, bottom - height), ImVec2(x + width, bottom)};
  };
  // Drawn over the card, which they stand out above.
  ImGui::PushClipRect(ImVec2(-FLT_MAX, -FLT_MAX), ImVec2(FLT_MAX, FLT_MAX), false);
  // Set in from the outer ends by a tenth of a tab: for a panel 400 points wide a tab is about 133
  // and the inset about 13.
  picture(left, box(left, tabs_.front().min.x + tab_width / 10));
  picture(right, box(right, tabs_.back().max.x - tab_width / 10 - width));
  ImGui::PopClipRect();
}

// Draws into whichever window is current and keeps the result in pictures_, so it has to be called
// between a clear in ui() and the end of the frame's drawing.
void RunPhotoModeGroup::picture(controller_pictures::ControllerPicture picture, const Rect& box) {
  pictures_.push_back(
      {picture, controller_pictures::draw_controller_picture(*ImGui::GetWindowDrawList(), picture, box)});
}

void RunPhotoModeGroup::capture(ScreenFrame& app, const Rect& screen) {
  (void)screen;
  // Lit while the view button is held, unless the flash disables it.
  const bool lit = values_.flash == 0 && highlight_pressed(app, "capture", 8);
  // Disabled until the flash has faded completely, so a second capture cannot be started from here
  // in those frames.
  const bool pressed = round_button("capture", "\uE1D8", 60, 35, values_.flash == 0, &capture_, lit);
  if (controller_mode_) {
    // The view button, 1.5 points above and left of the button's corner.
    const float side = 20.0F * points();
    const ImVec2 at(capture_.min.x - 1.5F * points(), capture_.min.y - 1.5F * points());
    picture(controller_pictures::ControllerPicture::View, Rect{at, ImVec2(at.x + side, at.y + side)});
  }
  if (!pressed) return;
  values_.flash = 255;
  const app::PhotoModeView& view = *app.photo_mode;
  // The samples are passed as a count, with 0 when the view does not accumulate.
  if (view.begin_capture) view.begin_capture(capture_samples(view.accumulation, values_.samples_per_pixel));
}

void RunPhotoModeGroup::control_panel(ScreenFrame& app, const Rect& screen, bool controller_mode) {
  const bool handheld = handheld_mode();
  const ImVec2 size = control_panel_size(handheld, screen.height() / points());
  const float margin = result_cells::kTileGap.get();
  const float scale = points();
  // Remembered so that a change by click or by shoulder button is noticed after the panel is
  // drawn, and the focus can return to the first control.
  const std::uint32_t tab_before = values_.panel.selected_tab;
  panel_ = show_anchored_area(screen, "Camera controls panel", Anchor::End, Anchor::End, ImVec2(0, 0), [&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 card_max(at.x + size.x * scale, at.y + size.y * scale);
    ImGui::GetWindowDrawList()->AddRectFilled(
        at, card_max, values_.light_mode ? palette::kWhite : palette::kBackgroundGreen, 10.0F * scale);
    // Three abutting tabs, then the selected tab's controls.
    const float tab_width = size.x * scale / 3;
    static constexpr const char* kTabGlyphs[] = {"\uE10E", "\uE00A", "\uE5B6"};
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    for (std::uint32_t tab = 0; tab < 3; ++tab) {
      if (tab != 0) ImGui::SameLine();
      // Taken before the button is handled: after a click the tab colours follow one frame later,
      // while the controls below already belong to the new tab.
      const bool selected = tab == values_.panel.selected_tab;
      StylePush style;
      style
          .color(ImGuiCol_Button, selected ? (values_.light_mode ? palette::kWhite : palette::kBackgroundGreen)
                                           : (values_.light_mode ? palette::kBackgroundGreen : kNearBlackGreen))
          .color(ImGuiCol_ButtonHovered, palette::kBackgroundGreen)
          .color(ImGuiCol_ButtonActive, palette::kBackgroundGreen)
          .color(ImGuiCol_Text, selected ? palette::kOrange : palette::kWhite);
      ImGui::PushID(static_cast<int>(tab));
      if (ImGui::Button(kTabGlyphs[tab], ImVec2(tab_width, 45.0F * scale))) values_.panel.selected_tab = tab;
      tabs_.push_back(Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
    if (controller_mode) {
      shoulder_marks(tab_width);
      switch_tab(values_.panel, pad_button(ImGuiNavInput_FocusPrev).pressed,
                 pad_button(ImGuiNavInput_FocusNext).pressed);
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x + 50.0F * scale, ImGui::GetCursorScreenPos().y + 20.0F * scale));
    // The controls fill the card less 50 points on either side: the area's
    // own content reaches the outer margin past the card's right edge, where
    // the card's clip cut the switches and the sliders' ends.
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    // These two bounds belong to the whole area, so the originals are saved here and put back once
    // the controls are drawn.
    const float content_right = area->ContentRegionRect.Max.x, work_right = area->WorkRect.Max.x;
    area->ContentRegionRect.Max.x = area->WorkRect.Max.x = card_max.x - 50.0F * scale;
    ImGui::BeginGroup();
    ImGui::PushItemWidth(size.x * scale - 100.0F * scale);
    ImGui::PushClipRect(at, card_max, true);
    ImGui::Dummy(ImVec2(size.x * scale - 100.0F * scale - margin * scale, 0.0F));
    const ControlContext drawn{handheld ? 10.0F : 12.0F,
                               control_panel::kLayoutWidth.get(),
                               control_panel::kLayoutOffset.get(),
                               values_.light_mode,
                               values_.playing,
                               app.photo_mode->accumulation,
                               controller_mode};
    StylePush text;
    text.color(ImGuiCol_Text, values_.light_mode ? palette::kBackgroundGreen : palette::kWhite);
    // Must follow the tab buttons and switch_tab(), so that a new tab's controls show at once. The
    // controls point into values_, which outlives this list.
    ControlList controls = tab_controls(values_.panel.selected_tab, values_, drawn);
    if (controller_mode) {
      move_focus(values_.panel, controls.size(), pad_button(ImGuiNavInput_DpadUp).pressed,
                 pad_button(ImGuiNavInput_DpadDown).pressed);
      // move_focus() has just brought the index into range, so only the empty list needs a test.
      if (!controls.empty()) controls[values_.panel.focused_control]->set_focused(true);
    }
    for (auto& control : controls) {
      if (control->is_focused()) {
        // The controls are rebuilt each frame and remember nothing, so how long a direction has
        // been held is kept in the panel state.
        values_.panel.held.record(pad_button(ImGuiNavInput_DpadLeft).held, pad_button(ImGuiNavInput_DpadRight).held);
        // Navigation runs before drawing, so the control shows its new value in the same frame.
        control->navigate(values_.panel.held, drawn);
      }
      control->ui(drawn);
    }
    ImGui::PopClipRect();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // Restored before the final Dummy, which sizes the area for the card and its margin.
    area->ContentRegionRect.Max.x = content_right;
    area->WorkRect.Max.x = work_right;
    // The card takes its whole size, and the margin to the screen's edges.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2((size.x + margin) * scale, (size.y + margin) * scale));
  });
  // The card without its outer margin.
  panel_.max = ImVec2(panel_.max.x - margin * scale, panel_.max.y - margin * scale);
  if (values_.panel.selected_tab != tab_before) values_.panel.focused_control = 0;
  // The colour scheme button is offered only without a controller.
  if (!controller_mode) {
    show_anchored_area(screen, "Toggle dark mode button", Anchor::End, Anchor::End, ImVec2(size.x + margin, margin),
                       [&] {
                         if (round_button("scheme", values_.light_mode ? "\uE330" : "\uE472", 30, 15, true, nullptr)) {
                           values_.light_mode = !values_.light_mode;
                         }
                       });
  }
}

void RunPhotoModeGroup::pause_menu(ScreenFrame& app, const Rect& screen) {
  const bool handheld = handheld_mode();
  const float scale = points();
  const ImVec2 size =
      handheld ? ImVec2(400.0F * scale, 0.8F * screen.height()) : ImVec2(600.0F * scale, 300.0F * scale);
  ImGui::SetNextWindowPos(ImVec2((screen.min.x + screen.max.x) / 2, (screen.min.y + screen.max.y) / 2),
                          ImGuiCond_Always, ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSize(size);
  StylePush style;
  style.color(ImGuiCol_WindowBg, palette::kWhite)
      .color(ImGuiCol_Text, palette::kDarkGreen)
      .var(ImGuiStyleVar_WindowPadding, ImVec2(25.0F * scale, 25.0F * scale))
      .var(ImGuiStyleVar_WindowRounding, 15.0F * scale);
  if (ImGui::Begin("Photo mode paused", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    // In kiosk mode a visitor may resume but not leave; the flag disables the button and is tested
    // again when its click is handled.
    const bool may_leave = !orsane_core::toggles::kKioskMode.get();
    // Filled in by the callback that pause_panel() is given, and read only after it has returned.
    ButtonResponse resume, leave;
    const auto buttons = [&] {
      // Each button fits its text with a padding of 25 by 15 points.
      const std::string resume_text = text_of("resume");
      const std::string leave_text = text_of("return_to_start");
      // Text is measured in pixels, so it is turned into points before the padding is added: 80
      // pixels at a scale of 2 give 40 + 50 = 90 points.
      const auto padded = [](const std::string& text) {
        return ImVec2(ImGui::CalcTextSize(text.c_str()).x / points() + 50.0F, ImGui::GetFontSize() / points() + 30.0F);
      };
      resume = primary_button(resume_text, padded(resume_text), true, toggle_look(true));
      ImGui::SameLine();
      leave = primary_button(leave_text, padded(leave_text), may_leave, accent_look());
    };
    pause_layout_ = pause_panel(
        {text_of("photo_mode_paused"), text_of("Are you sure you want to quit?"), handheld ? 11.0F : 15.0F, buttons});
    resume_ = resume.rect;
    return_ = leave.rect;
    if (resume.clicked && app.photo_mode->resume) app.photo_mode->resume();
    // Leaving is posted as an event to the flow rather than carried out here, so the screen does
    // not change in the middle of its own drawing code.
    if (leave.clicked && may_leave && app.flow != nullptr) {
      app.flow->post(app::AppEvent::of(app::AppEventKind::ReturnToStart));
    }
  }
  ImGui::End();
}

// Returns true when the download window takes the place of the whole overlay. Otherwise it draws
// the logo, the header line and, unless the interface is hidden, the power plot, and lets
// interactive() go on.
bool RunPhotoModeGroup::kiosk_layer(ScreenFrame& app, const Rect& screen) {
  const float scale = points();
  if (kiosk_ != nullptr) {
    if (const std::optional<std::string> oid = kiosk_->object_id()) {
      const ImVec2 size = handheld_mode() ? ImVec2(0.8F * screen.width(), 0.93F * screen.height())
                                          : ImVec2(800.0F * scale, 550.0F * scale);
      ImGui::SetNextWindowPos(ImVec2((screen.min.x + screen.max.x) / 2, (screen.min.y + screen.max.y) / 2),
                              ImGuiCond_Always, ImVec2(0.5F, 0.5F));
      ImGui::SetNextWindowSize(size);
      StylePush style;
      style.color(ImGuiCol_WindowBg, palette::kWhite).color(ImGuiCol_Text, palette::kDarkGreen);
      if (ImGui::Begin("Kiosk download", nullptr,
                       ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
        logo_header(text_of("DOWNLOAD YOUR PHOTO!"));
        const float space = (handheld_mode() ? 5.0F : 20.0F) * scale;
        ImGui::Dummy(ImVec2(0.0F, space));
        const float close_height = 50.0F * scale;
        // The largest square that still leaves room for the gap and the buttons beneath: with 700
        // by 450 pixels left at scale 1 and a gap of 20, the side is min(700, 450 - 50 - 20) =
        // 380.
        const float side =
            std::min(ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y - close_height - space);
        // Centres the square by half of the spare width, 160 pixels in a space of 700 with a side
        // of 380.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - side) / 2);
        ImGui::BeginChild("qr", ImVec2(side, side), false, ImGuiWindowFlags_NoBackground);
        kiosk_mode_ui::kiosk_download_qr(*oid);
        ImGui::EndChild();
        ImGui::Dummy(ImVec2(0.0F, space));
        kiosk_mode_ui::kiosk_download_buttons(*kiosk_, app.navigation_active);
      }
      ImGui::End();
      return true;
    }
  }
  show_anchored_area(screen, "kiosk_mode_logo", Anchor::Start, Anchor::Start, ImVec2(0, 0),
                     [&] { logo_image(screen.width() * (handheld_mode() ? 0.09F : 0.11F)); });
  ImFont* font = face_font(Face::Regular);
  const char* header = "RAY-TRACED BENCHMARKING";
  const ImVec2 extent = font->CalcTextSizeA(20.0F * scale, FLT_MAX, 0.0F, header);
  ImGui::GetForegroundDrawList()->AddText(
      font, 20.0F * scale,
      ImVec2(screen.min.x + screen.width() / 2 - extent.x / 2, screen.max.y - extent.y - 10.0F * scale),
      palette::kWhite, header);
  if (!values_.interface_hidden) {
    if (const std::optional<PowerPlot> plot = kiosk_power_plot(power_)) {
      show_anchored_area(screen, "kiosk_mode_plot_area", Anchor::Centre, Anchor::End, ImVec2(0, 180), [&] {
        StylePush text;
        text.color(ImGuiCol_Text, palette::kWhite);
        FacePush bold(Face::Bold);
        // The included values stretch the axes to the full time span and to the bounds from
        // kiosk_power_plot(), whatever the line itself covers.
        tavik_interface::Plot("plot")
            .size(ImVec2(400.0F * scale, 200.0F * scale))
            .include_x(0.0)
            .include_x(plot->span)
            .include_y(plot->lower)
            .include_y(plot->upper)
            .show(
                [&](tavik_interface::PlotUi& ui) { ui.line({"SoC Power (W)", plot->points, palette::kOrange, 1.5F}); });
      });
    }
  }
  return false;
}

}  // namespace orsane_ui::run_photomode_group
