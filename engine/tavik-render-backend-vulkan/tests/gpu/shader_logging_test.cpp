// Shader logging on lavapipe: shaders compiled with logging write packets into
// their command buffer's log buffer, and retiring the command buffer decodes
// them into the same lines the back-end API's decoder gives for those packets.
// The device is made with prints and assertions switched on; the validation
// layer is enabled and any validation error fails the test.

#include <gtest/gtest.h>

#include <tavik_feature_toggles/set_from_text.hpp>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_api/compiled_shader.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/shader_logging.hpp>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "command_buffer.hpp"
#include "device.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace logging = api::shader_logging;
namespace testing_support = tavik_foundation::testing;
namespace fs = std::filesystem;

constexpr std::string_view kShaderLogTarget = "tavik_render_backend_api::shader_logging";
// Prints (1, 2) from the first invocation; every invocation asserts that the
// bound count is not zero.
constexpr const char* kLoggingShader = R"(#version 460
#include "bindless.glsl"

struct Bindings {
  uint count;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8) in;
void main() {
  Bindings bindings = loadBindings();
  ASSERT(bindings.count != 0u);
  if (gl_GlobalInvocationID.x == 0u) PRINT(vec2(1, 2));
}
)";

std::vector<std::byte> compile_logging_shader(const std::vector<std::string>& defines) {
  std::vector<std::string> arguments{"-DTAVIK_SHADER_STAGE=TAVIK_STAGE_COMPUTE"};
  for (const std::string& define : defines) arguments.push_back("-D" + define);
  return test_support::compile_glsl("logging", "compute", kLoggingShader, arguments);
}

