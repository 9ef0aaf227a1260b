// The help `orsane --help` prints: the two subcommands with their options, the
// five shown benchmark kinds, and none of the hidden options or values.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "orsane_commandline/commandline.hpp"
#include "tavik_source_root.hpp"

namespace orsane_commandline {
namespace {

// Reads the expected help from disk. `ADD_FAILURE` records a missing file but does not return, so
// the caller then compares against an empty string and fails as well.
std::string golden_help() {
  std::ifstream file(ORSANE_HELP_GOLDEN);
  if (!file) ADD_FAILURE() << "missing golden text " << ORSANE_HELP_GOLDEN.string();
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CommandlineHelp, ProgramHelpMatchesTheGoldenText) {
  const std::string kGoldenHelp = golden_help();
  const std::array<std::string_view, 2> argv{"orsane", "--help"};
  const auto parsed = parse(argv);
  // Help arrives through the error side of `parse`, with status 0. The assertion must come before
  // `error()` is read, which is not valid on a successful result.
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().exit_status, 0);
  EXPECT_EQ(parsed.error().message, kGoldenHelp);
  EXPECT_EQ(help_text(), kGoldenHelp);
}

// The comma in entries such as ",nrc" restricts the match to a word directly after a comma, so the
// same letters elsewhere in the help do not count.
TEST(CommandlineHelp, HidesDeveloperOptionsAndValues) {
  const std::string help = help_text();
  for (const std::string_view hidden :
       {"--renderer", "--mode", "--upscaler-quality-nss", "--upscaler-quality-dlss", "--model", "--fixed-timing",
        "--stop-at-frame", "--record-frames", "--frames", "--frame-sampling", "--determinism", "--all-debug-textures",
        ",nrc", ",upscaling", "900p", "1170x540", ",print", "link "}) {
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
  }
}

TEST(CommandlineHelp, SubcommandHelpListsOnlyThatSubcommand) {
  const std::array<std::string_view, 3> argv{"orsane", "run-official", "--help"};
  const auto parsed = parse(argv);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().exit_status, 0);
  EXPECT_NE(parsed.error().message.find("Perform an official benchmark run"), std::string::npos);
  // `--render-resolution` is an option of `run-custom`, so finding it here would mean the other
  // subcommand's help had leaked in.
  EXPECT_EQ(parsed.error().message.find("--render-resolution"), std::string::npos);
}

}  // namespace
}  // namespace orsane_commandline
