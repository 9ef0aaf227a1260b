/*
 * Pins the exact text of the result CSV files and of the helpers that fill their cells. A run from
 * fixtures::small_run passes through a ResultCsvWriter into a MemoryOutput over a local string,
 * and lines_of cuts that string into records to compare. Which scores are shown is state outside
 * the writer, set by a fixtures::Visibility object that has to be in place before the header is
 * written, because it decides the columns. The fixture's numbers stand as literals in the expected
 * rows, so a change to the fixture, a cell format or the column order has to be carried into these
 * strings.
 */
#include <orsane_result_files/result_csv.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"

namespace orsane_result_files {
namespace {

using orsane_highscore_api::BenchmarkKind;
using orsane_highscore_api::OsVersion;
using orsane_highscore_api::RenderingBackend;

// Cuts at line feeds and drops them: for "a\nb\n" start moves 0, 2, 4 and ends at the text's size.
// A last record without its line feed is left out of the result and fails the check below. Quotes
// are not understood, so a line feed inside a quoted cell would split the record.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every record ends with a line feed";
  return lines;
}

// Counts commas, including those inside quoted cells, so it fits rows whose cells hold no comma.
// An empty line counts as one field.
std::size_t field_count(const std::string& line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

// One writer serves all loops, which is what lets the tests see a single header above the rows of
// several loops. The text is declared before the writer so that it outlives the output that fills
// it.
std::string per_frame(const RunResults& run, bool upscaling, std::uint64_t loops = 1) {
  std::string text;
  ResultCsvWriter writer(std::make_unique<MemoryOutput>(text));
  for (std::uint64_t loop = 1; loop <= loops; ++loop) {
    EXPECT_TRUE(write_per_frame_results(writer, loop, run, upscaling).has_value());
  }
  return text;
}

TEST(PerFrameResults, RayTracingRunCellsAndFormats) {
  fixtures::Visibility all(true, true);
  const auto lines = lines_of(per_frame(fixtures::small_run(), false));
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0],
            "Loop Index,Frame,Benchmark Time (ns),Ray Tracing (ns),Acceleration Structure Build (ns),"
            "Rasterization (ns),Compute (ns),NRC (ns),Workgraphs (ns),Upscaling Performance (ns),"
            "Upscaler Image Quality 1 (FLIP),Upscaler Image Quality 2 (SSIM),Driver (ns),Energy (W),Gpu Usage (%),"
            "Clock Speed (Mhz),Vram Clock Speed (Mhz),Gpu Voltage (mV),Fan Speed (rpm),Fan Speed (%),"
            "Edge Temperature (C),Hot Spot Temperature (C)");
  // Frame 0 precedes the first sample; frame 1 uses the sample at 150 (87.24 W,
  // 97.5 %); frame 2 lies exactly on the sample at 300 (300 W, 100 %, 87.26 C).
  // Zero and null workload times are empty, as are the upscaler columns.
  EXPECT_EQ(lines[1], "1,0,100,1000,11,21,31,51,41,,,,71,,,,,,,,,");
  EXPECT_EQ(lines[2], "1,1,200,,12,22,32,52,42,,,,,87.2,97.5,2400,1200,900,1500,40,65.0,80.0");
  // Energy and temperatures keep one decimal (300.0, and 87.26 becomes 87.3), while the usage
  // drops a zero fraction: 100 here, 97.5 in the row above. The empty cell after 2500 is the Vram
  // clock, which shows that one missing reading blanks its own cell and not the whole sample.
  EXPECT_EQ(lines[3], "1,2,300,,13,23,33,53,43,,,,73,300.0,100,2500,,950,1600,45,87.3,90.0");
}

TEST(PerFrameResults, UpscalingRunSwapsWorkloadForUpscalerColumns) {
  fixtures::Visibility all(true, true);
  const auto lines = lines_of(per_frame(fixtures::small_run(), true));
  ASSERT_EQ(lines.size(), 4U);
  // The six workload cells from Ray Tracing to Workgraphs are empty, then come the upscaling time,
  // the two image qualities and the driver time. The columns stay in place in both kinds of run;
  // the flag changes which cells are filled.
  EXPECT_THAT(lines[1], ::testing::StartsWith("1,0,100,,,,,,,61,0.25,0.5,71,"));
  EXPECT_THAT(lines[2], ::testing::StartsWith("1,1,200,,,,,,,62,1,0.125,,"));
  EXPECT_THAT(lines[3], ::testing::StartsWith("1,2,300,,,,,,,63,,0.75,73,"));
}

