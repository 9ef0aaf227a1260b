/*
 * Creates the Vulkan instance and returns one engine device per usable physical device.
 * create_instance is the entry point: it opens the loader library, enumerates extensions and
 * layers, decides which to request, and calls vkCreateInstance. The handle then passes to a
 * VulkanInstance, whose destructor tears everything down in a fixed order. The physical devices
 * are enumerated through that object and filtered one by one, and the shared instance is passed on
 * to each device creation. Failures before or during instance creation end the program, whereas a
 * device that cannot be used is only left out of the result.
 */
#include "vulkan_instance.hpp"

#include <tavik_feature_toggles/values_file.hpp>
#include <tavik_foundation/log.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_render_backend_vulkan {

// Without a value no loader path is requested. A value is used only after
// loader_path_from_local_settings has compared it with the local file.
TAVIK_FEATURE_TOGGLE(kLoaderLibraryPath, "ea14b56eefbfa79c", std::nullopt);
// Turning on either emulation toggle makes its layer mandatory: add_emulation_layer panics when
// the layer is not installed.
TAVIK_FEATURE_TOGGLE(kRayTracingEmulationLayer, "fbaeac1ff7192e77", false);
TAVIK_FEATURE_TOGGLE(kRayQueryEmulationLayer, "e5ab694718ff9760", false);
// Has an effect only together with desc.enable_validation, because the feature list it fills is
// read by the validation layer.
TAVIK_FEATURE_TOGGLE(kGpuAssistedValidation, "85e594f2d8b28c44", false);

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
constexpr const char* kRayTracingEmulation = "VK_LAYER_RT_Emulation";
constexpr const char* kRayQueryEmulation = "VK_LAYER_RQ_Emulation";

// The toggle's value counts only when the local dev.yaml holds the same path:
// values that reached the registry from the asset or inspection server must
// not choose a library to load into the process.
std::optional<std::filesystem::path> loader_path_from_local_settings() {
  // Returning here when nothing is requested avoids reading dev.yaml and logs nothing.
  const std::optional<std::filesystem::path> requested = kLoaderLibraryPath.get();
  if (!requested) return std::nullopt;
  const tavik_feature_toggles::FeatureToggleValues local = tavik_feature_toggles::load_dev_yaml();
  const auto entry = local.find(std::string(kLoaderLibraryPath->id()));
  // Values are stored as JSON text, so a path must be a quoted JSON string. Parsing runs with
  // exceptions off: malformed text yields a discarded value and a missing entry yields null, and
  // both fail the is_string test below.
  const nlohmann::json local_value =
      entry != local.end() ? nlohmann::json::parse(entry->second, nullptr, false) : nlohmann::json();
  // Paths compare element by element without touching the file system: /a//b equals /a/b, but
  // /a/./b does not. The type test must come first, since get<std::string> throws on a value that
  // is not a string.
  if (!local_value.is_string() || std::filesystem::path(local_value.get<std::string>()) != *requested) {
    TAVIK_WARN(kLogTarget, "Ignoring Vulkan loader path `{}`: only the local dev.yaml may set it", requested->string());
    return std::nullopt;
  }
  TAVIK_WARN(kLogTarget, "Loading Vulkan loader `{}` from the local dev.yaml", requested->string());
  return requested;
}

// Runs Vulkan's two-call enumeration: ask for the count, then fetch that many items. The callable
// takes a count pointer and an item pointer, where a null item pointer means count only, and
// `what` names the call in a failure message.
template <typename T, typename Enumerate>
std::vector<T> enumerate_all(Enumerate enumerate, std::string_view what) {
  std::vector<T> items;
  for (;;) {
    std::uint32_t count = 0;
    VkResult result = enumerate(&count, nullptr);
    if (result != VK_SUCCESS) vulkan_call_failed(what, result);
    items.resize(count);
    result = enumerate(&count, items.data());
    // The list can grow between the two calls. If 5 items were counted but 7 exist by the time of
    // the fetch, the result is VK_INCOMPLETE and the loop starts again with a fresh count rather
    // than returning a truncated list.
    if (result == VK_INCOMPLETE) continue;
    if (result != VK_SUCCESS) vulkan_call_failed(what, result);
    // The list can also shrink. If 5 were counted and 4 written, this drops the unused last
    // element.
    items.resize(count);
    return items;
  }
}

// Compares whole names by content, so a prefix of an extension name does not match.
bool has_name(const std::vector<VkExtensionProperties>& extensions, std::string_view name) {
  return std::ranges::any_of(extensions, [&](const VkExtensionProperties& e) { return e.extensionName == name; });
}

