// Going offline and online: the client's flag and the kept choice change at
// once, the settings file and the sign-in follow from a worker.
#include "orsane_app/offline_mode.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_app {
namespace {

namespace web_flow = tavik_oauth::web_flow;

// A login host that shows nothing: it records every page it is asked to open.
class RecordingHost final : public web_flow::LoginHost {
 public:
  explicit RecordingHost(std::filesystem::path token) : token_(std::move(token)) {}
  void open_url(const std::string& url) override { opened.push_back(url); }
  std::string closing_page() override { return "closed"; }
  std::filesystem::path token_path() override { return token_; }
  std::string base_url() override { return "http://127.0.0.1:9"; }
  std::vector<std::string> opened;

 private:
  std::filesystem::path token_;
};

// A file that cannot be opened gives an empty text, so a missing settings file shows up where the
// caller parses the result.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls as the frame does until the sign-in is replaced; false after two seconds.
bool settle(LoginRecord& login) {
  // The steady clock keeps the deadline right even if the system time is changed during the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    // The poll reports a replacement once. After this returns true, a further poll gives false
    // until another change has been renewed.
    if (poll_offline_mode(login)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Stands in for a renewal that succeeds at once, whichever mode is asked for. The lambda owns the
// token and copies it on each call, so it can be called again.
SignInRefresh signed_in_as(std::string token) {
  return [token = std::move(token)](bool) -> std::expected<web_flow::WebFlow, web_flow::WebFlowError> {
    return web_flow::WebFlow(std::nullopt, web_flow::LoggedIn{token});
  };
}

class OfflineModeTest : public ::testing::Test {
 protected:
  // A record signed in as "before", online, keeping its settings in the temporary directory.
  LoginRecord record(SignInRefresh refresh) {
    LoginRecord login;
    // The record borrows the fixture's client, so it must not be used after the fixture is gone.
    login.client = &client_;
    login.settings_file = dir_ / "client-settings.json";
    login.sign_in.emplace(std::nullopt, web_flow::LoggedIn{"before"});
    login.refresh = std::move(refresh);
    return login;
  }

  tavik_foundation::testing::TempDir dir_{"orsane-offline-mode"};
  orsane_benchmark_storage::RunStorage client_{std::nullopt};
};

TEST_F(OfflineModeTest, EachChangeSetsTheFlagsKeepsTheChoiceAndReplacesTheSignIn) {
  // One host serves all the cases, so its list of opened pages covers the whole table when it is
  // checked at the end.
  auto host = std::make_shared<RecordingHost>(dir_ / "token.json");
  struct Case {
    const char* name;
    bool offline;
    SignInRefresh refresh;
    bool break_file;  // the settings file's folder is a file: the save fails
    std::size_t status;
  };
  // The index tells which kind of status is held and leaves its contents out of the comparison.
  const std::size_t offline_status = web_flow::LoginStatus(web_flow::Offline{}).index();
  const std::size_t logged_in = web_flow::LoginStatus(web_flow::LoggedIn{}).index();
  const std::size_t logged_out = web_flow::LoginStatus(web_flow::LoggedOut{}).index();
  // A refused renewal still replaces the old sign-in: the record ends logged out while the client
  // stays online.
  const SignInRefresh refused = [](bool) -> std::expected<web_flow::WebFlow, web_flow::WebFlowError> {
    return std::unexpected(web_flow::WebFlowError{"refused"});
  };
  const std::vector<Case> cases{
      {"offline through the OAuth refresh", true, oauth_refresh(host), false, offline_status},
      {"online", false, signed_in_as("after"), false, logged_in},
      {"offline with a failing save", true, oauth_refresh(host), true, offline_status},
      {"online with a failing save", false, signed_in_as("after"), true, logged_in},
      {"online with a refused refresh", false, refused, false, logged_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRecord login = record(c.refresh);
    // Both flags start out opposite to the choice, so a call that did nothing would fail the
    // checks below.
    client_.set_offline(!c.offline);
    login.settings.offline = !c.offline;
    if (c.break_file) {
      // A regular file stands where the settings folder would have to be, so the save fails
      // whatever the user's permissions are.
      std::ofstream(dir_ / "blocked") << "a file";
      login.settings_file = dir_ / "blocked" / "client-settings.json";
    } else {
      // Removes what an earlier case saved, which could otherwise pass for this case's file.
      std::filesystem::remove(login.settings_file);
    }

    set_offline_mode(login, c.offline);
    EXPECT_EQ(client_.is_offline(), c.offline) << "the client's flag is set at once";
    EXPECT_EQ(login.settings.offline, c.offline);
    // The settings file is read right after this without further waiting, so the save has to be
    // finished before the new sign-in is handed over.
    ASSERT_TRUE(settle(login)) << "the sign-in was never replaced";
    EXPECT_EQ(login.sign_in->status().index(), c.status);
    if (c.status == logged_in) {
      EXPECT_EQ(login.sign_in->access_token(), "after");
    }
    // Checked again after the renewal: neither a refused sign-in nor a failed save may turn the
    // flag back.
    EXPECT_EQ(client_.is_offline(), c.offline);
    if (!c.break_file) {
      const auto kept = orsane_client_settings::ClientSettings::from_json(read_text(login.settings_file));
      ASSERT_TRUE(kept.has_value()) << read_text(login.settings_file);
      EXPECT_EQ(kept->offline, c.offline);
    }
  }
  EXPECT_TRUE(host->opened.empty()) << "no change opens a login page";
}

TEST_F(OfflineModeTest, TheFrameGoesOnWhileTheSignInRenewsAndOnlyTheNewestChangeSticks) {
  // Shared with the workers, which may outlive the test's frames.
  struct Hold {
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
  };
  // The refresh below captures this pointer by value, so a worker still waiting keeps the lock and
  // the condition alive.
  const auto hold = std::make_shared<Hold>();
  const SignInRefresh held = [hold](bool offline) -> std::expected<web_flow::WebFlow, web_flow::WebFlowError> {
    std::unique_lock guard(hold->lock);
    // The predicate covers a worker that arrives after the release, as well as wake-ups without a
    // notification.
    hold->released.wait(guard, [&] { return hold->release; });
    // The result depends on the mode asked for, so the final status shows which of the two changes
    // won.
    return web_flow::WebFlow(std::nullopt, offline ? web_flow::LoginStatus(web_flow::Offline{})
                                                   : web_flow::LoginStatus(web_flow::LoggedIn{"renewed"}));
  };
  LoginRecord login = record(held);
  set_offline_mode(login, true);
  // The second change comes while the first renewal is held back, so the first is superseded
  // before it can deliver.
  set_offline_mode(login, false);
  EXPECT_FALSE(client_.is_offline());
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(poll_offline_mode(login)) << "the renewal is still held";
  // The old sign-in stays in use until the new one is ready.
  EXPECT_EQ(login.sign_in->access_token(), "before");
  {
    // The flag is set under the lock; otherwise a worker between its check and its wait could miss
    // the notification and sleep on.
    const std::lock_guard guard(hold->lock);
    hold->release = true;
  }
  // Both changes may have a worker waiting here, so waking just one could leave the newest renewal
  // stuck.
  hold->released.notify_all();
  ASSERT_TRUE(settle(login));
  EXPECT_EQ(login.sign_in->access_token(), "renewed") << "the sign-in of the newest change";
  const auto kept = orsane_client_settings::ClientSettings::from_json(read_text(login.settings_file));
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->offline) << "the newest choice is kept";
  // The superseded change's worker may still end; it never replaces the sign-in.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The newest sign-in was already taken by settle, so a true here would mean that the superseded
  // result got through.
  EXPECT_FALSE(poll_offline_mode(login));
  EXPECT_EQ(login.sign_in->access_token(), "renewed");
}

}  // namespace
}  // namespace orsane_app