TEST(PerFrameResults, HeaderOnceThenRowsOfEveryLoop) {
  fixtures::Visibility all(true, true);
  const auto lines = lines_of(per_frame(fixtures::small_run(), false, 2));
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_THAT(lines[0], ::testing::StartsWith("Loop Index,"));
  EXPECT_THAT(lines[4], ::testing::StartsWith("2,0,100,"));
  EXPECT_THAT(lines[6], ::testing::StartsWith("2,2,300,"));
}

TEST(PerFrameResults, HiddenScoresDropTheirColumnsFromHeaderAndRows) {
  struct Case {
    bool nrc, upscaling, fallback;
    std::size_t width;
  };
  // The full width is 22. Hiding NRC takes one column, and hiding upscaling takes three: the
  // performance and both image qualities. With both hidden 22 - 1 - 3 leaves 18, and the fallback
  // flag brings the three upscaler columns back, giving 21.
  for (const auto& c : {Case{true, true, false, 22}, Case{false, true, false, 21}, Case{false, false, false, 18},
                        Case{false, false, true, 21}, Case{true, false, false, 19}}) {
    fixtures::Visibility visibility(c.nrc, c.upscaling, c.fallback);
    const auto lines = lines_of(per_frame(fixtures::small_run(), true));
    for (const auto& line : lines) EXPECT_EQ(field_count(line), c.width) << line;
    EXPECT_EQ(lines[0].find("NRC (ns)") != std::string::npos, c.nrc);
    EXPECT_EQ(lines[0].find("(SSIM)") != std::string::npos, c.upscaling || c.fallback);
  }
}

TEST(PerFrameResults, VisibilityIsFixedWithTheHeaderSoLaterLoopsKeepItsWidth) {
  fixtures::Visibility visibility(true, true);
  std::string text;
  ResultCsvWriter writer(std::make_unique<MemoryOutput>(text));
  const auto run = fixtures::small_run();
  ASSERT_TRUE(write_per_frame_results(writer, 1, run, false));
  // Hidden between two calls on the same writer. If the second call looked at the visibility
  // again, its rows would have 21 fields under a header of 22, and the cells after the NRC column
  // would slide under the wrong names.
  fixtures::kNrcVisible.set(false);
  ASSERT_TRUE(write_per_frame_results(writer, 2, run, false));
  for (const auto& line : lines_of(text)) EXPECT_EQ(field_count(line), 22U) << line;
}

TEST(MetricsSample, AsOfLookup) {
  auto run = fixtures::small_run();
  run.frames.simulation_time_ns = {100, 150, 200, 300, 400};
  run.frames.frame = {0, 1, 2, 3, 4};
  // The samples are stamped 150 and 300, and a frame takes the latest one that is not after it.
  // Time 100 has none, 150 matches its sample exactly, 200 still uses the first, and 400 keeps the
  // last although no newer one follows.
  EXPECT_EQ(metrics_sample_index(run, 0), std::nullopt);
  EXPECT_EQ(metrics_sample_index(run, 1), 0U);
  EXPECT_EQ(metrics_sample_index(run, 2), 0U);
  EXPECT_EQ(metrics_sample_index(run, 3), 1U);
  EXPECT_EQ(metrics_sample_index(run, 4), 1U);

  run.metrics.simulation_time_ns = {150, 150};
  EXPECT_EQ(metrics_sample_index(run, 2), 1U) << "the later of two samples stamped alike";
  // A sample without a time must not match. Read as time 0 it would lie before the frame at 100
  // and be chosen.
  run.metrics.simulation_time_ns = {150, std::nullopt};
  run.frames.simulation_time_ns = {100, 150, 200, 300, 400};
  EXPECT_EQ(metrics_sample_index(run, 0), std::nullopt);
  // With no samples there is nothing to look up, even for the latest frame.
  run.metrics.simulation_time_ns = {};
  EXPECT_EQ(metrics_sample_index(run, 4), std::nullopt);
}

// No data is not a score of 0: a category without a score is an empty cell,
// as in the combined file.
TEST(CategoryScores, MissingScoresAreEmptyCells) {
  fixtures::Visibility all(true, true);
  std::string text;
  ResultCsvWriter writer(std::make_unique<MemoryOutput>(text));
  const auto run = fixtures::small_run();
  ASSERT_TRUE(write_category_scores(writer, 1, run.scores));
  ASSERT_TRUE(write_category_scores(writer, 2, run.scores));
  // The second call adds its row without a second header. In each row 3125 is ray tracing, 55 is
  // NRC and 87 is energy; the other scores are missing and keep their commas, so the columns stay
  // aligned.
  EXPECT_EQ(text,
            "Loop,Ray Tracing,Acceleration Structure,Rasterization,Compute,Work Graphs,NRC,Driver,"
            "Energy Consumption,Image Quality 1,Image Quality 2,Upscaler Performance\n"
            "1,3125,,,,,55,,87,,,\n"
            "2,3125,,,,,55,,87,,,\n");
}

