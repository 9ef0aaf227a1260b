/*
 * Turns the machine's Vulkan adapters into ready Direct3D 12 devices. `create_devices` enables
 * crash dumps, creates one vkd3d instance and then takes each adapter through the same stages:
 * read the driver information, reject unsuitable drivers, create the native device at the highest
 * level that works, probe its capabilities and build the Device. An adapter that fails a stage is
 * skipped, not treated as fatal, so the result can be empty. The returned devices share the
 * instance, and each keeps it alive. The helpers before it each serve one of these stages or the
 * logging around them.
 */
#include "tavik_render_backend_dx12/device_factory.hpp"

#include <platform_d3d12/vkd3d_bridge.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_local_persistent_data/local_persistent_data.hpp>

#include <array>
#include <cstring>
#include <string_view>

#include "adapter_checks.hpp"
#include "aftermath.hpp"
#include "device.hpp"
#include "settings.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// Pairs a level with its printable name, as the enumerator itself carries no text for the log.
struct FeatureLevel {
  D3D_FEATURE_LEVEL level;
  std::string_view name;
};

// Tried highest first; this implementation offers 11_0.
constexpr std::array<FeatureLevel, 5> kFeatureLevels{{
    {D3D_FEATURE_LEVEL_12_2, "D3D_FEATURE_LEVEL_12_2"},
    {D3D_FEATURE_LEVEL_12_1, "D3D_FEATURE_LEVEL_12_1"},
    {D3D_FEATURE_LEVEL_12_0, "D3D_FEATURE_LEVEL_12_0"},
    {D3D_FEATURE_LEVEL_11_1, "D3D_FEATURE_LEVEL_11_1"},
    {D3D_FEATURE_LEVEL_11_0, "D3D_FEATURE_LEVEL_11_0"},
}};

// Reads what identifies an adapter and its driver straight from Vulkan, so it works before any
// Direct3D device exists. The driver check in `create_devices` relies on that.
api::DriverInfo driver_info(VkPhysicalDevice physical_device) {
  VkPhysicalDeviceDriverProperties driver{};
  driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
  VkPhysicalDeviceProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  // Chains the driver structure on, so that one call fills both. An implementation that does not
  // know the chained structure leaves it zeroed, and the driver name and extra information then
  // come out as empty strings.
  properties.pNext = &driver;
  vkGetPhysicalDeviceProperties2(physical_device, &properties);
  api::DriverInfo info;
  // The adapter is a Vulkan physical device, so its vendor id is Vulkan's
  // (where Mesa's software rasterizer has an id of its own).
  info.vendor = api::Vendor::from_pci_vendor_id(properties.properties.vendorID, api::VendorIdSource::Vulkan);
  // Vendors pack the 32-bit driver version differently, so the vendor has to be set before this
  // call. The result can be empty, which `create_devices` logs as an invalid version.
  info.version =
      api::decode_vulkan_driver_version(info.vendor, api::VulkanDriverKind::Other, properties.properties.driverVersion);
  info.device_name = properties.properties.deviceName;
  info.device_id = properties.properties.deviceID;
  info.driver_name = driver.driverName;
  info.driver_extra_info = driver.driverInfo;
  return info;
}

// Adds up the device-local heaps. An adapter with an 8192 MiB local heap and a further 256 MiB
// local heap visible to the host gives 8448 MiB; one whose local heap is ordinary system memory
// has that counted as well.
std::uint64_t dedicated_memory(VkPhysicalDevice physical_device) {
  VkPhysicalDeviceMemoryProperties memory{};
  vkGetPhysicalDeviceMemoryProperties(physical_device, &memory);
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
    if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) total += memory.memoryHeaps[i].size;
  }
  return total;
}

// A query this implementation does not answer reads as all zeros.
template <typename Data>
Data feature(ID3D12Device* device, D3D12_FEATURE feature, Data data = {}) {
  // `data` carries the question in and the answer out. On failure a fresh zeroed value is
  // returned, so that input fields such as a requested shader model cannot be mistaken for an
  // answer.
  if (FAILED(device->CheckFeatureSupport(feature, &data, sizeof data))) return Data{};
  return data;
}

