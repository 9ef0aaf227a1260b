/*
 * Creates Vulkan objects through one Device and runs commands on them one submission at a time.
 * The creating methods hand back plain handles and push a matching destroyer onto one shared list,
 * which the destructor runs backwards once the device is idle, so handles must not outlive their
 * Device. Uploads and structure builds go through submit, which blocks until the queue is empty,
 * so their results are ready when the methods return. A scene is built bottom up: the meshes'
 * structures come first, and the top level then refers to them by device address. Callers check
 * valid() before creating anything, and has_ray_query() before build_scene.
 */
#pragma once
// The least Vulkan program the GPU benchmarks measure the engine's passes
// against: its own instance and device on the first physical device (lavapipe
// on CI machines), host-visible buffers, bottom- and top-level acceleration
// structures built on the device, one compute or graphics pipeline from
// SPIR-V, and GPU time read from a timestamp pair around the measured
// commands. No engine code: only the Vulkan API, so what it costs is what the
// driver costs. Errors end the program with the failed call's name; this is a
// benchmark's harness, not a library.

#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik_bench::raw_vulkan {

// Anything but VK_SUCCESS ends the program, the positive status codes such as VK_INCOMPLETE
// included. The abort unwinds nothing, so the Device's destroyers do not run on this path.
inline void check(VkResult result, const char* call) {
  if (result == VK_SUCCESS) return;
  std::fprintf(stderr, "raw Vulkan peer: %s failed (%d)\n", call, static_cast<int>(result));
  std::abort();
}

// A Vulkan description of `type` with every other field zero.
template <class T>
T with_type(VkStructureType type) {
  // Value-initialisation zeroes pNext, flags and handles too; code below relies on zeros it does
  // not set, such as an undefined old layout or blending turned off.
  T value{};
  value.sType = type;
  return value;
}

// The 32-bit words of a SPIR-V file.
inline std::vector<std::uint32_t> read_spirv(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as empty and so ends here as well. SPIR-V is a stream of
  // 32-bit words: 10 bytes leave a remainder of 2 and are refused, 12 bytes make 3 words.
  if (bytes.empty() || bytes.size() % 4 != 0) {
    std::fprintf(stderr, "raw Vulkan peer: %s is no SPIR-V file\n", path.c_str());
    std::abort();
  }
  std::vector<std::uint32_t> words(bytes.size() / 4);
  // Copying into real words gives the alignment that vkCreateShaderModule requires of its code
  // pointer, which a char buffer does not promise.
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// Plain handles without ownership: copies are cheap and name the same buffer, and the Device that
// made it frees it. `size` is the size created, which can be larger than the one asked for;
// `mapped` stays valid for the buffer's whole life, and `address` is what shaders and structure
// builds use to reach it.
struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
  void* mapped = nullptr;
  VkDeviceAddress address = 0;
};

// Handles without ownership, like Buffer. The current layout is not kept here, so whoever records
// commands has to know it.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// `storage` is the buffer that holds the structure's data and has to outlive `handle`. `address`
// is what instance records refer to; it stays 0 in the placeholder for a mesh without triangles.
struct AccelerationStructure {
  VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
  Buffer storage;
  VkDeviceAddress address = 0;
};

// One triangle mesh for a bottom-level structure: positions (three floats a
// vertex) and 32-bit indices.
struct TriangleMesh {
  // The spans own nothing. Their contents are copied into buffers during build_scene, so they need
  // to live only until it returns. Three consecutive indices form a triangle, and an index counts
  // vertices, not floats.
  std::span<const float> positions;
  std::span<const std::uint32_t> indices;
  // Built without the opaque flag: ray queries that do not force opacity see
  // its triangles as candidates to test.
  bool cut_out = false;
};

// One instance of a bottom-level structure: its row-major 3×4 world transform.
struct TlasInstance {
  // Position in the list of meshes given to build_scene; it must name a mesh that has triangles.
  std::uint32_t mesh = 0;
  std::array<float, 12> transform{};
  std::uint8_t mask = 0xFF;  // the categories of rays that meet it
};

// One map's finest level in the linear layout the engine reads textures back
// in: rows of texels or of 4×4 blocks, `row_pitch` bytes apart.
struct MapLevel {
  // Size in texels, for compressed formats too.
  std::uint32_t width = 0, height = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t block_bytes = 4;  // bytes of one texel, or of one 4×4 block of a compressed format
  bool compressed = false;
  // Expected to be a whole multiple of `block_bytes`, since map_image divides one by the other in
  // integers to get the row length.
  std::uint64_t row_pitch = 0;
  std::span<const std::byte> bytes;
};

