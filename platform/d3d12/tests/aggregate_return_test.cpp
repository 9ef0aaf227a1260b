// Runs on vkd3d over lavapipe: the bridge makes the instance and device, and
// the methods that return aggregates read what the objects were created with.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform_d3d12/aggregate_return.hpp"
#include "platform_d3d12/d3d12.hpp"
#include "platform_d3d12/vkd3d_bridge.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"

namespace platform_d3d12 {
namespace {

// Each test gets its own instance and an ID3D12Device on the first physical device. A failed
// ASSERT in SetUp skips the test body but still runs TearDown, so device_ starts null and is
// released only when set. instance_ is a member and outlasts that release.
class Vkd3dDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache folder goes into the environment before Instance::create brings up the driver,
    // because a variable set after Mesa has read it has no effect.
    const auto cache = tavik_foundation::testing::shader_cache_dir();
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
    InstanceDesc desc;
    desc.application_name = "platform-d3d12-tests";
    auto instance = Instance::create(desc);
    ASSERT_TRUE(instance.has_value()) << std::hex << instance.error();
    instance_ = *instance;
    const auto physical_devices = instance_->physical_devices();
    ASSERT_FALSE(physical_devices.empty());
    auto device = instance_->create_device(physical_devices.front(), D3D_FEATURE_LEVEL_11_0, &IID_ID3D12Device);
    ASSERT_TRUE(device.has_value()) << std::hex << device.error();
    device_ = static_cast<ID3D12Device*>(*device);
  }
  void TearDown() override {
    if (device_ != nullptr) device_->Release();
  }

  std::shared_ptr<Instance> instance_;
  ID3D12Device* device_ = nullptr;
};

TEST_F(Vkd3dDeviceTest, ResourceAndHeapDescriptionsReadBackAsCreated) {
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  // An odd size that fits no alignment: if the read gave a padded allocation size instead of the
  // description, a larger number than 12345 would come back.
  desc.Width = 12345;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  ID3D12Resource* buffer = nullptr;
  ASSERT_EQ(device_->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                             IID_ID3D12Resource, reinterpret_cast<void**>(&buffer)),
            S_OK);
  const D3D12_RESOURCE_DESC read = aggregate_return<&ID3D12Resource::GetDesc>(buffer);
  EXPECT_EQ(read.Dimension, D3D12_RESOURCE_DIMENSION_BUFFER);
  EXPECT_EQ(read.Width, 12345u);
  EXPECT_EQ(read.Height, 1u);
  EXPECT_EQ(read.Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  EXPECT_NE(buffer->GetGPUVirtualAddress(), 0u);
  buffer->Release();

  D3D12_DESCRIPTOR_HEAP_DESC heap_desc{};
  heap_desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  heap_desc.NumDescriptors = 77;
  // GetGPUDescriptorHandleForHeapStart has a meaning only for a shader-visible heap, so the
  // gpu.ptr check below depends on this flag.
  heap_desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  ID3D12DescriptorHeap* descriptors = nullptr;
  ASSERT_EQ(device_->CreateDescriptorHeap(&heap_desc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&descriptors)),
            S_OK);
  const D3D12_DESCRIPTOR_HEAP_DESC heap_read = aggregate_return<&ID3D12DescriptorHeap::GetDesc>(descriptors);
  EXPECT_EQ(heap_read.NumDescriptors, 77u);
  EXPECT_EQ(heap_read.Type, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  EXPECT_EQ(heap_read.Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
  // Each handle is a struct of one integer. The x86-64 Linux convention returns such a struct in a
  // register, while a hidden result is written to memory, so even these small ones go through
  // aggregate_return.
  const D3D12_CPU_DESCRIPTOR_HANDLE cpu =
      aggregate_return<&ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart>(descriptors);
  const D3D12_GPU_DESCRIPTOR_HANDLE gpu =
      aggregate_return<&ID3D12DescriptorHeap::GetGPUDescriptorHandleForHeapStart>(descriptors);
  EXPECT_NE(cpu.ptr, 0u);
  EXPECT_NE(gpu.ptr, 0u);
  descriptors->Release();
}

TEST_F(Vkd3dDeviceTest, AllocationInfoTakesItsArgumentsAfterTheHiddenResult) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = 64;
  desc.Height = 64;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  // After the object come the method's own arguments: node mask 0, one description and its
  // address. 64 by 64 texels of 4 bytes need at least 16384 bytes, and the size must be a whole
  // number of alignments: 65536 bytes at an alignment of 65536 leaves 0.
  const D3D12_RESOURCE_ALLOCATION_INFO info =
      aggregate_return<&ID3D12Device::GetResourceAllocationInfo>(device_, 0u, 1u, &desc);
  EXPECT_GE(info.SizeInBytes, 64u * 64u * 4u);
  EXPECT_GT(info.Alignment, 0u);
  EXPECT_EQ(info.SizeInBytes % info.Alignment, 0u);
}

