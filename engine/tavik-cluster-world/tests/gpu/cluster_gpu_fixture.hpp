#pragma once
// For the cluster world's GPU tests: lavapipe under the validation layer with
// its synchronization checks, one recorded command buffer submitted and
// waited for, and GPU buffers read back as u32 words.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_cluster_world::testing {

namespace api = tavik_render_backend_api;

// One cluster page.
inline constexpr std::uint64_t kPage = 131072;

class ClusterGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 public:
  static void submit(const std::function<void(api::CommandBuffer&)>& record) {
    tavik_render_backend_vulkan::test_support::submit_and_wait(device(), record);
  }

  // `count` words from byte `offset` of `buffer` (all of it when count is 0).
  static std::vector<std::uint32_t> read_words(const std::shared_ptr<api::Buffer>& buffer, std::uint64_t offset = 0,
                                               std::uint64_t count = 0) {
    const std::uint64_t size = count == 0 ? buffer->size_in_bytes() - offset : count * 4;
    auto result = device().create_buffer("cluster test readback", size, {.location = api::MemoryLocation::GpuToCpu});
    submit([&](api::CommandBuffer& command_buffer) {
      auto dma = command_buffer.begin_dma();
      dma->copy_buffer_to_buffer_range(buffer, offset, result, 0, size);
      dma->mark_buffer_for_readback(result);
      command_buffer.end_dma(std::move(dma));
    });
    const auto bytes = result->readback_contents();
    if (!bytes) return {};
    std::vector<std::uint32_t> words(bytes->size() / 4);
    std::memcpy(words.data(), bytes->data(), words.size() * 4);
    return words;
  }
};

}  // namespace tavik_cluster_world::testing
