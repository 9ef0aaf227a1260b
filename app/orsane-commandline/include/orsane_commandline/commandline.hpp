#pragma once
// The program's command line: every option `orsane` accepts, parsed into one
// `CommandlineOpts` before anything else starts. Without a subcommand the
// program starts interactively; `run-custom` and `run-official` describe a
// benchmark run. The kiosk-mode start parses `KioskModeOpts` from the same
// arguments with a tree of its own.
//
// Parsing is a pure function of the arguments (no globals, no output): help and
// errors come back as a `CommandlineExit` holding the text to print and the
// exit status. Safe to call from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orsane_commandline/benchmark_kind.hpp"
#include "orsane_highscore_api/graphics_settings.hpp"

namespace orsane_commandline {

using orsane_highscore_api::BenchmarkSpeed;
using orsane_highscore_api::FsrQuality;
using orsane_highscore_api::NssQuality;
using orsane_highscore_api::UpscalerKind;
using orsane_highscore_api::UpscalingTargetResolution;
using orsane_highscore_api::XessQuality;
// Unavailable 0, Off 1, On 2; only "off"/"false" and "on"/"true" can be given.
using SettingSwitch = orsane_highscore_api::FeatureAvailability;

// The render sizes the frame draws, per side. Below 4 texels its quarter-size
// passes would dispatch no work at all; above 8192 the half-size mip chains
// (depth pyramid, exposure metering) hold more levels than the single-pass
// downsampler takes. Whether the targets fit the device's memory is checked
// with the device (`orsane_core::resolve_settings`).
inline constexpr std::uint32_t kMinRenderDimension = 4;
inline constexpr std::uint32_t kMaxRenderDimension = 8192;

enum class BenchmarkRenderer : std::uint8_t { RayTracing, PathTracing };
enum class BenchmarkMode : std::uint8_t { Inline, Pipeline, WorkGraph };
enum class GraphicsPreset : std::uint8_t { Medium, High, Ultra };
enum class CertificateTheme : std::uint8_t { Dark, Light, Print };

// How a run samples frames for its exports: `frames` frames at the run's time
// step, or spread across the whole camera sequence.
struct FrameSamplingRequest {
  enum class Mode : std::uint8_t { TimeStep, WholeSequence };
  std::uint32_t frames = 0;
  Mode mode = Mode::TimeStep;
  friend bool operator==(const FrameSamplingRequest&, const FrameSamplingRequest&) = default;
};

struct WindowArgs {
  std::optional<bool> fullscreen;                  // absent: the platform decides
  std::optional<std::vector<std::uint32_t>> size;  // width, height

  // The command line fixed the window (`--fullscreen` with either value, or `--size`).
  bool fixed() const { return fullscreen.has_value() || size.has_value(); }
  // Kiosk mode always runs fullscreen; `kiosk_mode` is the kiosk-mode toggle.
  void apply_kiosk_fullscreen(bool kiosk_mode);
  friend bool operator==(const WindowArgs&, const WindowArgs&) = default;
};

struct SharedRunParameters {
  std::optional<BenchmarkKind> benchmark;
  std::optional<BenchmarkRenderer> renderer;  // deprecated
  std::optional<BenchmarkMode> mode;          // deprecated
  std::optional<std::filesystem::path> result;
  std::optional<std::filesystem::path> export_scores;
  std::optional<std::filesystem::path> export_per_frame;
  std::optional<std::filesystem::path> export_deep_analysis;
  std::optional<std::filesystem::path> export_csv;
  std::optional<std::filesystem::path> export_pdf;
  CertificateTheme pdf_theme = CertificateTheme::Light;
  friend bool operator==(const SharedRunParameters&, const SharedRunParameters&) = default;
};

struct CustomRunCommand {
  SharedRunParameters shared;
  std::optional<std::vector<std::uint32_t>> base_render_resolution;  // x, y
  std::optional<float> resolution_scale;
  std::optional<std::uint32_t> looping;
  std::optional<GraphicsPreset> preset;
  std::optional<BenchmarkSpeed> speed;
  std::optional<SettingSwitch> opacity_micromaps;
  std::optional<SettingSwitch> shader_execution_reordering;
  std::optional<UpscalerKind> upscaler;
  std::optional<FsrQuality> upscaler_quality_fsr;
  std::optional<XessQuality> upscaler_quality_xess;
  std::optional<NssQuality> upscaler_quality_nss;
  std::optional<FsrQuality> upscaler_quality_dlss;  // DLSS uses the four FSR levels
  std::optional<UpscalingTargetResolution> target_resolution;
  friend bool operator==(const CustomRunCommand&, const CustomRunCommand&) = default;
};

struct OfficialRunCommand {
  SharedRunParameters shared;
  std::optional<UpscalerKind> upscaler;
  friend bool operator==(const OfficialRunCommand&, const OfficialRunCommand&) = default;
};

// `run-custom` or `run-official`.
struct RunCommand {
  std::variant<CustomRunCommand, OfficialRunCommand> command;

