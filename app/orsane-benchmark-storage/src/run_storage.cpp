/*
 * Joins local and remote storage into the two operations callers use: storing a run and listing
 * runs. Local storage is optional and absent when no directory is known; remote storage is left
 * out while the offline flag is set. The flag has its own mutex, since it may be read and changed
 * from different threads.
 */
#include "orsane_benchmark_storage/run_storage.hpp"

#include <mutex>
#include <utility>

#include <tavik_foundation/log.hpp>

namespace orsane_benchmark_storage {
namespace {

std::optional<BenchmarkStorageLocal> local_in(std::optional<std::filesystem::path> directory) {
  if (!directory) return std::nullopt;
  return BenchmarkStorageLocal(std::move(*directory));
}

std::optional<std::filesystem::path> default_directory_or_warn() {
  auto directory = default_results_directory();
  if (!directory) {
    TAVIK_WARN(kLogTarget,
               "Default benchmark results directory could not be determined, disabling local benchmark storage.");
  }
  return directory;
}

}  // namespace

// A missing default directory does not stop construction; it only leaves local_ empty.
RunStorage::RunStorage() : RunStorage(default_directory_or_warn()) {}

RunStorage::RunStorage(std::optional<std::filesystem::path> results_directory)
    : local_(local_in(std::move(results_directory))) {}

void RunStorage::set_offline(bool offline) {
  std::unique_lock lock(offline_mutex_);
  offline_ = offline;
}

bool RunStorage::is_offline() const {
  std::shared_lock lock(offline_mutex_);
  return offline_;
}

// Writes locally first, so the run is already on disk if the upload fails. A local failure does
// not prevent the upload: online it travels in the outcome's local_error, offline it becomes the
// result itself.
std::expected<InsertOutcome, StorageError> insert_run(const RunStorage& storage, std::span<const std::uint8_t> run) {
  InsertOutcome outcome;
  if (const auto& local = storage.local()) {
    auto written = local->insert(run);
    if (written) {
      outcome.file = std::move(*written);
    } else {
      TAVIK_WARN(kLogTarget, "Failed to write local benchmark file: {}", written.error().chain());
      outcome.local_error = std::move(written.error());
    }
  }
  if (storage.is_offline()) {
    if (outcome.local_error) return std::unexpected(std::move(*outcome.local_error));
    return outcome;
  }
  auto submitted = storage.remote().submit(run);
  if (!submitted) return std::unexpected(std::move(submitted.error()));
  outcome.submitted = std::move(*submitted);
  return outcome;
}

// A local listing failure ends the call, while a remote one is only logged and leaves the local
// entries.
std::expected<BenchmarkListing, StorageError> list_runs(const RunStorage& storage) {
  BenchmarkListing listing;
  if (const auto& local = storage.local()) {
    auto entries = local->list();
    if (!entries) return std::unexpected(std::move(entries.error()));
    listing.entries = std::move(*entries);
  }
  if (!storage.is_offline()) {
    auto remote = storage.remote().fetch_submissions();
    if (remote) {
      listing = std::move(listing).merge(std::move(*remote));
    } else {
      TAVIK_WARN(kLogTarget, "Failed to fetch remote submissions: {}", remote.error().chain());
    }
  }
  // Sorted last, because merge() appends runs known only remotely at the end.
  listing.sort();
  return listing;
}

}  // namespace orsane_benchmark_storage
