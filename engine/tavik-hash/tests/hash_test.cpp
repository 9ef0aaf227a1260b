#include "tavik_hash/hash.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Input {
  const char* name;
  std::string bytes;
};

std::string pseudo_random_bytes(std::size_t count) {
  std::mt19937_64 generator(0x5eed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string write_temp_file(const std::string& bytes) {
  std::string path = ::testing::TempDir() + "tavik_hash_XXXXXX";
  const int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return path;
}

// The digest `sha256sum` prints for the file, run with an argument vector.
std::string sha256sum_of(const std::string& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string program = "sha256sum";
  std::string path_argument = path;
  char* argv[] = {program.data(), path_argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  if (spawned != 0) return "spawn failed";
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "sha256sum failed";
  return output.substr(0, output.find(' '));
}

TEST(ContentDigestTest, MatchesSha256sum) {
  const Input inputs[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"55 bytes: length fits in the same block", std::string(55, 'a')},
      {"56 bytes: length spills into a second block", std::string(56, 'b')},
      {"one 64-byte block", pseudo_random_bytes(64)},
      {"1 MiB pseudo-random", pseudo_random_bytes(1 << 20)},
      {"bytes with zeros", std::string("\0\x01\xff\0", 4)},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const std::string path = write_temp_file(input.bytes);
    EXPECT_EQ(tavik_hash::to_hex(tavik_hash::content_digest(input.bytes)), sha256sum_of(path));
    ::unlink(path.c_str());
  }
}

}  // namespace
