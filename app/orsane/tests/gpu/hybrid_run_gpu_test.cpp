// The program itself runs the two ray-tracing kinds with the hybrid renderer on
// lavapipe, headless, at 160×90 for a few recorded frames: each exits 0 with
// all four scores above 0, its kit's GPU scopes trace only through its own
// kind's passes ("-inline" for the inline kind, "-pipeline" for the pipeline
// kind), exposure, the post pass and the depth pyramid are timed, and every
// scope it timed is one the frame-bucketing tables sort, by workload and (but
// the interface's) by bucket (but the terrain's page kernel, which no table
// lists). Every category figure of the kit and of the per-frame results is the
// sum of the frame's scopes of that category, and the scopes cover the frame's
// time on the queue but for the driver's short gaps between them. The runs go
// under the validation layer and its synchronization checks with debug names
// on, and the layer stays silent.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <orsane_frame_bucketing/pass_tables.hpp>
#include <set>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "tavik_sanitizer_build.hpp"
#include "validation_reports.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;
namespace bucketing = orsane_frame_bucketing;

// The scope names no category table lists, and whether "compositing" counts
// as compute in the deferred-rendering bucket.
struct Sorted {
  std::vector<std::string> unlisted;
  bool compositing_is_deferred_compute = false;
};

Sorted sort_scopes(const std::vector<std::string>& names) {
  bucketing::PassNameInterner interner;
  std::set<std::uint32_t> categorised;
  std::set<std::uint32_t> compute;
  for (const auto category : bucketing::kAllWorkloadCategories) {
    for (const std::uint32_t key : bucketing::intern_pass_names(category, interner)) {
      categorised.insert(key);
      if (category == bucketing::WorkloadCategory::Compute) compute.insert(key);
    }
  }
  const auto deferred = bucketing::intern_budget_pass_names(bucketing::BudgetCategory::DeferredRendering, interner);
  Sorted sorted;
  for (const std::string& name : names) {
    const std::uint32_t key = *interner.get_or_intern(name);
    if (!categorised.contains(key)) sorted.unlisted.push_back(name);
    if (name == "compositing") {
      sorted.compositing_is_deferred_compute =
          compute.contains(key) && std::find(deferred.begin(), deferred.end(), key) != deferred.end();
    }
  }
  return sorted;
}

// The scope names no bucket table lists, which the scores' breakdown by
// bucket reports as uncategorized, but the interface's own passes.
std::vector<std::string> unbucketed_scopes(const std::vector<std::string>& names) {
  bucketing::PassNameInterner interner;
  std::set<std::uint32_t> bucketed;
  for (const auto bucket : bucketing::kAllBudgetCategories) {
    for (const std::uint32_t key : bucketing::intern_budget_pass_names(bucket, interner)) bucketed.insert(key);
  }
  std::vector<std::string> unbucketed;
  for (const std::string& name : names) {
    if (!bucketed.contains(*interner.get_or_intern(name)) && !name.starts_with("egui_")) unbucketed.push_back(name);
  }
  return unbucketed;
}

