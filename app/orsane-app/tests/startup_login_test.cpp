// The start-up login against a stand-in login provider on loopback, with the
// user's data folder and a recording `xdg-open` of the test's own: a stored
// token is renewed in the background and no browser is opened; `--offline`,
// or offline mode saved in the client settings, reads and requests nothing;
// neither token reaches the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "startup_login.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_oauth/keys.hpp"
#include "tavik_oauth/testing/fake_provider.hpp"

namespace orsane_app {
namespace {

namespace web_flow = tavik_oauth::web_flow;
using Json = nlohmann::json;

// Adjacent raw literals join into one line with no line break, so the offline case can compare the
// token file with this text byte for byte. Both tokens in it are searched for in the log by the
// first test, so a change here must be made there too.
constexpr std::string_view kStoredToken =
    R"({"access_token":"stored-access-7f3a","token_type":"bearer","refresh_token":"stored-refresh-9c1e",)"
    R"("scope":"email offline_access openid profile"})";

// Sets an environment variable for as long as the object lives, then puts the earlier state back.
// Only the pointer to the name is kept, so the name must outlive the object, as a string literal
// does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* previous = std::getenv(name)) previous_ = previous;
    ::setenv(name, value.c_str(), 1);
  }
  // An empty optional means the variable was not set and is removed again; one that was set but
  // empty comes back as an empty string.
  ~ScopedEnv() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }
  // A copy would restore the variable a second time, possibly after someone else had set it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A file that does not exist reads as an empty string, which the wait for the browser log relies
// on.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The members are built before the constructor body runs, so the folder, both variables and the
// provider are in place when the script is written and the login address is redirected.
class StartupLoginTest : public ::testing::Test {
 protected:
  StartupLoginTest() {
    std::filesystem::create_directories(dir_.path() / "bin");
    const auto script = dir_.path() / "bin" / "xdg-open";
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is made executable. Each run of it appends its arguments as one line to the log.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << browser_log_.string() << "'\n";
    ::chmod(script.c_str(), 0755);
    // The address is shared by the whole process, so the destructor sets the retail one again for
    // the tests that follow.
    tavik_oauth::keys::kLoginBaseUrl.set(provider_.base_url());
    // Drops records of earlier tests, so that the search for tokens sees only this one's.
    tavik_foundation::testing::capture_logs().clear();
  }
  ~StartupLoginTest() override { tavik_oauth::keys::kLoginBaseUrl.set(tavik_oauth::keys::kLoginBaseUrl->retail()); }

  std::filesystem::path token_path() { return web_flow::SystemBrowserLoginHost().token_path(); }

  // The provider's list grows over the whole test, so callers compare the count before and after a
  // login instead of expecting an absolute number.
  std::vector<Json> token_requests() const {
    std::vector<Json> found;
    for (const Json& request : provider_.requests()) {
      if (request["path"] == "/oauth/token") found.push_back(request);
    }
    return found;
  }

