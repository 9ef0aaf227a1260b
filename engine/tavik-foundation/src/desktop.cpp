/*
 * Starts xdg-open as a child process with the target as its one argument and returns once it has
 * started, so success does not say that anything opened.
 */
#include "tavik_foundation/desktop.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace tavik_foundation {

std::expected<void, std::string> open_on_desktop(const std::string& target) {
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); error != 0) {
    return std::unexpected(fmt::format("could not start xdg-open: {}", std::strerror(error)));
  }
  // Reaps the child, which would otherwise stay a zombie while this process lives; detached so the
  // caller does not wait.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace tavik_foundation
