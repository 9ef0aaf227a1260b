/*
 * Checks how the opener is launched without touching the real desktop: PATH is narrowed to a
 * temporary folder that holds either a recording script named xdg-open or nothing. The script runs
 * asynchronously, so the test waits for a marker file before it compares the recorded arguments.
 */
#include "tavik_foundation/desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tavik_foundation/testing/temp_dir.hpp"

namespace {

using tavik_foundation::open_on_desktop;
using tavik_foundation::testing::TempDir;

// Puts only `dir` on PATH while it lives.
class PathOverride {
 public:
  // The environment belongs to the whole process, so no other thread may use it meanwhile.
  explicit PathOverride(const std::filesystem::path& dir) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Waits for the marker, not for `file` itself, which the shell creates before printf has filled
// it. After 30 seconds it returns whatever is there, an empty string if nothing, and the caller's
// comparison fails.
std::string read_when_written(const std::filesystem::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(file.string() + ".done") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OpenOnDesktop, HandsTheTargetAsOneArgumentWithoutAShell) {
  TempDir dir("tavik-desktop");
  const std::filesystem::path received = dir / "received";
  const std::filesystem::path opener = dir / "xdg-open";
  // A stand-in opener that records its arguments, one per line.
  // Shell built-ins only: PATH holds nothing but this folder.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << received.string() << "'\n: > '"
                        << received.string() << ".done'\n";
  // A new file has no execute permission, and the spawn needs it.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // Declared after `dir`, so PATH is put back before the folder is removed.
  const PathOverride path(dir.path());

  // A shell would run what follows the ";" and inside "$(...)" (echo and ">" are its own).
  const std::string target =
      "/tmp/a folder; echo x > " + (dir / "injected").string() + " $(echo y > " + (dir / "injected").string() + ")";
  ASSERT_TRUE(open_on_desktop(target).has_value());
  // The leading 1 is the script's argument count: spaces in the target must not split it.
  EXPECT_EQ(read_when_written(received), "1\n" + target + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
}

TEST(OpenOnDesktop, AMissingOpenerIsAnErrorWithTheReason) {
  TempDir empty("tavik-desktop-empty");
  // With an empty folder as the whole PATH, the lookup fails with ENOENT, whose text the error
  // must carry.
  const PathOverride path(empty.path());
  const auto opened = open_on_desktop("https://example.invalid/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "could not start xdg-open: No such file or directory");
}

}  // namespace