// The capabilities of a device that passes the feature gate; none for one
// that does not.
std::optional<api::DeviceCapabilities> probe_capabilities(ID3D12Device* device, VkPhysicalDevice physical_device) {
  D3D12_FEATURE_DATA_SHADER_MODEL shader_model{};
  // This field is also an input: it names the highest model asked about, and the answer does not
  // exceed it. To recognise a model above 6.6 this value has to be raised first.
  shader_model.HighestShaderModel = D3D_SHADER_MODEL_6_6;
  shader_model = feature(device, D3D12_FEATURE_SHADER_MODEL, shader_model);
  const auto highest = static_cast<std::uint32_t>(shader_model.HighestShaderModel);
  TAVIK_INFO(kLogTarget, "Highest shader model supported: {:#x}", highest);
  const auto options = feature<D3D12_FEATURE_DATA_D3D12_OPTIONS>(device, D3D12_FEATURE_D3D12_OPTIONS);
  const auto options1 = feature<D3D12_FEATURE_DATA_D3D12_OPTIONS1>(device, D3D12_FEATURE_D3D12_OPTIONS1);
  const auto options4 = feature<D3D12_FEATURE_DATA_D3D12_OPTIONS4>(device, D3D12_FEATURE_D3D12_OPTIONS4);
  const auto options12 = feature<D3D12_FEATURE_DATA_D3D12_OPTIONS12>(device, D3D12_FEATURE_D3D12_OPTIONS12);
  // The gate comes before any capability is filled in. Queries that failed arrive here as zeros,
  // so a missing answer counts as a missing feature.
  if (!device_features_accepted(
          {.highest_shader_model = highest,
           .enhanced_barriers = options12.EnhancedBarriersSupported != FALSE,
           .min_precision_16_bit = (options.MinPrecisionSupport & D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT) != 0,
           .resource_binding_tier = static_cast<std::uint32_t>(options.ResourceBindingTier)})) {
    return std::nullopt;
  }
  api::DeviceCapabilities capabilities;
  capabilities.wave_lane_count_min = options1.WaveLaneCountMin;
  capabilities.wave_lane_count_max = options1.WaveLaneCountMax;
  capabilities.supports_conservative_rasterization = options.ConservativeRasterizationTier > 0;
  // One Direct3D flag covers both 16-bit floats and 16-bit integers, so this capability and the
  // next are equal.
  capabilities.supports_shader_float_16 = options4.Native16BitShaderOpsSupported;
  capabilities.supports_shader_int_16 = options4.Native16BitShaderOpsSupported;
  // The model number holds the major version in the high hex digit and the minor in the low one. A
  // device answering 0x65 (6.5) gets no 8-bit integers, which need 0x66, but does get dp4a, which
  // needs 0x64.
  capabilities.supports_shader_int_8 = highest >= 0x66;
  capabilities.supports_dp4a = highest >= 0x64;
  capabilities.supports_shader_int_64 = options1.Int64ShaderOps;
  capabilities.supports_shader_subgroup_extended_types = options1.WaveOps;
  capabilities.total_dedicated_vram = dedicated_memory(physical_device);
  return capabilities;
}

// Translates Direct3D's support bits into the interface's flags. A format the device gives no
// answer for reads as zero bits and ends up as None.
api::TextureFormatSupport format_support(ID3D12Device* device, DXGI_FORMAT format) {
  D3D12_FEATURE_DATA_FORMAT_SUPPORT data{};
  data.Format = format;
  data = feature(device, D3D12_FEATURE_FORMAT_SUPPORT, data);
  api::TextureFormatSupport support = api::TextureFormatSupport::None;
  // Direct3D's sample bit already includes filtering, so it sets the linear flag together with the
  // plain one.
  if ((data.Support1 & D3D12_FORMAT_SUPPORT1_SHADER_SAMPLE) != 0)
    support |= api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::SAMPLING_LINEAR;
  if ((data.Support1 & D3D12_FORMAT_SUPPORT1_TYPED_UNORDERED_ACCESS_VIEW) != 0)
    support |= api::TextureFormatSupport::STORAGE;
  // Atomics are reported in the second support word, unlike the other bits tested here.
  if ((data.Support2 & D3D12_FORMAT_SUPPORT2_UAV_ATOMIC_EXCHANGE) != 0) support |= api::TextureFormatSupport::ATOMIC;
  if ((data.Support1 & D3D12_FORMAT_SUPPORT1_RENDER_TARGET) != 0) support |= api::TextureFormatSupport::RENDER_TARGET;
  return support;
}

api::FormatSupportTable probe_format_support(ID3D12Device* device) {
  api::FormatSupportTable table;
  table.insert(api::MustQuerySupportFormat::R32Sfloat, format_support(device, DXGI_FORMAT_R32_FLOAT));
  table.insert(api::MustQuerySupportFormat::R32g32Sfloat, format_support(device, DXGI_FORMAT_R32G32_FLOAT));
  table.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, format_support(device, DXGI_FORMAT_R32G32B32A32_FLOAT));
  return table;
}

