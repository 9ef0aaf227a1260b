/*
 * Checks that the echo of the arguments leaves out the program path and puts a blank after each
 * remaining one, and that a stream error is returned to the caller.
 */
#include "orsane_commandline/echo.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

namespace {

using orsane_commandline::echo_arguments;
using orsane_commandline::failed_parsing_message;

TEST(CommandLineEchoTest, SkipsProgramPathAndEndsEachArgumentWithABlank) {
  const struct {
    std::vector<std::string_view> argv;
    // An empty `argv` gives the same text as a lone program path, and an argument containing
    // blanks is echoed without quotes.
    const char* message;
  } cases[] = {
      {{"/usr/bin/orsane", "a", "b"}, "Failed parsing commandline arguments \"a b \""},
      {{"/usr/bin/orsane"}, "Failed parsing commandline arguments \"\""},
      {{}, "Failed parsing commandline arguments \"\""},
      {{"orsane", "--gpu", "name with spaces"}, "Failed parsing commandline arguments \"--gpu name with spaces \""},
  };
  for (const auto& c : cases) EXPECT_EQ(failed_parsing_message(c.argv), c.message);
}

TEST(CommandLineEchoTest, StopsAtTheFirstFailedWrite) {
  std::ostringstream out;
  // Set before the first write, so nothing reaches the buffer.
  out.setstate(std::ios::badbit);
  const std::array<std::string_view, 3> argv{"orsane", "a", "b"};
  const auto result = echo_arguments(argv, out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::io_error);
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
