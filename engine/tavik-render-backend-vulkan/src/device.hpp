/*
 * Creates GPU objects for the engine through the back-end-neutral device interface, with Vulkan
 * underneath. Construction runs one way: the static `create` is the public entry, a private
 * constructor takes the finished `Parts`, and the warm-up may then be started before the device is
 * shared. The factory methods hand out owning pointers to interface types, while the getters after
 * them give the rest of the back end the concrete Vulkan state. Those getters mostly return
 * references to members and take no lock, so the members behind them must not change once other
 * threads can see the device. Member order matters too, because it fixes the order in which
 * leftover references are dropped.
 */
#pragma once
// The Vulkan `Device` for one physical device: created by `create_instance`
// (after the probe of capabilities.hpp), it owns the logical device, its queue
// objects and the resource uploader, and implements the back-end `Device`
// interface. Shared (std::shared_ptr) between the engine's threads; every
// operation may be called from any thread. Dropping it waits for the GPU,
// releases its queues and uploader as their final owner, then destroys the
// Vulkan device; the instance goes with the last device.
//
// Operations whose objects later modules provide (memory, buffers, textures,
// pipelines, command buffers, acceleration structures, swapchains, video) end
// the program with "not yet implemented: <what>" after their capability gate.

#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/resource_uploader.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acceleration_structures.hpp"
#include "bindless_pool.hpp"
#include "capabilities.hpp"
#include "fence.hpp"
#include "graphics_pipeline.hpp"
#include "pipeline_warm_up.hpp"
#include "queue.hpp"
#include "resource_context.hpp"
#include "swapchain.hpp"
#include "vulkan_instance.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

// `constinit` makes the compiler reject a definition that needs run-time initialisation. The
// toggles are therefore ready before any dynamic initialiser runs, and code in other translation
// units can read them during start-up without depending on initialisation order.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kNvidiaRayTracingValidation;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPartitionedAccelerationStructures;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kSimpleAllocator;

// The enabled optional extensions other modules branch on.
struct DeviceExtensions {
  // Each flag starts false, so an extension counts as absent until device creation sets its flag.
  // Code that branches on a flag may call the extension's commands only when it is true; setting
  // one without enabling the extension would lead to calls the device does not support.
  bool synchronization2 = false;
  bool calibrated_timestamps = false;
  bool mesh_shader = false;
  bool conservative_rasterization = false;
  // True with either way of tracing, so it does not imply `ray_tracing_pipeline`. On a device with
  // ray queries alone this flag is true and the next one false: acceleration structures can be
  // built, but code that needs a ray-tracing pipeline must test the next flag.
  bool acceleration_structure = false;  // ray-tracing pipeline or ray query usable
  bool ray_tracing_pipeline = false;
  bool cluster_acceleration_structure = false;
  bool partitioned_acceleration_structure = false;
  bool device_address_commands = false;
  bool opacity_micromap = false;  // KHR micromaps usable: arrays are created and built
  bool buffer_device_address = false;
  bool mutable_descriptor_type = false;
  bool image_format_list = false;
  bool get_memory_requirements2 = false;
  bool push_descriptor = false;
  bool storage_buffer_8bit_access = false;
  bool video_decode = false;
  bool tensors = false;
  bool data_graph = false;
  bool data_graph_optical_flow = false;
};

