/*
 * Turns the single choices of a benchmark run into toggle values, and the window choices into
 * entries appended to the caller's request list. Most toggles are set through typed handles; the
 * bounce count and the timeline speed go by identifier and as text through `write_toggle_by_id`,
 * which logs a refused write. Choices that index a table are clamped to its last entry, so a byte
 * outside the enum cannot read past the end. The functions keep no state, and a later write to a
 * toggle replaces an earlier one.
 */
#include "orsane_benchmark_settings/appliers.hpp"

#include <algorithm>
#include <array>

#include "orsane_benchmark_settings/renderer_toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_result_files/setting_labels.hpp"
#include "tavik_feature_toggles/set_from_text.hpp"
#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"

namespace orsane_benchmark_settings {
namespace {

constexpr char kLogTarget[] = "orsane::benchmark_settings";

// The path tracer's bounce count; its component declares it.
constexpr std::string_view kPathTracerBounces = "ff2db1ef96cbf27b";

std::size_t level(GraphicsQuality quality) { return static_cast<std::uint8_t>(quality); }

// A missing translation yields the key itself, so the caller gets a text either way.
std::string title(std::string_view language, std::string_view key) {
  if (auto text = orsane_i18n::try_translate(language, key)) return text->str();
  return std::string(key);
}

}  // namespace

void apply_window_mode(const bool& fullscreen, std::vector<WindowRequest>& requests) {
  requests.emplace_back(window_request::Fullscreen{fullscreen});
}

// Both sides are replaced as soon as either is too small, so the shape is not kept: 2560 x 700
// becomes 1280 x 720, and so does 1170 x 540. Exactly 1280 x 720 passes unchanged.
void append_inner_size_request(std::uint32_t width, std::uint32_t height, std::vector<WindowRequest>& requests) {
  if (width < 1280 || height < 720) {
    width = 1280;
    height = 720;
  }
  requests.emplace_back(window_request::InnerSize{width, height});
}

// Medium alone takes the first value of each pair; every other quality shares the second.
// 4294967295 is the largest 32-bit value, in effect no limit. Both cases write the same trace
// resolution; without that write a value chosen in the panels would carry over into the run.
void apply_reflection_quality(const GraphicsQuality& quality) {
  namespace reflections = tavik_ray_traced_reflections;
  const bool medium = quality == GraphicsQuality::Medium;
  reflections::kQualityTuning.set(medium ? 0.96f : 0.4f);
  reflections::kMaxAnyHitInvocations.set(medium ? 2u : 4294967295u);
  reflections::kTraceResolution.set(reflections::ResolutionScale::HalfRes);
  reflections::kCheckerboardSpecularOcclusion.set(medium);
}

void apply_gi_quality(const GraphicsQuality& quality) {
  namespace gi = tavik_global_illumination;
  using gi::GlobalIlluminationQualitySettings;
  using gi::ResolutionScale;
  struct Preset {
    ResolutionScale resolution;
    GlobalIlluminationQualitySettings quality;
    bool spatial_filter;
  };
  // Indexed by the quality's byte, so the order must follow the enum: byte 0 reads quarter
  // resolution without the spatial filter, and byte 7 is clamped to entry 2.
  static constexpr std::array<Preset, 3> kPresets{{
      {ResolutionScale::QuarterRes, GlobalIlluminationQualitySettings::Low, false},
      {ResolutionScale::HalfRes, GlobalIlluminationQualitySettings::Medium, true},
      {ResolutionScale::HalfRes, GlobalIlluminationQualitySettings::High, true},
  }};
  // A byte beyond Ultra reads as Ultra, as the quality labels do.
  const Preset& preset = kPresets[std::min<std::size_t>(level(quality), 2)];
  gi::kTraceResolution.set(preset.resolution);
  gi::kQuality.set(preset.quality);
  gi::kSpatialFilter.set(preset.spatial_filter);
}

void apply_shadow_quality(const GraphicsQuality& quality) {
  namespace shadows = tavik_ray_traced_shadows;
  const bool medium = quality == GraphicsQuality::Medium;
  // Past the limit a cut-out candidate blocks the sun untested: a ray through
  // a canopy meets many leaf cards, and with a limit of two the leaves and
  // ground that the gaps between them would light stay in shadow.
  shadows::kMaxAnyHitInvocations.set(medium ? 2u : 4294967295u);
  shadows::kHardShadows.set(false);
  shadows::kDenoise.set(true);
  shadows::kHalfResolution.set(medium);
}

void apply_benchmark_speed(const BenchmarkSpeed& speed) {
  // Indexed by the enum's byte and kept as text for the write by identifier: byte 1 gives "2.0",
  // byte 9 gives "4.0".
  static constexpr std::array<std::string_view, 3> kSpeeds{"1.0", "2.0", "4.0"};
  write_toggle_by_id(renderer_toggles::kTimelineSpeedId,
                     kSpeeds[std::min<std::size_t>(static_cast<std::uint8_t>(speed), 2)]);
}

void apply_path_tracer_bounces(const PathTracerBounces& bounces) {
  static constexpr std::array<std::string_view, 3> kBounces{"2", "3", "8"};
  const std::string_view setting = kBounces[std::min<std::size_t>(static_cast<std::uint8_t>(bounces), 2)];
  // A bounce count that "dev.yaml" gives prevails over the run's setting, as
  // its other values prevail over the presets; the log says which won.
  const tavik_feature_toggles::FeatureToggleValues local = tavik_feature_toggles::load_dev_yaml();
  // The presence of the key alone decides; its text is only logged here, and the toggle is left as
  // it stands.
  if (const auto given = local.find(std::string(kPathTracerBounces)); given != local.end()) {
    TAVIK_INFO(kLogTarget, "Path tracer bounces: dev.yaml's {} is kept over the run's setting {}", given->second,
               setting);
    return;
  }
  write_toggle_by_id(kPathTracerBounces, setting);
}

void apply_ic_quality(const GraphicsQuality& quality) { (void)orsane_result_files::apply_ic_quality(quality); }

void apply_path_tracer_spp(const PathTracerSpp& spp) { (void)orsane_result_files::apply_path_tracer_spp(spp); }

std::string window_mode_title(std::string_view language) { return title(language, "window_mode"); }
std::string render_resolution_title(std::string_view language) { return title(language, "render_resolution"); }

// False means the write was refused, with the reason logged as a warning. The callers in this file
// drop the result, so one refused setting does not stop the ones after it.
bool write_toggle_by_id(std::string_view id, std::string_view text) {
  if (auto written = tavik_feature_toggles::set_toggle_from_text(id, text); !written) {
    TAVIK_WARN(kLogTarget, "Setting not applied: {}", written.error().report());
    return false;
  }
  return true;
}

}  // namespace orsane_benchmark_settings
