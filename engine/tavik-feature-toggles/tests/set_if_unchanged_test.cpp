// `set_if_unchanged`: the write of defaults that must not overwrite a value a
// developer or an earlier default set. It claims the changed flag in one
// atomic step, so of racing callers exactly one writes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_feature_toggles {
namespace {

namespace ft = tavik_feature_toggles;

TEST(SetIfUnchanged, SetIfUnchangedWritesOnlyIntoAnUntouchedToggle) {
  ft::DevelopmentFeatureToggle<bool> fresh(false, "0123456789abcdef");
  // Equal to the retail value, yet it writes and marks the toggle changed.
  EXPECT_TRUE(fresh.set_if_unchanged(false));
  EXPECT_TRUE(fresh.changed());
  EXPECT_FALSE(fresh.set_if_unchanged(true));
  EXPECT_FALSE(fresh.get());
  fresh.set(true);
  EXPECT_TRUE(fresh.get());

  ft::DevelopmentFeatureToggle<std::string> text("retail", "fedcba9876543210");
  ASSERT_TRUE(text.set_from_json(Json("from dev.yaml")).has_value());
  EXPECT_FALSE(text.set_if_unchanged("default"));
  EXPECT_EQ(text.get(), "from dev.yaml");

  ft::DevelopmentFeatureToggle<std::uint32_t> number(3, "00000000000000aa");
  EXPECT_FALSE(number.set_from_json_if_unchanged(Json("six")).has_value());
  EXPECT_FALSE(number.changed());  // a refused value leaves the flag alone
  EXPECT_EQ(number.set_from_json_if_unchanged(Json(6)), true);
  EXPECT_EQ(number.set_from_json_if_unchanged(Json(7)), false);
  EXPECT_EQ(number.get(), 6U);
}

TEST(SetIfUnchanged, ThirtyTwoRacingDefaultsLetExactlyOneWrite) {
  constexpr int kThreads = 32;
  for (int round = 0; round < 50; ++round) {
    ft::DevelopmentFeatureToggle<std::uint32_t> toggle(1000, "00000000000000bb");
    // Every thread spins until all are ready, so the calls overlap as closely as the machine allows.
    std::atomic<int> ready = 0;
    std::atomic<bool> go = false;
    std::atomic<int> writes = 0;
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        if (toggle.set_if_unchanged(static_cast<std::uint32_t>(i))) writes.fetch_add(1);
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    threads.clear();
    ASSERT_EQ(writes.load(), 1) << "round " << round;
    EXPECT_LT(toggle.get(), static_cast<std::uint32_t>(kThreads));
  }
}

}  // namespace
}  // namespace tavik_feature_toggles
