// Every pass the pipeline path tracer records and every pipeline it
// dispatches, pinned to where the tables sort it: the tracing pipelines as
// ray tracing in the wavefront path-tracing bucket, which holds the path
// tracers' work, except the neural cache's light-BVH form, which no table
// lists; the neural cache's apply pipeline as compute outside every budget,
// like the wavefront tracer's; its pass names are in no table, so they are
// pinned as uncategorized on purpose.
#include <tavik_path_tracer/path_tracer.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(PipelineTracerPassNames, EachPipelineTracerPassAndPipelineSortsWhereItIsPinned) {
  const Placement traced{WorkloadCategory::Raytracing, BudgetCategory::WavefrontPathtracing};
  EXPECT_EQ(
      pinning::placement_mismatches({{"path-tracer-pipeline", traced},
                                     {"path-tracer-pipeline-lightbvh", traced},
                                     {"path-tracer-pipeline-nrc", traced},
                                     {"path-tracer-pipeline-nrc-lightbvh", Placement{}},
                                     {"nrc-pt-apply-nrc", {WorkloadCategory::Compute, BudgetCategory::Uncategorized}}},
                                    tavik_path_tracer::kPipelineNames),
      "");
  EXPECT_EQ(pinning::placement_mismatches(
                {{"Path tracer - raygen", Placement{}}, {"Copy NRC output to texture", Placement{}}},
                tavik_path_tracer::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
