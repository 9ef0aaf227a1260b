// Every pass and pipeline of the cascaded sun shadows, pinned to where the
// tables sort it: "compute-clear" is the tables' compute kernel of the
// uncategorized bucket; no table lists the cascade, raster, resolve and
// upsample kernels or any of the pass names, so they are pinned as
// uncategorized on purpose. A new pass fails here until pinned.
#include <tavik_shadow_mapping/csm.hpp>
#include <tavik_shadow_mapping/culling.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(ShadowPassNames, EachCascadeAndResolvePassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  EXPECT_EQ(
      pinning::placement_mismatches({{"sdsm-reduce-minmax", unlisted},
                                     {"sdsm-reduce", unlisted},
                                     {"sdsm-build-cascades", unlisted},
                                     {"compute-clear", {WorkloadCategory::Compute, BudgetCategory::Uncategorized}},
                                     {"shadow-receiver-mask", unlisted},
                                     {"opaque-shadows-indirect", unlisted},
                                     {"opaque-shadows-unculled", unlisted},
                                     {"alpha-tested-shadows-indirect", unlisted},
                                     {"shadow-multi-clear", unlisted},
                                     {"shadow-cull-instances", unlisted},
                                     {"shadow-build-scan-params", unlisted},
                                     {"shadow-buckets-prefix-sum-hierarchy", unlisted},
                                     {"shadow-buckets-prefix-sum", unlisted},
                                     {"shadow-build-instanced-draw-calls", unlisted},
                                     {"shadow-group-instances", unlisted},
                                     {"resolve-shadows-ps", unlisted},
                                     {"upsample-shadows-ps", unlisted}},
                                    tavik_shadow_mapping::kPipelineNames),
      "");
  EXPECT_EQ(pinning::placement_mismatches({{"SDSM Reduce MinMax Z", unlisted},
                                           {"SDSM Reduce Cascade Bounds", unlisted},
                                           {"SDSM Build Cascades", unlisted},
                                           {"Clear Shadow Receiver Mask", unlisted},
                                           {"Build Shadow Receiver Mask", unlisted},
                                           {"Shadow Map Raster Opaque Pass (indirect)", unlisted},
                                           {"Resolve Shadows", unlisted},
                                           {"Upsample Shadows", unlisted},
                                           {"Clear shadow map depth", unlisted},
                                           {"Clear shadow map cascade 0", unlisted},
                                           {"Clear shadow map cascade 1", unlisted},
                                           {"Clear shadow map cascade 2", unlisted},
                                           {"Clear shadow map cascade 3", unlisted}},
                                          tavik_shadow_mapping::kPassNames),
            "");
  // The shadow culling's own passes; those it shares are pinned with the view culling's.
  EXPECT_EQ(pinning::placement_mismatches({{"Shadow Cull Instances", unlisted},
                                           {"Build Shadow Scan Params", unlisted},
                                           {"Shadow Group Instances", unlisted}},
                                          tavik_shadow_mapping::culling::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
