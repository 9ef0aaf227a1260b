/*
 * Keeps benchmark runs as files in one directory, and works out which directory that is from the
 * environment and the desktop's user folder settings. insert() writes a run under a time-stamped
 * name without replacing an earlier one. list() first clears stale temporary files, then reads a
 * summary from each run file, which may convert a legacy file on disk along the way. Writes go
 * through detail::TemporaryFile, so a run file appears under its name complete or not at all.
 */
#include "orsane_benchmark_storage/local.hpp"

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <orsane_datakit/datakit.hpp>
#include <orsane_datakit/scores.hpp>
#include <orsane_highscore_api/run_record.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_local_persistent_data/local_persistent_data.hpp>
#include <tavik_profiler/profiler.hpp>

#include "atomic_file.hpp"

namespace orsane_benchmark_storage {
namespace {

constexpr std::uintmax_t kMaxUserDirsBytes = 64 * 1024;

using orsane_datakit_legacy::RunFileError;
namespace fs = std::filesystem;

// Enough for every run of one second; past it the directory is not usable.
constexpr int kMaxRunsPerSecond = 10'000;

// Ties a profiler scope to a C++ scope: opened on construction, closed on every return. Copying is
// deleted so that the handle is closed once.
class LocalProfileScope {
 public:
  explicit LocalProfileScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~LocalProfileScope() { tavik_profiler::close_scope(handle_); }
  LocalProfileScope(const LocalProfileScope&) = delete;
  LocalProfileScope& operator=(const LocalProfileScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

// The static registers the scope once per place of use, on first execution. Both variables have
// fixed names, so use it at most once in a block, and as a statement of its own at the top of the
// function.
#define ORSANE_STORAGE_SCOPE(name)                                                                           \
  static const tavik_profiler::ScopeId scope_id_ = tavik_profiler::register_scope(name, __FILE__, __LINE__); \
  const LocalProfileScope scope_(scope_id_)

// Unset, empty and relative values all count as missing, so callers go on to their next source.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The desktop's own setting of a user folder: "$XDG_CONFIG_HOME/user-dirs.dirs"
// (else "~/.config/user-dirs.dirs"), as `xdg-user-dir` reads it. A file larger
// than any such settings file is not read.
std::optional<fs::path> configured_user_folder(const char* variable) {
  // May be missing: absolute entries of the settings file still work without it, while "$HOME"
  // entries are then skipped.
  const auto home = absolute_env("HOME");
  std::optional<fs::path> config = absolute_env("XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  if (!config) return std::nullopt;
  std::error_code ec;
  const fs::path file = *config / "user-dirs.dirs";
  // file_size returns the largest possible value on failure, so a failed size query is refused by
  // the comparison as well.
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxUserDirsBytes || ec) return std::nullopt;
  auto bytes = detail::read_whole_file(file);
  if (!bytes) return std::nullopt;
  return user_dirs_entry(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), variable,
                         home.value_or(fs::path()));
}

// The first source that answers wins: the environment variable, then the settings file, then the
// fallback name below HOME. "Orsane" is appended in each case. Without any of them there is no
// folder.
std::optional<fs::path> user_folder(const char* variable, const char* fallback) {
  if (auto folder = absolute_env(variable)) return *folder / "Orsane";
  if (auto folder = configured_user_folder(variable)) return *folder / "Orsane";
  if (auto home = absolute_env("HOME")) return *home / fallback / "Orsane";
  return std::nullopt;
}

// Copies the legacy file beside itself, then puts the converted bytes in its place.
void replace_legacy(const fs::path& path, std::span<const std::uint8_t> converted) {
  fs::path backup = path;
  backup.replace_extension(kBackupExtension);
  std::error_code ec;
  // symlink_status looks at the name itself, so even a dangling link counts as taken and an
  // earlier backup is never touched.
  if (fs::exists(fs::symlink_status(backup, ec))) {
    TAVIK_WARN(kLocalLogTarget, "Not converting {}, as {} already exists", path.string(), backup.string());
    return;
  }
  // Failures are only logged: the caller already holds the converted bytes in memory and can go on
  // reading the run.
  const auto report = [&](std::error_code error) {
    TAVIK_WARN(kLocalLogTarget, "Could not replace the legacy benchmark run in {} -> {}", path.string(),
               error.message());
  };
  // The order protects the data: the old bytes must be published as the backup before the original
  // is replaced. A failure at any earlier step returns with the original file still in place.
  auto old_bytes = detail::read_whole_file(path);
  if (!old_bytes) return report(old_bytes.error());
  // Written into the same folder because a rename cannot cross file systems.
  auto copy = detail::TemporaryFile::write(path.parent_path(), *old_bytes);
  if (!copy) return report(copy.error());
  if (auto published = copy->publish_new(backup); !published) return report(published.error());
  auto replacement = detail::TemporaryFile::write(path.parent_path(), converted);
  if (!replacement) return report(replacement.error());
  if (auto published = replacement->publish_replacing(path); !published) return report(published.error());
}

}  // namespace

// Goes through the settings line by line, and the last usable line for the variable wins. With
// home "/home/user", the line XDG_PICTURES_DIR="$HOME/Shots" gives "/home/user/Shots". Lines that
// do not fit are skipped, not treated as errors.
std::optional<fs::path> user_dirs_entry(std::string_view settings, std::string_view variable, const fs::path& home) {
  std::optional<fs::path> found;
  while (!settings.empty()) {
    const std::size_t end = settings.find('\n');
    std::string_view line = settings.substr(0, end);
    // The last line may lack a newline; then everything left is consumed, which ends the loop.
    settings.remove_prefix(end == std::string_view::npos ? settings.size() : end + 1);
    // NAME="value": only a quoted value, either "$HOME/..." or an absolute path.
    if (!line.starts_with(variable) || line.substr(variable.size()).substr(0, 2) != "=\"") continue;
    line.remove_prefix(variable.size() + 2);
    // What remains is the value and its closing quote. An empty value leaves just the quote, one
    // character, and is skipped here.
    if (line.size() < 2 || line.back() != '"') continue;
    line.remove_suffix(1);
    // A quote inside the value, even an escaped one, makes the line unusable; no escapes are
    // interpreted.
    if (line.find('"') != std::string_view::npos) continue;
    if (line == "$HOME" || line.starts_with("$HOME/")) {
      if (home.empty()) continue;
      // Six is the length of "$HOME/". A bare "$HOME" has five characters, and substr throws past
      // the end, hence the min. Both forms leave `rest` empty and mean the home folder itself.
      const std::string_view rest = line.substr(std::min<std::size_t>(line.size(), 6));
      found = rest.empty() ? home : home / std::string(rest);
    } else if (line.starts_with('/')) {
      found = fs::path(std::string(line));
    }
  }
  return found;
}

// Typically "Documents/Orsane/results" below the home folder. Nothing is created here; insert()
// makes the directory when it is first needed.
std::optional<fs::path> default_results_directory() {
  auto documents = documents_directory();
  if (!documents) return std::nullopt;
  return *documents / "results";
}

std::optional<fs::path> documents_directory() { return user_folder("XDG_DOCUMENTS_DIR", "Documents"); }
std::optional<fs::path> pictures_directory() { return user_folder("XDG_PICTURES_DIR", "Pictures"); }

// Makes the path absolute, forces the extension and creates the folders above it, but not the file
// itself.
std::expected<fs::path, StorageError> prepare_export_path(const fs::path& path, std::string_view extension) {
  std::error_code ec;
  fs::path target = path.is_absolute() ? path : fs::current_path(ec) / path;
  if (ec) return std::unexpected(StorageError::create_directory(path, ec));
  // Replaces only the last extension: "a.b.c" with "png" becomes "a.b.png". A name without one
  // gets it appended.
  target.replace_extension(extension);
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(StorageError::create_directory(target.parent_path(), ec));
  }
  return target;
}

// Local time, 19 characters, which sort by name in time order while the clock runs forward. When
// clocks are set back a stamp can come up again; insert() then adds a suffix as for any taken
// name.
std::string run_file_stamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(text, length);
}

