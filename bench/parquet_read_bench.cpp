// Reading Parquet files of many row groups, against DuckDB in the same run.
// DuckDB (the npm package @duckdb/node-api that scripts/setup installs, run
// by bench/peers/duckdb_parquet.mjs) writes a table of 4 million profiling
// rows with its own defaults (row groups of 122,880 rows, zstd pages); we read
// that file into a table, and DuckDB reads it into one of its own, each with
// 1 and with 32 threads. `ratio_vs_duckdb` is our time over DuckDB's with
// the same number of threads, `ratio_vs_duckdb_32t` over DuckDB's with 32.
// DuckDB also reads the file our writer makes of the same table, once with
// our default row groups and once as one row group: `duckdb_32t_gain` is how
// much faster its 32 threads read a file than its one thread, which only row
// groups make possible. A missing node or package fails the bench, as the
// tests fail.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_parquet/reader.hpp"
#include "tavik_parquet/writer.hpp"
#include "tavik_source_root.hpp"

namespace {

constexpr std::size_t kRows = 4'000'000;
constexpr int kDuckDbRepetitions = 5;

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

[[noreturn]] void peer_failed(const std::string& what) {
  std::fprintf(stderr, "parquet_read_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string run_duckdb(std::vector<std::string> arguments) {
  const auto root = std::filesystem::path(TAVIK_SOURCE_ROOT);
  std::vector<std::string> argv = {"/usr/bin/env", "node", (root / "bench/peers/duckdb_parquet.mjs").string(),
                                   (root / "build/npm-checkers").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto ran = tavik_foundation::testing::run_process(argv);
  if (!ran.succeeded()) peer_failed("DuckDB failed (run scripts/setup): " + ran.start_error + ran.standard_error);
  return ran.standard_output;
}

struct Files {
  std::vector<std::uint8_t> duckdb_bytes;
  // DuckDB's median read times in ms by file ("duckdb", "ours", "ours_one_group"), then thread count.
  nlohmann::json duckdb_ms;
  std::size_t duckdb_groups = 0;
  std::size_t our_groups = 0;
};

const Files& files() {
  static const Files made = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("parquet-read-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Files f;
    run_duckdb({"write", (dir / "duckdb.parquet").string(), std::to_string(kRows)});
    f.duckdb_bytes = read_file(dir / "duckdb.parquet");
    const auto file = tavik_parquet::ParquetFile::open(f.duckdb_bytes);
    if (!file) peer_failed("our reader refuses DuckDB's file: " + file.error().message);
    f.duckdb_groups = file->row_group_count();
    const auto table = file->read_table();
    if (!table) peer_failed("our reader refuses DuckDB's file: " + table.error().message);
    const auto ours = tavik_parquet::write_table(*table);
    tavik_parquet::WriteOptions one_group;
    one_group.max_rows_per_group = kRows;
    const auto ours_one_group = tavik_parquet::write_table(*table, one_group);
    if (!ours || !ours_one_group) peer_failed("our writer refuses the table");
    f.our_groups = tavik_parquet::ParquetFile::open(*ours)->row_group_count();
    write_file(dir / "ours.parquet", *ours);
    write_file(dir / "ours_one_group.parquet", *ours_one_group);
    const auto times =
        nlohmann::json::parse(run_duckdb({"read", std::to_string(kDuckDbRepetitions), (dir / "duckdb.parquet").string(),
                                          (dir / "ours.parquet").string(), (dir / "ours_one_group.parquet").string()}));
    for (const char* name : {"duckdb", "ours", "ours_one_group"}) {
      f.duckdb_ms[name] = times.at((dir / (std::string(name) + ".parquet")).string());
    }
    std::filesystem::remove_all(dir);
    return f;
  }();
  return made;
}

double duckdb_ms(const char* file, int threads) {
  return files().duckdb_ms.at(file).at(std::to_string(threads)).get<double>();
}

// Opening DuckDB's file and reading every column, on `state.range(0)` threads.
void BM_ReadDuckDbFile(benchmark::State& state) {
  const Files& f = files();
  const int threads = static_cast<int>(state.range(0));
  tbb::task_arena arena(threads);
  std::size_t rows = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    arena.execute([&] {
      const auto file = tavik_parquet::ParquetFile::open(f.duckdb_bytes);
      auto table = file ? file->read_table() : std::unexpected(file.error());
      if (!table) {
        state.SkipWithError(table.error().message.c_str());
        return;
      }
      rows = table->row_count();
      benchmark::DoNotOptimize(table->columns.data());
    });
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  const double ours_ms = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["row_groups"] = static_cast<double>(f.duckdb_groups);
  state.counters["ours_ms"] = ours_ms;
  state.counters["duckdb_ms"] = duckdb_ms("duckdb", threads);
  state.counters["ratio_vs_duckdb"] = ours_ms / duckdb_ms("duckdb", threads);
  state.counters["ratio_vs_duckdb_32t"] = ours_ms / duckdb_ms("duckdb", 32);
}
BENCHMARK(BM_ReadDuckDbFile)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// DuckDB reading our files of the same table; the loop times nothing of ours.
void BM_DuckDbReadsOurFile(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) benchmark::DoNotOptimize(f.duckdb_ms.size());
  state.counters["row_groups"] = static_cast<double>(f.our_groups);
  for (const char* name : {"ours", "ours_one_group"}) {
    const std::string prefix = std::string(name == std::string("ours") ? "groups" : "one_group");
    state.counters[prefix + "_duckdb_1t_ms"] = duckdb_ms(name, 1);
    state.counters[prefix + "_duckdb_32t_ms"] = duckdb_ms(name, 32);
    state.counters[prefix + "_duckdb_32t_gain"] = duckdb_ms(name, 1) / duckdb_ms(name, 32);
  }
}
BENCHMARK(BM_DuckDbReadsOurFile)->Iterations(1);

}  // namespace
