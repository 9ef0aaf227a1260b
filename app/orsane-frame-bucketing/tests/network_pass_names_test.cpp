// Every pipeline the network library dispatches, pinned to the workload
// category and frame bucket the tables sort it into, or pinned as unlisted on
// purpose. A new kernel of the library fails here until it is pinned.
#include <orsane_frame_bucketing/pass_tables.hpp>
#include <tavik_nn/pipeline_names.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace orsane_frame_bucketing {
namespace {

struct Placement {
  std::optional<WorkloadCategory> category;  // nothing: no table lists it
  std::optional<BudgetCategory> bucket;
};

TEST(NetworkPassNames, EachLibraryPipelineSortsWhereItIsPinned) {
  using W = WorkloadCategory;
  using B = BudgetCategory;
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
  PassNameInterner interner;
  const auto key_of = [&](std::string_view name) { return *interner.get_or_intern(name); };
  std::map<std::uint32_t, std::vector<W>> categories;
  for (const W category : kAllWorkloadCategories) {
    for (const std::uint32_t key : intern_pass_names(category, interner)) categories[key].push_back(category);
  }
  std::map<std::uint32_t, std::vector<B>> buckets;
  for (const B bucket : kAllBudgetCategories) {
    for (const std::uint32_t key : intern_budget_pass_names(bucket, interner)) buckets[key].push_back(bucket);
  }

  EXPECT_EQ(pinned.size(), tavik_nn::kPipelineNames.size());
  for (const std::string_view name : tavik_nn::kPipelineNames) {
    const auto row = pinned.find(std::string(name));
    ASSERT_NE(row, pinned.end()) << "the library dispatches \"" << name << "\", which no row pins";
    const std::uint32_t key = key_of(name);
    const std::vector<W> found_categories = categories.contains(key) ? categories[key] : std::vector<W>{};
    const std::vector<B> found_buckets = buckets.contains(key) ? buckets[key] : std::vector<B>{};
    if (row->second.category) {
      EXPECT_EQ(found_categories, std::vector<W>{*row->second.category}) << name;
    } else {
      EXPECT_TRUE(found_categories.empty()) << name << " is listed now: pin its category";
    }
    if (row->second.bucket) {
      EXPECT_EQ(found_buckets, std::vector<B>{*row->second.bucket}) << name;
    } else {
      EXPECT_TRUE(found_buckets.empty()) << name << " is in a bucket now: pin it";
    }
  }
}

}  // namespace
}  // namespace orsane_frame_bucketing
