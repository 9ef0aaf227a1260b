/*
 * Declares the bundle of probed parts a device is built from, and the device class that takes it
 * over. The constructor receives the bundle by value; from then on questions about capabilities,
 * driver and feature level are answered from that stored copy, without asking the driver again.
 * The overriding methods form the rendering interface, while the plain accessors near the end give
 * code that knows this concrete class the native device, allocator, descriptor pool and queues.
 * Member order matters: C++ destroys members in reverse, so the queues go before the uploader and
 * the native device and its instance go last.
 */
#pragma once
// The DX12 `Device`: one ID3D12Device made by vkd3d on one Vulkan physical
// device, with its bindless heap, its queues (the direct queue is the
// graphics queue; `queue(0)` and `queue(1)` are the normal- and
// high-priority compute queues; the copy queue serves uploads only) and the
// capabilities and driver information probed at creation. Buffers and
// textures created with contents are filled through a staging buffer on the
// copy queue before they are returned. Compute and graphics pipelines take
// DXBC code. Operations this device cannot do (DXIL pipelines, ray tracing,
// mesh shading, work graphs, video) answer the interface's empty value and
// log "not supported by this device: <feature>" once. Its device report
// (device_report.hpp) is made at creation. A removal of the
// device is reported by its `DeviceRemovalWatch` (removal_watch.hpp); an AMD
// device holds its driver extension (amd_extension.hpp). Every operation may
// be called from any thread.

#include <tavik_render_backend_api/device.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "allocator.hpp"
#include "descriptor_pool.hpp"
#include "device_report.hpp"
#include "native.hpp"
#include "queue.hpp"
#include "removal_watch.hpp"

namespace platform_d3d12 {
// Named here only as the target of a shared_ptr, which an incomplete type allows, so this
// declaration is enough for the struct below.
class Instance;
}

namespace tavik_render_backend_dx12 {

// An incomplete type is enough for the shared_ptr member below; a source file that creates or
// dereferences a Buffer needs its full definition.
class Buffer;
class Texture;

// What is known about an adapter before its Device exists. `create_devices` fills one in for each
// adapter that passes its checks and moves it into the constructor; it leaves
// `amd_extension_library` empty, which selects the default place.
struct DeviceParts {
  // Declared before `device`, so it is destroyed after it: the native device is released before
  // this reference to the instance it came from is dropped.
  std::shared_ptr<platform_d3d12::Instance> instance;  // kept alive for the device's lifetime
  ComPtr<ID3D12Device> device;
  // The level the native device was really created at, which can be lower than the first one
  // tried. The default equals the lowest level the factory tries.
  D3D_FEATURE_LEVEL feature_level = D3D_FEATURE_LEVEL_11_0;
  api::DriverInfo driver_info;
  // The factory obtains these only from a device that passes its feature gate, so a filled-in
  // value also means that the gate was passed.
  api::DeviceCapabilities capabilities;
  // Must be set before the parts are handed over: `Device::device_removal_handler()` dereferences
  // it without a check. The factory makes a separate handler for each device.
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler;
  // Filled by the factory with answers for three 32-bit float formats, of one, two and four
  // channels. Another must-query format needs its own entry in `probe_format_support`.
  api::FormatSupportTable format_support;
  // Where an AMD device's driver extension is looked for; beside the program when empty.
  std::filesystem::path amd_extension_library;
};

// The concrete class behind the `api::Device` pointers the factory returns. What it creates goes
// out as shared or unique pointers to interface types, so callers need this header only when they
// want the native accessors.
class Device final : public api::Device {
 public:
  // By value, so that the factory can move the parts in rather than copy the strings, tables and
  // references they hold. `explicit` keeps a DeviceParts from turning into a Device by implicit
  // conversion.
  explicit Device(DeviceParts parts);
  // Whatever its body does not release itself goes afterwards in reverse order of declaration,
  // from `compute_queues_` back to `parts_`. Adding or moving a member therefore changes the
  // teardown order.
  ~Device() override;

