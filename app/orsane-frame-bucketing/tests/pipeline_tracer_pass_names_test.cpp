// Every pass the pipeline path tracer records and every pipeline it
// dispatches, pinned to where the tables sort it: both tracing pipelines as
// ray tracing in the wavefront path-tracing bucket, which holds the path
// tracers' work; its pass name is in no table, so it is pinned as
// uncategorized on purpose.
#include <tavik_path_tracer/path_tracer.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(PipelineTracerPassNames, EachPipelineTracerPassAndPipelineSortsWhereItIsPinned) {
  const Placement traced{WorkloadCategory::Raytracing, BudgetCategory::WavefrontPathtracing};
  EXPECT_EQ(pinning::placement_mismatches({{"path-tracer-pipeline", traced}, {"path-tracer-pipeline-lightbvh", traced}},
                                          tavik_path_tracer::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Path tracer - raygen", Placement{}}}, tavik_path_tracer::kPassNames), "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