// The highest feature level a device can be made at, logging each refusal.
std::optional<std::pair<ComPtr<ID3D12Device>, D3D_FEATURE_LEVEL>> create_native_device(
    const platform_d3d12::Instance& instance, VkPhysicalDevice physical_device,
    const std::vector<std::string>& device_extensions) {
  // The first level that succeeds wins, so the table's descending order is what makes the result
  // the highest one.
  for (const FeatureLevel& level : kFeatureLevels) {
    auto device = instance.create_device(physical_device, level.level, &IID_ID3D12Device, device_extensions);
    if (device) {
      TAVIK_INFO(kLogTarget, "Using Dx12 feature level: {}.", level.name);
      // The cast is valid because the call above asked for the ID3D12Device interface.
      return std::pair{ComPtr<ID3D12Device>(static_cast<ID3D12Device*>(*device)), level.level};
    }
    TAVIK_INFO(kLogTarget, "D3D12 feature level: {} not supported: {}", level.name, hresult_text(device.error()));
  }
  return std::nullopt;
}

// The settings that configure what this implementation does not have.
void log_unused_settings() {
  TAVIK_INFO(kLogTarget,
             "Direct3D 12 through vkd3d: no DXGI adapters, driver registry, Agility SDK, DRED or debug-layer settings");
  if (kPreviewAgilitySdk.get()) log_unsupported("Agility SDK selection (`dx12-preview-agility-sdk`)");
  // The default profile means that nothing was asked for; the line is logged only if the setting
  // was moved away from it.
  if (kDredProfile.get() != DredProfile::SystemControlled) log_unsupported("DRED (`dx12-dred-profile`)");
  if (kGpuBasedValidation.get()) log_unsupported("GPU-based validation (`dx12-gpu-based-validation`)");
  if (kExperimentalLinearAlgebra.get()) log_unsupported("linear algebra (`dx12-experimental-linear-algebra`)");
}

// Uses Vulkan's two-call pattern: the first call gets the count, the second fills the array. A
// null layer name leaves out extensions that come only from explicitly enabled layers.
bool has_instance_extension(const char* name) {
  std::uint32_t count = 0;
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> extensions(count);
  // Tests for negative codes, since VK_INCOMPLETE is positive and still means that `count` entries
  // were written. The list can grow between the two calls, and those entries remain usable.
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) < 0) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(extensions[i].extensionName, name) == 0) return true;
  }
  return false;
}

// The same two calls for one adapter's extensions. A failed enumeration reads as the extension
// being absent.
bool has_device_extension(VkPhysicalDevice physical_device, const char* name) {
  std::uint32_t count = 0;
  if (vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> extensions(count);
  if (vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count, extensions.data()) < 0) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(extensions[i].extensionName, name) == 0) return true;
  }
  return false;
}

// The validation layer's warnings and errors, from whichever thread made the call.
VKAPI_ATTR VkBool32 VKAPI_CALL validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT types,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // The layout of the Direct3D 12 debug layer's messages: id, category and severity, description.
  const char* id = data->pMessageIdName != nullptr ? data->pMessageIdName : "";
  // `types` is a bit mask and the first match wins: a message marked both validation (2) and
  // performance (4) is labelled VALIDATION.
  const char* category = (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) != 0    ? "VALIDATION"
                         : (types & VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT) != 0 ? "PERFORMANCE"
                                                                                          : "MISCELLANEOUS";
  // Severity bits grow with seriousness, so the comparison catches errors and anything above them;
  // the rest is logged as a warning.
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    TAVIK_ERROR(kHelpersLogTarget, "[ID: {}] - [{} {}] {}", id, category, "ERROR", data->pMessage);
  } else {
    TAVIK_WARN(kHelpersLogTarget, "[ID: {}] - [{} {}] {}", id, category, "WARNING", data->pMessage);
  }
  // VK_FALSE lets the Vulkan call that caused the message continue; VK_TRUE would ask the layer to
  // abort it.
  return VK_FALSE;
}

// With `dx12-aftermath` on, GPU crash dumps are enabled before any device
// exists; a missing library stops the start-up, as asking for dumps and
// silently getting none would mislead.
std::optional<aftermath::Aftermath> load_aftermath(const std::filesystem::path& library) {
  // With the setting off, the library is not touched, so its path need not exist.
  if (!kAftermath.get()) return std::nullopt;
  auto loaded = aftermath::Aftermath::load(library);
  if (!loaded) tavik_panic(fmt::format("GPU crash dumps (`dx12-aftermath`) need Aftermath: {}", loaded.error()));
  loaded->enable_gpu_crash_dumps(tavik_local_persistent_data::directory() / aftermath::kDumpFolderName);
  return *loaded;
}

}  // namespace

