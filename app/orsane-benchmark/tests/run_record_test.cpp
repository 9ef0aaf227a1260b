// The run record from collected data to the encoded run, read back by tools we
// did not write: unzip, python3's zipfile and json, and DuckDB.

#include "orsane_benchmark/run_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>
#include <tavik_parquet/testing/node_readers.hpp>

#include "orsane_benchmark/collected_data.hpp"
#include "pass_names.hpp"
#include "tavik_source_root.hpp"

namespace orsane_benchmark {
namespace {

using orsane_frame_bucketing::WorkloadCategory;
using orsane_highscore_api::BenchmarkKind;
using orsane_highscore_api::RenderMode;
using tavik_foundation::testing::run_process;

// A run of `frames` frames with one ray-tracing and one raster pass each, a
// metrics sample every other frame and a driver timing per frame.
TableSources collected_run(std::uint32_t frames) {
  // Interning happens once, ahead of the frames: the scopes carry only the returned indices, which
  // have meaning just within this bucketing, the one handed to add_gpu_results below.
  WorkloadBucketing bucketing{std::make_shared<orsane_frame_bucketing::PassNameInterner>()};
  CategorisationCache cache = make_categorisation(bucketing);
  const std::uint32_t rt = *bucketing.names->get_or_intern(*test::pass_with_categories({WorkloadCategory::Raytracing}));
  const std::uint32_t raster =
      *bucketing.names->get_or_intern(*test::pass_with_categories({WorkloadCategory::Rasterization}));
  CollectedBenchmarkData data;
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    orsane_highscore_api::GpuMetrics sample;
    sample.timestamp.duration = {100 + frame, 0};
    sample.power_usage_in_w = 200.0 + frame;
    // The ULL suffix makes the product 64 bits wide; in 32 bits it would wrap from frame 258 on
    // (4'300'000'086). Even frames carry a sample, so 60 frames give 30 metrics rows (frames 0, 2,
    // ... 58).
    data.record_frame(frame * 16'666'667ULL, {0, 16'000'000}, frame % 2 == 0 ? &sample : nullptr);
    // Times are pairs of seconds and nanoseconds. The ray-tracing pass lasts 2'000'000 ns and the
    // raster pass 1'000'000 ns, with a gap between them; the sum checked through DuckDB at the end
    // of this file rests on the first figure.
    const std::vector<GpuScopeTiming> scopes = {{{1, 0}, {1, 2'000'000}, rt}, {{1, 3'000'000}, {1, 4'000'000}, raster}};
    const std::vector<GpuTimingRecord> records = {{scopes, {1, 0}, {2, 0}, "graphics"}};
    data.add_gpu_results(RenderMode::Inline, bucketing, cache, records);
    const std::vector<std::uint32_t> driver = {1000 + frame};
    data.add_cpu_driver_timings(driver);
  }
  // The conversion consumes the collected data, so it has to come after the last frame and `data`
  // must not be used again.
  auto sources = std::move(data).into_table_sources();
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(sources.has_value()) << sources.error().message();
  return std::move(*sources);
}

ClientHighscoreData client_data() {
  ClientHighscoreData data;  // every optional field absent
  data.run_info.variant = BenchmarkKind::RayTracingInline;
  // The tab and the quotes must be escaped in JSON, which lets the archive test prove that a
  // foreign parser gets the same name back.
  data.system_info.host_name = "bench\t\"host\"";
  data.run_id = *orsane_highscore_api::Uuid::parse("11111111-2222-4333-8444-555555555555");
  return data;
}

// Both parameters are taken by value: a caller that passes named objects keeps its own copies, and
// the failure test relies on that to use the same data and tables again afterwards.
std::expected<BenchmarkRunRecord, RecordError> record_of(ClientHighscoreData data, TableSources sources) {
  return build_run_record(std::move(data), std::move(sources.frames), std::move(sources.metrics),
                          std::move(sources.gpu_scopes), std::move(sources.cpu_scopes));
}

// The stream closes when the function returns, so the bytes have left its buffer before a caller
// starts another process on the file.
std::string write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// With `-c`, Python puts the extra arguments at sys.argv[1] and up. The check is an EXPECT because
// ASSERT needs a function returning void; a failed program therefore still yields whatever it
// printed.
std::string python(const std::string& program, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {tavik_foundation::testing::kPython3, "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto ran = run_process(argv);
  EXPECT_TRUE(ran.succeeded()) << ran.start_error << ran.standard_error;
  return ran.standard_output;
}

TEST(BenchmarkRunRecord, BuildingComputesTheScoresOfTheRun) {
  auto record = record_of(client_data(), collected_run(60));
  ASSERT_TRUE(record.has_value()) << record.error().chain().message();
  // Only the presence of each score is checked, not its value: one for each kind of work that
  // collected_run puts into every frame.
  EXPECT_TRUE(record->scores.values.contains(orsane_highscore_api::Score::RayTracing));
  EXPECT_TRUE(record->scores.values.contains(orsane_highscore_api::Score::Rasterization));
  EXPECT_TRUE(record->scores.values.contains(orsane_highscore_api::Score::Driver));
  EXPECT_EQ(record->frames.frame.size(), 60U);
}

TEST(BenchmarkRunRecord, FailuresOfEachStepAreErrorsWithTheirCause) {
  // `spoil` breaks one thing in otherwise valid input, and `chain_start` is compared as a prefix
  // of the joined error chain, so the wording of deeper causes can change freely.
  struct Case {
    std::string name;
    std::function<void(ClientHighscoreData&, TableSources&)> spoil;
    RecordError::Kind kind;
    std::string chain_start;
  };
  const std::vector<Case> cases = {
      {"ray tracing in work-graph mode names no benchmark",
       [](ClientHighscoreData& d, TableSources&) {
         // client_data() sets a variant, so it must be cleared before the mode can be what the
         // choice of benchmark depends on.
         d.run_info.variant.reset();
         d.run_info.mode = RenderMode::WorkGraph;
       },
       RecordError::Kind::Variant, "The run information names no benchmark"},
      {"a frame column shorter than the others",
       [](ClientHighscoreData&, TableSources& s) {
         // One value stands against the four frames of the other columns. The expected prefix ends
         // in an arrow, so the case passes only if a cause follows the outer message.
         s.frames.cpu_driver_ns = orsane_datakit::ColumnArray(std::vector<std::uint64_t>{1});
       },
       RecordError::Kind::Tables, "Could not build the run's tables -> "},
  };
  for (const Case& c : cases) {
    ClientHighscoreData data = client_data();
    // Fresh data and tables for each case keep one case's damage out of the next.
    TableSources sources = collected_run(4);
    c.spoil(data, sources);
    auto record = record_of(data, sources);
    ASSERT_FALSE(record.has_value()) << c.name;
    EXPECT_EQ(record.error().kind, c.kind) << c.name;
    EXPECT_TRUE(ErrorChain{record.error().chain()}.to_string().starts_with(c.chain_start))
        << c.name << ": " << ErrorChain{record.error().chain()}.to_string();

    // A record that holds such tables does not encode either.
    if (c.kind == RecordError::Kind::Tables) {
      // Filling the record by hand goes around build_run_record, so encode() has to find the
      // uneven columns by itself and report the same kind of error.
      BenchmarkRunRecord spoiled{.data = data,
                                 .cpu_scopes = sources.cpu_scopes,
                                 .gpu_scopes = sources.gpu_scopes,
                                 .frames = sources.frames,
                                 .metrics = sources.metrics,
                                 .scores = {}};
      auto bytes = spoiled.encode();
      ASSERT_FALSE(bytes.has_value()) << c.name;
      EXPECT_EQ(bytes.error().kind, RecordError::Kind::Tables);
    }
  }
}

TEST(BenchmarkRunRecord, ClientDataWritesItsKeysInOrderWithNulls) {
  ClientHighscoreData data = client_data();
  // Five hours behind UTC: -5 * 3600 = -18000. A negative value also shows that the sign is
  // written.
  data.utc_offset_seconds = -18000;
  const auto json = client_data_json(data);
  ASSERT_TRUE(json.has_value());
  // The prefix stops before the number, so a new version value does not break this test.
  EXPECT_TRUE(json->starts_with(R"({"version":)"));
  EXPECT_TRUE(json->ends_with(R"("utc_offset_seconds":-18000,"run_time":null,)"
                              R"("run_id":"11111111-2222-4333-8444-555555555555","driver_setting_changes":[]})"));
  // An absent field must appear as an explicit null instead of being left out. The search ignores
  // position; the archive test checks the full key order.
  for (const char* absent :
       {R"("orsane_version":null)", R"("metrics":null)", R"("machine_info":null)", R"("device_info":null)",
        R"("rendering_backend":null)", R"("application_info":null)", R"("exe_name":null)"}) {
    EXPECT_NE(json->find(absent), std::string::npos) << absent;
  }
}

TEST(BenchmarkRunRecord, EncodedRunIsAnArchiveThatOutsideReadersRead) {
  auto record = record_of(client_data(), collected_run(60));
  ASSERT_TRUE(record.has_value()) << record.error().chain().message();
  // Two encodings of one record must match byte for byte, so nothing that varies between calls,
  // such as the current time, may enter the archive.
  const auto first = record->encode();
  const auto second = record->encode();
  ASSERT_TRUE(first.has_value()) << first.error().chain().message();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second) << "encoding the same record twice gives other bytes";

  tavik_foundation::testing::TempDir dir("orsane-benchmark-record");
  const std::string archive = write_file(dir.path() / "run.orsane", *first);

  // `unzip -t` unpacks every entry in memory and compares its checksum without writing files.
  const auto tested = run_process({"/usr/bin/env", "unzip", "-t", archive});
  EXPECT_TRUE(tested.succeeded()) << tested.start_error << tested.standard_output << tested.standard_error;

  // python: the document's top-level keys in order, with the type of each value.
  const std::string keys = python(
      "import json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "v = json.loads(z.read('documents/client_data'), object_pairs_hook=list)\n"
      "print(','.join(k + ':' + type(x).__name__ for k, x in v), end='')\n"
      "z.extractall(sys.argv[2])\n",
      {archive, dir.path().string()});
  // The hook turns each JSON object into a list of key-value pairs, which keeps the order and
  // would show duplicate keys. Hence `list` stands for objects such as run_info as well as for
  // arrays. The same program also unpacks the archive into the temporary directory, where the
  // DuckDB queries below find their tables, so it must run before them.
  EXPECT_EQ(keys,
            "version:int,orsane_version:NoneType,run_info:list,metrics:NoneType,machine_info:NoneType,"
            "device_info:NoneType,system_info:list,client_id:list,build_info:list,driver_info:list,"
            "device_capabilities:list,platform:str,rendering_backend:NoneType,application_info:NoneType,"
            "exe_name:NoneType,utc_offset_seconds:NoneType,run_time:NoneType,run_id:str,driver_setting_changes:list");
  // Without the hook objects become dictionaries, so the host name can be looked up by key.
  const std::string host = python(
      "import json, sys, zipfile\n"
      "print(json.loads(zipfile.ZipFile(sys.argv[1]).read('documents/client_data'))['system_info']['host_name'],"
      " end='')\n",
      {archive});
  EXPECT_EQ(host, "bench\t\"host\"");

  // DuckDB: the four tables with their row counts.
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_BENCHMARK_NPM_READERS);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  // Derived from collected_run(60): one frame row and one driver timing per frame, a sample for
  // every second frame (30) and two passes per frame (2 * 60 = 120).
  const std::vector<std::pair<std::string, std::size_t>> tables = {
      {"frames", 60}, {"metrics", 30}, {"gpu_scopes", 120}, {"cpu_scopes", 60}};
  for (const auto& [table, rows] : tables) {
    const std::string file = (dir.path() / "tables" / (table + ".parquet")).string();
    const auto out = tavik_parquet::testing::run_reader(
        ORSANE_BENCHMARK_NPM_READERS, "duckdb", "SELECT count(*)::INTEGER AS n FROM read_parquet('" + file + "')");
    ASSERT_TRUE(out.has_value()) << table << ": " << out.error();
    EXPECT_EQ(nlohmann::json::parse(*out).at(0).at("n"), rows) << table;
  }
  const auto frames = tavik_parquet::testing::run_reader(
      ORSANE_BENCHMARK_NPM_READERS, "duckdb",
      "SELECT sum(gpu_ray_tracing_ns)::INTEGER AS rt, count(flip)::INTEGER AS flips FROM read_parquet('" +
          (dir.path() / "tables" / "frames.parquet").string() + "')");
  ASSERT_TRUE(frames.has_value()) << frames.error();
  // 60 frames of 2'000'000 ns make 120'000'000, which fits the 32-bit INTEGER of the query; a much
  // longer run would need a wider cast.
  EXPECT_EQ(nlohmann::json::parse(*frames).at(0).at("rt"), 60 * 2'000'000);
  // SQL's count(column) skips nulls, so 0 means that the flip column exists but holds no value in
  // any row.
  EXPECT_EQ(nlohmann::json::parse(*frames).at(0).at("flips"), 0);
}

}  // namespace
}  // namespace orsane_benchmark