// Any thread may call in, and no mutex is declared among the members, so thread safety rests on
// the fields staying fixed after set-up and on the objects they point to. A new field that changes
// later needs its own synchronisation.
class Device final : public api::Device {
 public:
  // Fails (and the instance skips the GPU) when a required extension or
  // feature is missing, the driver is below its minimum or vkCreateDevice fails.
  static std::expected<std::shared_ptr<Device>, std::string> create(
      std::shared_ptr<const VulkanInstance> instance, VkPhysicalDevice physical_device,
      std::uint32_t graphics_family_index, const VkQueueFamilyProperties& graphics_family_properties,
      const std::vector<std::string>& required_extensions, const InstanceCreateDesc& desc);
  // Queues are handed out as shared pointers, so being their final owner here depends on callers
  // having dropped theirs first. The body runs before the member destructors: a handle destroyed
  // in the body is already gone when the members below are torn down, so whatever needs that
  // handle for its own clean-up has to be released earlier in the body.
  ~Device() override;
  // Deleting the copies also suppresses the implicit moves. A device therefore stays at one
  // address and its handles cannot gain a second owner; sharing goes through the shared pointer
  // from `create`.
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // DevicePipelines
  api::DriverInfo driver_info() const override { return driver_info_; }
  std::shared_ptr<api::Pipeline> create_compute_pipeline(std::string_view name,
                                                         const api::CompiledShaderAsset& compute_shader) override;
  // `entries` is a view, so the array behind it has to stay alive for the call.
  // `max_trace_recursion_depth` is bounded by the device's `maxRayRecursionDepth`, which Vulkan
  // only guarantees to be at least 1.
  std::shared_ptr<api::Pipeline> create_raytracing_pipeline(std::string_view name,
                                                            std::span<const api::RayTracingShaderEntry> entries,
                                                            std::uint32_t max_trace_recursion_depth,
                                                            api::PipelineCreationFlags flags) override;
  std::shared_ptr<api::Pipeline> create_vs_pipeline(std::string_view name,
                                                    const api::CompiledShaderAsset& vertex_shader,
                                                    const api::GraphicsState& state) override;
  std::shared_ptr<api::Pipeline> create_vs_ps_pipeline(std::string_view name,
                                                       const api::CompiledShaderAsset& vertex_shader,
                                                       const api::CompiledShaderAsset& pixel_shader,
                                                       const api::GraphicsState& state) override;
  std::shared_ptr<api::Pipeline> create_vs_gs_ps_pipeline(std::string_view name,
                                                          const api::CompiledShaderAsset& vertex_shader,
                                                          const api::CompiledShaderAsset& geometry_shader,
                                                          const api::CompiledShaderAsset& pixel_shader,
                                                          const api::GraphicsState& state) override;
  std::shared_ptr<api::Pipeline> create_ms_ps_pipeline(std::string_view name,
                                                       const api::CompiledShaderAsset& mesh_shader,
                                                       const api::CompiledShaderAsset& pixel_shader,
                                                       const api::GraphicsState& state) override;
  std::shared_ptr<api::Pipeline> create_ts_ms_ps_pipeline(std::string_view name,
                                                          const api::CompiledShaderAsset& task_shader,
                                                          const api::CompiledShaderAsset& mesh_shader,
                                                          const api::CompiledShaderAsset& pixel_shader,
                                                          const api::GraphicsState& state) override;
  // Takes a view of pointers, so neither the pointer array nor the shader assets change owner.
  // Both have to stay valid for the whole call.
  std::shared_ptr<api::Pipeline> create_work_graph_pipeline(
      std::string_view name, std::span<const api::CompiledShaderAsset* const> shaders) override;
  // Returns a reference into the device, unlike `driver_info`, which returns a copy. Keep the
  // device alive while using it.
  const DeviceCapabilities& capabilities() const override { return capabilities_; }

  // DeviceResources
  std::shared_ptr<api::Buffer> create_buffer_with_data(std::string_view name, const api::BufferCreateDesc& desc,
                                                       std::span<const std::byte> bytes) override;
  // The size is passed separately here, whereas `create_buffer_with_data` gets it from its span.
  // It has to agree with what the reader supplies.
  std::shared_ptr<api::Buffer> create_buffer_from_reader(std::string_view name, const api::BufferCreateDesc& desc,
                                                         std::uint64_t size_in_bytes,
                                                         const api::ByteReader& reader) override;
  std::shared_ptr<api::Texture> create_texture_with_data(std::string_view name, const api::TextureCreateDesc& desc,
                                                         std::span<const std::byte> bytes) override;
  std::shared_ptr<api::Texture> create_texture_from_reader(std::string_view name, const api::TextureCreateDesc& desc,
                                                           std::uint64_t size_in_bytes,
                                                           const api::ByteReader& reader) override;