// Whether the category's table and the bucket's table both list `name`.
bool listed_in(const std::string& name, bucketing::WorkloadCategory category, bucketing::BudgetCategory bucket) {
  bucketing::PassNameInterner interner;
  const std::uint32_t key = *interner.get_or_intern(name);
  const auto has = [key](const std::vector<std::uint32_t>& keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  return has(bucketing::intern_pass_names(category, interner)) &&
         has(bucketing::intern_budget_pass_names(bucket, interner));
}

bool ends_with(const std::string& name, std::string_view suffix) { return name.ends_with(suffix); }

// The rows of a DuckDB query over the kit's tables.
nlohmann::json query(const std::string& sql) {
  const auto rows = tavik_parquet::testing::run_reader(ORSANE_NPM_READERS, "duckdb", sql);
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows ? nlohmann::json::parse(*rows) : nlohmann::json::array();
}

std::uint64_t decimal(const nlohmann::json& text) { return std::stoull(text.get<std::string>()); }

// The workload categories of "frames", each with its column and its header in
// the per-frame results file (the NRC column is hidden there by default).
struct FrameColumn {
  bucketing::WorkloadCategory category;
  const char* kit_column;
  const char* csv_header;
};
constexpr FrameColumn kFrameColumns[] = {
    {bucketing::WorkloadCategory::Raytracing, "gpu_ray_tracing_ns", "Ray Tracing (ns)"},
    {bucketing::WorkloadCategory::AccelerationStructureBuilds, "gpu_acceleration_structure_builds_ns",
     "Acceleration Structure Build (ns)"},
    {bucketing::WorkloadCategory::Rasterization, "gpu_rasterization_ns", "Rasterization (ns)"},
    {bucketing::WorkloadCategory::Compute, "gpu_compute_ns", "Compute (ns)"},
    {bucketing::WorkloadCategory::Workgraphs, "gpu_workgraphs_ns", "Workgraphs (ns)"},
    {bucketing::WorkloadCategory::Nrc, "gpu_nrc_ns", nullptr},
};

// For each scope name, the frame columns whose category table lists it.
std::map<std::string, std::vector<const FrameColumn*>> columns_of(const std::vector<std::string>& names) {
  bucketing::PassNameInterner interner;
  std::map<std::string, std::vector<const FrameColumn*>> columns;
  for (const FrameColumn& column : kFrameColumns) {
    const auto keys = bucketing::intern_pass_names(column.category, interner);
    for (const std::string& name : names) {
      if (std::find(keys.begin(), keys.end(), *interner.get_or_intern(name)) != keys.end()) {
        columns[name].push_back(&column);
      }
    }
  }
  return columns;
}

// Each category cell of the kit's "frames" against the sum of the lengths of
// the frame's "gpu_scopes" rows whose pass the category lists (null where
// there is none): one line per cell that differs.
std::vector<std::string> kit_category_mismatches(const fs::path& tables, const std::vector<std::string>& names) {
  const auto columns = columns_of(names);
  std::map<std::uint32_t, std::map<std::string, std::uint64_t>> sums;
  for (const auto& row : query("SELECT frame, name, sum(len_ns)::VARCHAR AS ns FROM read_parquet('" +
                               (tables / "gpu_scopes.parquet").string() + "') GROUP BY frame, name")) {
    const auto found = columns.find(row.at("name").get<std::string>());
    if (found == columns.end()) continue;
    for (const FrameColumn* column : found->second) {
      sums[row.at("frame").get<std::uint32_t>()][column->kit_column] += decimal(row.at("ns"));
    }
  }
  std::string selected;
  for (const FrameColumn& column : kFrameColumns)
    selected += fmt::format(", {}::VARCHAR AS {}", column.kit_column, column.kit_column);
  std::vector<std::string> mismatches;
  for (const auto& row : query("SELECT frame" + selected + " FROM read_parquet('" +
                               (tables / "frames.parquet").string() + "') ORDER BY frame")) {
    const auto frame = row.at("frame").get<std::uint32_t>();
    for (const FrameColumn& column : kFrameColumns) {
      const auto& cell = row.at(column.kit_column);
      const auto& frame_sums = sums[frame];
      const auto summed = frame_sums.find(column.kit_column);
      const std::string table = cell.is_null() ? "null" : cell.get<std::string>();
      const std::string scopes = summed == frame_sums.end() ? "null" : std::to_string(summed->second);
      if (table != scopes) {
        mismatches.push_back(
            fmt::format("frame {} {}: {} in \"frames\", {} in its scopes", frame, column.kit_column, table, scopes));
      }
    }
  }
  return mismatches;
}

// One kind's run, with the suffix of its own tracing passes and the other kind's.
struct KindCase {
  const char* benchmark;
  const char* own_suffix;
  const char* other_suffix;
  const char* name;
};

// Each kind is a test of its own: ctest runs the two programs side by side.
// A failure names the kind, not its bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.benchmark; }

class HybridRunGpuTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(HybridRunGpuTest, EachRayTracingKindRunsWithItsOwnTracingPassesAndSortedScopes) {
  const KindCase& c = GetParam();
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_NPM_READERS);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const tavik_foundation::testing::TempDir home("orsane-hybrid-run");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // Dispatches of one group serialised, as in the other whole-program runs;
  // debug utilities on, so that the validation layer's reports name the
  // pass and the resource each is about; no chat presence, which logs the
  // absence of a chat client as an error.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml") << "7afb86677d38d451: {recorded-frames: 5}\naa0d9eb913470cb8: "
                                                            "false\na4aeedd4d5be773b: false\ne8c378a1df12793a: false\n";
  const fs::path out = home.path() / "results";
  fs::create_directories(out);
  const fs::path cache = tavik_foundation::testing::shader_cache_dir();
  const auto file = [&](const char* name) { return (out / name).string(); };
  // Bounded: a run that hangs is killed and fails the test.
  const auto ran = run_process(
      {"timeout", "-k", "10", "900", ORSANE_PROGRAM, "run-custom", "--benchmark", c.benchmark, "--render-resolution",
       "160", "90", "--result", file("result.orsane"), "--export-scores", file("scores.csv"), "--export-deep-analysis",
       file("deep-analysis.json"), "--export-per-frame", file("frames.csv")},
      {.environment = orsane_program::testing::validated_headless_environment(home.path(), data, cache)});
  ASSERT_TRUE(orsane_program::testing::ran_to_success(ran));
  // The validation layer reports nothing over the run but the
  // synchronization checker's reading of the bindless arrays
  // (validation_reports.hpp), and the program logs no error of its own.
  orsane_program::testing::expect_silent_program_log(ran.standard_output + ran.standard_error);

  std::vector<std::string> argv{tavik_foundation::testing::kPython3, "-c",
                                "import csv, sys\n"
                                "rows = list(csv.DictReader(open(sys.argv[1])))\n"
                                "keys = ('Ray Tracing', 'Acceleration Structure', 'Rasterization', "
                                "'Compute')\n"
                                "print(len(rows), [all(float(r[k]) > 0 for r in rows) for k in keys], end='')\n",
                                file("scores.csv")};
  const auto scores = run_process(argv);
  ASSERT_TRUE(scores.succeeded()) << scores.start_error << scores.standard_error;
  EXPECT_EQ(scores.standard_output, "1 [True, True, True, True]");

  ASSERT_TRUE(orsane_program::testing::unpack_result(file("result.orsane"), home.path() / "kit"));
  const auto scopes = tavik_parquet::testing::run_reader(
      ORSANE_NPM_READERS, "duckdb",
      "SELECT DISTINCT name FROM read_parquet('" + (home.path() / "kit" / "tables" / "gpu_scopes.parquet").string() +
          "') ORDER BY name");
  ASSERT_TRUE(scopes.has_value()) << scopes.error();
  std::vector<std::string> names;
  for (const auto& row : nlohmann::json::parse(*scopes)) names.push_back(row.at("name").get<std::string>());

  // The renderer's own passes are timed.
  for (const std::string own : {"reprojection_texture", "sun-direct-lighting", "compositing"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), own), names.end()) << own;
  }
  // The frame's own chain after the renderer: auto exposure (the retail
  // default) meters the lit frame, the post pass shows it, and the depth
  // pyramid's first level is reduced; each is sorted where the bucketing
  // tables list it.
  struct FrameScope {
    const char* name;
    bucketing::WorkloadCategory category;
    bucketing::BudgetCategory bucket;
  };
  const FrameScope frame_scopes[] = {
      {"post", bucketing::WorkloadCategory::Compute, bucketing::BudgetCategory::Post},
      {"build-loglum-histogram", bucketing::WorkloadCategory::Compute, bucketing::BudgetCategory::Post},
      {"average-luminance", bucketing::WorkloadCategory::Compute, bucketing::BudgetCategory::Post},
      {"spd-external-mip-0", bucketing::WorkloadCategory::Rasterization,
       bucketing::BudgetCategory::RasterizationCulling}};
  for (const auto& [name, category, bucket] : frame_scopes) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_TRUE(listed_in(name, category, bucket)) << name;
  }
  std::vector<std::string> own_traced;
  std::vector<std::string> other_traced;
  for (const std::string& name : names) {
    if (ends_with(name, c.own_suffix)) own_traced.push_back(name);
    if (ends_with(name, c.other_suffix)) other_traced.push_back(name);
  }
  EXPECT_FALSE(own_traced.empty());
  EXPECT_EQ(other_traced, std::vector<std::string>{});

  // Where the ground is tiled the terrain's page kernel is timed too; no
  // table lists it (the tables' lists are fixed; the terrain's own test pins
  // it unlisted), so it is sorted as Uncategorized with the report an unlisted
  // name gets. Every other scope is listed.
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (name != "terrain-tiles") kept.push_back(name);
  }
  const Sorted sorted = sort_scopes(kept);
  EXPECT_EQ(sorted.unlisted, std::vector<std::string>{});
  EXPECT_TRUE(sorted.compositing_is_deferred_compute);
  EXPECT_EQ(unbucketed_scopes(kept), std::vector<std::string>{});

  // The queue's time in a frame, from its first scope to its last, is the
  // scopes', the driver's own work between two commands, and any idle wait
  // between two command buffers; the two are told apart by the command
  // buffer each scope was recorded in.
  const std::string scope_table = (home.path() / "kit" / "tables" / "gpu_scopes.parquet").string();
  const std::string scopes_by_buffer =
      "WITH s AS (SELECT frame, command_buffer, start_ns::BIGINT AS start_ns, (start_ns + len_ns)::BIGINT AS end_ns, "
      "max((start_ns + len_ns)::BIGINT) OVER (PARTITION BY frame, command_buffer ORDER BY start_ns, len_ns ROWS "
      "BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) AS reached FROM read_parquet('" +
      scope_table + "')) ";
  // Inside a command buffer the time no scope covers is lavapipe's own work
  // between two commands on its queue thread (a barrier waits for the
  // dispatch before it, the next pipeline is bound), spread evenly over
  // every pair of passes: about 1 ms a gap with four runs side by side, so
  // 100 to 160 ms over the frame's 120 gaps in either scene. That is 1 to
  // 3 % of a benchmark-scene frame (4 to 9 s) but 25 to 31 % of a test-scene
  // frame (0.35 to 0.55 s), in the release build as under AddressSanitizer
  // (21 to 26 %): the share follows the scene, not the build. Beside other
  // tests the driver's threads lose the processor for a while (12 ms beside
  // one, 5 to 10 ms beside 32 busy processes). So no gap exceeds 100 ms,
  // and the uncovered time stays under half of the frame: work recorded
  // outside any scope, which the category figures below would miss, fails
  // the first where one long pass is untimed and the second where many are.
  // Under AddressSanitizer the driver's threads lose the processor for far
  // longer beside that build's heavier tests (gaps of 181 and 432 ms in one
  // CI run, in frames of 1.0 to 1.2 s): there only the uncovered half below
  // bounds the gaps, and the release build keeps the 100 ms bound.
