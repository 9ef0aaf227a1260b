/*
 * Checks the conversion of older run files from the inside out: first the per-frame breakdown,
 * then the tables built from it, then whole archives read through `read_orsane_file` and
 * `read_run_bytes`, and last the converted kit as DuckDB sees it. The table tests use hand-built
 * values so that each rule shows up in a number, while the file tests write an older archive into
 * the fixture's directory and read it back. Kits in the current layout serve as the yardstick for
 * unchanged bytes and for the schema.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orsane_datakit_legacy/convert.hpp>
#include <orsane_datakit_legacy/frame_breakdown.hpp>
#include <orsane_datakit_legacy/run_file.hpp>
#include <tavik_zip/reader.hpp>

#include "orsane_datakit_legacy/testing/legacy_fixtures.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "tavik_source_root.hpp"

namespace orsane_datakit_legacy {
namespace {

using namespace testing;
using orsane_frame_bucketing::WorkloadCategory;
using orsane_highscore_api::Duration;
using orsane_highscore_api::GpuMetrics;
using tavik_foundation::testing::run_process;

// Copies a column into optionals, so that one comparison checks both the values and which rows are
// null. A null row and a row holding 0 thus stay different.
std::vector<std::optional<std::uint64_t>> u64_column(const orsane_datakit::Table& table, std::string_view name) {
  const auto* column = table.find_column(name);
  EXPECT_NE(column, nullptr) << name;
  std::vector<std::optional<std::uint64_t>> values;
  for (std::size_t row = 0; row < column->size(); ++row) {
    values.push_back(column->is_null(row) ? std::nullopt : std::optional(column->as<std::uint64_t>()[row]));
  }
  return values;
}

using Column = std::vector<std::optional<std::uint64_t>>;

// ---- frame breakdown -------------------------------------------------------

TEST(FrameBreakdown, SumsOccurrencesPerCategoryAndFrame) {
  HighscoreFrametimes frametimes = sample_frametimes();
  frametimes.number_of_frames = 4;  // the scope has lists for 3 frames only
  orsane_frame_bucketing::PassNameInterner interner;
  const auto breakdown = from_run_data(frametimes, interner);
  ASSERT_TRUE(breakdown.has_value()) << breakdown.error();

  const auto& rt = breakdown->category(WorkloadCategory::Raytracing);
  // Durations are pairs of seconds and nanoseconds. The fourth frame has no occurrences and counts
  // as zero, and the mean still divides by all four frames: 6500 / 4 = 1625.
  EXPECT_EQ(rt.per_frame, (std::vector<Duration>{{0, 1000}, {0, 2500}, {0, 3000}, {0, 0}}));
  EXPECT_EQ(rt.total, (Duration{0, 6500}));
  EXPECT_EQ(rt.mean, (Duration{0, 1625}));
  // A category no scope falls into still has a zero for every frame.
  const auto& nrc = breakdown->category(WorkloadCategory::Nrc);
  // Value-initialised durations are zero, so this expects four zero entries rather than an empty
  // list.
  EXPECT_EQ(nrc.per_frame, std::vector<Duration>(4));
  EXPECT_EQ(nrc.total, Duration{});
  EXPECT_EQ(nrc.mean, Duration{});

  const auto& driver = breakdown->cpu[0];
  EXPECT_EQ(driver.per_frame, (std::vector<Duration>{{0, 100}, {0, 200}, {0, 300}, {0, 0}}));
  EXPECT_EQ(driver.total, (Duration{0, 600}));
}

TEST(FrameBreakdown, RefusesRunsWithoutFramesAndOverflowingTotals) {
  orsane_frame_bucketing::PassNameInterner interner;
  HighscoreFrametimes empty = sample_frametimes();
  empty.number_of_frames = 0;
  EXPECT_EQ(from_run_data(empty, interner).error(), "No data to convert");

  HighscoreFrametimes forged = sample_frametimes();
  // A second copy of the first scope falls into the same category, so the two totals get added.
  // UINT64_MAX seconds plus 1 second does not fit and must come back as an error instead of
  // wrapping.
  forged.gpu_results_per_frame.push_back(forged.gpu_results_per_frame.front());
  forged.gpu_results_per_frame[0].total_duration = {UINT64_MAX, 0};
  forged.gpu_results_per_frame[1].total_duration = {1, 0};
  EXPECT_EQ(from_run_data(forged, interner).error(), "overflow when adding durations");
}

// ---- tables ----------------------------------------------------------------

FrameBreakdown upscaling_breakdown() {
  // Builds the breakdown by hand rather than through `from_run_data`, so the totals have to be set
  // to match the frames: 7 + 8 + 9 = 24 ns, and 1 s 5 ns + 6 ns = 1 s 11 ns. The categories left
  // at zero serve the null-column checks.
  FrameBreakdown breakdown;
  breakdown.number_of_frames = 3;
  for (auto& category : breakdown.gpu) category.per_frame.assign(3, Duration{});
  auto& upscaling = breakdown.gpu[orsane_frame_bucketing::workload_index(WorkloadCategory::Upscaling)];
  upscaling.per_frame = {{0, 7}, {0, 8}, {0, 9}};
  upscaling.total = {0, 24};
  auto& raster = breakdown.gpu[orsane_frame_bucketing::workload_index(WorkloadCategory::Rasterization)];
  raster.per_frame = {{1, 5}, {0, 6}};  // shorter than the frame count
  raster.total = {1, 11};
  breakdown.cpu[0].per_frame.assign(3, Duration{});
  // One value for three frames, so that the later rows have none.
  breakdown.flip = {0.5F};
  return breakdown;
}

TEST(FramesTable, FillsCategoryColumnsByTheirRules) {
  struct Case {
    BenchmarkKind variant;
    Column upscaler;
  };
  // The same breakdown goes in each time, so only the benchmark kind can change the upscaler
  // column. It stays null for the ray tracing kind although the breakdown holds upscaling time.
  for (const Case& c :
       {Case{BenchmarkKind::RayTracingPipeline, {std::nullopt, std::nullopt, std::nullopt}},
        Case{BenchmarkKind::Upscaling, {7, 8, 9}}, Case{BenchmarkKind::UpscalingBrenholdImageQuality, {7, 8, 9}}}) {
    const auto table = frames_table(upscaling_breakdown(), c.variant);
    ASSERT_TRUE(table.has_value()) << table.error().full_text();
    EXPECT_EQ(table->row_count(), 3U);
    EXPECT_EQ(u64_column(*table, "gpu_upscaler_performance_ns"), c.upscaler);
    // Seconds and nanoseconds merge into one count: 1 s 5 ns becomes 1'000'000'005. The third
    // frame has no entry in the short list and becomes null, not 0.
    EXPECT_EQ(u64_column(*table, "gpu_rasterization_ns"), (Column{1'000'000'005, 6, std::nullopt}));
    // No time at all is a null column, not zeros.
    EXPECT_EQ(u64_column(*table, "gpu_ray_tracing_ns"), (Column{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(u64_column(*table, "cpu_driver_ns"), (Column{std::nullopt, std::nullopt, std::nullopt}));
    const auto* flip = table->find_column("flip");
    // The single FLIP value lands in row 0 and the rows after it are null. SSIM was never set, so
    // even its first row is null.
    EXPECT_FALSE(flip->is_null(0));
    EXPECT_TRUE(flip->is_null(1));
    EXPECT_TRUE(table->find_column("ssim")->is_null(0));
  }
}

TEST(MetricsTable, KeepsSampleOrderAndSplitsFanSpeed) {
  GpuMetrics first;
  // Sample times are stored relative to the first sample: 10.5 s becomes 0 and 12 s becomes
  // 1'500'000'000 ns.
  first.timestamp.duration = {10, 500'000'000};
  // A fan speed carries its unit, which picks the column: 40 percent fills `fan_percent` and
  // leaves `fan_rpm` null.
  first.fan_speed = orsane_highscore_api::FanSpeed{orsane_highscore_api::FanSpeed::Unit::Percent, 40};
  GpuMetrics second;
  second.timestamp.duration = {12, 0};
  second.clock_speed_in_mhz = 1800;
  const std::vector<GpuMetrics> samples{first, second};
  const auto table = metrics_table(samples);
  ASSERT_TRUE(table.has_value()) << table.error().full_text();
  EXPECT_EQ(table->schema().fields.size(), 16U);
  EXPECT_EQ(u64_column(*table, "sample_time_ns"), (Column{0, 1'500'000'000}));
  EXPECT_TRUE(table->find_column("fan_rpm")->is_null(0));
  EXPECT_EQ(table->find_column("fan_percent")->as<std::uint32_t>()[0], 40U);
  EXPECT_TRUE(table->find_column("fan_percent")->is_null(1));
  EXPECT_EQ(table->find_column("gpu_clock_mhz")->as<std::uint32_t>()[1], 1800U);

  // With the later sample first, the second offset would be negative, which the unsigned column
  // cannot hold, so the table is refused.
  const std::vector<GpuMetrics> backwards{second, first};
  EXPECT_EQ(metrics_table(backwards).error().outermost(), "A metrics sample was taken before the first one");
  // A run without samples still gives the full set of columns with zero rows, so the schema does
  // not depend on the data.
  const auto none = metrics_table({});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->row_count(), 0U);
  EXPECT_EQ(none->schema().fields.size(), 16U);
}

TEST(ScopeTables, OrderOccurrencesByStartKeepingTiesInCollectedOrder) {
  HighscoreFrametimes frametimes;
  frametimes.number_of_frames = 1;
  // "late" lists its start at 50 before its start at 20, both in frame 0. "tie" also starts at 20
  // in frame 0, and has a start at 1 in a second frame. The lengths 1 to 4 tell the occurrences
  // apart after sorting.
  frametimes.gpu_results_per_frame.push_back({"late", {occurrences({{{0, 50}, 1}, {{0, 20}, 2}})}, {}});
  frametimes.gpu_results_per_frame.push_back({"tie", {occurrences({{{0, 20}, 3}}), occurrences({{{0, 1}, 4}})}, {}});
  const auto gpu = gpu_scopes_table(frametimes);
  ASSERT_TRUE(gpu.has_value()) << gpu.error().full_text();
  const auto* names = gpu->find_column("name");
  std::vector<std::string> order;
  for (std::size_t row = 0; row < names->size(); ++row) order.emplace_back(names->text_at(row));
  // Rows go by frame first and by start within it. In frame 0 the two starts at 20 keep the order
  // in which their scopes were added, then comes 50. The start at 1 is the smallest but belongs to
  // frame 1, so it is last.
  EXPECT_EQ(order, (std::vector<std::string>{"late", "tie", "late", "tie"}));
  EXPECT_EQ(u64_column(*gpu, "len_ns"), (Column{2, 3, 1, 4}));
  EXPECT_EQ(gpu->find_column("frame")->as<std::uint32_t>(), (std::vector<std::uint32_t>{0, 0, 0, 1}));
  EXPECT_EQ(gpu->find_column("queue")->null_count(), 4U);

  const auto cpu = cpu_scopes_table(sample_frametimes());
  ASSERT_TRUE(cpu.has_value()) << cpu.error().full_text();
  // Both occurrences of frame 1 stay separate rows here; their 150 + 50 is the 200 ns that the
  // frame breakdown reports for that frame.
  EXPECT_EQ(u64_column(*cpu, "len_ns"), (Column{100, 150, 50, 300}));
  EXPECT_EQ(cpu->find_column("frame")->as<std::uint32_t>(), (std::vector<std::uint32_t>{0, 1, 1, 2}));
}

// ---- run files ---------------------------------------------------------------

class RunFileTest : public ::testing::Test {
 protected:
  // Puts an older archive made from the two parts into the fixture's directory and returns its
  // path, ready for `read_orsane_file`.
  fs::path write_legacy(std::string_view name, const ClientHighscoreData& record, const HighscoreFrametimes& times) {
    const fs::path path = dir_.path() / name;
    write_file(path, legacy_file_with_tools(dir_.path(), record.to_json(), times.to_bytes()));
    return path;
  }
  // GoogleTest builds a new fixture object for each test, so tests do not share this directory and
  // may reuse file names.
  TempDir dir_;
};

TEST_F(RunFileTest, CurrentLayoutComesBackByteIdentical) {
  const auto bytes = current_kit_bytes(sample_record(BenchmarkKind::PathTracingInline, "GPU", std::nullopt));
  write_file(dir_.path() / "run.orsane", bytes);
  const auto read = read_orsane_file(dir_.path() / "run.orsane");
  ASSERT_TRUE(read.has_value()) << read.error().full_text();
  // Both checks matter: the flag says that no conversion ran, and the equal bytes show that the
  // kit was not rewritten on the way through.
  EXPECT_FALSE(read->converted);
  EXPECT_EQ(read->bytes, bytes);
}

TEST_F(RunFileTest, ConvertsAnOlderFileIntoAKitWithTheRecordAndTables) {
  const ClientHighscoreData record = sample_record(BenchmarkKind::RayTracingInline, "Old GPU", std::nullopt);
  const auto read = read_orsane_file(write_legacy("old.orsane", record, sample_frametimes()));
  ASSERT_TRUE(read.has_value()) << read.error().full_text();
  EXPECT_TRUE(read->converted);
  // The returned bytes are reopened as an ordinary kit, so the test relies on what was written and
  // not on in-memory state of the conversion.
  auto kit = orsane_datakit::DatakitArchive::open(read->bytes);
  ASSERT_TRUE(kit.has_value()) << kit.error().message();
  EXPECT_EQ(kit->table_names(), (std::vector<std::string>{"cpu_scopes", "frames", "gpu_scopes", "metrics"}));
  const auto document = kit->document("client_data");
  ASSERT_TRUE(document.has_value());
  const auto back = ClientHighscoreData::from_json(
      std::string_view(reinterpret_cast<const char*>(document->data()), document->size()));
  ASSERT_TRUE(back.has_value());
  // Comparing parsed records instead of JSON text keeps the test independent of how the document
  // is formatted.
  EXPECT_EQ(*back, record);
  const auto rt = kit->read_column("frames", "gpu_ray_tracing_ns");
  ASSERT_TRUE(rt.has_value());
  EXPECT_EQ(rt->as<std::uint64_t>(), (std::vector<std::uint64_t>{1000, 2500, 3000}));
}

TEST_F(RunFileTest, FrameTimesWithoutFramesStillConvert) {
  // `from_run_data` refuses a run without frames, but reading such a file must still succeed: the
  // kit gets an empty "frames" table and keeps the client record.
  HighscoreFrametimes none;
  const auto read =
      read_orsane_file(write_legacy("empty.orsane", sample_record(BenchmarkKind::Nrc, "G", std::nullopt), none));
  ASSERT_TRUE(read.has_value()) << read.error().full_text();
  auto kit = orsane_datakit::DatakitArchive::open(read->bytes);
  ASSERT_TRUE(kit.has_value());
  EXPECT_EQ(kit->row_count("frames").value(), 0U);
  EXPECT_TRUE(kit->document("client_data").has_value());
}

TEST_F(RunFileTest, ReportsWhereAnOlderFileIsBroken) {
  const std::string record = sample_record(BenchmarkKind::Nrc, "G", std::nullopt).to_json();
  // `chain_start` holds the outermost entries of the expected error, in order. What follows them
  // is the wording of the lower layers and is not pinned.
  struct Case {
    std::string name;
    std::vector<std::uint8_t> file;
    std::vector<std::string> chain_start;
  };
  // Each case breaks a later step than the one before: unpacking the metadata, parsing the record,
  // then parsing the frame times. The parts ahead of the broken one are valid, otherwise an
  // earlier error would hide the intended one.
  const std::vector<Case> cases = {
      {"plain JSON metadata",
       legacy_file_with_tools(dir_.path(), record, sample_frametimes().to_bytes(), false),
       {"Client data decompress"}},
      {"record that is no record",
       legacy_file_with_tools(dir_.path(), R"({"version":"x"})", sample_frametimes().to_bytes()),
       {"Client data deserialize"}},
      {"frame times of no known version",
       legacy_file_with_tools(dir_.path(), record, {1, 2, 3}),
       {"Frametimes deserialize", "Failed to deserialize frametimes in any known format"}},
  };
  for (const Case& c : cases) {
    const auto read = read_run_bytes(c.file);
    ASSERT_FALSE(read.has_value()) << c.name;
    const auto& chain = read.error().chain();
    // The extra entry is the underlying cause, which has to survive below the contexts. The size
    // check also has to come first, because `std::equal` reads as many chain entries as
    // `chain_start` has.
    ASSERT_GE(chain.size(), c.chain_start.size() + 1) << c.name << ": " << read.error().full_text();
    EXPECT_TRUE(std::equal(c.chain_start.begin(), c.chain_start.end(), chain.begin()))
        << c.name << ": " << read.error().full_text();
  }
  // Not a zip at all: the archive's error, no context.
  const auto not_zip = read_run_bytes(std::vector<std::uint8_t>(100, 'x'));
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(not_zip.error().chain().size(), 1U);
}

// ---- the converted kit from outside ------------------------------------------

std::string duckdb(const std::string& sql) {
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_LEGACY_NPM_READERS);
  EXPECT_TRUE(ready) << ready.error();
  const auto out = tavik_parquet::testing::run_reader(ORSANE_LEGACY_NPM_READERS, "duckdb", sql);
  EXPECT_TRUE(out) << out.error();
  return out.value_or("");
}

// The table's Parquet file taken out of the archive.
fs::path extract_table(const std::vector<std::uint8_t>& archive, std::string_view table, const fs::path& to) {
  auto zip = tavik_zip::ZipReader::open(archive);
  EXPECT_TRUE(zip.has_value());
  auto bytes = zip->read("tables/" + std::string(table) + ".parquet");
  EXPECT_TRUE(bytes.has_value());
  write_file(to, *bytes);
  return to;
}

TEST_F(RunFileTest, ConvertedKitReadsInDuckDbWithTheLiveRunSchema) {
  const auto converted = read_orsane_file(write_legacy(
      "old.orsane", sample_record(BenchmarkKind::RayTracingInline, "G", std::nullopt), sample_frametimes()));
  ASSERT_TRUE(converted.has_value()) << converted.error().full_text();
  // A kit in the current layout for the same kind of run supplies the expected schema, so the
  // column list is not repeated in this test.
  const auto live = current_kit_bytes(sample_record(BenchmarkKind::RayTracingInline, "G", std::nullopt));
  for (const std::string table : {"frames", "metrics", "gpu_scopes", "cpu_scopes"}) {
    const auto ours = extract_table(converted->bytes, table, dir_.path() / (table + ".converted.parquet"));
    const auto theirs = extract_table(live, table, dir_.path() / (table + ".live.parquet"));
    const auto describe = [](const fs::path& file) {
      // Nullability is compared along with name and type. The column is called `null`, an SQL
      // keyword, hence the quotes.
      return nlohmann::json::parse(
          duckdb("SELECT column_name, column_type, \"null\" FROM (DESCRIBE SELECT * FROM read_parquet('" +
                 file.string() + "'))"));
    };
    const auto schema = describe(ours);
    // Without this check, two empty descriptions would compare equal and the test would pass on
    // nothing.
    EXPECT_FALSE(schema.empty()) << table;
    EXPECT_EQ(schema, describe(theirs)) << table;
  }
  // Reads the file that the loop above extracted for "frames". The explicit order is needed
  // because SQL promises no row order without it.
  const auto rows = nlohmann::json::parse(
      duckdb("SELECT frame, gpu_ray_tracing_ns, cpu_driver_ns, gpu_upscaler_performance_ns FROM read_parquet('" +
             (dir_.path() / "frames.converted.parquet").string() + "') ORDER BY frame"));
  // The 64-bit columns arrive as JSON strings, while `frame` is a number. The upscaler column is
  // null because this is a ray tracing run.
  EXPECT_EQ(rows, nlohmann::json::parse(R"([
    {"frame":0,"gpu_ray_tracing_ns":"1000","cpu_driver_ns":"100","gpu_upscaler_performance_ns":null},
    {"frame":1,"gpu_ray_tracing_ns":"2500","cpu_driver_ns":"200","gpu_upscaler_performance_ns":null},
    {"frame":2,"gpu_ray_tracing_ns":"3000","cpu_driver_ns":"300","gpu_upscaler_performance_ns":null}])"));
}

}  // namespace
}  // namespace orsane_datakit_legacy
