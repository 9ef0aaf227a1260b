#pragma once
// Runs the npm readers (DuckDB, hyparquet, apache-arrow) that check our files
// from outside. The first use installs them into the build tree.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace tavik_parquet::testing {

// Runs a program (looked up on PATH) with an argument vector and returns what
// it wrote to standard output, or a description of the failure.
inline std::expected<std::string, std::string> run_program(const std::vector<std::string>& args) {
  static std::atomic<int> calls{0};
  const auto out_path = std::filesystem::temp_directory_path() /
                        ("tavik-parquet-" + std::to_string(::getpid()) + "-" + std::to_string(calls++) + ".out");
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
    return std::unexpected(args[0] + " failed with status " + std::to_string(status));
  }
  return output;
}

// Installs the readers when needed; an error says why they are unavailable.
inline std::expected<void, std::string> set_up_readers() {
  static const std::expected<void, std::string> result = []() -> std::expected<void, std::string> {
    const std::filesystem::path script = TAVIK_PARQUET_SETUP_READERS;
    auto ran = run_program(
        {"/bin/sh", script.string(), TAVIK_PARQUET_NPM_READERS, (script.parent_path() / "readers").string()});
    if (!ran) return std::unexpected(ran.error());
    return {};
  }();
  return result;
}

inline std::expected<std::string, std::string> run_reader(const std::string& mode, const std::string& argument) {
  return run_program({"node", std::string(TAVIK_PARQUET_NPM_READERS) + "/read_parquet.mjs", mode, argument});
}

}  // namespace tavik_parquet::testing
