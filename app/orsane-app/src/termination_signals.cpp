#include "orsane_app/termination_signals.hpp"

#include <signal.h>

#include <atomic>

namespace orsane_app {
namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

void note_signal(int number) {
  int none = 0;
  g_signal.compare_exchange_strong(none, number);
}

}  // namespace

void install_termination_signals() {
  struct sigaction action{};
  action.sa_handler = note_signal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int termination_signal() { return g_signal.load(); }

}  // namespace orsane_app
