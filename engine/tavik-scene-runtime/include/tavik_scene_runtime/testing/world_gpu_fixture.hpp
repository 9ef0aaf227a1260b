/*
 * Gives tests that need a real GPU a device and pipelines that live for a whole test suite, with a
 * log check around each test. Suite set-up creates the devices and opens the shader database on
 * the first of them, and the static accessors then hand these out to the tests. `read_back`
 * records a copy and goes through `submit`, which blocks, so a test sees finished results without
 * synchronizing itself.
 */
#pragma once
// What the world's GPU tests share: one lavapipe device per test suite with the
// validation layer and its synchronization checks on, the engine's cooked
// shader database, a record-submit-wait helper and a read-back of any buffer.
// Test executables only.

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

namespace tavik_scene_runtime::world::testing {

namespace api = tavik_render_backend_api;

class WorldGpuTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    devices_ = tavik_render_backend_vulkan::test_support::create_test_devices("tavik-scene-runtime-world-tests");
    // A failed ASSERT returns from this function at once, leaving `database_` null; deleting a
    // null pointer in the tear-down does nothing.
    ASSERT_FALSE(devices_->empty());
    auto opened = tavik_shader_database::open_local_shader_database(
        TAVIK_TEST_SHADER_STORE, devices_->at(0), tavik_shader_database::kLocalShaderDatabaseTimeLimit,
        tavik_shader_database::PipelineCreation::OnFirstUse);
    ASSERT_TRUE(opened) << opened.error().message;
    database_ = new tavik_shader_database::LocalShaderDatabase(std::move(*opened));
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the database was opened on the device, so it goes first. The
    // pointers are reset because they are static and the next suite fills them again.
    delete database_;
    database_ = nullptr;
    delete devices_;
    devices_ = nullptr;
  }
  // Drops what earlier tests logged. A derived fixture with its own `SetUp` or `TearDown` must
  // call these too, or it loses the clearing or the check.
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
  void TearDown() override {
    // Wait first, so that work still running on the queue has ended before the errors are checked.
    tavik_render_backend_vulkan::test_support::wait_for_idle(*device().graphics_queue());
    tavik_render_backend_vulkan::test_support::expect_no_validation_errors();
  }

  static api::Device& device() { return *devices_->at(0); }
  static std::shared_ptr<api::Device> shared_device() { return devices_->at(0); }
  static const tavik_shader_database::ShaderPipelineSource& pipelines() { return *database_->database; }

  // Submits `command_buffer` and waits for the GPU.
  static void submit(std::unique_ptr<api::CommandBuffer> command_buffer) {
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    // Moved in by `push_back`, since a braced list would have to copy the `unique_ptr`.
    list.push_back(std::move(command_buffer));
    device().graphics_queue()->submit(std::move(list), {})->wait();
  }

  template <typename T>
  static std::vector<T> read_back(const std::shared_ptr<api::Buffer>& buffer) {
    // T is filled with `memcpy`, so it must be trivially copyable. Bytes beyond the last whole T
    // are dropped: 10 bytes read as 4-byte values give 2.
    auto target =
        device().create_buffer("test readback", buffer->size_in_bytes(), {.location = api::MemoryLocation::GpuToCpu});
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    auto dma = command_buffer->begin_dma();
    dma->copy_buffer_to_buffer(buffer, target);
    dma->mark_buffer_for_readback(target);
    command_buffer->end_dma(std::move(dma));
    submit(std::move(command_buffer));
    const auto bytes = target->readback_contents();
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value. Without
    // contents the test fails but goes on with an empty vector.
    EXPECT_TRUE(bytes.has_value());
    std::vector<T> values(bytes ? bytes->size() / sizeof(T) : 0);
    if (!values.empty()) std::memcpy(values.data(), bytes->data(), values.size() * sizeof(T));
    return values;
  }

 private:
  static inline std::vector<std::shared_ptr<api::Device>>* devices_ = nullptr;
  static inline tavik_shader_database::LocalShaderDatabase* database_ = nullptr;
};

}  // namespace tavik_scene_runtime::world::testing
