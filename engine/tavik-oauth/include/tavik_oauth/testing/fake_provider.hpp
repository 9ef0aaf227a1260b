#pragma once
// For the login's tests: the python stand-in of the login provider
// (testing/fake_provider.py), started on a free loopback port for one test and
// stopped with it; `requests()` returns what it received, in order. And
// `TestHost`, a login host that counts its calls, keeps the token in a folder
// of the test and "shows" the login page by letting curl follow the provider's
// redirect to the listener, as a browser would.

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavik_oauth/login_host.hpp"

namespace tavik_oauth::testing {

class FakeProvider {
 public:
  explicit FakeProvider(const nlohmann::json& config = nlohmann::json::object()) {
    log_path_ = temp_.path() / "provider.log";
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{tavik_foundation::testing::kPython3, TAVIK_OAUTH_FAKE_PROVIDER, log_path_.string(),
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
    while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
    EXPECT_NE(port_, 0) << "the fake provider did not report its port";
  }
  ~FakeProvider() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> entries;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

 private:
  tavik_foundation::testing::TempDir temp_{"tavik-oauth-provider"};
  std::filesystem::path log_path_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// A loopback port nobody listens on now, for a listener of the test's own.
inline std::uint16_t free_loopback_port() {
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

class TestHost final : public web_flow::LoginHost {
 public:
  enum class Browser { Curl, Nothing };

  TestHost(std::string base_url, std::filesystem::path token_path, Browser browser = Browser::Curl)
      : base_url_(std::move(base_url)), token_path_(std::move(token_path)), browser_(browser) {}
  ~TestHost() override { join_browsers(); }

  void open_url(const std::string& url) override {
    ++calls_;
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    if (browser_ == Browser::Nothing) return;
    browsers_.emplace_back([this, url] {
      auto result = tavik_foundation::testing::run_process({"curl", "-sS", "-L", "--max-time", "20", url});
      std::lock_guard lock(mutex_);
      pages_.push_back(result.started ? result.standard_output : "curl could not be started: " + result.start_error);
    });
  }
  std::string closing_page() override {
    ++calls_;
    return "<html>done</html>";
  }
  std::filesystem::path token_path() override {
    ++calls_;
    return token_path_;
  }
  std::string base_url() override {
    ++calls_;
    return base_url_;
  }

  // Waits for every curl started so far.
  void join_browsers() {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(browsers_);
    }
    for (std::thread& browser : running) browser.join();
  }
  int calls() const { return calls_.load(); }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  // What each curl printed: the listener's page when the redirect reached it.
  std::vector<std::string> pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
  }

 private:
  std::string base_url_;
  std::filesystem::path token_path_;
  Browser browser_;
  std::atomic<int> calls_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::string> pages_;
  std::vector<std::thread> browsers_;
};

}  // namespace tavik_oauth::testing
