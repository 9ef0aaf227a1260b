// Streaming 64 pieces of 64 KiB from the content store into a GPU buffer
// through a `StorageQueue` (reads on worker threads, staging, GPU copies),
// against DirectRangedReads, the baseline: the same ranged reads made one after
// another on the calling thread into host memory. Read QueueReads as a ratio
// to DirectRangedReads; both run on the first Vulkan device (lavapipe on CI).
// QueueReads' argument is the device's GPU-scope timing: 1 as the program
// ships it (every copy scope timed with a timestamp pair), 0 off, streaming
// alone. The peer, `dd` copying the same 4 MiB from the page cache in 64 KiB
// blocks, runs in the same process's run; `ratio_vs_dd` is our time over its
// (its process start included, about a millisecond).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gpu_bench_support.hpp"
#include "tavik_asset_streamer/storage_queue.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_render_backend_api/queue.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
namespace streamer = tavik_asset_streamer;

constexpr std::uint64_t kPiece = 65536;
constexpr std::uint64_t kPieces = 64;

struct Fixture {
  std::shared_ptr<cas::ContentStore> content;
  cas::Cid cid;
  cas::Bytes payload;
};

const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture f{
        std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>()),
        {},
        cas::Bytes(kPiece * kPieces)};
    for (std::size_t index = 0; index < f.payload.size(); ++index) f.payload[index] = static_cast<std::uint8_t>(index);
    f.cid = *f.content->put(cas::Plain{{}, cas::ObjectData{f.payload}});
    return f;
  }();
  return made;
}

using tavik_bench::ScopeTiming;

// The first device, made once per timing; null without one.
api::Device* device(ScopeTiming timing) {
  const auto make = [](ScopeTiming made_with) {
    return new std::vector<std::shared_ptr<api::Device>>(tavik_bench::create_devices("storage_queue_bench", made_with));
  };
  static auto* const off = make(ScopeTiming::Off);
  static auto* const shipped = make(ScopeTiming::Shipped);
  auto* devices = timing == ScopeTiming::Off ? off : shipped;
  return devices->empty() ? nullptr : devices->front().get();
}

// The median of `dd` over a few runs, in milliseconds; the file is read once
// first so every timed run finds it in the page cache. Nothing without `dd`.
std::optional<double> dd_ms() {
  static const std::optional<double> median = []() -> std::optional<double> {
    const auto file =
        std::filesystem::temp_directory_path() / ("storage-queue-bench-" + std::to_string(::getpid()) + ".bin");
    const auto& payload = fixture().payload;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    const std::vector<std::string> command{"dd", "if=" + file.string(), "of=/dev/null", "bs=64K", "status=none"};
    std::vector<double> times;
    for (int run = 0; run < 8; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const auto copied = tavik_foundation::testing::run_process(command);
      const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
      if (!copied.succeeded()) break;
      if (run > 0) times.push_back(elapsed.count());
    }
    std::filesystem::remove(file);
    if (times.size() != 7) return std::nullopt;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }();
  return median;
}

void report_peer(benchmark::State& state, double ours_ms) {
  state.counters["ours_ms"] = ours_ms;
  const auto peer = dd_ms();
  if (!peer) {
    state.SkipWithError("dd did not run");
    return;
  }
  state.counters["dd_ms"] = *peer;
  state.counters["ratio_vs_dd"] = ours_ms / *peer;
}

void DirectRangedReads(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<std::uint8_t> host(kPiece * kPieces);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::uint64_t piece = 0; piece < kPieces; ++piece) {
      const auto source = streamer::StorageSource::create(f.cid, piece * kPiece, kPiece);
      auto bytes = f.content->get_range(source.cid, source.offset, source.size);
      std::memcpy(host.data() + piece * kPiece, bytes->data(), bytes->size());
    }
    benchmark::DoNotOptimize(host.data());
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece * kPieces));
  report_peer(state, elapsed.count() / static_cast<double>(state.iterations()));
}
BENCHMARK(DirectRangedReads)->Unit(benchmark::kMillisecond)->UseRealTime();

void QueueReads(benchmark::State& state) {
  const auto timing = static_cast<ScopeTiming>(state.range(0));
  api::Device* made = device(timing);
  if (made == nullptr) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  state.SetLabel(tavik_bench::scope_timing_label(timing));
  const Fixture& f = fixture();
  api::Device& device = *made;
  auto queue = *streamer::StorageQueue::create(device, f.content, {"bench", kPiece, 2 * kPieces, 4});
  auto destination = device.create_buffer("bench destination", kPiece * kPieces, {});
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::uint64_t piece = 0; piece < kPieces; ++piece) {
      queue->enqueue({{streamer::StorageDestination::Buffer{destination, piece * kPiece}},
                      streamer::StorageSource::create(f.cid, piece * kPiece, kPiece),
                      piece});
    }
    const std::uint64_t sequence = queue->submit();
    while (!queue->is_complete(sequence)) {
      auto command_buffer = device.graphics_queue()->create_command_buffer();
      queue->flush(*command_buffer);
      std::vector<std::unique_ptr<api::CommandBuffer>> list;
      list.push_back(std::move(command_buffer));
      device.graphics_queue()->submit(std::move(list), {})->wait();
    }
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece * kPieces));
  report_peer(state, elapsed.count() / static_cast<double>(state.iterations()));
}
// Wall time: the work runs on the queue's threads and the GPU.
BENCHMARK(QueueReads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
