/*
 * Draws the transmittance window and formats its two values as YAML. The widgets edit the toggles
 * in place, and the button reads them back and sends them through `transmittance_yaml`. There each
 * finite number is split into digits and a decimal exponent, then laid out in plain or exponent
 * form; infinities and NaN are turned aside first, since they have no digits to split.
 */
#include "tavik_water_api/transmittance_editor.hpp"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_water_api/toggles.hpp"

namespace tavik_water_api {
namespace {

// The shortest digits that read back as the same 32-bit value, as
// 0.d1d2d3... x 10^(exponent + 1) with a sign.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Scientific form has one digit before the point, so dropping the point gives the digits and the
// exponent belongs to the first of them. 0.15f is written as "1.5e-01" and becomes digits "15"
// with exponent -1; zero becomes "0" with exponent 0.
ShortestDigits shortest_digits(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific);
  std::string_view form(text, static_cast<std::size_t>(written.ptr - text));  // "-1.25e-05"
  ShortestDigits result;
  if (form.front() == '-') {
    result.negative = true;
    form.remove_prefix(1);
  }
  const std::size_t e = form.find('e');
  for (const char c : form.substr(0, e)) {
    if (c != '.') result.digits.push_back(c);
  }
  std::string_view exponent = form.substr(e + 1);
  const bool negative_exponent = exponent.front() == '-';
  // `std::from_chars` does not accept a leading plus, so the sign is taken off and applied
  // afterwards.
  if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), result.exponent);
  if (negative_exponent) result.exponent = -result.exponent;
  return result;
}

// Moves the decimal point by the exponent. 12.5 has digits "125" and exponent 1, so two digits are
// whole and "5" is the fraction. 100 has the single digit "1" and exponent 2, so two zeros are
// added, and a forced point makes it "100.0".
std::string plain_form(float value, bool forced_point) {
  const ShortestDigits d = shortest_digits(value);
  const int length = static_cast<int>(d.digits.size());
  std::string whole;
  std::string fraction;
  if (d.exponent >= 0) {
    const int whole_length = d.exponent + 1;
    whole = d.digits.substr(0, static_cast<std::size_t>(std::min(length, whole_length)));
    whole.append(static_cast<std::size_t>(std::max(0, whole_length - length)), '0');
    if (length > whole_length) fraction = d.digits.substr(static_cast<std::size_t>(whole_length));
  } else {
    whole = "0";
    // 0.0125 has exponent -2, which puts one zero between the point and "125".
    fraction = std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
  }
  std::string text = (d.negative ? "-" : "") + whole;
  if (!fraction.empty()) {
    text += "." + fraction;
  } else if (forced_point) {
    text += ".0";
  }
  return text;
}

std::string exponent_form(float value) {
  const ShortestDigits d = shortest_digits(value);
  std::string text = (d.negative ? "-" : "") + d.digits.substr(0, 1);
  if (d.digits.size() > 1) text += "." + d.digits.substr(1);
  // The exponent is written without a plus sign or padding: 0.0000125 gives "1.25e-5".
  return text + "e" + std::to_string(d.exponent);
}

std::string non_finite_form(float value) {
  if (std::isnan(value)) return "NaN";
  return value < 0.0f ? "-inf" : "inf";
}

std::string color_component(float value) {
  if (!std::isfinite(value)) return non_finite_form(value);
  const float magnitude = std::fabs(value);
  // Zero lies below the lower limit too, but is kept in plain form as "0.0".
  if (value != 0.0f && (magnitude < 1e-4f || magnitude >= 1e16f)) return exponent_form(value);
  return plain_form(value, true);
}

std::string distance_text(float value) {
  if (!std::isfinite(value)) return non_finite_form(value);
  return plain_form(value, false);
}

}  // namespace

std::string transmittance_yaml(const std::array<float, 3>& color, float at_distance) {
  return "water-transmittance-color: [" + color_component(color[0]) + ", " + color_component(color[1]) + ", " +
         color_component(color[2]) + "]\nwater-transmittance-at-distance: " + distance_text(at_distance);
}

void WaterTransmittanceEditor::ui() {
  {
    // The braces end each write lock before the button reads the same toggles through `get()`,
    // which takes their read locks.
    auto color = kWaterTransmittanceColor.write();
    ImGui::ColorEdit3("##Transmittance color", (*color).data(), ImGuiColorEditFlags_NoInputs);
    ImGui::SameLine();
    ImGui::TextUnformatted("Transmittance color");
  }
  {
    auto distance = kWaterTransmittanceAtDistance.write();
    ImGui::SliderFloat("At distance", &*distance, 0.0f, 0.5f);
  }
  if (ImGui::Button("Copy as YAML")) {
    const std::array<float, 3> color = kWaterTransmittanceColor.get();
    const float distance = kWaterTransmittanceAtDistance.get();
    ImGui::SetClipboardText(transmittance_yaml(color, distance).c_str());
  }
  const ImVec2 rest = ImGui::GetContentRegionAvail();
  // The remaining space can be negative in a small window, so it is clamped to zero before it is
  // reserved.
  ImGui::Dummy(ImVec2(std::max(rest.x, 0.0f), std::max(rest.y, 0.0f)));
}

void draw_water_transmittance_editor(tavik_interface::ExtendedContext& context, bool* open) {
  context.window_with_frame("Water Transmittance Editor", open, tavik_interface::debug_window_options(std::nullopt),
                            std::nullopt, [] { WaterTransmittanceEditor::ui(); });
}

}  // namespace tavik_water_api
