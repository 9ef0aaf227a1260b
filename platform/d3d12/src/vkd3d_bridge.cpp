// The only unit that sees vkd3d's headers (see vkd3d_bridge.hpp).
#include "platform_d3d12/vkd3d_bridge.hpp"

#include <vkd3d.h>

#include <cstring>
#include <mutex>

namespace platform_d3d12 {
namespace {

// The HANDLE is the pointer that Event::native_handle() returned, so the cast restores the same
// object. The Event therefore has to live until the implementation has signalled it.
HRESULT signal_event(HANDLE event) {
  static_cast<Event*>(event)->signal();
  return S_OK;
}

// vkd3d makes the Vulkan instance itself and takes no layer list, but it
// takes the loader's entry point: ours hands out a vkCreateInstance that adds
// the layers of the instance being created. Instances are made one at a time.
std::mutex creating_mutex;
// Carries the layer names to create_instance_with_layers, since vkCreateInstance has no parameter
// for user data. It points into the desc of the Instance::create call in progress, is null
// otherwise, and is guarded by creating_mutex.
const std::vector<std::string>* creating_layers = nullptr;

// Runs inside vkd3d_create_instance while Instance::create holds creating_mutex. It must not take
// that mutex itself, because a std::mutex cannot be locked twice by one thread.
VKAPI_ATTR VkResult VKAPI_CALL create_instance_with_layers(const VkInstanceCreateInfo* info,
                                                           const VkAllocationCallbacks* allocator,
                                                           VkInstance* instance) {
  VkInstanceCreateInfo with_layers = *info;
  // Starts from the names the caller passed and appends ours: none from vkd3d and one in the desc
  // gives a count of 1. Duplicates are not filtered.
  std::vector<const char*> layers(info->ppEnabledLayerNames, info->ppEnabledLayerNames + info->enabledLayerCount);
  if (creating_layers != nullptr) {
    for (const std::string& layer : *creating_layers) layers.push_back(layer.c_str());
  }
  with_layers.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  // Only pointers are stored here. The array is the local vector and the added strings belong to
  // the desc, and both outlast the call below.
  with_layers.ppEnabledLayerNames = layers.data();
  return vkCreateInstance(&with_layers, allocator, instance);
}

// Swaps a single entry point: vkCreateInstance, which is looked up with a null instance because
// none exists yet. Every other name goes to the loader unchanged.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL instance_proc_addr(VkInstance instance, const char* name) {
  if (instance == VK_NULL_HANDLE && std::strcmp(name, "vkCreateInstance") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&create_instance_with_layers);
  }
  return vkGetInstanceProcAddr(instance, name);
}

}  // namespace

// Keeps vkd3d's types out of the header. The struct has no destructor, so whoever holds it must
// release the handles: Instance::create on failure, ~Instance afterwards.
struct Instance::Native {
  vkd3d_instance* instance = nullptr;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
};

