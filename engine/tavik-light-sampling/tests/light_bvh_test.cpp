// The light BVH's buffer sizes, hash capacity and pass list from the light
// count b and the sources given, and the words of its empty scene extent.
#include "tavik_light_sampling/light_bvh.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavik_light_sampling {
namespace {

// Checks the planning side of the light BVH on the CPU, without a device. A plan is made from the
// light count and the available sources, and the pass list is derived from that plan, so the tests
// cover the sizes first, then the rejected combinations, then the passes. The last test covers the
// encoding of the scene extent.
TEST(LightBvhPlan, SizesEveryBufferFromTheLightCount) {
  struct Case {
    std::uint64_t b;
    bool cluster_world, work_list, light_list;
    LightBvhPlan expected;
  };
  using S = LightBvhSource;
  // The second number is the light count over 64, rounded up: 64 lights give 1 and 65 give 2.
  // Without lights the source is Nothing even when one is offered, and some sizes keep a nonzero
  // minimum.
  const Case cases[] = {
      {0, false, false, false, {0, 0, S::Nothing, 0, 0, 120, 0, 32, 8, 0, 0, 0}},
      {0, true, true, false, {0, 0, S::Nothing, 0, 0, 120, 0, 32, 8, 0, 0, 0}},
      {1, true, true, false, {1, 1, S::Clusters, 60, 4, 240, 64, 32, 8, 8, 12, 4}},
      {64, false, false, true, {64, 1, S::LightList, 3840, 256, 7800, 4096, 2048, 512, 512, 0, 256}},
      {65, false, false, true, {65, 2, S::LightList, 3900, 260, 7920, 4160, 2080, 520, 520, 0, 260}},
      {65, false, false, false, {65, 2, S::Nothing, 3900, 260, 7920, 4160, 32, 8, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_light_bvh(c.b, c.cluster_world, c.work_list, c.light_list), c.expected) << c.b;
  }
}

TEST(LightBvhPlan, AClusterWorldWithoutItsWorkListStopsTheBuild) {
  // A light list does not make up for the missing work list. EXPECT_DEATH runs each call in a
  // child process, so the second check still runs.
  EXPECT_DEATH(plan_light_bvh(5, true, false, true), "cluster light build requires an emissive work list");
  EXPECT_DEATH(plan_light_bvh(5, false, true, false), "needs a light list");
}

std::vector<std::string> bvh_pass_names(const std::vector<CdfPass>& passes) {
  std::vector<std::string> names;
  for (const CdfPass& pass : passes) names.push_back(pass.name);
  return names;
}

TEST(LightBvhPasses, RecordTheZeroPassAlwaysAndTheBuildOnlyWithASource) {
  EXPECT_EQ(bvh_pass_names(light_bvh_passes(plan_light_bvh(0, true, true, false), 3)),
            (std::vector<std::string>{"LiBVH Hash Table Zero"}));
  const auto clusters = light_bvh_passes(plan_light_bvh(65, true, true, false), 3);
  EXPECT_EQ(bvh_pass_names(clusters),
            (std::vector<std::string>{"LiBVH Hash Table Zero", "LiBVH - Resolve Emissive Cluster Lights",
                                      "LiBVH - Generate Morton Codes", "LiBVH - Build Node Hierarchy",
                                      "LiBVH - Refit Node Hierarchy"}));
  EXPECT_EQ(clusters[1].groups[0], 3u) << "one group per work-list entry";
  // 65 lights need a second group of 64.
  EXPECT_EQ(clusters[4], CdfPass::direct("LiBVH - Refit Node Hierarchy", "refit_lbvh", 2));
  // With a light list, leaf bounds take the place of resolving clusters, and the work-list count
  // of 0 plays no part in the groups checked here.
  const auto list = light_bvh_passes(plan_light_bvh(64, false, false, true), 0);
  EXPECT_EQ(list[1], CdfPass::direct("LiBVH - Generate Leaf Bounds", "generate_leaf_bounds", 1));
  EXPECT_EQ(list[2], CdfPass::direct("LiBVH - Generate Morton Codes", "generate_morton_codes", 1));
}

TEST(LightBvhExtent, StartsAsAnEmptyBox) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // The first three words are the minimum and the last three the maximum. With infinities the
  // wrong way round, the first point merged in replaces both.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(light_bvh_extent_value(kLightBvhEmptyExtent[k]), kInfinity) << k;
    EXPECT_EQ(light_bvh_extent_value(kLightBvhEmptyExtent[3 + k]), -kInfinity) << k;
  }
  // The unsigned order of the words is the order of the floats they stand for.
  EXPECT_EQ(light_bvh_extent_value(0x80000000u), 0.0f);
  // A non-negative float has its sign bit set: 1.0f is 0x3F800000 and becomes 0xBF800000.
  EXPECT_EQ(light_bvh_extent_value(0xBF800000u), 1.0f);
  // A negative float has all its bits inverted: -1.0f is 0xBF800000 and becomes 0x407FFFFF, below
  // the word for zero.
  EXPECT_EQ(light_bvh_extent_value(0x407FFFFFu), -1.0f);
}

}  // namespace
}  // namespace tavik_light_sampling
