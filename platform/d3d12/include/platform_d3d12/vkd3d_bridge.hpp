#pragma once
// The vkd3d calls the DX12 back end needs, behind types of our own: vkd3d's
// headers declare Direct3D 12 a second time and cannot meet DirectX-Headers in
// one unit, so interface objects cross this bridge as `void*` (the same COM
// objects either way) and results as HRESULT values. Also the event the
// implementation signals for `SetEventOnCompletion`.
//
// Thread safety: an `Instance` may be used from any thread; `Event` is
// internally locked. Failures come back as the HRESULT of the call.

#include <vulkan/vulkan.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform_d3d12 {

using HResult = std::int32_t;

// What `SetEventOnCompletion` and similar calls take as their HANDLE: pass
// `native_handle()`; the implementation signals it through the bridge.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void* native_handle() { return this; }
  void signal();
  // Waits until signalled or until the timeout passes; true when signalled.
  // Clears the signal (an auto-reset event).
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable signalled_cv_;
  bool signalled_ = false;
};

struct InstanceDesc {
  std::string application_name;
  std::uint32_t application_version = 0;
  // Vulkan instance extensions enabled beside vkd3d's own (such as VK_EXT_debug_utils).
  std::vector<std::string> instance_extensions;
  // Vulkan layers enabled on the instance (vkd3d itself enables none).
  std::vector<std::string> layers;
  // When set, a debug-utils messenger for warnings and errors lives as long
  // as the instance (VK_EXT_debug_utils must be among the extensions).
  PFN_vkDebugUtilsMessengerCallbackEXT debug_callback = nullptr;
  void* debug_callback_user_data = nullptr;
};

// One vkd3d instance: the Vulkan instance every device of the back end is made on.
class Instance {
 public:
  static std::expected<std::shared_ptr<Instance>, HResult> create(const InstanceDesc& desc);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  VkInstance vk_instance() const;
  // The physical devices of the Vulkan instance, in the loader's order.
  std::vector<VkPhysicalDevice> physical_devices() const;
  // An `ID3D12Device` (or the interface `iid` names, a GUID) on the physical
  // device at `minimum_feature_level` (a `D3D_FEATURE_LEVEL`), with the Vulkan
  // device extensions given enabled beside vkd3d's own.
  std::expected<void*, HResult> create_device(VkPhysicalDevice physical_device, std::uint32_t minimum_feature_level,
                                              const void* iid,
                                              const std::vector<std::string>& device_extensions = {}) const;

 private:
  struct Native;
  explicit Instance(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// Interop with the Vulkan objects under a vkd3d device or queue.
VkDevice vk_device(void* d3d12_device);
VkPhysicalDevice vk_physical_device(void* d3d12_device);
std::uint32_t vk_queue_family_index(void* d3d12_command_queue);
// One instant on both clocks: the device's timestamp counter (the ticks of
// Direct3D 12 timestamps) and CLOCK_MONOTONIC in nanoseconds. Empty unless the
// device was made with VK_EXT_calibrated_timestamps and the read succeeds.
struct ClockPair {
  std::uint64_t gpu_ticks = 0;
  std::uint64_t cpu_nanoseconds = 0;
};
std::optional<ClockPair> calibrated_clock_pair(void* d3d12_device);
// The queue is reserved for the caller until released.
VkQueue acquire_vk_queue(void* d3d12_command_queue);
void release_vk_queue(void* d3d12_command_queue);

// Bytes of a `D3D12_RESOURCE_DESC`, the same layout in both header sets.
inline constexpr std::size_t kResourceDescSize = 56;

struct ImageResourceDesc {
  VkImage image = VK_NULL_HANDLE;
  const void* resource_desc = nullptr;  // a D3D12_RESOURCE_DESC of the image
  bool initial_state_transition = false;
  bool present_state_transition = false;
  std::uint32_t present_state = 0;  // a D3D12_RESOURCE_STATES
};
// An `ID3D12Resource` over a Vulkan image the caller keeps alive.
std::expected<void*, HResult> create_image_resource(void* d3d12_device, const ImageResourceDesc& desc);

// The implementation's root-signature serialiser (the device has no
// `ID3D12DeviceConfiguration`): `desc` is a `D3D12_VERSIONED_ROOT_SIGNATURE_DESC`,
// the same layout in both header sets. The blobs are `ID3DBlob` objects; an
// error blob may come back beside a failure.
HResult serialize_versioned_root_signature(const void* desc, void** blob, void** error_blob);

}  // namespace platform_d3d12
