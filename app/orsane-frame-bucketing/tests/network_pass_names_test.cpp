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

// The names differ by small suffixes, yet the tables match them whole, so each width and each
// direction needs its own entry. Only fused-mlp-forward-training-32 and fused-mlp-backward-32 sort
// as Nrc, into the forward and backward buckets. The same kernels at widths 16 and 64, and the
// inference kernel at 32, stay plain compute.
TEST(NetworkPassNames, EachLibraryPipelineSortsWhereItIsPinned) {
  using W = WorkloadCategory;
  using B = BudgetCategory;
  // Compute with the Uncategorized bucket is not the same as an empty Placement: the workload
  // table does know these names, and an unlisted one would come out as Uncategorized there too.
  // When adding a kernel, look at both halves of its placement. Keep the names unique, since a map
  // built from a list silently drops a second entry with the same key, and a contradicting pin
  // would go unnoticed.
  const std::map<std::string, Placement> pinned = {
      {"random_init", {W::Compute, B::Uncategorized}},
      {"linear-forward", {W::Compute, B::Uncategorized}},
      {"linear-transpose-prev-activation-forward", {W::Compute, B::Uncategorized}},
      {"linear-transpose-next-activation-backward", {W::Compute, B::Uncategorized}},
      {"linear-backward-weight-small", {W::Compute, B::Uncategorized}},
      {"linear-backward-weight", {W::Compute, B::Uncategorized}},
      {"linear-backward-input", {W::Compute, B::Uncategorized}},
      {"linear-backward-bias", {W::Compute, B::Uncategorized}},
      {"unary-forward", {W::Compute, B::Uncategorized}},
      {"unary-backward", {W::Compute, B::Uncategorized}},
      {"adam-step", {W::Compute, B::Uncategorized}},
      {"sgd-step", {W::Compute, B::Uncategorized}},
      {"concat-forward", {W::Compute, B::Uncategorized}},
      {"concat-backward-lhs", {W::Compute, B::Uncategorized}},
      {"concat-backward-rhs", {W::Compute, B::Uncategorized}},
      {"triangle-wave-encoding-forward", {W::Compute, B::Uncategorized}},
      {"triangle-wave-encoding-backward", {W::Compute, B::Uncategorized}},
      {"space-to-depth-forward", {W::Compute, B::Uncategorized}},
      {"depth-to-space-forward", {W::Compute, B::Uncategorized}},
      {"upsample2d-forward", {W::Compute, B::Uncategorized}},
      {"latent-grid-forward", {W::Compute, B::Uncategorized}},
      {"latent-grid-backward", {W::Compute, B::Uncategorized}},
      {"fpp-to-f16", {W::Compute, B::Uncategorized}},
      {"conv2d-forward", {W::Compute, B::Uncategorized}},
      {"pool2d-forward", {W::Compute, B::Uncategorized}},
      {"slice-forward", {W::Compute, B::Uncategorized}},
      {"tensor-to-texture", {W::Compute, B::Uncategorized}},
      {"element-wise-gen-indirect-args", {W::Compute, B::Uncategorized}},
      {"gen-indirect-args", {W::Compute, B::Uncategorized}},
      {"gen-indirect-tiled-args", {W::Compute, B::Uncategorized}},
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
  // The comparison is against an empty text instead of a flag, so a failing run prints the
  // returned description of the mismatches. The library's own name list is passed in, which is how
  // a newly added kernel comes to be noticed.
  EXPECT_EQ(pinning::placement_mismatches(pinned, tavik_nn::kPipelineNames), "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
