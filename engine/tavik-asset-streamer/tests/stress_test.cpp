// Many threads requesting, waiting for and dropping shared keys while the
// frame's thread updates and evicts: every group must complete, and no held
// asset may be lost or failed.
#include <gtest/gtest.h>

#include <random>

#include "streamer_fixture.hpp"

namespace tavik_asset_streamer::testing {
namespace {

constexpr int kRequesters = 32;
constexpr int kRounds = 40;
constexpr int kSharedKeys = 8;

TEST_F(StreamerTest, ThirtyTwoRequestersOnSharedKeysAllComplete) {
  kEvictReleasedAssets.set(true);
  auto pool = IoThread::new_with_threads(4);
  ASSERT_TRUE(pool.has_value());
  const StreamingContext base(pool->jobs(), database, content, std::nullopt);
  std::vector<cas::Cid> keys;
  for (int key = 0; key < kSharedKeys; ++key) keys.push_back(put_value(key));
  const cas::Cid parent = put_parent(keys[0]);

  // The bound only keeps a broken build from hanging the test run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::atomic<int> finished{0};
  std::atomic<int> incomplete{0};
  std::atomic<int> lost{0};
  std::vector<std::thread> requesters;
  for (int thread = 0; thread < kRequesters; ++thread) {
    requesters.emplace_back([&, thread] {
      std::mt19937 random(static_cast<std::uint32_t>(thread));
      for (int round = 0; round < kRounds; ++round) {
        StreamingContext ctx = base.with_new_group();
        std::vector<AssetHandle<TestAsset>> held;
        for (int request = 0; request < 3; ++request) {
          held.push_back(ctx.request_asset<TestAsset>(keys[random() % kSharedKeys]));
        }
        AssetHandle<ParentAsset> parent_handle = ctx.request_asset<ParentAsset>(parent);
        while (!ctx.group()->is_complete() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        if (!ctx.group()->is_complete()) {
          ++incomplete;
          break;
        }
        for (const auto& handle : held) {
          const AssetStatus status = TypedAssetStore<TestAsset>::get(*database).status(handle.key());
          if (status == AssetStatus::Absent || status == AssetStatus::Failed) ++lost;
        }
      }
      ++finished;
    });
  }
  while (finished < kRequesters) {
    database->update();
    std::this_thread::yield();
  }
  for (std::thread& thread : requesters) thread.join();
  EXPECT_EQ(incomplete, 0);
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace tavik_asset_streamer::testing
