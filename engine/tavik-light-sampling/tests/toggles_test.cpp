#include "tavik_light_sampling/toggles.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(LightSamplingToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"29bbabac28a86db1", "bool", "false"},
      {"71cc393707a7ef76", "bool", "false"},
      {"5739b20f02888700", "usize", "1000000"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(LightSamplingToggles, ClusterSizeTakesTheWholeSizeRange) {
  using tavik_feature_toggles::Json;
  using tavik_light_sampling::kClusterSize;
  ASSERT_TRUE(kClusterSize->set_from_json(Json::parse("18446744073709551615")));
  EXPECT_EQ(std::size_t{kClusterSize.get()}, std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(kClusterSize->current_json().dump(), "18446744073709551615");
  for (const char* refused : {"-1", "1.5"}) {
    EXPECT_FALSE(kClusterSize->set_from_json(Json::parse(refused))) << refused;
  }
  EXPECT_EQ(std::size_t{kClusterSize.get()}, std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(kClusterSize->json_schema(), Json::parse(R"({"type": "integer", "format": "uint", "minimum": 0})"));
  kClusterSize.set(1000000);
}

}  // namespace
