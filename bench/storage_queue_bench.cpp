// Streaming 64 pieces of 64 KiB from the content store into a GPU buffer
// through a `StorageQueue` (reads on worker threads, staging, GPU copies),
// against DirectRangedReads, the baseline: the same ranged reads made one after
// another on the calling thread into host memory. Read QueueReads as a ratio
// to DirectRangedReads; both run on the first Vulkan device (lavapipe on CI).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tavik_asset_streamer/storage_queue.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
namespace streamer = tavik_asset_streamer;

constexpr std::uint64_t kPiece = 65536;
constexpr std::uint64_t kPieces = 64;

struct Fixture {
  std::vector<std::shared_ptr<api::Device>> devices;
  std::shared_ptr<cas::ContentStore> content;
  cas::Cid cid;
};

Fixture* fixture() {
  static Fixture* const instance = [] {
    const auto cache = std::filesystem::current_path() / "mesa-shader-cache";
    std::filesystem::create_directories(cache);
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 0);
    auto* f = new Fixture{
        tavik_render_backend_vulkan::create_instance("storage_queue_bench", {0, 1, 0}, {},
                                                     tavik_render_backend_vulkan::PresentPlatform::None),
        std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>()),
        {}};
    cas::Bytes payload(kPiece * kPieces);
    for (std::size_t index = 0; index < payload.size(); ++index) payload[index] = static_cast<std::uint8_t>(index);
    f->cid = *f->content->put(cas::Plain{{}, cas::ObjectData{std::move(payload)}});
    return f->devices.empty() ? nullptr : f;
  }();
  return instance;
}

void DirectRangedReads(benchmark::State& state) {
  Fixture* f = fixture();
  if (f == nullptr) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  std::vector<std::uint8_t> host(kPiece * kPieces);
  for (auto _ : state) {
    for (std::uint64_t piece = 0; piece < kPieces; ++piece) {
      const auto source = streamer::StorageSource::create(f->cid, piece * kPiece, kPiece);
      auto bytes = f->content->get_range(source.cid, source.offset, source.size);
      std::memcpy(host.data() + piece * kPiece, bytes->data(), bytes->size());
    }
    benchmark::DoNotOptimize(host.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece * kPieces));
}
BENCHMARK(DirectRangedReads)->Unit(benchmark::kMillisecond)->UseRealTime();

void QueueReads(benchmark::State& state) {
  Fixture* f = fixture();
  if (f == nullptr) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  api::Device& device = *f->devices[0];
  auto queue = *streamer::StorageQueue::create(device, f->content, {"bench", kPiece, 2 * kPieces, 4});
  auto destination = device.create_buffer("bench destination", kPiece * kPieces, {});
  for (auto _ : state) {
    for (std::uint64_t piece = 0; piece < kPieces; ++piece) {
      queue->enqueue({{streamer::StorageDestination::Buffer{destination, piece * kPiece}},
                      streamer::StorageSource::create(f->cid, piece * kPiece, kPiece),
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece * kPieces));
}
// Wall time: the work runs on the queue's threads and the GPU.
BENCHMARK(QueueReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
