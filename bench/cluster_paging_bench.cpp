// The CPU side of cluster paging.
// - A page-table flush: 1,000 scattered changed entries sorted, merged and
//   staged as patches, against staging the whole table as a full upload does.
// - The residency service over a full request list of 16,384 entries (the
//   GPU cut's read-back), on the first Vulkan device with the program's
//   storage queue, against `std::sort` of the same list: the service is meant
//   to be linear in its requests, so the two should stay within a small
//   factor of each other.
// Read each pair as a ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "gpu_bench_support.hpp"
#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_cluster_world/cluster_page_residency.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_render_backend_api/queue.hpp"

namespace {

using namespace tavik_cluster_world;

constexpr std::uint32_t kEntries = 65536;
constexpr std::uint32_t kChanged = 1000;

ClusterPageTable scattered_table() {
  ClusterPageTable table(kEntries);
  table.entries.assign(kEntries, kClusterPageUnmapped);
  std::vector<std::uint32_t> pages(kEntries);
  for (std::uint32_t i = 0; i < kEntries; ++i) pages[i] = i;
  std::shuffle(pages.begin(), pages.end(), std::mt19937(11));
  for (std::uint32_t i = 0; i < kChanged; ++i) {
    table.map(pages[i], table.free_pages.back());
    table.free_pages.pop_back();
  }
  return table;
}

void BM_PageTablePatchScattered(benchmark::State& state) {
  const ClusterPageTable table = scattered_table();
  for (auto _ : state) {
    std::vector<std::uint32_t> staging;
    const auto records = table.patch_records(merge_dirty_ranges(table.dirty), staging);
    benchmark::DoNotOptimize(records.data());
    benchmark::DoNotOptimize(staging.data());
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}
BENCHMARK(BM_PageTablePatchScattered);

// Baseline: the whole table staged at once.
void BM_PageTableFullUpload(benchmark::State& state) {
  const ClusterPageTable table = scattered_table();
  for (auto _ : state) {
    std::vector<std::uint32_t> staging(table.entries.begin(), table.entries.end());
    benchmark::DoNotOptimize(staging.data());
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}
BENCHMARK(BM_PageTableFullUpload);

namespace api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
namespace sq = tavik_asset_streamer;

constexpr std::uint32_t kRequests = 16384;
// 1,024 meshes of 16 pages each: every virtual page is asked for once.
constexpr std::uint32_t kMeshes = 1024;
constexpr std::uint32_t kMeshPages = 16;
// 512 physical pages (64 MiB): a frame asks for far more than the pool holds,
// so the service issues, refuses and evicts within one list.
constexpr std::uint32_t kPoolPages = 512;

// One request list as the cut writes it: each virtual page once, in a
// shuffled order, with priorities spread over the eight classes.
std::vector<std::uint32_t> request_list() {
  std::vector<std::uint32_t> entries(kRequests);
  std::mt19937 random(7);
  for (std::uint32_t page = 0; page < kRequests; ++page) {
    entries[page] = (static_cast<std::uint32_t>(random() & 0xFF) << 24) | page;
  }
  std::shuffle(entries.begin(), entries.end(), random);
  return entries;
}

api::Device* first_device() {
  static auto* const devices = new std::vector<std::shared_ptr<api::Device>>(
      tavik_bench::create_devices("cluster_paging_bench", tavik_bench::ScopeTiming::Shipped));
  return devices->empty() ? nullptr : devices->front().get();
}

// Services of the same full list, frame after frame: reads land between
// services and their pages map, pages unused for long go, and the rest of
// the list is refused for want of free pages. Only the service is timed, not
// the submission of what it recorded.
void BM_ResidencyServiceFullRequestList(benchmark::State& state) {
  api::Device* device = first_device();
  if (device == nullptr) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  // Every mesh streams from the same stored 16 pages.
  auto content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  const auto cid = content->put(cas::Plain{{}, cas::ObjectData{cas::Bytes(kMeshPages * kClusterPageSize, 0x5A)}});
  auto queue = sq::StorageQueue::create(*device, content, {"cluster pages", kClusterPageSize, 2048, 4});
  if (!cid || !queue) {
    state.SkipWithError("no storage queue");
    return;
  }
  ClusterPagePool pool(*device, std::uint64_t{kPoolPages} * kClusterPageSize, "Meshlet Cluster Pool");
  ClusterPageResidency residency(pool);
  for (std::uint32_t mesh = 0; mesh < kMeshes; ++mesh) {
    residency.set_mesh_pages(mesh, pool.allocate_virtual(kMeshPages), kMeshPages,
                             {.cid = *cid, .offset = 0, .size = kMeshPages * kClusterPageSize});
  }
  PagingFeedback feedback;
  feedback.counters = CutCounters{};
  (*feedback.counters)[kRequested] = kRequests;
  feedback.request_slots.push_back(request_list());
  // Every page last used at the first flush: old enough to go once the
  // eviction's minimum age has passed.
  feedback.use_ages = std::vector<std::uint32_t>(kPoolPages, 1u << 1);
  auto graphics = device->graphics_queue();
  std::uint64_t now_us = 0;
  for (auto _ : state) {
    auto command_buffer = graphics->create_command_buffer();
    now_us += 16667;
    residency.service(*command_buffer, **queue, feedback, now_us);
    state.PauseTiming();
    pool.upload_page_table(*command_buffer, *device);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    graphics->submit(std::move(list), {})->wait();
    state.ResumeTiming();
  }
  state.counters["mapped_pages"] = static_cast<double>(pool.page_count() - pool.free_page_count());
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_ResidencyServiceFullRequestList)->Unit(benchmark::kMicrosecond);

// Baseline: the same list copied and sorted.
void BM_SortRequestList(benchmark::State& state) {
  const std::vector<std::uint32_t> entries = request_list();
  for (auto _ : state) {
    std::vector<std::uint32_t> sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_SortRequestList)->Unit(benchmark::kMicrosecond);

}  // namespace
