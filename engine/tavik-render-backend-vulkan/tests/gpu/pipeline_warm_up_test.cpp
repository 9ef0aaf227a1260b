// Compiling pipelines ahead on lavapipe under validation (the warm-up device
// too): the pipelines recorded command buffers dispatch are compiled on a
// device of their own, which leaves the code in Mesa's shader cache, where
// the main device finds it at its first dispatch instead of compiling it.

#include <gtest/gtest.h>

#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using test_support::compile_glsl;
using test_support::spirv_asset;
namespace fs = std::filesystem;
namespace api = tavik_render_backend_api;
using Clock = std::chrono::steady_clock;

// Long enough that LLVM takes a while over it; `SALT` makes shaders that
// differ only in a constant, so each has a cache entry of its own.
constexpr const char* kHeavyCompute = R"(#version 460
#extension GL_EXT_control_flow_attributes : require
#include "bindless.glsl"
struct Bindings {
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  float v = float(gl_GlobalInvocationID.x) * SALT;
  [[unroll]] for (int i = 0; i < 1500; ++i) {
    v = sin(v * 1.0001 + float(i)) * cos(v + SALT) + sqrt(abs(v) + float(i & 7));
  }
  rawStore(bindings.result, gl_GlobalInvocationID.x * 4u, floatBitsToUint(v));
}
)";

std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

// Mesa reads its cache folder when an instance's devices are made, and writes
// the cache out by the time the device is gone: each suite's devices read a
// fresh folder of their own.
class PipelineWarmUpGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::configure_gpu_test_environment();
    shared_cache_ = tavik_foundation::testing::shader_cache_dir();
    ::setenv("MESA_SHADER_CACHE_DIR", cache_.path().c_str(), 1);
    tavik_foundation::testing::capture_logs().clear();
  }
  void TearDown() override {
    test_support::expect_no_validation_errors();
    ::setenv("MESA_SHADER_CACHE_DIR", shared_cache_.c_str(), 1);
  }

  static std::vector<std::shared_ptr<api::Device>> main_devices(bool warm_up) {
    return create_instance("pipeline warm-up test", Version{0, 1, 0},
                           {.enable_debug_util = true, .warm_up_pipelines = warm_up}, PresentPlatform::None);
  }

  std::intmax_t cache_bytes() const { return static_cast<std::intmax_t>(folder_bytes(cache_.path())); }
  // The driver writes its cache on a thread of its own: the size once it has
  // not changed for 200 ms (at most 5 s).
  std::intmax_t settled_cache_bytes() const {
    std::intmax_t bytes = cache_bytes();
    for (int i = 0; i < 25; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::intmax_t now = cache_bytes();
      if (now == bytes) break;
      bytes = now;
    }
    return bytes;
  }

  tavik_foundation::testing::TempDir cache_{"tavik-warm-up-cache"};
  fs::path shared_cache_;
};

// One group of `shader`'s pipeline recorded on `device`, then what is left to
// do: `run` compiles the pipelines ahead where the device does so (true when
// it does), submits, waits and gives the seconds the submission took.
struct Recorded {
  api::Device& device;
  std::shared_ptr<api::Buffer> result;
  std::vector<std::unique_ptr<api::CommandBuffer>> commands;

  Recorded(api::Device& on, const api::CompiledShaderAsset& shader) : device(on) {
    auto pipeline = device.create_compute_pipeline("heavy", shader);
    result = device.create_buffer("heavy result", 64 * 4, {.location = api::MemoryLocation::GpuToCpu});
    std::memset(result->mapped_contents_unchecked().data(), 0, 64 * 4);
    auto descriptor_set =
        api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline).bind_rw_buffer(0, result), device);
    auto command_buffer = device.graphics_queue()->create_command_buffer();
    auto compute = command_buffer->begin_compute();
    compute->dispatch(pipeline, descriptor_set, 1, 1, 1);
    compute->dispatch(pipeline, descriptor_set, 1, 1, 1);
    command_buffer->end_compute(std::move(compute));
    auto dma = command_buffer->begin_dma();
    dma->mark_buffer_for_readback(result);
    command_buffer->end_dma(std::move(dma));
    commands.push_back(std::move(command_buffer));
  }

  std::optional<api::Device::PipelinesCompilingAhead> compile_ahead() {
    return device.compile_pipelines_ahead(commands, {});
  }

  double submit() {
    const auto start = Clock::now();
    device.graphics_queue()->submit(std::move(commands), {})->wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto bytes = result->readback_contents();
    EXPECT_TRUE(bytes.has_value());
    if (bytes) {
      std::uint32_t written = 0;
      std::memcpy(&written, bytes->data() + 4, sizeof written);  // invocation 0 may compute 0.0
      EXPECT_NE(written, 0u) << "the pipeline wrote nothing";
    }
    return seconds;
  }
};

TEST_F(PipelineWarmUpGpuTest, TheMainDeviceFindsThePipelinesItCompiledAheadInTheShaderCache) {
  const auto shader = spirv_asset(compile_glsl("heavy_warmed", "comp", kHeavyCompute, {"-DSALT=1.25"}));
  const auto other = spirv_asset(compile_glsl("heavy_other", "comp", kHeavyCompute, {"-DSALT=2.5"}));

  double ahead_seconds = 0;
  double warmed_seconds = 0;
  const std::intmax_t at_start = cache_bytes();
  std::intmax_t after_ahead = 0;
  {
    auto devices = main_devices(true);
    ASSERT_FALSE(devices.empty());
    Recorded recorded(*devices.front(), shader);
    auto ahead = recorded.compile_ahead();
    ASSERT_TRUE(ahead.has_value()) << "lavapipe compiles at first dispatch, so its devices compile ahead (driver "
                                   << devices.front()->driver_info().driver_id << ")";
    EXPECT_EQ(ahead->pipelines, 1u);  // two dispatches of one pipeline
    const auto start = Clock::now();
    ASSERT_TRUE(ahead->wait(std::chrono::minutes(2)));
    ahead_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    after_ahead = settled_cache_bytes();
    warmed_seconds = recorded.submit();
  }  // the driver writes what it compiled by the time its device is gone
  const std::intmax_t after_main = cache_bytes();

  // A device made without it compiles nothing ahead: it compiles at its
  // first dispatch and stores the code itself.
  double other_seconds = 0;
  {
    auto devices = main_devices(false);
    ASSERT_FALSE(devices.empty());
    Recorded recorded(*devices.front(), other);
    EXPECT_FALSE(recorded.compile_ahead().has_value());
    other_seconds = recorded.submit();
  }
  const std::intmax_t after_other = cache_bytes();

  std::cout << "compiled ahead in " << ahead_seconds << " s (cache +" << after_ahead - at_start
            << " bytes); the main device's first submission " << warmed_seconds << " s (+" << after_main - after_ahead
            << "); without compiling ahead " << other_seconds << " s (+" << after_other - after_main << ")\n";
  EXPECT_GT(after_ahead, at_start);
  EXPECT_EQ(after_main, after_ahead) << "the main device compiled the pipeline again";
  EXPECT_GT(after_other, after_main);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
