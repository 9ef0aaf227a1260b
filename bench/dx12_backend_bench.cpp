// The DX12 back end (vkd3d over lavapipe) against the Vulkan back end on the
// same driver, each through the same device interface: a 64 MiB
// buffer-to-buffer copy submitted and waited for, and 100,000 per-frame
// descriptor allocations (on DX12 each one a descriptor pair and its view),
// made in command buffers of 10,000 that are then dropped. Each DX12 figure
// carries its time as a ratio to the Vulkan one measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_dx12/device_factory.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"

namespace {

namespace api = tavik_render_backend_api;

// 64 shifted left by 20 is 67,108,864 bytes. The ull suffix makes the shift 64-bit, and the same
// constant sizes both buffers and feeds the throughput figures, so they cannot drift apart.
constexpr std::uint64_t kCopyBytes = 64ull << 20;

// Has to run before a device is created, which is why both device functions call it first. The
// last argument of setenv is 0, so a cache directory already set in the environment wins over this
// one, and the second call changes nothing.
void use_own_shader_cache() {
  const std::filesystem::path cache = std::filesystem::current_path() / "mesa-shader-cache";
  std::filesystem::create_directories(cache);
  ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 0);
}

// The static list is filled on the first call and lives until the process exits, so the benchmarks
// and the baseline functions share one device and pay for its creation once. An empty list gives
// null, which callers must check.
std::shared_ptr<api::Device> vulkan_device() {
  static const auto devices = [] {
    use_own_shader_cache();
    return tavik_render_backend_vulkan::create_instance("dx12-backend-bench", {0, 1, 0}, {},
                                                        tavik_render_backend_vulkan::PresentPlatform::None);
  }();
  return devices.empty() ? nullptr : devices.front();
}

// Works like vulkan_device with a list of its own, so both devices can exist at the same time and
// the baseline can be measured from inside a DX12 benchmark.
std::shared_ptr<api::Device> dx12_device() {
  static const auto devices = [] {
    use_own_shader_cache();
    return tavik_render_backend_dx12::create_devices({.application_name = "dx12-backend-bench",
                                                      .enable_validation = false,
                                                      .enable_stable_power_state = false,
                                                      .aftermath_library = std::nullopt});
  }();
  return devices.empty() ? nullptr : devices.front();
}

// Seconds of one copy, submission to completion.
double timed_copy(api::Device& device, const std::shared_ptr<api::Buffer>& source,
                  const std::shared_ptr<api::Buffer>& destination) {
  // The clock starts before the command buffer is created, so creation and recording count along
  // with submission and the GPU's work. The buffers come from the caller and their allocation
  // stays out of the figure.
  const auto start = std::chrono::steady_clock::now();
  auto queue = device.graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  dma->copy_buffer_to_buffer(source, destination);
  // The encoder is handed back to its command buffer here, before the command buffer itself is
  // moved into the list for submission.
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  // Without the wait the clock would be read while the copy could still be running, and the next
  // run would reuse buffers that are in flight.
  queue->submit(std::move(list), {})->wait();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct CopyPair {
  std::shared_ptr<api::Buffer> source;
  std::shared_ptr<api::Buffer> destination;
};

CopyPair copy_pair(api::Device& device) {
  return {device.create_buffer("bench source", kCopyBytes, {api::MemoryLocation::GpuOnly}),
          device.create_buffer("bench destination", kCopyBytes, {api::MemoryLocation::GpuOnly})};
}

// The Vulkan copy's mean over a few runs after one warm-up.
double vulkan_copy_seconds() {
  // Measured once per process and then reused, because the library may call a benchmark function
  // several times while it settles on an iteration count. The value is separate from what
  // BM_VulkanCopy64MiB reports. 0.0 stands for no Vulkan device, so callers test for it before
  // dividing.
  static const double seconds = [] {
    const auto device = vulkan_device();
    if (device == nullptr) return 0.0;
    const CopyPair pair = copy_pair(*device);
    timed_copy(*device, pair.source, pair.destination);
    double total = 0;
    for (int i = 0; i < 8; ++i) total += timed_copy(*device, pair.source, pair.destination);
    return total / 8;
  }();
  return seconds;
}

void BM_VulkanCopy64MiB(benchmark::State& state) {
  const auto device = vulkan_device();
  if (device == nullptr) return state.SkipWithError("no Vulkan device");
  const CopyPair pair = copy_pair(*device);
  // An untimed copy first, so that first-use costs do not land in the first measured iteration.
  timed_copy(*device, pair.source, pair.destination);
  for (auto _ : state) state.SetIterationTime(timed_copy(*device, pair.source, pair.destination));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopyBytes));
}