Instance::Instance(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// Makes the vkd3d instance under the lock, then the messenger if a callback is given, and wraps
// both last. An Instance object thus exists only when every step succeeded, and its destructor can
// rely on a valid instance.
std::expected<std::shared_ptr<Instance>, HResult> Instance::create(const InstanceDesc& desc) {
  std::vector<const char*> extensions;
  for (const std::string& extension : desc.instance_extensions) extensions.push_back(extension.c_str());

  vkd3d_application_info application{};
  application.type = VKD3D_STRUCTURE_TYPE_APPLICATION_INFO;
  application.application_name = desc.application_name.c_str();
  application.application_version = desc.application_version;
  application.api_version = VKD3D_API_VERSION_1_2;

  vkd3d_instance_create_info info{};
  info.type = VKD3D_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.next = &application;
  info.pfn_signal_event = signal_event;
  // Names in the interfaces are wide strings of the platform's wchar_t.
  info.wchar_size = sizeof(wchar_t);
  info.instance_extensions = extensions.data();
  info.instance_extension_count = static_cast<std::uint32_t>(extensions.size());
  info.pfn_vkGetInstanceProcAddr = instance_proc_addr;

  auto native = std::make_unique<Native>();
  {
    const std::lock_guard lock(creating_mutex);
    // Set and cleared under the same lock, so two threads creating instances cannot see each
    // other's layers. It is cleared before the result is checked, so a failure leaves no pointer
    // to a desc that may soon be gone.
    creating_layers = &desc.layers;
    const HRESULT result = vkd3d_create_instance(&info, &native->instance);
    creating_layers = nullptr;
    if (FAILED(result)) return std::unexpected(result);
  }
  if (desc.debug_callback != nullptr) {
    const VkInstance vk_instance = vkd3d_instance_get_vk_instance(native->instance);
    // An extension function has to be looked up through the instance. The result is null when
    // VK_EXT_debug_utils was not enabled, and create then fails with E_FAIL instead of running
    // without the messages asked for.
    const auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(vk_instance, "vkCreateDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT messenger{};
    messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messenger.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = desc.debug_callback;
    messenger.pUserData = desc.debug_callback_user_data;
    if (create == nullptr || create(vk_instance, &messenger, nullptr, &native->messenger) != VK_SUCCESS) {
      // No Instance owns the vkd3d instance yet, so its reference has to be dropped by hand here.
      vkd3d_instance_decref(native->instance);
      return std::unexpected(E_FAIL);
    }
  }
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<Instance>(new Instance(std::move(native)));
}

// The messenger belongs to the Vulkan instance, so it is destroyed before the reference that keeps
// that instance alive is dropped.
Instance::~Instance() {
  if (native_->messenger != VK_NULL_HANDLE) {
    const VkInstance vk_instance = vkd3d_instance_get_vk_instance(native_->instance);
    const auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(vk_instance, "vkDestroyDebugUtilsMessengerEXT"));
    destroy(vk_instance, native_->messenger, nullptr);
  }
  vkd3d_instance_decref(native_->instance);
}

VkInstance Instance::vk_instance() const { return vkd3d_instance_get_vk_instance(native_->instance); }

// Asks for the count first and then for the handles. Failure of either call gives an empty list,
// which callers cannot tell from a machine without devices.
std::vector<VkPhysicalDevice> Instance::physical_devices() const {
  const VkInstance instance = vk_instance();
  std::uint32_t count = 0;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS) return {};
  std::vector<VkPhysicalDevice> devices(count);
  // Vulkan's error codes are negative, while VK_INCOMPLETE is positive and accepted: a device that
  // appeared between the calls is left out and the rest is still returned.
  if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) < 0) return {};
  // The second call writes back how many handles it filled in. If 3 were counted and 2 written,
  // the null third entry is cut off.
  devices.resize(count);
  return devices;
}

std::expected<void*, HResult> Instance::create_device(VkPhysicalDevice physical_device,
                                                      std::uint32_t minimum_feature_level, const void* iid,
                                                      const std::vector<std::string>& device_extensions) const {
  std::vector<const char*> extensions;
  for (const std::string& extension : device_extensions) extensions.push_back(extension.c_str());
  vkd3d_device_create_info info{};
  info.type = VKD3D_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.minimum_feature_level = static_cast<D3D_FEATURE_LEVEL>(minimum_feature_level);
  info.instance = native_->instance;
  info.vk_physical_device = physical_device;
  info.device_extensions = extensions.data();
  info.device_extension_count = static_cast<std::uint32_t>(extensions.size());
  void* device = nullptr;
  // iid is dereferenced without a check, so it must point to a GUID. On success the caller owns
  // the reference in the returned pointer and has to release it.
  const HRESULT result = vkd3d_create_device(&info, *static_cast<const IID*>(iid), &device);
  if (FAILED(result)) return std::unexpected(result);
  return device;
}

