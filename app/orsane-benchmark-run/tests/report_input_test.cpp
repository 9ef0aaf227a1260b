// The PDF report's input made from a finished run: the definition of the
// run's kind, the settings rows with their record texts, the OS text and the
// columns the charts draw; then one report rendered from it and read back
// with pdftotext.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <orsane_benchmark_run/report_input.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

namespace orsane_benchmark_run {
namespace {

namespace hs = orsane_highscore_api;
using orsane_benchmark::BenchmarkRunRecord;
using orsane_datakit::ColumnArray;
using Row = std::pair<std::string, std::optional<std::string>>;
using hs::Score;

// Three frames 10 ms apart, two metrics samples (one without clocks).
BenchmarkRunRecord finished_run(hs::BenchmarkRunInfo run_info) {
  BenchmarkRunRecord record;
  record.data.run_info = std::move(run_info);
  record.data.system_info.host_name = "bench-host";
  // Type, version and bitness are combined into the text "Debian 12.5.0 [X64]", which the tests
  // below expect.
  record.data.system_info.os_info.os_type = hs::OsType::Debian;
  record.data.system_info.os_info.version.value = hs::OsVersion::Semantic{12, 5, 0};
  record.data.system_info.os_info.bitness = hs::Bitness::X64;
  record.data.driver_info.device_name = "llvmpipe";
  // These two scores are the same for every kind, so the score list in a report's definition can
  // only come from the kind and not from the scores the record holds.
  record.scores.values = {{Score::RayTracing, 4321}, {Score::Driver, 77}};

  auto& frames = record.frames;
  frames.frame = ColumnArray(std::vector<std::uint32_t>{0, 1, 2});
  frames.simulation_time_ns = ColumnArray(std::vector<std::uint64_t>{0, 10'000'000, 20'000'000});
  for (std::size_t i = 0; i < orsane_datakit::kFrameGpuColumns; ++i) {
    // The column number is part of each value: column 3 holds 103, nothing, 303. Two swapped
    // columns would therefore be noticed, and the empty middle frame shows whether gaps survive.
    frames.gpu_ns[i] = ColumnArray::from_optional<std::uint64_t>({100 + i, std::nullopt, 300 + i});
  }
  auto& metrics = record.metrics;
  // The gaps differ between columns: the second sample has no time or power but does have a memory
  // clock. Dropping incomplete samples, or shifting values to close a gap, would break the
  // comparison.
  metrics.simulation_time_ns = ColumnArray::from_optional<std::uint64_t>({0, std::nullopt});
  metrics.board_power_w = ColumnArray::from_optional<double>({180.5, std::nullopt});
  metrics.gpu_clock_mhz = ColumnArray::from_optional<std::uint32_t>({2500, std::nullopt});
  metrics.vram_clock_mhz = ColumnArray::from_optional<std::uint32_t>({std::nullopt, 1000});
  return record;
}

// Run information with an explicit variant and most settings filled in; the definition test and
// the rendered report both use it.
hs::BenchmarkRunInfo ray_tracing_inline() {
  hs::BenchmarkRunInfo info;
  info.variant = hs::BenchmarkKind::RayTracingInline;
  // Filled by position, so the order of the struct's members matters. The first three qualities
  // differ, which lets the settings rows reveal a mix-up of shadow, reflection and GI. The samples
  // and bounces are set too, although the ray tracing rows must not show them.
  info.graphics = {hs::GraphicsQuality::Ultra, hs::GraphicsQuality::High, hs::GraphicsQuality::Medium,
                   hs::GraphicsQuality::Ultra, hs::PathTracerSpp::Two,    hs::PathTracerBounces::Eight,
                   hs::GraphicsQuality::Ultra};
  info.window_mode = hs::WindowMode::Fullscreen;
  info.render_resolution = std::pair{2560u, 1440u};
  info.render_resolution_scale = 1.0f;
  info.benchmark_speed = hs::BenchmarkSpeed::One;
  info.opacity_micromaps = hs::FeatureAvailability::On;
  return info;
}

// Three kinds are turned into report input, and the name, the score list and the settings rows are
// compared with what each kind should show.
TEST(ReportInput, DefinitionAndSettingsRowsOfTheRunsKind) {
  hs::BenchmarkRunInfo path_tracing;  // renderer and mode give the kind; window and scale unset
  path_tracing.renderer = hs::RendererKind::PathTracing;
  path_tracing.mode = hs::RenderMode::Pipeline;
  path_tracing.graphics.path_tracer_spp = hs::PathTracerSpp::Sixteen;
  path_tracing.graphics.path_tracer_bounces = hs::PathTracerBounces::Three;
  path_tracing.render_resolution = std::pair{1280u, 720u};
  path_tracing.benchmark_speed = hs::BenchmarkSpeed::Two;
  path_tracing.opacity_micromaps = hs::FeatureAvailability::Unavailable;
  path_tracing.shader_execution_reordering = hs::FeatureAvailability::Off;

  // The graphics qualities are left untouched as well, so the four quality rows show their
  // default, Medium.
  hs::BenchmarkRunInfo upscaling;  // no upscaler recorded
  upscaling.variant = hs::BenchmarkKind::Upscaling;
  upscaling.window_mode = hs::WindowMode::Windowed;
  upscaling.upscaling_target_resolution = hs::UpscalingTargetResolution::R1080p;

  // A row without a value stands for a setting that the report lists although the run recorded
  // nothing for it; it must not be left out.
  struct Case {
    hs::BenchmarkRunInfo run_info;
    std::string name;
    std::vector<Score> scores;
    std::vector<Row> rows;
  };
  // Shows the record texts next to their source values: a scale of 1.0 becomes "1.0x", speed Two
  // becomes "2x", and the 1080p target becomes "1920x1080".
  const std::vector<Case> cases = {
      {ray_tracing_inline(),
       "Ray Tracing - Inline",
       {Score::RayTracing, Score::AccelerationStructureBuilds, Score::Rasterization, Score::Compute, Score::Driver,
        Score::Energy},
       {{"Window Mode", "Fullscreen"},
        {"Render Resolution", "2560x1440"},
        {"Resolution Scale", "1.0x"},
        {"Benchmark Speed", "1x"},
        {"Looping", std::nullopt},
        {"Opacity Micromap", "On"},
        {"Preset", std::nullopt},
        {"Shadow Quality", "Ultra"},
        {"Reflection Quality", "High"},
        {"GI Quality", "Medium"},
        {"Irradiance Cache Quality", "Ultra"}}},
      {path_tracing,
       "Path Tracing - Pipeline",
       {Score::RayTracing, Score::AccelerationStructureBuilds, Score::Compute, Score::Driver, Score::Energy},
       {{"Window Mode", std::nullopt},
        {"Render Resolution", "1280x720"},
        {"Resolution Scale", std::nullopt},
        {"Benchmark Speed", "2x"},
        {"Looping", std::nullopt},
        {"Opacity Micromap", "Unavailable"},
        {"Shader Execution Reordering", "Off"},
        {"Preset", std::nullopt},
        {"Samples Per Pixel", "16"},
        {"Bounces", "3"}}},
      {upscaling,
       "Upscaling",
       {Score::UpscalerImageQuality1, Score::UpscalerImageQuality2, Score::UpscalerPerformance},
       {{"Upscaler", std::nullopt},
        {"Upscaler Quality", std::nullopt},
        {"Window Mode", "Windowed"},
        {"Benchmark Speed", std::nullopt},
        {"Target Resolution", "1920x1080"},
        {"Looping", std::nullopt},
        {"Render Resolution", std::nullopt},
        {"Resolution Scale", std::nullopt},
        {"Shadow Quality", "Medium"},
        {"Reflection Quality", "Medium"},
        {"GI Quality", "Medium"},
        {"Irradiance Cache Quality", "Medium"}}},
  };
  for (const Case& c : cases) {
    const auto input = report_input(finished_run(c.run_info), std::nullopt);
    EXPECT_EQ(input.definition.display_name, c.name);
    EXPECT_EQ(input.definition.scores, c.scores) << c.name;
    std::vector<Row> rows;
    // Flattened into pairs so that one comparison covers labels, values, order and number of rows.
    for (const auto& setting : input.settings) rows.emplace_back(setting.label, setting.value);
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

// Follows the data of one record into the report input, once without and once with a known memory
// size, and then repeats it for a record whose kind cannot be determined.
TEST(ReportInput, RecordScoresColumnsOsAndMemoryOfTheRun) {
  const BenchmarkRunRecord record = finished_run(ray_tracing_inline());
  // The memory size is not part of the record but a separate argument, so an unknown size must
  // stay empty rather than turn into 0.
  for (const auto memory : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(8ULL << 30)}) {
    const auto input = report_input(record, memory);
    EXPECT_EQ(input.dedicated_memory_bytes, memory);
    EXPECT_EQ(input.record, record.data);
    EXPECT_EQ(input.scores, record.scores);
    EXPECT_EQ(input.os_text, "Debian 12.5.0 [X64]");

    EXPECT_EQ(input.frames.simulation_time_ns, (std::vector<std::uint64_t>{0, 10'000'000, 20'000'000}));
    // Listed in the order of the record's GPU columns, since the loop below expects entry i to
    // start with 100 + i. Entry 4, the work graphs, must read 104, nothing, 304.
    const std::vector<std::optional<std::vector<std::optional<std::uint64_t>>>> series = {
        input.frames.gpu_ray_tracing_ns,          input.frames.gpu_acceleration_structure_builds_ns,
        input.frames.gpu_rasterization_ns,        input.frames.gpu_compute_ns,
        input.frames.gpu_workgraphs_ns,           input.frames.gpu_nrc_ns,
        input.frames.gpu_upscaler_performance_ns,
    };
    for (std::uint64_t i = 0; i < series.size(); ++i) {
      EXPECT_EQ(series[i], (std::vector<std::optional<std::uint64_t>>{100 + i, std::nullopt, 300 + i})) << i;
    }
    EXPECT_EQ(input.metrics.simulation_time_ns, (std::vector<std::optional<std::uint64_t>>{0, std::nullopt}));
    EXPECT_EQ(input.metrics.board_power_w, (std::vector<std::optional<double>>{180.5, std::nullopt}));
    // The clocks are whole numbers in the record and become floating point here, with each gap
    // kept at its index.
    EXPECT_EQ(input.metrics.gpu_clock_mhz, (std::vector<std::optional<double>>{2500.0, std::nullopt}));
    EXPECT_EQ(input.metrics.vram_clock_mhz, (std::vector<std::optional<double>>{std::nullopt, 1000.0}));
  }

  // A record that names no benchmark kind (a work-graph mode of the ray
  // tracer, without a variant) has no definition to show.
  BenchmarkRunRecord unnamed = record;
  // The variant has to go first, since it would name the kind by itself; without it the kind is
  // derived from renderer and mode.
  unnamed.data.run_info.variant.reset();
  unnamed.data.run_info.renderer = hs::RendererKind::RayTracing;
  unnamed.data.run_info.mode = hs::RenderMode::WorkGraph;
  const auto input = report_input(unnamed, std::nullopt);
  // Only the parts that depend on the kind are empty. The OS text does not depend on it and is
  // still filled in.
  EXPECT_EQ(input.definition.display_name, "");
  EXPECT_TRUE(input.definition.scores.empty());
  EXPECT_TRUE(input.settings.empty());
  EXPECT_EQ(input.os_text, "Debian 12.5.0 [X64]");
}

// Goes through the whole path from record to PDF and back to text, so a value that reaches the
// input but is never drawn would be noticed.
TEST(ReportInput, RenderedReportShowsTheRunsNameOsAndSettings) {
  // 8ULL << 30 is 8,589,934,592 bytes, which the report shows as "8192 MB".
  const auto input = report_input(finished_run(ray_tracing_inline()), 8ULL << 30);
  const auto pdf = orsane_pdf_report::render_certificate(input, orsane_pdf_report::ReportTheme::Light, std::nullopt);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message;
  tavik_foundation::testing::TempDir dir("report-input");
  const auto path = dir.path() / "report.pdf";
  {
    // The stream lives in its own block, so the file is flushed and closed before pdftotext opens
    // it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pdf->data()), static_cast<std::streamsize>(pdf->size()));
  }
  // The final "-" sends the text to standard output, where the checks below read it.
  const auto text = tavik_foundation::testing::run_process({"pdftotext", "-layout", path.string(), "-"});
  // Needs pdftotext on the machine; if it cannot be started the test fails and names the package.
  ASSERT_TRUE(text.succeeded()) << "pdftotext (poppler-utils): " << text.start_error << text.standard_error;
  for (const std::string expected : {"Ray Tracing - Inline", "Debian 12.5.0", "8192 MB", "Render Resolution",
                                     "2560x1440", "Irradiance Cache Quality"}) {
    EXPECT_NE(text.standard_output.find(expected), std::string::npos) << expected << "\n" << text.standard_output;
  }
}

}  // namespace
}  // namespace orsane_benchmark_run
