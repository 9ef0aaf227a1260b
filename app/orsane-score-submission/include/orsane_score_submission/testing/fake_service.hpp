#pragma once
// For the client tests: the python stand-in of the score service, started on
// a free loopback port for one test and stopped with it, and pointed at by the
// `highscore_api_url` setting while it runs. `requests()` returns what the
// service received, one JSON object per request, in order.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <tavik_foundation/testing/loopback_script.hpp>

#include <orsane_score_submission/service.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavik_source_root.hpp"

namespace orsane_score_submission::testing {

class FakeService {
 public:
  explicit FakeService(const nlohmann::json& config = nlohmann::json::object())
      : script_(ORSANE_FAKE_SCORE_SERVICE, config.dump(), "orsane-fake-score-service"),
        previous_base_(highscore_api_url.get()) {
    highscore_api_url.set(base_url());
  }
  ~FakeService() { highscore_api_url.set(previous_base_); }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string base_url() const { return script_.base_url(); }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> entries;
    for (const std::string& line : script_.logged_lines()) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

 private:
  tavik_foundation::testing::LoopbackScript script_;
  std::string previous_base_;
};

// Points a string setting somewhere for one scope.
class SettingOverride {
 public:
  SettingOverride(const tavik_feature_toggles::FeatureToggle<std::string>& setting, std::string value)
      : setting_(setting), previous_(setting.get()) {
    setting_.set(std::move(value));
  }
  ~SettingOverride() { setting_.set(previous_); }
  SettingOverride(const SettingOverride&) = delete;
  SettingOverride& operator=(const SettingOverride&) = delete;

 private:
  const tavik_feature_toggles::FeatureToggle<std::string>& setting_;
  std::string previous_;
};

// A loopback port on which nothing listens.
inline int closed_port() { return tavik_foundation::testing::unused_loopback_port(); }

// A loopback port that takes connections and never answers them: a request
// there waits until the client's own time limit. Closing it resets the
// connections still waiting, which ends their requests.
class SilentPort {
 public:
  SilentPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    EXPECT_GE(socket_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket_, 8), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() {
    if (socket_ >= 0) ::close(socket_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int socket_;
  int port_ = 0;
};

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