// Appends the layer to `enabled` when its toggle is on. The pointer itself is stored, so `layer`
// must outlive instance creation; the callers pass string constants.
void add_emulation_layer(const tavik_feature_toggles::FeatureToggle<bool>& toggle, const char* layer,
                         std::string_view log_line, const std::vector<VkLayerProperties>& layers,
                         std::vector<const char*>& enabled) {
  if (!toggle.get()) return;
  const bool present =
      std::ranges::any_of(layers, [&](const VkLayerProperties& l) { return std::strcmp(l.layerName, layer) == 0; });
  // An emulation layer that was asked for but is absent stops the program here, naming the toggle
  // to change, before vkCreateInstance could fail with a less specific error.
  if (!present) TAVIK_PANIC("{} is true, but \"{}\" not found.", toggle->id(), layer);
  TAVIK_INFO(kLogTarget, "{}", log_line);
  enabled.push_back(layer);
}

// Picks the instance extensions for the presentation mode. The base surface extensions are
// requested without looking at `available`, so a missing one surfaces as a vkCreateInstance
// failure, while the optional ones are added only when listed. The returned pointers refer to
// string literals and never expire.
std::vector<const char*> instance_extensions(PresentPlatform platform, bool enable_debug_util,
                                             const std::vector<VkExtensionProperties>& available) {
  std::vector<const char*> extensions;
  switch (platform) {
    case PresentPlatform::Windows:
      // Windows of this platform are X11 ones, reached through xcb or Xlib.
      extensions = {"VK_KHR_surface"};
      // Either X11 flavour may be absent, so each is requested only if the loader offers it. With
      // neither, just VK_KHR_surface remains.
      for (const char* x11 : {"VK_KHR_xcb_surface", "VK_KHR_xlib_surface"}) {
        if (has_name(available, x11)) extensions.push_back(x11);
      }
      break;
    case PresentPlatform::None: break;
    case PresentPlatform::VulkanKhrDisplay: extensions = {"VK_KHR_surface", "VK_KHR_display"}; break;
    case PresentPlatform::VulkanExtHeadlessSurface: extensions = {"VK_KHR_surface", "VK_EXT_headless_surface"}; break;
  }
  if (enable_debug_util) extensions.push_back("VK_EXT_debug_utils");
  // The colorspace extension builds on VK_KHR_surface, which each platform other than None has
  // requested above.
  if (platform != PresentPlatform::None && has_name(available, "VK_EXT_swapchain_colorspace")) {
    TAVIK_INFO(kLogTarget, "Additional swapchain colorspaces are available");
    extensions.push_back("VK_EXT_swapchain_colorspace");
  }
  return extensions;
}

// Vulkan does not say which name was missing, so the whole requested list is logged for the two
// results that concern names. Other results go straight to the panic with the result name.
[[noreturn]] void instance_creation_failed(VkResult result, const std::vector<const char*>& layers,
                                           const std::vector<const char*>& extensions) {
  const auto list_missing = [](std::string_view heading, const std::vector<const char*>& names) {
    TAVIK_ERROR(kLogTarget, "{}", heading);
    for (const char* name : names) TAVIK_ERROR(kLogTarget, " - {}", name);
  };
  if (result == VK_ERROR_EXTENSION_NOT_PRESENT) {
    list_missing("One of the following requested extensions appears to be missing:", extensions);
  } else if (result == VK_ERROR_LAYER_NOT_PRESENT) {
    list_missing("One of the following requested layers appears to be missing:", layers);
  }
  TAVIK_PANIC("Instance creation failed with: {}", result_name(result));
}

// Finds the lowest-numbered queue family that supports graphics and returns its index.
// `properties` is written only on success and keeps the caller's value otherwise.
std::optional<std::uint32_t> graphics_family(const InstanceFunctions& functions, VkPhysicalDevice physical_device,
                                             VkQueueFamilyProperties& properties) {
  std::uint32_t count = 0;
  functions.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  functions.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &count, families.data());
  for (std::uint32_t index = 0; index < count; ++index) {
    if ((families[index].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) {
      properties = families[index];
      return index;
    }
  }
  return std::nullopt;
}

