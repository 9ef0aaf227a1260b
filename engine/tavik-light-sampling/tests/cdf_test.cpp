// The CDF hierarchy's sizes and pass lists, computed on the CPU from the
// cluster size N and the triangle count t, and the cluster-size toggle.
#include "tavik_light_sampling/cdf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_light_sampling/pass_names.hpp"

namespace tavik_light_sampling {
namespace {

// The third number is t / n rounded up, so 1000001 triangles in clusters of 1000000 need 2. The
// fifth is n / 32 rounded up, and the seventh adds up all levels of repeated division by 32: 31250
// + 977 + 31 + 1 = 32259 in four levels. The last is one more than the sum without the first
// level: 977 + 31 + 1 + 1 = 1010.
TEST(CdfHierarchySizes, FollowTheClusterSizeAndTriangleCount) {
  struct Case {
    std::uint64_t n, t;
    CdfHierarchySizes expected;
  };
  const Case cases[] = {
      {1000000, 0, {1000000, 0, 0, 1, 31250, 4, 32259, 1010}},
      {1000000, 1000000, {1000000, 1000000, 1, 1, 31250, 4, 32259, 1010}},
      {1000000, 1000001, {1000000, 1000001, 2, 3, 31250, 4, 32259, 1010}},
      {32, 5, {32, 5, 1, 1, 1, 1, 1, 1}},
      {1024, 3000, {1024, 3000, 3, 4, 32, 2, 33, 2}},
      {1025, 1, {1025, 1, 1, 1, 33, 3, 36, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_cdf_hierarchy(c.n, c.t), c.expected) << c.n << " " << c.t;
}

// The counts sit on both sides of a level change: 32 lights fit one group, 33 need two groups and
// a second level. For 1056 the levels hold 33, 2 and 1 words, so they start at 0, 33 and 35 and
// take 36 words; the atomics are 2 + 1 + 1 = 4.
TEST(MeshLightCdfSizes, ReduceWithFanOut32) {
  struct Case {
    std::uint32_t n;
    std::uint32_t groups, depth;
    std::vector<std::uint32_t> offsets;
    std::uint32_t atomics, tree_words;
  };
  const Case cases[] = {
      {1, 1, 1, {0}, 1, 1},      {32, 1, 1, {0}, 1, 1},         {33, 2, 2, {0, 2}, 2, 3},
      {100, 4, 2, {0, 4}, 2, 5}, {1000, 32, 2, {0, 32}, 2, 33}, {1056, 33, 3, {0, 33, 35}, 4, 36},
  };
  for (const Case& c : cases) {
    const MeshLightCdfSizes sizes = plan_mesh_light_cdf(c.n, 32);
    MeshLightCdfConstants expected{.num_mesh_lights = c.n, .num_thread_groups = c.groups, .tree_depth = c.depth};
    // Only the levels in use are listed in a case; the offsets after them keep their initial
    // values in the expected constants.
    std::copy(c.offsets.begin(), c.offsets.end(), expected.level_offsets.begin());
    EXPECT_EQ(sizes.constants, expected) << c.n;
    EXPECT_EQ(sizes.atomic_count, c.atomics) << c.n;
    EXPECT_EQ(sizes.tree_words, c.tree_words) << c.n;
  }
}

// Reduces passes to their names in recording order, repeats included, so the test below can
// compare whole sequences.
std::vector<std::string> pass_names(const std::vector<CdfPass>& passes) {
  std::vector<std::string> names;
  for (const CdfPass& pass : passes) names.push_back(pass.name);
  return names;
}

// The cluster source drops the tree and CDF passes when there are no triangles, but mesh lights
// keep one pair even then. Without any mesh light, or with no source, just the setup pass is left.
TEST(CdfHierarchyPasses, RecordTwoPassesPerCdfOnlyWhenTheSourceHasTriangles) {
  const std::string resolve = "Cluster CDF - Resolve Emissive Lights", setup = "CDF Write Indirect Args",
                    tree = "CDF Tree Generation", cdf = "CDF Generation",
                    normalize = "Hierarchy weight CDF - Normalize", build = "Hierarchy weight CDF - Build",
                    zero = "Mesh Light atomic_buffer Zero Pass", light_tree = "Mesh Light Tree Generation",
                    light_cdf = "Mesh Light CDF Generation";
  struct Case {
    std::uint64_t t;
    CdfSource source;
    std::uint32_t mesh_lights;
    std::vector<std::string> names;
  };
  // With clusters of 1000, 1001 triangles need two CDFs but record three tree and CDF pairs, just
  // as the size table above has 3 next to a count of 2.
  const std::uint64_t n = 1000;
  const Case cases[] = {
      {0, CdfSource::Clusters, 0, {resolve, setup}},
      {n, CdfSource::Clusters, 0, {resolve, setup, tree, cdf, normalize, build}},
      {n + 1, CdfSource::Clusters, 0, {resolve, setup, tree, cdf, tree, cdf, tree, cdf, normalize, build}},
      {0, CdfSource::MeshLights, 3, {zero, light_tree, light_cdf, setup, tree, cdf, normalize, build}},
      {n, CdfSource::MeshLights, 0, {setup}},
      {n, CdfSource::Nothing, 0, {setup}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pass_names(cdf_hierarchy_passes(plan_cdf_build(n, c.t, c.source, c.mesh_lights), 7)), c.names)
        << c.t << " " << static_cast<int>(c.source);
  }
}

TEST(CdfHierarchyPasses, CarryTheirPipelinesPushWordsAndDispatches) {
  const CdfBuildPlan plan = plan_cdf_build(1000, 1001, CdfSource::Clusters, 0);
  // The cluster source plans with one mesh light although 0 was passed in.
  EXPECT_EQ(plan.num_mesh_lights, 1u);
  const std::vector<CdfPass> passes = cdf_hierarchy_passes(plan, 7);
  // Ten passes: resolve, setup, three pairs of tree and CDF, normalize and build. Index 6 is
  // therefore the tree pass of the third pair and index 7 its CDF pass.
  ASSERT_EQ(passes.size(), 10u);
  EXPECT_EQ(passes[0], CdfPass::direct("Cluster CDF - Resolve Emissive Lights", "resolve_emissive_cluster_lights", 7));
  EXPECT_EQ(passes[1], CdfPass::direct("CDF Write Indirect Args", "write_indirect_args", 1, {1, 1000, 2}));
  // The offset 24 is pair index 2 times the 12 bytes of one indirect argument record. The 33 is
  // the tree size for 1000 triangles per cluster, 32 + 1.
  EXPECT_EQ(passes[6], CdfPass::indirect("CDF Tree Generation", "tree_generation", 32, {2, 2, 33}, 24));
  EXPECT_EQ(passes[7], CdfPass::indirect("CDF Generation", "cdf_generation", 0, {2, 33}, 24));
  EXPECT_EQ(passes[9].groups, (std::array<std::uint32_t, 3>{1, 1, 1}));

  // Mesh lights past N are left out; with no triangle the hierarchy passes dispatch nothing.
  const CdfBuildPlan lights = plan_cdf_build(32, 0, CdfSource::MeshLights, 100);
  EXPECT_EQ(lights.num_mesh_lights, 32u);
  // Has to stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(lights.mesh_light_cdf);
  EXPECT_EQ(lights.mesh_light_cdf->constants.num_mesh_lights, 32u);
  const std::vector<CdfPass> light_passes = cdf_hierarchy_passes(lights, 0);
  EXPECT_EQ(light_passes[1].groups, (std::array<std::uint32_t, 3>{1, 1, 1}));
  // Index 4 is the first hierarchy tree pass here: the counter clear, the two mesh light passes
  // and the setup come before it.
  EXPECT_EQ(light_passes[4].permutation, 0u);
  EXPECT_EQ(light_passes.back().groups, (std::array<std::uint32_t, 3>{0, 1, 1}));
}

// The toggle is shared state, so this test sets it several times and puts the default back at the
// end.
TEST(CdfClusterSize, ZeroActsAsTheDefaultWithOneWarning) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The captured log is shared as well; records left by earlier tests would spoil the count below.
  logs.clear();
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{64});
  EXPECT_EQ(max_triangles_per_cdf(), 64u);
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{0});
  EXPECT_EQ(max_triangles_per_cdf(), kDefaultMaxTrianglesPerCdf);
  // The second read with the same zero value must not warn again, which the record count of
  // exactly one checks.
  EXPECT_EQ(max_triangles_per_cdf(), kDefaultMaxTrianglesPerCdf);
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, tavik_foundation::log::Level::Warn);
  // Later tests in the same process would otherwise still see the zero.
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{kDefaultMaxTrianglesPerCdf});
}

}  // namespace
}  // namespace tavik_light_sampling

