// The test build of the program runs "Ray Tracing - Inline" end to end on
// lavapipe, headless, with the validation layer on: three loops of 20
// recorded frames with every result file the command line offers. Readers we
// did not write check the files: python3 (csv, json), unzip and DuckDB for the
// ".orsane" kit, pdfinfo for the report. The run script does the same run
// with the test build and with the program itself, and ends with the refusal
// of a kind the device cannot run; it also runs both path tracers' kinds
// small, whose kits time their tracers' passes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "orsane_datakit_scores/scores.hpp"
#include "orsane_frame_bucketing/pass_tables.hpp"
#include "orsane_result_files/result_csv.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"
#include "tavik_sanitizer_build.hpp"
#include "tavik_source_root.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

std::string python(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{tavik_foundation::testing::kPython3, "-c", script};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto ran = run_process(argv);
  EXPECT_TRUE(ran.succeeded()) << ran.start_error << ran.standard_error;
  return ran.standard_output;
}

TEST(EndToEndRunGpuTest, RayTracingInlineRunsThreeLoopsAndWritesEveryResultFile) {
  // Recorded frames a loop: enough for each loop's files and timed scopes to
  // be told apart, few enough that the three loops under the validation layer
  // stay short.
  constexpr int kFrames = 20;
  const tavik_foundation::testing::TempDir home("orsane-benchmark-run");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // The product's encoders (parallel compute and ray tracing), with debug
  // utilities on (the product turns them off), so the validation layer's
  // reports name the passes and resources they are about and which of them
  // a dispatch shares with the dispatches it may overlap.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451:\n  recorded-frames: " << kFrames << "\na4aeedd4d5be773b: false\n";
  const fs::path out = home.path() / "results";
  fs::create_directories(out);
  const fs::path cache = tavik_foundation::testing::shader_cache_dir();
  const auto file = [&](const char* name) { return (out / name).string(); };
  // Bounded: a run that hangs is killed and fails the test.
  const auto ran = run_process({"timeout",
                                "-k",
                                "10",
                                "900",
                                ORSANE_TEST_PROGRAM,
                                "run-custom",
                                "--benchmark",
                                "ray-tracing-inline",
                                "--loop",
                                "3",
                                "--render-resolution",
                                "128",
                                "72",
                                "--result",
                                file("result.orsane"),
                                "--export-scores",
                                file("scores.csv"),
                                "--export-csv",
                                file("results.csv"),
                                "--export-pdf",
                                file("report.pdf"),
                                "--export-deep-analysis",
                                file("deep-analysis.json"),
                                "--export-per-frame",
                                file("frames.csv")},
                               {.environment = {{"XDG_DATA_HOME", data.string()},
                                                {"XDG_RUNTIME_DIR", home.path().string()},
                                                {"HOME", home.path().string()},
                                                {"DISPLAY", std::nullopt},
                                                {"MESA_SHADER_CACHE_DIR", cache.string()},
                                                {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                                                {"LANG", "C.UTF-8"},
                                                {"LSAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(ran.started) << ran.start_error;
  ASSERT_EQ(ran.exit_code, 0) << ran.standard_error
                              << ran.standard_output.substr(ran.standard_output.size() -
                                                            std::min<std::size_t>(ran.standard_output.size(), 4000));

  // The validation layer reports nothing but the synchronization checker's
  // reading of bindless arrays (validation_reports.hpp). A race of two
  // dispatches on what both bind, one of them to write it, fails.
  std::istringstream lines(ran.standard_output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Validation Error") == std::string::npos) continue;
    EXPECT_TRUE(tavik_render_backend_vulkan::test_support::reports_bindless_reading(line)) << line;
  }

  // Loops 1 to 3 in every per-loop file, kFrames frames each in the per-frame ones.
  const std::string loops = python(
      "import csv, json, sys\n"
      "scores = list(csv.DictReader(open(sys.argv[1])))\n"
      "frames = list(csv.DictReader(open(sys.argv[2])))\n"
      "combined = list(csv.DictReader(open(sys.argv[3])))\n"
      "deep = json.load(open(sys.argv[4]))\n"
      "count = lambda rows, key: [sum(1 for r in rows if int(r[key]) == l) for l in (1, 2, 3)]\n"
      "print([r['Loop'] for r in scores], all(float(r['Ray Tracing']) > 0 for r in scores),\n"
      "      count(frames, 'Loop Index'), len(combined),\n"
      "      [d['loop_index'] for d in deep], [len(d['per_frame_results']) for d in deep], end='')\n",
      {file("scores.csv"), file("frames.csv"), file("results.csv"), file("deep-analysis.json")});
  EXPECT_EQ(loops,
            fmt::format("['1', '2', '3'] True [{0}, {0}, {0}] {1} [1, 2, 3] [{0}, {0}, {0}]", kFrames, 3 * kFrames));

  // The run's kit: a zip archive whose tables DuckDB reads, with the traced pass timed.
  const auto tested = run_process({"unzip", "-t", file("result.orsane")});
  EXPECT_TRUE(tested.succeeded()) << tested.start_error << tested.standard_output;
  python("import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n",
         {file("result.orsane"), (home.path() / "kit").string()});
  // The run's record: the installation's stored id, the machine's device
  // description and the development values this run loaded (dev.yaml).
  const std::string record = python(
      "import json, sys, uuid\n"
      "record = json.load(open(sys.argv[1]))\n"
      "install = str(uuid.UUID(bytes=open(sys.argv[2], 'rb').read()))\n"
      "device = record['device_info']\n"
      "print(record['client_id']['install_id'] == install, record['application_info'],\n"
      "      isinstance(device, dict) and len(device) > 0, end='')\n",
      {(home.path() / "kit" / "documents" / "client_data").string(),
       (data / "Vandrel" / "Tavik" / "tavik_install_id").string()});
  EXPECT_EQ(record, "True {'loaded_external_features': True} True");
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_NPM_READERS);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const fs::path tables = home.path() / "kit" / "tables";
  const auto frames = tavik_parquet::testing::run_reader(
      ORSANE_NPM_READERS, "duckdb",
      "SELECT count(*)::INTEGER AS n FROM read_parquet('" + (tables / "frames.parquet").string() + "')");
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(nlohmann::json::parse(*frames).at(0).at("n"), kFrames);
  const auto traced = tavik_parquet::testing::run_reader(ORSANE_NPM_READERS, "duckdb",
                                                         "SELECT count(*)::INTEGER AS n FROM read_parquet('" +
                                                             (tables / "gpu_scopes.parquet").string() +
                                                             "') WHERE name = 'diffuse-restir-spatial-validation'");
  ASSERT_TRUE(traced.has_value()) << traced.error();
  EXPECT_GE(nlohmann::json::parse(*traced).at(0).at("n"), kFrames);
  // The world's per-frame level-of-detail and top-level work is timed with the
  // frames (the static scene's structures and instance records are made while
  // it loads, before the loops), and so is the water normal map it regenerates
  // every frame. The frame makes the sky and the test renderer shades with it:
  // the sun pass runs every frame, and the HDRI's cubemap, kept between frames
  // since it is read, is not rendered again while nothing changes. The kit is
  // the last loop's; the cubemap was rendered in the first loop's first two
  // frames (without the image, then with it as it arrived), which come before
  // the first GPU read-back and so are not timed.
  struct TimedScope {
    const char* name;
    int least;
    std::optional<int> most;
  };
  const TimedScope timed_scopes[] = {
      {"lod-designation", kFrames, std::nullopt},  {"cs-update-blas-instance-blas-handles", kFrames, std::nullopt},
      {"build tlas", kFrames, std::nullopt},       {"generate-water-normals", kFrames, std::nullopt},
      {"set-sundisk-data", kFrames, std::nullopt}, {"sky-cubemap", 0, 0}};
  for (const auto& [scope, least, most] : timed_scopes) {
    const auto timed = tavik_parquet::testing::run_reader(ORSANE_NPM_READERS, "duckdb",
                                                          "SELECT count(*)::INTEGER AS n FROM read_parquet('" +
                                                              (tables / "gpu_scopes.parquet").string() +
                                                              "') WHERE name = '" + scope + "'");
    ASSERT_TRUE(timed.has_value()) << timed.error();
    const int count = nlohmann::json::parse(*timed).at(0).at("n");
    EXPECT_GE(count, least) << scope;
    if (most) {
      EXPECT_LE(count, *most) << scope;
    }
  }

  // One source of truth: each frame's category time in "frames" is the sum of
  // the lengths of that frame's "gpu_scopes" rows whose pass the category
  // lists, in every frame and every category the run times.
  const struct {
    const char* column;
    orsane_frame_bucketing::WorkloadCategory category;
  } category_columns[] = {
      {"gpu_ray_tracing_ns", orsane_frame_bucketing::WorkloadCategory::Raytracing},
      {"gpu_acceleration_structure_builds_ns", orsane_frame_bucketing::WorkloadCategory::AccelerationStructureBuilds},
      {"gpu_rasterization_ns", orsane_frame_bucketing::WorkloadCategory::Rasterization},
      {"gpu_compute_ns", orsane_frame_bucketing::WorkloadCategory::Compute},
      {"gpu_workgraphs_ns", orsane_frame_bucketing::WorkloadCategory::Workgraphs},
      {"gpu_nrc_ns", orsane_frame_bucketing::WorkloadCategory::Nrc},
  };
  orsane_frame_bucketing::PassNameInterner interner;
  for (const auto& [column, category] : category_columns) {
    std::string names;
    for (const std::uint32_t key : orsane_frame_bucketing::intern_pass_names(category, interner)) {
      std::string name(interner.resolve(key).value_or(""));
      for (std::size_t at = name.find('\''); at != std::string::npos; at = name.find('\'', at + 2))
        name.insert(at, "'");
      names += (names.empty() ? "'" : ", '") + name + "'";
    }
    const auto differing = tavik_parquet::testing::run_reader(
        ORSANE_NPM_READERS, "duckdb",
        fmt::format("WITH sums AS (SELECT frame, sum(len_ns) AS total FROM read_parquet('{1}') WHERE name IN ({2}) "
                    "GROUP BY frame) SELECT count(*)::INTEGER AS n, string_agg(f.frame || ': ' || "
                    "coalesce(f.{3}::VARCHAR, 'null') || ' against ' || coalesce(sums.total::VARCHAR, 'null'), '; ') "
                    "AS frames FROM read_parquet('{0}') f LEFT JOIN sums ON sums.frame = f.frame "
                    "WHERE f.{3} IS DISTINCT FROM sums.total",
                    (tables / "frames.parquet").string(), (tables / "gpu_scopes.parquet").string(), names, column));
    ASSERT_TRUE(differing.has_value()) << differing.error();
    EXPECT_EQ(nlohmann::json::parse(*differing).at(0).at("n"), 0) << column << ": " << *differing;

    // And the last loop's score of the category in scores.csv is what the
    // score's formula makes of the kit's scopes (the kit is that loop's).
    const auto score =
        std::ranges::find(orsane_datakit_scores::kWorkloadScorePairs, category,
                          &std::pair<orsane_frame_bucketing::WorkloadCategory, orsane_datakit_scores::Score>::first);
    ASSERT_NE(score, orsane_datakit_scores::kWorkloadScorePairs.end());
    const auto summed = tavik_parquet::testing::run_reader(
        ORSANE_NPM_READERS, "duckdb",
        fmt::format("SELECT coalesce(sum(len_ns), 0)::VARCHAR AS total FROM read_parquet('{}') WHERE name IN ({})",
                    (tables / "gpu_scopes.parquet").string(), names));
    ASSERT_TRUE(summed.has_value()) << summed.error();
    const std::optional<std::uint32_t> expected = orsane_datakit_scores::time_score(
        score->second, std::stoull(nlohmann::json::parse(*summed).at(0).at("total").get<std::string>()), kFrames,
        orsane_highscore_api::BenchmarkKind::RayTracingInline, orsane_highscore_api::Platform::Desktop);
    const std::string stored = python(
        "import csv, sys\n"
        "rows = [r for r in csv.DictReader(open(sys.argv[1])) if r['Loop'] == '3']\n"
        "print(rows[0].get(sys.argv[2], 'absent') if rows else 'no row', end='')\n",
        {file("scores.csv"), std::string(orsane_result_files::score_file_name(score->second))});
    // A score the kind does not give has no column, or an empty cell.
    EXPECT_EQ(stored == "absent" ? std::string() : stored, expected ? std::to_string(*expected) : std::string())
        << column;
  }

  const auto pdf = run_process({"pdfinfo", file("report.pdf")});
  ASSERT_TRUE(pdf.succeeded()) << "pdfinfo (poppler-utils): " << pdf.start_error << pdf.standard_error;
  EXPECT_NE(pdf.standard_output.find("\nPages:           2\n"), std::string::npos) << pdf.standard_output;
  // The report is filled from the run: its benchmark, the device it ran on and its settings.
  const auto report = run_process({"pdftotext", file("report.pdf"), "-"});
  ASSERT_TRUE(report.succeeded()) << "pdftotext (poppler-utils): " << report.start_error << report.standard_error;
  for (const std::string expected : {"Ray Tracing - Inline", "llvmpipe", "Backend", "Render Resolution"}) {
    EXPECT_NE(report.standard_output.find(expected), std::string::npos) << expected << "\n" << report.standard_output;
  }
}

// The README's main command with ORSANE_BIN set: a copy of scripts/run in a
// folder of the test's own (it writes results/<UTC time>/ beside its scripts/)
// runs `run-official`; the program's status is the script's, and a run that
// finishes prints its scores and the paths of its files. The finishing run
// goes through a wrapper that turns the official run into a custom run of the
// same kind at a small render size (the official size under the sanitizers
// needs several gigabytes). Each case is a test of its own, so that ctest runs
// the programs side by side.
struct RunScriptCase {
  const char* name;
  // The program the wrapper starts, and what it passes before the script's arguments.
  bool test_build;
  const char* custom_run;
  int status;
  std::vector<std::string> printed;
  std::string dev_yaml = "7afb86677d38d451: {recorded-frames: 5}\n";
  // Whether the program runs with the validation layer this test process
  // asks for. The refusal that destroys its instance at once runs without:
  // the loader then unloads the layer, and the layer's exit handler, left
  // registered, crashed the program's exit in 1 run of 3 (SIGSEGV inside
  // the unloaded library).
  bool validation = true;
  // Passes the run's kit must time in every recorded frame; when given, the
  // validation layer must also report nothing on what a pass binds.
  std::vector<std::string> timed_passes = {};
};

constexpr const char* kTracedDevYaml = "7afb86677d38d451: {recorded-frames: 5}\na4aeedd4d5be773b: false\n";
// Under AddressSanitizer the inline path tracer's unordered dispatches (1.7
// million reports in five frames, each dispatch labelled with what it shares
// with the unordered work before it) outlast the run's 600 s: there each
// dispatch waits for the one before, and the release build runs the shipped
// encoders.
#if defined(TAVIK_ADDRESS_SANITIZER)
constexpr const char* kTracedInlineDevYaml =
    "7afb86677d38d451: {recorded-frames: 5}\na4aeedd4d5be773b: false\naa0d9eb913470cb8: false\n";
#else
constexpr const char* kTracedInlineDevYaml = kTracedDevYaml;
#endif

// A path-tracing kind with the neural radiance cache switched on (a value in
// dev.yaml wins over the kind's preset), in the cache's scalar execution mode.
// Each dispatch waits for the one before (parallel compute encoders off):
// with parallel encoders the checker's bindless reading of the cache's many
// small dispatches fills about 5 GB of the program's output in five frames,
// more than the test can hold to read.
constexpr const char* kNrcTracedDevYaml =
    "7afb86677d38d451: {recorded-frames: 5}\na4aeedd4d5be773b: false\naa0d9eb913470cb8: false\n"
    "d70d22b776f78269: true\n8a4480590b9d7155: {high: {execution-mode: scalar}}\n";

// A failure names the case, not its bytes.
void PrintTo(const RunScriptCase& c, std::ostream* out) { *out << c.name; }

class RunScriptTest : public ::testing::TestWithParam<RunScriptCase> {};

TEST_P(RunScriptTest, TheRunScriptPrintsScoresAndPathsOrEndsWithTheRefusal) {
  const RunScriptCase& c = GetParam();
  const tavik_foundation::testing::TempDir home("orsane-run-script");
  const fs::path wrapper = home.path() / "wrapper";
  std::ofstream(wrapper) << "#!/bin/sh\n[ \"$1\" = run-official ] || exit 99\nshift\nexec '"
                         << (c.test_build ? ORSANE_TEST_PROGRAM : fs::path(ORSANE_PROGRAM)).string() << "' run-custom "
                         << c.custom_run << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  fs::create_directories(home.path() / "checkout" / "scripts");
  fs::copy_file(fs::path(TAVIK_SOURCE_ROOT) / "scripts" / "run", home.path() / "checkout" / "scripts" / "run");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml") << c.dev_yaml;
  const fs::path cache = tavik_foundation::testing::shader_cache_dir();
  std::map<std::string, std::optional<std::string>> environment = {{"ORSANE_BIN", wrapper.string()},
                                                                   {"XDG_DATA_HOME", data.string()},
                                                                   {"XDG_RUNTIME_DIR", home.path().string()},
                                                                   {"HOME", home.path().string()},
                                                                   {"DISPLAY", std::nullopt},
                                                                   {"MESA_SHADER_CACHE_DIR", cache.string()},
                                                                   {"LANG", "C.UTF-8"},
                                                                   {"LSAN_OPTIONS", "detect_leaks=0"}};
  if (!c.validation) environment["VK_INSTANCE_LAYERS"] = std::nullopt;
  const auto ran =
      run_process({"timeout", "-k", "10", "600", "bash", (home.path() / "checkout" / "scripts" / "run").string()},
                  {.environment = std::move(environment)});
  ASSERT_TRUE(ran.started) << ran.start_error;
  EXPECT_EQ(ran.exit_code, c.status) << ran.standard_error;
  const std::string printed = ran.standard_output + ran.standard_error;
  for (const std::string& text : c.printed) EXPECT_NE(printed.find(text), std::string::npos) << text;
  if (c.timed_passes.empty()) return;

  std::istringstream lines(ran.standard_output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Validation Error") == std::string::npos) continue;
    EXPECT_TRUE(tavik_render_backend_vulkan::test_support::reports_bindless_reading(line)) << line;
  }
  // The run's kit, under results/<UTC time>/ beside the script's folder.
  std::optional<fs::path> kit;
  for (const auto& entry : fs::recursive_directory_iterator(home.path() / "checkout" / "results")) {
    if (entry.path().filename() == "result.orsane") kit = entry.path();
  }
  ASSERT_TRUE(kit.has_value()) << "no result.orsane written";
  const auto unzipped = run_process({"unzip", "-q", kit->string(), "-d", (home.path() / "kit").string()});
  ASSERT_TRUE(unzipped.succeeded()) << unzipped.start_error << unzipped.standard_error;
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_NPM_READERS);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const fs::path scopes = home.path() / "kit" / "tables" / "gpu_scopes.parquet";
  for (const std::string& pass : c.timed_passes) {
    const auto timed = tavik_parquet::testing::run_reader(
        ORSANE_NPM_READERS, "duckdb",
        "SELECT count(*)::INTEGER AS n FROM read_parquet('" + scopes.string() + "') WHERE name = '" + pass + "'");
    ASSERT_TRUE(timed.has_value()) << timed.error();
    EXPECT_GE(nlohmann::json::parse(*timed).at(0).at("n").get<int>(), 5) << pass;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, RunScriptTest,
                         ::testing::Values(
                             // The test build at a small size.
                             RunScriptCase{"TestBuild",
                                           true,
                                           "--benchmark ray-tracing-inline --render-resolution 128 72",
                                           0,
                                           {"\nScores:\nLoop,Ray Tracing,", "\nResult files:\n", "/report.pdf\n",
                                            "/result.orsane\n", "/results.csv\n", "/scores.csv\n"}},
                             // The program itself, with the hybrid renderer, at a small size.
                             RunScriptCase{"Program",
                                           false,
                                           "--benchmark ray-tracing-inline --render-resolution 160 90",
                                           0,
                                           {"\nScores:\nLoop,Ray Tracing,", "\nResult files:\n", "/scores.csv\n"}},
                             // The two path tracers' kinds, with the program itself at a small size,
                             // with debug utilities on as for the first test's run.
                             RunScriptCase{"PathTracingInline",
                                           false,
                                           "--benchmark path-tracing-inline --render-resolution 160 90",
                                           0,
                                           {"\nScores:\nLoop,Ray Tracing,", "/result.orsane\n", "/scores.csv\n"},
                                           kTracedInlineDevYaml,
                                           true,
                                           {"generate_camera_ray", "trace_rays", "shading-basic", "trace_shadow_rays"}},
                             RunScriptCase{"PathTracingInlineNrc",
                                           false,
                                           "--benchmark path-tracing-inline --render-resolution 160 90",
                                           0,
                                           {"\nScores:\nLoop,Ray Tracing,", "/result.orsane\n", "/scores.csv\n"},
                                           kNrcTracedDevYaml,
                                           true,
                                           {"trace_rays", "shading-basic", "nrc-propagate-radiance"}},
                             RunScriptCase{"PathTracingPipeline",
                                           false,
                                           "--benchmark path-tracing-pipeline --render-resolution 160 90",
                                           0,
                                           {"\nScores:\nLoop,Ray Tracing,", "/result.orsane\n", "/scores.csv\n"},
                                           kTracedDevYaml,
                                           true,
                                           {"path-tracer-pipeline"}},
                             RunScriptCase{"PathTracingPipelineNrc",
                                           false,
                                           "--benchmark path-tracing-pipeline --render-resolution 160 90",
                                           0,
                                           {"\nScores:\nLoop,Ray Tracing,", "/result.orsane\n", "/scores.csv\n"},
                                           kNrcTracedDevYaml,
                                           true,
                                           {"path-tracer-pipeline-nrc", "nrc-pt-apply-nrc", "nrc-propagate-radiance"}},
                             // A kind lavapipe cannot run: the program refuses it with status 1.
                             RunScriptCase{"WorkGraphRefused",
                                           false,
                                           "--benchmark path-tracing-work-graph",
                                           1,
                                           {"Path Tracing - WorkGraph cannot run in this build"},
                                           "7afb86677d38d451: {recorded-frames: 5}\n",
                                           false},
                             // The upscaling kind permits only the FidelityFX upscalers and XeSS,
                             // none of which lavapipe runs: the program refuses it with status 1.
                             RunScriptCase{"UpscalingRefused",
                                           false,
                                           "--benchmark upscaling",
                                           1,
                                           {"No upscaler is available on this device/backend for Upscaling"},
                                           "7afb86677d38d451: {recorded-frames: 5}\n",
                                           false},
                             // With the capability check off in dev.yaml the run starts, and the
                             // back end offers no ray tracing: the first frame finds no work graphs
                             // and the run ends with the same refusal, with status 1.
                             RunScriptCase{"WorkGraphWithoutTheCapabilityCheck",
                                           false,
                                           "--benchmark path-tracing-work-graph --render-resolution 160 90",
                                           1,
                                           {"Starting orsane-run-workgraph-path-tracer",
                                            "Path Tracing - WorkGraph cannot run in this build"},
                                           "7afb86677d38d451: {recorded-frames: 5}\nd7beee992e68aa18: false\n"},
                             // The neural radiance cache's kind, shown by its dev.yaml switch, needs
                             // cooperative matrices, which lavapipe lacks.
                             RunScriptCase{"NrcRefused",
                                           false,
                                           "--benchmark nrc",
                                           1,
                                           {"GPU doesn't support required capabilities for NRC"},
                                           "71fccdfa0511377e: true\n",
                                           false}),
                         [](const ::testing::TestParamInfo<RunScriptCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
