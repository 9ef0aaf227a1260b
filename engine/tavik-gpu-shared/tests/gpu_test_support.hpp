#pragma once
// What the GPU utilities' tests share: one lavapipe device per test process
// with the validation layer on, the engine's cooked shader database, a
// record-submit-wait helper and a read-back of any buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_source_root.hpp"

namespace tavik_gpu_test {

namespace api = tavik_render_backend_api;

class GpuTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { set_up_devices(tavik_render_backend_vulkan::test_support::GpuScopeTiming::Off); }
  static void set_up_devices(tavik_render_backend_vulkan::test_support::GpuScopeTiming timing) {
    devices_ = tavik_render_backend_vulkan::test_support::create_test_devices("tavik-gpu-utility-tests", timing);
    ASSERT_FALSE(devices_->empty());
    auto opened = tavik_shader_database::open_local_shader_database(
        TAVIK_TEST_SHADER_STORE, devices_->at(0), tavik_shader_database::kLocalShaderDatabaseTimeLimit,
        tavik_shader_database::PipelineCreation::OnFirstUse);
    ASSERT_TRUE(opened) << opened.error().message;
    database_ = new tavik_shader_database::LocalShaderDatabase(std::move(*opened));
  }
  static void TearDownTestSuite() {
    delete database_;
    database_ = nullptr;
    delete devices_;
    devices_ = nullptr;
  }
  void TearDown() override { tavik_render_backend_vulkan::test_support::expect_no_validation_errors(); }

  static api::Device& device() { return *devices_->at(0); }
  static const tavik_shader_database::ShaderPipelineSource& pipelines() { return *database_->database; }

  // Records through `record` into a fresh command buffer, submits it and waits.
  static void submit(const std::function<void(api::CommandBuffer&)>& record) {
    tavik_render_backend_vulkan::test_support::submit_and_wait(device(), record);
  }

  template <typename T>
  static std::vector<T> read_back(const std::shared_ptr<api::Buffer>& buffer) {
    return tavik_render_backend_vulkan::test_support::read_back_buffer<T>(device(), buffer);
  }

 private:
  static inline std::vector<std::shared_ptr<api::Device>>* devices_ = nullptr;
  static inline tavik_shader_database::LocalShaderDatabase* database_ = nullptr;
};

// The same on devices that time every GPU scope, for work whose command
// buffers must also stay correct with the timestamp copies at their end.
class TimedGpuTest : public GpuTest {
 public:
  static void SetUpTestSuite() { set_up_devices(tavik_render_backend_vulkan::test_support::GpuScopeTiming::On); }
};

}  // namespace tavik_gpu_test
