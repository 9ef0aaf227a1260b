#pragma once
// What every GPU test of the Vulkan back end shares: the Khronos validation
// layer and a Mesa shader cache of the tests' own, set up before any instance
// exists; devices made with debug utilities on; and the check that a test
// logged no validation error.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/compiled_shader.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_vulkan/debug_messenger.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"
#include "tavik_render_backend_vulkan/queue.hpp"
#include "tavik_source_root.hpp"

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

// Compiles GLSL for `stage` (a glslc -fshader-stage name) with the back-end
// API's shader includes and any further glslc arguments (such as -D defines).
// Each test process writes into a folder of its own, since ctest runs tests of
// one executable side by side.
inline std::vector<std::byte> compile_glsl(const std::string& name, const std::string& stage, const std::string& source,
                                           const std::vector<std::string>& extra_arguments = {}) {
  namespace fs = std::filesystem;
  static const fs::path kApiShaders = fs::path(TAVIK_SOURCE_ROOT) / "engine/tavik-render-backend-api/shaders";
  const fs::path dir = fs::current_path() / "test-shaders" / std::to_string(::getpid());
  fs::create_directories(dir);
  const fs::path glsl = dir / (name + ".glsl");
  const fs::path spv = dir / (name + ".spv");
  std::ofstream(glsl) << source;
  std::vector<std::string> command{"glslc", "--target-env=vulkan1.2", "--target-spv=spv1.4",
                                   "-fshader-stage=" + stage, "-I", kApiShaders.string()};
  command.insert(command.end(), extra_arguments.begin(), extra_arguments.end());
  command.insert(command.end(), {glsl.string(), "-o", spv.string()});
  const auto result = tavik_foundation::testing::run_process(command);
  EXPECT_TRUE(result.succeeded()) << result.standard_error;
  std::ifstream in(spv, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::byte> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

inline tavik_render_backend_api::CompiledShaderAsset spirv_asset(std::vector<std::byte> code,
                                                                 std::string entry_point = "main") {
  return {entry_point, tavik_render_backend_api::SpirvCode{entry_point, std::move(code)}};
}

// Ends `command_buffer` with a whole-texture copy of `texture` into `result`
// (sized for it and host-readable), submits it, waits for the queue and gives
// back what the copy wrote; empty, failing the test, when nothing was read back.
inline std::vector<std::byte> submit_and_read_back(Queue& queue,
                                                   std::unique_ptr<tavik_render_backend_api::CommandBuffer> command_buffer,
                                                   const std::shared_ptr<tavik_render_backend_api::Texture>& texture,
                                                   const std::shared_ptr<tavik_render_backend_api::Buffer>& result) {
  auto dma = command_buffer->begin_dma();
  dma->copy_texture_to_buffer(texture, result);
  dma->mark_buffer_for_readback(result);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<tavik_render_backend_api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue.submit(std::move(list), {});
  queue.wait_for_idle();
  const std::optional<std::span<const std::byte>> readback = result->readback_contents();
  EXPECT_TRUE(readback.has_value()) << "read back before its submission completed";
  return readback ? std::vector<std::byte>(readback->begin(), readback->end()) : std::vector<std::byte>{};
}

}  // namespace tavik_render_backend_vulkan::test_support
