// The irradiance clipmap's debug views, pinned to where the tables sort them:
// the view kernel as compute in the GI-resolve bucket; the tables list
// neither pass name, so both are pinned as uncategorized on purpose.
#include <tavik_global_illumination/clipmap_pass_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(ClipmapViewNames, TheViewKernelSortsAsGiResolveAndItsPassesAsUncategorized) {
  const std::map<std::string, Placement> kernels{
      {"visualize-new-irradiance-cache-depth-project",
       {WorkloadCategory::Compute, BudgetCategory::GlobalIlluminationResolve}}};
  EXPECT_EQ(pinning::placement_mismatches(kernels, tavik_global_illumination::kClipmapViewPipelineNames), "");
  const std::map<std::string, Placement> passes{{"Visualize Irradiance Cache", {}}, {"Visualize Irradiance votes", {}}};
  EXPECT_EQ(pinning::placement_mismatches(passes, tavik_global_illumination::kClipmapViewPassNames), "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