  const SharedRunParameters& shared() const;
  bool is_official() const { return std::holds_alternative<OfficialRunCommand>(command); }
  friend bool operator==(const RunCommand&, const RunCommand&) = default;
};

struct AppOpts {
  std::optional<RunCommand> command;  // absent: interactive start
  WindowArgs window;
  std::optional<std::string> gpu;
  bool offline = false;  // no login, nothing submitted
  std::optional<std::string> challenge;

  // Queries of the run's result files; all absent without a subcommand.
  // `--result` with its extension replaced by (or given) "orsane".
  std::optional<std::filesystem::path> result_path() const;
  std::optional<std::filesystem::path> export_scores_path() const;
  std::optional<std::filesystem::path> export_per_frame_path() const;
  std::optional<std::filesystem::path> export_deep_analysis_path() const;
  std::optional<std::filesystem::path> export_csv_path() const;
  std::optional<std::filesystem::path> export_pdf_path() const;
  bool writes_result_files() const;
  CertificateTheme certificate_theme() const;  // Light without a subcommand
  friend bool operator==(const AppOpts&, const AppOpts&) = default;
};

// The render resolution and preset a kiosk installation fixes.
struct KioskModeOpts {
  std::optional<std::vector<std::uint32_t>> base_render_resolution;  // x, y
  std::optional<GraphicsPreset> preset;
  friend bool operator==(const KioskModeOpts&, const KioskModeOpts&) = default;
};

// Developer options that help does not show.
struct DeterminismOpts {
  std::optional<std::uint32_t> frame;  // `--determinism-frame`: check after this many frames
  std::optional<std::uint32_t> run;    // `--determinism-run`: index of this run in the test
  bool save_image = false;             // `--determinism-save-image`
  bool keep_failed = false;            // `--determinism-keep-failed`
  friend bool operator==(const DeterminismOpts&, const DeterminismOpts&) = default;
};

struct CommandlineOpts {
  AppOpts app;
  // `--frames N [--frame-sampling time-step|whole-sequence]`.
  std::optional<FrameSamplingRequest> frame_sampling;
  std::optional<std::string> model;                    // `--model`: model to spawn
  bool fixed_timing = false;                           // `--fixed-timing`
  std::optional<std::uint32_t> stop_at_frame;          // `--stop-at-frame`
  std::optional<std::filesystem::path> record_frames;  // `--record-frames`: frame-recording output
  DeterminismOpts determinism;
  bool all_debug_textures = false;  // `--all-debug-textures`
  // Set by the kiosk-mode start, never by `parse`.
  std::optional<KioskModeOpts> kiosk;
  friend bool operator==(const CommandlineOpts&, const CommandlineOpts&) = default;
};

// The end of a parse that does not start the program: help or the version
// (status 0, text for standard output) or an error (status 2, text for
// standard error).
struct CommandlineExit {
  std::string message;
  int exit_status = 2;
  bool is_error() const { return exit_status != 0; }
};

// `argv[0]` is the program path; the rest are the arguments. With a
// `version` text, `--version` prints it and starts nothing.
std::expected<CommandlineOpts, CommandlineExit> parse(std::span<const std::string_view> argv,
                                                      std::string_view version = {});

// Only `--render-resolution` and `--preset` (other arguments are passed over),
// as the kiosk-mode start reads them.
std::expected<KioskModeOpts, CommandlineExit> parse_kiosk_mode_opts(std::span<const std::string_view> argv);

// The text `orsane --help` prints.
std::string help_text();

// Every argument after the program path followed by one blank ("a b " for a
// and b): the text the invalid-arguments error quotes.
std::string echo_arguments(std::span<const std::string_view> argv);

}  // namespace orsane_commandline
