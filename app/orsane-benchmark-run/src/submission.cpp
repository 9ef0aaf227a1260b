#include "orsane_benchmark_run/submission.hpp"

#include <fmt/format.h>

#include <source_location>
#include <system_error>

#include <orsane_benchmark/error_report.hpp>
#include <orsane_result_files/output.hpp>

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_foundation/thread.hpp>

namespace orsane_benchmark_run {
namespace {

using orsane_benchmark_storage::StorageError;

void report_failure(std::string_view message, const tavik_foundation::ChainedError& error,
                    const std::source_location& location = std::source_location::current()) {
  orsane_benchmark::log_and_report(kLogTarget, message, error, location.file_name(), location.line());
}

tavik_foundation::ChainedError storage_link(const StorageError& error) {
  return tavik_foundation::ChainedError(error.chain());
}

SubmissionStatus::State submitted(const orsane_highscore_api::SubmitResponse& response) {
  SubmissionStatus::Submitted state{response.id, {}};
  for (const auto& achievement : orsane_highscore_api::achievements_from_names(response.newly_unlocked_achievements)) {
    if (achievement.code != 0) state.achievements.push_back(achievement.code);
  }
  return state;
}

constexpr std::string_view kLocalCopyLost = "Could not keep a copy of the benchmark run on this machine";

// The copy of the run that the history lists; a loss is logged and its text returned.
std::optional<std::string> keep_local_copy(const SubmissionJob& job, std::span<const std::uint8_t> bytes) {
  const auto& local = job.storage->local();
  if (!local) return std::nullopt;
  auto written = local->insert(bytes);
  if (written) {
    TAVIK_INFO(kLogTarget, "Stored the benchmark run in {}", written->string());
    return std::nullopt;
  }
  report_failure(kLocalCopyLost, storage_link(written.error()));
  return fmt::format("{} -> {}", kLocalCopyLost, written.error().chain());
}

// What the user is told of the result file and the local copy: which of them
// was written and which was not. Nothing when both are there.
std::optional<std::string> files_outcome(const std::filesystem::path& result_path,
                                         const std::optional<std::string>& result_failure,
                                         const std::optional<std::string>& local_failure) {
  if (result_failure && local_failure) return fmt::format("{}; {} either", *result_failure, *local_failure);
  if (result_failure) return fmt::format("{}; the benchmark run is kept on this machine", *result_failure);
  if (local_failure) return fmt::format("Written results to {}, but: {}", result_path.string(), *local_failure);
  return std::nullopt;
}

// The result file, staged beside its target, replaces it once the run's other
// result files have replaced theirs; a failure says which of those were
// replaced all the same. When they were never written it is left as it was
// too. Nothing when the file is in place.
std::optional<std::string> publish_result(
    SubmissionJob& job, std::expected<orsane_result_files::PendingFile, orsane_result_files::WriteError> staged) {
  const std::string path = job.result_path->string();
  std::optional<CompanionFiles> companions;
  if (job.companions) {
    // Sent by the render thread once it has written them, or dropped.
    if (auto received = job.companions->recv()) companions = std::move(*received);
  }
  const auto failure = [&](const std::string& reason) {
    std::string text = fmt::format("Could not write results to {} -> {}", path, reason);
    if (companions && !companions->failure && !companions->replaced.empty()) {
      text += fmt::format("; the run's other result files were replaced: {}", companions->replaced);
    }
    return text;
  };
  if (!staged) return failure(staged.error().message);
  if (companions && companions->failure) {
    return fmt::format("Did not replace {}: the run's other result files could not be written", path);
  }
  // The program ended (a signal, a closed window) before it wrote them: the
  // result file alone would sit beside an earlier run's exports.
  if (job.companions && !companions) {
    return fmt::format(
        "Did not replace {}: the program ended before the run's other result files were written, so every result "
        "file holds what it held before",
        path);
  }
  if (auto published = staged->publish(); !published) return failure(published.error().message);
  TAVIK_INFO(kLogTarget, "Written results to {}", path);
  if (job.result_file) job.result_file->written = *job.result_path;
  return std::nullopt;
}

void publish(const SubmissionJob& job, SubmissionStatus::State state) {
  if (job.status) job.status->set(std::move(state));
}

void report_to_user(const SubmissionJob& job, std::optional<std::string> outcome) {
  if (job.result_file && outcome) job.result_file->failure = std::move(outcome);
}

}  // namespace

void submit_run(SubmissionJob job) {
  auto encoded = job.record->encode();
  if (!encoded) {
    const tavik_foundation::ChainedError chain = encoded.error().chain();
    report_failure("Could not encode the benchmark run", chain);
    publish(job, SubmissionStatus::Failed{fmt::format("Could not encode the benchmark run -> {}",
                                                      orsane_benchmark::ErrorChain{chain}.to_string())});
    return;
  }
  const std::vector<std::uint8_t>& bytes = *encoded;

  if (job.result_path) {
    // Through a temporary file: the name never holds half a run, and it
    // changes only with the run's other result files. A run with a result
    // file is kept locally only.
    auto staged = orsane_result_files::PendingFile::stage(*job.result_path, bytes);
    const std::optional<std::string> result_failure = publish_result(job, std::move(staged));
    if (result_failure) TAVIK_ERROR(kLogTarget, "{}", *result_failure);
    const std::optional<std::string> local_failure = keep_local_copy(job, bytes);
    publish(job, local_failure ? SubmissionStatus::State(SubmissionStatus::Failed{*local_failure})
                               : SubmissionStatus::State(SubmissionStatus::Submitted{}));
    report_to_user(job, files_outcome(*job.result_path, result_failure, local_failure));
    return;
  }

  if (job.offline) {
    // Offline storage sends nothing: the run stays on this machine.
    TAVIK_INFO(kLogTarget, "Storing the benchmark run on this machine only: {} bytes", bytes.size());
  } else {
    TAVIK_INFO(kLogTarget, "Sending the benchmark run: {} bytes", bytes.size());
  }
  auto inserted = orsane_benchmark_storage::insert_run(*job.storage, bytes);
  if (!inserted && job.offline) {
    // The local write failed: the run was stored nowhere.
    report_failure(kLocalCopyLost, storage_link(inserted.error()));
    report_to_user(job, fmt::format("{} -> {}", kLocalCopyLost, inserted.error().chain()));
    return;
  }
  if (!inserted) {
    report_failure("Benchmark submission failed", storage_link(inserted.error()));
    publish(job, SubmissionStatus::Failed{inserted.error().to_string()});
    return;
  }
  if (inserted->local_error) {
    report_to_user(job, fmt::format("{}{} -> {}", inserted->submitted ? "The benchmark run was submitted, but: " : "",
                                    kLocalCopyLost, inserted->local_error->chain()));
  }
  if (job.offline) return;
  if (!inserted->submitted) {
    publish(job, SubmissionStatus::Failed{"No remote response"});
    return;
  }
  TAVIK_INFO(kLogTarget, "Submitted results to highscore server");
  publish(job, submitted(*inserted->submitted));
}

SubmissionHandle spawn_submission_thread(std::shared_ptr<const RunStorage> storage,
                                         std::shared_ptr<const BenchmarkRunRecord> record,
                                         std::optional<std::filesystem::path> result_path,
                                         std::optional<tavik_foundation::Receiver<CompanionFiles>> companions) {
  const bool offline = storage->is_offline();
  auto status = std::make_shared<SubmissionStatus>();
  auto result_file = std::make_shared<ResultFileReport>();
  SubmissionJob job{std::move(result_path), result_file, std::move(record), std::move(storage), status, offline,
                    std::move(companions)};
  SubmissionHandle handle;
  handle.result_file = std::move(result_file);
  try {
    handle.thread = std::thread([job = std::move(job)]() mutable {
      tavik_foundation::set_current_thread_name("Benchmark Score Submission");
      submit_run(std::move(job));
    });
  } catch (const std::system_error&) {
    TAVIK_PANIC("Failed to create benchmark score submission thread");
  }
  if (!offline) handle.status = std::move(status);
  return handle;
}

}  // namespace orsane_benchmark_run