TEST(CombinedCsv, SystemAndScoreCellsOnEveryRow) {
  fixtures::Visibility visibility(false, false);
  auto run = fixtures::small_run();
  // A comma and quotes in one name exercise the quoting: the cell is wrapped in quotes and its
  // inner quotes are doubled. The name has to be set before the writer is built, since the system
  // cells are taken from the record at that point.
  run.record.system_info.host_name = "pc, \"lab\"";
  std::string text;
  ResultCsvWriter writer(std::make_unique<MemoryOutput>(text), system_cells_from_record(run.record));
  ASSERT_TRUE(write_combined_csv(writer, 1, run, false));
  ASSERT_TRUE(write_combined_csv(writer, 2, run, false));
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_EQ(lines[0],
            "Orsane Version,System Name,CPU,GPU,OS Name,OS Version,GPU Driver Version,Rendering Backend,"
            "Ray Tracing,Acceleration Structure,Rasterization,Compute,Work Graphs,Driver,Energy Consumption,"
            "Loop Index,Frame,Benchmark Time (ns),Ray Tracing (ns),Acceleration Structure Build (ns),"
            "Rasterization (ns),Compute (ns),Workgraphs (ns),Driver (ns),Energy (W),Gpu Usage (%),"
            "Clock Speed (Mhz),Vram Clock Speed (Mhz),Gpu Voltage (mV),Fan Speed (rpm),Fan Speed (%),"
            "Edge Temperature (C),Hot Spot Temperature (C)");
  const std::string leading =
      "1.4,\"pc, \"\"lab\"\"\",Ryzen 9,Radeon RX,Windows,10.0.22631,24.3.1,Vulkan,3125,,,,,,87,";
  // NRC is hidden in both halves of the row: its score of 55 is absent between the system cells
  // and the loop index, and its time of 51 is absent between 31 and 41.
  EXPECT_EQ(lines[1], leading + "1,0,100,1000,11,21,31,41,71,,,,,,,,,");
  EXPECT_EQ(lines[6], leading + "2,2,300,,13,23,33,43,73,300.0,100,2500,,950,1600,45,87.3,90.0");
}

// The header of the combined file, by which scores are shown: the run
// columns, the shown scores, the frame columns, then the measurements whose
// score is shown.
TEST(ResultsHeader, ColumnsFollowTheScoresShown) {
  using orsane_highscore_api::Score;
  // Builds the visibility by hand, starting from everything shown, so these cases do not depend on
  // the toggles that ScoreVisibility::current reads.
  const auto visibility = [](std::initializer_list<Score> hidden) {
    ScoreVisibility v;
    v.visible.fill(true);
    for (const Score score : hidden) v.visible[static_cast<std::size_t>(score)] = false;
    return v;
  };
  struct Case {
    const char* name;
    ScoreVisibility visible;
    std::size_t scores;  // shown score columns
    std::size_t measurements;
    bool nrc, upscaling, flip, ssim;
  };
  // Here each score hides just its own columns, so the upscaling time stays when the image
  // qualities go. With everything shown the header has 8 + 11 + 3 + 19 = 41 names; with the four
  // optional scores hidden it has 8 + 7 + 3 + 15 = 33.
  const Case cases[] = {
      {"everything shown", visibility({}), 11, 19, true, true, true, true},
      {"image quality hidden", visibility({Score::UpscalerImageQuality1, Score::UpscalerImageQuality2}), 9, 17, true,
       true, false, false},
      {"first image quality hidden", visibility({Score::UpscalerImageQuality1}), 10, 18, true, true, false, true},
      {"NRC hidden", visibility({Score::Nrc}), 10, 18, false, true, true, true},
      {"optional scores hidden",
       visibility({Score::Nrc, Score::UpscalerImageQuality1, Score::UpscalerImageQuality2, Score::UpscalerPerformance}),
       7, 15, false, false, false, false},
  };
  const auto has = [](const std::vector<std::string>& header, std::string_view text) {
    return std::find(header.begin(), header.end(), text) != header.end();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> header = results_header(c.visible);
    ASSERT_EQ(header.size(), 8 + c.scores + 3 + c.measurements);
    EXPECT_EQ(header.front(), "Orsane Version");
    EXPECT_EQ(header[7], "Rendering Backend");
    EXPECT_EQ(header[8], "Ray Tracing");
    EXPECT_EQ(header[8 + c.scores], "Loop Index");
    EXPECT_EQ(header[8 + c.scores + 3], "Ray Tracing (ns)");
    EXPECT_EQ(header.back(), "Hot Spot Temperature (C)");
    // The measurement and the score are separate columns with similar names. The lookup compares
    // whole names, so "NRC" is not found inside "NRC (ns)".
    EXPECT_EQ(has(header, "NRC (ns)"), c.nrc);
    EXPECT_EQ(has(header, "NRC"), c.nrc);
    EXPECT_EQ(has(header, "Upscaling Performance (ns)"), c.upscaling);
    EXPECT_EQ(has(header, "Upscaler Image Quality 1 (FLIP)"), c.flip);
    EXPECT_EQ(has(header, "Upscaler Image Quality 2 (SSIM)"), c.ssim);
  }
}

