// Every pipeline the ray-traced shadows and transmission dispatch, pinned to
// where the tables sort it: the shadow tracing kernels as ray tracing in the
// shadow-tracing bucket, the tile classification, filters and resolve as
// compute in the shadow-resolve bucket, and the transmission kernels as ray
// tracing in no bucket. A new pipeline fails here until pinned.
#include <tavik_ray_traced_shadows/shadow_records.hpp>
#include <tavik_ray_traced_transmission/transmission.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(ShadowTransmissionPipelineNames, EachPipelineSortsWhereItIsPinned) {
  const Placement tracing{WorkloadCategory::Raytracing, BudgetCategory::ShadowsTracing};
  const Placement resolve{WorkloadCategory::Compute, BudgetCategory::ShadowsResolve};
  EXPECT_EQ(pinning::placement_mismatches({{"shadow-raytrace-inline", tracing},
                                           {"shadow-ray-tracing-pipeline", tracing},
                                           {"shadow_tile_classification", resolve},
                                           {"shadow_filter_pass_0", resolve},
                                           {"shadow_filter_pass_1", resolve},
                                           {"shadow_filter_pass_2", resolve},
                                           {"hard_shadows_resolve", resolve}},
                                          tavik_ray_traced_shadows::kPipelineNames),
            "");
  const Placement unbucketed{WorkloadCategory::Raytracing, std::nullopt};
  EXPECT_EQ(pinning::placement_mismatches(
                {{"transmission-ray-tracing-inline", unbucketed}, {"transmission-ray-tracing-pipeline", unbucketed}},
                tavik_ray_traced_transmission::kPipelineNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
