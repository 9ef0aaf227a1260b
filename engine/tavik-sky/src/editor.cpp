/*
 * Draws the sky's developer window with ImGui and writes edits straight into the `Sky` object and
 * the feature toggles. `editor_ui` picks the panels by the sky mode, and each panel answers
 * whether a value changed. That answer is or-ed into the dirty flag of the mode on show, which
 * `update_sun` and `update` read later. Angles, radius and atmosphere live in the object, while
 * sun intensity and image settings live in toggles.
 */
#include <imgui.h>

#include <array>

#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_sky {
namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kPanelSpace = 6.0f;

// The sun's angles are stored in radians and edited in degrees.
bool angle_slider(const char* label, float& radians, float min_degrees, float max_degrees) {
  float degrees = radians * kDegreesPerRadian;
  // Leaving early keeps the stored radians untouched while nobody drags; writing them back each
  // frame would add the rounding of two conversions. A drag to 90 degrees stores about 1.5708.
  if (!ImGui::SliderFloat(label, &degrees, min_degrees, max_degrees)) return false;
  radians = degrees * kRadiansPerDegree;
  return true;
}

bool sun_intensity_slider() {
  // The slider edits the toggle's value in place, so what `write` returned has to stay alive until
  // `SliderFloat` is done.
  auto intensity = kSunIntensity.write();
  return ImGui::SliderFloat("Sun Intensity Multiplier", &*intensity, 0.0f, 40.0f);
}

bool sun_radius_slider(float& radius) { return ImGui::SliderFloat("Sun Angular Radius", &radius, 0.005f, 0.015f); }

bool channel_sliders(const std::array<const char*, 3>& labels, std::array<float, 3>& channels, float max) {
  bool changed = false;
  // `|=` does not short-circuit, so the sliders after a changed one are still drawn in that frame.
  for (std::size_t i = 0; i < channels.size(); ++i) changed |= ImGui::SliderFloat(labels[i], &channels[i], 0.0f, max);
  return changed;
}

void space() { ImGui::Dummy(ImVec2(0.0f, kPanelSpace)); }

}  // namespace

void Sky::editor_ui(tavik_interface::ExtendedContext& context, bool* open) {
  // The mode is copied, which ends the read of the toggle within this statement, before
  // `hdri_panel` may set the same toggle. `settings` belongs to this copy, and both callbacks
  // capture it by reference, so they may run only while this function does.
  const SkyMode mode = *kSkyMode.read();
  const hdri::HdriSettings* settings = mode.hdri_settings();
  const tavik_interface::SkyEditorContents contents{.uses_environment_image = settings != nullptr,
                                                    .sun =
                                                        [&] {
                                                          if (settings != nullptr) {
                                                            // Or-ing keeps a dirty mark that was set earlier and
                                                            // not yet consumed by a render.
                                                            hdri_dirty_ |= hdri_sun_panel();
                                                          } else {
                                                            atmosphere_dirty_ |= sun_panel();
                                                          }
                                                        },
                                                    .atmosphere_or_image =
                                                        [&] {
                                                          if (settings != nullptr) {
                                                            // The panel works on a copy because the settings are
                                                            // read-only here; an edit reaches the toggle only
                                                            // through `kSkyMode.set` inside `hdri_panel`.
                                                            hdri::HdriSettings edited = *settings;
                                                            hdri_dirty_ |= hdri_panel(edited);
                                                          } else {
                                                            atmosphere_dirty_ |= atmosphere_panel();
                                                          }
                                                        }};
  tavik_interface::sky_editor_window(context, open, contents);
}

