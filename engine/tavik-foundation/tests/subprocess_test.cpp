/*
 * Runs small Python programs through run_process and checks what comes back for a normal exit, a
 * death by signal and a program that cannot be found.
 */
#include "tavik_foundation/testing/subprocess.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using tavik_foundation::testing::ProcessOptions;
using tavik_foundation::testing::run_process;

TEST(SubprocessTest, CapturesOutputsExitCodeAndFeedsInputWithoutAShell) {
  ProcessOptions options;
  options.standard_input = std::string(200000, 'x');  // more than a pipe holds
  // A value sets the variable for the child and nullopt removes it, hence the "yes" and the False
  // in the expected output.
  options.environment = {{"TAVIK_SUBPROCESS_SET", "yes"}, {"HOME", std::nullopt}};
  const auto result =
      run_process({tavik_foundation::testing::kPython3, "-c",
                   "import os, sys; data = sys.stdin.read(); print(len(data), os.environ.get('TAVIK_SUBPROCESS_SET'), "
                   "'HOME' in os.environ); print('$(not expanded)', file=sys.stderr); sys.exit(3)"},
                  options);
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.standard_output, "200000 yes False\n");
  // A shell would have replaced $(...) with a command's output; the text arriving unchanged shows
  // that none was involved.
  EXPECT_EQ(result.standard_error, "$(not expanded)\n");
}

TEST(SubprocessTest, ReportsSignalsAndProgramsThatCannotStart) {
  const auto killed = run_process(
      {tavik_foundation::testing::kPython3, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)"});
  EXPECT_EQ(killed.signal, SIGKILL);
  // A process killed by a signal has no exit code, and -1 stands in its place.
  EXPECT_EQ(killed.exit_code, -1);

  const auto missing = run_process({"tavik-no-such-program"});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.start_error.empty());
}

}  // namespace