void BM_Dx12Copy64MiB(benchmark::State& state) {
  const auto device = dx12_device();
  if (device == nullptr) return state.SkipWithError("no Direct3D 12 device");
  const CopyPair pair = copy_pair(*device);
  timed_copy(*device, pair.source, pair.destination);
  // The sum is kept beside SetIterationTime because the ratio after the loop needs the mean in
  // seconds.
  double total = 0;
  for (auto _ : state) {
    const double seconds = timed_copy(*device, pair.source, pair.destination);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopyBytes));
  // Asked for after the loop, so the Vulkan copies do not interleave with the DX12 ones. With a
  // total of 0.6 s over 20 iterations the mean is 0.03 s; against a baseline of 0.02 s the counter
  // reads 1.5, meaning DX12 took half as long again. Without a Vulkan device the counter is left
  // out.
  const double baseline = vulkan_copy_seconds();
  if (baseline > 0) state.counters["ratio_to_vulkan"] = (total / static_cast<double>(state.iterations())) / baseline;
}

// Keep this a multiple of kAllocationsPerCommandBuffer. The loop makes whole batches, so 25,000
// would really allocate 30,000 while the item count still said 25,000.
constexpr int kDescriptorAllocations = 100'000;
constexpr int kAllocationsPerCommandBuffer = 10'000;

// Seconds of all the allocations, command buffers included.
double timed_descriptor_allocations(api::Device& device) {
  // Sixteen bytes of payload for each allocation; the span only views this array, which outlives
  // the loops.
  const std::uint32_t words[4] = {1, 2, 3, 4};
  const auto bytes = std::as_bytes(std::span(words));
  const auto start = std::chrono::steady_clock::now();
  for (int made = 0; made < kDescriptorAllocations; made += kAllocationsPerCommandBuffer) {
    // Nothing is submitted, so this is CPU cost alone. Each command buffer dies at the end of its
    // pass through the outer loop, which puts its destruction, the tenth one's included, inside
    // the timed span.
    auto command_buffer = device.graphics_queue()->create_command_buffer();
    for (int i = 0; i < kAllocationsPerCommandBuffer; ++i) {
      benchmark::DoNotOptimize(command_buffer->allocate_descriptor_data(bytes));
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Follows vulkan_copy_seconds: one discarded warm-up, then the mean of four runs, cached for the
// process, with 0.0 for no device.
double vulkan_descriptor_seconds() {
  static const double seconds = [] {
    const auto device = vulkan_device();
    if (device == nullptr) return 0.0;
    timed_descriptor_allocations(*device);
    double total = 0;
    for (int i = 0; i < 4; ++i) total += timed_descriptor_allocations(*device);
    return total / 4;
  }();
  return seconds;
}

void BM_VulkanDescriptorData100k(benchmark::State& state) {
  const auto device = vulkan_device();
  if (device == nullptr) return state.SkipWithError("no Vulkan device");
  timed_descriptor_allocations(*device);
  for (auto _ : state) state.SetIterationTime(timed_descriptor_allocations(*device));
  state.SetItemsProcessed(state.iterations() * kDescriptorAllocations);
}

void BM_Dx12DescriptorPairs100k(benchmark::State& state) {
  const auto device = dx12_device();
  if (device == nullptr) return state.SkipWithError("no Direct3D 12 device");
  timed_descriptor_allocations(*device);
  double total = 0;
  for (auto _ : state) {
    const double seconds = timed_descriptor_allocations(*device);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kDescriptorAllocations);
  // Both sides time the same function with the same payload, so the ratio compares whole batches:
  // 0.09 s on DX12 against 0.03 s gives 3.
  const double baseline = vulkan_descriptor_seconds();
  if (baseline > 0) state.counters["ratio_to_vulkan"] = (total / static_cast<double>(state.iterations())) / baseline;
}

}  // namespace

// UseManualTime makes the library take the seconds given to SetIterationTime in place of its own
// clock, so a loop that did not set them would report no time.
BENCHMARK(BM_VulkanDescriptorData100k)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dx12DescriptorPairs100k)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VulkanCopy64MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dx12Copy64MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
