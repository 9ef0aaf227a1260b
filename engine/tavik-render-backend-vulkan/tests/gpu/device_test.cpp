// Runs on lavapipe with the Khronos validation layer enabled through the
// loader's environment; any validation error fails the test that caused it.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "device.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace testing_support = tavik_foundation::testing;

// Returns the text after the first "key = " line, so "\n\tminSubgroupSize = 8" gives "8". The
// pattern needs a newline before the key and only blanks between the key and "=", which keeps a
// key from matching as part of a longer name. The key goes into the regex unescaped, so it must
// hold no regex metacharacters. A key that is not found gives "<missing key>", which makes a
// failed comparison name it.
std::string vulkaninfo_value(const std::string& text, const std::string& key) {
  const std::regex pattern("\\n\\s*" + key + "\\s*=\\s*([^\\n]*)");
  std::smatch match;
  return std::regex_search(text, match, pattern) ? match[1].str() : std::string("<missing " + key + ">");
}

// One device list serves the whole suite. Each test clears the captured log first and checks it
// for validation errors last, so an error is charged to the test that logged it.
class VulkanDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override { testing_support::capture_logs().clear(); }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  // at() throws on an empty list instead of reading past its end.
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* VulkanDeviceTest::devices_ = nullptr;

TEST_F(VulkanDeviceTest, OneDeviceWhoseCapabilitiesAndDriverAgreeWithVulkaninfo) {
  // The texts below come from the first match in vulkaninfo's output, which describes this device
  // only if there is just one.
  ASSERT_EQ(devices_->size(), 1u);
  const auto info = testing_support::run_process({"vulkaninfo"});
  ASSERT_TRUE(info.succeeded()) << info.standard_error;
  const std::string& text = info.standard_output;
  // A missing key reads as false here, because the placeholder text is not "true".
  const auto flag = [&](const std::string& key) { return vulkaninfo_value(text, key) == "true"; };

  const DeviceCapabilities& caps = device().capabilities();
  EXPECT_EQ(std::to_string(caps.wave_lane_count_min), vulkaninfo_value(text, "minSubgroupSize"));
  EXPECT_EQ(std::to_string(caps.wave_lane_count_max), vulkaninfo_value(text, "maxSubgroupSize"));
  // A fixed expectation for lavapipe, on top of the agreement with vulkaninfo checked above.
  EXPECT_EQ(caps.wave_lane_count_min, 8u);
  EXPECT_TRUE(caps.supports_pipeline_ray_tracing);
  EXPECT_TRUE(caps.supports_inline_ray_tracing);
  EXPECT_EQ(caps.supports_pipeline_ray_tracing, flag("rayTracingPipeline"));
  EXPECT_EQ(caps.supports_inline_ray_tracing, flag("rayQuery"));
  EXPECT_EQ(caps.supports_host_acceleration_structures_builds, flag("accelerationStructureHostCommands"));
  EXPECT_EQ(caps.supports_shader_int_64, flag("shaderInt64"));
  EXPECT_EQ(caps.supports_shader_float_16, flag("shaderFloat16"));
  // The trailing space ends the name, so a longer extension name with the same beginning does not
  // count.
  EXPECT_EQ(caps.supports_mesh_shading, text.find("VK_EXT_mesh_shader ") != std::string::npos);
  EXPECT_GT(caps.total_dedicated_vram, 0u);
  // Enabled because the device supports it, not because ray tracing needs it.
  EXPECT_EQ(device().extensions().buffer_device_address, flag("bufferDeviceAddress"));

  const api::DriverInfo driver = device().driver_info();
  EXPECT_EQ(driver.vendor, Vendor::named(Vendor::Kind::LLVMpipe));
  ASSERT_TRUE(driver.version.has_value());
  // vulkaninfo prints the readable version followed by the raw integer in brackets; a version
  // formatted as 0.0.1 with raw value 1 would have to read "0.0.1 (1)".
  EXPECT_EQ(fmt::format("{}", *driver.version) + " (" + std::to_string(device().properties().driverVersion) + ")",
            vulkaninfo_value(text, "driverVersion"));
  // The driver id is kept without Vulkan's enum prefix, so the prefix is put back for the
  // comparison.
  EXPECT_EQ("DRIVER_ID_" + driver.driver_id, vulkaninfo_value(text, "driverID"));
  EXPECT_EQ(driver.device_name, vulkaninfo_value(text, "deviceName"));
  EXPECT_EQ(driver.driver_extra_info, vulkaninfo_value(text, "driverInfo"));
}

