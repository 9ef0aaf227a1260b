// Every pipeline the neural radiance cache dispatches besides the network
// library's, pinned to where the tables sort it: its own kernels as compute
// in no frame bucket, the `high` preset's cooperative-matrix inference
// kernels as neural-radiance-cache work in the forward-pass bucket, the
// standalone cache's injections with the passes they feed, the debug
// pictures in no table. A new
// kernel of the cache fails here until it is pinned.
#include <tavik_nrc/pipeline_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(NrcPassNames, EachCachePipelineSortsWhereItIsPinned) {
  const Placement kernel{WorkloadCategory::Compute, BudgetCategory::Uncategorized};
  EXPECT_EQ(pinning::placement_mismatches({{"nrc-radiance-operator-forward", kernel},
                                           {"nrc-radiance-operator-backward", kernel},
                                           {"nrc-loss-backward", kernel},
                                           {"nrc-extract-vertex-positions", kernel},
                                           {"nrc-gather-and-extract-positions", kernel},
                                           {"nrc-gather-and-encode-auxiliary", kernel},
                                           {"gather-forward", kernel},
                                           {"nrc-propagate-radiance", kernel},
                                           {"nrc-validate-training-paths", kernel},
                                           {"nrc-ema", kernel}},
                                          tavik_nrc::kPipelineNames),
            "");
  const Placement forward{WorkloadCategory::Nrc, BudgetCategory::ForwardPass};
  EXPECT_EQ(pinning::placement_mismatches({{"nrc-mlp-high-forward-inference-coopmat-nv-amd", forward},
                                           {"nrc-mlp-high-forward-inference-coopmat-arm", forward},
                                           {"nrc-mlp-high-forward-inference-coopmat-brenhold", forward}},
                                          tavik_nrc::kCooperativeMatrixPipelineNames),
            "");
  // The standalone cache's injections count with the lighting pass they
  // feed; its debug picture is in no table.
  EXPECT_EQ(
      pinning::placement_mismatches(
          {{"inject-radiance-for-diffuse-gi", {WorkloadCategory::Compute, BudgetCategory::GlobalIlluminationResolve}},
           {"inject-radiance-for-reflections", {WorkloadCategory::Compute, BudgetCategory::ReflectionsResolve}},
           {"nrc-visualize-raw-output", Placement{}}},
          tavik_nrc::kStandalonePipelineNames),
      "");
  // The debug pictures of training and inference are in no table either.
  EXPECT_EQ(pinning::placement_mismatches(
                {{"nrc-propagate-radiance-debug", Placement{}}, {"nrc-visualize-encoded-inputs", Placement{}}},
                tavik_nrc::kDebugPipelineNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