std::uint32_t line_of(std::string_view source, std::string_view text) {
  const std::size_t at = source.find(text);
  EXPECT_NE(at, std::string_view::npos) << text;
  return 1 +
         static_cast<std::uint32_t>(std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// What the back-end API's decoder logs for one packet, independently of any GPU.
std::vector<std::string> decoder_lines(const logging::ShaderLogPacket& packet, const std::vector<std::string>& commands,
                                       const logging::GpuLogInfo& info) {
  std::vector<std::byte> contents(2 * logging::kShaderLogPacketSize);
  const std::uint64_t count = 1;
  std::memcpy(contents.data(), &count, sizeof(count));
  std::memcpy(contents.data() + logging::kShaderLogPacketSize, &packet, sizeof(packet));
  testing_support::capture_logs().clear();
  logging::decode_gpu_log(contents, commands, info);
  std::vector<std::string> lines;
  for (const auto& record : testing_support::capture_logs().records()) {
    if (record.target == kShaderLogTarget) lines.push_back(record.message);
  }
  return lines;
}

// A device made with the given shader-logging settings; the settings go back
// to their defaults when the suite ends.
class ShaderLoggingDeviceTest : public ::testing::Test {
 public:
  static void make_device(std::string_view log_settings) {
    // The device reads the settings once, when it is made.
    ASSERT_TRUE(tavik_feature_toggles::set_toggle_from_text("84de22404eeedd51", log_settings).has_value());
    devices_ = test_support::create_test_devices("tavik-shader-logging-tests");
  }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
    logging::kShaderLogging.set(logging::GpuLogInfo{});
  }
  void SetUp() override {
    ASSERT_FALSE(devices_->empty());
    testing_support::capture_logs().clear();
  }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }
  static Queue& queue() { return api::downcast<Queue>(*device().graphics_queue()); }

  // Runs the logging shader once with `count` bound and retires the command buffer.
  static void run_logging_shader(std::string_view pipeline_name, std::uint32_t count,
                                 const std::vector<std::string>& defines = {"SHADER_LOGGING"}) {
    const api::CompiledShaderAsset asset{"main", api::SpirvCode{"main", compile_logging_shader(defines)}};
    auto pipeline = device().create_compute_pipeline(pipeline_name, asset);
    auto descriptor_set =
        api::DescriptorSet::create_named(api::DescriptorSetBuilder(pipeline).bind_constants(0, count), device());
    auto command_buffer = queue().create_command_buffer();
    auto compute = command_buffer->begin_compute();
    compute->dispatch(pipeline, descriptor_set, 2, 1, 1, {});
    command_buffer->end_compute(std::move(compute));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue().submit(std::move(list), {});
    queue().wait_for_idle();
  }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* ShaderLoggingDeviceTest::devices_ = nullptr;

class VulkanShaderLoggingTest : public ShaderLoggingDeviceTest {
 public:
  static void SetUpTestSuite() { make_device("{shader-prints: true, shader-asserts: true}"); }
};

TEST_F(VulkanShaderLoggingTest, CommandBuffersOfTheDeviceCarryAClearedLogBuffer) {
  auto command_buffer = queue().create_command_buffer();
  const auto& vk_command_buffer = api::downcast<CommandBuffer>(*command_buffer);
  ASSERT_TRUE(vk_command_buffer.shader_debug().has_value());
  const auto& log_buffer = *vk_command_buffer.shader_debug()->buffer();
  EXPECT_EQ(log_buffer.name(), logging::kVkShaderLogBufferName);
  EXPECT_EQ(log_buffer.size_in_bytes(), logging::kShaderLogBufferSize);
  EXPECT_TRUE(vk_command_buffer.shader_debug()->info().shader_prints);
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue().submit(std::move(list), {});
  queue().wait_for_idle();
  // Cleared on the GPU at begin: a command buffer whose shaders wrote nothing decodes nothing.
  for (const auto& record : testing_support::capture_logs().records()) {
    EXPECT_NE(record.target, kShaderLogTarget) << testing_support::record_line(record);
  }
}

TEST_F(VulkanShaderLoggingTest, APrintedVectorGivesTheDecodersLine) {
  run_logging_shader("print pipeline", 1);
  std::vector<std::string> gpu_lines;
  for (const auto& record : testing_support::capture_logs().records()) {
    if (record.target == kShaderLogTarget) gpu_lines.push_back(record.message);
  }
  const std::uint32_t line = line_of(kLoggingShader, "PRINT(");
  const logging::ShaderLogPacket packet{
      .header_x = static_cast<std::uint32_t>(logging::ShaderTypeIdentifier::Compute) | logging::kShaderLogPrintId << 4 |
                  line << 7,
      .header_y = 0 | logging::kShaderPrintTypeFloat2 << 24,
      .data = {std::bit_cast<std::uint32_t>(1.0f), std::bit_cast<std::uint32_t>(2.0f), 0, 0}};
  const auto expected = decoder_lines(packet, {"print pipeline"}, logging::kShaderLogging.get());
  ASSERT_EQ(
      expected,
      (std::vector<std::string>{fmt::format("Compute Shader print pipeline:{} printed value: float2(1, 2)", line)}));
  EXPECT_EQ(gpu_lines, expected);
}

TEST_F(VulkanShaderLoggingTest, AFailingAssertEndsTheProgramWhenTheCommandBufferRetires) {
  const std::uint32_t line = line_of(kLoggingShader, "ASSERT(");
  EXPECT_DEATH(run_logging_shader("assert pipeline", 0),
               fmt::format("Compute Shader assert condition failed in assert pipeline:{}", line));
}

// Resource validation alone: scopes push the version heap's handle as well, so
// the push-constant range must cover words 7-9.
class VulkanHandleValidationTest : public ShaderLoggingDeviceTest {
 public:
  static void SetUpTestSuite() { make_device("{gpu-resource-validation: true}"); }
};

TEST_F(VulkanHandleValidationTest, EverySubmissionRefreshesTheVersionHeap) {
  const auto& heap = device().version_heap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->name(), logging::kVersionHeapName);
  EXPECT_EQ(heap->size_in_bytes(), 400000u);
  const auto buffer = device().create_buffer("validated buffer", 64, {});
  // Whatever the heap held before, the submission replaces it with the table.
  std::memset(heap->mapped_contents_unchecked().data(), 0xFF, heap->size_in_bytes());
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(queue().create_command_buffer());
  queue().submit(std::move(list), {});
  queue().wait_for_idle();
  const std::vector<std::uint32_t> versions = device().descriptor_pool()->handle_versions();
  ASSERT_GT(versions.size(), buffer->render_handle().index());
  EXPECT_EQ(versions[buffer->render_handle().index()], buffer->render_handle().version());
  std::vector<std::uint32_t> uploaded(versions.size());
  std::memcpy(uploaded.data(), heap->mapped_contents_unchecked().data(), versions.size() * 4);
  EXPECT_EQ(uploaded, versions);
}

TEST_F(VulkanHandleValidationTest, ValidatingShadersRunCleanWithValidHandles) {
  run_logging_shader("validated pipeline", 1, {"SHADER_LOGGING", "SHADER_VALIDATION"});
  for (const auto& record : testing_support::capture_logs().records()) {
    EXPECT_NE(record.target, kShaderLogTarget) << testing_support::record_line(record);
  }
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
