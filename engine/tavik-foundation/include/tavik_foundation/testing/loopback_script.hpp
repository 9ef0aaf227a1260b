#pragma once
// For tests of network clients: a python3 stand-in of a server, started as
// `python3 <script> <log file> <config>` for one test and stopped (SIGTERM)
// when the object goes. The script listens on a free 127.0.0.1 port, prints
// that port as the first line of its output, and appends one line per request
// it handled to the log file (`logged_lines`). A script that cannot be
// started or reports no port fails the test.
//
//   tavik_foundation::testing::LoopbackScript service(kScript, R"({"status": 500})", "fake-service");
//   client.post(service.base_url() + "/runs");

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

extern char** environ;

namespace tavik_foundation::testing {

class LoopbackScript {
 public:
  LoopbackScript(const std::string& script, const std::string& config, std::string_view name) : temp_(name) {
    log_path_ = temp_ / "requests.log";
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{kPython3, script, log_path_.string(), config};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    EXPECT_EQ(spawned, 0) << "python3 could not be started";
    if (spawned != 0) pid_ = 0;
    std::string line;
    char c = 0;
    while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
    EXPECT_NE(port_, 0) << script << " did not report its port";
  }
  ~LoopbackScript() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  LoopbackScript(const LoopbackScript&) = delete;
  LoopbackScript& operator=(const LoopbackScript&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> logged_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir temp_;
  std::filesystem::path log_path_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// A 127.0.0.1 port on which nothing listens now (the kernel's choice of a free one).
inline std::uint16_t unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  EXPECT_NE(port, 0) << "no free loopback port";
  return port;
}

}  // namespace tavik_foundation::testing
