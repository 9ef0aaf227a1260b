// Command-line benchmark runs of a program build that includes a one-colour
// renderer for kind 0, started headless on lavapipe with the validation layer
// and its synchronization checks on: a looped run writes its result files, a
// kind without a renderer is refused, a display driver that forces vertical
// synchronisation stops the run with failure status, and on a terminal a run
// shows its progress; a run without GPU-scope timing ends as well. A signal
// ends a run within two seconds even in a long frame, a run quits once its
// files are written and says what it wrote and whether it was submitted, and
// an interactive start without a display says so and ends. The build's own
// program is started too, as a user starts it: its help, its refusals, and a
// small run's files where a metric has no data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_sanitizer_build.hpp"

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::kPython3;
using tavik_foundation::testing::ProcessResult;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;

constexpr const char* kRunSeconds = "900";

class BenchmarkRunTest : public ::testing::Test {
 protected:
  // Runs the probe build headless with `recorded_frames_` frames per run, bounded by a timeout
  // (kRunSeconds: a sanitizer build's two loops beside the other program tests took over 300 s).
  ProcessResult run(const std::vector<std::string>& arguments, bool forced_vsync = false) {
    return run_with_action(arguments, {}, {}, forced_vsync);
  }

  // As `run`, with standard output and error on a terminal of util-linux's
  // `script`, whose output is everything the terminal showed.
  ProcessResult run_on_terminal(const std::vector<std::string>& arguments) {
    std::string command = "exec /usr/bin/timeout -s KILL " + std::string(kRunSeconds) + " '" +
                          ORSANE_RUN_PROBE.string() + "' --offline --size 320 200";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    return run_with_action({}, {}, {}, false, {"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"});
  }

  // As `run`; once the program's standard output holds `line`, `action` runs
  // in a shell with the program's process id in $pid (nothing when empty).
  ProcessResult run_with_action(const std::vector<std::string>& arguments, const std::string& line,
                                const std::string& action, bool forced_vsync = false,
                                std::vector<std::string> program = {}) {
    const fs::path values = home_.path() / "data" / "Vandrel" / "Tavik";
    fs::create_directories(values);
    // No chat client listens here: the presence (on by default) would log that as an error.
    // Each dispatch waits for the one before (parallel compute encoders off), as
    // in the end-to-end run: the synchronization checker would report two
    // independent dispatches of one group on every bindless entry.
    std::ofstream(values / "dev.yaml") << "7afb86677d38d451: {recorded-frames: " << recorded_frames_
                                       << "}\ne8c378a1df12793a: false\naa0d9eb913470cb8: false\n"
                                       << extra_values_;
    const fs::path cache = tavik_foundation::testing::shader_cache_dir();
    // The shell relays the program's output once it has ended, and its status.
    const std::string watcher =
        "out=$(mktemp) err=$(mktemp)\n"
        "\"${@:3}\" >\"$out\" 2>\"$err\" & pid=$!\n"
        "if [ -n \"$1\" ]; then\n"
        "  for i in $(seq 1 3000); do grep -qF -- \"$1\" \"$out\" && break; kill -0 $pid 2>/dev/null || break; "
        "sleep 0.1; done\n"
        "  eval \"$2\"\n"
        "fi\n"
        "wait $pid; status=$?\n"
        // An action that set t0 (date +%s%N) learns how long the program took after it.
        "if [ -n \"$t0\" ]; then echo \"Ended $((($(date +%s%N)-t0)/1000000)) ms after the action\" >>\"$err\"; fi\n"
        "cat \"$out\"; cat \"$err\" >&2; rm -f \"$out\" \"$err\"; exit $status\n";
    if (program.empty()) {
      program = {"/usr/bin/timeout", "-s", "KILL", kRunSeconds, ORSANE_RUN_PROBE, "--offline", "--size", "320", "200"};
    }
    std::vector<std::string> argv{"/bin/bash", "-c", watcher, "watcher", line, action};
    argv.insert(argv.end(), program.begin(), program.end());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    using Value = std::optional<std::string>;
    return run_process(
        argv, {.environment = {
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"HOME", home_.path().string()},
                   {"XDG_DATA_HOME", (home_.path() / "data").string()},
                   {"XDG_RUNTIME_DIR", runtime_dir_.value_or(home_.path().string())},
                   {"MESA_SHADER_CACHE_DIR", cache.string()},
                   {"VK_INSTANCE_LAYERS", validated_ ? Value("VK_LAYER_KHRONOS_validation") : std::nullopt},
                   {"VK_LAYER_ENABLES",
                    validated_ ? Value("VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT") : std::nullopt},
                   {"LANG", "C.UTF-8"},
                   {"LSAN_OPTIONS", "detect_leaks=0"},
                   {"ORSANE_PROBE_FORCED_VSYNC", forced_vsync ? "1" : "0"},
                   {"ORSANE_PROBE_FRAME_SECONDS", frame_seconds_},
                   {"ORSANE_PROBE_LOD_BIAS", lod_bias_},
                   {"ORSANE_PROBE_TRANSPARENCY_SUPERSAMPLING", transparency_supersampling_},
                   {"ORSANE_PROBE_BOARD_WATTS", board_watts_}}});
  }

  std::string path(std::string_view name) const { return (home_.path() / "results" / name).string(); }

  void SetUp() override { fs::create_directories(home_.path() / "results"); }

  TempDir home_{"orsane-benchmark-run"};
  int recorded_frames_ = 8;
  std::string extra_values_;                // further "dev.yaml" lines
  bool validated_ = true;                   // under the validation layer and its synchronization checks
  std::string frame_seconds_ = "0";         // how long each frame of the renderer takes
  std::optional<std::string> runtime_dir_;  // XDG_RUNTIME_DIR, the home when none
  // The probe driver's settings and the board power of its GPU samples; none: off.
  std::optional<std::string> lod_bias_;
  std::optional<std::string> transparency_supersampling_;
  std::optional<std::string> board_watts_;
};

