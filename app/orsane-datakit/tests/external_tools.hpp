#pragma once
// Runs the programs that check our archives from outside: unzip, python3's
// zipfile and the npm readers (DuckDB, hyparquet with apache-arrow), which the
// Parquet library's set-up script installs into the build tree on first use.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace orsane_datakit::testing {

// Standard output of the program, or why it failed.
inline std::expected<std::string, std::string> run_program(const std::vector<std::string>& args) {
  static std::atomic<int> calls{0};
  const auto out_path = std::filesystem::temp_directory_path() /
                        ("orsane-datakit-" + std::to_string(::getpid()) + "-" + std::to_string(calls++) + ".out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(args[0] + " could not be started");
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(out_path, std::ios::binary);
  std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(out_path);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(args[0] + " failed with status " + std::to_string(status) + ": " + output);
  }
  return output;
}

inline std::expected<void, std::string> set_up_npm_readers() {
  static const std::expected<void, std::string> result = []() -> std::expected<void, std::string> {
    auto ran = run_program({"/bin/sh", ORSANE_DATAKIT_SETUP_READERS, ORSANE_DATAKIT_NPM_READERS,
                            ORSANE_DATAKIT_READER_SCRIPTS});
    if (!ran) return std::unexpected(ran.error());
    return {};
  }();
  return result;
}

// "duckdb" with an SQL text, or "arrow" with a Parquet file name.
inline std::expected<std::string, std::string> run_npm_reader(const std::string& mode, const std::string& argument) {
  return run_program({"node", std::string(ORSANE_DATAKIT_NPM_READERS) + "/read_parquet.mjs", mode, argument});
}

// A fresh folder for one test's files, removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace orsane_datakit::testing
