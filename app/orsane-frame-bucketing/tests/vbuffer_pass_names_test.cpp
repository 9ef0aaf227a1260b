// Every pass and pipeline of the visibility buffer and the GPU culling,
// pinned to where the tables sort it: the culling kernels and the node marking
// as rasterization in the culling bucket, the indirect raster passes in the
// rasterization bucket, the raster pipelines as rasterization without a
// bucket, the shared clear as uncategorized compute; the direct passes and
// the indirect path's clears are in no table, so they are pinned as
// uncategorized on purpose. A new pass fails here until pinned.
#include <tavik_gbuffer/gbuffer.hpp>
#include <tavik_rasterization/culling.hpp>
#include <tavik_visibility_buffer/vbuffer_rendering_system.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(VbufferPassNames, EachVisibilityBufferAndCullingPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement culling{WorkloadCategory::Rasterization, BudgetCategory::RasterizationCulling};
  const Placement raster{WorkloadCategory::Rasterization, BudgetCategory::Rasterization};
  const Placement raster_pipeline{WorkloadCategory::Rasterization, std::nullopt};
  const Placement clear{WorkloadCategory::Compute, BudgetCategory::Uncategorized};
  EXPECT_EQ(pinning::placement_mismatches({{"VBuffer Raster Main Pass", unlisted},
                                           {"VBuffer Raster Alpha Cut-out Pass", unlisted},
                                           {"VBuffer Raster Alpha Blend Pass", unlisted},
                                           {"Particle Raster Alpha Blend Pass", unlisted},
                                           {"VBuffer Raster Decals", unlisted},
                                           {"Water VBuffer Raster Main Pass", unlisted},
                                           {"Clear depth", unlisted},
                                           {"Clear vbuffer", unlisted},
                                           {"VBuffer Raster Opaque Pass (indirect)", raster},
                                           {"Water VBuffer Raster Opaque Pass (indirect)", raster},
                                           {"Clear Visible Node Flags", unlisted},
                                           {"Mark Visible Nodes Flags", unlisted},
                                           {"VBuffer Raster Transparent Pass (indirect)", raster},
                                           {"VBuffer Decal", raster},
                                           {"Apply transparency", unlisted},
                                           {"Trace VBuffer Primaries With Barycentrics", unlisted}},
                                          tavik_visibility_buffer::kPassNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"vbuffer", raster_pipeline},
                                           {"vbuffer-with-alpha-test", raster_pipeline},
                                           {"alpha-blend", raster_pipeline},
                                           {"particle-alpha-blend", raster_pipeline},
                                           {"decal", raster_pipeline},
                                           {"vbuffer-indirect", unlisted},
                                           {"vbuffer-indirect-with-alpha-test", raster_pipeline},
                                           {"alpha-blend-indirect", unlisted},
                                           {"particle-alpha-blend-indirect", raster_pipeline},
                                           {"decal-indirect", unlisted},
                                           {"compute-clear", clear},
                                           {"vbuffer-mark-visible-nodes", culling},
                                           {"transparency_resolve", clear},
                                           {"trace-vbuffer-primaries", unlisted}},
                                          tavik_visibility_buffer::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Clear Prefix Sum Scratch", unlisted},
                                           {"Compute Mesh Parts Prefix Sum Hierarchy", unlisted},
                                           {"Compute Mesh Parts Prefix Sum", unlisted},
                                           {"Clear Instance Counter Buffers", unlisted},
                                           {"Clear MDI Count Buffers", unlisted},
                                           {"Cull Instances", unlisted},
                                           {"Compute Prefix Hierarchy", unlisted},
                                           {"Compute Prefix Sum", unlisted},
                                           {"Build Instanced Draw Calls", unlisted},
                                           {"Group Instances", unlisted}},
                                          tavik_rasterization::culling::kPassNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"compute-clear", clear},
                                           {"mesh-parts-prefix-sum-hierarchy", culling},
                                           {"mesh-parts-prefix-sum", culling},
                                           {"compute-multi-clear", culling},
                                           {"cull-instances", culling},
                                           {"raster-buckets-prefix-sum-hierarchy", culling},
                                           {"raster-buckets-prefix-sum", culling},
                                           {"build-instanced-draw-calls", culling},
                                           {"group-instances", culling}},
                                          tavik_rasterization::culling::kPipelineNames),
            "");
}

// The G-buffer decode of the visibility buffer: its pass and the scene's
// decoder, which is timed under its pipeline's name, as rasterization in the
// deferred bucket; the meshlet road and the reference frame's variant are in
// no table.
TEST(VbufferPassNames, EachGBufferPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  EXPECT_EQ(pinning::placement_mismatches(
                {{"Build GBuffers", {WorkloadCategory::Rasterization, BudgetCategory::DeferredRendering}},
                 {"Build GBuffers (meshlet)", unlisted},
                 {"Clear empty meshlet G-buffer", unlisted}},
                tavik_gbuffer::kPassNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches(
                {{"build-gbuffers", {WorkloadCategory::Rasterization, BudgetCategory::DeferredRendering}},
                 {"build-gbuffers-reference-mesh", unlisted},
                 {"build-gbuffers-meshlet-cluster", unlisted}},
                tavik_gbuffer::kPipelineNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
