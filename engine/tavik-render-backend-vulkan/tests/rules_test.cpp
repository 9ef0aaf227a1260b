// Rules that need no GPU: fatal semaphore failures (through a device table
// whose entry points fail), validation-message formatting, version and driver
// checks, queue names and the per-element builders.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <cmath>
#include <limits>

#include "builders.hpp"
#include "capabilities.hpp"
#include "debug_messenger.hpp"
#include "fence.hpp"
#include "queue.hpp"
#include "vulkan_instance.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using tavik_foundation::log::Level;
using tavik_foundation::testing::CapturedRecord;

// A device table whose semaphore calls answer with `g_result`.
VkResult g_create_result = VK_SUCCESS;
// The fakes read these globals when they are called, not when the table is built, so a test can
// change the answer of a fence that already exists.
VkResult g_wait_result = VK_SUCCESS;
VkResult g_counter_result = VK_SUCCESS;

// The table holds plain function pointers, so its lambdas cannot capture anything; that is why the
// results they return live in globals. With the globals at VK_SUCCESS the table behaves like a
// working device.
std::shared_ptr<const DeviceFunctions> failing_device() {
  DeviceFunctions table;
  table.vkCreateSemaphore = [](VkDevice, const VkSemaphoreCreateInfo*, const VkAllocationCallbacks*,
                               VkSemaphore* semaphore) {
    *semaphore = reinterpret_cast<VkSemaphore>(std::uintptr_t{0x10});
    return g_create_result;
  };
  // The fake handle owns nothing, so there is nothing to release.
  table.vkDestroySemaphore = [](VkDevice, VkSemaphore, const VkAllocationCallbacks*) {};
  table.vkWaitSemaphores = [](VkDevice, const VkSemaphoreWaitInfo*, std::uint64_t) { return g_wait_result; };
  table.vkGetSemaphoreCounterValue = [](VkDevice, VkSemaphore, std::uint64_t* value) {
    *value = 0;
    return g_counter_result;
  };
  return std::make_shared<const DeviceFunctions>(table);
}

// EXPECT_DEATH runs its statement in a child process. An error code assigned inside one is
// therefore lost with that child, and the globals here keep their values for the next check.
TEST(FatalDeviceErrorsDeathTest, SemaphoreFailuresStopWithTheirMessageAndResult) {
  auto handler = std::make_shared<DeviceRemovalHandler>();
  EXPECT_DEATH(
      {
        g_create_result = VK_ERROR_OUT_OF_HOST_MEMORY;
        Fence fence("f", failing_device(), handler);
      },
      "Create timeline semaphore failed: ERROR_OUT_OF_HOST_MEMORY");
  EXPECT_DEATH(
      {
        g_create_result = VK_ERROR_OUT_OF_HOST_MEMORY;
        BinarySemaphore semaphore(failing_device(), *handler);
      },
      "Semaphore creation failed: ERROR_OUT_OF_HOST_MEMORY");

  // Creation succeeds here because g_create_result is still VK_SUCCESS in this process; the
  // failures above were set in children that have ended.
  Fence fence("f", failing_device(), handler);
  EXPECT_DEATH(
      {
        g_wait_result = VK_ERROR_DEVICE_LOST;
        fence.wait();
      },
      "Wait for timeline semaphore failed: ERROR_DEVICE_LOST");
  EXPECT_DEATH(
      {
        g_wait_result = VK_ERROR_DEVICE_LOST;
        (void)fence.poll(1);
      },
      "Polling timeline semaphore status failed: ERROR_DEVICE_LOST");
  // The device-lost wait result from the statements above did not reach this process, so the
  // counter query is the one call that fails here.
  EXPECT_DEATH(
      {
        g_counter_result = VK_ERROR_DEVICE_LOST;
        (void)fence.completed_value();
      },
      "Polling Gpu timeline semaphore completed value failed: ERROR_DEVICE_LOST");
  // A timeout is an answer, not a failure.
  g_wait_result = VK_TIMEOUT;
  // Unlike the assignments inside the death statements, the one above runs in this process and
  // stays in force after the test.
  EXPECT_FALSE(fence.poll(1));
  // A result code without a known name is written as its decimal number.
  EXPECT_EQ(result_name(static_cast<VkResult>(-123456)), "-123456");
}

// The captured log and the level filter outlive a single test, so SetUp clears the one and opens
// the other to Trace. TearDown opens the filter again because the test body lowers it to Error.
class ValidationMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavik_foundation::testing::capture_logs().clear();
    tavik_foundation::log::set_max_level(tavik_foundation::log::LevelFilter::Trace);
  }
  void TearDown() override { tavik_foundation::log::set_max_level(tavik_foundation::log::LevelFilter::Trace); }
  static std::vector<CapturedRecord> records() { return tavik_foundation::testing::capture_logs().records(); }
};

