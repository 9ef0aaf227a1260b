// Every pass the CDF hierarchy records and every pipeline it dispatches,
// pinned to where the tables sort it: every kernel (the mesh-light tree and
// running counts, the set-up, the tree and running-sum kernels, the two
// top-CDF kernels, the triangle gather and the tree generation over its
// triangles) as compute in the uncategorized bucket, where the tables keep
// light-tree building, so that no light-sampling dispatch is timed outside a
// bucket; the pass names are in no table and are pinned as uncategorized on
// purpose. A new light-sampling pass fails here until pinned.
#include <tavik_light_sampling/pass_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(LightSamplingPassNames, EachCdfPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement compute{WorkloadCategory::Compute, BudgetCategory::Uncategorized};
  EXPECT_EQ(pinning::placement_mismatches({{"mesh_light_tree_generation", compute},
                                           {"mesh_cdf_generation", compute},
                                           {"write_indirect_args", compute},
                                           {"tree_generation", compute},
                                           {"cdf_generation", compute},
                                           {"hierarchy_weight_cdf_generation_normalize", compute},
                                           {"hierarchy_weight_cdf_generation_build_cdf", compute}},
                                          tavik_light_sampling::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Mesh Light atomic_buffer Zero Pass", unlisted},
                                           {"Mesh Light Tree Generation", unlisted},
                                           {"Mesh Light CDF Generation", unlisted},
                                           {"CDF Write Indirect Args", unlisted},
                                           {"CDF Tree Generation", unlisted},
                                           {"CDF Generation", unlisted},
                                           {"Hierarchy weight CDF - Normalize", unlisted},
                                           {"Hierarchy weight CDF - Build", unlisted}},
                                          tavik_light_sampling::kPassNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches(
                {{"gather_emissive_triangles", compute}, {"tree_generation_triangle_lights", compute}},
                tavik_light_sampling::kEmissiveTrianglePipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches(
                {{"Emissive triangle lights Zero Pass", unlisted}, {"Gather Emissive Triangle Lights", unlisted}},
                tavik_light_sampling::kEmissiveTrianglePassNames),
            "");
}

TEST(LightSamplingPassNames, EachLightBvhPassAndPipelineIsInNoTable) {
  const Placement unlisted{};
  EXPECT_EQ(pinning::placement_mismatches({{"generate_leaf_bounds", unlisted},
                                           {"generate_morton_codes", unlisted},
                                           {"build_lbvh", unlisted},
                                           {"refit_lbvh", unlisted}},
                                          tavik_light_sampling::kLightBvhPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"LiBVH Hash Table Zero", unlisted},
                                           {"LiBVH - Generate Leaf Bounds", unlisted},
                                           {"LiBVH - Generate Morton Codes", unlisted},
                                           {"LiBVH - Build Node Hierarchy", unlisted},
                                           {"LiBVH - Refit Node Hierarchy", unlisted}},
                                          tavik_light_sampling::kLightBvhPassNames),
            "");
}

TEST(LightSamplingPassNames, TheClusterResolveIsInNoTable) {
  const Placement unlisted{};
  EXPECT_EQ(pinning::placement_mismatches({{"resolve_emissive_cluster_lights", unlisted}},
                                          tavik_light_sampling::kClusterLightPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Cluster CDF - Resolve Emissive Lights", unlisted},
                                           {"LiBVH - Resolve Emissive Cluster Lights", unlisted},
                                           {"Resolve Emissive Cluster Lights", unlisted}},
                                          tavik_light_sampling::kClusterLightPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
