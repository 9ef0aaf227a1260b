// The program's integration state seen from a frame: which activity the chat
// client gets and which overlay state the page gets for a screen and a run,
// and the results export's save dialog going to the desktop's dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "orsane_app/build.hpp"
#include "orsane_app/integrations.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_app {
namespace {

namespace oo = orsane_overlay;
using orsane_highscore_api::Score;
using orsane_integrations::PresenceInput;

// The complete run of both tests carries these two scores: the presence test counts them, and the
// overlay test looks for 3125 and 87 in the finished state.
const orsane_highscore_api::Scores kScores{{{Score::RayTracing, 3125}, {Score::Energy, 87}}};

// Builds a run at frame 120 in the given phase. The scores are filled in only for kComplete, so a
// running benchmark has none to show.
oo::BenchmarkProgress progress(std::uint8_t phase) {
  oo::BenchmarkProgress benchmark;
  benchmark.phase = phase;
  benchmark.frame_counter = 120;
  if (phase == oo::BenchmarkProgress::kComplete) benchmark.scores = kScores;
  return benchmark;
}

// Each row goes through presence_input and then choose_activity, so a wrong text may come from
// either step. A null benchmark stands for no run at all.
TEST(Integrations, ThePresenceFollowsTheScreenAndTheRun) {
  const oo::BenchmarkProgress running = progress(oo::BenchmarkProgress::kRunning);
  const oo::BenchmarkProgress complete = progress(oo::BenchmarkProgress::kComplete);
  struct Case {
    ScreenKind screen;
    const oo::BenchmarkProgress* benchmark;
    PresenceInput::Screen expected_screen;
    bool finished;
    std::size_t scores;
    const char* state;
  };
  const Case cases[] = {
      {ScreenKind::StartScreen, nullptr, PresenceInput::Screen::Other, false, 0, "In Menu"},
      // A finished run left behind on another screen is no longer shown.
      {ScreenKind::BenchmarkHistoryScreen, &complete, PresenceInput::Screen::Other, false, 0, "In Menu"},
      {ScreenKind::RunBenchmark, nullptr, PresenceInput::Screen::RunBenchmark, false, 0, "Running Benchmark"},
      {ScreenKind::RunBenchmark, &running, PresenceInput::Screen::RunBenchmark, false, 0, "Running Benchmark"},
      {ScreenKind::RunBenchmark, &complete, PresenceInput::Screen::RunBenchmark, true, 2, "Benchmark finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(display_text(c.screen)) + (c.benchmark ? " with a run" : ""));
    IntegrationInputs inputs;
    inputs.screen = c.screen;
    inputs.benchmark = c.benchmark;
    const PresenceInput presence = presence_input(inputs);
    EXPECT_EQ(presence.screen, c.expected_screen);
    EXPECT_EQ(presence.run_finished, c.finished);
    EXPECT_EQ(presence.scores.size(), c.scores);
    // The activity text tells a finished run from one under way although both share the
    // RunBenchmark screen: the complete row gives "Benchmark finished", the running and the null
    // one "Running Benchmark".
    EXPECT_EQ(orsane_integrations::choose_activity(presence, 0).state, c.state);
  }
}

TEST(Integrations, TheOverlayStateFollowsTheScreenAndTheRun) {
  const oo::BenchmarkProgress running = progress(oo::BenchmarkProgress::kRunning);
  const oo::BenchmarkProgress complete = progress(oo::BenchmarkProgress::kComplete);
  const auto& version = program_build_info().version;
  // Taken from the build info so that a new version needs no change here; major 1 and minor 2
  // would give "1.2".
  const std::string version_text = std::to_string(version.major) + "." + std::to_string(version.minor);
  oo::StreamerChallenge tally;
  tally.challenge_id = "c-17";
  tally.total_responses = 3;

  // One set of inputs serves all rows. Only the screen and the benchmark pointer change, so the
  // GPU name and the result address are present even where the state has no use for them.
  IntegrationInputs inputs;
  inputs.gpu_name = "llvmpipe";
  inputs.result_url = "https://scores.example/run/9";
  struct Case {
    ScreenKind screen;
    const oo::BenchmarkProgress* benchmark;
    // Index of the expected alternative in the OverlayState variant; reordering the variant's
    // types would break these numbers.
    std::size_t alternative;  // idle, running, complete
  };
  const Case cases[] = {
      {ScreenKind::StartScreen, nullptr, 0},
      {ScreenKind::StartScreen, &running, 0},  // a run object off its screen does not count
      {ScreenKind::RunBenchmark, nullptr, 0},
      {ScreenKind::RunBenchmark, &running, 1},
      {ScreenKind::RunBenchmark, &complete, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(display_text(c.screen)) + " " + std::to_string(c.alternative));
    inputs.screen = c.screen;
    inputs.benchmark = c.benchmark;
    const oo::OverlayState state = overlay_state(inputs, tally);
    // Stops the test on a wrong alternative and prints the state as JSON. The branches below rely
    // on it: the last one calls std::get, which throws if the state is not complete.
    ASSERT_EQ(state.index(), c.alternative) << oo::to_json(state);
    if (const auto* idle = std::get_if<oo::IdleState>(&state)) {
      EXPECT_EQ(idle->gpu_name, "llvmpipe");
      EXPECT_EQ(idle->orsane_version, version_text);
      EXPECT_EQ(idle->streamer_challenge, tally);
    } else if (const auto* run = std::get_if<oo::RunningState>(&state)) {
      EXPECT_EQ(run->gpu_name, "llvmpipe");
      EXPECT_EQ(run->streamer_challenge, tally);
    } else {
      const auto& done = std::get<oo::CompleteState>(state);
      EXPECT_EQ(done.scores.ray_tracing, 3125u);
      EXPECT_EQ(done.scores.energy, 87u);
      EXPECT_EQ(done.result_url, inputs.result_url);
    }
  }
  // Without a tally from the server the page shows no streamer challenge.
  inputs.screen = ScreenKind::StartScreen;
  // The inputs still point at the complete run of the last row, so this holds only because the
  // start screen wins over a run. std::get throws if the state is not idle.
  EXPECT_EQ(std::get<oo::IdleState>(overlay_state(inputs, std::nullopt)).streamer_challenge, std::nullopt);
}

// Puts a fake `zenity` and `xdg-user-dir` first on PATH.
class SaveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A std::string must not be built from a null pointer, so an unset PATH is saved as empty
    // text.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
    std::filesystem::create_directory(dir_ / "Documents");
    // The fake ignores its arguments and answers with the temporary Documents folder, which keeps
    // the dialog's default location out of the user's real one.
    write_program("xdg-user-dir", "echo '" + (dir_ / "Documents").string() + "'\n");
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  // Writes a shell script into the directory that leads PATH. The stream is a temporary, closed at
  // the end of its statement, so the script is complete before it is made executable and run.
  void write_program(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }

  // Removed with the fixture, after TearDown has taken it off PATH again.
  tavik_foundation::testing::TempDir dir_{"orsane-save-dialog"};
  std::string saved_path_;
};

TEST_F(SaveDialog, TheExportAsksTheDesktopsDialogAndReportsItsFailure) {
  const auto record = dir_ / "arguments";
  // The fake zenity writes its arguments to the record file, one a line, and then either exits
  // with 5 when FAIL is not empty or prints a chosen path. Each call overwrites the record.
  write_program("zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                              "'\n[ -n \"$FAIL\" ] && exit 5\necho /tmp/chosen/results.zip\n");
  const orsane_benchmark_run::SaveDialog dialog = results_save_dialog();
  ::unsetenv("FAIL");
  const auto chosen = dialog("Export benchmark results", "orsane_results_1.zip", "Orsane Benchmark Results", "zip");
  ASSERT_TRUE(chosen) << chosen.error();
  // The fake's echo ends the path with a newline, which must be gone from the result for this to
  // match.
  EXPECT_EQ(*chosen, std::filesystem::path("/tmp/chosen/results.zip"));
  std::ifstream in(record);
  std::string all{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(all.find("--title=Export benchmark results\n"), std::string::npos) << all;
  // The newline in the pattern pins the end of the argument: the suggested file name comes last,
  // inside an Orsane folder. What stands before that folder is left open.
  EXPECT_NE(all.find("/Orsane/orsane_results_1.zip\n"), std::string::npos) << all;
  // The filter joins the last two arguments of the call: the name, and the extension turned into
  // the pattern *.zip.
  EXPECT_NE(all.find("--file-filter=Orsane Benchmark Results | *.zip"), std::string::npos) << all;

  ::setenv("FAIL", "1", 1);
  // FAIL reaches the script through the inherited environment, so the same dialog object now sees
  // a nonzero exit and no path.
  const auto failed = dialog("Export benchmark results", "r.zip", "Orsane Benchmark Results", "zip");
  ::unsetenv("FAIL");
  ASSERT_FALSE(failed);
  // The whole chain, so the log says why.
  EXPECT_NE(failed.error().find("Dialog show failed"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("Caused by"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace orsane_app