TEST_F(VulkanDeviceTest, EmptySubmissionsAdvanceTheQueueFenceOneByOne) {
  auto queue = device().graphics_queue();
  ASSERT_EQ(queue, device().graphics_queue());
  auto first = queue->submit({}, {});
  // Read from the fence rather than assumed to be 1, since an earlier test may already have
  // submitted on this queue.
  const std::uint64_t start = api::downcast<Fence>(*first).value();
  first->wait();
  EXPECT_EQ(first->completed_value(), start);
  auto second = queue->submit({}, {});
  EXPECT_EQ(second, first);  // the queue's one fence
  second->wait();
  EXPECT_EQ(second->completed_value(), start + 1);

  // A fresh fence of its own starts at 0, is reached at once, and is signalled
  // by a submission that lists it; a foreign fence in the lists is skipped.
  auto fence = std::static_pointer_cast<Fence>(device().create_fence("test fence"));
  EXPECT_EQ(fence->completed_value(), 0u);
  EXPECT_TRUE(fence->poll(0));
  EXPECT_FALSE(fence->poll(1));
  // Signals 1 without waiting on the CPU; the next submission waits for that 1 on the GPU and
  // raises the fence to 2, so the final value shows that both ran in order.
  queue->submit({},
                {.wait_fences = {}, .signal_fences = {{fence, 1}}, .swapchain_sync = nullptr, .frame_token = nullptr});
  queue
      ->submit({}, {.wait_fences = {{fence, 1}},
                    .signal_fences = {{fence, 2}},
                    .swapchain_sync = nullptr,
                    .frame_token = nullptr})
      ->wait();
  EXPECT_EQ(fence->completed_value(), 2u);
}

// The expected values are absolute, so this test must run before the one below, which submits 200
// times on the same upload queue.
TEST_F(VulkanDeviceTest, FirstSubmissionOnAFreshQueueSignalsOneThenTwo) {
  // The upload queue has had no submission yet in this process.
  const std::shared_ptr<Queue>& upload = device().upload_queue();
  EXPECT_EQ(upload->fence()->value(), 0u);
  EXPECT_EQ(upload->fence()->completed_value(), 0u);
  upload->submit({}, {})->wait();
  EXPECT_EQ(upload->fence()->completed_value(), 1u);
  upload->submit({}, {})->wait();
  EXPECT_EQ(upload->fence()->completed_value(), 2u);
}

// Two Queue objects wrap one VkQueue, and Vulkan requires access to a VkQueue to be externally
// synchronized. Two threads submit through different objects, so a lock held per object would not
// be enough to pass.
TEST_F(VulkanDeviceTest, QueueObjectsOnTheOneVkQueueSubmitWithoutOverlapping) {
  auto graphics = std::static_pointer_cast<Queue>(device().graphics_queue());
  const std::shared_ptr<Queue>& upload = device().upload_queue();
  ASSERT_EQ(graphics->family_index(), upload->family_index());
  EXPECT_EQ(graphics->vk_queue(), upload->vk_queue());
  EXPECT_EQ(device().queue(0), nullptr);  // lavapipe has no compute-only family

  // The validation layer's thread-safety checks report simultaneous use of a
  // VkQueue from two threads as an error.
  const auto hammer = [](const std::shared_ptr<Queue>& queue) {
    for (int i = 0; i < 200; ++i) queue->submit({}, {});
  };
  std::thread a(hammer, graphics);
  std::thread b(hammer, upload);
  a.join();
  b.join();
  // Both objects share the VkQueue, so idling it through one of them finishes the upload work too,
  // and both fences must have reached their last submitted value.
  graphics->wait_for_idle();
  EXPECT_EQ(graphics->fence()->completed_value(), graphics->fence()->value());
  EXPECT_EQ(upload->fence()->completed_value(), upload->fence()->value());
}

TEST_F(VulkanDeviceTest, ProbedFormatsAnswerAndUnsupportedOperationsStop) {
  using enum TextureFormatSupport;
  const TextureFormatSupport r32 = device().must_query_format_support(api::MustQuerySupportFormat::R32Sfloat);
  // Masking with the two flags lets the format report further abilities without failing.
  EXPECT_EQ(r32 & (SAMPLING | STORAGE), SAMPLING | STORAGE);
  // The statement runs in a child process and the text is a regex matched against its stderr, so
  // the device in this process stays usable.
  EXPECT_DEATH(device().linear_algebra_matrix_layout(4, 4, api::LinearAlgebraDataType::F16,
                                                     api::LinearAlgebraMatrixLayout::RowMajor),
               "not implemented");
  EXPECT_DEATH(device().partitioned_top_level_build_sizes({}),
               "VK_NV_partitioned_acceleration_structure not supported");
  // Unlike the two calls above, this one reports the lack of support by returning null and lets
  // the caller go on.
  EXPECT_EQ(device().create_shared_texture("shared", {}), nullptr);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
