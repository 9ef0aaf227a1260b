#include <gtest/gtest.h>

#include <tavik_feature_toggles/testing/registered_toggles.hpp>

#include <orsane_score_submission/service.hpp>

namespace orsane_score_submission {
namespace {

TEST(ScoreServiceToggles, BothAddressesAreRegisteredWithTheirRetailValues) {
  const tavik_feature_toggles::testing::ExpectedToggle expected[] = {
      {"e14bf977eb86b1d4", "std::string", R"("https://api-dev.orsane.example")"},
      {"2d546e72aaaf6480", "std::string", R"("https://www.orsane.example/hall-of-fame-results?id")"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
}  // namespace orsane_score_submission
