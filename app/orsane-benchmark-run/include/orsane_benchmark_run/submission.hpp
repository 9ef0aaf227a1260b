#pragma once
// The hand-off of a finished run to storage and the score service. A
// short-lived thread named "Benchmark Score Submission" encodes the run,
// writes the `--result` file when one was given, stores the run locally and
// submits it unless the client is offline, and publishes the outcome in a
// shared `SubmissionStatus` that the score screen polls. The render thread
// never waits for it; the frame function collects the thread handle and joins
// it when the program quits. Failures are logged and sent as error reports.
//
// A run given a result file is written there and stored locally, never
// submitted: the file is what the user asked for instead of a submission.
// Written beside its target first, it replaces the target only once the
// run's other result files (written on the render thread) have replaced
// theirs, so the result and the exports never tell two different runs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <orsane_benchmark/run_record.hpp>
#include <orsane_benchmark_storage/run_storage.hpp>
#include <orsane_score_submission/submission_status.hpp>
#include <tavik_foundation/channel.hpp>

namespace orsane_benchmark_run {

inline constexpr std::string_view kLogTarget = "orsane::benchmark";

using orsane_benchmark::BenchmarkRunRecord;
using orsane_benchmark_storage::RunStorage;
using orsane_score_submission::SubmissionStatus;

// What became of the run's files (the `--result` file, the copy the history
// lists): written by the submission thread, read only once that thread has
// been joined.
struct ResultFileReport {
  // Which of them was not written, and which was: "Could not write results to
  // <path> -> <reason>; the benchmark run is kept on this machine", "Could not
  // keep a copy of the benchmark run on this machine -> <reason>", ...
  std::optional<std::string> failure;
  // The `--result` file, once it is written whole.
  std::optional<std::filesystem::path> written;
};

// What became of the run's other result files (the exports and the report),
// which the `--result` file is replaced with: why none was replaced, or the
// quoted paths of those that were ("\"a.csv\", \"b.json\"").
struct CompanionFiles {
  std::optional<std::string> failure;
  std::string replaced;
};

// What one submission thread owns.
struct SubmissionJob {
  std::optional<std::filesystem::path> result_path;
  std::shared_ptr<ResultFileReport> result_file;
  std::shared_ptr<const BenchmarkRunRecord> record;
  std::shared_ptr<const RunStorage> storage;
  std::shared_ptr<SubmissionStatus> status;  // written once, at the end
  bool offline = false;                      // read when the thread was started
  // With other result files: the result file waits under its temporary for
  // their outcome and is replaced only when they were. A sender dropped
  // without a word means they were never written (the program ended first):
  // the result file is left as it was too, and the run kept on this machine.
  std::optional<tavik_foundation::Receiver<CompanionFiles>> companions{};
};

struct SubmissionHandle {
  // Absent when the storage was offline at the start: nothing is submitted,
  // so there is no outcome to show.
  std::shared_ptr<SubmissionStatus> status;
  // Read it after joining `thread`.
  std::shared_ptr<ResultFileReport> result_file;
  std::thread thread;
};

// Starts the submission thread for `record`. Failing to create the thread
// stops the program ("Failed to create benchmark score submission thread").
SubmissionHandle spawn_submission_thread(
    std::shared_ptr<const RunStorage> storage, std::shared_ptr<const BenchmarkRunRecord> record,
    std::optional<std::filesystem::path> result_path,
    std::optional<tavik_foundation::Receiver<CompanionFiles>> companions = std::nullopt);

// The thread's body; runs on the calling thread. The status ends `Failed`
// when encoding or storing fails ("No remote response" when the service gave
// no reply), `Submitted` with the service's id and achievements otherwise
// (an empty id when the run was only stored locally for a result file).
void submit_run(SubmissionJob job);

}  // namespace orsane_benchmark_run
