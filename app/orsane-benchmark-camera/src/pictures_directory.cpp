// The user's Pictures folder, as the desktop's user-directory settings name
// it: `xdg-user-dir PICTURES`, started with an argument vector and read with
// a bounded wait and a bounded output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#include "orsane_benchmark_camera/photo_mode.hpp"

extern char** environ;

namespace orsane_benchmark_camera {

namespace {

// The read loop stops once the output grows past this, so with reads of 512 bytes it holds at most
// 4608 bytes. parse_user_dir_output then refuses whatever exceeds 4096.
constexpr std::size_t kMaxOutput = 4096;
constexpr auto kWaitLimit = std::chrono::seconds(5);

// The program's standard output, or none when it cannot be started, exceeds
// the limits or fails.
std::optional<std::string> run_user_dir_program() {
  int pipe_ends[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes on its standard
  // output does not carry the flag and stays open there.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::array<char*, 3> arguments{const_cast<char*>("xdg-user-dir"), const_cast<char*>("PICTURES"), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "xdg-user-dir", &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read below would never see the end of the
  // output.
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    return std::nullopt;
  }

  std::string output;
  bool complete = false;
  // One deadline covers the whole loop, so a program that trickles out bytes cannot extend the
  // wait with each read.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (output.size() <= kMaxOutput) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{pipe_ends[0], POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    std::array<char, 512> buffer;
    const ssize_t count = read(pipe_ends[0], buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // Only end of file counts as complete. A read error, a timeout or too much output leaves the
      // flag false, and the partial text is discarded.
      complete = count == 0;
      break;
    }
    output.append(buffer.data(), static_cast<std::size_t>(count));
  }
  close(pipe_ends[0]);
  // A run that was cut short is killed before waitpid, which would otherwise wait for a program
  // that may still be running. The child is reaped either way, so no zombie remains.
  if (!complete) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace

std::expected<std::filesystem::path, std::string> parse_user_dir_output(std::string_view output) {
  // Drops just one newline, the one that ends the program's line. A second one is left in place
  // and is refused below.
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  if (output.empty()) return std::unexpected("The user directory is empty");
  if (output.size() > kMaxOutput) return std::unexpected("The user directory is too long");
  if (output.find('\n') != std::string_view::npos || output.find('\0') != std::string_view::npos) {
    return std::unexpected("The user directory is not one path");
  }
  std::filesystem::path path(output);
  if (!path.is_absolute()) return std::unexpected("The user directory is not an absolute path");
  return path;
}

std::optional<std::filesystem::path> pictures_directory() {
  if (const auto output = run_user_dir_program()) {
    if (auto pictures = parse_user_dir_output(*output)) return *pictures / kPictureSubfolder;
  }
  // Reached when the program gave no output or its output was refused.
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  // The fallback passes the same checks, so a relative HOME is refused too.
  auto pictures = parse_user_dir_output(std::string(home) + "/Pictures");
  if (!pictures) return std::nullopt;
  return *pictures / kPictureSubfolder;
}

}  // namespace orsane_benchmark_camera