bool Sky::sun_panel() {
  // Ticking the box alone changes nothing now: the overridden sun keeps the sky dirty in `update_sun`.
  ImGui::Checkbox("Override Sun Disk Data", &override_sun_);
  bool changed = false;
  // Without the override `update_sun` recomputes both angles, so sliders for them would have no
  // lasting effect and are left out.
  if (override_sun_) {
    changed |= angle_slider("Azimuth", sun_azimuth_, 0.0f, 360.0f);
    changed |= angle_slider("Elevation", sun_elevation_, -90.0f, 90.0f);
  }
  changed |= sun_radius_slider(sun_angular_radius_);
  changed |= sun_intensity_slider();
  return changed;
}

bool Sky::atmosphere_panel() {
  // Mie extinction has no slider because `render_atmosphere` recomputes it as scattering plus
  // absorption. The camera height is only shown as text, since it is overwritten there from the
  // camera.
  AtmosphereConstants& a = atmosphere_;
  bool changed = ImGui::SliderFloat("Mie G (asymmetry)", &a.mie_phase_g, 0.0f, 0.999f);
  changed |= channel_sliders({"Mie Scatter R", "Mie Scatter G", "Mie Scatter B"}, a.mie_scattering, 0.02f);
  changed |= channel_sliders({"Mie Absorb R", "Mie Absorb G", "Mie Absorb B"}, a.mie_absorption, 0.02f);
  changed |= channel_sliders({"Rayleigh R", "Rayleigh G", "Rayleigh B"}, a.rayleigh_scattering, 0.1f);
  changed |= channel_sliders({"Ground Albedo R", "Ground Albedo G", "Ground Albedo B"}, a.ground_albedo, 1.0f);
  ImGui::Text("Camera Height: %.3f km", static_cast<double>(a.camera_height));
  changed |= channel_sliders({"Ozone Absorb R", "Ozone Absorb G", "Ozone Absorb B"}, a.ozone_absorption, 0.01f);
  space();
  // A preset replaces the whole planet, the camera height included, and
  // clears the sky-view size the frame fills in.
  if (ImGui::Button("Earth")) {
    a = AtmosphereConstants::earth();
    changed = true;
  }
  ImGui::SameLine();
  if (ImGui::Button("Mars")) {
    a = AtmosphereConstants::mars();
    changed = true;
  }
  return changed;
}

bool Sky::hdri_sun_panel() {
  ImGui::Checkbox("Override Sun disk data (disables sun disk detection)", &override_sun_);
  // Disabled sliders still show the current angles and radius but take no input, so they report no
  // change.
  ImGui::BeginDisabled(!override_sun_);
  bool changed = hdri_sun_override_sliders();
  ImGui::EndDisabled();
  changed |= sun_intensity_slider();
  return changed;
}

bool Sky::hdri_sun_override_sliders() {
  bool changed = angle_slider("Azimuth", sun_azimuth_, 0.0f, 360.0f);
  changed |= angle_slider("Elevation", sun_elevation_, -90.0f, 90.0f);
  changed |= sun_radius_slider(sun_angular_radius_);
  return changed;
}

bool Sky::hdri_panel(hdri::HdriSettings& settings) {
  ImGui::Text("Displaying HDRI: %s", settings.name.c_str());
  // Unset options show their defaults. The first edit of one slider stores both values explicitly,
  // so the other option stops being unset too.
  std::array<float, 2> offset = settings.direction_offset_or_default();
  float clamp = settings.intensity_clamp_threshold_or_default();
  bool changed = ImGui::SliderFloat("HDRI rotation X", &offset[0], 0.0f, 1.0f);
  changed |= ImGui::SliderFloat("HDRI rotation Y", &offset[1], 0.0f, 1.0f);
  changed |= ImGui::SliderFloat("HDRI maximum intensity clamp", &clamp, 100.0f, 10000.0f);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("todo.");
  space();
  if (changed) {
    settings.direction_offset = offset;
    settings.intensity_clamp_threshold = clamp;
    // Setting the toggle also makes the mode differ from `last_sky_mode_`, so `update` marks both
    // skies dirty.
    kSkyMode.set(SkyMode::hdri(settings));
  }
  return changed;
}

}  // namespace tavik_sky
