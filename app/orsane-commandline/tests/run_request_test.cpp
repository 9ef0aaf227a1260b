// What the command line refuses before anything starts: a render size no
// device can create and a challenge combined with a run subcommand, each as an
// exit with status 2 whose message names the option; and the sizes it keeps.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "orsane_commandline/commandline.hpp"

namespace orsane_commandline {
namespace {

// Puts the program name in front, so that cases list only what a user types after it. The vector
// is a local copy, but its views point at string literals, which outlive the call.
std::expected<CommandlineOpts, CommandlineExit> parse_words(std::vector<std::string_view> words) {
  words.insert(words.begin(), "orsane");
  return parse(words);
}

TEST(CommandlineRunRequest, RefusesRenderSizesNoDeviceCreates) {
  struct Case {
    std::vector<std::string_view> words;
    // For a challenge combined with a run, this is the subcommand and not `--challenge`.
    std::string_view named;  // the option the message names
  };
  // The limits apply to the scaled size too. A base of 8192 passes alone, but scale 2 makes it
  // 16384, above 8192; 8 at 0.25 becomes 2, below 4. In those rows the message must name the
  // scale, since the base size is acceptable by itself. The last row gives the challenge as a link
  // instead of an option, and it is refused in the same way.
  const Case cases[] = {
      {{"run-custom", "--resolution-scale", "nan"}, "--resolution-scale"},
      {{"run-custom", "--resolution-scale", "inf"}, "--resolution-scale"},
      {{"run-custom", "--resolution-scale", "-inf"}, "--resolution-scale"},
      {{"run-custom", "--resolution-scale", "0"}, "--resolution-scale"},
      {{"run-custom", "--resolution-scale", "-0.5"}, "--resolution-scale"},
      {{"run-custom", "--render-resolution", "0", "720"}, "--render-resolution"},
      {{"run-custom", "--render-resolution", "1280", "0"}, "--render-resolution"},
      {{"run-custom", "--render-resolution", "-1", "-1"}, "--render-resolution"},
      {{"run-custom", "--render-resolution", "4294967295", "4294967295"}, "--render-resolution"},
      {{"run-custom", "--render-resolution", "16385", "720"}, "--render-resolution"},
      // Past what the frame draws: its mip chains above 8192, its quarter-size passes below 4.
      {{"run-custom", "--render-resolution", "16384", "720"}, "--render-resolution"},
      {{"run-custom", "--render-resolution", "8193", "720"}, "--render-resolution"},
      {{"run-custom", "--render-resolution", "3", "3"}, "--render-resolution"},
      {{"run-custom", "--render-resolution", "1280", "1"}, "--render-resolution"},
      {{"run-custom", "--render-resolution", "8192", "720", "--resolution-scale", "2"}, "--resolution-scale"},
      {{"run-custom", "--render-resolution", "8", "8", "--resolution-scale", "0.25"}, "--resolution-scale"},
      {{"run-custom", "--render-resolution", "100", "100", "--resolution-scale", "0.001"}, "--resolution-scale"},
      {{"run-custom", "--loop", "0"}, "--loop"},
      {{"--challenge", "abc123", "run-custom"}, "run-custom"},
      {{"run-official", "--challenge", "abc123"}, "run-official"},
      {{"run-custom", "orsane://challenge/abc123"}, "run-custom"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto word : c.words) line += std::string(word) + " ";
    // Names the failing command line in the output, as all rows share the same checks.
    SCOPED_TRACE(line);
    const auto parsed = parse_words(c.words);
    // Ends the whole test at the first command line wrongly accepted, because `error()` may not be
    // read from a successful result; the checks below it let later rows run.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().exit_status, 2);
    EXPECT_NE(parsed.error().message.find(c.named), std::string::npos) << parsed.error().message;
  }
}

// Covers the accepted side of the limits: 8192 and 4 are themselves allowed. Scaled by 0.5, 8192
// by 128 becomes 4096 by 64, still within range.
TEST(CommandlineRunRequest, KeepsSizesADeviceCreates) {
  const auto parsed = parse_words({"run-custom", "--render-resolution", "8192", "128", "--resolution-scale", "0.5"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  const auto& custom = std::get<CustomRunCommand>(parsed->app.command->command);
  // The base size is kept as typed, not multiplied by the scale, which stays a separate value.
  EXPECT_EQ(custom.base_render_resolution, (std::vector<std::uint32_t>{8192, 128}));
  // Exact comparison works because 0.5 has an exact binary representation.
  EXPECT_EQ(custom.resolution_scale, 0.5F);
  const auto smallest = parse_words({"run-custom", "--render-resolution", "4", "4"});
  ASSERT_TRUE(smallest.has_value()) << smallest.error().message;
  // A scale may be given without a render size, and in exponent notation.
  const auto scale_only = parse_words({"run-custom", "--resolution-scale", "5e-1"});
  ASSERT_TRUE(scale_only.has_value()) << scale_only.error().message;
  // Without a subcommand the challenge opens its screen.
  const auto challenge = parse_words({"--challenge", "abc123"});
  ASSERT_TRUE(challenge.has_value()) << challenge.error().message;
  EXPECT_EQ(challenge->app.challenge, "abc123");
}

}  // namespace
}  // namespace orsane_commandline