// Returns null for a device that should be skipped, so that one unsuitable device does not prevent
// the use of the others.
std::shared_ptr<tavik_render_backend_api::Device> device_from_physical_device(
    const std::shared_ptr<const VulkanInstance>& instance, VkPhysicalDevice physical_device,
    std::size_t physical_device_count, const InstanceCreateDesc& desc, PresentPlatform platform) {
  const InstanceFunctions& functions = instance->functions();
  VkQueueFamilyProperties family_properties{};
  const std::optional<std::uint32_t> family = graphics_family(functions, physical_device, family_properties);
  if (!family) return nullptr;

  VkPhysicalDeviceProperties properties{};
  functions.vkGetPhysicalDeviceProperties(physical_device, &properties);
  const auto [vendor, name] = vendor_and_name_from_properties(properties);
  // A software device is skipped only when Vulkan reported other devices too: with a count of 1 it
  // is kept, with a count of 2 it is dropped.
  if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && physical_device_count > 1) {
    TAVIK_INFO(kLogTarget, "Skipping CPU device {} {}", vendor, name);
    return nullptr;
  }
  std::vector<std::string> extensions;
  // The swapchain device extension depends on the VK_KHR_surface instance extension, so this
  // condition must stay in step with instance_extensions.
  if (platform != PresentPlatform::None) extensions.emplace_back("VK_KHR_swapchain");
  auto device = Device::create(instance, physical_device, *family, family_properties, extensions, desc);
  if (!device) {
    TAVIK_WARN(kLogTarget, "Skipping Vulkan device {} {}: {}", vendor, name, device.error());
    return nullptr;
  }
  return std::move(*device);
}

}  // namespace

// Takes the lower of the loader's version and the engine's cap, so the engine neither requests
// more than the loader reports nor goes beyond what it was written for.
Version select_api_version(std::uint32_t instance_version) {
  return decode_api_version(std::min(instance_version, encode_api_version(kApiVersionCap)));
}

// Sorts the layer version into three ranges: below the minimum ends the program, from the minimum
// up to the recommended version logs a warning, and anything from there on passes silently.
void check_validation_layer_version(const Version& version) {
  if (version.major >= 2) return;
  if (version < kMinimumValidationLayerVersion) {
    TAVIK_PANIC(
        "Vulkan validation layer version too low. Please update to at least SDK `{}`, but recommended version is `{}`",
        version_record_text(kMinimumValidationLayerVersion), version_record_text(kRecommendedValidationLayerVersion));
  }
  if (version < kRecommendedValidationLayerVersion) {
    TAVIK_WARN(kLogTarget,
               "Outdated Vulkan validation layer version detected. An update to at least SDK `{}` is recommended.",
               version_record_text(kRecommendedValidationLayerVersion));
  }
}

// Takes over an instance that already exists: the handle travels inside `functions` and the
// destructor destroys it, so a handle must be given to one VulkanInstance only.
VulkanInstance::VulkanInstance(std::shared_ptr<LoaderLibrary> loader, GlobalFunctions global_functions,
                               std::shared_ptr<const InstanceFunctions> functions,
                               std::shared_ptr<DeviceRemovalHandler> device_removal_handler,
                               SurfaceFunctions surface_functions, DisplayFunctions display_functions,
                               HeadlessSurfaceFunctions headless_surface_functions,
                               std::shared_ptr<DebugUtilsMessenger> debug_utils_messenger, Version api_version)
    : functions_(std::move(functions)),
      loader_(std::move(loader)),
      global_functions_(global_functions),
      device_removal_handler_(std::move(device_removal_handler)),
      surface_functions_(surface_functions),
      display_functions_(display_functions),
      headless_surface_functions_(headless_surface_functions),
      debug_utils_messenger_(std::move(debug_utils_messenger)),
      api_version_(api_version) {}

// The order matters: the messenger is a child object of the VkInstance and has to go before it,
// and the function tables and the library must last until vkDestroyInstance has returned.
VulkanInstance::~VulkanInstance() {
  device_removal_handler_.reset();
  if (debug_utils_messenger_ != nullptr) {
    // Another owner would keep the messenger alive past the instance it belongs to, so the count
    // must be exactly 1 before the reset.
    if (debug_utils_messenger_.use_count() != 1) {
      tavik_panic("`Arc<DebugUtilsMessenger>` has more than one strong reference while dropping `VulkanInstance`");
    }
    debug_utils_messenger_.reset();
  }
  functions_->vkDestroyInstance(functions_->instance, nullptr);
  functions_.reset();
  // Released last, because the function pointers used above lead into the loader library.
  loader_.reset();
}

