#pragma once
// The fixture of the animation GPU tests: one submission waited for, buffers
// made from values and read back as values.
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_animation::testing {

namespace api = tavik_render_backend_api;
namespace vk_support = tavik_render_backend_vulkan::test_support;

class AnimationGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  static void submit(const std::function<void(api::CommandBuffer&)>& record) {
    vk_support::submit_and_wait(device(), record);
  }
  template <typename T>
  static std::vector<T> read_back(const std::shared_ptr<api::Buffer>& buffer) {
    return vk_support::read_back_buffer<T>(device(), buffer);
  }
  template <typename T>
  static std::shared_ptr<api::Buffer> gpu_buffer(const char* name, const std::vector<T>& values) {
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::GpuOnly},
                                            std::as_bytes(std::span<const T>(values)));
  }
};

}  // namespace tavik_animation::testing