  // Device
  std::string debug_text() const override;
  bool is_dx12() const override { return false; }
  bool is_vulkan() const override { return true; }
  std::shared_ptr<api::Fence> create_fence(std::string_view name) override;
  // Returns a new share of the queue as the interface type, so the queue outlives the call even if
  // the caller lets go of the device. Back-end code that needs the concrete `Queue` has to convert
  // it.
  std::shared_ptr<api::Queue> graphics_queue() override { return graphics_queue_; }
  std::shared_ptr<api::Queue> queue(std::size_t index) override;
  std::shared_ptr<api::QueryPool> create_query_pool(std::string_view name, api::QueryType type,
                                                    std::uint32_t count) override;
  std::shared_ptr<api::Buffer> create_buffer(std::string_view name, std::uint64_t size_in_bytes,
                                             const api::BufferCreateDesc& desc) override;
  // `opacity_micromap` is a pointer where `desc` is a reference, so it is the one of the two that
  // can be null. The buffers arrive as shared pointers by value, which lets a caller move its
  // share in.
  std::shared_ptr<api::Geometry> create_triangle_geometry(
      std::string_view name, std::shared_ptr<api::Buffer> vertex_buffer, std::shared_ptr<api::Buffer> index_buffer,
      std::shared_ptr<api::Buffer> transform_buffer, const api::TriangleGeometryCreateDesc& desc,
      const api::OpacityMicromapAttachment* opacity_micromap) override;
  std::shared_ptr<api::Geometry> create_aabb_geometry(std::string_view name, std::shared_ptr<api::Buffer> aabb_buffer,
                                                      const api::AabbGeometryCreateDesc& desc) override;
  std::shared_ptr<api::OpacityMicromapArray> create_opacity_micromap_array(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  // The caller supplies the storage: in Vulkan an acceleration structure lives inside a buffer.
  // The buffer has to be created first, large enough for the build sizes, and must outlast the use
  // of the structure.
  std::shared_ptr<api::BottomLevelAccelerationStructure> create_bottom_level_acceleration_structure(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  std::shared_ptr<api::AccelerationStructurePropertiesReadback> create_acceleration_structure_properties_readback(
      std::uint32_t count, api::DmaCommandEncoder& encoder) override;
  std::shared_ptr<api::BottomLevelAccelerationStructure> create_bottom_level_acceleration_structure_alt(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  std::shared_ptr<api::TopLevelAccelerationStructure> create_top_level_acceleration_structure(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  // Call this before `create_partitioned_top_level_acceleration_structure`, whose buffer must
  // already exist. Pass the same description to both, because sizes computed for a smaller one
  // would not cover the structure.
  api::AccelerationStructureSizeInfo partitioned_top_level_build_sizes(
      const api::PartitionedTopLevelDesc& desc) override;
  std::shared_ptr<api::TopLevelAccelerationStructure> create_partitioned_top_level_acceleration_structure(
      std::string_view name, const api::PartitionedTopLevelDesc& desc, std::shared_ptr<api::Buffer> buffer) override;
  // `host_scratch` is caller memory seen through a span, so it must stay valid and must not be
  // shared with another build running at the same time.
  void host_build_bottom_level(std::span<const api::BottomLevelBuildRequest> requests,
                               std::span<std::byte> host_scratch) override;
  void host_update_bottom_level(std::span<const api::BottomLevelBuildRequest> requests,
                                std::span<std::byte> host_scratch) override;
  // Takes no scratch span, unlike the bottom-level host builds above.
  void host_build_top_level(const std::shared_ptr<api::TopLevelAccelerationStructure>& tlas,
                            const std::shared_ptr<api::TopLevelBuildInfo>& build_info) override;
  std::unique_ptr<api::Swapchain> create_swapchain(const api::DisplayHandleSource& display,
                                                   const api::WindowHandleSource& window,
                                                   const std::shared_ptr<api::Queue>& queue,
                                                   const api::SwapchainCreateDesc& desc) override;
  // Consumes the old swapchain: the caller has to move its pointer in and is left with null. Store
  // the result, as in `swapchain = device.resize_swapchain(std::move(swapchain), 1920, 1080)`, or
  // both the old and the new swapchain are lost.
  std::unique_ptr<api::Swapchain> resize_swapchain(std::unique_ptr<api::Swapchain> swapchain, std::uint32_t width,
                                                   std::uint32_t height) override;
  std::shared_ptr<api::SwapchainSync> create_swapchain_sync(std::uint64_t image_count) override;
  std::unique_ptr<api::Swapchain> create_display_swapchain(const std::shared_ptr<api::Queue>& queue,
                                                           const api::SwapchainCreateDesc& desc) override;
  std::unique_ptr<api::Swapchain> create_headless_swapchain(const std::shared_ptr<api::Queue>& queue,
                                                            const api::SwapchainCreateDesc& desc) override;
  std::shared_ptr<api::Texture> create_texture(std::string_view name, const api::TextureCreateDesc& desc) override;
  std::shared_ptr<api::Texture> create_shared_texture(std::string_view name,
                                                      const api::TextureCreateDesc& desc) override;
  // Null, so a caller has to test the pointer before using it.
  std::shared_ptr<api::VideoQueue> video_queue() override { return nullptr; }
  std::optional<api::VideoDecodeCapabilities> video_decode_capabilities(const api::VideoProfile& profile) override;
  std::unique_ptr<api::VideoSession> create_video_session(const api::VideoCreateDesc& desc) override;
  // The parameter is the general pipeline type, so the compiler accepts a compute or graphics
  // pipeline here. The caller must pass one made by `create_raytracing_pipeline`, since only those
  // have shader groups to take handles from.
  api::ShaderBindingTable create_shader_binding_table(std::string_view name, const api::Pipeline& raytracing_pipeline,
                                                      const api::ShaderBindingTableRecords& records) override;
  std::shared_ptr<api::RenderPass> create_render_pass(const api::RenderPassCreateDesc& desc,
                                                      std::string_view name) override;
  std::unique_ptr<api::ShaderDispatcher> shader_dispatcher() override;
  api::MatrixDstDesc linear_algebra_matrix_layout(std::uint32_t rows, std::uint32_t columns,
                                                  api::LinearAlgebraDataType data_type,
                                                  api::LinearAlgebraMatrixLayout layout) override;
  std::shared_ptr<api::OpacityMicromapBuildInfo> create_opacity_micromap_build_info(
      api::BuildFlags flags, const api::OpacityMicromapInputDesc& input) override;
  std::shared_ptr<api::BottomLevelBuildInfo> create_bottom_level_build_info(
      api::BuildFlags flags, std::span<const std::shared_ptr<api::Geometry>> geometries, bool host_build) override;
  // `host_build` is settled when the info is made, not at the build call. An info meant for
  // `host_build_top_level` should be created with it set.
  std::shared_ptr<api::TopLevelBuildInfo> create_top_level_build_info(api::BuildFlags flags,
                                                                      std::shared_ptr<api::Buffer> instance_buffer,
                                                                      std::uint32_t instance_count,
                                                                      bool host_build) override;
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> create_cluster_triangle_build_info(
      api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) override;
  std::shared_ptr<api::ClusterBottomLevelBuildInfo> create_cluster_bottom_level_build_info(
      api::BuildFlags flags, std::uint32_t count) override;
  // Three counts of the same type follow each other, so the compiler cannot catch a swap:
  // structures, then references over all of them, then references in one. For 4 structures of at
  // most 100 clusters each but 250 together, pass 4, 250, 100; the total may be below 4 * 100 =
  // 400.
  std::shared_ptr<api::ClusterBottomLevelBuildInfo> create_cluster_bottom_level_build_info_with_limits(
      api::BuildFlags flags, std::uint32_t acceleration_structure_count, std::uint32_t max_total_cluster_references,
      std::uint32_t max_cluster_references_count) override;
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> create_cluster_template_build_info(
      api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) override;
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> create_cluster_instantiate_build_info(
      api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) override;
  std::shared_ptr<api::ClusterAccelerationStructure> create_cluster_acceleration_structure(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  std::shared_ptr<api::ClusterBottomLevelAccelerationStructure> create_cluster_bottom_level_acceleration_structure(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  TextureFormatSupport must_query_format_support(api::MustQuerySupportFormat format) const override;
  bool supports_compressed_format(api::CompressedFormat format) const override;
  // The spans only lend the command buffers and pipelines, so the caller keeps ownership. The
  // result can be empty and has to be checked before use.
  std::optional<PipelinesCompilingAhead> compile_pipelines_ahead(
      std::span<const std::unique_ptr<api::CommandBuffer>> command_buffers,
      std::span<const std::shared_ptr<api::Pipeline>> pipelines) override;

  // Not part of the interface.
  // Where the driver compiles at first dispatch (llvmpipe), makes this
  // device's compute pipelines keep their shader and sets up the warm-up
  // devices `compile_pipelines_ahead` hands them to (pipeline_warm_up.hpp);
  // nothing elsewhere. Called once, before the device is shared.
  void start_pipeline_warm_up(std::string_view app_name, const Version& version, const InstanceCreateDesc& desc);
  // Dereferences `instance_` unchecked, so the device must have been built with a non-null
  // instance. The reference is good only while something keeps that instance alive, as this device
  // does.
  const VulkanInstance& vulkan_instance() const { return *instance_; }
  // The handle belongs to the instance, and Vulkan has no call to destroy it, so nobody releases
  // it.
  VkPhysicalDevice physical_device() const { return physical_device_; }
  // Returned as the shared pointer itself, so an object that may outlive the device can copy it
  // and keep the function table alive.
  const std::shared_ptr<const DeviceFunctions>& functions() const { return functions_; }
  const DeviceExtensions& extensions() const { return extensions_; }
  const std::vector<std::string>& enabled_extension_names() const { return enabled_extension_names_; }
  const VkPhysicalDeviceProperties& properties() const { return properties_; }
  // The DMA queue the resource uploader submits on.
  const std::shared_ptr<Queue>& upload_queue() const { return upload_queue_; }
  // The first `*` opens the optional and the second goes through the owner to the uploader. An
  // empty optional is not checked and would be undefined behaviour, so do not call this before the
  // uploader is set or after it has been released.
  api::ResourceUploader& resource_uploader() { return **resource_uploader_; }
  // Empty unless a node was recorded, so test it before reading the pair.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> drm_node() const { return drm_node_; }
  // The bindless pool every resource handle and pipeline layout comes from.
  const std::shared_ptr<DescriptorPool>& descriptor_pool() const { return descriptor_pool_; }
  // The "Handle validation heap" that validating shaders read slot versions
  // from; present only with `gpu-resource-validation`.
  const std::shared_ptr<Buffer>& version_heap() const { return version_heap_; }
  // What buffers and textures of this device are made with and keep alive.
  const ResourceContext& resource_context() const { return resources_; }
  // What acceleration-structure size queries read of the device.
  AccelerationStructureContext acceleration_structure_context() const;

 private:
  // The larger of the acceleration-structure and cluster scratch alignments.
  std::uint64_t cluster_scratch_alignment() const;
  // Taking the stages as a span lets one signature fit each graphics pipeline kind above, from a
  // lone vertex shader to task, mesh and pixel together. `kind` says how to read the span, so the
  // two must agree.
  std::shared_ptr<api::Pipeline> create_graphics_pipeline(std::string_view name, GraphicsPipelineKind kind,
                                                          std::span<const api::CompiledShaderAsset* const> shaders,
                                                          const api::GraphicsState& state);

  SwapchainContext swapchain_context() const;

  // Only declared here. An incomplete type is enough to declare a by-value parameter, so the
  // contents of `Parts` can change without touching this header.
  struct Parts;
  explicit Device(Parts parts);
  // Static because it works on `Parts` before a `Device` exists. `parts` is a non-const reference,
  // so its results reach the constructor through that struct.
  static void create_bindless_objects(Parts& parts, const VkPhysicalDeviceAccelerationStructurePropertiesKHR& as,
                                      const UsableFeatures& usable);

  // Declared first and therefore destroyed last among the members, since members go in reverse
  // order. Vulkan requires the instance to outlive the devices made from it, so keep it at the
  // top.
  std::shared_ptr<const VulkanInstance> instance_;
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  // The braces zero these C structs, which have no default values of their own and would otherwise
  // hold indeterminate data.
  VkPhysicalDeviceProperties properties_{};
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  DeviceCapabilities capabilities_;
  api::DriverInfo driver_info_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> drm_node_;
  DeviceExtensions extensions_;
  std::vector<std::string> enabled_extension_names_;
  FormatSupportTable format_support_;
  std::uint32_t graphics_family_index_ = 0;
  std::shared_ptr<const DeviceFunctions> functions_;
  // Starts null, and `start_pipeline_warm_up` leaves it so where the driver does not compile at
  // first dispatch.
  std::shared_ptr<PipelineWarmUp> warm_up_;
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler_;
  std::shared_ptr<Buffer> version_heap_;  // shared with every queue
  std::shared_ptr<Queue> upload_queue_;
  // Declared after `upload_queue_`, so member destruction lets go of the uploader before the queue
  // it submits on. The optional also allows it to be emptied earlier, at a chosen point.
  std::optional<api::ResourceUploaderOwner> resource_uploader_;
  std::vector<std::shared_ptr<Queue>> compute_queues_;
  std::shared_ptr<Queue> graphics_queue_;
  // Declared before the descriptor pool, so the pool's reference is dropped first. In Vulkan,
  // samplers built into a descriptor set layout must stay alive while that layout and its sets are
  // in use.
  std::unique_ptr<ImmutableSamplers> immutable_samplers_;
  std::shared_ptr<DescriptorPool> descriptor_pool_;
  ResourceContext resources_;
  // Zero is neutral when `cluster_scratch_alignment` takes the larger value: with 0 here and an
  // acceleration-structure alignment of 128 the result is 128, while 256 here would give 256.
  std::uint32_t cluster_scratch_alignment_ = 0;  // clusterScratchByteAlignment of the cluster properties
};

}  // namespace tavik_render_backend_vulkan
