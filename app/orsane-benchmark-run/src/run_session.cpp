/*
 * Drives a series of benchmark loops: start replaces the current benchmark, interrupt stops it,
 * finished writes its files and says whether another loop follows, and left deals with one that
 * was abandoned. run_counter_ numbers the loops and decides when the series is over. Submission
 * threads gather in workers_ until they are joined. Such a thread can be waiting on the
 * companions_ channel to hear how the run's other files fared, so that sender must be used or
 * dropped before any join.
 */
#include "orsane_benchmark_run/run_session.hpp"

#include <fmt/format.h>

#include <tavik_foundation/log.hpp>

#include "orsane_benchmark_run/kinds.hpp"

namespace orsane_benchmark_run {

RunSession::RunSession(RunSessionOptions options, std::optional<ResultFiles> result_files)
    : options_(options), result_files_(std::move(result_files)) {}

// Dropping the sender first wakes a submission thread that still waits for it; joining before that
// would block forever. The joins are needed because destroying a joinable std::thread ends the
// program.
RunSession::~RunSession() {
  companions_.reset();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

// An unfinished or failed login gives a warning but does not hold the run back. When
// Benchmark::start fails, the previous benchmark and the loop count stay as they were.
std::expected<void, std::string> RunSession::start(BenchmarkStart start, SignIn sign_in) {
  if (sign_in == SignIn::Pending || sign_in == SignIn::Failed) {
    TAVIK_WARN(kAppLogTarget, "{}",
               sign_in == SignIn::Pending
                   ? "The login has not finished yet: this run is stored locally and submitted only once you are "
                     "logged in."
                   : "The login failed: this run is stored locally and is not submitted.");
  }
  companions_.reset();
  // The channel exists only when the run has a result file and other exports were requested too;
  // otherwise the submission thread has nothing to wait for.
  if (start.result_path && result_files_ && result_files_->requested()) {
    auto [sender, receiver] = tavik_foundation::channel<CompanionFiles>();
    companions_.emplace(std::move(sender));
    start.companions.emplace(std::move(receiver));
  }
  auto benchmark = Benchmark::start(std::move(start));
  if (!benchmark) return std::unexpected(std::move(benchmark.error()));
  // Counts from 1, and starts again at 1 whenever no benchmark is held.
  run_counter_ = benchmark_ ? run_counter_ + 1 : 1;
  TAVIK_INFO(kAppLogTarget, "Starting {}", (*benchmark)->run_identifier());
  benchmark_ = std::move(*benchmark);
  return {};
}

// Acts on a running benchmark only. A stop that must also end the program is returned as an error,
// after the benchmark has been interrupted, so a successful result is either Ignored or Stopped.
std::expected<InterruptionOutcome, std::string> RunSession::interrupt(BenchmarkInterruption reason, bool pause_only) {
  if (!benchmark_ || !std::holds_alternative<Benchmark::Running>(benchmark_->state())) {
    return InterruptionOutcome::Ignored;
  }
  const InterruptionOutcome outcome = interruption_outcome(reason, options_.command_line_run, pause_only);
  if (outcome == InterruptionOutcome::Ignored) return outcome;
  TAVIK_WARN(kAppLogTarget, "{}", interruption_message(reason));
  benchmark_->interrupt(reason);
  if (outcome == InterruptionOutcome::StoppedAndQuit) return std::unexpected(interrupted_run_error(reason));
  return outcome;
}

std::expected<RunSession::Next, std::string> RunSession::finished(
    const orsane_result_files::ReportGenerator& generate_report) {
  FinishedBenchmark* finished = benchmark_ ? benchmark_->finished() : nullptr;
  if (finished == nullptr || !finished->record) return Next::Nothing;
  // The thread moves into workers_ and the emptied optional is reset, so a second call does not
  // store it again.
  if (finished->submission_thread) {
    workers_.push_back(std::move(*finished->submission_thread));
    finished->submission_thread.reset();
  }
  if (finished->result_file) result_reports_.push_back(std::move(finished->result_file));
  if (result_files_ && result_files_->requested()) {
    auto written = result_files_->write_loop(run_counter_, run_results(*finished->record), generate_report);
    // Sent after a failure as well as a success, because the submission thread holds back its
    // staged result file until it hears either.
    if (companions_) {
      CompanionFiles outcome;
      if (written) {
        for (const std::string& path : result_files_->paths())
          outcome.replaced += fmt::format("{}\"{}\"", outcome.replaced.empty() ? "" : ", ", path);
      } else {
        outcome.failure = written.error();
      }
      // Refused only when no submission thread waits (its run was never encoded).
      (void)companions_->send(std::move(outcome));
      companions_.reset();
    }
    if (!written) {
      // An interactive session reports the error and goes on; a command-line one continues below
      // and ends.
      if (!options_.command_line_run) return std::unexpected(std::move(written.error()));
      // The program ends with this error: it also says what became of the
      // run's other files, which the submission threads write.
      quit();
      // quit() has joined the submission threads, so the reports they fill in are complete when
      // run_files_outcome reads them.
      return std::unexpected(fmt::format("{}{}", written.error(), run_files_outcome()));
    }
  }
  // With a loop_count of 3, loops 1 and 2 ask for the next one and loop 3 ends the series.
  if (run_counter_ < options_.loop_count) return Next::StartNextLoop;
  return options_.command_line_run ? Next::Quit : Next::Nothing;
}

// In a command-line run, leaving a benchmark of a Discard kind counts as a completed pass and the
// series goes on; leaving any other kind quits.
RunSession::Next RunSession::left() {
  if (!options_.command_line_run) {
    leave();
    return Next::Nothing;
  }
  if (!benchmark_ || kind_facts(benchmark_->kind()).after_run != AfterRun::Discard) return Next::Quit;
  // This pass will have no record, so complete() accepts the mark in its place.
  discarded_pass_ = run_counter_;
  return run_counter_ < options_.loop_count ? Next::StartNextLoop : Next::Quit;
}

bool RunSession::submit(const std::shared_ptr<const RunStorage>& storage) {
  if (!benchmark_ || !benchmark_->submit(storage)) {
    TAVIK_ERROR(kAppLogTarget, "Attempting to submit without any available benchmark data");
    return false;
  }
  // Joined at quit like the first submission, so no upload is cut short.
  FinishedBenchmark* finished = benchmark_->finished();
  // Relies on submit(): when it returns true, the finished benchmark must hold a new submission
  // thread.
  workers_.push_back(std::move(*finished->submission_thread));
  finished->submission_thread.reset();
  return true;
}

// Blocks until every submission has ended. The list is then cleared, so the destructor finds
// nothing left to join.
void RunSession::quit() {
  companions_.reset();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

// True once the last loop is reached and has either produced a record or been discarded.
bool RunSession::complete() const {
  if (run_counter_ < options_.loop_count || !benchmark_) return false;
  if (discarded_pass_ == run_counter_) return true;
  const FinishedBenchmark* finished = benchmark_->finished();
  return finished != nullptr && finished->record != nullptr;
}

// Every piece starts with "; " so that it can follow an error text. A failure takes precedence
// over a written path, and a report with neither adds nothing.
std::string RunSession::run_files_outcome() const {
  std::string text;
  for (const auto& report : result_reports_) {
    if (report->failure) {
      text += fmt::format("; {}", *report->failure);
    } else if (report->written) {
      text += fmt::format("; the run's results were written to {}", report->written->string());
    }
  }
  return text;
}

// Gives the first failure in the order the runs finished, or none.
std::optional<std::string> RunSession::result_file_failure() const {
  for (const auto& report : result_reports_) {
    if (report->failure) return report->failure;
  }
  return std::nullopt;
}

bool RunSession::check_result_files() const {
  return warn_when_no_result_files(result_files_ && result_files_->requested(),
                                   result_files_ && result_files_->written());
}

}  // namespace orsane_benchmark_run
