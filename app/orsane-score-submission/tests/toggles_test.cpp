#include <gtest/gtest.h>

#include <tavik_feature_toggles/testing/registered_toggles.hpp>

#include <orsane_score_submission/hall_of_fame.hpp>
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

// The token goes to the score service's address and the hall of fame's pages
// open in the browser: neither the asset server nor the inspection server
// may point them elsewhere, only the local dev.yaml.
TEST(ScoreServiceToggles, EveryAddressIsLocalOnly) {
  const struct {
    const char* id;
    const char* name;
  } cases[] = {
      {"e14bf977eb86b1d4", "score service"},
      {"2d546e72aaaf6480", "hall-of-fame results page"},
      {"fbebc8cb9e79eaf8", "hall-of-fame content"},
      {"d77ff6e0826f1837", "hall-of-fame website"},
  };
  for (const auto& c : cases) {
    const auto visibility = tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
        c.id, [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
          return toggle != nullptr ? std::optional(toggle->visibility()) : std::nullopt;
        });
    ASSERT_TRUE(visibility.has_value()) << c.name << " is not registered";
    EXPECT_EQ(*visibility, tavik_feature_toggles::Visibility::LocalOnly) << c.name;
  }
}

}  // namespace
}  // namespace orsane_score_submission