// The milliseconds the program took after the action, -1 when not reported.
int ended_after_ms(const std::string& standard_error) {
  const std::string marker = "Ended ";
  const std::size_t at = standard_error.rfind(marker);
  if (at == std::string::npos) return -1;
  return std::stoi(standard_error.substr(at + marker.size()));
}

TEST_F(BenchmarkRunTest, ALoopedRunWritesEveryLoopToItsResultFiles) {
  const ProcessResult result = run({"run-custom",
                                    "--benchmark",
                                    "ray-tracing-inline",
                                    "--render-resolution",
                                    "320",
                                    "200",
                                    "--loop",
                                    "3",
                                    "--result",
                                    path("run"),
                                    "--export-scores",
                                    path("scores.csv"),
                                    "--export-per-frame",
                                    path("frames.csv"),
                                    "--export-deep-analysis",
                                    path("deep.json"),
                                    "--export-csv",
                                    path("combined.csv"),
                                    "--export-pdf",
                                    path("report.pdf")});
  ASSERT_EQ(result.exit_code, 0) << result.standard_output.substr(
                                        result.standard_output.size() > 4000 ? result.standard_output.size() - 4000 : 0)
                                 << result.standard_error;
  EXPECT_TRUE(fs::exists(path("run.orsane")));
  // The loops as the readers of the files see them.
  const ProcessResult loops = run_process({kPython3, "-c",
                                           "import csv,json,sys\n"
                                           "scores=list(csv.DictReader(open(sys.argv[1])))\n"
                                           "print([r['Loop'] for r in scores])\n"
                                           "print([e['loop_index'] for e in json.load(open(sys.argv[2]))])\n"
                                           "frames=list(csv.DictReader(open(sys.argv[3])))\n"
                                           "print([sum(r['Loop Index']==l for r in frames) for l in '123'])\n",
                                           path("scores.csv"), path("deep.json"), path("frames.csv")});
  ASSERT_TRUE(loops.succeeded()) << loops.start_error << loops.standard_error;
  // Eight recorded frames per loop.
  EXPECT_EQ(loops.standard_output, "['1', '2', '3']\n[1, 2, 3]\n[8, 8, 8]\n");
  EXPECT_TRUE(fs::exists(path("combined.csv")));
  EXPECT_EQ(result.standard_output.find("No result files were written"), std::string::npos);
  // Eight frames are too few for stable scores: the report says so, as the
  // terminal does.
  const ProcessResult report = run_process({"pdftotext", path("report.pdf"), "-"});
  ASSERT_TRUE(report.succeeded()) << "pdftotext (poppler-utils): " << report.start_error << report.standard_error;
  for (const std::string& text : {report.standard_output, result.standard_output + result.standard_error}) {
    EXPECT_NE(text.find("Only 8 frames were recorded: scores need"), std::string::npos) << text;
  }
  // Nothing went wrong on the way, the validation layer included.
  for (const std::string& text : {result.standard_output, result.standard_error}) {
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("VUID"), std::string::npos) << text;
  }
  // Standard output and error are files here: they hold what a terminal shows,
  // the end of each loop and where the run was stored, without colour codes.
  for (const char* line :
       {"Loop 1 of 3: ", "Loop 2 of 3: ", "Loop 3 of 3: ", "8 of 8 frames recorded", "The run was stored in "}) {
    EXPECT_NE(result.standard_error.find(line), std::string::npos) << line << "\n" << result.standard_error;
  }
  for (const std::string& text : {result.standard_output, result.standard_error}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  }
}

