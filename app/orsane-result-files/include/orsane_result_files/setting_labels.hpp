#pragma once
// The run settings that screens and reports show: `SettingKind` with the
// translation key of each title, the translated value texts of the window
// mode and the quality levels, the resolution and render-scale texts, and the
// small helpers beside them (quality presets, the window size asked for after
// a resolution change, the feature toggles a run's IC quality and path-tracer
// samples are written to). Labels read the current locale; the toggle writers
// take each toggle's own lock. Any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <orsane_highscore_api/graphics_settings.hpp>

namespace orsane_result_files {

using orsane_highscore_api::GraphicsQuality;
using orsane_highscore_api::GraphicsSettings;
using orsane_highscore_api::PathTracerSpp;
using orsane_highscore_api::WindowMode;

// The member number is the settings page's label index of the PDF report.
enum class SettingKind : std::uint8_t {
  WindowMode,
  RenderResolution,
  RenderResolutionScale,
  BenchmarkSpeed,
  Looping,
  Preset,
  ShadowQuality,
  ReflectionQuality,
  GiQuality,
  IcQuality,
  PathTracerSpp,
  PathTracerBounces,
  NrcQuality,
  OpacityMicromap,
  ShaderExecutionReordering,
  UpscalerKind,
  UpscalerQuality,
  UpscalingTargetResolution,
};
inline constexpr std::size_t kSettingKindCount = 18;

// The variant name ("GiQuality").
std::string_view setting_debug_name(SettingKind kind);
// The translation key of the title ("gi_quality"; "path_tracer_ssp" for the
// samples per pixel, as the tables spell it).
std::string_view setting_title_key(SettingKind kind);

// A translation source: the text of a key, or nothing when it has none.
using Translator = std::function<std::optional<std::string>(std::string_view key)>;

// The title in the current interface locale; the key itself when untranslated.
std::string setting_title(SettingKind kind);
std::string setting_title(SettingKind kind, const Translator& translate);

// "window_mode.windowed" for Windowed, "window_mode.fullscreen" otherwise,
// translated.
std::string window_mode_label(WindowMode mode);
std::string window_mode_label(WindowMode mode, const Translator& translate);
// "quality_level.medium", ".high", and ".ultra" for anything else, translated.
std::string quality_label(GraphicsQuality level);
std::string quality_label(GraphicsQuality level, const Translator& translate);

// "1920x1080".
std::string resolution_text(std::uint32_t width, std::uint32_t height);

enum class Preset : std::uint8_t { Medium, High, Ultra, Custom };

// Sets the seven quality settings to the preset's values; Custom changes
// nothing.
void apply_preset(Preset preset, GraphicsSettings& settings);

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The window to ask for after the render resolution changed: none in full
// screen, else the resolution, but never smaller than 1280 by 720.
std::optional<WindowSize> window_size_request(WindowMode mode, WindowSize resolution);

// Write the global-illumination clipmap-cache toggles, or the path tracer's
// samples-per-pixel toggle, for the run's setting. False (with a warning
// logged) when a toggle is not registered in this program.
bool apply_ic_quality(GraphicsQuality level);
bool apply_path_tracer_spp(PathTracerSpp spp);

// The render-scale slider: 0.1 to 2.0 in steps of 0.1.
inline constexpr float kRenderScaleMin = 0.1F;
inline constexpr float kRenderScaleMax = 2.0F;
float snap_render_scale(float scale);
// The scale as a whole percentage, halves away from zero: 0.75 gives "75 %".
std::string render_scale_text(float scale);

// The spacing of the `Looping` row: 10 with the interface-mode toggle on, else 14.
int looping_row_spacing(bool interface_mode_on);

}  // namespace orsane_result_files
