// Every pass the wavefront path tracer records and every pipeline it
// dispatches, pinned to where the tables sort it: its kernels in the wavefront
// path-tracing bucket (the two tracing kernels as ray tracing, the rest as
// compute, the neural materials' shading among them; the path set-up counts
// toward global illumination too), the neural cache's apply kernel with the
// cache's own kernels and the counters' clear with the other users of
// "compute-clear"; its pass names are in no table, so they are pinned as
// uncategorized on purpose.
#include <tavik_wavefront_path_tracer/pass_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(WavefrontPassNames, EachWavefrontPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement wavefront{WorkloadCategory::Compute, BudgetCategory::WavefrontPathtracing};
  const Placement traced{WorkloadCategory::Raytracing, BudgetCategory::WavefrontPathtracing};
  const Placement set_up{WorkloadCategory::Compute, BudgetCategory::GlobalIlluminationResolve,
                         BudgetCategory::WavefrontPathtracing};
  EXPECT_EQ(
      pinning::placement_mismatches({{"generate_camera_ray", wavefront},
                                     {"resolve", wavefront},
                                     {"init-path-data", set_up},
                                     {"fill_indirect_args", wavefront},
                                     {"trace_rays", traced},
                                     {"clear-all-counters", wavefront},
                                     {"shading-basic", wavefront},
                                     {"trace_shadow_rays", traced},
                                     {"nrc-wfpt-apply-nrc", {WorkloadCategory::Compute, BudgetCategory::Uncategorized}},
                                     {"compute-clear", {WorkloadCategory::Compute, BudgetCategory::Uncategorized}},
                                     {"fill_shading_neubtf_indirect_args", wavefront},
                                     {"neubtf_shading", wavefront}},
                                    tavik_wavefront_path_tracer::kPipelineNames),
      "");
  EXPECT_EQ(pinning::placement_mismatches({{"WFPT - Write camera rays", unlisted},
                                           {"Clear Texture", unlisted},
                                           {"WFPT Resolve", unlisted},
                                           {"Clear wfpt output", unlisted},
                                           {"WFPT - Init path tracer primary ray data", unlisted},
                                           {"WFPT - Fill Indirect Args", unlisted},
                                           {"WFPT - Trace Rays", unlisted},
                                           {"WFPT - Clear counters", unlisted},
                                           {"WFPT Shade Hits And Generate Bounces", unlisted},
                                           {"WFPT Fill Indirect Args", unlisted},
                                           {"WFPT Trace Shadow Rays", unlisted},
                                           {"Copy NRC output to texture", unlisted},
                                           {"Clear neubtf atomics", unlisted},
                                           {"WFPT Write neubtf shading indirect args", unlisted},
                                           {"WFPT NeuBTF shade", unlisted}},
                                          tavik_wavefront_path_tracer::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
