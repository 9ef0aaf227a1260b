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

#include "device.hpp"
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
    const auto cache = std::filesystem::current_path() / "mesa-shader-cache";
    std::filesystem::create_directories(cache);
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
    tavik_foundation::testing::capture_logs();
    auto* made = new std::vector<std::shared_ptr<api::Device>>(create_devices(
        {.application_name = "dx12-tests", .enable_validation = true, .enable_stable_power_state = false}));
    creation_logs() = tavik_foundation::testing::capture_logs().records();
    return made;
  }();
  return *devices;
}

inline Device& test_device() { return api::downcast<Device>(*test_devices().at(0)); }

// Fails the test for every validation error logged while it ran.
class Dx12Test : public ::testing::Test {
 protected:
  void SetUp() override {
    test_devices();
    tavik_foundation::testing::capture_logs().clear();
  }
  void TearDown() override {
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      EXPECT_FALSE(record.target == kHelpersLogTarget && record.level == tavik_foundation::log::Level::Error)
          << tavik_foundation::testing::record_line(record);
    }
  }
};

}  // namespace tavik_render_backend_dx12
