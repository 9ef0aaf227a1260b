/*
 * Tests the LUID lookup against a scripted kernel, then checks the PCI address a Vulkan device
 * reports against the extensions the driver lists. `FakeKernel` hands out callbacks that return
 * fixed statuses and log each handle, so the tests can tell which adapters were queried and
 * closed. The last test needs a Vulkan device; it creates an instance of its own for each device
 * so that the expected answer does not come from the backend under test.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>

#include "tavik_gpu_device_info/gpu_device_info.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_gpu_device_info {
namespace {

using Adapter = KernelDisplayInterface::Adapter;

// A kernel with a fixed adapter list that records queries and closes.
struct FakeKernel {
  std::vector<Adapter> adapters;
  std::int32_t enumerate_status = 0;
  std::int32_t query_status = 0;
  std::vector<std::uint32_t> queried;
  std::vector<std::uint32_t> closed;

  // The callbacks capture `this`, so the fake must outlive the interface it returns.
  KernelDisplayInterface interface() {
    return {
        [this](std::array<Adapter, 16>& out, std::uint32_t& count) {
          // The list goes into 16 slots, so a test may give at most 16 adapters. It is filled in
          // even when the status reports a failure.
          std::copy(adapters.begin(), adapters.end(), out.begin());
          count = static_cast<std::uint32_t>(adapters.size());
          return enumerate_status;
        },
        [this](std::uint32_t handle, std::uint32_t query, KernelDisplayInterface::AdapterAddress& address) {
          EXPECT_EQ(query, 6u);
          queried.push_back(handle);
          // The bus is derived from the handle, so the result shows which adapter answered: handle
          // 2 gives bus 20.
          address = {handle * 10, 3, 1};
          return query_status;
        },
        [this](std::uint32_t handle) {
          closed.push_back(handle);
          return 0;
        },
    };
  }
};

TEST(GpuDeviceInfo, FindsTheMatchingAdapterAndClosesEveryHandle) {
  FakeKernel kernel;
  // The upper half 0xFFFFFFFF reads as -1 when signed, so adapters 2 and 3 both match and the
  // first of them wins.
  kernel.adapters = {{1, 0x10, 0}, {2, 0x20, -1}, {3, 0x20, -1}};
  const auto address = GpuDeviceInfo::from_luid(0xFFFFFFFF'00000020ull, kernel.interface());
  EXPECT_EQ(address, (PciAddress{0, 20, 3, 1}));
  EXPECT_EQ(kernel.queried, std::vector<std::uint32_t>{2});  // later matches are not queried
  EXPECT_EQ(kernel.closed, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(GpuDeviceInfo, FailuresGiveNoAddress) {
  FakeKernel unmatched;
  unmatched.adapters = {{1, 0x10, 0}, {2, 0x20, 0}};
  EXPECT_EQ(GpuDeviceInfo::from_luid(0x30, unmatched.interface()), std::nullopt);
  EXPECT_EQ(unmatched.closed, (std::vector<std::uint32_t>{1, 2}));

  FakeKernel refused;
  refused.adapters = {{7, 0x30, 0}};
  // The adapter matches but its query fails; its handle must be closed all the same.
  refused.query_status = -1;
  EXPECT_EQ(GpuDeviceInfo::from_luid(0x30, refused.interface()), std::nullopt);
  EXPECT_EQ(refused.closed, std::vector<std::uint32_t>{7});

  FakeKernel broken;
  // Negative as a signed status, so the lookup returns before it reaches the close loop.
  broken.enumerate_status = static_cast<std::int32_t>(0xC0000001);
  EXPECT_EQ(GpuDeviceInfo::from_luid(0x30, broken.interface()), std::nullopt);
  EXPECT_TRUE(broken.closed.empty());

  // No kernel display interface on this platform.
  EXPECT_EQ(GpuDeviceInfo::from_luid(0x30), std::nullopt);
}

// Whether the physical device named `name` offers VK_EXT_pci_bus_info, asked
// of the Vulkan loader directly.
std::optional<bool> offers_pci_bus_info(const std::string& name) {
  void* loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  // An empty result means the question could not be answered, which the caller keeps apart from
  // `false`. It also results when no device has the given name.
  if (loader == nullptr) return std::nullopt;
  const auto get = reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(loader, "vkGetInstanceProcAddr"));
  // `vkCreateInstance` is looked up with a null instance because none exists yet; the later
  // functions are looked up through the created one.
  const auto create = reinterpret_cast<PFN_vkCreateInstance>(get(VK_NULL_HANDLE, "vkCreateInstance"));
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "pci-check", 1, nullptr, 0, VK_API_VERSION_1_2};
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &app, 0, nullptr, 0, nullptr};
  VkInstance instance = VK_NULL_HANDLE;
  if (create(&info, nullptr, &instance) != VK_SUCCESS) return std::nullopt;
  const auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get(instance, "vkEnumeratePhysicalDevices"));
  const auto properties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get(instance, "vkGetPhysicalDeviceProperties"));
  const auto extensions =
      reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(get(instance, "vkEnumerateDeviceExtensionProperties"));
  std::uint32_t count = 0;
  // The first call only reports the count, the second fills the vector sized from it. The
  // extension query below works the same way.
  enumerate(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  enumerate(instance, &count, devices.data());
  std::optional<bool> offered;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties props;
    properties(device, &props);
    if (name != props.deviceName) continue;
    std::uint32_t extension_count = 0;
    extensions(device, nullptr, &extension_count, nullptr);
    std::vector<VkExtensionProperties> list(extension_count);
    extensions(device, nullptr, &extension_count, list.data());
    offered = std::ranges::any_of(list, [](const VkExtensionProperties& e) {
      return std::strcmp(e.extensionName, VK_EXT_PCI_BUS_INFO_EXTENSION_NAME) == 0;
    });
  }
  reinterpret_cast<PFN_vkDestroyInstance>(get(instance, "vkDestroyInstance"))(instance, nullptr);
  return offered;
}

TEST(VulkanPciAddress, PresentExactlyWhenTheDeviceOffersPciBusInfo) {
  auto* devices = tavik_render_backend_vulkan::test_support::create_test_devices("tavik-gpu-device-info-tests");
  // An empty device list fails here; otherwise the loop would pass without checking anything.
  ASSERT_FALSE(devices->empty());
  for (const auto& device : *devices) {
    const auto info = device->driver_info();
    const auto offered = offers_pci_bus_info(info.device_name);
    ASSERT_TRUE(offered.has_value()) << info.device_name;
    // Comparing the two flags catches both a missing address and one reported without the
    // extension.
    EXPECT_EQ(info.pci_address.has_value(), *offered) << info.device_name;
  }
  delete devices;
}

}  // namespace
}  // namespace tavik_gpu_device_info
