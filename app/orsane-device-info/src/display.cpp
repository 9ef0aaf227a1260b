/*
 * Gathers the display part of a device report from two sources: monitors from the DRM connector
 * directories in sysfs, and graphics adapters from Vulkan. Both become Containers of named, typed
 * properties, which display_devices joins into one numbered tree. Monitor details come from
 * bounded file reads, and the raw EDID must pass parse_edid's checks before a field of it is used.
 * Vulkan is opened at run time, so a machine without it gives an empty adapter list. Neither
 * gatherer reports errors: what can't be read shortens a list or leaves properties out.
 */
#include "orsane_device_info/display.hpp"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <numeric>
#include <type_traits>

#include <fmt/format.h>

namespace orsane_device_info {
namespace {

namespace fs = std::filesystem;

// An EDID is at most 256 blocks of 128 bytes; sysfs text files here are a line or a mode list.
constexpr std::size_t kMaxEdidBytes = 256 * 128;
constexpr std::size_t kMaxTextBytes = 64 * 1024;
constexpr std::size_t kEdidBlock = 128;
constexpr std::array<std::uint8_t, 8> kEdidHeader = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

// A file that can't be opened gives an empty vector, because the failed read leaves gcount at 0;
// callers can't tell it from an empty file. Content past the limit is cut off without notice.
std::vector<std::uint8_t> read_bounded(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(limit);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// Without a newline the whole input is the line, and empty input gives an empty string. Trailing
// spaces and carriage returns go, so callers can compare the result exactly.
std::string first_line(const std::vector<std::uint8_t>& bytes) {
  std::string line(bytes.begin(), std::find(bytes.begin(), bytes.end(), std::uint8_t{'\n'}));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

PropertyValue text(std::string value) { return {PropertyValue::Bstr, 0, std::move(value)}; }
PropertyValue ui4(std::uint64_t value) { return {PropertyValue::UI4, static_cast<std::int64_t>(value), {}}; }

// Printable ASCII only: the descriptor's text is outside data.
std::string descriptor_text(std::span<const std::uint8_t> field) {
  // The field ends at the first newline or NUL, and trailing padding spaces are trimmed. Each
  // unprintable byte becomes one '?', so the result is never longer than the field.
  std::string out;
  for (const std::uint8_t c : field) {
    if (c == '\n' || c == 0) break;
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// "1920x1080" (optionally followed by "i" or other flags) as width and height.
std::optional<std::pair<std::uint32_t, std::uint32_t>> mode_size(std::string_view mode) {
  std::uint32_t numbers[2] = {};
  std::size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    const std::size_t start = at;
    // At most six digits are taken, so a number stays at or below 999999 and can't overflow. A
    // seventh width digit then fails the 'x' test below, while anything after the height is
    // ignored: "1280x720i" gives 1280 and 720.
    while (at < mode.size() && mode[at] >= '0' && mode[at] <= '9' && at - start < 6) {
      numbers[i] = numbers[i] * 10 + static_cast<std::uint32_t>(mode[at++] - '0');
    }
    if (at == start) return std::nullopt;
    if (i == 0 && (at >= mode.size() || mode[at++] != 'x')) return std::nullopt;
  }
  return std::pair{numbers[0], numbers[1]};
}

std::string vendor_name(std::uint32_t vendor_id) {
  switch (vendor_id) {
    case 0x1002: return "Advanced Micro Devices, Inc.";
    case 0x10de: return "NVIDIA";
    case 0x8086: return "Intel Corporation";
    case 0x13b5: return "ARM";
    case 0x5143: return "Qualcomm";
    case VK_VENDOR_ID_MESA: return "Mesa";
    default: return fmt::format("0x{:04X}", vendor_id);
  }
}

}  // namespace

// Reads the first 128 bytes only; extension blocks after them are neither checked nor used. The
// length test has to come first, since taking the block and comparing its header assume that many
// bytes.
std::expected<Edid, std::string> parse_edid(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kEdidBlock) return std::unexpected(fmt::format("{} bytes, fewer than one block", bytes.size()));
  const auto block = bytes.first(kEdidBlock);
  if (!std::equal(kEdidHeader.begin(), kEdidHeader.end(), block.begin())) return std::unexpected("no EDID header");
  // The sum covers all 128 bytes, including the last one, which is chosen to bring the total to a
  // multiple of 256.
  if (std::accumulate(block.begin(), block.end(), 0U) % 256 != 0) return std::unexpected("checksum mismatch");

  Edid edid;
  // Three 5-bit letters, 'A' = 1, big-endian in bytes 8 and 9.
  const unsigned id = (unsigned{block[8]} << 8) | block[9];
  // Bytes 0x10 0xAC make the id 0x10AC; the shifts give 4, 5 and 12, which is "DEL". A value
  // outside 1 to 26 becomes '?', so the result has three characters whatever the bytes hold.
  for (const int shift : {10, 5, 0}) {
    const unsigned letter = (id >> shift) & 0x1f;
    edid.manufacturer += letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?';
  }
  edid.product_code = static_cast<std::uint16_t>(block[10] | (block[11] << 8));
  // The 18-byte descriptors start at 54, 72, 90 and 108. The last one ends at byte 125, just
  // before the extension count and the checksum.
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    const auto descriptor = block.subspan(at, 18);
    const unsigned pixel_clock = descriptor[0] | (descriptor[1] << 8);
    if (pixel_clock != 0) {
      // The first timing found is the preferred one, so later timings must not replace it.
      if (!edid.preferred_width) {
        // The low eight bits have a byte of their own and the high four are the upper half of a
        // shared byte. For 2560 (0xA00) these are 0x00 and 0xA0, and 0xA0 << 4 is 0xA00. Twelve
        // bits limit each size to 4095.
        edid.preferred_width = descriptor[2] | ((descriptor[4] & 0xf0U) << 4);
        edid.preferred_height = descriptor[5] | ((descriptor[7] & 0xf0U) << 4);
      }
    } else if (descriptor[3] == 0xfc && edid.monitor_name.empty()) {
      edid.monitor_name = descriptor_text(descriptor.subspan(5, 13));
    }
  }
  return edid;
}

std::vector<Container> drm_monitors(const fs::path& sysfs_root) {
  std::vector<fs::path> connectors;
  std::error_code error;
  // With the error_code overloads a missing or unreadable directory ends the loop instead of
  // throwing.
  for (fs::directory_iterator it(sysfs_root / "class" / "drm", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // "card0-HDMI-A-1"; "card0" itself and "renderD128" are devices, not connectors.
    if (name.starts_with("card") && name.find('-') != std::string::npos) connectors.push_back(it->path());
  }
  // Directory iteration has no specified order; sorting keeps the numbers that display_devices
  // hands out stable between runs.
  std::ranges::sort(connectors);
  std::vector<Container> monitors;
  for (const fs::path& connector : connectors) {
    // A missing status file reads as an empty line, so its connector is skipped like a
    // disconnected one.
    if (first_line(read_bounded(connector / "status", kMaxTextBytes)) != "connected") continue;
    Container monitor;
    monitor.props.emplace_back("szDeviceName", text(connector.filename().string()));
    const std::string mode = first_line(read_bounded(connector / "modes", kMaxTextBytes));
    if (const auto size = mode_size(mode)) {
      monitor.props.emplace_back("szDisplayModeEnglish", text(fmt::format("{} x {}", size->first, size->second)));
      monitor.props.emplace_back("dwWidth", ui4(size->first));
      monitor.props.emplace_back("dwHeight", ui4(size->second));
    }
    // A refused EDID costs the monitor only these properties; it stays in the list with its name
    // and mode.
    if (const auto edid = parse_edid(read_bounded(connector / "edid", kMaxEdidBytes))) {
      if (!edid->monitor_name.empty()) monitor.props.emplace_back("szMonitorName", text(edid->monitor_name));
      monitor.props.emplace_back("szManufacturer", text(edid->manufacturer));
      monitor.props.emplace_back("szMonitorId", text(fmt::format("{}{:04X}", edid->manufacturer, edid->product_code)));
      // parse_edid sets width and height together, so testing the width covers both.
      if (edid->preferred_width) {
        monitor.props.emplace_back("szMonitorMaxRes",
                                   text(fmt::format("{},{}", *edid->preferred_width, *edid->preferred_height)));
      }
    }
    monitors.push_back(std::move(monitor));
  }
  return monitors;
}

// The loader's entry points this file uses, from the shared library opened for the call.
struct VulkanLoader {
  void* library = nullptr;
  PFN_vkCreateInstance create_instance = nullptr;
  PFN_vkDestroyInstance destroy_instance = nullptr;
  PFN_vkEnumeratePhysicalDevices enumerate_physical_devices = nullptr;
  PFN_vkGetPhysicalDeviceProperties get_properties = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 get_properties2 = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties get_memory_properties = nullptr;
  PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;

  VulkanLoader() {
    library = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    get_instance_proc_addr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(library, "vkGetInstanceProcAddr"));
    if (get_instance_proc_addr != nullptr) {
      // vkCreateInstance can be looked up without an instance. The other functions need one and
      // wait for load_instance_functions.
      create_instance = reinterpret_cast<PFN_vkCreateInstance>(get_instance_proc_addr(nullptr, "vkCreateInstance"));
    }
  }
  ~VulkanLoader() {
    // The function pointers must not be called after this, so the instance has to be destroyed
    // before the loader goes.
    if (library != nullptr) ::dlclose(library);
  }
  VulkanLoader(const VulkanLoader&) = delete;
  VulkanLoader& operator=(const VulkanLoader&) = delete;

  // Needs a created instance. Loading stops at the first name that isn't found, and
  // vkDestroyInstance comes first so the caller can still destroy the instance when a later one is
  // missing.
  bool load_instance_functions(VkInstance instance) {
    auto load = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(get_instance_proc_addr(instance, name));
      return function != nullptr;
    };
    return load(destroy_instance, "vkDestroyInstance") &&
           load(enumerate_physical_devices, "vkEnumeratePhysicalDevices") &&
           load(get_properties, "vkGetPhysicalDeviceProperties") &&
           load(get_properties2, "vkGetPhysicalDeviceProperties2") &&
           load(get_memory_properties, "vkGetPhysicalDeviceMemoryProperties");
  }
};

std::vector<Container> vulkan_adapters() {
  VulkanLoader vk;
  if (vk.create_instance == nullptr) return {};
  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "orsane device information";
  // vkGetPhysicalDeviceProperties2 is a core function from 1.1 on, so it needs no extension here.
  application.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo create{};
  create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  create.pApplicationInfo = &application;
  VkInstance instance = VK_NULL_HANDLE;
  if (vk.create_instance(&create, nullptr, &instance) != VK_SUCCESS) return {};
  if (!vk.load_instance_functions(instance)) {
    if (vk.destroy_instance != nullptr) vk.destroy_instance(instance, nullptr);
    return {};
  }
  std::uint32_t count = 0;
  std::vector<VkPhysicalDevice> devices;
  if (vk.enumerate_physical_devices(instance, &count, nullptr) == VK_SUCCESS) {
    devices.resize(count);
    // VK_INCOMPLETE is positive, so a list that grew between the calls keeps the devices that
    // fitted; errors are negative and empty it. The resize below drops slots left unfilled if the
    // list shrank.
    if (vk.enumerate_physical_devices(instance, &count, devices.data()) < 0) count = 0;
    devices.resize(count);
  }
  std::vector<Container> adapters;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties basic{};
    vk.get_properties(device, &basic);
    VkPhysicalDeviceDriverProperties driver{};
    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    // The driver structure is core from Vulkan 1.2, so it is chained only for devices that report
    // that version. This is why the basic properties are fetched first.
    const bool has_driver_properties = basic.apiVersion >= VK_API_VERSION_1_2;
    if (has_driver_properties) properties.pNext = &driver;
    vk.get_properties2(device, &properties);
    VkPhysicalDeviceMemoryProperties memory{};
    vk.get_memory_properties(device, &memory);
    std::uint64_t local_bytes = 0;
    for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
      if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0)
        local_bytes += memory.memoryHeaps[i].size;
    }
    // Driver strings are fixed-size arrays; take them up to their terminator or their end.
    auto bounded = [](const char* chars, std::size_t size) { return std::string(chars, strnlen(chars, size)); };
    Container adapter;
    adapter.props.emplace_back("szDescription", text(bounded(basic.deviceName, sizeof basic.deviceName)));
    adapter.props.emplace_back("szManufacturer", text(vendor_name(basic.vendorID)));
    adapter.props.emplace_back("szVendorId", text(fmt::format("0x{:04X}", basic.vendorID)));
    adapter.props.emplace_back("szDeviceId", text(fmt::format("0x{:04X}", basic.deviceID)));
    if (has_driver_properties) {
      adapter.props.emplace_back("szDriverName", text(bounded(driver.driverName, sizeof driver.driverName)));
      adapter.props.emplace_back("szDriverVersion", text(bounded(driver.driverInfo, sizeof driver.driverInfo)));
    }
    // Shifting by 20 divides by 1048576 and rounds down: 8589934592 bytes of device-local heaps
    // read as "8192 MB".
    adapter.props.emplace_back("szDisplayMemoryEnglish", text(fmt::format("{} MB", local_bytes >> 20)));
    adapters.push_back(std::move(adapter));
  }
  // The device handles belong to the instance and end with it; the adapters hold copied text only.
  vk.destroy_instance(instance, nullptr);
  return adapters;
}

// Adapters come first and the numbering runs on through the monitors: one adapter and two monitors
// become "0", "1" and "2". The lists are taken by value because their elements are moved out.
Container display_devices(std::vector<Container> adapters, std::vector<Container> monitors) {
  Container devices;
  for (auto* group : {&adapters, &monitors}) {
    for (Container& device : *group)
      devices.children.emplace_back(std::to_string(devices.children.size()), std::move(device));
  }
  return devices;
}

}  // namespace orsane_device_info
