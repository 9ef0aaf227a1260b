#pragma once
// For the login's tests: the python stand-in of the login provider
// (testing/fake_provider.py), started on a free loopback port for one test and
// stopped with it; `requests()` returns what it received, in order. And
// `TestHost`, a login host that counts its calls, keeps the token in a folder
// of the test and "shows" the login page by letting curl follow the provider's
// redirect to the listener, as a browser would.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tavik_foundation/testing/loopback_script.hpp>
#include <tavik_foundation/testing/subprocess.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavik_oauth/login_host.hpp"
#include "tavik_source_root.hpp"

namespace tavik_oauth::testing {

class FakeProvider {
 public:
  explicit FakeProvider(const nlohmann::json& config = nlohmann::json::object())
      : script_(TAVIK_OAUTH_FAKE_PROVIDER, config.dump(), "tavik-oauth-provider") {}

  std::string base_url() const { return script_.base_url(); }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> entries;
    for (const std::string& line : script_.logged_lines()) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

 private:
  tavik_foundation::testing::LoopbackScript script_;
};

// A loopback port nobody listens on now, for a listener of the test's own.
inline std::uint16_t free_loopback_port() { return tavik_foundation::testing::unused_loopback_port(); }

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
