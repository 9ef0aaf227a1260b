// Every pass and pipeline of the skin blur, pinned to where the tables sort
// it: the blur kernel as compute in the post bucket; the profile picture's
// kernel and the pass names are in no table, so they are pinned as
// uncategorized on purpose. A new pass fails
// here until pinned.
#include <tavik_subsurface_scattering/subsurface_scattering.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(SubsurfacePassNames, EachSkinBlurPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement post{WorkloadCategory::Compute, BudgetCategory::Post};
  EXPECT_EQ(pinning::placement_mismatches(
                {{"sss-blur", post}, {"visualize-diffusion-profile", unlisted}, {"sss-compositing", post}},
                tavik_subsurface_scattering::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"SSS Blur X", unlisted},
                                           {"SSS Blur Y", unlisted},
                                           {"Render diffusion profile", unlisted},
                                           {"SSS Compositing", unlisted}},
                                          tavik_subsurface_scattering::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
