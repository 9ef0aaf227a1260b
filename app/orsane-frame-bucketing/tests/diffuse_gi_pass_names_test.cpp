// Every pass and kernel of the diffuse GI frame, pinned to where the tables
// sort it: the three ray kernels of each tracing form as ray tracing in the
// GI-tracing bucket, the others as compute in the GI-resolve bucket. The
// tables list neither the light-BVH forms of the diffuse ray kernel nor the
// pass names, so those are pinned as uncategorized on purpose. A new pass or
// kernel fails here until pinned.
#include <tavik_global_illumination/diffuse_irradiance.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(DiffuseGiPassNames, EachPassAndKernelSortsWhereItIsPinned) {
  const Placement tracing{WorkloadCategory::Raytracing, BudgetCategory::GlobalIlluminationTracing};
  const Placement resolve{WorkloadCategory::Compute, BudgetCategory::GlobalIlluminationResolve};
  std::map<std::string, Placement> kernels{
      {"trace-diffuse-rays", tracing},
      {"trace-diffuse-rays-pipeline", tracing},
      {"trace-diffuse-rays-lightbvh", {}},
      {"trace-diffuse-rays-pipeline-lightbvh", {}},
      {"trace-diffuse-nee-rays", tracing},
      {"trace-diffuse-nee-rays-pipeline", tracing},
      {"trace-spatial-validation-rays-inline", tracing},
      {"trace-spatial-validation-rays-pipeline", tracing},
  };
  for (const char* name :
       {"prepare-diffuse-rays", "resolve-diffuse-rays", "diffuse-restir-temporal", "diffuse-restir-spatial",
        "diffuse-restir-patch-reservoir", "diffuse-restir-resolve", "diffuse-disocclusion-fix", "diffuse-temporal",
        "diffuse-spatial-filter", "diffuse-gi-debug"}) {
    kernels.emplace(name, resolve);
  }
  EXPECT_EQ(pinning::placement_mismatches(kernels, tavik_global_illumination::kDiffusePipelineNames), "");

  std::map<std::string, Placement> passes;
  for (const std::string_view name : tavik_global_illumination::kDiffusePassNames) {
    passes.emplace(std::string(name), Placement{});
  }
  EXPECT_EQ(pinning::placement_mismatches(passes, tavik_global_illumination::kDiffusePassNames), "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
