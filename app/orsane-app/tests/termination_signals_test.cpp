// SIGINT and SIGTERM end the program through the frame loop: a request
// delivered twice at once (as `timeout` does, to the child and to its group)
// is noted once and never kills the process, while one a while later ends a
// program that no longer responds. Each case runs in a child process, since
// the handlers are process-wide.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "orsane_app/termination_signals.hpp"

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

}  // namespace
