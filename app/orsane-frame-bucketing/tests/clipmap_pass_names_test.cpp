// Every pass the irradiance clipmap records and every kernel it dispatches,
// pinned to where the tables sort it: the cache's ray and shadow-mask kernels
// as ray tracing in the GI-tracing bucket, its per-entry and per-cell kernels
// as compute in the GI-resolve bucket. The tables list neither the light-BVH
// forms of the ray kernels, nor the determinism kernels, nor the pass names,
// so those are pinned as uncategorized on purpose. A new clipmap pass fails
// here until pinned.
#include <tavik_global_illumination/clipmap_pass_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(ClipmapPassNames, EachClipmapPassAndKernelSortsWhereItIsPinned) {
  const Placement tracing{WorkloadCategory::Raytracing, BudgetCategory::GlobalIlluminationTracing};
  const Placement resolve{WorkloadCategory::Compute, BudgetCategory::GlobalIlluminationResolve};
  std::map<std::string, Placement> kernels{
      {"initialize-allocation-indices", resolve},
      {"clamp-allocation-indices", resolve},
      {"update-lifetimes", resolve},
      {"update-clipmap", resolve},
      {"count-asked-cells", resolve},
      {"offset-asked-cells", resolve},
      {"give-asked-cells-entries", resolve},
      {"build-spherical-harmonics", resolve},
      {"list-traced-cache-entries", resolve},
      {"trace-shadow-mask", tracing},
      {"prepare-determinism-trace-origins", {}},
      {"trace-determinism-origins", {}},
  };
  for (const char* rays : {"validation", "diffuse"}) {
    for (const char* quality : {"low", "medium", "high"}) {
      for (const char* form : {"", "-pipeline"}) {
        const std::string name = fmt::format("trace-cache-{}-rays-{}{}", rays, quality, form);
        kernels.emplace(name, tracing);
        kernels.emplace(name + "-lightbvh", Placement{});
      }
    }
  }
  EXPECT_EQ(pinning::placement_mismatches(kernels, tavik_global_illumination::kClipmapPipelineNames), "");

  std::map<std::string, Placement> passes;
  for (const std::string_view name : tavik_global_illumination::kClipmapPassNames) {
    passes.emplace(std::string(name), Placement{});
  }
  EXPECT_EQ(pinning::placement_mismatches(passes, tavik_global_illumination::kClipmapPassNames), "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