TEST_F(ValidationMessageTest, MessageAndObjectsBecomeOneRecordEach) {
  VkDebugUtilsObjectNameInfoEXT objects[2]{};
  // The quotes inside the name check that names are escaped when they are written: the record must
  // show them with backslashes.
  objects[0] = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT, nullptr, VK_OBJECT_TYPE_BUFFER, 0xab, "my \"buf\""};
  // The second object has no name, so its record must end after the handle, without brackets.
  objects[1] = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT, nullptr, VK_OBJECT_TYPE_ACCELERATION_STRUCTURE_KHR,
                0x1f, nullptr};
  VkDebugUtilsMessengerCallbackDataEXT data{};
  data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
  // Without an id name the record falls back to the number, printed as unsigned 32-bit hex: -1
  // becomes 0xffffffff.
  data.pMessageIdName = nullptr;
  data.messageIdNumber = -1;
  data.pMessage = "bad thing";
  data.objectCount = 2;
  data.pObjects = objects;
  DeviceRemovalHandler handler;
  // VK_FALSE tells the layer to carry on with the Vulkan call that caused the message; VK_TRUE
  // would ask for it to be aborted.
  EXPECT_EQ(debug_utils_messenger_callback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
                                           VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data, &handler),
            VK_FALSE);
  // The message comes first and the objects follow in array order, and they share the level that
  // the severity maps to.
  const std::vector<CapturedRecord> expected{
      {Level::Warn, "VK VALIDATION", "[No VUID 0xffffffff] bad thing"},
      {Level::Warn, "VK VALIDATION", "- BUFFER 0xab[\"my \\\"buf\\\"\"]"},
      {Level::Warn, "VK VALIDATION", "- ACCELERATION_STRUCTURE_KHR 0x1f"},
  };
  EXPECT_EQ(records(), expected);

  // Below the filter nothing is written.
  tavik_foundation::testing::capture_logs().clear();
  // A warning ranks below Error, so neither the message nor its object lines may appear.
  tavik_foundation::log::set_max_level(tavik_foundation::log::LevelFilter::Error);
  debug_utils_messenger_callback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data, &handler);
  EXPECT_TRUE(records().empty());

  data.pMessage = nullptr;
  // The Error severity passes the filter still in force from above, so the null text cannot go
  // unnoticed as a filtered message.
  EXPECT_DEATH(debug_utils_messenger_callback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 0, &data, &handler),
               "p_message should not be NULL");
  data.pMessage = "x";
  // The severity must be exactly one known bit. Error (0x1000) and info (0x10) together give the
  // 0x1010 in the message, which matches no level.
  EXPECT_DEATH(debug_utils_messenger_callback(
                   static_cast<VkDebugUtilsMessageSeverityFlagBitsEXT>(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT |
                                                                       VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT),
                   0, &data, &handler),
               "Unexpected debug message severity 0x1010");
}

// The result is the smaller of the loader's version and 1.3.0, patch included: 1.3.250 becomes
// 1.3.0, while 1.2.198 lies below the cap and keeps its patch.
TEST(InstanceRulesTest, ApiVersionIsCappedAtOnePointThree) {
  const std::vector<std::pair<std::uint32_t, Version>> cases{
      {0, {0, 0, 0}},
      {VK_MAKE_API_VERSION(0, 1, 4, 305), {1, 3, 0}},
      {VK_MAKE_API_VERSION(0, 1, 3, 250), {1, 3, 0}},
      {VK_MAKE_API_VERSION(0, 1, 2, 198), {1, 2, 198}},
  };
  for (const auto& [loader, expected] : cases) EXPECT_EQ(select_api_version(loader), expected) << loader;
}

