/*
 * Checks what a panic prints and that it ends the process, for direct panics, failed assertions
 * and replaced hooks. Each EXPECT_DEATH body runs in a child process whose stderr is matched
 * against a regular expression, so hooks and thread names set there never reach the other tests.
 * Assertions that hold are checked in the test process itself.
 */
#include "tavik_foundation/panic.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "tavik_foundation/thread.hpp"

namespace {

using tavik_foundation::PanicInfo;

TEST(PanicDeathTest, DefaultHookReportsThreadLocationAndMessage) {
  EXPECT_DEATH(tavik_panic("the frame index went backwards"),
               "thread 'main' panicked at .*panic_test\\.cpp:[0-9]+:[0-9]+:\nthe frame index went backwards");
}

TEST(PanicDeathTest, NamedAndUnnamedThreads) {
  // The panic ends the whole child from inside the thread, so join() is not expected to return; it
  // keeps the main thread from destroying a joinable std::thread, which would call std::terminate.
  EXPECT_DEATH(
      {
        std::thread([] {
          tavik_foundation::set_current_thread_name("RenderLoop Render Thread");
          TAVIK_PANIC("value {}", 42);
        }).join();
      },
      "thread 'RenderLoop Render Thread' panicked at .*\nvalue 42");
  EXPECT_DEATH({ std::thread([] { tavik_panic("x"); }).join(); }, "thread '<unnamed thread>' panicked");
}

// fail is a plain function pointer, so the lambdas in the table cannot capture and build their
// operands inside. expected is a regular expression, which is why plus signs and parentheses are
// escaped.
struct AssertCase {
  const char* name;
  void (*fail)();
  const char* expected;
};

TEST(PanicDeathTest, AssertionMessages) {
  const AssertCase cases[] = {
      {"plain",
       [] {
         // 60 + 8 = 68 exceeds 64, so the condition is false. The report shows the source text of
         // the condition, not its values.
         const int offset = 60, size = 8;
         TAVIK_ASSERT(offset + size <= 64);
       },
       "assertion failed: offset \\+ size <= 64"},
      {"with message", [] { TAVIK_ASSERT(1 == 2, "custom {}", "text"); }, "\ncustom text\n"},
      {"not equal",
       [] {
         const std::uint64_t id = std::numeric_limits<std::uint64_t>::max();
         TAVIK_ASSERT_NE(id, std::numeric_limits<std::uint64_t>::max(), "Id has to be < usize::MAX");
       },
       "assertion `left != right` failed: Id has to be < usize::MAX\n  left: 18446744073709551615\n right: "
       "18446744073709551615"},
      {"equal without message", [] { TAVIK_ASSERT_EQ(1, 2); },
       "assertion `left == right` failed\n  left: 1\n right: 2"},
      {"out of bounds", [] { tavik_foundation::panic_index_out_of_bounds(7, 3); },
       "index out of bounds: the len is 3 but the index is 7"},
      {"missing value", [] { tavik_foundation::panic_missing_value(); }, "called `unwrap\\(\\)` on a missing value"},
  };
  for (const AssertCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.fail(), c.expected);
  }
}

TEST(PanicTest, PassingAssertionsDoNothing) {
  TAVIK_ASSERT(true);
  TAVIK_ASSERT_EQ(3, 3, "never shown {}", 1);
  TAVIK_ASSERT_NE(3, 4);
  EXPECT_FALSE(tavik_foundation::is_panicking());
}

TEST(PanicDeathTest, ChainedHooksRunNewestFirstWhilePanicking) {
  // The new hook holds the one it replaced and calls it last, so its own line comes before the
  // default report. Without that call the default report would not appear. The message is printed
  // with an explicit length, so it need not end in a null.
  EXPECT_DEATH(
      {
        auto previous = tavik_foundation::take_panic_hook();
        tavik_foundation::set_panic_hook([previous](const PanicInfo& info) {
          std::fprintf(stderr, "outer hook sees panicking=%d message=%.*s\n", tavik_foundation::is_panicking(),
                       static_cast<int>(info.message.size()), info.message.data());
          previous(info);
        });
        tavik_panic("boom");
      },
      "outer hook sees panicking=1 message=boom\nthread 'main' panicked at .*\nboom");
}

TEST(PanicDeathTest, PanicInsideHookAbortsWithoutRecursion) {
  // The hook itself panics while the first panic is being handled. The nested one must end the
  // process with a single line; running the hook again would recurse without end.
  EXPECT_DEATH(
      {
        tavik_foundation::set_panic_hook([](const PanicInfo&) { tavik_panic("second"); });
        tavik_panic("first");
      },
      "panicked while processing a panic: second");
}

}  // namespace
