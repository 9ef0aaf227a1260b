// Every pipeline the sky dispatches, pinned to where the pass tables sort it:
// the HDRI cubemap and its sun pass as compute work, the atmosphere's
// tables in none yet.
#include <tavik_sky/pipeline_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(SkyPassNames, EachSkyPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement sky{WorkloadCategory::Compute, BudgetCategory::Uncategorized};
  EXPECT_EQ(pinning::placement_mismatches({{"hillaire-transmittance-lut", unlisted},
                                           {"hillaire-multiscatter-lut", unlisted},
                                           {"hillaire-set-sun-constants", unlisted},
                                           {"hillaire-skyview-lut", unlisted},
                                           {"hillaire-aerial-perspective", unlisted},
                                           {"sky-cubemap", sky},
                                           {"set-sundisk-data", sky}},
                                          tavik_sky::kPipelineNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
