#pragma once
// The run storage the application holds: every finished run is written to the
// local results directory and, unless the client is offline, submitted to the
// score service; the benchmark history lists both, merged by run id and sorted
// newest first. A failure of one side becomes a warning so the other still
// works. One instance is shared by the submission, history and render threads:
// the offline switch and the token each sit behind their own lock, held only
// while they are read or written, never during file or network work.

#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include <orsane_highscore_api/submission_replies.hpp>

#include "orsane_benchmark_storage/listing.hpp"
#include "orsane_benchmark_storage/local.hpp"
#include "orsane_benchmark_storage/remote.hpp"
#include "orsane_benchmark_storage/storage_error.hpp"

namespace orsane_benchmark_storage {

inline constexpr std::string_view kLogTarget = "orsane_benchmark_storage";

class RunStorage {
 public:
  // Local storage in the default results directory; without one, a warning
  // and remote storage only.
  RunStorage();
  // Local storage in `results_directory`, or none.
  explicit RunStorage(std::optional<std::filesystem::path> results_directory);

  void set_offline(bool offline);
  bool is_offline() const;
  void set_token(std::optional<std::string> token) { remote_.set_token(std::move(token)); }

  const std::optional<BenchmarkStorageLocal>& local() const { return local_; }
  const BenchmarkStorageRemote& remote() const { return remote_; }

 private:
  std::optional<BenchmarkStorageLocal> local_;
  BenchmarkStorageRemote remote_;
  mutable std::shared_mutex offline_mutex_;
  bool offline_ = false;
};

struct InsertOutcome {
  std::optional<std::filesystem::path> file;                      // the run file written, if any
  std::optional<StorageError> local_error;                        // why it was not written
  std::optional<orsane_highscore_api::SubmitResponse> submitted;  // nothing when offline
};

// Writes the run file, then submits unless offline. A submission failure is
// the error; a local write failure is logged and reported in the outcome, and
// is the error when offline (the run was then stored nowhere).
std::expected<InsertOutcome, StorageError> insert_run(const RunStorage& storage, std::span<const std::uint8_t> run);

// The local runs merged with the user's submissions (only local ones when
// offline or when the service fails, with a warning), sorted newest first. A
// local listing failure is the error.
std::expected<BenchmarkListing, StorageError> list_runs(const RunStorage& storage);

}  // namespace orsane_benchmark_storage