// Only words the log line; it does not change which layers are requested. The program's own
// setting wins over the environment, and a null list, meaning an unset variable, matches nothing.
std::string validation_layer_line(bool enabled, const char* instance_layers, const char* loader_layers_enable) {
  if (enabled) return "Vulkan Validation Layer enabled";
  // The loader takes a colon-separated list; `VK_LOADER_LAYERS_ENABLE` also takes globs such as "*validation".
  const auto names = [](const char* list, std::string_view part) {
    // A substring search finds the layer anywhere in a list, for example in
    // VK_LAYER_A:VK_LAYER_KHRONOS_validation.
    return list != nullptr && std::string_view(list).find(part) != std::string_view::npos;
  };
  if (names(instance_layers, kValidationLayer)) {
    return "Vulkan Validation Layer not enabled by the program, but loaded through VK_INSTANCE_LAYERS";
  }
  if (names(loader_layers_enable, "validation")) {
    return "Vulkan Validation Layer not enabled by the program, but loaded through VK_LOADER_LAYERS_ENABLE";
  }
  return "Vulkan Validation Layer disabled";
}

std::vector<std::shared_ptr<tavik_render_backend_api::Device>> create_instance(std::string_view app_name,
                                                                               const Version& version,
                                                                               const InstanceCreateDesc& desc,
                                                                               PresentPlatform present_platform) {
  auto loader = LoaderLibrary::open(loader_path_from_local_settings());
  if (!loader) tavik_panic(loader.error());
  const PFN_vkGetInstanceProcAddr get_instance_proc_addr = (*loader)->get_instance_proc_addr();
  const GlobalFunctions global = load_global_functions(get_instance_proc_addr);

  std::uint32_t instance_version = 0;
  // Vulkan 1.0 loaders lack this entry point. The version then stays 0, which Vulkan accepts as an
  // apiVersion and treats as 1.0.
  if (global.vkEnumerateInstanceVersion != nullptr) {
    const VkResult result = global.vkEnumerateInstanceVersion(&instance_version);
    if (result != VK_SUCCESS) vulkan_call_failed("vkEnumerateInstanceVersion", result);
  }
  TAVIK_INFO(kLogTarget, "Vulkan instance version `{}`", decode_api_version(instance_version));
  const Version api_version = select_api_version(instance_version);

  // The name is handed to Vulkan as a C string, which would end silently at an embedded NUL. The
  // copy below supplies the terminator that a string_view does not guarantee and lives until after
  // vkCreateInstance.
  if (app_name.find('\0') != std::string_view::npos) tavik_panic("the application name contains a NUL byte");
  const std::string app_name_text(app_name);

  const auto available_extensions = enumerate_all<VkExtensionProperties>(
      [&](std::uint32_t* count, VkExtensionProperties* items) {
        return global.vkEnumerateInstanceExtensionProperties(nullptr, count, items);
      },
      "Enumerating instance extensions");
  const auto available_layers = enumerate_all<VkLayerProperties>(
      [&](std::uint32_t* count, VkLayerProperties* items) {
        return global.vkEnumerateInstanceLayerProperties(count, items);
      },
      "Enumerating instance layers");

  std::vector<const char*> layers;
  const std::string layer_line = validation_layer_line(desc.enable_validation, std::getenv("VK_INSTANCE_LAYERS"),
                                                       std::getenv("VK_LOADER_LAYERS_ENABLE"));
  if (desc.enable_validation) {
    TAVIK_DEBUG(kLogTarget, "{}", layer_line);
    // Availability is not checked here: if the layer is missing, vkCreateInstance reports it and
    // instance_creation_failed lists the names. Being first in the list puts it closest to the
    // application, ahead of the emulation layers.
    layers.push_back(kValidationLayer);
  } else {
    TAVIK_INFO(kLogTarget, "{}", layer_line);
  }
  add_emulation_layer(kRayTracingEmulationLayer, kRayTracingEmulation, "Enabling Ray Tracing Emulation layer",
                      available_layers, layers);
  add_emulation_layer(kRayQueryEmulationLayer, kRayQueryEmulation, "Enabling Ray Query Emulation layer",
                      available_layers, layers);
  const std::vector<const char*> extensions =
      instance_extensions(present_platform, desc.enable_debug_util, available_extensions);

  // Runs before vkCreateInstance, so a layer that is too old stops the program before it is loaded
  // into an instance.
  if (desc.enable_validation) {
    for (const VkLayerProperties& layer : available_layers) {
      if (std::strcmp(layer.layerName, kValidationLayer) != 0) continue;
      const Version layer_version = decode_api_version(layer.specVersion);
      TAVIK_INFO(kLogTarget, "Vulkan validation layer version `{}`", layer_version);
      check_validation_layer_version(layer_version);
    }
  }

  // engineVersion packs the caller's version in Vulkan's layout: 1.2.3 becomes 4194304 + 8192 + 3
  // = 4202499. A minor above 1023 or a patch above 4095 would spill into the neighbouring field.
  const VkApplicationInfo application{
      .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
      .pNext = nullptr,
      .pApplicationName = app_name_text.c_str(),
      .applicationVersion = 0,
      .pEngineName = app_name_text.c_str(),
      .engineVersion = version.major << 22 | version.minor << 12 | version.patch,
      .apiVersion = encode_api_version(api_version),
  };
  const std::array<VkValidationFeatureEnableEXT, 2> gpu_assisted{
      VK_VALIDATION_FEATURE_ENABLE_GPU_ASSISTED_EXT,
      VK_VALIDATION_FEATURE_ENABLE_GPU_ASSISTED_RESERVE_BINDING_SLOT_EXT};
  const bool use_gpu_assisted = desc.enable_validation && kGpuAssistedValidation.get();
  // Chained whenever validation is on. With the toggle off both counts are zero, so the structure
  // requests nothing.
  const VkValidationFeaturesEXT validation_features{
      .sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT,
      .pNext = nullptr,
      .enabledValidationFeatureCount = use_gpu_assisted ? static_cast<std::uint32_t>(gpu_assisted.size()) : 0,
      .pEnabledValidationFeatures = use_gpu_assisted ? gpu_assisted.data() : nullptr,
      .disabledValidationFeatureCount = 0,
      .pDisabledValidationFeatures = nullptr,
  };
  // Holds only pointers to the locals above, which therefore have to stay alive and unmodified
  // until vkCreateInstance returns.
  const VkInstanceCreateInfo create_info{
      .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
      .pNext = desc.enable_validation ? &validation_features : nullptr,
      .flags = 0,
      .pApplicationInfo = &application,
      .enabledLayerCount = static_cast<std::uint32_t>(layers.size()),
      .ppEnabledLayerNames = layers.data(),
      .enabledExtensionCount = static_cast<std::uint32_t>(extensions.size()),
      .ppEnabledExtensionNames = extensions.data(),
  };
  VkInstance handle = VK_NULL_HANDLE;
  const VkResult created = global.vkCreateInstance(&create_info, nullptr, &handle);
  if (created != VK_SUCCESS) instance_creation_failed(created, layers, extensions);

  auto functions = std::make_shared<const InstanceFunctions>(load_instance_functions(get_instance_proc_addr, handle));
  // Shared by the messenger and the instance. The messenger must copy the pointer before it is
  // moved into the instance below.
  auto device_removal_handler = std::make_shared<DeviceRemovalHandler>();
  std::shared_ptr<DebugUtilsMessenger> messenger;
  if (desc.enable_debug_util) {
    messenger = std::make_shared<DebugUtilsMessenger>(
        std::make_shared<const DebugUtilsInstanceFunctions>(load_debug_utils_functions(get_instance_proc_addr, handle)),
        device_removal_handler);
  }
  // From here on the VulkanInstance owns the handle, and the raw `handle` stays valid only while
  // that object lives.
  auto instance = std::make_shared<const VulkanInstance>(
      std::move(*loader), global, std::move(functions), std::move(device_removal_handler),
      load_surface_functions(get_instance_proc_addr, handle), load_display_functions(get_instance_proc_addr, handle),
      load_headless_surface_functions(get_instance_proc_addr, handle), std::move(messenger), api_version);

  const auto physical_devices = enumerate_all<VkPhysicalDevice>(
      [&](std::uint32_t* count, VkPhysicalDevice* items) {
        return instance->functions().vkEnumeratePhysicalDevices(handle, count, items);
      },
      "Physical device error: vkEnumeratePhysicalDevices");
  std::vector<std::shared_ptr<tavik_render_backend_api::Device>> devices;
  for (VkPhysicalDevice physical_device : physical_devices) {
    auto device =
        device_from_physical_device(instance, physical_device, physical_devices.size(), desc, present_platform);
    if (!device) continue;
    // The downcast holds because device_from_physical_device obtains its devices from this
    // backend's Device::create alone.
    if (desc.warm_up_pipelines) static_cast<Device&>(*device).start_pipeline_warm_up(app_name, version, desc);
    devices.push_back(std::move(device));
  }
  // Finding no device is logged but is not fatal, so callers must be prepared for an empty vector.
  if (devices.empty()) TAVIK_ERROR(kLogTarget, "Failed to find appropriate GPU");
  return devices;
}

}  // namespace tavik_render_backend_vulkan
