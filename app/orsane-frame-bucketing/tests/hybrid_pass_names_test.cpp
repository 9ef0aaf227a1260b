// The hybrid renderer's own kernels, pinned to where the tables sort them:
// the reprojection, the sun lighting and both compositing kernels as compute
// in the deferred-rendering bucket. The opacity-micromap debug view's kernel
// and every pass name are in no table, so they are pinned as uncategorized on
// purpose. A new pass or kernel fails here until pinned.
#include <tavik_hybrid_renderer/passes.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(HybridPassNames, EachOwnPassAndKernelOfTheHybridRendererSortsWhereItIsPinned) {
  const Placement deferred{WorkloadCategory::Compute, BudgetCategory::DeferredRendering};
  const Placement unlisted{};
  EXPECT_EQ(pinning::placement_mismatches({{"reprojection_texture", deferred},
                                           {"sun-direct-lighting", deferred},
                                           {"compositing", deferred},
                                           {"compositing-part-2", deferred},
                                           {"opacity-micromaps-debug-pipeline", unlisted}},
                                          tavik_hybrid_renderer::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Reproject Texture", unlisted},
                                           {"Sun Direct Lighting", unlisted},
                                           {"Compositing Pass - Part 1", unlisted},
                                           {"Compositing Pass - Part 2", unlisted},
                                           {"Simple Tracer", unlisted}},
                                          tavik_hybrid_renderer::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
