// The DX12 back end (vkd3d over lavapipe) against the Vulkan back end on the
// same driver: a 64 MiB buffer-to-buffer copy submitted and waited for, each
// back end through the same device interface. The DX12 figure carries its
// time as a ratio to the Vulkan copy measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_dx12/device_factory.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"

namespace {

namespace api = tavik_render_backend_api;

constexpr std::uint64_t kCopyBytes = 64ull << 20;

void use_own_shader_cache() {
  const std::filesystem::path cache = std::filesystem::current_path() / "mesa-shader-cache";
  std::filesystem::create_directories(cache);
  ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 0);
}

std::shared_ptr<api::Device> vulkan_device() {
  static const auto devices = [] {
    use_own_shader_cache();
    return tavik_render_backend_vulkan::create_instance("dx12-backend-bench", {0, 1, 0}, {},
                                                        tavik_render_backend_vulkan::PresentPlatform::None);
  }();
  return devices.empty() ? nullptr : devices.front();
}

std::shared_ptr<api::Device> dx12_device() {
  static const auto devices = [] {
    use_own_shader_cache();
    return tavik_render_backend_dx12::create_devices(
        {.application_name = "dx12-backend-bench", .enable_validation = false, .enable_stable_power_state = false});
  }();
  return devices.empty() ? nullptr : devices.front();
}

// Seconds of one copy, submission to completion.
double timed_copy(api::Device& device, const std::shared_ptr<api::Buffer>& source,
                  const std::shared_ptr<api::Buffer>& destination) {
  const auto start = std::chrono::steady_clock::now();
  auto queue = device.graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  dma->copy_buffer_to_buffer(source, destination);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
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
  timed_copy(*device, pair.source, pair.destination);
  for (auto _ : state) state.SetIterationTime(timed_copy(*device, pair.source, pair.destination));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopyBytes));
}

void BM_Dx12Copy64MiB(benchmark::State& state) {
  const auto device = dx12_device();
  if (device == nullptr) return state.SkipWithError("no Direct3D 12 device");
  const CopyPair pair = copy_pair(*device);
  timed_copy(*device, pair.source, pair.destination);
  double total = 0;
  for (auto _ : state) {
    const double seconds = timed_copy(*device, pair.source, pair.destination);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopyBytes));
  const double baseline = vulkan_copy_seconds();
  if (baseline > 0) state.counters["ratio_to_vulkan"] = (total / static_cast<double>(state.iterations())) / baseline;
}

}  // namespace

BENCHMARK(BM_VulkanCopy64MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dx12Copy64MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