// The stored run record: the run's GPU samples, one a recorded frame in the
// order taken, with their mean power, and the driver settings that changed what it measured;
// without samples or such settings it carries neither.
TEST_F(BenchmarkRunTest, TheRunRecordCarriesTheRunsMetricsAndTheDriverSettingsThatChangedIt) {
  struct Case {
    std::optional<std::string> lod_bias, transparency_supersampling, board_watts;
    const char* record;  // what python reads in the stored record
  };
  const Case cases[] = {
      {"2", "1", "42.5", "8 True 42.5 ['TextureFilteringLodBiasChanged', 'AATransparencySupersamplingChanged']"},
      {std::nullopt, std::nullopt, std::nullopt, "None []"},
  };
  for (const Case& c : cases) {
    lod_bias_ = c.lod_bias;
    transparency_supersampling_ = c.transparency_supersampling;
    board_watts_ = c.board_watts;
    fs::remove_all(home_.path() / "kit");
    fs::remove(path("run.orsane"));
    const ProcessResult result = run({"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "320",
                                      "200", "--result", path("run")});
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    ASSERT_TRUE(orsane_program::testing::unpack_result(path("run.orsane"), home_.path() / "kit"));
    const ProcessResult read = run_process(
        {kPython3, "-c",
         "import json, sys\n"
         "r = json.load(open(sys.argv[1]))\n"
         "m = r['metrics']\n"
         "changes = r['driver_setting_changes']\n"
         "if m is None: print(None, changes)\n"
         "else:\n"
         "  t = [s['timestamp']['duration']['secs'] * 10**9 + s['timestamp']['duration']['nanos'] for s in "
         "m['metrics']]\n"
         "  print(len(m['metrics']), all(b > a for a, b in zip(t, t[1:])), m['average_power_consumption_in_w'], "
         "changes)\n",
         (home_.path() / "kit" / "documents" / "client_data").string()});
    ASSERT_TRUE(read.succeeded()) << read.start_error << read.standard_error;
    EXPECT_EQ(read.standard_output, std::string(c.record) + "\n");
  }
}

// Without GPU-scope timing no frame carries timings, and the run still
// counts its frames and ends with its files.
TEST_F(BenchmarkRunTest, ARunWithoutGpuTimestampsEndsWithItsResults) {
  extra_values_ = "84de22404eeedd51: {enable-timestamps: false}\n";
  const ProcessResult result = run({"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "320",
                                    "200", "--result", path("run"), "--export-per-frame", path("frames.csv")});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_TRUE(fs::exists(path("run.orsane")));
  const ProcessResult frames = run_process(
      {kPython3, "-c", "import csv,sys\nprint(len(list(csv.DictReader(open(sys.argv[1])))))\n", path("frames.csv")});
  ASSERT_TRUE(frames.succeeded()) << frames.start_error << frames.standard_error;
  EXPECT_EQ(frames.standard_output, "8\n");
}

