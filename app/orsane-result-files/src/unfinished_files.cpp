#include "orsane_result_files/unfinished_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace orsane_result_files {
namespace {

struct UnfinishedFiles {
  std::mutex mutex;
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;  // in the order they were made
};

// Never destroyed: a thread ending the process may still reach it while the
// main thread runs the static destructors.
UnfinishedFiles& unfinished() {
  static auto* files = new UnfinishedFiles;
  return *files;
}

}  // namespace

void note_unfinished_file(const std::filesystem::path& path) {
  UnfinishedFiles& state = unfinished();
  const std::lock_guard lock(state.mutex);
  state.files.push_back(path);
}

void forget_unfinished_file(const std::filesystem::path& path) {
  UnfinishedFiles& state = unfinished();
  const std::lock_guard lock(state.mutex);
  std::erase(state.files, path);
}

void note_made_folder(const std::filesystem::path& path) {
  UnfinishedFiles& state = unfinished();
  const std::lock_guard lock(state.mutex);
  state.folders.push_back(path);
}

std::error_code make_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, error); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::filesystem::create_directories(folder, error);
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    std::error_code probe;
    if (std::filesystem::is_directory(*made, probe)) note_made_folder(*made);
  }
  return error;
}

void remove_unfinished_files() {
  UnfinishedFiles& state = unfinished();
  const std::lock_guard lock(state.mutex);
  for (const std::filesystem::path& file : state.files) ::unlink(file.c_str());
  state.files.clear();
  // A folder made inside another was listed after it; rmdir leaves every
  // folder that holds something.
  for (auto folder = state.folders.rbegin(); folder != state.folders.rend(); ++folder) ::rmdir(folder->c_str());
  state.folders.clear();
}

}  // namespace orsane_result_files
