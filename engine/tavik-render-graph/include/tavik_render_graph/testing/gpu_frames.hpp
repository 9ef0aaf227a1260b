#pragma once
// What the GPU tests of the render graph share: the Vulkan devices with the
// Khronos validation layer and its synchronization checks on, the engine's
// cooked shader database, and running one frame's graph through execution,
// submission and the GPU.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"

namespace tavik_render_graph::gpu_testing {

namespace api = tavik_render_backend_api;
namespace vk_support = tavik_render_backend_vulkan::test_support;

class GpuFrameTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Read-after-write and write-after-read hazards between encoders and
    // between aliased pooled objects are reported as validation errors.
    ::setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    devices_ = vk_support::create_test_devices("tavik-render-graph-gpu-tests");
  }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(devices_->empty());
    tavik_foundation::testing::capture_logs().clear();
    auto opened = tavik_shader_database::open_local_shader_database(TAVIK_TEST_SHADER_STORE, devices_->at(0));
    ASSERT_TRUE(opened) << opened.error().message;
    shaders_ = std::move(*opened);
    store_.emplace(device());
  }
  void TearDown() override {
    vk_support::wait_for_idle(*device().graphics_queue());
    store_.reset();
    vk_support::expect_no_validation_errors();
  }

  static api::Device& device() { return *devices_->at(0); }
  tavik_shader_database::AheadOfTimeShaderDatabase& shaders() { return *shaders_.database; }

  RenderGraph new_graph() { return RenderGraph(std::move(*store_)); }
  // Executes, submits and waits for the GPU; `inspect` sees the executed graph before it is released.
  std::uint64_t run(CompiledRenderGraph compiled, const std::function<void(ExecutedRenderGraph&)>& inspect = {}) {
    auto queue = device().graphics_queue();
    SubmittedExecution submitted = std::move(compiled).execute_and_submit(device(), *queue, {});
    submitted.fence->wait();
    const std::uint64_t value = submitted.executed.store().execution_counter();
    EXPECT_GE(submitted.executed.store().fence()->completed_value(), value);
    if (inspect) inspect(submitted.executed);
    store_.emplace(std::move(submitted.executed).release_store());
    return value;
  }

  static inline std::vector<std::shared_ptr<api::Device>>* devices_ = nullptr;
  tavik_shader_database::LocalShaderDatabase shaders_;
  std::optional<RenderGraphPersistentStore> store_;
};

}  // namespace tavik_render_graph::gpu_testing
