#pragma once
// The benchmark runs of one program session as the frame function drives them
// through its run events: starting a run (and counting looped passes),
// interrupting it, finishing it (result files, the next loop or the end of a
// command-line run), submitting it again, quitting (joining the submission
// threads) and the final check of the result files. The frame function maps
// its `StartBenchmark`, `InterruptBenchmark`, `BenchmarkFinished`,
// `SubmitResults` and `Quit` events onto these calls and posts what they
// answer. Render thread only.
//
// Usage (frame function):
//   RunSession session({.command_line_run = true, .loop_count = loops}, ResultFiles(std::move(exports), pdf));
//   StartBenchmark:      if (auto started = session.start(std::move(run_start), sign_in); !started) return error;
//   every frame with GPU results:
//     GpuTimingRecords records(read_back);
//     session.benchmark()->update({.sequence_time = ..., .gpu_results_key = slot, .gpu_results = records.records(),
//                                  ...}, events);   // post BenchmarkFinished / ReturnToStartScreen
//   every frame:         for (auto reason : driver_interruptions(driver.settings())) post InterruptBenchmark(reason);
//   InterruptBenchmark:  if (auto outcome = session.interrupt(reason, pause_only); !outcome) return error;
//   BenchmarkFinished:   switch (session.finished(report)) { StartNextLoop: post StartBenchmark; Quit: post Quit; }
//   ReturnToStartScreen: switch (session.left()) { StartNextLoop: post StartBenchmark; Quit: post Quit; }
//   SubmitResults:       session.submit(storage);
//   ExportResults:       export_results(session.benchmark(), save_dialog, report);
//   Quit:                session.quit();   then, at the end, session.complete() and
//                        session.result_file_failure() say whether the run left its results

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orsane_benchmark_run/benchmark.hpp"
#include "orsane_benchmark_run/run_flow.hpp"

namespace orsane_benchmark_run {

// The sign-in state when a run starts.
enum class SignIn : std::uint8_t { SignedIn, NoLoginFlow, Pending, Failed };

struct RunSessionOptions {
  bool command_line_run = false;  // run-official / run-custom
  std::uint32_t loop_count = 1;   // --loop
};

class RunSession {
 public:
  RunSession(RunSessionOptions options, std::optional<ResultFiles> result_files);
  ~RunSession();  // joins the submission threads left
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // Starts a pass: the next loop of a continuing run, else the first. A
  // sign-in still waiting or failed is a notice (the run is stored locally,
  // and its submission reports the missing login); a kind whose renderer the
  // build lacks is the error that ends the program.
  std::expected<void, std::string> start(BenchmarkStart start, SignIn sign_in);

  // Stops the running pass when the policy honours `reason`, logging the
  // notice. An honoured interruption of a command-line run is the error that
  // ends the program with failure status.
  std::expected<InterruptionOutcome, std::string> interrupt(BenchmarkInterruption reason, bool pause_only);

  enum class Next : std::uint8_t { Nothing, StartNextLoop, Quit };
  // The pass finished: takes over its submission thread, writes its loop to
  // the result files (a writer's failure ends the program; on the command
  // line its error waits for the submission threads and also says what
  // became of the `--result` files and local copies) and answers what to post
  // next.
  std::expected<Next, std::string> finished(const orsane_result_files::ReportGenerator& generate_report);

  // Submits the finished pass again; logs an error when there is none.
  bool submit(const std::shared_ptr<const RunStorage>& storage);

  // Leaves the run (back to the start screen); a later start counts from 1.
  void leave() { benchmark_.reset(); }

  // The pass ended without a record. Outside a command-line run the session
  // leaves it. A command-line run has nobody at the start screen, so it goes
  // on as after a finished pass: a pass its kind discards by design counts as
  // run (the next loop, or the end with success); a pass whose record could
  // not be built ends the program without its results.
  Next left();

  // Joins every submission thread.
  void quit();

  // At the end of the program: the warning when result files were asked for
  // and none were written.
  bool check_result_files() const;
  // Whether the command line's result files hold at least one loop.
  bool result_files_written() const { return result_files_ && result_files_->written(); }

  // Whether every loop the run asked for finished with its results.
  bool complete() const;
  // The first run whose `--result` file or local copy could not be written,
  // and what was written of the two; valid once `quit` has joined the
  // submission threads.
  std::optional<std::string> result_file_failure() const;

  Benchmark* benchmark() { return benchmark_.get(); }
  const Benchmark* benchmark() const { return benchmark_.get(); }
  std::uint32_t run_counter() const { return run_counter_; }

 private:
  RunSessionOptions options_;
  std::optional<ResultFiles> result_files_;
  std::unique_ptr<Benchmark> benchmark_;
  std::uint32_t run_counter_ = 0;
  // The pass counter of the last pass that its kind discarded by design.
  std::uint32_t discarded_pass_ = 0;
  std::vector<std::thread> workers_;
  // Tells this loop's submission thread what became of the other result
  // files; dropped before the workers are joined, since the thread waits for it.
  std::optional<tavik_foundation::Sender<CompanionFiles>> companions_;
  std::vector<std::shared_ptr<ResultFileReport>> result_reports_;  // read after the workers are joined

  // "; <what became of each run's files>", for an error that ends the program.
  std::string run_files_outcome() const;
};

}  // namespace orsane_benchmark_run
