#pragma once
// What the built-in colour transform tables are made from, shared by the
// build-time baker and the tests that hold the baked tables to it: the
// OpenColorIO built-in transforms of each output transform (applied to
// ACEScct input), and the formulas of our three looks. A look takes ACEScct
// scaled into 0..1 by `kLookInputScale`, bends it with a per-channel contrast
// curve around mid grey (the shaper, whose output in 0..1.1 is scaled back
// into 0..1 by `kLookShaperScale`), then adjusts saturation and white balance
// in linear ACEScg in the cube, whose output is ACEScct again, ready for the
// output transform. Pure values; any thread.

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "tavik_color_space/color_space.hpp"
#include "tavik_color_space_api/lmt_variant.hpp"

namespace tavik_color_space::aces_tables {

inline constexpr const char* kAcesCctToAces = "ACEScct_to_ACES2065-1";

struct OutputTransformSource {
  const char* output;   // ACES2065-1 to CIE XYZ (D65)
  const char* display;  // CIE XYZ to the display's encoding; null: the Display P3 matrix and the sRGB curve
};

inline OutputTransformSource output_transform_source(DisplayColorSpace space) {
  switch (space) {
    case DisplayColorSpace::Srgb:
      return {"ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO_1.0", "DISPLAY - CIE-XYZ-D65_to_sRGB"};
    case DisplayColorSpace::DisplayP3:
      return {"ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO-P3lim_1.1", nullptr};
    case DisplayColorSpace::Hdr10:
      return {"ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - HDR-VIDEO-1000nit-15nit-REC2020lim_1.1",
              "DISPLAY - CIE-XYZ-D65_to_REC.2100-PQ"};
  }
  return {"", ""};
}

// CIE XYZ (D65) to linear Display P3 (P3 primaries, D65 white), row-major.
inline constexpr std::array<double, 9> kXyzD65ToDisplayP3{2.4934969119,  -0.9313836179, -0.4027107845,
                                                          -0.8294889696, 1.7626640603,  0.0236246858,
                                                          0.0358458302,  -0.0761723893, 0.9568845240};

// ACEScct of 65504, the largest half float: the top of the looks' input range.
inline constexpr float kLookInputScale = static_cast<float>(1.0 / 1.4679963120447153);
inline constexpr double kShaperTop = 1.1;
inline constexpr float kLookShaperScale = static_cast<float>(1.0 / kShaperTop);
// ACEScct of 0.18 (mid grey), in the scaled input.
inline constexpr double kShaperPivot = 0.4135884 / 1.4679963120447153;

struct Look {
  std::array<double, 3> contrast;  // per channel; equal channels share one shaper table
  double saturation;
  std::array<double, 3> white_balance;  // gains in linear ACEScg
};

inline Look look(tavik_color_space_api::LmtVariant variant) {
  switch (variant) {
    case tavik_color_space_api::LmtVariant::Arri: return {{1.08, 1.08, 1.08}, 0.92, {1.03, 1.0, 0.95}};
    case tavik_color_space_api::LmtVariant::Red: return {{1.15, 1.15, 1.15}, 1.12, {1.0, 0.99, 1.02}};
    case tavik_color_space_api::LmtVariant::Sony: return {{1.06, 1.04, 1.10}, 1.0, {1.0, 1.0, 1.0}};
  }
  return {{1, 1, 1}, 1, {1, 1, 1}};
}

inline double shaper(const Look& look, unsigned channel, double x) {
  return std::clamp(kShaperPivot + (x - kShaperPivot) * look.contrast[channel], 0.0, kShaperTop);
}

inline double acescct_to_linear(double v) {
  return v <= 0.155251141552511 ? (v - 0.0729055341958355) / 10.5402377416545 : std::exp2(v * 17.52 - 9.72);
}
inline double linear_to_acescct(double v) {
  return v <= 0.0078125 ? 10.5402377416545 * v + 0.0729055341958355 : (std::log2(v) + 9.72) / 17.52;
}

// The cube at a grid position (the shaper's output scaled into 0..1): ACEScct out.
inline std::array<double, 3> look_cube(const Look& look, const std::array<double, 3>& u) {
  // Luminance weights of the AP1 primaries.
  constexpr std::array<double, 3> kAp1Luminance{0.2722287168, 0.6740817658, 0.0536895174};
  std::array<double, 3> linear{};
  for (int c = 0; c < 3; ++c) linear[c] = acescct_to_linear(u[c] * kShaperTop * 1.4679963120447153);
  const double luminance = linear[0] * kAp1Luminance[0] + linear[1] * kAp1Luminance[1] + linear[2] * kAp1Luminance[2];
  std::array<double, 3> out{};
  for (int c = 0; c < 3; ++c) {
    // Kept inside what ACEScct encodes: no negative light, nothing above the largest half float.
    const double adjusted = (luminance + (linear[c] - luminance) * look.saturation) * look.white_balance[c];
    out[c] = linear_to_acescct(std::clamp(adjusted, 0.0, 65504.0));
  }
  return out;
}

// The assembler symbols of the tables (with "_begin" and "_end").
inline std::string_view output_transform_symbol(DisplayColorSpace space) {
  switch (space) {
    case DisplayColorSpace::Srgb: return "tavik_aces_output_srgb";
    case DisplayColorSpace::DisplayP3: return "tavik_aces_output_display_p3";
    case DisplayColorSpace::Hdr10: return "tavik_aces_output_hdr10";
  }
  return "";
}
inline std::string_view lmt_symbol(tavik_color_space_api::LmtVariant variant) {
  switch (variant) {
    case tavik_color_space_api::LmtVariant::Arri: return "tavik_aces_lmt_arri";
    case tavik_color_space_api::LmtVariant::Red: return "tavik_aces_lmt_red";
    case tavik_color_space_api::LmtVariant::Sony: return "tavik_aces_lmt_sony";
  }
  return "";
}

}  // namespace tavik_color_space::aces_tables
