#pragma once
// The one panic facility of the engine and the application. A broken invariant
// calls `tavik_panic` (or fails a `TAVIK_ASSERT*`): the message goes to the
// installed panic hook (stderr by default; the program points it at its crash
// dialog and crash report, and logging chains a hook that writes the log), then
// the process aborts. Panics never return and never unwind.
//
// Thread safety: hooks may be taken and installed from any thread; a panic runs
// the hook on the panicking thread.

#include <fmt/core.h>

#include <cstddef>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace tavik_foundation {

struct PanicInfo {
  std::string_view message;
  std::source_location location;
  std::string_view thread_name;  // "<unnamed thread>" for threads without a name
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Removes the installed hook and returns it, leaving the default hook (which
// prints the panic to stderr) in its place. To chain, take the current hook and
// install a new one that calls it.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// The stderr report: "thread '<name>' panicked at <file>:<line>:<column>:\n<message>".
void default_panic_hook(const PanicInfo& info);

// True on the current thread while a panic it raised is being reported, so code
// run from a hook can avoid raising a second panic.
bool is_panicking();

[[noreturn]] void panic_index_out_of_bounds(std::size_t index, std::size_t len,
                                            std::source_location location = std::source_location::current());
[[noreturn]] void panic_missing_value(std::source_location location = std::source_location::current());

namespace detail {
[[noreturn]] void assert_failed(std::string_view message, std::source_location location);
[[noreturn]] void assert_compare_failed(std::string_view op, std::string_view left, std::string_view right,
                                        std::string_view message, std::source_location location);

template <typename T>
std::string debug_text(const T& value) {
  if constexpr (fmt::is_formattable<T>::value) {
    return fmt::format("{}", value);
  } else {
    return "<value>";
  }
}
}  // namespace detail

}  // namespace tavik_foundation

[[noreturn]] void tavik_panic(std::string_view message,
                              std::source_location location = std::source_location::current());

// TAVIK_PANIC("text {}", value): formats, then panics.
#define TAVIK_PANIC(...) ::tavik_panic(::fmt::format(__VA_ARGS__), ::std::source_location::current())

// TAVIK_ASSERT(cond) panics with "assertion failed: cond"; TAVIK_ASSERT(cond, "text {}", v)
// panics with the formatted text.
#define TAVIK_ASSERT(cond, ...)                                                                              \
  do {                                                                                                       \
    if (!(cond)) [[unlikely]] {                                                                              \
      ::tavik_foundation::detail::assert_failed(                                                             \
          ::tavik_foundation::detail::assert_message("assertion failed: " #cond __VA_OPT__(, ) __VA_ARGS__), \
          ::std::source_location::current());                                                                \
    }                                                                                                        \
  } while (false)

// TAVIK_ASSERT_EQ / TAVIK_ASSERT_NE(left, right [, "text {}", v]) panic with
// "assertion `left == right` failed: text\n  left: <left>\n right: <right>".
#define TAVIK_ASSERT_EQ(left, right, ...) TAVIK_DETAIL_ASSERT_CMP(==, left, right __VA_OPT__(, ) __VA_ARGS__)
#define TAVIK_ASSERT_NE(left, right, ...) TAVIK_DETAIL_ASSERT_CMP(!=, left, right __VA_OPT__(, ) __VA_ARGS__)

#define TAVIK_DETAIL_ASSERT_CMP(op, left, right, ...)                                \
  do {                                                                               \
    const auto& tavik_left_ = (left);                                                \
    const auto& tavik_right_ = (right);                                              \
    if (!(tavik_left_ op tavik_right_)) [[unlikely]] {                               \
      ::tavik_foundation::detail::assert_compare_failed(                             \
          #op, ::tavik_foundation::detail::debug_text(tavik_left_),                  \
          ::tavik_foundation::detail::debug_text(tavik_right_),                      \
          ::tavik_foundation::detail::assert_message("" __VA_OPT__(, ) __VA_ARGS__), \
          ::std::source_location::current());                                        \
    }                                                                                \
  } while (false)

namespace tavik_foundation::detail {
inline std::string assert_message(std::string_view fallback) { return std::string(fallback); }
template <typename... Args>
std::string assert_message(std::string_view, fmt::format_string<Args...> format, Args&&... args) {
  return fmt::format(format, std::forward<Args>(args)...);
}
}  // namespace tavik_foundation::detail