// On a terminal a command-line run shows where it is, a line a second, and at
// its end where the run was stored.
TEST_F(BenchmarkRunTest, OnATerminalARunShowsItsProgressAndWhereItWasStored) {
  // Long enough for lines a second apart in each loop. Without the validation
  // layer: it took two thirds of the run's time (five minutes of a sanitizer
  // build's run beside the other program tests), and the other runs here
  // check the same frames under it.
  recorded_frames_ = 60;
  validated_ = false;
  std::vector<std::string> arguments{"run-custom", "--benchmark", "ray-tracing-inline", "--loop", "2"};
#if defined(TAVIK_ADDRESS_SANITIZER)
  // At the default 2560×1440 a sanitizer build's loop took 80 s; a sixteenth
  // of the pixels still takes seconds a loop.
  arguments.insert(arguments.end(), {"--render-resolution", "640", "360"});
#endif
  const ProcessResult result = run_on_terminal(arguments);
  ASSERT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;
  const std::string& shown = result.standard_output;
  const std::size_t first = shown.find("Loop 1 of 2: ");
  ASSERT_NE(first, std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 60 frames recorded", first), std::string::npos) << shown;
  const std::size_t second = shown.find("Loop 2 of 2: ", first);
  EXPECT_NE(second, std::string::npos) << shown;
  const std::size_t stored = shown.find("The run was stored in ");
  ASSERT_NE(stored, std::string::npos) << shown;
  EXPECT_GT(stored, second);
  const std::string folder = shown.substr(stored + 22, shown.find_first_of("\r\n", stored) - stored - 22);
  EXPECT_TRUE(fs::exists(folder)) << folder;
  EXPECT_NE(folder.find("Orsane/results"), std::string::npos) << folder;
}

// How a command-line run ends when it cannot leave its results: the exit
// status and the line on standard error, and every file it left is whole.
TEST_F(BenchmarkRunTest, RunsThatCannotProduceResultsEndWithFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string line;    // the output line after which `action` runs
    std::string action;  // a shell command; $pid is the program
    bool forced_vsync;
    int exit_code;
    const char* standard_error;  // what the program says on standard error
  };
  const std::vector<std::string> looped{"run-custom",
                                        "--benchmark",
                                        "ray-tracing-inline",
                                        "--render-resolution",
                                        "320",
                                        "200",
                                        "--loop",
                                        "50",
                                        "--export-deep-analysis",
                                        path("deep.json"),
                                        "--export-csv",
                                        path("all.csv"),
                                        "--export-scores",
                                        path("scores.csv")};
  const fs::path doomed = home_.path() / "results" / "doomed";
  fs::create_directories(doomed);
  const Case cases[] = {
      {"kind without a renderer",
       {"run-custom", "--benchmark", "path-tracing-pipeline", "--export-scores", path("refused.csv")},
       "",
       "",
       false,
       1,
       "Benchmark \"Path Tracing - Pipeline\" needs the path tracer, which this build does not include yet"},
      {"forced vertical synchronisation",
       {"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "320", "200", "--export-scores",
        path("vsync.csv")},
       "",
       "",
       true,
       1,
       "The benchmark run was interrupted: V-Sync is enabled. Disable it for accurate results."},
      // After the first loop's files are written, so they must stay whole.
      {"SIGINT", looped, "Written combined results", "kill -INT $pid", false, 1,
       "The benchmark run ended before its results: SIGINT"},
      {"SIGTERM", looped, "Written combined results", "kill -TERM $pid", false, 1,
       "The benchmark run ended before its results: SIGTERM"},
      {"--result folder removed",
       {"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "320", "200", "--result",
        (doomed / "run").string()},
       "Starting orsane-run",
       "rm -rf '" + doomed.string() + "'",
       false,
       1,
       "Could not write results to "},
      {"scale not a number", {"run-custom", "--resolution-scale", "nan"}, "", "", false, 2, "'--resolution-scale"},
      {"scale zero", {"run-custom", "--resolution-scale", "0"}, "", "", false, 2, "'--resolution-scale"},
      {"scale negative", {"run-custom", "--resolution-scale", "-1"}, "", "", false, 2, "'--resolution-scale"},
      {"render size past the accepted range",
       {"run-custom", "--render-resolution", "4294967295", "4294967295"},
       "",
       "",
       false,
       2,
       "--render-resolution: invalid value '4294967295': each side must be from 4 to 8192"},
      {"--challenge with a run subcommand",
       {"--challenge", "abc123", "run-custom", "--benchmark", "ray-tracing-inline"},
       "",
       "",
       false,
       2,
       "a challenge cannot be combined with the subcommand 'run-custom'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"deep.json", "all.csv", "scores.csv"}) fs::remove(path(file));
    const ProcessResult result = run_with_action(c.arguments, c.line, c.action, c.forced_vsync);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.standard_error;
    EXPECT_NE(result.standard_error.find(c.standard_error), std::string::npos) << result.standard_error;
    // The error says why; no warning sends the reader looking for another reason.
    EXPECT_EQ(result.standard_output.find("No result files were written"), std::string::npos) << result.standard_output;
    // Every file present reads whole with python's own readers.
    const ProcessResult read = run_process({kPython3, "-c",
                                            "import csv,json,os,sys,zipfile\n"
                                            "for name in os.listdir(sys.argv[1]):\n"
                                            "  p=os.path.join(sys.argv[1],name)\n"
                                            "  if os.path.isdir(p): continue\n"
                                            "  if name.endswith('.json'): json.load(open(p))\n"
                                            "  elif name.endswith('.csv'):\n"
                                            "    rows=list(csv.reader(open(p)))\n"
                                            "    assert rows and all(len(r)==len(rows[0]) for r in rows), name\n"
                                            "  elif name.endswith('.orsane'): zipfile.ZipFile(p).testzip()\n"
                                            "  else: raise SystemExit('unexpected file '+name)\n",
                                            (home_.path() / "results").string()});
    EXPECT_TRUE(read.succeeded()) << read.standard_output << read.standard_error;
  }
  EXPECT_FALSE(fs::exists(path("refused.csv")));
  EXPECT_FALSE(fs::exists(path("vsync.csv")));
}

// SIGINT or SIGTERM ends the program within two seconds with failure status
// wherever it is, also in a frame that takes far longer (the probe's take
// 30 s, as a lavapipe frame of the benchmark scene takes seconds); the folders
// it made for result files it never wrote are gone.
TEST_F(BenchmarkRunTest, ATerminationSignalEndsTheProgramWithinTwoSecondsWhateverItIsDoing) {
  frame_seconds_ = "30";
  validated_ = false;
  struct Case {
    const char* name;
    std::string line;  // the output line after which the signal is sent
    std::string signal;
  };
  const Case cases[] = {
      {"SIGTERM while loading", "Startup render resolution", "TERM"},
      {"SIGTERM in a long frame", "Probe frame 1 drawing", "TERM"},
      {"SIGINT in a long frame", "Probe frame 1 drawing", "INT"},
  };
  const fs::path fresh = home_.path() / "results" / "fresh";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = run_with_action(
        {"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "64", "64", "--export-scores",
         (fresh / "deeper" / "scores.csv").string(), "--export-deep-analysis", (fresh / "deep.json").string()},
        c.line, "kill -" + c.signal + " $pid; t0=$(date +%s%N)");
    EXPECT_EQ(result.exit_code, 1) << result.standard_error;
    const int ended = ended_after_ms(result.standard_error);
    EXPECT_GE(ended, 0) << result.standard_output << result.standard_error;
    EXPECT_LE(ended, 2000) << result.standard_error;
    EXPECT_NE(result.standard_error.find("The benchmark run ended before its results: SIG" + c.signal),
              std::string::npos)
        << result.standard_error;
    EXPECT_FALSE(fs::exists(fresh)) << "an export folder was left behind";
    EXPECT_FALSE(fs::exists(home_.path() / "orsane.lock")) << "the single-instance lock was left behind";
  }
}

