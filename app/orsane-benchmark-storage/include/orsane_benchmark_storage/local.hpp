#pragma once
// The local half of the run storage: every finished run as one file in a
// results directory, named by the local time of storing, and the listing of
// those files for the benchmark history. Listing reads every run file, upgrades
// files of the older layout in place (keeping the old bytes beside them as a
// backup) and computes each run's scores. Files are always written under a
// temporary name and renamed, so a crash never leaves half a run, and a new
// run never replaces an older one. Keeps no lock: one thread may insert while
// another lists; a listing then at worst skips the new file.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orsane_datakit_legacy/run_file.hpp>

#include "orsane_benchmark_storage/listing.hpp"
#include "orsane_benchmark_storage/storage_error.hpp"

namespace orsane_benchmark_storage {

inline constexpr std::string_view kLocalLogTarget = "orsane_benchmark_storage::local";
inline constexpr std::string_view kRunFileExtension = "orsane";
inline constexpr std::string_view kBackupExtension = "orsane.v1";
inline constexpr std::string_view kNoClientData = "The recording has no client data";
// How old a temporary file of an unfinished write must be before listing
// removes it: far longer than any write takes.
inline constexpr std::chrono::seconds kStaleTemporaryAge = std::chrono::hours(1);

// "Orsane/results" in the user's documents folder (`documents_directory`,
// resolved without creating anything); nothing when no documents folder can
// be named.
std::optional<std::filesystem::path> default_results_directory();
// "Orsane" in the user's documents and pictures folders: `$XDG_DOCUMENTS_DIR`
// or `$XDG_PICTURES_DIR`, else the desktop's setting of that name in
// "user-dirs.dirs" of the configuration folder, else "Documents" and
// "Pictures" in `$HOME`.
std::optional<std::filesystem::path> documents_directory();
// The folder `variable` names in the text of a "user-dirs.dirs" file
// (`XDG_DOCUMENTS_DIR="$HOME/Dokumente"`), the last such line winning;
// nothing for a value that is neither "$HOME/..." nor absolute.
std::optional<std::filesystem::path> user_dirs_entry(std::string_view settings, std::string_view variable,
                                                     const std::filesystem::path& home);
std::optional<std::filesystem::path> pictures_directory();

// A destination for an exported file: relative paths are taken from the
// working directory, the extension becomes `extension` ("orsane", "csv",
// "json", "pdf") and the parent folders are created.
std::expected<std::filesystem::path, StorageError> prepare_export_path(const std::filesystem::path& path,
                                                                       std::string_view extension);

// "%Y-%m-%d_%H-%M-%S" of `time` in the local zone.
std::string run_file_stamp(std::chrono::system_clock::time_point time);

class BenchmarkStorageLocal {
 public:
  explicit BenchmarkStorageLocal(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path& directory() const { return directory_; }

  // Writes the run as "<stamp>.orsane" (creating the directory and its
  // parents); when a run of the same second is already there, as
  // "<stamp>_2.orsane", "<stamp>_3.orsane" and so on. Returns the file written.
  std::expected<std::filesystem::path, StorageError> insert(std::span<const std::uint8_t> run) const;
  std::expected<std::filesystem::path, StorageError> insert(std::span<const std::uint8_t> run,
                                                            std::chrono::system_clock::time_point now) const;

  // One entry per readable "*.orsane" file, in directory order; a missing
  // directory lists empty. Unreadable files are skipped with a warning.
  // Temporary files that a crash left behind, older than
  // `kStaleTemporaryAge`, are removed first.
  std::expected<std::vector<BenchmarkListingEntry>, StorageError> list() const;

  // The entry of one run file, upgrading a file of the older layout in place.
  static std::expected<BenchmarkListingEntry, orsane_datakit_legacy::RunFileError> read_summary_from_file(
      const std::filesystem::path& path);

 private:
  std::filesystem::path directory_;
};

}  // namespace orsane_benchmark_storage
