#include "orsane_app/termination_signals.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "orsane_result_files/unfinished_files.hpp"

namespace orsane_app {
namespace {

// Tools that stop a program often deliver one request twice: `timeout` sends
// the signal to its child and again to the child's process group. A repeat
// this soon after the first is the same request, not a user insisting.
constexpr std::int64_t kRepeatWindowNs = 1'000'000'000;

// What the handler tells the deadline thread.
constexpr char kSignalled = 's';
constexpr char kInsisted = 'i';
constexpr char kStop = 'q';

std::atomic<int> g_signal{0};
std::atomic<std::int64_t> g_first_at_ns{0};
// What the run's results became once they are all written; null before.
std::atomic<const std::string*> g_results_kept{nullptr};
// The write end of the deadline thread's pipe, -1 while there is none.
std::atomic<int> g_deadline_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// write(2) is async-signal-safe; errno is the interrupted code's.
bool tell_deadline(char what) {
  const int fd = g_deadline_fd.load();
  if (fd < 0) return false;
  const int saved = errno;
  (void)!::write(fd, &what, 1);
  errno = saved;
  return true;
}

void note_signal(int number) {
  const std::int64_t now = monotonic_ns();
  int none = 0;
  if (g_signal.compare_exchange_strong(none, number)) {
    g_first_at_ns.store(now);
    tell_deadline(kSignalled);
    return;
  }
  if (now - g_first_at_ns.load() < kRepeatWindowNs) return;
  // Asked again later: the program no longer responds. With a deadline its
  // thread ends it at once and tidies up; without one the default action does.
  if (tell_deadline(kInsisted)) return;
  ::signal(number, SIG_DFL);
  ::raise(number);
}

std::string_view signal_name(int number) { return number == SIGINT ? "SIGINT" : "SIGTERM"; }

// Waits up to `timeout` for a byte; the byte, or 0 when none came.
char read_byte(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 ? byte : 0;
  }
}

[[noreturn]] void end_now(const std::string& message) {
  orsane_result_files::remove_unfinished_files();
  const std::string* kept = g_results_kept.load();
  const std::string line = kept != nullptr
                               ? fmt::format("Ended on {} after the run's results were written; they are complete:\n{}",
                                             signal_name(termination_signal()), *kept)
                               : fmt::format(fmt::runtime(message), signal_name(termination_signal())) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  // No destructors and no exit handlers: the threads they would wait for
  // are the ones that did not finish in time.
  ::_exit(kept != nullptr ? 0 : kTerminatedExitStatus);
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

void end_after_termination_grace(std::chrono::milliseconds grace, std::string message) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The reader blocks in poll, not in read.
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) & ~O_NONBLOCK);
  // The thread owns the process's end, so it waits on nothing the other
  // threads hold for long: it sleeps, reads its pipe and removes files under
  // the unfinished-files list's lock alone.
  std::thread([read_end = ends[0], grace, message = std::move(message)] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const char first = read_byte(read_end, -1);
    if (first == 0 || first == kStop) return;  // the pipe broke, or no deadline is wanted
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      const char next = read_byte(read_end, static_cast<int>(left));
      if (next == kStop) return;
      if (next == kInsisted) break;
    }
    end_now(message);
  }).detach();
  g_deadline_fd.store(ends[1]);
  // A signal that came before the thread listened.
  if (termination_signal() != 0) tell_deadline(kSignalled);
}

void note_results_kept(std::string written) {
  // Kept for the life of the process: the deadline thread may read it as it ends the process.
  auto* text = new std::string(std::move(written));
  const std::string* none = nullptr;
  if (!g_results_kept.compare_exchange_strong(none, text)) delete text;
}

bool results_kept() { return g_results_kept.load() != nullptr; }

void end_termination_grace() {
  // The write end stays open: a handler that loaded it just before may still
  // write to it, and a closed number could by then name another file.
  const int fd = g_deadline_fd.exchange(-1);
  if (fd < 0) return;
  const char stop = kStop;
  (void)!::write(fd, &stop, 1);
}

}  // namespace orsane_app