// Once every result file is written a signal loses nothing: the program ends
// with success and names the files it wrote, rather than saying the run ended
// before its results.
TEST_F(BenchmarkRunTest, ASignalAfterTheResultsAreWrittenEndsWithSuccessNamingThem) {
  recorded_frames_ = 2;
  validated_ = false;
  const ProcessResult result =
      run_with_action({"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "64", "64",
                       "--export-scores", path("scores.csv")},
                      "Written category scores", "kill -INT $pid");
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_NE(result.standard_error.find("Wrote " + path("scores.csv") + " (--export-scores)"), std::string::npos)
      << result.standard_error;
  EXPECT_EQ(result.standard_error.find("ended before its results"), std::string::npos) << result.standard_error;
  EXPECT_TRUE(fs::exists(path("scores.csv")));
}

// A command-line run ends with its result files: no frame is drawn after the
// last of them was written.
TEST_F(BenchmarkRunTest, ACommandLineRunQuitsAsSoonAsItsFilesAreWritten) {
  recorded_frames_ = 2;
  frame_seconds_ = "0.2";
  const ProcessResult result = run({"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "64",
                                    "64", "--export-scores", path("scores.txt")});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  const std::string& shown = result.standard_output;
  const std::size_t written = shown.find("Written category scores");
  ASSERT_NE(written, std::string::npos) << shown;
  EXPECT_NE(shown.rfind("Probe frame "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Probe frame ", written), std::string::npos) << shown.substr(written);
  // The long first frame is announced once, after the run starts and before it draws.
  constexpr std::string_view kFirstFrame = "Preparing the first frame: compiling shaders and building acceleration";
  const std::size_t announced = shown.find(kFirstFrame);
  ASSERT_NE(announced, std::string::npos) << shown;
  EXPECT_GT(announced, shown.find("Starting orsane-run")) << shown;
  EXPECT_LT(announced, shown.find("Probe frame ")) << shown;
  EXPECT_EQ(shown.find(kFirstFrame, announced + 1), std::string::npos) << "announced twice";
  // A command-line run leaves the desktop's link handler alone.
  EXPECT_FALSE(fs::exists(home_.path() / ".config" / "mimeapps.list"));
  EXPECT_FALSE(fs::exists(home_.path() / "data" / "applications" / "orsane.desktop"));
  // The scores writer's extension replaced the one given, and the program says so.
  EXPECT_TRUE(fs::exists(path("scores.csv")));
  EXPECT_NE(result.standard_error.find("Wrote " + path("scores.csv") + " (--export-scores " + path("scores.txt") +
                                       ", written as .csv)"),
            std::string::npos)
      << result.standard_error;
}

// A command-line run draws the scene of the frames it records and no more:
// the frames that then bring the recorded frames' timings back, and the one
// that writes the files, draw none (a slow device's frame takes seconds). On
// a terminal the progress lines and the probe's frames show in their order;
// each frame outlasts the second between two progress lines.
TEST_F(BenchmarkRunTest, ACommandLineRunDrawsNoSceneAfterItsLastRecordedFrame) {
  recorded_frames_ = 3;
  frame_seconds_ = "1.1";
  validated_ = false;
  const ProcessResult result =
      run_on_terminal({"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "64", "64",
                       "--export-per-frame", path("frames.csv")});
  ASSERT_EQ(result.exit_code, 0) << result.standard_output;
  const std::string& shown = result.standard_output;
  const std::size_t last_recorded = shown.find("3 of 3 frames recorded");
  ASSERT_NE(last_recorded, std::string::npos) << shown;
  ASSERT_NE(shown.find("2 of 3 frames recorded"), std::string::npos) << "a progress line was skipped:\n" << shown;
  std::size_t drawn_after = 0;
  for (std::size_t at = shown.find("Probe frame ", last_recorded); at != std::string::npos;
       at = shown.find("Probe frame ", at + 1)) {
    ++drawn_after;
  }
  EXPECT_EQ(drawn_after, 1U) << "only the last recorded frame is drawn after its progress line:\n"
                             << shown.substr(last_recorded);
}

// Only a lock another process holds means another instance runs; a lock
// that cannot be made says what failed. `--version` prints the build and
// starts nothing.
TEST_F(BenchmarkRunTest, TheStartSaysWhatFailedWithItsLockAndTheVersionStartsNothing) {
  validated_ = false;
  const fs::path missing = home_.path() / "missing";
  const fs::path held = home_.path() / "orsane.lock";
  const std::vector<std::string> custom_run{"run-custom",          "--benchmark", "ray-tracing-inline",
                                            "--render-resolution", "64",          "64"};
  struct Case {
    const char* name;
    std::optional<std::string> runtime_dir;
    std::vector<std::string> program;  // empty: the probe as `run` starts it
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"missing folder",
       missing.string(),
       {},
       1,
       "Cannot create the single-instance lock file " + (missing / "orsane.lock").string() +
           ": No such file or directory"},
      {"held lock",
       std::nullopt,
       {"/usr/bin/flock", held.string(), "/usr/bin/timeout", "-s", "KILL", "120", ORSANE_RUN_PROBE, "--offline"},
       1,
       "Cannot run multiple Orsane instances at the same time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_dir_ = c.runtime_dir;
    const ProcessResult result = run_with_action(custom_run, {}, {}, false, c.program);
    EXPECT_EQ(result.exit_code, c.status) << result.standard_error;
    EXPECT_NE(result.standard_error.find(c.said), std::string::npos) << result.standard_error;
    if (c.runtime_dir) {
      EXPECT_EQ(result.standard_error.find("Cannot run multiple"), std::string::npos) << result.standard_error;
    }
    EXPECT_EQ(result.standard_output.find("Starting Event Loop"), std::string::npos) << result.standard_output;
  }
  runtime_dir_.reset();
  const ProcessResult version = run_with_action({}, {}, {}, false, {ORSANE_RUN_PROBE, "--version"});
  EXPECT_EQ(version.exit_code, 0) << version.standard_error;
  EXPECT_TRUE(
      std::regex_search(version.standard_output, std::regex("^Orsane [0-9]+\\.[0-9]+\\.[0-9]+\ncommit [0-9a-f]{40} ")))
      << version.standard_output;
  EXPECT_EQ(version.standard_output.find("Orsane git commit"), std::string::npos) << "the program started";
}

// Without a subcommand and without a display there is nothing to show: the
// program says so and how to run without one, and ends at once.
TEST_F(BenchmarkRunTest, AnInteractiveStartWithoutADisplaySaysSoAndEnds) {
  const ProcessResult result =
      run_with_action({}, {}, {}, false, {"/usr/bin/timeout", "-s", "KILL", "120", ORSANE_RUN_PROBE, "--offline"});
  EXPECT_EQ(result.exit_code, 2) << result.standard_error;
  EXPECT_NE(result.standard_error.find("No display is present"), std::string::npos) << result.standard_error;
  EXPECT_NE(result.standard_error.find("orsane run-official"), std::string::npos) << result.standard_error;
  EXPECT_EQ(result.standard_output.find("Starting Event Loop"), std::string::npos) << result.standard_output;
}

// Online, a custom run is still not sent ("Scores will not be added to the
// leaderboards"), and its last line says so; an official run with --result
// keeps the run in its file instead.
TEST_F(BenchmarkRunTest, WhatIsSentFollowsTheHelpAndTheEndSaysWhy) {
  recorded_frames_ = 2;
  validated_ = false;
  struct Case {
    std::vector<std::string> arguments;
    const char* line;
  };
  const Case cases[] = {
      {{"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "64", "64"},
       "The run was not submitted: custom runs are not added to the leaderboards"},
      {{"run-official", "--benchmark", "ray-tracing-inline", "--result", path("official")},
       "The run was not submitted: --result keeps the run in its file instead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> program{"/usr/bin/timeout",        "-s",     "KILL", kRunSeconds,
                                     ORSANE_RUN_PROBE.string(), "--size", "320",  "200"};
    program.insert(program.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = run_with_action({}, {}, {}, false, program);
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    EXPECT_NE(result.standard_error.find(c.line), std::string::npos) << result.standard_error;
    EXPECT_EQ(result.standard_output.find("Sending the benchmark run"), std::string::npos) << result.standard_output;
    EXPECT_EQ(result.standard_output.find("Benchmark submission failed"), std::string::npos) << result.standard_output;
    EXPECT_EQ(result.standard_output.find("Online: benchmark results are submitted"), std::string::npos)
        << result.standard_output;
  }
}

// The build's own program, as a user starts it (offline, headless), rather
// than the probe: its help and refusals.
class ProgramCommandTest : public BenchmarkRunTest {
 protected:
  ProcessResult run_program(const std::vector<std::string>& arguments) {
    std::vector<std::string> program{"/usr/bin/timeout", "-s", "KILL", kRunSeconds, ORSANE_PROGRAM, "--offline"};
    program.insert(program.end(), arguments.begin(), arguments.end());
    return run_with_action({}, {}, {}, false, program);
  }

  // What the home holds besides the files the fixture made, one path a line.
  std::string written_home() const {
    std::string written;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
      const std::string name = fs::relative(entry.path(), home_.path()).string();
      if (name != "data" && name != "data/Vandrel" && name != "data/Vandrel/Tavik" &&
          name != "data/Vandrel/Tavik/dev.yaml" && name != "results") {
        written += name + "\n";
      }
    }
    return written;
  }
};

// The help says what this build cannot run (the work-graph kind, the
// vendors' upscalers), the render size's range, and that an official run is
// sent only without --offline or --result; a render size out of that range
// is refused with the range, and neither starts anything. Without the
// validation layer the log does not say it is on.
TEST_F(ProgramCommandTest, TheHelpAndTheRefusalsSayWhatHoldsAndStartNothing) {
  constexpr const char* kWorkGraphs =
      "path-tracing-work-graph needs work graphs, which Vulkan, the only back end this build renders with, offers on "
      "no device";
  constexpr const char* kUpscalers = "each upscaler needs its vendor's library, which Linux does not ship";
  constexpr const char* kSent = "Its scores are sent to the leaderboards, except with --offline or with --result";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> said;  // on standard output or error
    std::vector<std::string> unsaid;
    bool starts;               // whether the program may write into its home
    std::string refusal = {};  // a pattern of the line on standard error, when refused
  };
  const Case cases[] = {
      {"--help", {"--help"}, 0, {kWorkGraphs, kUpscalers, kSent}, {"Scores will be added to the leaderboards"}, false},
      {"run-custom --help",
       {"run-custom", "--help"},
       0,
       {kWorkGraphs, kUpscalers, "Set the render resolution (each side from 4 to 8192)"},
       {},
       false},
      {"run-official --help",
       {"run-official", "--help"},
       0,
       {kWorkGraphs, kUpscalers, kSent},
       {"Scores will be added to the leaderboards"},
       false},
      {"-1 5",
       {"run-custom", "--render-resolution", "-1", "5"},
       2,
       {},
       {},
       false,
       "error: [^\n]*'-1'[^\n]*: each side must be from 4 to 8192\n"},
      {"0 5",
       {"run-custom", "--render-resolution", "0", "5"},
       2,
       {},
       {},
       false,
       "error: [^\n]*'0'[^\n]*: each side must be from 4 to 8192\n"},
      {"5 99999",
       {"run-custom", "--render-resolution", "5", "99999"},
       2,
       {},
       {},
       false,
       "error: [^\n]*'99999'[^\n]*: each side must be from 4 to 8192\n"},
      // Refused once the device is known: the instance is made, without the layer.
      {"work graphs without the validation layer",
       {"run-custom", "--benchmark", "path-tracing-work-graph"},
       1,
       {"Path Tracing - WorkGraph cannot run in this build: it needs work graphs", "Vulkan Validation Layer disabled"},
       {"Validation Layer enabled", "loaded through"},
       true},
  };
  validated_ = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = run_program(c.arguments);
    EXPECT_EQ(result.exit_code, c.status) << result.standard_error;
    const std::string shown = result.standard_output + result.standard_error;
    for (const std::string& text : c.said) EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    for (const std::string& text : c.unsaid) EXPECT_EQ(shown.find(text), std::string::npos) << text << "\n" << shown;
    if (!c.refusal.empty()) {
      EXPECT_TRUE(std::regex_search(result.standard_error, std::regex(c.refusal))) << result.standard_error;
    }
    if (!c.starts) {
      EXPECT_EQ(written_home(), "") << "the program started";
      EXPECT_EQ(result.standard_output.find("Orsane git commit"), std::string::npos) << result.standard_output;
    }
  }
}

// A small custom run of the program on lavapipe, as the README's, with the
// validation layer loaded as the tests load it: the log does not call the
// layer disabled, and the GPU's power, which lavapipe does not report, is
// no score of 0: an empty cell in the scores and in the combined file, "-"
// in the report (read by pdftotext), whose certificate says the run was not
// submitted.
TEST_F(ProgramCommandTest, ASmallRunLeavesTheScoreOfAMetricWithoutDataBlankInEachFile) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  recorded_frames_ = 3;
  const ProcessResult result = run_program({"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution",
                                            "128", "72", "--export-scores", path("scores.csv"), "--export-csv",
                                            path("combined.csv"), "--export-pdf", path("report.pdf")});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error
                                 << result.standard_output.substr(
                                        result.standard_output.size() -
                                        std::min<std::size_t>(4000, result.standard_output.size()));
  EXPECT_NE(result.standard_output.find(
                "Vulkan Validation Layer not enabled by the program, but loaded through VK_INSTANCE_LAYERS"),
            std::string::npos)
      << result.standard_output.substr(0, 4000);
  EXPECT_EQ(result.standard_output.find("Vulkan Validation Layer disabled"), std::string::npos);
  // The power's column is empty in the combined file (no data), and so is the score made of it in both files.
  const ProcessResult cells =
      run_process({kPython3, "-c",
                   "import csv, sys\n"
                   "scores = list(csv.DictReader(open(sys.argv[1])))\n"
                   "combined = list(csv.DictReader(open(sys.argv[2])))\n"
                   "print([r['Energy Consumption'] for r in scores], [r['Ray Tracing'] != '' for r in scores])\n"
                   "print({r['Energy (W)'] for r in combined}, {r['Energy Consumption'] for r in combined})\n",
                   path("scores.csv"), path("combined.csv")});
  ASSERT_TRUE(cells.succeeded()) << cells.start_error << cells.standard_error;
  EXPECT_EQ(cells.standard_output, "[''] [True]\n{''} {''}\n");
  const ProcessResult report = run_process({"pdftotext", "-layout", path("report.pdf"), "-"});
  ASSERT_TRUE(report.succeeded()) << "pdftotext (poppler-utils): " << report.start_error << report.standard_error;
  // The score cards' rows read "name  score" in the text's layout.
  EXPECT_TRUE(std::regex_search(report.standard_output, std::regex("Energy Consumption +- *\n")))
      << report.standard_output;
  EXPECT_TRUE(std::regex_search(report.standard_output, std::regex("Ray Tracing +[1-9][0-9]* ")))
      << report.standard_output;
  // The run was never submitted: its certificate carries no submission date
  // (it was dated, and its badge drawn, whatever the run).
  EXPECT_NE(report.standard_output.find("Not submitted"), std::string::npos) << report.standard_output;
}