  // Declaration order matters: the log path and both variables are derived from this folder, and
  // on destruction the variables are restored before the folder object goes.
  tavik_foundation::testing::TempDir dir_{"orsane-startup-login"};
  std::filesystem::path browser_log_ = dir_.path() / "xdg-open.log";
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  // The test's folder comes first so that its xdg-open is found ahead of the system's. The null
  // check is needed because a string cannot be built from a null pointer.
  ScopedEnv path_{"PATH", (dir_.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
  tavik_oauth::testing::FakeProvider provider_{
      {{"token_answers",
        {{{"status", 200},
          {"content_type", "application/json"},
          {"body", R"({"access_token":"renewed-access-2b8d","token_type":"Bearer","expires_in":3600})"}}}}}};
};

// Polls as the frame does until the flow leaves `Refreshing`, for at most 10 s.
bool settle(web_flow::WebFlow& flow) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    flow.poll();
    // Any other state ends the wait, a failed login included, so callers still have to check which
    // one was reached. A flow that starts offline returns after one poll without sleeping.
    if (!std::holds_alternative<web_flow::Refreshing>(flow.status())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(StartupLoginTest, RenewsAStoredTokenWithoutABrowserUnlessOffline) {
  enum class Outcome { LoggedIn, LoggedOut, Offline };
  const struct {
    const char* name;
    bool offline;
    bool stored;
    std::size_t requests;
    Outcome outcome;
  } cases[] = {
      {"stored token", false, true, 1, Outcome::LoggedIn},
      {"no stored token", false, false, 0, Outcome::LoggedOut},
      {"offline with a stored token", true, true, 0, Outcome::Offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = token_requests().size();
    // The first row leaves a renewed token behind, which would otherwise log the second row in.
    // Removing a file that is not there is no error.
    std::filesystem::remove(token_path());
    if (c.stored) std::ofstream(token_path(), std::ios::binary) << kStoredToken;

    auto flow = startup_login(c.offline);
    ASSERT_TRUE(flow) << flow.error().to_string();
    ASSERT_TRUE(settle(*flow));
    const std::vector<Json> requests = token_requests();
    // For the second row this is 1 - 1 = 0, the one request being the first row's. The check is
    // fatal because the logged-in case takes the last element of the list.
    ASSERT_EQ(requests.size() - before, c.requests);
    switch (c.outcome) {
      case Outcome::LoggedIn: {
        EXPECT_EQ(flow->access_token(), "renewed-access-2b8d");
        const Json& request = requests.back();
        EXPECT_EQ(request["method"], "POST");
        // The form is a list of name and value pairs in the order sent, so the index checks the
        // position as well.
        EXPECT_EQ(request["form"][0], Json::parse(R"(["grant_type","refresh_token"])"));
        EXPECT_EQ(request["form"][1], Json::parse(R"(["refresh_token","stored-refresh-9c1e"])"));
        // The renewed token must also have replaced the stored one on disk, not just be held in
        // memory.
        EXPECT_NE(read_file(token_path()).find("renewed-access-2b8d"), std::string::npos);
        break;
      }
      case Outcome::LoggedOut: EXPECT_TRUE(std::holds_alternative<web_flow::LoggedOut>(flow->status())); break;
      case Outcome::Offline:
        EXPECT_TRUE(std::holds_alternative<web_flow::Offline>(flow->status()));
        EXPECT_EQ(read_file(token_path()), kStoredToken);
        break;
    }
    // The script creates the log on its first run, so a missing file means that no browser call
    // has been recorded.
    EXPECT_FALSE(std::filesystem::exists(browser_log_)) << "a browser was opened";
  }
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    for (const char* secret : {"stored-access-7f3a", "stored-refresh-9c1e", "renewed-access-2b8d"}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }

  // The recording browser does record: a login page shown now reaches it.
  // The shell creates the log before it writes the line: wait for the line.
  web_flow::open_in_system_browser("http://127.0.0.1/authorize?probe");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!read_file(browser_log_).ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Equality with a single line also shows that nothing was recorded earlier in the test, since
  // the script appends.
  EXPECT_EQ(read_file(browser_log_), "http://127.0.0.1/authorize?probe\n");
}

// The offline choice saved in the user's client settings keeps the next start
// offline as `--offline` does: no token is read or renewed.
TEST_F(StartupLoginTest, ASavedOfflineChoiceStartsOfflineAsTheCommandLineDoes) {
  const struct {
    const char* name;
    bool command_line;
    std::optional<std::string> saved;  // the file's text, none for no file
    bool offline;
  } cases[] = {
      {"nothing saved", false, std::nullopt, false},
      {"saved online", false, "{\n  \"offline\": false\n}", false},
      {"saved offline", false, "{\n  \"offline\": true\n}", true},
      {"--offline over a saved online choice", true, "{\n  \"offline\": false\n}", true},
      {"--offline alone", true, std::nullopt, true},
  };
  const std::filesystem::path settings = orsane_client_settings::ClientSettings::path();
  // The loop deletes and rewrites this file, so the test stops here unless the path lies in its
  // own folder; otherwise it could destroy the settings of whoever runs it.
  ASSERT_TRUE(settings.string().starts_with(dir_.path().string())) << settings;
  std::filesystem::create_directories(token_path().parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the last row, which saves nothing, would read the file of the row before.
    std::filesystem::remove(settings);
    if (c.saved) {
      std::filesystem::create_directories(settings.parent_path());
      std::ofstream(settings, std::ios::binary) << *c.saved;
    }
    // Written afresh for each row, since an online row renews it. An offline row thus has a token
    // it could renew, and zero requests can only come from the offline choice.
    std::ofstream(token_path(), std::ios::binary) << kStoredToken;
    const std::size_t before = token_requests().size();

    const bool offline = starts_offline(c.command_line, orsane_client_settings::ClientSettings::load());
    EXPECT_EQ(offline, c.offline);
    auto flow = startup_login(offline);
    ASSERT_TRUE(flow) << flow.error().to_string();
    ASSERT_TRUE(settle(*flow));
    EXPECT_EQ(std::holds_alternative<web_flow::Offline>(flow->status()), c.offline);
    EXPECT_EQ(token_requests().size() - before, c.offline ? 0u : 1u);
  }
}

}  // namespace
}  // namespace orsane_app
