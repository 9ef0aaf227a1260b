/*
 * Tests level filtering, the single-logger rule, echoing to stderr and the level names through the
 * log macros. Records are read back from the capture logger that capture_logs() returns, and a
 * counter in a custom formatter shows whether a message's arguments were formatted at all.
 */
#include "tavik_foundation/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tavik_foundation/testing/log_capture.hpp"

namespace {

using tavik_foundation::log::Level;
using tavik_foundation::log::LevelFilter;

// Raised by the formatter below; the level test sets it to 0 before logging.
int g_formatted = 0;
struct CountsFormatting {};

}  // namespace

// A specialisation of fmt::formatter cannot be declared inside the unnamed namespace, so that
// namespace is closed before it and reopened after. The int base supplies parse().
template <>
struct fmt::formatter<CountsFormatting> : fmt::formatter<int> {
  auto format(CountsFormatting, fmt::format_context& ctx) const {
    ++g_formatted;
    return fmt::format_to(ctx.out(), "counted");
  }
};

namespace {

TEST(LogTest, MaximumLevelGatesFormattingAndDelivery) {
  auto& capture = tavik_foundation::testing::capture_logs();
  // Drops records left by earlier logging, since the test counts them and reads them by position.
  capture.clear();
  g_formatted = 0;

  tavik_foundation::log::set_max_level(LevelFilter::Warn);
  TAVIK_INFO("tavik_test", "dropped {}", CountsFormatting{});
  TAVIK_WARN("tavik_test", "kept {}", CountsFormatting{});
  tavik_foundation::log::set_max_level(LevelFilter::Trace);
  TAVIK_TRACE("tavik_test::inner", "trace {}", 1);

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  // Two calls pass a CountsFormatting but only the warning counts, so the dropped info message
  // never reached its formatter.
  EXPECT_EQ(g_formatted, 1);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].message, "kept counted");
  EXPECT_EQ(records[1].target, "tavik_test::inner");
  EXPECT_EQ(records[1].message, "trace 1");
}

TEST(LogTest, SecondLoggerIsRefused) {
  // Called first so that a logger is already in place when set_logger is tried.
  tavik_foundation::testing::capture_logs();
  EXPECT_FALSE(tavik_foundation::log::set_logger(std::make_unique<tavik_foundation::testing::CaptureLogger>()));
}

// A death test sees only what the dying child wrote to stderr, so the capture
// logger can echo records there; with echo off (the default) it writes nothing.
TEST(LogDeathTest, CaptureEchoesRecordsToStderrOnlyWhenAsked) {
  // The first record is logged before echo is switched on, so it must be absent from stderr. The
  // abort supplies the death the macro requires, as logging alone does not end the process.
  EXPECT_DEATH(
      {
        auto& capture = tavik_foundation::testing::capture_logs();
        TAVIK_INFO("tavik_test", "kept quiet");
        capture.set_echo_to_stderr(true);
        TAVIK_WARN("tavik_test::inner", "echoed {}", 1);
        std::abort();
      },
      testing::AllOf(testing::HasSubstr("[WARN tavik_test::inner] echoed 1\n"),
                     testing::Not(testing::HasSubstr("kept quiet"))));
}

TEST(LogTest, LevelNames) {
  EXPECT_EQ(tavik_foundation::log::level_name(Level::Error), "ERROR");
  EXPECT_EQ(tavik_foundation::log::level_name(Level::Warn), "WARN");
  EXPECT_EQ(tavik_foundation::log::level_name(Level::Trace), "TRACE");
}

}  // namespace