// The red and the green texels of a P6 image's top-left corner of `width` x
// `height`: the frame-rate counter's corner, where a GPU time without a
// measurement is drawn red ("gpu nanms") and a frame rate without a frame
// time green ("inf"); and whether the image shows anything but black.
// Nothing when the file is no such image.
struct CornerTexels {
  int red = 0, green = 0;
  bool drawn = false;
};
std::optional<CornerTexels> corner_texels(const fs::path& file, int width, int height) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int image_width = 0, image_height = 0, maximum = 0;
  if (!(in >> magic >> image_width >> image_height >> maximum) || magic != "P6" || maximum != 255) return std::nullopt;
  in.get();
  std::vector<unsigned char> texels(static_cast<std::size_t>(image_width) * image_height * 3);
  if (!in.read(reinterpret_cast<char*>(texels.data()), static_cast<std::streamsize>(texels.size())))
    return std::nullopt;
  CornerTexels corner;
  for (int y = 0; y < image_height; ++y) {
    for (int x = 0; x < image_width; ++x) {
      const unsigned char* t = &texels[(static_cast<std::size_t>(y) * image_width + x) * 3];
      if (t[0] > 40 || t[1] > 40 || t[2] > 40) corner.drawn = true;
      if (x >= width || y >= height) continue;
      if (t[0] > 150 && t[1] < 90 && t[2] < 90) ++corner.red;
      if (t[1] > 90 && t[1] - t[0] > 40 && t[1] - t[2] > 40) ++corner.green;
    }
  }
  return corner;
}

