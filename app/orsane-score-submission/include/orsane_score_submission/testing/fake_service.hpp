#pragma once
// For the client tests: the python stand-in of the score service, started on
// a free loopback port for one test and stopped with it, and pointed at by the
// `highscore_api_url` setting while it runs. `requests()` returns what the
// service received, one JSON object per request, in order.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tavik_foundation/testing/subprocess.hpp>

#include <orsane_score_submission/service.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_score_submission::testing {

class FakeService {
 public:
  explicit FakeService(const nlohmann::json& config = nlohmann::json::object()) {
    log_path_ = temp_ / "service.log";
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{tavik_foundation::testing::kPython3, ORSANE_FAKE_SCORE_SERVICE, log_path_.string(),
                                  config.dump()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    EXPECT_EQ(spawned, 0) << "python3 could not be started";
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
    EXPECT_NE(port_, 0) << "the fake service did not report its port";
    previous_base_ = highscore_api_url.get();
    highscore_api_url.set(base_url());
  }

  ~FakeService() {
    highscore_api_url.set(previous_base_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> entries;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  tavik_foundation::testing::TempDir temp_{"orsane-fake-score-service"};
  std::filesystem::path log_path_;
  std::string previous_base_;
};

// A loopback port on which nothing listens.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Points the base address somewhere for one scope.
class BaseUrlOverride {
 public:
  explicit BaseUrlOverride(std::string url) : previous_(highscore_api_url.get()) {
    highscore_api_url.set(std::move(url));
  }
  ~BaseUrlOverride() { highscore_api_url.set(previous_); }
  BaseUrlOverride(const BaseUrlOverride&) = delete;
  BaseUrlOverride& operator=(const BaseUrlOverride&) = delete;

 private:
  std::string previous_;
};

}  // namespace orsane_score_submission::testing
