#pragma once
// For tests: runs a program with an argument vector (never through a shell),
// feeds it standard input and captures what it writes. Used to check our files
// and protocols with readers we did not write (python3, sha256sum, ...) and to
// run test programs that must start from a fresh process.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tavik_foundation::testing {

// The system's Python, whose modules (json, yaml, jsonschema, numpy) come from
// the Debian packages that scripts/setup installs; a python3 earlier on PATH
// may lack them.
inline constexpr const char* kPython3 = "/usr/bin/python3";

// The `= {}` let callers name only the fields they set (`{.standard_input = text}`)
// without a missing-initializer warning.
struct ProcessOptions {
  // Changes to the inherited environment: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> environment = {};
  std::string standard_input = {};
  // When set, standard output goes to this file instead of being captured.
  std::optional<std::string> standard_output_file = {};
};

struct ProcessResult {
  bool started = false;
  std::string start_error;  // why the program could not be started
  int exit_code = -1;       // -1 when it did not exit normally
  int signal = 0;           // the signal that ended it, or 0
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return started && exit_code == 0; }
};

namespace detail {

inline std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (!changes.contains(std::string(name))) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace detail

// Runs `argv[0]` (looked up in PATH when it has no slash) to completion.
inline ProcessResult run_process(std::vector<std::string> argv, const ProcessOptions& options = {}) {
  // A child that exits without reading its input must not kill the test with SIGPIPE.
  static const bool sigpipe_ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;

  ProcessResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.start_error = std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  if (options.standard_output_file) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.standard_output_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  std::vector<std::string> environment = detail::environment_with(options.environment);
  std::vector<char*> argv_pointers = detail::c_strings(argv);
  std::vector<char*> environment_pointers = detail::c_strings(environment);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, argv.at(0).c_str(), &actions, nullptr, argv_pointers.data(), environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    result.start_error = std::strerror(spawned);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  result.started = true;

  // Feed stdin and drain both outputs together so no pipe can fill up and stall the child.
  std::string_view pending_input = options.standard_input;
  int input_fd = in_pipe[1];
  if (pending_input.empty()) {
    ::close(input_fd);
    input_fd = -1;
  }
  int output_fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  while (input_fd >= 0 || output_fds[0] >= 0 || output_fds[1] >= 0) {
    pollfd fds[3] = {{input_fd, POLLOUT, 0}, {output_fds[0], POLLIN, 0}, {output_fds[1], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (input_fd >= 0 && fds[0].revents != 0) {
      const ssize_t written = ::write(input_fd, pending_input.data(), pending_input.size());
      if (written > 0) pending_input.remove_prefix(static_cast<std::size_t>(written));
      if (written <= 0 || pending_input.empty()) {
        ::close(input_fd);
        input_fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (output_fds[i] < 0 || fds[i + 1].revents == 0) continue;
      char buffer[65536];
      const ssize_t count = ::read(output_fds[i], buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(output_fds[i]);
        output_fds[i] = -1;
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace tavik_foundation::testing
