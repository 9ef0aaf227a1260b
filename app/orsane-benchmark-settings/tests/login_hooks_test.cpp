// The login flow's application hooks: the page shown through the installed
// opener, the closing page, the token file in the per-user data directory
// (round trip, owner-only, a malformed file refused with its reason and
// without its text in the log) and the login server that follows its setting.

#include "orsane_benchmark_settings/login_hooks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_oauth/keys.hpp"
#include "tavik_oauth/token.hpp"
#include "tavik_oauth/web_flow.hpp"

namespace orsane_benchmark_settings {
namespace {

namespace web_flow = tavik_oauth::web_flow;

// The hooks are constructed before SetUp redirects the data directory, so these tests rely on the
// token path being worked out when it is asked for, not in the constructor.
class LoginHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1); }

  tavik_foundation::testing::TempDir home_{"orsane-login-hooks"};
  // Addresses in the order they were opened. The opener below records them here, so no browser is
  // started.
  std::vector<std::string> opened_;
  LoginFlowHooks hooks_{[this](std::string address) { opened_.push_back(std::move(address)); }};
};

TEST_F(LoginHooksTest, PagesGoToTheOpenerAndTheBrowserGetsTheClosingPage) {
  hooks_.open_url("https://login.example/authorize?state=abc");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://login.example/authorize?state=abc"});
  EXPECT_EQ(hooks_.closing_page(),
            R"page(<html><head></head><body onload="window.ipc.postMessage('close')"></body></html>)page");
  EXPECT_EQ(hooks_.closing_page().size(), 80u);
}

TEST_F(LoginHooksTest, TokenFileSitsInTheUserDataDirectory) {
  const std::filesystem::path path = hooks_.token_path();
  EXPECT_EQ(path.filename(), "orsane-auth-token.json");
  EXPECT_EQ(hooks_.token_path(), path);
  // Under the per-user data folder of this test.
  EXPECT_EQ(path.string().rfind(home_.path().string(), 0), 0u) << path;
}

TEST_F(LoginHooksTest, TokenRoundTripsOwnerOnlyAndAMalformedFileIsRefused) {
  web_flow::TokenRecord token;
  // Both token texts start with "secret-", so one search for that prefix in the log covers them
  // both.
  token.access_token = "secret-access-token-7f3a";
  token.token_type = "bearer";
  token.expires_in = 3600;
  token.refresh_token = "secret-refresh-token-91c2";
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();

  ASSERT_TRUE(web_flow::store_token(hooks_.token_path(), token));
  struct stat info{};
  ASSERT_EQ(::stat(hooks_.token_path().c_str(), &info), 0);
  // The mask drops the file-type bits and keeps the permissions; 0600 is read and write for the
  // owner and nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(web_flow::load_token(hooks_), token);

  // The closing brace is missing, so parsing fails, while the text still holds the token: an error
  // message that quoted its input would be caught below.
  std::ofstream(hooks_.token_path(), std::ios::trunc) << R"({"access_token":"secret-access-token-7f3a")";
  EXPECT_EQ(web_flow::load_token(hooks_), std::nullopt);
  ASSERT_FALSE(logs.records().empty());
  EXPECT_NE(logs.records().back().message.find("Failed to parse OAuth token"), std::string::npos)
      << logs.records().back().message;
  // Checks the records of storing and of both loads, as the log was last cleared before the store.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find("secret-"), std::string::npos) << record.message;
  }
}

TEST_F(LoginHooksTest, LoginServerFollowsItsSetting) {
  const std::string before = tavik_oauth::keys::kLoginBaseUrl.get();
  EXPECT_EQ(hooks_.base_url(), before);
  // The hooks object already exists at this point, so the new address can appear only if the
  // setting is read on each call. The setting is shared by the process, hence the restore at the
  // end.
  tavik_oauth::keys::kLoginBaseUrl.set("https://login.staging.example");
  EXPECT_EQ(hooks_.base_url(), "https://login.staging.example");
  tavik_oauth::keys::kLoginBaseUrl.set(before);
}

// EXPECT_DEATH runs the constructor in a child process and matches the text against its error
// output, so the test program itself survives.
TEST(LoginHooksDeathTest, AnOpenerIsRequired) { EXPECT_DEATH(LoginFlowHooks(PageOpener{}), "a way to show its page"); }

}  // namespace
}  // namespace orsane_benchmark_settings