#if defined(TAVIK_ADDRESS_SANITIZER)
  constexpr std::uint64_t kLongestGap = std::numeric_limits<std::uint64_t>::max();
#else
  constexpr std::uint64_t kLongestGap = 100'000'000;
#endif
  std::map<std::uint32_t, std::uint64_t> longest_within;
  for (const auto& row :
       query(scopes_by_buffer +
             "SELECT frame, (max(end_ns) - min(start_ns))::VARCHAR AS span, count(*)::VARCHAR AS scopes, "
             "coalesce(max(greatest(start_ns - reached, 0)), 0)::VARCHAR AS longest, "
             "coalesce(sum(greatest(start_ns - reached, 0)), 0)::VARCHAR AS uncovered FROM s GROUP BY frame ORDER BY "
             "frame")) {
    const auto frame = row.at("frame").get<std::uint32_t>();
    const std::uint64_t span = decimal(row.at("span"));
    const std::uint64_t longest = decimal(row.at("longest"));
    const std::uint64_t uncovered = decimal(row.at("uncovered"));
    longest_within[frame] = longest;
    const std::string figures = fmt::format(
        "frame {}: {} ns from first to last scope, {} ns between two scopes of one command buffer over "
        "{} scopes, the longest gap {} ns",
        frame, span, uncovered, decimal(row.at("scopes")), longest);
    EXPECT_LE(longest, kLongestGap) << figures;
    EXPECT_LE(uncovered, span / 2) << figures;
  }
  // A frame's command buffers run back to back: the one after the world's
  // update does not wait on the queue while the CPU builds and records the
  // frame's graph (0.9 to 1.3 s at this size under the validation layer when
  // it did). Between two command buffers of one submission the driver does
  // what it does between two scopes, and on a loaded machine its threads
  // lose the processor there alike (0.3 to 1.7 ms alone or beside one other
  // test, 5 to 9 ms beside 32 busy processes, while the timestamps' waits
  // keep the gaps within a command buffer near 2 ms): so the queue may idle
  // between two command buffers for as long as it idles within one, and
  // 50 ms more, far below the wait on the CPU this guards against.
  for (const auto& row :
       query(scopes_by_buffer +
             ", buffers AS (SELECT frame, command_buffer, min(start_ns) AS first, max(end_ns) AS last FROM s GROUP BY "
             "frame, command_buffer) SELECT frame, command_buffer, (first - lag(last) OVER (PARTITION BY frame ORDER "
             "BY first))::VARCHAR AS idle FROM buffers ORDER BY frame, first")) {
    if (row.at("idle").is_null()) continue;
    const std::uint64_t longest = longest_within[row.at("frame").get<std::uint32_t>()];
    EXPECT_LE(std::stoll(row.at("idle").get<std::string>()), std::int64_t(50'000'000 + longest))
        << "frame " << row.at("frame") << ": the queue idles before command buffer " << row.at("command_buffer")
        << ", when its longest wait between two scopes of one command buffer is " << longest << " ns";
  }

  // Every category figure is the sum of its scopes: in the kit, and between
  // the deep analysis's scopes and the per-frame results of the same frame.
  EXPECT_EQ(kit_category_mismatches(home.path() / "kit" / "tables", names), std::vector<std::string>{});
  nlohmann::json headers_of = nlohmann::json::object();
  for (const auto& [name, columns] : columns_of(names)) {
    for (const FrameColumn* column : columns) {
      if (column->csv_header != nullptr) headers_of[name].push_back(column->csv_header);
    }
  }
  const auto compared = run_process(
      {tavik_foundation::testing::kPython3, "-c",
       "import csv, json, sys\n"
       "deep = json.load(open(sys.argv[1]))\n"
       "rows = {(int(r['Loop Index']), int(r['Frame'])): r for r in csv.DictReader(open(sys.argv[2]))}\n"
       "headers_of = json.loads(sys.argv[3])\n"
       "headers = sorted({h for hs in headers_of.values() for h in hs})\n"
       "bad = []\n"
       "for loop in deep:\n"
       "  for frame, result in enumerate(loop['per_frame_results']):\n"
       "    sums = dict.fromkeys(headers, 0)\n"
       "    for buffer in result['command_buffer_timings'].values():\n"
       "      for name, times in buffer['scope_timings'].items():\n"
       "        for h in headers_of.get(name, []): sums[h] += sum(t['end'] - t['start'] for t in times)\n"
       "    row = rows[(loop['loop_index'], frame)]\n"
       "    for h in headers:\n"
       "      table = int(row[h]) if row[h] else 0\n"
       "      if table != sums[h]: bad.append(f'frame {frame} {h}: {table} in the table, {sums[h]} in its scopes')\n"
       "print(len(rows), bad, end='')\n",
       file("deep-analysis.json"), file("frames.csv"), headers_of.dump()});
  ASSERT_TRUE(compared.succeeded()) << compared.start_error << compared.standard_error;
  EXPECT_EQ(compared.standard_output, "5 []");
}

INSTANTIATE_TEST_SUITE_P(Kinds, HybridRunGpuTest,
                         ::testing::Values(KindCase{"ray-tracing-inline", "-inline", "-pipeline", "Inline"},
                                           KindCase{"ray-tracing-pipeline", "-pipeline", "-inline", "Pipeline"}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

}  // namespace
