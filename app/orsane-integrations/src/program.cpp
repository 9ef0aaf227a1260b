/*
 * Starts a program with posix_spawnp, gathers its standard output through a pipe until end of
 * file, then reaps it and returns the text with the exit code. One poll loop serves both the
 * reading and the time limit: leaving it at the deadline leads to a kill and an error, leaving it
 * any other way to a plain wait. The wait comes after the reading because a child blocked on a
 * full pipe could not exit.
 */
#include "program.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orsane_integrations {

namespace {

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      std::optional<std::chrono::milliseconds> time_limit) {
  int output_pipe[2];
  if (::pipe2(output_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy, so the child's standard output survives the exec while
  // the original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, output_pipe[1], STDOUT_FILENO);
  std::vector<std::string> arguments = argv;
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  // As long as the parent held a write end too, read() would not report end of file, so that end
  // is closed before the loop.
  posix_spawn_file_actions_destroy(&actions);
  ::close(output_pipe[1]);
  if (spawned != 0) {
    ::close(output_pipe[0]);
    return std::unexpected(fmt::format("could not start {}: {}", argv.front(), std::strerror(spawned)));
  }

  // A plain deadline and a flag: an optional time point trips GCC's
  // maybe-uninitialized check in the ThreadSanitizer build (-O1).
  const bool limited = time_limit.has_value();
  const auto deadline = std::chrono::steady_clock::now() + time_limit.value_or(std::chrono::milliseconds::zero());
  ProgramResult result;
  bool timed_out = false;
  for (;;) {
    int wait_ms = -1;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The rest is cut to whole milliseconds, so 0.4 ms left counts as 0 and ends the loop. A
      // poll that times out comes back to this test through continue.
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    pollfd fd{output_pipe[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    char buffer[4096];
    const ssize_t count = ::read(output_pipe[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    // At the cap room is 0 and reading still goes on, so the child does not block. With 65000
    // bytes held, 536 of the next 4096 are kept.
    const std::size_t room = kMaxProgramOutput - result.output.size();
    result.output.append(buffer, std::min(room, static_cast<std::size_t>(count)));
  }
  ::close(output_pipe[0]);
  if (timed_out) {
    ::kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie stays behind.
    wait_for_exit(pid);
    return std::unexpected(fmt::format("{} did not finish within {} ms", argv.front(), time_limit->count()));
  }
  result.exit_code = wait_for_exit(pid);
  return result;
}

}  // namespace orsane_integrations