std::vector<std::shared_ptr<api::Device>> create_devices(const CreateDesc& desc) {
  log_unused_settings();
  // Comes before the instance is created and so before the first device, because crash dumps must
  // be enabled ahead of device creation.
  const std::optional<aftermath::Aftermath> aftermath =
      load_aftermath(desc.aftermath_library ? *desc.aftermath_library : aftermath::library_path());
  platform_d3d12::InstanceDesc instance_desc;
  instance_desc.application_name = desc.application_name;
  // Swapchains present vkd3d's images to X11 windows, or to nothing, through Vulkan surfaces.
  for (const char* extension : {"VK_KHR_surface", "VK_KHR_xcb_surface", "VK_EXT_headless_surface"}) {
    // Each extension is requested only where the loader offers it, as asking Vulkan for an absent
    // one makes instance creation fail. A machine without X11 support can thus still get an
    // instance.
    if (has_instance_extension(extension)) instance_desc.instance_extensions.emplace_back(extension);
  }
  // Extension, layer and callback belong together: the layer produces the messages and the
  // debug-utils extension delivers them to the callback.
  if (desc.enable_validation) {
    instance_desc.instance_extensions.emplace_back("VK_EXT_debug_utils");
    instance_desc.layers = {"VK_LAYER_KHRONOS_validation"};
    instance_desc.debug_callback = validation_message;
  }
  if (desc.enable_stable_power_state) log_unsupported("stable power state");
  auto instance = platform_d3d12::Instance::create(instance_desc);
  std::vector<std::shared_ptr<api::Device>> devices;
  if (!instance) {
    TAVIK_ERROR(kLogTarget, "Failed to create the vkd3d instance: {}", hresult_text(instance.error()));
    return devices;
  }
  for (VkPhysicalDevice physical_device : (*instance)->physical_devices()) {
    api::DriverInfo info = driver_info(physical_device);
    TAVIK_INFO(kLogTarget, "Detected {}", info.device_name);
    TAVIK_INFO(kLogTarget, "Driver version {}",
               info.version ? fmt::format("{}.{}.{}", info.version->major, info.version->minor, info.version->patch)
                            : std::string("Invalid driver version"));
    // Checked before a native device is created, so a rejected driver costs only the property
    // query.
    if (!driver_accepted(info.vendor, info.version, kAllowOldAmdDriver.get())) continue;
    std::vector<std::string> device_extensions;
    // Swapchains, and the clock pairs that place GPU timings on the CPU's timeline.
    for (const char* extension : {"VK_KHR_swapchain", "VK_EXT_calibrated_timestamps"}) {
      if (has_device_extension(physical_device, extension)) device_extensions.emplace_back(extension);
    }
    auto native = create_native_device(**instance, physical_device, device_extensions);
    if (!native) {
      TAVIK_WARN(kLogTarget, "Could not initialize any feature level on {}!", info.device_name);
      continue;
    }
    // Done right after creation and before any work is recorded, so it also covers a device that
    // the capability gate below then drops.
    if (aftermath) aftermath->initialize_device(native->first.get());
    auto capabilities = probe_capabilities(native->first.get(), physical_device);
    if (!capabilities) continue;
    DeviceParts parts;
    parts.instance = *instance;
    parts.capabilities = std::move(*capabilities);
    // The probes use the native pointer, so they must run before the next line moves it into the
    // parts.
    parts.format_support = probe_format_support(native->first.get());
    parts.device = std::move(native->first);
    parts.feature_level = native->second;
    parts.driver_info = std::move(info);
    parts.device_removal_handler = std::make_shared<DeviceRemovalHandler>();
    // The number is the position in the returned list, not among the adapters: if the first
    // adapter was skipped, the second is logged as device[0]. The name is read before the parts
    // are moved away.
    TAVIK_INFO(kLogTarget, "Discovered device[{}]: {}", devices.size(), parts.driver_info.device_name);
    devices.push_back(std::make_shared<Device>(std::move(parts)));
  }
  if (devices.empty()) TAVIK_ERROR(kLogTarget, "Unable to initialize D3D12 on any physical device!");
  return devices;
}

}  // namespace tavik_render_backend_dx12