namespace tavik_light_sampling {
namespace {

TEST(CdfHierarchyPasses, UseExactlyThePublishedNames) {
  // Sets, because a pass name repeats for each CDF: 1000 triangles in clusters of 64 need 16 of
  // them.
  std::set<std::string> passes;
  std::set<std::string_view> pipelines;
  // The cluster source is left out, so its resolve pass is not part of this comparison.
  for (const CdfSource source : {CdfSource::TriangleLights, CdfSource::MeshLights}) {
    for (const std::uint64_t t : {0ull, 10ull, 1000ull}) {
      for (const CdfPass& pass : cdf_hierarchy_passes(plan_cdf_build(64, t, source, 3), 0)) {
        passes.insert(pass.name);
        // The counter clear is a fill, no pipeline.
        if (!pass.pipeline.empty()) pipelines.insert(pass.pipeline);
      }
    }
  }
  // Equality works both ways: a recorded name that is not in the table fails, and so does a table
  // entry that no plan here records.
  EXPECT_EQ(passes, std::set<std::string>(kPassNames.begin(), kPassNames.end()));
  EXPECT_EQ(pipelines, std::set<std::string_view>(kPipelineNames.begin(), kPipelineNames.end()));
}

}  // namespace
}  // namespace tavik_light_sampling
