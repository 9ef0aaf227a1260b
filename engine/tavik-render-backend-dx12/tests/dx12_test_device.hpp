#pragma once
// The one DX12 device the tests of this program share (vkd3d over lavapipe,
// with the Khronos validation layer and its synchronization checks, and a Mesa
// shader cache of the tests' own), made on first use, and the logs captured
// from before it was made.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/queue.hpp>

#include "device.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_render_backend_dx12/device_factory.hpp"

namespace tavik_render_backend_dx12 {

// What was logged while the devices were made.
inline std::vector<tavik_foundation::testing::CapturedRecord>& creation_logs() {
  static std::vector<tavik_foundation::testing::CapturedRecord> records;
  return records;
}

inline std::vector<std::shared_ptr<api::Device>>& test_devices() {
  static auto* devices = [] {
    // Read-after-write and write-after-write hazards are validation errors too.
    ::setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    const auto cache = tavik_foundation::testing::shader_cache_dir();
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
    // Only this creation's records, whatever earlier tests of the program logged.
    tavik_foundation::testing::capture_logs().clear();
    auto* made = new std::vector<std::shared_ptr<api::Device>>(create_devices({.application_name = "dx12-tests",
                                                                               .enable_validation = true,
                                                                               .enable_stable_power_state = false,
                                                                               .aftermath_library = std::nullopt}));
    creation_logs() = tavik_foundation::testing::capture_logs().records();
    return made;
  }();
  return *devices;
}

inline Device& test_device() { return api::downcast<Device>(*test_devices().at(0)); }

// Submits one command buffer to the direct queue and waits for it.
inline void submit_and_wait(std::unique_ptr<api::CommandBuffer> command_buffer) {
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  test_device().direct_queue().submit(std::move(list), {});
  test_device().direct_queue().wait_for_idle();
}

// Records the copy of the whole texture into a new read-back buffer (the
// linear mip-major layout) and returns that buffer.
inline std::shared_ptr<api::Buffer> record_texture_read_back(api::CommandBuffer& command_buffer,
                                                             const std::shared_ptr<api::Texture>& texture) {
  auto result = test_device().create_buffer("texture read back", texture->desc().size_in_bytes(),
                                            {api::MemoryLocation::GpuToCpu});
  auto dma = command_buffer.begin_dma();
  dma->copy_texture_to_buffer(texture, result);
  dma->mark_buffer_for_readback(result);
  command_buffer.end_dma(std::move(dma));
  return result;
}

// The bytes of a buffer, copied to a read-back buffer on the direct queue.
inline std::vector<std::byte> read_back(const std::shared_ptr<api::Buffer>& source) {
  auto result = test_device().create_buffer("read back", source->size_in_bytes(), {api::MemoryLocation::GpuToCpu});
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  dma->copy_buffer_to_buffer(source, result);
  dma->mark_buffer_for_readback(result);
  command_buffer->end_dma(std::move(dma));
  submit_and_wait(std::move(command_buffer));
  const auto contents = result->readback_contents();
  EXPECT_TRUE(contents.has_value());
  return contents ? std::vector<std::byte>(contents->begin(), contents->end()) : std::vector<std::byte>{};
}

// Fails the test for every validation error logged since the logs were cleared.
inline void expect_no_validation_errors() {
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    EXPECT_FALSE(record.target == kHelpersLogTarget && record.level == tavik_foundation::log::Level::Error)
        << tavik_foundation::testing::record_line(record);
  }
}

// Fails the test for every validation error logged while it ran.
class Dx12Test : public ::testing::Test {
 protected:
  void SetUp() override {
    test_devices();
    tavik_foundation::testing::capture_logs().clear();
  }
  void TearDown() override { expect_no_validation_errors(); }
};

}  // namespace tavik_render_backend_dx12
