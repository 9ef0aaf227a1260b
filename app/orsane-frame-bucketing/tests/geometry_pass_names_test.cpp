// Every pass and pipeline of the ambient occlusion and the debug lines,
// pinned to where the tables sort it: the occlusion kernels as compute in
// the post bucket; the line pipelines and every pass name are in no table,
// so they are pinned as uncategorized on purpose. A new pass fails here
// until pinned.
#include <tavik_debug_renderer/debug_renderer.hpp>
#include <tavik_gtao/gtao.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(GeometryPassNames, EachOcclusionAndDebugLinePassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement post{WorkloadCategory::Compute, BudgetCategory::Post};
  EXPECT_EQ(pinning::placement_mismatches({{"gtao", post}, {"gtao-filter", post}, {"gtao-temporal", post}},
                                          tavik_gtao::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches(
                {{"Gtao Main Pass", unlisted}, {"Gtao Filter Pass", unlisted}, {"Gtao Temporal Pass", unlisted}},
                tavik_gtao::kPassNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"debug-lines", unlisted}, {"draw_selection_bounding_box", unlisted}},
                                          tavik_debug_renderer::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Debug Lines", unlisted}, {"Selection AABB debug lines", unlisted}},
                                          tavik_debug_renderer::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
