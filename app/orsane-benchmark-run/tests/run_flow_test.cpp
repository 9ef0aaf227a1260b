#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orsane_benchmark_run/run_flow.hpp>
#include <tavik_foundation/testing/log_capture.hpp>

namespace orsane_benchmark_run {
namespace {

using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;

TEST(InterruptionPolicy, HonouredReasonsByRunAndToggle) {
  using enum InterruptionOutcome;
  struct Case {
    BenchmarkInterruption reason;
    bool command_line;
    bool pause_only;
    InterruptionOutcome outcome;
  };
  const std::vector<Case> cases = {
      {BenchmarkInterruption::Pause, false, false, Stopped},
      {BenchmarkInterruption::Pause, true, false, Ignored},
      {BenchmarkInterruption::Vsync, false, false, Stopped},
      {BenchmarkInterruption::Vsync, true, false, StoppedAndQuit},
      {BenchmarkInterruption::LockedFramerate, true, false, StoppedAndQuit},
      {BenchmarkInterruption::UpscalerUnavailable, true, false, StoppedAndQuit},
      {BenchmarkInterruption::Minimized, false, false, Stopped},
      {BenchmarkInterruption::Pause, false, true, Stopped},
      {BenchmarkInterruption::Pause, true, true, Ignored},
      {BenchmarkInterruption::Vsync, false, true, Ignored},
      {BenchmarkInterruption::Gsync, true, true, Ignored},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interruption_outcome(c.reason, c.command_line, c.pause_only), c.outcome)
        << interruption_name(c.reason) << (c.command_line ? " command line" : " interactive")
        << (c.pause_only ? " pause-only" : "");
  }
  EXPECT_EQ(interrupted_run_error(BenchmarkInterruption::Vsync),
            "The benchmark run was interrupted (benchmark_interrupted.vsync)");
}

TEST(ResultFilesCheck, WarnsOnlyWhenFilesWereAskedForAndNoneWritten) {
  struct Case {
    bool requested, written, warned;
  };
  for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    capture_logs().clear();
    EXPECT_EQ(warn_when_no_result_files(c.requested, c.written), c.warned);
    const std::vector<CapturedRecord> expected =
        c.warned ? std::vector<CapturedRecord>{{Level::Warn, "orsane",
                                                "No result files were written: the run produced no results. A "
                                                "benchmark has to reach its end for scores to exist \u2014 check "
                                                "above for an interrupted run."}}
                 : std::vector<CapturedRecord>{};
    EXPECT_EQ(capture_logs().records(), expected);
  }
}

TEST(Export, ProposedNameAndNoBenchmark) {
  std::tm time{};
  time.tm_year = 2025 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 31;
  time.tm_hour = 18;
  time.tm_min = 45;
  time.tm_sec = 2;
  EXPECT_EQ(proposed_export_name(time), "orsane_results_20250131_184502.zip");

  capture_logs().clear();
  bool dialog_shown = false;
  const SaveDialog dialog = [&](std::string_view, std::string_view, std::string_view,
                                std::string_view) -> std::expected<std::optional<std::filesystem::path>, std::string> {
    dialog_shown = true;
    return std::nullopt;
  };
  export_results(nullptr, dialog, {});
  EXPECT_FALSE(dialog_shown);
  EXPECT_EQ(capture_logs().records(),
            (std::vector<CapturedRecord>{{Level::Error, "orsane", "No benchmark available for export"}}));
}

}  // namespace
}  // namespace orsane_benchmark_run
