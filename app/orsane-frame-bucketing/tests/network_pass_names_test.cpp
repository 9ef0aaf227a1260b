// Every pipeline the network library dispatches, pinned to the workload
// category and frame bucket the tables sort it into, or pinned as unlisted on
// purpose. A new kernel of the library fails here until it is pinned.
#include <tavik_nn/pipeline_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

#include <map>
#include <string>

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(NetworkPassNames, EachLibraryPipelineSortsWhereItIsPinned) {
  using W = WorkloadCategory;
  using B = BudgetCategory;
  const Placement unlisted{};
  const std::map<std::string, Placement> pinned = {
      {"random_init", {W::Compute, B::Uncategorized}},
      {"linear-forward", unlisted},
      {"linear-transpose-prev-activation-forward", {W::Compute, B::Uncategorized}},
      {"linear-transpose-next-activation-backward", {W::Compute, B::Uncategorized}},
      {"linear-backward-weight-small", {W::Compute, B::Uncategorized}},
      {"linear-backward-weight", unlisted},
      {"linear-backward-input", {W::Compute, B::Uncategorized}},
      {"linear-backward-bias", unlisted},
      {"unary-forward", unlisted},
      {"unary-backward", unlisted},
      {"adam-step", {W::Compute, B::Uncategorized}},
      {"sgd-step", unlisted},
      {"concat-forward", {W::Compute, B::Uncategorized}},
      {"concat-backward-lhs", {W::Compute, B::Uncategorized}},
      {"concat-backward-rhs", unlisted},
      {"triangle-wave-encoding-forward", {W::Compute, B::Uncategorized}},
      {"triangle-wave-encoding-backward", unlisted},
      {"space-to-depth-forward", unlisted},
      {"depth-to-space-forward", unlisted},
      {"upsample2d-forward", unlisted},
      {"fused-mlp-forward-inference-16", {W::Compute, B::Uncategorized}},
      {"fused-mlp-forward-training-16", {W::Compute, B::Uncategorized}},
      {"fused-mlp-backward-16", {W::Compute, B::Uncategorized}},
      {"fused-mlp-forward-inference-32", {W::Compute, B::Uncategorized}},
      {"fused-mlp-forward-training-32", {W::Nrc, B::ForwardPass}},
      {"fused-mlp-backward-32", {W::Nrc, B::BackwardPass}},
      {"fused-mlp-forward-inference-64", {W::Compute, B::Uncategorized}},
      {"fused-mlp-forward-training-64", {W::Compute, B::Uncategorized}},
      {"fused-mlp-backward-64", {W::Compute, B::Uncategorized}},
  };
  EXPECT_EQ(pinning::placement_mismatches(pinned, tavik_nn::kPipelineNames), "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