std::expected<fs::path, StorageError> BenchmarkStorageLocal::insert(std::span<const std::uint8_t> run) const {
  return insert(run, std::chrono::system_clock::now());
}

std::expected<fs::path, StorageError> BenchmarkStorageLocal::insert(std::span<const std::uint8_t> run,
                                                                    std::chrono::system_clock::time_point now) const {
  ORSANE_STORAGE_SCOPE("insert");
  std::error_code ec;
  fs::create_directories(directory_, ec);
  if (ec) return std::unexpected(StorageError::create_directory(directory_, ec));

  const std::string stamp = run_file_stamp(now);
  const fs::path first = directory_ / fmt::format("{}.{}", stamp, kRunFileExtension);
  // The bytes are written once. The loop below only tries names for this one file, and if none
  // works its destructor removes it.
  auto file = detail::TemporaryFile::write(directory_, run);
  if (!file) return std::unexpected(StorageError::write_file(first, file.error()));
  // Names have a resolution of one second: a later run of the same second
  // takes the next free suffix instead of replacing the earlier one.
  for (int attempt = 1; attempt <= kMaxRunsPerSecond; ++attempt) {
    // The names tried are "<stamp>", "<stamp>_2", "<stamp>_3" and so on, each with the run
    // extension; there is no "_1".
    const fs::path target =
        attempt == 1 ? first : directory_ / fmt::format("{}_{}.{}", stamp, attempt, kRunFileExtension);
    // A failed attempt leaves the temporary file unpublished, so it can be offered again under the
    // next name.
    auto published = file->publish_new(target);
    if (published) return target;
    if (published.error() != std::errc::file_exists) {
      return std::unexpected(StorageError::write_file(target, published.error()));
    }
  }
  return std::unexpected(StorageError::write_file(first, std::make_error_code(std::errc::file_exists)));
}

