/*
 * Turns a failed check into a report and an abort. The assertion and index helpers only build a
 * message; they end in `tavik_panic`, which copies the installed hook, calls it with the message,
 * location and thread name, and aborts. One mutex guards the hook, and a per-thread depth tells a
 * panic raised inside a hook from a first one.
 */
#include "tavik_foundation/panic.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tavik_foundation/thread.hpp"

namespace tavik_foundation {
namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A function-local static, like the mutex, so a panic during another unit's static initialisation
// still finds it constructed.
PanicHook& installed_hook() {
  static PanicHook hook = default_panic_hook;
  return hook;
}

// Never lowered, since a panic ends in abort.
thread_local int t_panic_depth = 0;

void write_stderr(std::string_view text) {
  // Raw write: a panic must be reported even when stdio is in a bad state.
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

PanicHook take_panic_hook() {
  std::lock_guard lock(hook_mutex());
  PanicHook previous = std::move(installed_hook());
  // The slot was moved from, so it is refilled; a panic must find a callable hook there.
  installed_hook() = default_panic_hook;
  return previous;
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  // An empty hook means the default one, which keeps the slot callable.
  installed_hook() = hook ? std::move(hook) : PanicHook(default_panic_hook);
}

void default_panic_hook(const PanicInfo& info) {
  write_stderr(fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", info.thread_name, info.location.file_name(),
                           info.location.line(), info.location.column(), info.message));
}

bool is_panicking() { return t_panic_depth > 0; }

void panic_index_out_of_bounds(std::size_t index, std::size_t len, std::source_location location) {
  tavik_panic(fmt::format("index out of bounds: the len is {} but the index is {}", len, index), location);
}

void panic_missing_value(std::source_location location) {
  tavik_panic("called `unwrap()` on a missing value", location);
}

namespace detail {

void assert_failed(std::string_view message, std::source_location location) { tavik_panic(message, location); }

void assert_compare_failed(std::string_view op, std::string_view left, std::string_view right, std::string_view message,
                           std::source_location location) {
  std::string text = fmt::format("assertion `left {} right` failed", op);
  if (!message.empty()) text += fmt::format(": {}", message);
  text += fmt::format("\n  left: {}\n right: {}", left, right);
  tavik_panic(text, location);
}

}  // namespace detail
}  // namespace tavik_foundation

void tavik_panic(std::string_view message, std::source_location location) {
  using namespace tavik_foundation;
  // The first panic on a thread sees 0 and goes on; one raised by its hook sees 1 and must not
  // call the hook again, or it could recurse without end.
  if (t_panic_depth++ > 0) {
    // A hook panicked: report the nested message plainly and stop.
    write_stderr(fmt::format("panicked while processing a panic: {}\naborting\n", message));
    std::abort();
  }
  PanicHook hook;
  {
    // The lock covers the copy only: a hook that itself takes or sets the hook would otherwise
    // deadlock on this non-recursive mutex.
    std::lock_guard lock(hook_mutex());
    hook = installed_hook();
  }
  const std::string_view name = current_thread_name();
  hook(PanicInfo{message, location, name.empty() ? std::string_view("<unnamed thread>") : name});
  std::abort();
}