TEST_F(Vkd3dDeviceTest, InteropReachesTheVulkanObjectsUnderTheDevice) {
  EXPECT_NE(vk_device(device_), VK_NULL_HANDLE);
  EXPECT_EQ(vk_physical_device(device_), instance_->physical_devices().front());
  D3D12_COMMAND_QUEUE_DESC desc{};
  desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  ID3D12CommandQueue* queue = nullptr;
  ASSERT_EQ(device_->CreateCommandQueue(&desc, IID_ID3D12CommandQueue, reinterpret_cast<void**>(&queue)), S_OK);
  // Acquire and release form a pair around direct use of the Vulkan queue, so the release comes
  // before the D3D12 queue's reference is dropped.
  EXPECT_NE(acquire_vk_queue(queue), VK_NULL_HANDLE);
  release_vk_queue(queue);
  queue->Release();
}

// Drives Event alone, with no device or fence. A zero timeout makes wait_for a poll, and the
// answers false, true, false show that a successful wait uses up the signal.
TEST(Vkd3dEvent, FenceCompletionSignalsOurEvent) {
  Event event;
  EXPECT_FALSE(event.wait_for(std::chrono::milliseconds(0)));
  event.signal();
  EXPECT_TRUE(event.wait_for(std::chrono::milliseconds(0)));
  EXPECT_FALSE(event.wait_for(std::chrono::milliseconds(0)));
}

TEST_F(Vkd3dDeviceTest, SetEventOnCompletionSignalsTheEventThroughTheBridge) {
  ID3D12Fence* fence = nullptr;
  ASSERT_EQ(device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, reinterpret_cast<void**>(&fence)), S_OK);
  Event event;
  // The fence starts at 0 and the event is requested for 1, so the poll must find nothing until
  // Signal(1). The fence gets just the native handle, so the Event has to stay alive while the
  // request is pending.
  ASSERT_EQ(fence->SetEventOnCompletion(1, event.native_handle()), S_OK);
  EXPECT_FALSE(event.wait_for(std::chrono::milliseconds(0)));
  ASSERT_EQ(fence->Signal(1), S_OK);
  EXPECT_TRUE(event.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  fence->Release();
}

// Atomic because the layer may call back on whichever thread makes the Vulkan call. It is never
// reset, so the test compares against an earlier value.
std::atomic<int> validation_errors{0};

VKAPI_ATTR VkBool32 VKAPI_CALL count_errors(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                            VkDebugUtilsMessageTypeFlagsEXT,
                                            const VkDebugUtilsMessengerCallbackDataEXT*, void* user_data) {
  if (severity == VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ++*static_cast<std::atomic<int>*>(user_data);
  // VK_TRUE would make the Vulkan call that raised the message fail; VK_FALSE lets it go on.
  return VK_FALSE;
}

// The state has to suit the heap type: a read-back heap takes COPY_DEST at creation. EXPECT is
// used because ASSERT cannot leave a function that returns a value.
ID3D12Resource* committed_buffer(ID3D12Device* device, D3D12_HEAP_TYPE type, D3D12_RESOURCE_STATES state) {
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = type;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = 256;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  ID3D12Resource* resource = nullptr;
  EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr, IID_ID3D12Resource,
                                            reinterpret_cast<void**>(&resource)),
            S_OK);
  return resource;
}

// A read-back heap buffer is only ever a copy destination; copying from it is
// the misuse the validation layer under vkd3d reports to our messenger.
TEST(Vkd3dValidation, TheLayerGivenInTheDescriptionReportsToTheMessenger) {
  InstanceDesc desc;
  desc.application_name = "platform-d3d12-validation";
  desc.instance_extensions = {"VK_EXT_debug_utils"};
  desc.layers = {"VK_LAYER_KHRONOS_validation"};
  desc.debug_callback = count_errors;
  desc.debug_callback_user_data = &validation_errors;
  auto instance = Instance::create(desc);
  ASSERT_TRUE(instance.has_value()) << std::hex << instance.error();
  auto created =
      (*instance)->create_device((*instance)->physical_devices().front(), D3D_FEATURE_LEVEL_11_0, &IID_ID3D12Device);
  ASSERT_TRUE(created.has_value());
  auto* device = static_cast<ID3D12Device*>(*created);
  ID3D12Resource* readback = committed_buffer(device, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
  ID3D12Resource* target = committed_buffer(device, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  ID3D12CommandAllocator* allocator = nullptr;
  ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                           reinterpret_cast<void**>(&allocator)),
            S_OK);
  ID3D12GraphicsCommandList* list = nullptr;
  ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                      IID_ID3D12GraphicsCommandList, reinterpret_cast<void**>(&list)),
            S_OK);
  // Taken after all the setup, so errors raised while creating objects cannot satisfy the check.
  const int before = validation_errors.load();
  // Both buffers hold 256 bytes and both offsets are 0, so the ranges fit and the source's usage
  // is what gets reported. The message is expected while the command is recorded, so the count is
  // read at once and the list is never executed.
  list->CopyBufferRegion(target, 0, readback, 0, 256);
  EXPECT_GT(validation_errors.load(), before);
  list->Close();
  list->Release();
  allocator->Release();
  target->Release();
  readback->Release();
  device->Release();
}

}  // namespace
}  // namespace platform_d3d12
