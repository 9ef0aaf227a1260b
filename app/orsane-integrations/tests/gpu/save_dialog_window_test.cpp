// The save dialog with the desktop's real dialog program on an X server of the
// test's own: the user's key press decides, the Documents folder comes from
// the user's own folder settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>
#include <tavik_render_backend_vulkan/testing/presentation.hpp>

#include "orsane_integrations/browser.hpp"

namespace orsane_integrations {
namespace {

using namespace std::chrono_literals;
using tavik_foundation::testing::run_process;

// Gives each test its own X server and home folder through the process environment, which
// file_dialog and the programs started from here inherit. The variables are set before answer_with
// starts its thread and put back in TearDown, while the server and the folder still exist.
class SaveDialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    for (const char* name : {"DISPLAY", "HOME", "XDG_CONFIG_HOME", "GSETTINGS_BACKEND"}) {
      // Records just the variables that are set, so that TearDown can tell an absent one from an
      // empty one.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    ::setenv("DISPLAY", server_.display().c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus here
    std::filesystem::create_directories(home_ / "config");
    std::filesystem::create_directories(home_ / "My Documents");
    // $HOME in this file stands for home_, so the Documents folder becomes home_/My Documents. The
    // blank in the name checks that the path stays in one piece on its way through the dialog.
    std::ofstream(home_ / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n";
  }
  void TearDown() override {
    // Clearing all four first leaves a variable that was absent before the test absent again; the
    // loop below restores the rest.
    for (const char* name : {"DISPLAY", "HOME", "XDG_CONFIG_HOME", "GSETTINGS_BACKEND"}) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Shows the dialog and answers it with `key` once it is on the screen.
  std::expected<std::optional<std::filesystem::path>, tavik_foundation::ChainedError> answer_with(const char* key) {
    // The call blocks until the dialog is answered, so it runs on a second thread while this one
    // presses the key.
    auto shown = std::async(std::launch::async, [] {
      return file_dialog("Export benchmark results", "results.zip", {"Orsane Benchmark Results", "zip"});
    });
    std::string window;
    for (int attempt = 0; attempt < 100 && window.empty(); ++attempt) {
      const auto found = run_process({"xdotool", "search", "--onlyvisible", "--name", "Export benchmark results"});
      EXPECT_TRUE(found.started) << "xdotool is needed (scripts/setup installs it)";
      // xdotool prints one window id per line and the first is taken: "41\n42\n" gives "41". No
      // output gives an empty string, which keeps the loop polling, for at least 10 s of pauses in
      // all.
      window = found.standard_output.substr(0, found.standard_output.find('\n'));
      if (window.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(window.empty()) << "the dialog did not appear";
    // The dialog takes keys once it has the focus; it may still be settling.
    for (int attempt = 0; attempt < 50; ++attempt) {
      run_process({"xdotool", "windowfocus", "--sync", window});
      run_process({"xdotool", "key", key});
      // A key sent too early may be lost, so focus and key are repeated until the call returns, up
      // to 50 times with a wait of 200 ms each.
      if (shown.wait_for(200ms) == std::future_status::ready) break;
    }
    // get() below waits without a limit, so a dialog that is still open is killed first and the
    // test fails instead of hanging.
    if (shown.wait_for(10s) != std::future_status::ready) {
      run_process({"xdotool", "windowkill", window});
      ADD_FAILURE() << "the dialog did not close";
    }
    return shown.get();
  }

  tavik_render_backend_vulkan::test_support::XvfbServer server_;
  tavik_foundation::testing::TempDir home_{"orsane-save-dialog"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SaveDialogWindow, ReturnChoosesTheProposedFileInTheOrsaneFolder) {
  const auto chosen = answer_with("Return");
  ASSERT_TRUE(chosen) << chosen.error().report();
  ASSERT_TRUE(chosen->has_value()) << "cancelled";
  // The result joins the folder from user-dirs.dirs, the Orsane subfolder and the proposed file
  // name.
  EXPECT_EQ(chosen->value(), home_ / "My Documents" / "Orsane" / "results.zip");
  EXPECT_FALSE(std::filesystem::exists(chosen->value())) << "the dialog only names the file";
}

TEST_F(SaveDialogWindow, EscapeCancelsAndTheFolderIsThereAnyway) {
  const auto chosen = answer_with("Escape");
  // Cancelling is not an error: the outer value is present and the optional inside it is empty.
  ASSERT_TRUE(chosen) << chosen.error().report();
  EXPECT_FALSE(chosen->has_value());
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "My Documents" / "Orsane"));
}

}  // namespace
}  // namespace orsane_integrations
