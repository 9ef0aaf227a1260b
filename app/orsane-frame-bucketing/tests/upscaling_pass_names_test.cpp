// Every pass and pipeline FSR 1 records, pinned to where the tables sort it:
// all of them as upscaling work in no frame bucket of their own. The linear
// fallback's pipeline is pinned with the render graph's own passes as
// uncategorized. A new FSR 1 pass fails here until pinned.
#include <tavik_upscaling/fsr1.hpp>

#include <gtest/gtest.h>

#include <array>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(UpscalingPassNames, EachFsr1PassAndPipelineSortsAsUpscaling) {
  const Placement upscaling{WorkloadCategory::Upscaling, BudgetCategory::Uncategorized};
  EXPECT_EQ(pinning::placement_mismatches({{"upscaling-pipeline-sample-easu", upscaling},
                                           {"upscaling-pipeline-sample-bilinear", upscaling},
                                           {"upscaling-pipeline-sample-rcas", upscaling},
                                           {"upscaling-raster-pipeline-sample-easu", upscaling},
                                           {"upscaling-raster-pipeline-sample-bilinear", upscaling},
                                           {"upscaling-raster-pipeline-sample-rcas", upscaling}},
                                          tavik_upscaling::fsr1::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Upscaling compute pass", upscaling},
                                           {"Upscaling raster pass", upscaling},
                                           {"Upscale - sharpening pass", upscaling}},
                                          tavik_upscaling::fsr1::kPassNames),
            "");
  const Placement uncategorized{WorkloadCategory::Uncategorized, BudgetCategory::Uncategorized};
  constexpr std::array<std::string_view, 1> kFallback{"fallback-upscaler"};
  EXPECT_EQ(pinning::placement_mismatches({{"fallback-upscaler", uncategorized}}, kFallback), "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