// Records the copy of `region` of `staging` into level 0 of the colour image
// `image` (in no layout yet), left in the shader-read layout for the reads of
// stage `reader`.
inline void record_image_upload(VkCommandBuffer commands, VkBuffer staging, VkImage image,
                                const VkBufferImageCopy& region, VkPipelineStageFlags reader) {
  // One barrier structure serves both transitions. Its source access and old layout are still zero
  // here, and a zero layout is VK_IMAGE_LAYOUT_UNDEFINED: nothing has to be waited for and the old
  // contents may be dropped, which is fine because the copy overwrites them.
  auto barrier = with_type<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  // No queue family ownership changes hands; both transitions are layout changes only.
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
  vkCmdCopyBufferToImage(commands, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // The second transition makes the copy's writes visible to shader reads in `reader`. Without it
  // the shader could read before the copy finished, or read the image in the wrong layout. As the
  // access is a shader read, `reader` must be a stage that runs shaders.
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, reader, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Owns the instance, the device and whatever is created through it. Submissions share one queue,
// one command pool and one pair of timestamp queries, and each waits for the queue to drain, so a
// timed run does not overlap earlier work of this Device.
class Device {
 public:
  // Ray queries and acceleration structures are asked for when the device has them.
  Device() {
    // Version 1.3 is asked for because the device setup below uses that version's feature
    // structure, and the pipelines use its dynamic rendering.
    const VkApplicationInfo app{
        VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "raw Vulkan peer", 1, nullptr, 0, VK_API_VERSION_1_3};
    const VkInstanceCreateInfo instance_info{
        VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &app, 0, nullptr, 0, nullptr};
    check(vkCreateInstance(&instance_info, nullptr, &instance_), "vkCreateInstance");
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    // Without a physical device the constructor stops with `device_` still null. valid() then
    // returns false and the destructor destroys only the instance; the creating methods must not
    // be called.
    if (count == 0) return;
    std::vector<VkPhysicalDevice> physical(count);
    vkEnumeratePhysicalDevices(instance_, &count, physical.data());
    physical_ = physical[0];
    vkGetPhysicalDeviceProperties(physical_, &properties_);
    vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);

    std::uint32_t extension_count = 0;
    // The usual two calls: the first gets the count, the second fills an array of that size.
    vkEnumerateDeviceExtensionProperties(physical_, nullptr, &extension_count, nullptr);
    std::vector<VkExtensionProperties> extensions(extension_count);
    vkEnumerateDeviceExtensionProperties(physical_, nullptr, &extension_count, extensions.data());
    const auto has = [&](const char* name) {
      for (const auto& e : extensions) {
        if (std::strcmp(e.extensionName, name) == 0) return true;
      }
      return false;
    };
    // The three go together: acceleration structures depend on deferred host operations, and ray
    // queries have nothing to traverse without acceleration structures. If one is missing, none is
    // enabled.
    ray_query_ = has(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) && has(VK_KHR_RAY_QUERY_EXTENSION_NAME) &&
                 has(VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
    std::vector<const char*> enabled;
    if (ray_query_) {
      enabled = {VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME, VK_KHR_RAY_QUERY_EXTENSION_NAME,
                 VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME};
    }

    // The feature structures are linked from the back: vulkan12 points to vulkan13, which points
    // to `structures`, which points to `ray_query`. They are locals, so they have to stay in scope
    // until vkCreateDevice has read them.
    auto ray_query =
        with_type<VkPhysicalDeviceRayQueryFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR);
    ray_query.rayQuery = VK_TRUE;
    auto structures = with_type<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
    structures.accelerationStructure = VK_TRUE;
    structures.pNext = &ray_query;
    auto vulkan13 = with_type<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    // graphics_pipeline depends on this: it passes no render pass and names its target formats
    // instead.
    vulkan13.dynamicRendering = VK_TRUE;
    vulkan13.maintenance4 = VK_TRUE;
    // The ray structures join the chain only when their extensions are enabled; otherwise device
    // creation would request features the device does not offer.
    vulkan13.pNext = ray_query_ ? &structures : nullptr;
    auto vulkan12 = with_type<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    // buffer() gives each buffer a device address, which needs this feature.
    vulkan12.bufferDeviceAddress = VK_TRUE;
    // Lets submit reset the timestamp queries from the CPU, outside the command buffer being
    // measured.
    vulkan12.hostQueryReset = VK_TRUE;
    {
      // The ray peers pick a cut-out part's map from an array by the candidate's part.
      auto supported12 =
          with_type<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
      auto supported_all = with_type<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
      supported_all.pNext = &supported12;
      vkGetPhysicalDeviceFeatures2(physical_, &supported_all);
      // Copied from what the device reports instead of being demanded, so a device without it can
      // still be created; asking for an unsupported feature makes vkCreateDevice fail.
      vulkan12.shaderSampledImageArrayNonUniformIndexing = supported12.shaderSampledImageArrayNonUniformIndexing;
    }
    vulkan12.pNext = &vulkan13;
    const float priority = 1.0F;
    // One queue from family 0. The command pool below is made for the same family, as command
    // buffers can only be submitted to queues of their pool's family.
    const VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    // The raster peers' fragments read the primitive index, which takes the geometry stage's feature.
    VkPhysicalDeviceFeatures supported{};
    vkGetPhysicalDeviceFeatures(physical_, &supported);
    // Starts from zero and takes over a single feature, so the device is not created with core
    // features that nobody asked for.
    VkPhysicalDeviceFeatures features{};
    features.geometryShader = supported.geometryShader;
    // The core features travel in the last field, which is allowed because the pNext chain holds
    // no VkPhysicalDeviceFeatures2; the two ways must not be mixed.
    const VkDeviceCreateInfo device_info{
        VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,       &vulkan12,      0,        1, &queue_info, 0, nullptr,
        static_cast<std::uint32_t>(enabled.size()), enabled.data(), &features};
    check(vkCreateDevice(physical_, &device_info, nullptr, &device_), "vkCreateDevice");
    vkGetDeviceQueue(device_, 0, 0, &queue_);
    const VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                            VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
    check(vkCreateCommandPool(device_, &pool_info, nullptr, &pool_), "vkCreateCommandPool");
    // Two queries: 0 is written before the measured commands and 1 after them. Each timed
    // submission reuses the pair.
    const VkQueryPoolCreateInfo query_info{
        VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_TIMESTAMP, 2, 0};
    check(vkCreateQueryPool(device_, &query_info, nullptr, &timestamps_), "vkCreateQueryPool");
    // Extension commands are fetched from the device by name. Without ray query support these
    // pointers stay null, so build_scene may be called only when has_ray_query() is true.
    if (ray_query_) {
      build_sizes_ = reinterpret_cast<PFN_vkGetAccelerationStructureBuildSizesKHR>(
          vkGetDeviceProcAddr(device_, "vkGetAccelerationStructureBuildSizesKHR"));
      create_structure_ = reinterpret_cast<PFN_vkCreateAccelerationStructureKHR>(
          vkGetDeviceProcAddr(device_, "vkCreateAccelerationStructureKHR"));
      destroy_structure_ = reinterpret_cast<PFN_vkDestroyAccelerationStructureKHR>(
          vkGetDeviceProcAddr(device_, "vkDestroyAccelerationStructureKHR"));
      build_structures_ = reinterpret_cast<PFN_vkCmdBuildAccelerationStructuresKHR>(
          vkGetDeviceProcAddr(device_, "vkCmdBuildAccelerationStructuresKHR"));
      structure_address_ = reinterpret_cast<PFN_vkGetAccelerationStructureDeviceAddressKHR>(
          vkGetDeviceProcAddr(device_, "vkGetAccelerationStructureDeviceAddressKHR"));
    }
  }
  // A copy would run the same destroyers twice. Deleting it also leaves the class without a move,
  // so a Device is passed by reference.
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() {
    if (device_ != VK_NULL_HANDLE) {
      // Objects still in use by the GPU must not be destroyed, so the queue drains first.
      vkDeviceWaitIdle(device_);
      // Last made, first destroyed: a structure goes before the storage buffer made ahead of it,
      // and pipelines go before the layouts and modules they were created from.
      for (auto destroy = destroyers_.rbegin(); destroy != destroyers_.rend(); ++destroy) (*destroy)();
      vkDestroyQueryPool(device_, timestamps_, nullptr);
      vkDestroyCommandPool(device_, pool_, nullptr);
      // The device goes after its children and before the instance it came from.
      vkDestroyDevice(device_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
  }

  bool valid() const { return device_ != VK_NULL_HANDLE; }
  // Says whether the three ray extensions were found and enabled, and thereby whether the
  // structure functions were loaded.
  bool has_ray_query() const { return ray_query_; }
  // For calls this class does not wrap. The handle stays owned here, and objects a caller creates
  // with it directly are not on the destroyer list, so the caller destroys them before this Device
  // goes.
  VkDevice device() const { return device_; }

  // A buffer in host-visible, coherent memory, mapped; `data` is copied in when given.
  Buffer buffer(VkDeviceSize size, VkBufferUsageFlags usage, std::span<const std::byte> data = {}) {
    Buffer b;
    // Vulkan forbids buffers of size 0, so an empty upload, such as a scene without instances,
    // still gets 4 bytes.
    b.size = std::max<VkDeviceSize>(size, 4);
    usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    const VkBufferCreateInfo info{
        VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, b.size, usage, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    check(vkCreateBuffer(device_, &info, nullptr, &b.buffer), "vkCreateBuffer");
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device_, b.buffer, &requirements);
    // Memory behind a buffer with a device address must itself be allocated with this flag, which
    // is why allocate takes a `next` pointer.
    const VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO, nullptr,
                                          VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT, 0};
    b.memory =
        allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &flags);
    check(vkBindBufferMemory(device_, b.buffer, b.memory, 0), "vkBindBufferMemory");
    check(vkMapMemory(device_, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped), "vkMapMemory");
    // The smaller size wins: 64 bytes of data for a 16-byte buffer copy 16, and 16 bytes for a
    // 64-byte buffer leave the other 48 unwritten.
    if (!data.empty()) std::memcpy(b.mapped, data.data(), std::min<std::size_t>(data.size(), b.size));
    const VkBufferDeviceAddressInfo address{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO, nullptr, b.buffer};
    b.address = vkGetBufferDeviceAddress(device_, &address);
    // The lambda copies the handles and not `this`, so it works from any later state of the
    // Device. The buffer goes before the memory bound to it, and freeing the memory also unmaps
    // it.
    destroyers_.push_back([d = device_, b] {
      vkDestroyBuffer(d, b.buffer, nullptr);
      vkFreeMemory(d, b.memory, nullptr);
    });
    return b;
  }

  // A 2D image with one view, in device memory.
  Image image(std::uint32_t width, std::uint32_t height, VkFormat format, VkImageUsageFlags usage,
              VkImageAspectFlags aspect) {
    Image i;
    // One mip level, one layer, one sample. The image starts in the undefined layout, so a barrier
    // has to move it to a usable one before commands read or write it.
    const VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                                 nullptr,
                                 0,
                                 VK_IMAGE_TYPE_2D,
                                 format,
                                 {width, height, 1},
                                 1,
                                 1,
                                 VK_SAMPLE_COUNT_1_BIT,
                                 VK_IMAGE_TILING_OPTIMAL,
                                 usage,
                                 VK_SHARING_MODE_EXCLUSIVE,
                                 0,
                                 nullptr,
                                 VK_IMAGE_LAYOUT_UNDEFINED};
    check(vkCreateImage(device_, &info, nullptr, &i.image), "vkCreateImage");
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, i.image, &requirements);
    // Unlike buffers, images have no device address here, so no allocation flags are passed.
    i.memory = allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, nullptr);
    check(vkBindImageMemory(device_, i.image, i.memory, 0), "vkBindImageMemory");
    const VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                     nullptr,
                                     0,
                                     i.image,
                                     VK_IMAGE_VIEW_TYPE_2D,
                                     format,
                                     {},
                                     {aspect, 0, 1, 0, 1}};
    check(vkCreateImageView(device_, &view, nullptr, &i.view), "vkCreateImageView");
    // The view refers to the image and the image to the memory, hence this order.
    destroyers_.push_back([d = device_, i] {
      vkDestroyImageView(d, i.view, nullptr);
      vkDestroyImage(d, i.image, nullptr);
      vkFreeMemory(d, i.memory, nullptr);
    });
    return i;
  }

  // The words are read during the call and need not outlive it. The code size is given in bytes,
  // so 5 words become 20. The module is kept until the Device goes, which lets several pipelines
  // share it.
  VkShaderModule shader(std::span<const std::uint32_t> words) {
    VkShaderModule module = VK_NULL_HANDLE;
    const VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, words.size() * 4,
                                        words.data()};
    check(vkCreateShaderModule(device_, &info, nullptr, &module), "vkCreateShaderModule");
    destroyers_.push_back([d = device_, module] { vkDestroyShaderModule(d, module, nullptr); });
    return module;
  }

  // A pipeline layout of push constants only, seen by every stage.
  VkPipelineLayout push_constant_layout(std::uint32_t bytes) {
    const VkPushConstantRange range{VK_SHADER_STAGE_ALL, 0, bytes};
    const VkPipelineLayoutCreateInfo info{
        VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 0, nullptr, 1, &range};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    check(vkCreatePipelineLayout(device_, &info, nullptr, &layout), "vkCreatePipelineLayout");
    destroyers_.push_back([d = device_, layout] { vkDestroyPipelineLayout(d, layout, nullptr); });
    return layout;
  }

  // The shader's entry point must be called "main", and `layout` must cover the push constants and
  // sets it uses. Both arguments belong to the caller's earlier calls; the pipeline is destroyed
  // with the Device.
  VkPipeline compute_pipeline(VkShaderModule module, VkPipelineLayout layout) {
    const VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
                                           nullptr,
                                           0,
                                           {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                            VK_SHADER_STAGE_COMPUTE_BIT, module, "main", nullptr},
                                           layout,
                                           VK_NULL_HANDLE,
                                           0};
    VkPipeline pipeline = VK_NULL_HANDLE;
    check(vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline), "vkCreateComputePipelines");
    destroyers_.push_back([d = device_, pipeline] { vkDestroyPipeline(d, pipeline, nullptr); });
    return pipeline;
  }

  // What a graphics pipeline of the peers differs in.
  struct RasterState {
    VkFormat color = VK_FORMAT_UNDEFINED;
    VkFormat depth = VK_FORMAT_D32_SFLOAT;
    VkCullModeFlags cull = VK_CULL_MODE_BACK_BIT;
    // Three 4-byte floats, tightly packed; a larger stride skips other data between positions.
    std::uint32_t vertex_stride = 12;   // one vec3 attribute at location 0
    // Tightly packed texture coordinates would be 8, two floats of 4 bytes.
    std::uint32_t texcoord_stride = 0;  // when not 0, a vec2 attribute at location 1 from a second binding
  };

  // Triangles, a y-up viewport (negative height) as the engine draws,
  // counter-clockwise front faces, reversed depth (greater or equal passes),
  // dynamic rendering into one colour target and depth.
  VkPipeline graphics_pipeline(VkShaderModule vertex, VkShaderModule fragment, VkPipelineLayout layout,
                               const RasterState& state) {
    const std::array<VkPipelineShaderStageCreateInfo, 2> stages{{
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vertex, "main",
         nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fragment,
         "main", nullptr},
    }};
    // Positions and texture coordinates come from separate buffers, bound at 0 and 1. Both entries
    // are always filled in, and `inputs` decides how many Vulkan sees.
    const std::array<VkVertexInputBindingDescription, 2> bindings{{
        {0, state.vertex_stride, VK_VERTEX_INPUT_RATE_VERTEX},
        {1, state.texcoord_stride, VK_VERTEX_INPUT_RATE_VERTEX},
    }};
    const std::array<VkVertexInputAttributeDescription, 2> attributes{{
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
        {1, 1, VK_FORMAT_R32G32_SFLOAT, 0},
    }};
    // The same count serves bindings and attributes: stride 0 passes only the position, stride 8
    // passes both. Passing the second without a bound buffer would make the draw invalid.
    const std::uint32_t inputs = state.texcoord_stride != 0 ? 2 : 1;
    const VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
                                                     nullptr,
                                                     0,
                                                     inputs,
                                                     bindings.data(),
                                                     inputs,
                                                     attributes.data()};
    const VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
                                                          nullptr, 0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_FALSE};
    // The counts are still needed; the viewport and scissor themselves are null because they are
    // set while recording.
    const VkPipelineViewportStateCreateInfo viewport{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1, nullptr, 1, nullptr};
    auto raster =
        with_type<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = state.cull;
    // Winding is judged after the viewport transform, so this setting belongs with the negative
    // viewport height. A positive height would mirror the triangles, turn front faces into back
    // faces and let the default culling drop them.
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0F;
    auto multisample =
        with_type<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    auto depth =
        with_type<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    // Nearer surfaces have larger depth values: a fragment at 0.8 replaces one at 0.3. The depth
    // target therefore has to be cleared to 0; cleared to 1, it would reject nearly everything.
    depth.depthCompareOp = VK_COMPARE_OP_GREATER_OR_EQUAL;
    // Blending is off by zero-initialisation, so a passing fragment overwrites the colour; only
    // the write mask has to be set, since a zero mask would write nothing.
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    auto blend =
        with_type<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    constexpr std::array<VkDynamicState, 2> kDynamic{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    const VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO, nullptr, 0,
                                                   kDynamic.size(), kDynamic.data()};
    // Takes the place of a render pass: chained into the pipeline description, it names the one
    // colour format and the depth format. There is no stencil.
    const VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO,
                                                  nullptr,
                                                  0,
                                                  1,
                                                  &state.color,
                                                  state.depth,
                                                  VK_FORMAT_UNDEFINED};
    // This holds pointers to the locals above and to `state`; they are read during
    // vkCreateGraphicsPipelines, so none may go out of scope before that call.
    const VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                            &rendering,
                                            0,
                                            stages.size(),
                                            stages.data(),
                                            &input,
                                            &assembly,
                                            nullptr,
                                            &viewport,
                                            &raster,
                                            &multisample,
                                            &depth,
                                            &blend,
                                            &dynamic,
                                            layout,
                                            VK_NULL_HANDLE,
                                            0,
                                            VK_NULL_HANDLE,
                                            0};
    VkPipeline pipeline = VK_NULL_HANDLE;
    check(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
          "vkCreateGraphicsPipelines");
    destroyers_.push_back([d = device_, pipeline] { vkDestroyPipeline(d, pipeline, nullptr); });
    return pipeline;
  }

  // Records `record` into a new command buffer, submits it and waits. With
  // `timed`, the recorded commands sit between two timestamps, and their
  // GPU time in seconds is returned.
  double submit(const std::function<void(VkCommandBuffer)>& record, bool timed = false) {
    const VkCommandBufferAllocateInfo allocate_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                                    VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer commands = VK_NULL_HANDLE;
    check(vkAllocateCommandBuffers(device_, &allocate_info, &commands), "vkAllocateCommandBuffers");
    const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                         VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    check(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer");
    if (timed) {
      // Queries must be reset before they are written again. The host can do it here because the
      // previous submission has already been waited for.
      vkResetQueryPool(device_, timestamps_, 0, 2);
      // A bottom-of-pipe timestamp is written once earlier commands have finished. Nothing else is
      // pending on the queue, so this marks the start of the measured work.
      vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestamps_, 0);
    }
    record(commands);
    // Here the same stage makes the second timestamp wait until the recorded commands have
    // completed, not merely started.
    if (timed) vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestamps_, 1);
    check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");
    const VkSubmitInfo submit_info{
        VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &commands, 0, nullptr};
    check(vkQueueSubmit(queue_, 1, &submit_info, VK_NULL_HANDLE), "vkQueueSubmit");
    // Waiting for the queue takes the place of a fence. It also makes it legal to free the command
    // buffer right after, and for callers to read mapped buffers or use finished structures.
    check(vkQueueWaitIdle(queue_), "vkQueueWaitIdle");
    vkFreeCommandBuffers(device_, pool_, 1, &commands);
    if (!timed) return 0.0;
    std::array<std::uint64_t, 2> ticks{};
    // Each result is a 64-bit value, stored one after the other; the stride is the size of one of
    // them.
    check(vkGetQueryPoolResults(device_, timestamps_, 0, 2, sizeof(ticks), ticks.data(), sizeof(std::uint64_t),
                                VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
          "vkGetQueryPoolResults");
    // timestampPeriod is the number of nanoseconds per tick. With a period of 10, a difference of
    // 200,000 ticks is 2,000,000 ns, or 0.002 s.
    return static_cast<double>(ticks[1] - ticks[0]) * properties_.limits.timestampPeriod * 1e-9;
  }

  // Level 0 of `map` as a sampled image, left in the shader-read layout for the reads of stage `reader`.
  Image map_image(const MapLevel& map, VkPipelineStageFlags reader) {
    // Like any other buffer, the staging buffer stays allocated until the Device goes, so many
    // uploads add up in memory.
    const Buffer staging = buffer(map.bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, map.bytes);
    Image i = image(map.width, map.height, map.format, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT);
    submit([&](VkCommandBuffer commands) {
      // The row length in texels: a compressed row of blocks covers four texel rows.
      const auto row_texels = static_cast<std::uint32_t>(map.row_pitch / map.block_bytes * (map.compressed ? 4 : 1));
      // An image height of 0 means that the rows follow one another with no gap beyond the pitch.
      const VkBufferImageCopy region{
          0, row_texels, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {map.width, map.height, 1}};
      record_image_upload(commands, staging.buffer, i.image, region, reader);
    });
    return i;
  }

  // A map for ray kernels to sample: a `width` × `height` RGBA8 image filled
  // with `texels` (one word each, row after row), read linearly filtered and
  // repeating, as combined image sampler 0 of a set of its own, and `maps`,
  // when there are any, sampled the same way as the array of binding 1;
  // `layout` is a pipeline layout of that set and `push_bytes` of push constants.
  struct SampledMap {
    Image image;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
  };
  // `texels` should hold `width` × `height` words, as the copy reads that many. The work runs in
  // order: upload the main image, create the sampler, describe and allocate the set, point its
  // bindings at the images, then create the pipeline layout. A pipeline made with that layout must
  // declare the same bindings.
  SampledMap sampled_map(std::uint32_t width, std::uint32_t height, std::span<const std::uint32_t> texels,
                         std::uint32_t push_bytes, std::span<const MapLevel> maps = {}) {
    SampledMap map;
    map.image = image(width, height, VK_FORMAT_R8G8B8A8_UNORM,
                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    const Buffer staging = buffer(texels.size_bytes(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, std::as_bytes(texels));
    submit([&](VkCommandBuffer commands) {
      // A row length of 0 means tightly packed rows of `width` texels.
      const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
      // The upload is made visible to compute shaders, the stage meant to sample this map.
      record_image_upload(commands, staging.buffer, map.image.image, region, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    });
    auto sampler_info = with_type<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    // The fields left at zero matter too: no anisotropy, no comparison, and a maximum level of
    // detail of 0, which suits images that have a single level.
    sampler_info.magFilter = sampler_info.minFilter = VK_FILTER_LINEAR;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sampler_info.addressModeU = sampler_info.addressModeV = sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    check(vkCreateSampler(device_, &sampler_info, nullptr, &map.sampler), "vkCreateSampler");
    const auto map_count = static_cast<std::uint32_t>(maps.size());
    const std::array<VkDescriptorSetLayoutBinding, 2> bindings{{
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_ALL, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, map_count, VK_SHADER_STAGE_ALL, nullptr},
    }};
    auto set_info = with_type<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    // Without maps, the second entry is left out of the layout instead of being declared with no
    // descriptors.
    set_info.bindingCount = maps.empty() ? 1 : 2;
    set_info.pBindings = bindings.data();
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    check(vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &set_layout), "vkCreateDescriptorSetLayout");
    // One descriptor for the main image plus one per map: 3 maps need 4. A smaller pool could not
    // supply the set.
    const VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1 + map_count};
    auto pool_info = with_type<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &pool_size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    check(vkCreateDescriptorPool(device_, &pool_info, nullptr, &pool), "vkCreateDescriptorPool");
    const VkDescriptorSetAllocateInfo allocate_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1,
                                                    &set_layout};
    check(vkAllocateDescriptorSets(device_, &allocate_info, &map.set), "vkAllocateDescriptorSets");
    const VkDescriptorImageInfo image_info{map.sampler, map.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    auto write = with_type<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = map.set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image_info;
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    std::vector<VkDescriptorImageInfo> map_infos;
    // Each map is uploaded and waited for in turn. The order of `maps` becomes the index into the
    // shader's array, and the one sampler is shared by them all.
    for (const MapLevel& level : maps) {
      map_infos.push_back({map.sampler, map_image(level, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT).view,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
    }
    if (!maps.empty()) {
      // The same write structure is turned to binding 1; the set, the type and the first array
      // element stay as they were. Both updates happen before the set is returned, so no command
      // buffer uses it yet.
      write.dstBinding = 1;
      write.descriptorCount = map_count;
      write.pImageInfo = map_infos.data();
      vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    }
    const VkPushConstantRange range{VK_SHADER_STAGE_ALL, 0, push_bytes};
    const VkPipelineLayoutCreateInfo layout_info{
        VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &set_layout, 1, &range};
    check(vkCreatePipelineLayout(device_, &layout_info, nullptr, &map.layout), "vkCreatePipelineLayout");
    // Destroying the pool also frees the set allocated from it. The images have destroyers of
    // their own, registered earlier by image(), and therefore go after this one.
    destroyers_.push_back([d = device_, map, set_layout, pool] {
      vkDestroyPipelineLayout(d, map.layout, nullptr);
      vkDestroyDescriptorPool(d, pool, nullptr);
      vkDestroyDescriptorSetLayout(d, set_layout, nullptr);
      vkDestroySampler(d, map.sampler, nullptr);
    });
    return map;
  }

  // A bottom-level structure per mesh with triangles and a top-level
  // structure over the instances (of such meshes), built on the device and
  // waited for; opaque geometry unless a mesh is cut out, built for fast
  // tracing as a renderer's static world is.
  AccelerationStructure build_scene(std::span<const TriangleMesh> meshes, std::span<const TlasInstance> instances) {
    std::vector<AccelerationStructure> bottom;
    for (const TriangleMesh& mesh : meshes) {
      // The empty entry keeps positions aligned: if mesh 1 of 3 has no triangles, mesh 2 is still
      // found at `bottom[2]`. Skipping it would shift later instances to the wrong mesh.
      if (mesh.indices.empty() || mesh.positions.empty()) {
        bottom.emplace_back();  // no instance names it
        continue;
      }
      Buffer positions =
          buffer(mesh.positions.size_bytes(), VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR,
                 std::as_bytes(mesh.positions));
      Buffer indices =
          buffer(mesh.indices.size_bytes(), VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR,
                 std::as_bytes(mesh.indices));
      auto geometry =
          with_type<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
      geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
      // With the opaque flag, traversal accepts hits without asking the shader; without it, the
      // shader decides on each candidate, which is how holes are cut.
      geometry.flags = mesh.cut_out ? 0 : VK_GEOMETRY_OPAQUE_BIT_KHR;
      auto& triangles = geometry.geometry.triangles;
      triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
      triangles.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
      triangles.vertexData.deviceAddress = positions.address;
      // Bytes per vertex: three 4-byte floats, matching the vertex format above.
      triangles.vertexStride = 12;
      triangles.maxVertex = static_cast<std::uint32_t>(mesh.positions.size() / 3);
      triangles.indexType = VK_INDEX_TYPE_UINT32;
      triangles.indexData.deviceAddress = indices.address;
      // The count is in triangles, not indices: 36 indices make 12.
      bottom.push_back(build(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, geometry,
                             static_cast<std::uint32_t>(mesh.indices.size() / 3)));
    }
    std::vector<VkAccelerationStructureInstanceKHR> records;
    for (std::uint32_t i = 0; i < instances.size(); ++i) {
      VkAccelerationStructureInstanceKHR record{};
      // The transform is 12 floats, 48 bytes, in the same row-major order as Vulkan's 3 × 4
      // matrix, so it can be copied as it stands.
      std::memcpy(record.transform.matrix, instances[i].transform.data(), sizeof(record.transform.matrix));
      // Shaders read this back on a hit to find the instance's place in `instances`. The field is
      // 24 bits wide, so positions up to 16,777,215 fit.
      record.instanceCustomIndex = i;
      // A ray considers the instance only if this mask and the ray's own have a bit in common:
      // 0x01 against 0x02 misses, and a mask of 0 is met by no ray.
      record.mask = instances[i].mask;
      // Both sides of a triangle can be hit, even for rays that ask for culling by facing.
      record.flags = VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR;
      // For a device build, the reference is the bottom-level structure's device address, not its
      // handle.
      record.accelerationStructureReference = bottom[instances[i].mesh].address;
      records.push_back(record);
    }
    // `records` is complete by now, and its contents are copied here. The top-level build reads
    // them on the GPU through the buffer's address.
    Buffer instance_buffer =
        buffer(records.size() * sizeof(VkAccelerationStructureInstanceKHR),
               VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR, std::as_bytes(std::span(records)));
    auto geometry =
        with_type<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.data.deviceAddress = instance_buffer.address;
    // Here one primitive is one instance, where in the bottom levels it was one triangle.
    return build(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, geometry, static_cast<std::uint32_t>(records.size()));
  }

 private:
  // Makes a dedicated allocation for one resource, which is why callers bind at offset 0. `next`
  // extends the allocation description, or is null.
  VkDeviceMemory allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted, const void* next) {
    std::optional<std::uint32_t> type;
    // Bit i of memoryTypeBits says whether the resource may live in type i: with bits 0110, types
    // 0 and 3 are passed over. The first permitted type with all the wanted properties is taken,
    // and the loop ends once one is found.
    for (std::uint32_t i = 0; i < memory_.memoryTypeCount && !type; ++i) {
      if ((requirements.memoryTypeBits & (1u << i)) != 0 && (memory_.memoryTypes[i].propertyFlags & wanted) == wanted) {
        type = i;
      }
    }
    // Runs only if the first search found nothing, and settles for the first permitted type
    // whatever its properties.
    for (std::uint32_t i = 0; i < memory_.memoryTypeCount && !type; ++i) {
      if ((requirements.memoryTypeBits & (1u << i)) != 0) type = i;
    }
    // An error code is passed in by hand so that check ends the program; `type` therefore has a
    // value when it is read below.
    if (!type) check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "no memory type");
    const VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, next, requirements.size, *type};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    check(vkAllocateMemory(device_, &info, nullptr, &memory), "vkAllocateMemory");
    return memory;
  }

  // Builds one structure from one geometry, for either level: ask for the sizes, create the
  // storage and the structure in it, add scratch memory, build and wait, then fetch the address.
  // `primitives` counts triangles for a bottom level and instances for a top level.
  AccelerationStructure build(VkAccelerationStructureTypeKHR type, const VkAccelerationStructureGeometryKHR& geometry,
                              std::uint32_t primitives) {
    auto info = with_type<VkAccelerationStructureBuildGeometryInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    info.type = type;
    info.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = 1;
    info.pGeometries = &geometry;
    auto sizes = with_type<VkAccelerationStructureBuildSizesInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    // The size query needs the type, flags and geometry filled in, but not the destination or
    // scratch address, which are added once the sizes are known.
    build_sizes_(device_, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info, &primitives, &sizes);
    AccelerationStructure structure;
    structure.storage = buffer(sizes.accelerationStructureSize, VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR);
    const VkAccelerationStructureCreateInfoKHR create{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR,
                                                      nullptr,
                                                      0,
                                                      structure.storage.buffer,
                                                      0,
                                                      sizes.accelerationStructureSize,
                                                      type,
                                                      0};
    check(create_structure_(device_, &create, nullptr, &structure.handle), "vkCreateAccelerationStructureKHR");
    // Registered after the storage buffer's destroyer, so it runs before it. The function pointer
    // is copied into the lambda along with the handles.
    destroyers_.push_back(
        [d = device_, h = structure.handle, destroy = destroy_structure_] { destroy(d, h, nullptr); });
    // Working memory for the build alone; nothing reads it afterwards, though it stays allocated
    // until the Device goes.
    const Buffer scratch = buffer(sizes.buildScratchSize, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    info.dstAccelerationStructure = structure.handle;
    info.scratchData.deviceAddress = scratch.address;
    // Covers the whole geometry: `primitives` items from offset 0, first vertex 0 and no transform
    // offset.
    const VkAccelerationStructureBuildRangeInfoKHR range{primitives, 0, 0, 0};
    // The command expects an array of pointers, one per structure built, each to the ranges of
    // that structure's geometries; here both have a single element.
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    submit([&](VkCommandBuffer commands) { build_structures_(commands, 1, &info, &ranges); });
    const VkAccelerationStructureDeviceAddressInfoKHR address{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR, nullptr, structure.handle};
    structure.address = structure_address_(device_, &address);
    return structure;
  }

  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  // Kept for the timestamp period that submit needs.
  VkPhysicalDeviceProperties properties_{};
  // The memory types that allocate searches, read once because they do not change.
  VkPhysicalDeviceMemoryProperties memory_{};
  // Null until vkCreateDevice succeeds, which is what valid() and the destructor test.
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkQueryPool timestamps_ = VK_NULL_HANDLE;
  bool ray_query_ = false;
  PFN_vkGetAccelerationStructureBuildSizesKHR build_sizes_ = nullptr;
  PFN_vkCreateAccelerationStructureKHR create_structure_ = nullptr;
  PFN_vkDestroyAccelerationStructureKHR destroy_structure_ = nullptr;
  PFN_vkCmdBuildAccelerationStructuresKHR build_structures_ = nullptr;
  PFN_vkGetAccelerationStructureDeviceAddressKHR structure_address_ = nullptr;
  // The objects made by the methods above are released through this list; the instance, device,
  // command pool and query pool are not on it and are destroyed by name. A new creating method has
  // to add its entry after those of the objects it depends on.
  std::vector<std::function<void()>> destroyers_;  // run last made first, before the device goes
};

}  // namespace tavik_bench::raw_vulkan
