// SIGINT and SIGTERM end the program through the frame loop: a request
// delivered twice at once (as `timeout` does, to the child and to its group)
// is noted once and never kills the process, while one a while later ends a
// program that no longer responds. With a deadline a program that does not
// end on its own within the grace is ended with failure status, without its
// unfinished files, and a repeat ends it at once. Each case runs in a child
// process, since the handlers are process-wide.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "orsane_app/termination_signals.hpp"
#include "orsane_result_files/unfinished_files.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace {

// The child's end: its exit code, or 128 + the signal that killed it.
int in_child(void (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(TerminationSignals, ARequestDeliveredTwiceIsNotedOnceAndALaterOneEndsTheProgram) {
  // Both at once: the process lives and keeps the first signal.
  EXPECT_EQ(in_child([] {
              orsane_app::install_termination_signals();
              ::kill(::getpid(), SIGTERM);
              ::kill(::getpid(), SIGTERM);
              ::kill(::getpid(), SIGINT);
              ::_exit(orsane_app::termination_signal() == SIGTERM ? 0 : 3);
            }),
            0);
  // Asked again well after the first: the default action ends it.
  EXPECT_EQ(in_child([] {
              orsane_app::install_termination_signals();
              ::kill(::getpid(), SIGINT);
              std::this_thread::sleep_for(std::chrono::milliseconds(1200));
              ::kill(::getpid(), SIGINT);
              ::_exit(4);  // still alive: wrong
            }),
            128 + SIGINT);
}

// The file the children list as unfinished (a body cannot capture it).
std::string g_unfinished;

TEST(TerminationSignals, PastTheGraceTheProcessEndsWithFailureStatusAndWithoutItsUnfinishedFiles) {
  const tavik_foundation::testing::TempDir dir("orsane-termination");
  g_unfinished = (dir.path() / ".scores.csv.partial").string();
  std::ofstream(g_unfinished) << "Loop\n";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(in_child([] {
              orsane_app::install_termination_signals();
              orsane_result_files::note_unfinished_file(g_unfinished);
              orsane_app::end_after_termination_grace(std::chrono::milliseconds(300), "ended on {}");
              ::kill(::getpid(), SIGTERM);
              // A frame far longer than the grace.
              std::this_thread::sleep_for(std::chrono::seconds(30));
              ::_exit(4);
            }),
            orsane_app::kTerminatedExitStatus);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(std::filesystem::exists(g_unfinished));

  // A user who asks again a while later is not kept waiting for the grace,
  // nor killed by the default action.
  const auto insisted = std::chrono::steady_clock::now();
  EXPECT_EQ(in_child([] {
              orsane_app::install_termination_signals();
              orsane_app::end_after_termination_grace(std::chrono::seconds(60), "ended on {}");
              ::kill(::getpid(), SIGINT);
              std::this_thread::sleep_for(std::chrono::milliseconds(1200));
              ::kill(::getpid(), SIGINT);
              std::this_thread::sleep_for(std::chrono::seconds(30));
              ::_exit(4);
            }),
            orsane_app::kTerminatedExitStatus);
  EXPECT_LT(std::chrono::steady_clock::now() - insisted, std::chrono::seconds(20));

  // Ended on its own within the grace: the program's own status.
  EXPECT_EQ(in_child([] {
              orsane_app::install_termination_signals();
              orsane_app::end_after_termination_grace(std::chrono::seconds(5), "ended on {}");
              ::kill(::getpid(), SIGTERM);
              ::_exit(orsane_app::termination_signal() == SIGTERM ? 0 : 3);
            }),
            0);
}

// Where a child writes its standard error (a body cannot capture it).
std::string g_error_file;

// Once the results are written a signal loses nothing: past the grace the
// program ends with success and names the files, and the files stay.
TEST(TerminationSignals, OnceTheResultsAreWrittenASignalEndsWithSuccessNamingTheFiles) {
  const tavik_foundation::testing::TempDir dir("orsane-termination");
  g_error_file = (dir.path() / "stderr.txt").string();
  g_unfinished = (dir.path() / ".result.orsane.partial").string();
  std::ofstream(g_unfinished) << "half";
  EXPECT_EQ(in_child([] {
              const int error = ::open(g_error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              ::dup2(error, STDERR_FILENO);
              orsane_app::install_termination_signals();
              orsane_result_files::note_unfinished_file(g_unfinished);
              orsane_app::end_after_termination_grace(std::chrono::milliseconds(300), "ended before: {}");
              orsane_app::note_results_kept("Wrote /tmp/r/scores.csv (--export-scores)\n");
              orsane_app::note_results_kept("a second note is ignored\n");
              ::kill(::getpid(), SIGINT);
              std::this_thread::sleep_for(std::chrono::seconds(30));
              ::_exit(4);
            }),
            0);
  std::ifstream in(g_error_file);
  const std::string said{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(said,
            "Ended on SIGINT after the run's results were written; they are complete:\n"
            "Wrote /tmp/r/scores.csv (--export-scores)\n");
  // What was still being written when it ended is removed all the same.
  EXPECT_FALSE(std::filesystem::exists(g_unfinished));
}

}  // namespace
