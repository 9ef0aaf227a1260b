// Every pass ray-traced reflections record and every pipeline they dispatch,
// pinned to where the tables sort it: the four tracing kernels as ray tracing
// in the reflection-tracing bucket, the other nine as compute in the
// reflection-resolve bucket. The tables do not list the pass names, so those
// are pinned as uncategorized on purpose. A new reflection pass fails here
// until pinned.
#include <tavik_ray_traced_reflections/reflections.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(ReflectionPassNames, EachReflectionPassAndPipelineSortsWhereItIsPinned) {
  const Placement tracing{WorkloadCategory::Raytracing, BudgetCategory::ReflectionsTracing};
  const Placement resolve{WorkloadCategory::Compute, BudgetCategory::ReflectionsResolve};
  EXPECT_EQ(pinning::placement_mismatches({{"reflection-dir-gen", resolve},
                                           {"reflection-dir-binning", resolve},
                                           {"reflection-ray-tracing-inline", tracing},
                                           {"reflection-ray-tracing-pipeline", tracing},
                                           {"reflection-specular-occlusion-inline", tracing},
                                           {"reflection-specular-occlusion-pipeline", tracing},
                                           {"reflection-hits-shading", resolve},
                                           {"reflection-accumulation-pass", resolve},
                                           {"reflection-temporal-restir", resolve},
                                           {"reflection-upscale-restir", resolve},
                                           {"reflection-resolve-restir", resolve},
                                           {"reflection-temporal-filter", resolve},
                                           {"reflection-spatial-filter", resolve}},
                                          tavik_ray_traced_reflections::kPipelineNames),
            "");
  const Placement unlisted{};
  EXPECT_EQ(pinning::placement_mismatches({{"Clear Texture", unlisted},
                                           {"Generate Reflection Directions", unlisted},
                                           {"Refl Directions Binning", unlisted},
                                           {"Raytrace Reflections", unlisted},
                                           {"Raytrace Specular Occlusion", unlisted},
                                           {"Reflections Hit Shading", unlisted},
                                           {"Reflection Resolve And Accumulate", unlisted},
                                           {"Reflections Temporal ReSTIR", unlisted},
                                           {"Reflections Upscale ReSTIR", unlisted},
                                           {"Reflections Resolve ReSTIR", unlisted},
                                           {"Reflection Temporal Filter", unlisted},
                                           {"Reflections Spatial Filter", unlisted}},
                                          tavik_ray_traced_reflections::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