// A command-line run in a window (a display of Xvfb's own) draws its counter
// over the scene from the first view's drawings on, while its texture pages
// settle: no frame has been timed then, and the counter shows neither a frame
// rate ("inf", green) nor a GPU time ("gpu nanms", red). Screenshots of the
// window are taken while the program runs; one taken, and finished, before
// the log says the pages settled is of a frame before the first frame time.
TEST_F(ProgramCommandTest, ARunInAWindowShowsNoGpuTimeBeforeItsFirstMeasurement) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "the test scene has no virtual textures whose pages settle";
  recorded_frames_ = 3;
  validated_ = false;
  const fs::path shots = home_.path() / "shots";
  fs::create_directories(shots);
  const std::string display_file = (home_.path() / "display").string();
  // Xvfb picks a free display and writes its number; the window fills the screen.
  const std::string script =
      "Xvfb -displayfd 6 -screen 0 640x360x24 -nolisten tcp 6>'" + display_file +
      "' 2>/dev/null & x=$!\n"
      "for i in $(seq 1 100); do [ -s '" +
      display_file +
      "' ] && break; sleep 0.1; done\n"
      "DISPLAY=:$(cat '" +
      display_file + "') /usr/bin/timeout -s KILL " + kRunSeconds + " '" + ORSANE_PROGRAM.string() +
      "' --offline --size 640 360 run-custom --benchmark ray-tracing-inline --render-resolution 128 72\n"
      "status=$?; kill $x; wait $x; exit $status\n";
  // Until the program ends; a screenshot is named once it is whole, "early-"
  // when the log ($out, the program's output) still lacked the settled line
  // after it was taken.
  const std::string next = (shots / "next.ppm").string();
  const std::string action = "i=0; while kill -0 $pid 2>/dev/null; do import -display :$(cat '" + display_file +
                             "') -window root -depth 8 '" + next +
                             "' && { n=late; grep -qF \"texture pages settled\" \"$out\" || n=early; mv '" + next +
                             "' '" + shots.string() + "'/$n-$i.ppm; }; i=$((i+1)); sleep 0.3; done";
  const ProcessResult result =
      run_with_action({}, "Preparing the first frame", action, false, {"/bin/bash", "-c", script, "window-run"});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  ASSERT_NE(result.standard_output.find("The first view's texture pages settled"), std::string::npos)
      << "the run drew no first-view drawings to look at";
  int early = 0, late = 0;
  std::string shown;
  for (const auto& shot : fs::directory_iterator(shots)) {
    const std::string name = shot.path().filename().string();
    const bool is_early = name.starts_with("early-");
    if (!is_early && !name.starts_with("late-")) continue;
    const auto texels = corner_texels(shot.path(), 200, 60);
    ASSERT_TRUE(texels.has_value()) << shot.path();
    if (!texels->drawn) continue;  // before the window shows anything
    if (!is_early) {
      late += texels->red > 5 ? 1 : 0;  // a measured rate on lavapipe is below 10 and red
      continue;
    }
    ++early;
    // "inf" at the rate's size is hundreds of green texels; the scene brings a few.
    if (texels->red > 5 || texels->green > 100) {
      shown += name + " (" + std::to_string(texels->red) + " red, " + std::to_string(texels->green) + " green texels) ";
    }
  }
  EXPECT_GT(early, 0) << "no screenshot of the window before the first frame time";
  // The colour test sees a measured counter: its rate is red.
  EXPECT_GT(late, 0) << "no screenshot shows a measured frame rate";
  EXPECT_EQ(shown, "") << "a frame rate or GPU time in the counter's corner before the first frame time, of " << early
                       << " such screenshots";
}

}  // namespace
