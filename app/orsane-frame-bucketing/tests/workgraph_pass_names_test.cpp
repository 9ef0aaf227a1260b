// Every pass the work-graph path tracer records and every pipeline it
// dispatches, pinned to where the tables sort it: its kernels in the wavefront
// path-tracing bucket, the two graphs as work graphs and the rest as compute;
// its pass names are in no table, so they are pinned as uncategorized on
// purpose.
#include <tavik_workgraph_path_tracer/workgraph_path_tracer.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(WorkGraphPassNames, EachWorkGraphPassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  const Placement compute{WorkloadCategory::Compute, BudgetCategory::WavefrontPathtracing};
  const Placement graph{WorkloadCategory::Workgraphs, BudgetCategory::WavefrontPathtracing};
  EXPECT_EQ(pinning::placement_mismatches({{"prepare_wg_records", compute},
                                           {"prepare_wg_indirect_args", compute},
                                           {"generate_paths", graph},
                                           {"prepare_wg_bounce_indirect_args", compute},
                                           {"process_bounce", graph},
                                           {"resolve_wg_pt", compute}},
                                          tavik_workgraph_path_tracer::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Clear work graph accumulation buffer", unlisted},
                                           {"Clear path counter", unlisted},
                                           {"Fill workgraph desc", unlisted},
                                           {"Fill path tracing records", unlisted},
                                           {"Generate paths", unlisted},
                                           {"Fill path tracing bounce args", unlisted},
                                           {"Resolve workgraph pt results", unlisted}},
                                          tavik_workgraph_path_tracer::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
