// Every pass and pipeline of the radiance cache, pinned to where the tables
// sort it: its four kernels as compute in the global-illumination resolve
// bucket; the pass names are in no table, so they are pinned as
// uncategorized on purpose. A new pass fails here until pinned.
#include <tavik_radiance_cache/radiance_cache.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(RadianceCachePassNames, EachPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement resolve{WorkloadCategory::Compute, BudgetCategory::GlobalIlluminationResolve};
  EXPECT_EQ(pinning::placement_mismatches({{"prepare-cache-indirect-args", resolve},
                                           {"clear-stale-data", resolve},
                                           {"propagate-light", resolve},
                                           {"resolve-cache", resolve}},
                                          tavik_radiance_cache::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Clear radiance cache radiance data buffer", unlisted},
                                           {"Clear radiance cache path vertices buffer", unlisted},
                                           {"Clear radiance cache path length buffer", unlisted},
                                           {"Radiance cache - Prepare radiance cache args", unlisted},
                                           {"Radiance cache - clear stale data", unlisted},
                                           {"Radiance cache - propagate light", unlisted},
                                           {"Radiance cache - resolve cache", unlisted}},
                                          tavik_radiance_cache::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
