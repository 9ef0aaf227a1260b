#include "orsane_app/termination_signals.hpp"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace orsane_app {
namespace {

// Tools that stop a program often deliver one request twice: `timeout` sends
// the signal to its child and again to the child's process group. A repeat
// this soon after the first is the same request, not a user insisting.
constexpr std::int64_t kRepeatWindowNs = 1'000'000'000;

std::atomic<int> g_signal{0};
std::atomic<std::int64_t> g_first_at_ns{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void note_signal(int number) {
  const std::int64_t now = monotonic_ns();
  int none = 0;
  if (g_signal.compare_exchange_strong(none, number)) {
    g_first_at_ns.store(now);
    return;
  }
  if (now - g_first_at_ns.load() < kRepeatWindowNs) return;
  // Asked again later: the program no longer responds, so end it as the
  // default action would.
  ::signal(number, SIG_DFL);
  ::raise(number);
}

}  // namespace

void install_termination_signals() {
  struct sigaction action{};
  action.sa_handler = note_signal;
  action.sa_flags = SA_RESTART;
  // Neither handler runs inside the other, so the first signal's time is
  // stored before a second one reads it.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int termination_signal() { return g_signal.load(); }

}  // namespace orsane_app
