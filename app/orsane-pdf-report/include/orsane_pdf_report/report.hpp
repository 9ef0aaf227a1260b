#pragma once
// The two-page PDF report of one benchmark run: a certificate page rendered
// from the theme's SVG template, and a settings page with the frame-time and
// power charts. The disk writer calls `render_certificate` once per theme and
// stores the bytes; nothing here writes files. Every call works on buffers of
// its own; the chart font is registered once per process (thread-safe).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orsane_highscore_api/run_record.hpp>
#include <orsane_highscore_api/score_kind.hpp>

namespace orsane_pdf_report {

using orsane_highscore_api::ClientHighscoreData;
using orsane_highscore_api::Score;
using orsane_highscore_api::Scores;

enum class ReportTheme : std::uint8_t { Dark = 0, Light = 1, Print = 2 };

// "dark", "light", "print".
std::string_view theme_name(ReportTheme theme);

template <class T>
using NullableColumn = std::vector<std::optional<T>>;

// The columns of the run's "frames" table that the report reads; a series
// column the table does not have stays absent and draws as 0.
struct FrameColumns {
  std::vector<std::uint64_t> simulation_time_ns;  // one per frame
  std::optional<NullableColumn<std::uint64_t>> gpu_ray_tracing_ns;
  std::optional<NullableColumn<std::uint64_t>> gpu_acceleration_structure_builds_ns;
  std::optional<NullableColumn<std::uint64_t>> gpu_rasterization_ns;
  std::optional<NullableColumn<std::uint64_t>> gpu_compute_ns;
  std::optional<NullableColumn<std::uint64_t>> gpu_workgraphs_ns;
  std::optional<NullableColumn<std::uint64_t>> gpu_nrc_ns;
  std::optional<NullableColumn<std::uint64_t>> gpu_upscaler_performance_ns;
};

// The columns of the run's "metrics" table; all of the same row count (none
// when the run has no metrics).
struct MetricsColumns {
  NullableColumn<std::uint64_t> simulation_time_ns;
  NullableColumn<double> board_power_w;
  NullableColumn<double> gpu_clock_mhz;
  NullableColumn<double> vram_clock_mhz;
};

// What the benchmark definition of the run's kind contributes.
struct BenchmarkDefinitionView {
  std::string display_name;   // "Ray Tracing - Inline"
  std::vector<Score> scores;  // the score kinds the benchmark produces, in order
};

// One setting the benchmark defines, in the definition's order: its label on
// the settings page (`settings_page_label`) and its value text for the run,
// none when the setting has no value for the run.
struct SettingText {
  std::string label;
  std::optional<std::string> value;
};

// The run's results as the report reads them. The owner of the data kit, the
// benchmark definitions and the setting labels fills it.
struct ReportInput {
  ClientHighscoreData record;
  Scores scores;  // the category scores
  FrameColumns frames;
  MetricsColumns metrics;
  std::optional<std::uint64_t> dedicated_memory_bytes;  // the adapter's
  std::string os_text;                                  // the display text of `record.system_info.os_info`
  BenchmarkDefinitionView definition;
  std::vector<SettingText> settings;
  // A remark on how far the run's figures can be trusted (a run of too few
  // frames for stable scores), printed below the settings; none when all is
  // well.
  std::optional<std::string> note;
  // Whether the score service stored the run: only then is the certificate
  // marked verified and dated.
  bool submitted = false;
};

// The fixed English label of a setting on the settings page, by the member
// number of the setting kind (0 window mode ... 17 upscaling target
// resolution); "" for a number outside 0..17.
std::string_view settings_page_label(std::uint8_t setting_kind);

struct ReportError {
  enum class Kind : std::uint8_t {
    SvgParse,  // the filled template is not valid SVG
    Pixmap,    // "Failed to create pixmap"
    Font,      // a report font could not be loaded
    Chart,     // a chart could not be drawn
    Png,       // a chart image could not be encoded or decoded
    Pdf,       // the PDF writer failed
  };
  Kind kind = Kind::Pdf;
  std::string message;

  friend bool operator==(const ReportError&, const ReportError&) = default;
};

// The complete PDF file: the certificate for `user_name` (the host name when
// absent) in `theme`, then the settings page.
std::expected<std::vector<std::uint8_t>, ReportError> render_certificate(const ReportInput& run, ReportTheme theme,
                                                                         std::optional<std::string_view> user_name);

}  // namespace orsane_pdf_report
