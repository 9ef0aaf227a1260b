// Every pass and pipeline of ReSTIR direct lighting, pinned to where the
// tables sort it: the two kernels that trace visibility rays as ray tracing
// and the other six as compute, all in the uncategorized bucket where the
// tables list them; the light bags' light-BVH form and the pass names are in
// no table, so they are pinned as uncategorized on purpose. A new ReSTIR pass
// fails here until pinned.
#include <tavik_restir/restir.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(RestirPassNames, EachReservoirPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement compute{WorkloadCategory::Compute, BudgetCategory::Uncategorized};
  const Placement tracing{WorkloadCategory::Raytracing, BudgetCategory::Uncategorized};
  EXPECT_EQ(pinning::placement_mismatches({{"generate_lightbags", compute},
                                           {"primary_sampling", tracing},
                                           {"temporal_reuse", compute},
                                           {"copy_reservoirs", compute},
                                           {"spatial_search", tracing},
                                           {"spatial_reuse", compute},
                                           {"restir-shading", compute},
                                           {"converge_texture", compute},
                                           {"generate_lightbags_light_bvh", unlisted}},
                                          tavik_restir::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Generate Light Bags", unlisted},
                                           {"Primary Sampling", unlisted},
                                           {"Temporal Reuse", unlisted},
                                           {"ReSTIR Copy Reservoirs", unlisted},
                                           {"ReSTIR Spatial Search", unlisted},
                                           {"ReSTIR Spatial Reuse", unlisted},
                                           {"ReSTIR Shading", unlisted},
                                           {"ReSTIR Converge Texture", unlisted},
                                           {"Clear Texture", unlisted}},
                                          tavik_restir::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
