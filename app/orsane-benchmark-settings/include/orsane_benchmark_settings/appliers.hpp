#pragma once
// One applier per benchmark setting kind: each turns a setting's value into
// what the engine reads — a request to the window (window mode) or writes
// into the renderer's feature toggles (quality settings, speed, path-tracer
// samples and bounces). Also the translated titles of the window-mode and
// render-resolution settings.
//
// Render thread (run start and the settings screen). Each toggle write takes
// that toggle's own lock; the writes of one preset are made one after
// another, not as one atomic group. Nothing fails: a toggle whose component is
// not in this build is skipped with a warning.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orsane_highscore_api/graphics_settings.hpp"

namespace orsane_benchmark_settings {

using orsane_highscore_api::BenchmarkSpeed;
using orsane_highscore_api::GraphicsQuality;
using orsane_highscore_api::PathTracerBounces;
using orsane_highscore_api::PathTracerSpp;

// What the frame function carries out on the window.
namespace window_request {
struct Fullscreen {
  bool fullscreen = true;  // false: windowed
  friend bool operator==(const Fullscreen&, const Fullscreen&) = default;
};
struct InnerSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const InnerSize&, const InnerSize&) = default;
};
}  // namespace window_request
using WindowRequest = std::variant<window_request::Fullscreen, window_request::InnerSize>;

// Appends the fullscreen request (true fullscreen, false windowed).
void apply_window_mode(const bool& fullscreen, std::vector<WindowRequest>& requests);
// After a windowed window-mode change: the inner size for the run's
// resolution, or 1280 by 720 when it is narrower than 1280 or lower than 720.
void append_inner_size_request(std::uint32_t width, std::uint32_t height, std::vector<WindowRequest>& requests);

// Four ray-traced reflection toggles; High and Ultra write the same values.
void apply_reflection_quality(const GraphicsQuality& quality);
// Three global-illumination toggles.
void apply_gi_quality(const GraphicsQuality& quality);
// The ray-traced shadow toggles: any-hit limit 2, soft shadows denoised,
// half-resolution tracing at Medium only.
void apply_shadow_quality(const GraphicsQuality& quality);
// The global animation timeline speed: 1.0, 2.0, 4.0.
void apply_benchmark_speed(const BenchmarkSpeed& speed);
// The path tracer's bounce count: 2, 3, 8.
void apply_path_tracer_bounces(const PathTracerBounces& bounces);
// The irradiance-cache toggles, and the path tracer's samples per pixel.
void apply_ic_quality(const GraphicsQuality& quality);
void apply_path_tracer_spp(const PathTracerSpp& spp);

// The titles of the settings in `language` (falling back to its parent
// languages and the default one); the key itself when nothing translates it.
std::string window_mode_title(std::string_view language);
std::string render_resolution_title(std::string_view language);

// Writes a toggle that this build may not declare, by identifier, from the
// text form its value type reads ("true", "2", "{high: ...}"). False, with a
// warning under `orsane::benchmark_settings`, when it is not registered or
// refuses the text.
bool write_toggle_by_id(std::string_view id, std::string_view text);

}  // namespace orsane_benchmark_settings