// Not purely a read: a legacy file that had to be converted is also replaced on disk, with a
// backup beside it.
std::expected<BenchmarkListingEntry, RunFileError> BenchmarkStorageLocal::read_summary_from_file(const fs::path& path) {
  ORSANE_STORAGE_SCOPE("BenchmarkStorageLocal::read_summary_from_file");
  auto run = orsane_datakit_legacy::read_orsane_file(path);
  if (!run) return std::unexpected(std::move(run.error()));
  // Has to come before the archive is opened, as that moves the bytes out of `run`.
  if (run->converted) replace_legacy(path, run->bytes);

  auto archive = orsane_datakit::DatakitArchive::open(std::move(run->bytes));
  if (!archive) return std::unexpected(RunFileError(archive.error().message()));
  const auto document = archive->document("client_data");
  if (!document) return std::unexpected(RunFileError(std::string(kNoClientData)));
  // A view into `document`, not a copy, so the document must outlive the parsing.
  const std::string_view json(reinterpret_cast<const char*>(document->data()), document->size());
  auto record = orsane_highscore_api::ClientHighscoreData::from_json(json);
  if (!record) return std::unexpected(RunFileError(record.error().to_string()));
  const auto variant = record->run_info.benchmark_kind();
  if (!variant) return std::unexpected(RunFileError("the run record names no benchmark variant"));
  auto scores = orsane_datakit::score_tables(*archive, *variant, record->platform);
  if (!scores) return std::unexpected(RunFileError(scores.error().message()));

  // The fields only the server knows stay empty, so that BenchmarkListing::merge can fill them in.
  return BenchmarkListingEntry{
      .gpu_name = record->driver_info.device_name,
      .remote_id = std::nullopt,
      .scores = std::move(*scores),
      .run_id = record->run_id,
      .submit_time = std::nullopt,
      .run_time = record->run_time,
      .invalidated = std::nullopt,
      .variant = *variant,
  };
}

std::expected<std::vector<BenchmarkListingEntry>, StorageError> BenchmarkStorageLocal::list() const {
  ORSANE_STORAGE_SCOPE("list");
  std::vector<BenchmarkListingEntry> entries;
  std::error_code ec;
  (void)fs::status(directory_, ec);
  // Before the first insert() the directory need not exist; that is an empty history, not a
  // failure.
  if (ec == std::errc::no_such_file_or_directory) return entries;
  // Any other failure (permissions, a broken mount) is the caller's to know,
  // not an empty history.
  if (ec) return std::unexpected(StorageError::list_directory(directory_, ec));
  // Done before the iterator is opened, so the sweep does not change the directory in the middle
  // of the iteration.
  if (const std::size_t removed = detail::remove_stale_temporaries(directory_, kStaleTemporaryAge); removed > 0) {
    TAVIK_INFO(kLocalLogTarget, "Removed {} temporary files of unfinished writes from {}", removed,
               directory_.string());
  }
  fs::directory_iterator it(directory_, ec);
  if (ec) return std::unexpected(StorageError::list_directory(directory_, ec));

  // path::extension() includes the leading dot, so the wanted value needs one too.
  const std::string wanted = fmt::format(".{}", kRunFileExtension);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      TAVIK_WARN(kLocalLogTarget, "Could not read an entry of {} -> {}", directory_.string(), ec.message());
      break;
    }
    const fs::path& path = it->path();
    if (path.extension() != wanted) continue;
    auto entry = read_summary_from_file(path);
    // One unreadable run costs only its own entry; the rest of the listing still appears.
    if (!entry) {
      TAVIK_WARN(kLocalLogTarget, "Could not read the benchmark run in {} -> {}", path.string(),
                 entry.error().full_text());
      continue;
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace orsane_benchmark_storage

#undef ORSANE_STORAGE_SCOPE
