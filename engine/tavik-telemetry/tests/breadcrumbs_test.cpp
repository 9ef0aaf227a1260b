#include "tavik_telemetry/breadcrumbs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using tavik_foundation::log::Level;
using tavik_telemetry::add_breadcrumb;
using tavik_telemetry::breadcrumbs;
using tavik_telemetry::kMaxBreadcrumbs;

TEST(BreadcrumbsTest, KeepsTheNewestInOrder) {
  for (int i = 0; i < 150; ++i) {
    add_breadcrumb(i % 2 == 0 ? Level::Info : Level::Warn, "tavik_test", "crumb " + std::to_string(i));
  }
  const auto trail = breadcrumbs();
  ASSERT_EQ(trail.size(), kMaxBreadcrumbs);
  EXPECT_EQ(kMaxBreadcrumbs, 100u);
  for (std::size_t i = 0; i < trail.size(); ++i) {
    const std::size_t n = 50 + i;
    EXPECT_EQ(trail[i].message, "crumb " + std::to_string(n));
    EXPECT_EQ(trail[i].level, n % 2 == 0 ? Level::Info : Level::Warn);
    EXPECT_EQ(trail[i].target, "tavik_test");
  }
}

TEST(BreadcrumbsTest, ConcurrentWritersLoseNothingButTheOldest) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i)
        add_breadcrumb(Level::Debug, "writer" + std::to_string(t), std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();

  const auto trail = breadcrumbs();
  ASSERT_EQ(trail.size(), kMaxBreadcrumbs);
  // Each writer's crumbs stay in its own order, and the trail ends with each
  // writer's last crumb if that writer appears at all (no crumb is torn or lost).
  std::map<std::string, int> last_seen;
  for (const auto& crumb : trail) {
    ASSERT_EQ(crumb.target.rfind("writer", 0), 0u) << crumb.target;
    const int value = std::stoi(crumb.message);
    auto [it, inserted] = last_seen.try_emplace(crumb.target, value);
    if (!inserted) {
      EXPECT_EQ(value, it->second + 1) << crumb.target;
      it->second = value;
    }
  }
  for (const auto& [target, value] : last_seen) EXPECT_EQ(value, kPerThread - 1) << target;
}

}  // namespace