  // DevicePipelines
  api::DriverInfo driver_info() const override { return parts_.driver_info; }
  std::shared_ptr<api::Pipeline> create_compute_pipeline(std::string_view name,
                                                         const api::CompiledShaderAsset& compute_shader) override;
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
  std::shared_ptr<api::Pipeline> create_work_graph_pipeline(
      std::string_view name, std::span<const api::CompiledShaderAsset* const> shaders) override;
  // Returns a reference into this object, so it must not be used after the device is gone;
  // `driver_info()` above returns a copy, which may outlive it.
  const api::DeviceCapabilities& capabilities() const override { return parts_.capabilities; }

  // DeviceResources
  std::shared_ptr<api::Buffer> create_buffer_with_data(std::string_view name, const api::BufferCreateDesc& desc,
                                                       std::span<const std::byte> bytes) override;
  // The size is an argument of its own here, whereas in the span form above the span carries it.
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
  // Callers program against Direct3D 12, so this is true and `is_vulkan()` is false, although
  // vkd3d carries the work out on a Vulkan device.
  bool is_dx12() const override { return true; }
  bool is_vulkan() const override { return false; }
  std::shared_ptr<api::Fence> create_fence(std::string_view name) override;
  // Hands out shared ownership, so a caller that keeps the pointer can keep the queue alive after
  // this device has dropped its own reference. `direct_queue()` gives the same queue as a plain
  // reference.
  std::shared_ptr<api::Queue> graphics_queue() override { return direct_queue_; }
  std::shared_ptr<api::Queue> queue(std::size_t index) override;
  std::shared_ptr<api::QueryPool> create_query_pool(std::string_view name, api::QueryType type,
                                                    std::uint32_t count) override;
  std::shared_ptr<api::Buffer> create_buffer(std::string_view name, std::uint64_t size_in_bytes,
                                             const api::BufferCreateDesc& desc) override;
  std::shared_ptr<api::Geometry> create_triangle_geometry(
      std::string_view name, std::shared_ptr<api::Buffer> vertex_buffer, std::shared_ptr<api::Buffer> index_buffer,
      std::shared_ptr<api::Buffer> transform_buffer, const api::TriangleGeometryCreateDesc& desc,
      const api::OpacityMicromapAttachment* opacity_micromap) override;
  std::shared_ptr<api::Geometry> create_aabb_geometry(std::string_view name, std::shared_ptr<api::Buffer> aabb_buffer,
                                                      const api::AabbGeometryCreateDesc& desc) override;
  std::shared_ptr<api::OpacityMicromapArray> create_opacity_micromap_array(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  std::shared_ptr<api::BottomLevelAccelerationStructure> create_bottom_level_acceleration_structure(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  std::shared_ptr<api::AccelerationStructurePropertiesReadback> create_acceleration_structure_properties_readback(
      std::uint32_t count, api::DmaCommandEncoder& encoder) override;
  std::shared_ptr<api::BottomLevelAccelerationStructure> create_bottom_level_acceleration_structure_alt(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  std::shared_ptr<api::TopLevelAccelerationStructure> create_top_level_acceleration_structure(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override;
  void host_build_bottom_level(std::span<const api::BottomLevelBuildRequest> requests,
                               std::span<std::byte> host_scratch) override;
  void host_update_bottom_level(std::span<const api::BottomLevelBuildRequest> requests,
                                std::span<std::byte> host_scratch) override;
  void host_build_top_level(const std::shared_ptr<api::TopLevelAccelerationStructure>& tlas,
                            const std::shared_ptr<api::TopLevelBuildInfo>& build_info) override;
  std::unique_ptr<api::Swapchain> create_swapchain(const api::DisplayHandleSource& display,
                                                   const api::WindowHandleSource& window,
                                                   const std::shared_ptr<api::Queue>& queue,
                                                   const api::SwapchainCreateDesc& desc) override;
  // Takes the old swapchain by value: the caller gives up its ownership with the call and has to
  // carry on with the returned one, not with the pointer it passed.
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
  std::shared_ptr<api::VideoQueue> video_queue() override;
  std::optional<api::VideoDecodeCapabilities> video_decode_capabilities(const api::VideoProfile& profile) override;
  std::unique_ptr<api::VideoSession> create_video_session(const api::VideoCreateDesc& desc) override;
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
  std::shared_ptr<api::TopLevelBuildInfo> create_top_level_build_info(api::BuildFlags flags,
                                                                      std::shared_ptr<api::Buffer> instance_buffer,
                                                                      std::uint32_t instance_count,
                                                                      bool host_build) override;
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> create_cluster_triangle_build_info(
      api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) override;
  std::shared_ptr<api::ClusterBottomLevelBuildInfo> create_cluster_bottom_level_build_info(
      api::BuildFlags flags, std::uint32_t count) override;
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
  // Const, like `capabilities()` and `supports_compressed_format()`, so format questions can be
  // asked through a const device, while the creating methods need a mutable one.
  api::TextureFormatSupport must_query_format_support(api::MustQuerySupportFormat format) const override;
  bool supports_compressed_format(api::CompressedFormat format) const override;

  // A borrowed pointer. Code that keeps it beyond the lifetime of this Device must take a COM
  // reference of its own.
  ID3D12Device* native() const { return parts_.device.get(); }
  D3D_FEATURE_LEVEL feature_level() const { return parts_.feature_level; }
  // This accessor and the reference-returning ones after it dereference their member without a
  // null check and give no ownership, so the result must not outlive the device.
  DescriptorPool& descriptor_pool() { return *descriptor_pool_; }
  GpuAllocator& allocator() { return *allocator_; }
  // The queue that `graphics_queue()` returns, typed as this backend's own class so that callers
  // can reach more than the interface offers.
  Queue& direct_queue() { return *direct_queue_; }
  // The copy queue that carries uploads. It has no counterpart among the interface methods, so
  // backend code reaches it here.
  Queue& dma_queue() { return *dma_queue_; }
  DeviceRemovalHandler& device_removal_handler() { return *parts_.device_removal_handler; }
  // Const access: holders of this reference can look at the watch but cannot change it through
  // here.
  const DeviceRemovalWatch& removal_watch() const { return *removal_watch_; }
  // The device's feature answers, made when the device was (device_report.hpp).
  const DeviceReport& device_report() const { return report_; }
  // The AMD driver extension; null on other devices and where it could not be loaded.
  IUnknown* amd_extension() const { return amd_extension_.get(); }

 private:
  // Records a copy of `bytes` into the GPU-only resource through a staging
  // buffer; the next submission of a rendering or compute queue submits it and
  // waits for it on the GPU.
  void upload(const std::shared_ptr<api::Buffer>& destination, std::span<const std::byte> bytes);
  // The texture form of the above, with the same consequence: returning from it does not mean that
  // the GPU has finished the copy, only that later work on the rendering and compute queues is
  // ordered after it.
  void upload(const std::shared_ptr<api::Texture>& destination, std::span<const std::byte> bytes);

  // The first member, so it is initialised first and destroyed last. The members below can use the
  // native device both while they are built and while they are torn down.
  DeviceParts parts_;
  // Follows `parts_` because members are initialised in declaration order, whatever order an
  // initialiser list is written in; it can thus be built from the stored driver information and
  // capabilities.
  DeviceReport report_;
  // Declared ahead of the queues, so it still exists while they are being destroyed.
  std::unique_ptr<DeviceRemovalWatch> removal_watch_;
  // Held as a bare IUnknown, so this header needs none of the extension's own types; a user
  // queries it for the interface it wants.
  ComPtr<IUnknown> amd_extension_;
  // Shared, like the allocator below, so that an object holding its own reference can still return
  // descriptors or memory after this device has let go.
  std::shared_ptr<DescriptorPool> descriptor_pool_;
  std::shared_ptr<GpuAllocator> allocator_;
  // Points to const, so this class keeps the buffer alive but cannot change it through this
  // member.
  std::shared_ptr<const Buffer> marker_table_;
  // Must stay above `uploader_`: the uploader works through this queue and so has to be destroyed
  // before it.
  std::shared_ptr<Queue> dma_queue_;
  // Uploads through the copy queue; its clones live in the queues below, which
  // the destructor releases before it.
  std::optional<api::ResourceUploaderOwner> uploader_;
  // Must stay below `uploader_`, as must the compute queues, so that the clones they hold are gone
  // before their owner is destroyed.
  std::shared_ptr<Queue> direct_queue_;
  // Element 0 has normal priority and element 1 high priority. The size is fixed at two, so an
  // index of 2 or more has no element here.
  std::array<std::shared_ptr<Queue>, 2> compute_queues_;
};

}  // namespace tavik_render_backend_dx12
