// The asset streamer's hot lookups against the baseline a cache would
// otherwise use: a `std::unordered_map` from key to shared value behind a
// `std::shared_mutex`. Read RepeatedRequest and TryGet as ratios to
// SharedMutexMapBaseline; all three look up one of 1024 loaded keys.

#include <benchmark/benchmark.h>

#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "tavik_asset_streamer/streaming.hpp"

namespace {

namespace streamer = tavik_asset_streamer;
constexpr std::size_t kKeys = 1024;

struct BenchAsset {
  static constexpr std::string_view kTypePath = "bench::BenchAsset";
  static constexpr std::size_t kRootSize = 8;
  static tavik_archive::Check check(tavik_archive::Validator&, std::uint64_t) { return {}; }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan, const streamer::Cid&,
                                               streamer::StreamingContext&) {
    return {};
  }
  std::uint64_t value;
};

std::vector<streamer::Cid> bench_cids() {
  std::vector<streamer::Cid> cids(kKeys);
  for (std::size_t index = 0; index < kKeys; ++index) {
    cids[index].hash[0] = static_cast<std::uint8_t>(index);
    cids[index].hash[1] = static_cast<std::uint8_t>(index >> 8);
  }
  return cids;
}

// A database with every key requested and loaded; the jobs are never run.
struct LoadedStreamer {
  LoadedStreamer() {
    database->register_type<BenchAsset>();
    for (const auto& cid : cids) {
      handles.push_back(context.request_asset<BenchAsset>(cid));
      context.loading_asset(cid, BenchAsset{cid.hash[0]});
    }
    database->update();
  }
  std::shared_ptr<streamer::AssetDatabase> database = std::make_shared<streamer::AssetDatabase>();
  tavik_foundation::Channel<streamer::LoadJob> jobs = tavik_foundation::channel<streamer::LoadJob>();
  streamer::StreamingContext context{jobs.sender, database, nullptr, std::nullopt};
  std::vector<streamer::Cid> cids = bench_cids();
  std::vector<streamer::AssetHandle<BenchAsset>> handles;
};

void SharedMutexMapBaseline(benchmark::State& state) {
  std::shared_mutex mutex;
  std::unordered_map<streamer::AssetKey, std::shared_ptr<BenchAsset>, streamer::AssetKeyHash> map;
  const auto cids = bench_cids();
  for (const auto& cid : cids) map[streamer::AssetKey{std::nullopt, cid}] = std::make_shared<BenchAsset>();
  std::size_t index = 0;
  for (auto _ : state) {
    std::shared_lock lock(mutex);
    auto value = map.find(streamer::AssetKey{std::nullopt, cids[index++ % kKeys]})->second;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(SharedMutexMapBaseline);

void RepeatedRequest(benchmark::State& state) {
  LoadedStreamer loaded;
  std::size_t index = 0;
  for (auto _ : state) {
    auto handle = loaded.context.request_asset<BenchAsset>(loaded.cids[index++ % kKeys]);
    benchmark::DoNotOptimize(handle);
  }
}
BENCHMARK(RepeatedRequest);

void TryGet(benchmark::State& state) {
  LoadedStreamer loaded;
  auto& store = streamer::TypedAssetStore<BenchAsset>::get(*loaded.database);
  std::size_t index = 0;
  for (auto _ : state) {
    auto value = store.try_get(loaded.context.key(loaded.cids[index++ % kKeys]));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(TryGet);

}  // namespace
