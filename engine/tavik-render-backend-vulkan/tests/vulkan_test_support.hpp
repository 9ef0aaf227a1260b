#pragma once
// What every GPU test of the Vulkan back end shares: the Khronos validation
// layer and a Mesa shader cache of the tests' own, set up before any instance
// exists; devices made with debug utilities on; and the check that a test
// logged no validation error.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_vulkan/debug_messenger.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"

namespace tavik_render_backend_vulkan::test_support {

// The devices of one test suite; owned by the suite, which deletes them in TearDownTestSuite.
inline std::vector<std::shared_ptr<tavik_render_backend_api::Device>>* create_test_devices(
    std::string_view application_name) {
  ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
  const auto cache = std::filesystem::current_path() / "mesa-shader-cache";
  std::filesystem::create_directories(cache);
  ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
  tavik_foundation::testing::capture_logs();
  return new std::vector<std::shared_ptr<tavik_render_backend_api::Device>>(create_instance(
      application_name, tavik_build_info::Version{0, 1, 0}, {.enable_debug_util = true}, PresentPlatform::None));
}

// Fails the running test for every validation error logged since the capture was last cleared.
inline void expect_no_validation_errors() {
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    EXPECT_FALSE(record.target == kValidationLogTarget && record.level == tavik_foundation::log::Level::Error)
        << tavik_foundation::testing::record_line(record);
  }
}

}  // namespace tavik_render_backend_vulkan::test_support