// The two strings stand for the variables named in the expected lines. A null or empty one loads
// nothing, the first is a colon-separated list of layer names, and the second may hold a wildcard
// such as *validation.
TEST(InstanceRules, TheLogSaysWhetherTheValidationLayerIsLoaded) {
  const struct {
    bool enabled;
    const char* instance_layers;
    const char* loader_layers;
    const char* line;
  } cases[] = {
      {true, nullptr, nullptr, "Vulkan Validation Layer enabled"},
      {false, nullptr, nullptr, "Vulkan Validation Layer disabled"},
      {false, "VK_LAYER_MESA_overlay", "", "Vulkan Validation Layer disabled"},
      {false, "VK_LAYER_MESA_overlay:VK_LAYER_KHRONOS_validation", nullptr,
       "Vulkan Validation Layer not enabled by the program, but loaded through VK_INSTANCE_LAYERS"},
      {false, nullptr, "*validation",
       "Vulkan Validation Layer not enabled by the program, but loaded through VK_LOADER_LAYERS_ENABLE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validation_layer_line(c.enabled, c.instance_layers, c.loader_layers), c.line)
        << (c.instance_layers ? c.instance_layers : "-") << " " << (c.loader_layers ? c.loader_layers : "-");
  }
}

// There are three outcomes: from 1.4.357 up nothing is logged, from 1.4.304 up to that a warning
// is written, and below 1.4.304 the process stops.
TEST(InstanceRulesDeathTest, ValidationLayerBelowTheMinimumStops) {
  tavik_foundation::testing::capture_logs().clear();
  check_validation_layer_version({1, 4, 357});
  // The major number is compared first, so 2.0.0 counts as newer although its minor and patch are
  // smaller.
  check_validation_layer_version({2, 0, 0});
  EXPECT_TRUE(tavik_foundation::testing::capture_logs().records().empty());
  // The minimum itself is still accepted, with one warning that a newer version is recommended.
  check_validation_layer_version({1, 4, 304});
  ASSERT_EQ(tavik_foundation::testing::capture_logs().records().size(), 1u);
  EXPECT_EQ(tavik_foundation::testing::capture_logs().records()[0].level, Level::Warn);
  // The expected text is a regular expression, so the literal braces of the printed versions are
  // escaped.
  EXPECT_DEATH(check_validation_layer_version({1, 3, 290}),
               "Please update to at least SDK `Version \\{ major: 1, minor: 4, patch: 304 \\}`, but recommended "
               "version is `Version \\{ major: 1, minor: 4, patch: 357 \\}`");
}

TEST(CapabilityRulesTest, DriverMinimumsAndVersionClamp) {
  const auto driver = [](Vendor::Kind kind, Version version) {
    DriverInfo info;
    info.vendor = Vendor::named(kind);
    info.version = version;
    return info;
  };
  using enum Vendor::Kind;
  const std::vector<std::pair<DriverInfo, bool>> cases{
      {driver(Nvidia, {594, 9, 0}), false}, {driver(Nvidia, {595, 0, 0}), true}, {driver(Amd, {2, 0, 203}), false},
      {driver(Amd, {2, 0, 204}), true},     {driver(Amd, {2, 1, 0}), true},      {driver(Amd, {1, 9, 999}), false},
      {driver(LLVMpipe, {0, 0, 1}), true},
  };
  for (const auto& [info, accepted] : cases) {
    EXPECT_EQ(check_driver_minimums(info).has_value(), accepted) << fmt::format("{} {}", info.vendor, *info.version);
  }
  // A device newer than the instance version is brought down to it, but the patch does not count
  // here: 1.3.280 against 1.3.0 stays 1.3.280, unlike in select_api_version, where 1.3.250 drops
  // to 1.3.0.
  EXPECT_EQ(effective_device_version({1, 4, 305}, {1, 3, 0}), (Version{1, 3, 0}));
  EXPECT_EQ(effective_device_version({1, 3, 280}, {1, 3, 0}), (Version{1, 3, 280}));
}

// The capabilities come from two inputs: what the device supports and what usable_features leaves
// after the toggle. The device reports full support in both runs, so the toggle alone makes the
// difference.
TEST(CapabilityRulesTest, RayTracingToggleOffDisablesEveryRayTracingFeature) {
  SupportedFeatures all{};
  all.ray_query_group_accepted = all.ray_query = all.acceleration_structure = all.ray_tracing_pipeline = true;
  all.cluster_acceleration_structure = all.partitioned_acceleration_structure = true;
  all.invocation_reorder_group_accepted = true;
  all.max_partition_count = 7;
  const DeviceCapabilities off = device_capabilities(all, usable_features(all, false));
  // The flags are joined with or, so a single capability left on fails the check.
  EXPECT_FALSE(off.supports_pipeline_ray_tracing || off.supports_inline_ray_tracing ||
               off.supports_cluster_acceleration_structures || off.supports_shader_execution_reordering);
  EXPECT_FALSE(off.supports_partitioned_acceleration_structures.has_value());
  const DeviceCapabilities on = device_capabilities(all, usable_features(all, true));
  EXPECT_TRUE(on.supports_pipeline_ray_tracing && on.supports_inline_ray_tracing);
  // The partition capability is an optional count, not a flag: empty when off, and the device's
  // limit of 7 when on.
  EXPECT_EQ(on.supports_partitioned_acceleration_structures, 7u);

  // Buffer addresses do not depend on ray tracing: the feature bit alone, with the rest false, is
  // enough to enable them.
  SupportedFeatures address_only{};
  address_only.buffer_device_address = true;
  EXPECT_TRUE(enable_buffer_device_address(address_only));
}

// The name depends on the combination of flags. Video decode is recognised before transfer, or
// that family would be called a Dma queue, and a family with no flags gets the same name as
// graphics alone.
TEST(QueueRulesTest, DebugNameFollowsTheFamilyFlags) {
  const std::vector<std::pair<VkQueueFlags, std::string_view>> cases{
      {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, "Graphics queue"},
      {VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, "Async compute queue"},
      {VK_QUEUE_GRAPHICS_BIT, "Pure graphics queue"},
      {VK_QUEUE_VIDEO_DECODE_BIT_KHR | VK_QUEUE_TRANSFER_BIT, "Video decode queue"},
      {VK_QUEUE_TRANSFER_BIT, "Dma queue"},
      {0, "Pure graphics queue"},
  };
  for (const auto& [flags, name] : cases) EXPECT_EQ(queue_debug_name(flags), name) << flags;
}

// Ticks are masked to the valid bits, scaled by nanoseconds per tick and split into seconds and
// nanoseconds. The full 64-bit mask is checked separately because shifting a 64-bit value by 64 is
// undefined in C++.
TEST(BuildersTest, TimestampsAreMaskedScaledAndSaturated) {
  EXPECT_EQ(timestamp_mask(0), 0u);
  EXPECT_EQ(timestamp_mask(36), (std::uint64_t{1} << 36) - 1);
  EXPECT_EQ(timestamp_mask(64), std::numeric_limits<std::uint64_t>::max());
  const std::vector<std::uint64_t> ticks{0, 1'500'000'000, (std::uint64_t{1} << 40) | 7, ~std::uint64_t{0}};
  const auto durations = timestamps_to_durations(ticks, timestamp_mask(36), 1.0);
  // With 36 valid bits, bit 40 of the third tick is dropped and leaves 7. The last tick becomes
  // 2^36 - 1 = 68719476735 ns, which is 68 s and 719476735 ns.
  const std::vector<Duration> expected{{0, 0}, {1, 500'000'000}, {0, 7}, {68, 719'476'735}};
  EXPECT_EQ(durations, expected);
  const auto saturated =
      timestamps_to_durations(std::vector<std::uint64_t>{~std::uint64_t{0}}, timestamp_mask(64), 4.0);
  // Four times the largest tick does not fit in 64 bits, so the result stays at 2^64 - 1 ns
  // instead of wrapping.
  EXPECT_EQ(saturated[0], (Duration{18'446'744'073, 709'551'615}));
  // A period that is not a number, or is negative, gives a zero duration.
  EXPECT_EQ(timestamps_to_durations(std::vector<std::uint64_t>{5}, ~std::uint64_t{0}, std::nan(""))[0], (Duration{}));
  EXPECT_EQ(timestamps_to_durations(std::vector<std::uint64_t>{5}, ~std::uint64_t{0}, -1.0)[0], (Duration{}));
}

// Pool sizes come back in the order of the categories passed in. The second argument sets the
// acceleration structure count, and 16 is accepted where 17 stops the process.
TEST(BuildersDeathTest, PoolSizesAndExtensionNames) {
  const std::vector<std::uint8_t> categories{0, 1, 2, 3};
  const auto sizes = bindless_pool_sizes(categories, 16);
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_EQ(sizes[2].type, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
  EXPECT_EQ(sizes[2].descriptorCount, 100'000u);
  EXPECT_EQ(sizes[3].type, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR);
  EXPECT_EQ(sizes[3].descriptorCount, 16u);
  EXPECT_DEATH(bindless_pool_sizes(categories, 17), "The number of TLAS descriptors cannot be changed on Vulkan");

  std::vector<VkExtensionProperties> properties(2);
  std::snprintf(properties[0].extensionName, sizeof properties[0].extensionName, "VK_KHR_a");
  std::snprintf(properties[1].extensionName, sizeof properties[1].extensionName, "VK_EXT_b");
  const auto names = extension_names(properties);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_STREQ(names[1], "VK_EXT_b");
  // The names point into the properties vector, so it must outlive them and must not be resized
  // while they are in use.
  EXPECT_EQ(names[1], properties[1].extensionName);  // borrowed, not copied
  // Filling the whole array overwrites the terminating NUL, so reading the name as a C string
  // would run past its end; the builder must stop before that.
  std::memset(properties[0].extensionName, 'x', sizeof properties[0].extensionName);
  EXPECT_DEATH(extension_names(properties), "extension name without a terminating NUL");
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
