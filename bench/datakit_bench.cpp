// Writing a 100,000-frame run's data kit tables ("frames", "metrics",
// "gpu_scopes", "cpu_scopes"), against DuckDB writing the same rows to Parquet
// (LZ4_RAW) in the same run. DuckDB runs in a node subprocess (the npm package
// @duckdb/node-api from the checkers scripts/setup installs in
// build/npm-checkers, as the Parquet tests find it) that loads our tables and
// times its own COPY ... TO statements; its time per write comes back as counters, and
// `ratio_vs_duckdb_1t` is our time over DuckDB's with one thread (our writer
// uses one), `ratio_vs_duckdb` over DuckDB with its default threads. Reading
// the "gpu_scopes" table's scope names is measured the same way against
// DuckDB reading that column with one thread. Without node or the package
// each benchmark fails with the reason.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <orsane_datakit/run_tables.hpp>
#include <tavik_source_root.hpp>

extern char** environ;

namespace {

using namespace orsane_datakit;

constexpr std::uint32_t kFrames = 100'000;

// Passes of a path-traced frame: a few categories, several per command buffer.
constexpr std::array<std::string_view, 10> kPasses = {
    "trace-diffuse-rays", "build tlas",          "batch build blases",       "cull-instances", "compositing",
    "populate-buckets",   "sun-direct-lighting", "vol-ris-initial-sampling", "Fsr execute",    "visualize-hierarchy"};

const RunTables& recorded_run() {
  static const RunTables tables = [] {
    RunRecorder recorder({.upscaler_timing = true, .image_quality = true});
    std::vector<TimedScope> graphics(6);
    std::vector<TimedScope> compute(4);
    std::vector<CommandBufferResults> buffers(2);
    std::vector<std::uint32_t> driver(3);
    std::uint64_t clock = 0;
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
      for (std::size_t i = 0; i < graphics.size() + compute.size(); ++i) {
        TimedScope& scope = i < graphics.size() ? graphics[i] : compute[i - graphics.size()];
        scope.name = kPasses[i];
        scope.start_ns = clock;
        clock += 50'000 + (frame * 7 + i * 13) % 20'000;
        scope.end_ns = clock;
      }
      buffers[0] =
          CommandBufferResults{"graphics", static_cast<std::int64_t>(clock) - 90'000, clock - 80'000, graphics};
      buffers[1] = CommandBufferResults{"compute", static_cast<std::int64_t>(clock) - 40'000, clock - 30'000, compute};
      for (std::size_t i = 0; i < driver.size(); ++i) driver[i] = 20'000 + (frame * 31 + i * 17) % 9'000;
      FrameResults results;
      results.simulation_time_ns = std::uint64_t{frame} * 16'666'667;
      results.command_buffers = buffers;
      results.driver_timings_ns = driver;
      if (frame % 4 == 0) results.image_quality = ImageQualityValues{0.05F + (frame % 100) * 1e-4F, 0.97F};
      recorder.add_frame(results);
      if (frame % 10 == 0) {
        orsane_highscore_api::GpuMetrics sample;
        sample.timestamp.duration = {frame / 60, (frame % 60) * 16'666'667};
        sample.usage_percentage = 97.0 + (frame % 3);
        sample.clock_speed_in_mhz = 2'500 + frame % 50;
        sample.power_usage_in_w = 280.0 + (frame % 17);
        sample.total_energy_consumption_in_j = frame * 4.7;
        sample.fan_speed = orsane_highscore_api::FanSpeed{orsane_highscore_api::FanSpeed::Unit::Rpm, 1'800};
        sample.edge_temperature_in_c = 70.0 + (frame % 5);
        recorder.add_metrics_sample(results.simulation_time_ns, sample);
      }
    }
    auto finished = std::move(recorder).finish();
    if (!finished) std::abort();
    return std::move(*finished);
  }();
  return tables;
}

const Datakit& run_kit() {
  static const Datakit kit = [] {
    auto built = build_datakit_tables(recorded_run());
    if (!built) std::abort();
    return std::move(*built);
  }();
  return kit;
}

std::optional<std::string> run_program(const std::vector<std::string>& args) {
  const auto out_path = std::filesystem::temp_directory_path() / ("datakit-bench-" + std::to_string(::getpid()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(out_path, std::ios::binary);
  std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(out_path);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

constexpr std::string_view kDuckDbWriter = R"(
import { DuckDBInstance } from '@duckdb/node-api';
const [dir, reps, threads] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();
const tables = ['frames', 'metrics', 'gpu_scopes', 'cpu_scopes'];
for (const t of tables) await c.run(`CREATE TABLE ${t} AS SELECT * FROM read_parquet('${dir}/${t}.parquet')`);
if (threads !== 'default') await c.run(`SET threads = ${threads}`);
const times = [];
for (let r = 0; r < Number(reps); ++r) {
  const start = performance.now();
  for (const t of tables) {
    await c.run(`COPY ${t} TO '${dir}/duckdb_${t}.parquet' (FORMAT parquet, COMPRESSION lz4_raw)`);
  }
  times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
process.stdout.write(JSON.stringify({ median_ms: times[Math.floor(times.length / 2)] }));
)";

constexpr std::string_view kDuckDbReader = R"(
import { DuckDBInstance } from '@duckdb/node-api';
const [file, column, reps] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();
await c.run('SET threads = 1');
const times = [];
for (let r = 0; r < Number(reps); ++r) {
  const start = performance.now();
  await c.run(`CREATE OR REPLACE TABLE t AS SELECT ${column} FROM read_parquet('${file}')`);
  times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
process.stdout.write(JSON.stringify({ median_ms: times[Math.floor(times.length / 2)] }));
)";

struct DuckDbTimes {
  double one_thread_ms = 0;
  double default_threads_ms = 0;
};

// The folder the DuckDB scripts run from: its "node_modules" is the npm
// checkers' own, so node resolves @duckdb/node-api as it does for the tests,
// and the scripts stay out of that shared folder. Nothing when node or the
// package is missing (the set-up script names what is).
const std::optional<std::filesystem::path>& duckdb_scripts() {
  struct Folder {
    std::filesystem::path path;
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder folder{std::filesystem::temp_directory_path() / ("datakit-bench-node-" + std::to_string(::getpid()))};
  static const std::optional<std::filesystem::path> made = []() -> std::optional<std::filesystem::path> {
    const auto root = std::filesystem::path(TAVIK_SOURCE_ROOT);
    const auto npm = root / "build/npm-checkers";
    if (!run_program({"/bin/sh", (root / "engine/tavik-parquet/tests/setup_readers.sh").string(), npm.string(),
                      (root / "engine/tavik-parquet/tests/readers").string()}) ||
        !run_program({"node", "--version"})) {
      return std::nullopt;
    }
    std::filesystem::create_directories(folder.path);
    std::filesystem::create_directory_symlink(npm / "node_modules", folder.path / "node_modules");
    std::ofstream(folder.path / "duckdb_write.mjs") << kDuckDbWriter;
    std::ofstream(folder.path / "duckdb_read.mjs") << kDuckDbReader;
    return folder.path;
  }();
  return made;
}

// DuckDB's median time to write the four tables, or nothing when it cannot run.
std::optional<DuckDbTimes> duckdb_times() {
  static const std::optional<DuckDbTimes> times = []() -> std::optional<DuckDbTimes> {
    const auto& scripts = duckdb_scripts();
    if (!scripts) return std::nullopt;
    const auto dir = std::filesystem::temp_directory_path() / ("datakit-bench-tables-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Table& table : run_kit().tables()) {
      const auto bytes = table.encode_parquet().value();
      std::ofstream(dir / (table.name() + ".parquet"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const auto timed = [&](const char* threads) -> std::optional<double> {
      auto out = run_program({"node", (*scripts / "duckdb_write.mjs").string(), dir.string(), "9", threads});
      if (!out) return std::nullopt;
      return nlohmann::json::parse(*out).at("median_ms").get<double>();
    };
    const auto one = timed("1");
    const auto all = timed("default");
    std::filesystem::remove_all(dir);
    if (!one || !all) return std::nullopt;
    return DuckDbTimes{*one, *all};
  }();
  return times;
}

// The peer is part of the figure: without it the benchmark fails rather than
// report our time alone.
constexpr const char* kDuckDbMissing =
    "DuckDB did not run: node or @duckdb/node-api is missing from build/npm-checkers (run scripts/setup)";

void report(benchmark::State& state, double ours_ms) {
  state.counters["rows"] = static_cast<double>(kFrames);
  state.counters["ours_ms"] = ours_ms;
  if (const auto duckdb = duckdb_times()) {
    state.counters["duckdb_1t_ms"] = duckdb->one_thread_ms;
    state.counters["duckdb_ms"] = duckdb->default_threads_ms;
    state.counters["ratio_vs_duckdb_1t"] = ours_ms / duckdb->one_thread_ms;
    state.counters["ratio_vs_duckdb"] = ours_ms / duckdb->default_threads_ms;
  } else {
    state.SkipWithError(kDuckDbMissing);
  }
}

// The four tables as Parquet files, what DuckDB is asked to do as well.
void BM_EncodeRunTables(benchmark::State& state) {
  const Datakit& kit = run_kit();
  std::size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bytes = 0;
    for (const Table& table : kit.tables()) {
      auto encoded = table.encode_parquet();
      if (!encoded) {
        state.SkipWithError(encoded.error().message.c_str());
        return;
      }
      bytes += encoded->size();
      benchmark::DoNotOptimize(encoded->data());
    }
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["file_bytes"] = static_cast<double>(bytes);
  report(state, elapsed.count() / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EncodeRunTables)->Unit(benchmark::kMillisecond);

// The whole archive (the tables plus the zip container and manifest).
void BM_WriteDatakitArchive(benchmark::State& state) {
  const Datakit& kit = run_kit();
  std::size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto archive = kit.write();
    if (!archive) {
      state.SkipWithError(archive.error().message().c_str());
      return;
    }
    bytes = archive->size();
    benchmark::DoNotOptimize(archive->data());
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["archive_bytes"] = static_cast<double>(bytes);
  report(state, elapsed.count() / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WriteDatakitArchive)->Unit(benchmark::kMillisecond);

// ---- reading ------------------------------------------------------------------

// The "gpu_scopes" table as the data kit stores it: its "name" column is the
// dictionary column every score computation reads.
const std::vector<std::uint8_t>& gpu_scopes_parquet() {
  static const std::vector<std::uint8_t> bytes = [] {
    const Table* table = run_kit().find_table("gpu_scopes");
    if (table == nullptr) std::abort();
    return table->encode_parquet().value();
  }();
  return bytes;
}

// DuckDB's median time, with one thread, to read the scope names into a table.
std::optional<double> duckdb_scope_name_read_ms() {
  static const std::optional<double> time = []() -> std::optional<double> {
    const auto& scripts = duckdb_scripts();
    if (!scripts) return std::nullopt;
    const auto file = std::filesystem::temp_directory_path() /
                      ("datakit-bench-gpu-scopes-" + std::to_string(::getpid()) + ".parquet");
    const auto& bytes = gpu_scopes_parquet();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto out = run_program({"node", (*scripts / "duckdb_read.mjs").string(), file.string(), "name", "15"});
    std::filesystem::remove(file);
    if (!out) return std::nullopt;
    return nlohmann::json::parse(*out).at("median_ms").get<double>();
  }();
  return time;
}

// Opening the stored table and reading its scope names, which DuckDB is asked
// to do as well; `ratio_vs_duckdb_1t` is our time over DuckDB's with one thread.
void BM_ReadScopeNames(benchmark::State& state) {
  const auto& bytes = gpu_scopes_parquet();
  std::size_t rows = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto file = tavik_parquet::ParquetFile::open(bytes);
    const auto index = file ? file->find_column("name") : std::nullopt;
    auto names = index ? file->read_column(*index) : std::unexpected(tavik_parquet::ReadError{"no name column"});
    if (!names) {
      state.SkipWithError(names.error().message.c_str());
      return;
    }
    rows = names->size();
    benchmark::DoNotOptimize(names->values());
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  const double ours_ms = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ours_ms"] = ours_ms;
  if (const auto duckdb = duckdb_scope_name_read_ms()) {
    state.counters["duckdb_1t_ms"] = *duckdb;
    state.counters["ratio_vs_duckdb_1t"] = ours_ms / *duckdb;
  } else {
    state.SkipWithError(kDuckDbMissing);
  }
}
BENCHMARK(BM_ReadScopeNames)->Unit(benchmark::kMillisecond);

}  // namespace