VkDevice vk_device(void* d3d12_device) { return vkd3d_get_vk_device(static_cast<ID3D12Device*>(d3d12_device)); }

VkPhysicalDevice vk_physical_device(void* d3d12_device) {
  return vkd3d_get_vk_physical_device(static_cast<ID3D12Device*>(d3d12_device));
}

std::uint32_t vk_queue_family_index(void* d3d12_command_queue) {
  return vkd3d_get_vk_queue_family_index(static_cast<ID3D12CommandQueue*>(d3d12_command_queue));
}

VkQueue acquire_vk_queue(void* d3d12_command_queue) {
  return vkd3d_acquire_vk_queue(static_cast<ID3D12CommandQueue*>(d3d12_command_queue));
}

void release_vk_queue(void* d3d12_command_queue) {
  vkd3d_release_vk_queue(static_cast<ID3D12CommandQueue*>(d3d12_command_queue));
}

std::expected<void*, HResult> create_image_resource(void* d3d12_device, const ImageResourceDesc& desc) {
  // Ties the constant in the header, which cannot see this type, to the real size, so a mismatch
  // stops the build.
  static_assert(sizeof(D3D12_RESOURCE_DESC) == kResourceDescSize);
  vkd3d_image_resource_create_info info{};
  info.type = VKD3D_STRUCTURE_TYPE_IMAGE_RESOURCE_CREATE_INFO;
  info.vk_image = desc.image;
  // The description arrives as untyped bytes from the other header set. A full 56 bytes are read,
  // so the pointer must not be null.
  std::memcpy(&info.desc, desc.resource_desc, sizeof info.desc);
  if (desc.initial_state_transition) info.flags |= VKD3D_RESOURCE_INITIAL_STATE_TRANSITION;
  if (desc.present_state_transition) info.flags |= VKD3D_RESOURCE_PRESENT_STATE_TRANSITION;
  // Copied whether or not the present flag is set.
  info.present_state = static_cast<D3D12_RESOURCE_STATES>(desc.present_state);
  ID3D12Resource* resource = nullptr;
  const HRESULT result = vkd3d_create_image_resource(static_cast<ID3D12Device*>(d3d12_device), &info, &resource);
  if (FAILED(result)) return std::unexpected(result);
  return resource;
}

std::optional<ClockPair> calibrated_clock_pair(void* d3d12_device) {
  const VkDevice device = vk_device(d3d12_device);
  const auto read =
      reinterpret_cast<PFN_vkGetCalibratedTimestampsEXT>(vkGetDeviceProcAddr(device, "vkGetCalibratedTimestampsEXT"));
  // The lookup gives null when the device was made without the extension, which becomes the empty
  // result.
  if (read == nullptr) return std::nullopt;
  // The order here fixes the order of the values: index 0 is the device counter and index 1 the
  // monotonic clock, matching the fields of ClockPair below.
  const VkCalibratedTimestampInfoEXT infos[2] = {
      {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr, VK_TIME_DOMAIN_DEVICE_EXT},
      {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr, VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT}};
  std::uint64_t values[2] = {};
  // The call requires a place for the largest deviation between the two readings. It is not passed
  // on, so callers cannot tell how close the pair was.
  std::uint64_t deviation = 0;
  if (read(device, 2, infos, values, &deviation) != VK_SUCCESS) return std::nullopt;
  return ClockPair{values[0], values[1]};
}

// The result is returned as it is, not turned into an expected value, so that a failure and its
// error blob can reach the caller together.
HResult serialize_versioned_root_signature(const void* desc, void** blob, void** error_blob) {
  return vkd3d_serialize_versioned_root_signature(static_cast<const D3D12_VERSIONED_ROOT_SIGNATURE_DESC*>(desc),
                                                  reinterpret_cast<ID3DBlob**>(blob),
                                                  reinterpret_cast<ID3DBlob**>(error_blob));
}

}  // namespace platform_d3d12
