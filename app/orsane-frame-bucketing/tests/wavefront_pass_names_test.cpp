// Every pass the wavefront path tracer records and every pipeline it
// dispatches, pinned to where the tables sort it: its kernels as compute work
// of the wavefront path-tracing bucket; its pass names are in no table, so
// they are pinned as uncategorized on purpose.
#include <tavik_wavefront_path_tracer/pass_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(WavefrontPassNames, EachWavefrontPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement wavefront{WorkloadCategory::Compute, BudgetCategory::WavefrontPathtracing};
  EXPECT_EQ(pinning::placement_mismatches({{"generate_camera_ray", wavefront}, {"resolve", wavefront}},
                                          tavik_wavefront_path_tracer::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches(
                {{"WFPT - Write camera rays", unlisted}, {"Clear Texture", unlisted}, {"WFPT Resolve", unlisted}},
                tavik_wavefront_path_tracer::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
