/*
 * Pins the text form of a version and the exact JSON text of a build record, including member
 * order.
 */
#include "tavik_build_info/build_info.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace {

using tavik_build_info::BuildInfo;
using tavik_build_info::Version;

TEST(VersionTest, TextForm) {
  // The largest value in all three parts shows that they print as unsigned numbers without being
  // cut.
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const struct {
    Version version;
    const char* text;
  } cases[] = {
      {Version{12, 0, 3}, "12.0.3"},
      {Version::default_engine(), "0.1.0"},
      {Version{kMax, kMax, kMax}, "4294967295.4294967295.4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.version), c.text);
}

TEST(BuildInfoTest, JsonKeepsDeclarationOrderAndWritesEmptyTexts) {
  BuildInfo info;
  info.version = Version{1, 2, 3};
  info.commit = "abc123";
  info.has_uncommitted_changes = true;

  // Comparing the dumped text, not parsed objects, makes member order count; unset texts must
  // appear as "" rather than be left out.
  EXPECT_EQ(tavik_build_info::to_json(info).dump(),
            R"({"version":{"major":1,"minor":2,"patch":3},"datetime":"","commit":"abc123","commit_datetime":"",)"
            R"("branch":"","author":"","profile":"","build_environment":"","has_uncommitted_changes":true})");
}

}  // namespace