// The combined file's header is `results_header` of the visibility it was
// written with, and every row is as wide.
TEST(ResultsHeader, HeadsTheCombinedFile) {
  struct Case {
    bool nrc, upscaling;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    fixtures::Visibility visibility(c.nrc, c.upscaling);
    const auto run = fixtures::small_run();
    std::string text;
    ResultCsvWriter writer(std::make_unique<MemoryOutput>(text), system_cells_from_record(run.record));
    ASSERT_TRUE(write_combined_csv(writer, 1, run, true));
    const auto lines = lines_of(text);
    // Has to be read while the visibility is still the one the file was written under, or the two
    // headers could differ.
    const std::vector<std::string> header = results_header(ScoreVisibility::current());
    std::string joined;
    // Joining with bare commas equals the written header as long as no column name needs quoting.
    for (const std::string& name : header) joined += (joined.empty() ? "" : ",") + name;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], joined);
    for (const auto& line : lines) EXPECT_EQ(field_count(line), header.size()) << line;
  }
}

TEST(UpscalerTypeName, ByTypeNumber) {
  // The numbers just outside the range, 8 and -1, give no name instead of a neighbouring one.
  const std::pair<std::int32_t, std::optional<std::string_view>> cases[] = {
      {0, "Fsr1"}, {1, "Fsr2Upscaler"}, {2, "Fsr3Upscaler"}, {3, "Fsr4Upscaler"}, {4, "Xess"},
      {5, "Dlss"}, {6, "Nss"},          {7, "Fallback"},     {8, std::nullopt},   {-1, std::nullopt},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(upscaler_type_name(type), name) << type;
}

TEST(SystemCells, AbsentValuesAreEmptyAndVersionsAreSpelledOut) {
  auto record = fixtures::small_run().record;
  record.orsane_version.reset();
  record.system_info.cpu_name.reset();
  record.driver_info.version.reset();
  record.rendering_backend.reset();
  // An unknown version is a value of its own and is spelled out, unlike the reset fields, which
  // become empty cells.
  record.system_info.os_info.version.value = OsVersion::Unknown{};
  auto cells = system_cells_from_record(record);
  EXPECT_EQ(cells, (SystemCells{"", "bench-pc", "", "Radeon RX", "Windows", "Unknown", "", ""}));

  // None is a recorded backend and prints its name; the record without a backend above gave an
  // empty cell.
  record.rendering_backend = RenderingBackend::None;
  EXPECT_EQ(system_cells_from_record(record).rendering_backend, "None");

  struct Case {
    OsVersion version;
    std::string text;
  };
  // A rolling release without a detail text gets no empty parentheses.
  for (const auto& c : {Case{{OsVersion::Rolling{}}, "Rolling Release"},
                        Case{{OsVersion::Rolling{"2024-03-01"}}, "Rolling Release (2024-03-01)"},
                        Case{{OsVersion::Custom{"Sonoma"}}, "Sonoma"}}) {
    EXPECT_EQ(os_version_text(c.version), c.text);
  }
  EXPECT_EQ(os_display_name(orsane_highscore_api::OsType::Macos), "Mac OS");
  EXPECT_EQ(os_display_name(orsane_highscore_api::OsType::Pop), "Pop!_OS");
}

TEST(UpscalingRun, FollowsTheBenchmarkKind) {
  auto record = fixtures::small_run().record;
  // The image quality benchmark counts as an upscaling run too, not just the kind named Upscaling.
  for (const auto& [kind, upscaling] : {std::pair{BenchmarkKind::Nrc, false}, std::pair{BenchmarkKind::Upscaling, true},
                                        std::pair{BenchmarkKind::UpscalingBrenholdImageQuality, true}}) {
    record.run_info.variant = kind;
    EXPECT_EQ(is_upscaling_run(record), upscaling);
  }
}

}  // namespace
}  // namespace orsane_result_files
