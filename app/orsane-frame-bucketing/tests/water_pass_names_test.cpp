// Every pass the water renderer records and every pipeline it dispatches,
// pinned to where the tables sort it: the tracing kernels as ray tracing in
// the water-tracing bucket, the normals and both shading kernels as compute
// in the water-resolve bucket. The tables do not list the pass names, so
// those are pinned as uncategorized on purpose. A new water pass fails here
// until pinned.
#include <tavik_water_renderer/pass_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(WaterPassNames, EachWaterPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement tracing{WorkloadCategory::Raytracing, BudgetCategory::WaterTracing};
  const Placement resolve{WorkloadCategory::Compute, BudgetCategory::WaterResolve};
  EXPECT_EQ(pinning::placement_mismatches({{"water-fetch-normals", resolve},
                                           {"water-fetch-normals-meshlet", resolve},
                                           {"water-tracing-inline", tracing},
                                           {"water-tracing-inline-max-quality", tracing},
                                           {"water-tracing-pipeline", tracing},
                                           {"water-tracing-pipeline-max-quality", tracing},
                                           {"water-shading", resolve},
                                           {"water-shading-max-quality", resolve}},
                                          tavik_water_renderer::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches(
                {{"Water fetch normals", unlisted}, {"Water Tracing", unlisted}, {"Water Shading Pass", unlisted}},
                tavik_water_renderer::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
