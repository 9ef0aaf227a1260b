#pragma once
// What every GPU test on the Vulkan back end shares, in this library and in the
// libraries above it: the Khronos validation layer and a Mesa shader cache of
// the tests' own, set up before any instance exists; devices made with debug
// utilities on; and the check that a test logged no validation error. Only for
// test executables (it registers a GoogleTest environment).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/compiled_shader.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_api/shader_logging.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"
#include "tavik_render_backend_vulkan/testing/queue.hpp"
#include "tavik_source_root.hpp"

namespace tavik_render_backend_vulkan::test_support {

// The loader, layer and driver read these when an instance is made, so they
// are set before the first one.
inline void configure_gpu_test_environment() {
  ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
  // Read-after-write and write-after-read hazards are reported as validation errors.
  ::setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
  const auto cache = tavik_foundation::testing::shader_cache_dir();
  ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
}

// Whether the devices a test makes time every GPU scope with a timestamp
// pair. Off unless the test reads GPU times: on lavapipe the two timestamps
// cost about as much as the dispatch they surround.
enum class GpuScopeTiming : bool { Off, On };

inline void set_gpu_scope_timing(GpuScopeTiming timing) {
  tavik_render_backend_api::shader_logging::GpuLogInfo info =
      tavik_render_backend_api::shader_logging::kShaderLogging.get();
  info.enable_timestamps = timing == GpuScopeTiming::On;
  tavik_render_backend_api::shader_logging::kShaderLogging.set(info);
}

// Installed before main by every binary that includes this header. The death
// test style is a process-wide flag: set per suite it would depend on which
// suites ran first, and a re-executed death-test child (which runs only its
// own suite) would then fork again from a process full of driver threads and
// report nothing to its parent. Set here it is the same in parent and child.
class GpuTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    configure_gpu_test_environment();
    set_gpu_scope_timing(GpuScopeTiming::Off);
  }
};
inline ::testing::Environment* const kGpuTestEnvironment = ::testing::AddGlobalTestEnvironment(new GpuTestEnvironment);

// The devices of one test suite; owned by the suite, which deletes them in
// TearDownTestSuite. The devices read the timing setting once, when made.
inline std::vector<std::shared_ptr<tavik_render_backend_api::Device>>* create_test_devices(
    std::string_view application_name, GpuScopeTiming timing = GpuScopeTiming::Off) {
  configure_gpu_test_environment();
  tavik_foundation::testing::capture_logs();
  set_gpu_scope_timing(timing);
  auto* devices = new std::vector<std::shared_ptr<tavik_render_backend_api::Device>>(create_instance(
      application_name, tavik_build_info::Version{0, 1, 0}, {.enable_debug_util = true}, PresentPlatform::None));
  set_gpu_scope_timing(GpuScopeTiming::Off);
  return devices;
}

// Fails the running test for every validation error logged since the capture was last cleared.
inline void expect_no_validation_errors() {
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    EXPECT_FALSE(record.target == kValidationLogTarget && record.level == tavik_foundation::log::Level::Error)
        << tavik_foundation::testing::record_line(record);
  }
}

// The folder a test process compiles its shaders in: a temporary one of its
// own (ctest runs tests of one executable side by side), gone when it ends.
inline const std::filesystem::path& shader_scratch_folder() {
  static const tavik_foundation::testing::TempDir folder("tavik-test-shaders");
  return folder.path();
}

// Compiles GLSL for `stage` (a glslc -fshader-stage name) with the back-end
// API's shader includes and any further glslc arguments (such as -D defines).
inline std::vector<std::byte> compile_glsl(const std::string& name, const std::string& stage, const std::string& source,
                                           const std::vector<std::string>& extra_arguments = {}) {
  namespace fs = std::filesystem;
  static const fs::path kApiShaders = fs::path(TAVIK_SOURCE_ROOT) / "engine/tavik-render-backend-api/shaders";
  const fs::path& dir = shader_scratch_folder();
  const fs::path glsl = dir / (name + ".glsl");
  const fs::path spv = dir / (name + ".spv");
  std::ofstream(glsl) << source;
  std::vector<std::string> command{"glslc", "--target-env=vulkan1.2", "--target-spv=spv1.4", "-fshader-stage=" + stage,
                                   "-I",    kApiShaders.string()};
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
inline std::vector<std::byte> submit_and_read_back(
    tavik_render_backend_api::Queue& queue, std::unique_ptr<tavik_render_backend_api::CommandBuffer> command_buffer,
    const std::shared_ptr<tavik_render_backend_api::Texture>& texture,
    const std::shared_ptr<tavik_render_backend_api::Buffer>& result) {
  auto dma = command_buffer->begin_dma();
  dma->copy_texture_to_buffer(texture, result);
  dma->mark_buffer_for_readback(result);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<tavik_render_backend_api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue.submit(std::move(list), {});
  wait_for_idle(queue);
  const std::optional<std::span<const std::byte>> readback = result->readback_contents();
  EXPECT_TRUE(readback.has_value()) << "read back before its submission completed";
  return readback ? std::vector<std::byte>(readback->begin(), readback->end()) : std::vector<std::byte>{};
}

// Records through `record` into a fresh command buffer of the device's queue,
// submits it and waits for it.
inline void submit_and_wait(tavik_render_backend_api::Device& device,
                            const std::function<void(tavik_render_backend_api::CommandBuffer&)>& record) {
  auto queue = device.graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  record(*command_buffer);
  std::vector<std::unique_ptr<tavik_render_backend_api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list), {})->wait();
}

// The contents of any buffer as values of `T`, copied through a host-readable
// buffer in a submission of its own; empty, failing the test, when nothing was
// read back.
template <typename T>
std::vector<T> read_back_buffer(tavik_render_backend_api::Device& device,
                                const std::shared_ptr<tavik_render_backend_api::Buffer>& buffer) {
  auto target = device.create_buffer("test readback", buffer->size_in_bytes(),
                                     {.location = tavik_render_backend_api::MemoryLocation::GpuToCpu});
  submit_and_wait(device, [&](tavik_render_backend_api::CommandBuffer& command_buffer) {
    auto dma = command_buffer.begin_dma();
    dma->copy_buffer_to_buffer(buffer, target);
    dma->mark_buffer_for_readback(target);
    command_buffer.end_dma(std::move(dma));
  });
  const auto bytes = target->readback_contents();
  EXPECT_TRUE(bytes.has_value());
  std::vector<T> values(bytes ? bytes->size() / sizeof(T) : 0);
  if (!values.empty()) std::memcpy(static_cast<void*>(values.data()), bytes->data(), values.size() * sizeof(T));
  return values;
}

}  // namespace tavik_render_backend_vulkan::test_support
