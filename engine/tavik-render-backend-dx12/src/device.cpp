/*
 * Builds and owns the Direct3D 12 device's shared parts and answers the back-end interface from
 * them. One descriptor pool, one allocator and one device-removal handler are handed to the
 * resources and queues made here, so views share a heap and pipelines share a root signature.
 * Initial data for GPU-only resources goes through a CPU-visible staging buffer to the uploader,
 * which records on the copy queue; CPU-visible buffers are written directly. The uploader is built
 * on the copy queue, and the direct and compute queues hold clones of it, which fixes the order of
 * construction and teardown. Features this back end lacks log a message and return a null or
 * default value.
 */
#include "device.hpp"

#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/shader_dispatcher.hpp>
#include <tavik_render_backend_api/video.hpp>

#include <platform_d3d12/vkd3d_bridge.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_telemetry/scope_tags.hpp>

#include <cstring>

#include "amd_extension.hpp"
#include "buffer.hpp"
#include "fence.hpp"
#include "pipeline.hpp"
#include "query_pool.hpp"
#include "render_pass.hpp"
#include "shader_dispatcher.hpp"
#include "swapchain.hpp"
#include "texture.hpp"
#include "video.hpp"

namespace tavik_render_backend_dx12 {

namespace {

// Builds a CPU-written table of 32-bit words in which word i holds the value i, followed by one
// last word holding `kMarkerCompleted`. The value i is therefore found at byte offset 4 * i, and
// the completed value at 4 * `kMarkerTableIndices`. All queues share this one table, and nothing
// here writes to it after it is filled.
std::shared_ptr<const Buffer> make_marker_table(ID3D12Device* device, std::shared_ptr<DescriptorPool> pool,
                                                GpuAllocator& allocator) {
  // The size has room for one word more than the indices, for the completed value. `CpuToGpu`
  // memory is what lets the loop below write through the mapped pointer without a staging copy;
  // the uploader does not exist yet when this runs.
  auto table = std::make_shared<Buffer>(device, std::move(pool), "Completion marker values",
                                        std::uint64_t{kMarkerTableIndices + 1} * 4,
                                        api::BufferCreateDesc{api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage},
                                        BufferHeap::OfLocation, &allocator);
  auto words = table->mapped_contents_unchecked();
  // The bound is inclusive on purpose: the last pass, where i equals `kMarkerTableIndices`, writes
  // the completed value. With a strict comparison that word would stay unwritten.
  for (std::uint32_t i = 0; i <= kMarkerTableIndices; ++i) {
    const std::uint32_t value = i < kMarkerTableIndices ? i : api::device_removal_handler::kMarkerCompleted;
    // The mapping is a span of bytes, so the word is copied in rather than stored through a cast
    // pointer. The offset is widened to `size_t` before it is multiplied.
    std::memcpy(words.data() + std::size_t{i} * 4, &value, 4);
  }
  return table;
}

// An AMD device's driver extension, loaded before the queues that keep the
// device alive; without it the device goes on as any other.
ComPtr<IUnknown> amd_extension_of(const DeviceParts& parts) {
  // The vendor is tested before the library is looked for, so other vendors' devices never load it
  // and get an empty pointer without a warning.
  if (parts.driver_info.vendor.kind() != api::Vendor::Kind::Amd) return {};
  // An empty configured path means the default file name next to the program; a configured path is
  // used as it stands.
  auto extension =
      load_amd_extension(parts.device.get(), parts.amd_extension_library.empty() ? beside_program(kAmdExtensionFileName)
                                                                                 : parts.amd_extension_library);
  if (extension) return std::move(*extension);
  // A failed load is only a warning. The caller then gets the same empty pointer as on another
  // vendor's device, so users of the extension must test for it.
  TAVIK_WARN(kDeviceLogTarget, "`AmdExtD3D` could not be loaded: {}", extension.error());
  return {};
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here, so the
// declarations must keep this sequence. `parts_` comes first because the others read it; the pool
// and allocator precede the marker table, the table precedes the queues, and the copy queue
// precedes the uploader that the other queues clone. The pool's 100,000 descriptors include the
// dispatch tables: 8 blocks of 64 tables of 16 descriptors take 8,192, which leaves 91,808, or
// 45,904 SRV/UAV pairs.
Device::Device(DeviceParts parts)
    : parts_(std::move(parts)),
      report_(build_device_report(parts_.device.get(), parts_.driver_info, parts_.capabilities)),
      removal_watch_(std::make_unique<DeviceRemovalWatch>(parts_.device.get(), parts_.driver_info.device_name)),
      amd_extension_(amd_extension_of(parts_)),
      descriptor_pool_(
          std::make_shared<DescriptorPool>(parts_.device.get(), kBindlessHeapDescriptors, kDispatchTableBlocks)),
      allocator_(std::make_shared<GpuAllocator>(parts_.device.get())),
      marker_table_(make_marker_table(parts_.device.get(), descriptor_pool_, *allocator_)),
      dma_queue_(std::make_shared<Queue>(parts_.device.get(), D3D12_COMMAND_LIST_TYPE_COPY, descriptor_pool_,
                                         parts_.device_removal_handler, marker_table_)),
      uploader_(api::ResourceUploaderOwner::make(
          std::static_pointer_cast<api::Queue>(dma_queue_),
          [](const api::Fence& fence) { return api::downcast<const Fence>(fence).fence_value(); })),
      direct_queue_(std::make_shared<Queue>(parts_.device.get(), D3D12_COMMAND_LIST_TYPE_DIRECT, descriptor_pool_,
                                            parts_.device_removal_handler, marker_table_,
                                            D3D12_COMMAND_QUEUE_PRIORITY_NORMAL, uploader_->clone())),
      compute_queues_{std::make_shared<Queue>(parts_.device.get(), D3D12_COMMAND_LIST_TYPE_COMPUTE, descriptor_pool_,
                                              parts_.device_removal_handler, marker_table_,
                                              D3D12_COMMAND_QUEUE_PRIORITY_NORMAL, uploader_->clone()),
                      std::make_shared<Queue>(parts_.device.get(), D3D12_COMMAND_LIST_TYPE_COMPUTE, descriptor_pool_,
                                              parts_.device_removal_handler, marker_table_,
                                              D3D12_COMMAND_QUEUE_PRIORITY_HIGH, uploader_->clone())} {
  // Every crash report from now on carries what the device said it supports.
  tavik_telemetry::set_attachment({report_.file_name, std::string(kDeviceReportContentType), report_.json});
}

// Teardown runs in two phases: first wait until the queues are idle, then release them. Members
// not reset here, such as the copy queue, the allocator and the pool, are destroyed after this
// body, in reverse order of declaration.
Device::~Device() {
  // All queues are drained before any is released, because work still running on one may use
  // objects that the releases below would free.
  direct_queue_->wait_for_idle();
  dma_queue_->wait_for_idle();
  for (const auto& queue : compute_queues_) queue->wait_for_idle();
  // The queues hold the uploader's clones; copies never submitted are dropped with it.
  direct_queue_.reset();
  for (auto& queue : compute_queues_) queue.reset();
  // Released after the queues that hold its clones, and while `dma_queue_`, on which it was built,
  // is still alive.
  uploader_.reset();
}

// The name is printed quoted and escaped, and the feature level in hexadecimal with its prefix:
// `D3D_FEATURE_LEVEL_12_0` appears as 0xc000.
std::string Device::debug_text() const {
  return fmt::format("Device {{ device_name: {:?}, feature_level: {:#x} }}", parts_.driver_info.device_name,
                     static_cast<std::uint32_t>(parts_.feature_level));
}

// The name is ignored. The fence receives the device-removal handler, as the queues do.
std::shared_ptr<api::Fence> Device::create_fence(std::string_view) {
  return std::make_shared<Fence>(parts_.device.get(), parts_.device_removal_handler);
}

// Reaches only the compute queues: index 0 is the normal-priority one and index 1 the
// high-priority one. An index past the end gives null instead of reading outside the array, so a
// caller can count up until it gets null.
std::shared_ptr<api::Queue> Device::queue(std::size_t index) {
  return index < compute_queues_.size() ? compute_queues_[index] : nullptr;
}

std::shared_ptr<api::Buffer> Device::create_buffer(std::string_view name, std::uint64_t size_in_bytes,
                                                   const api::BufferCreateDesc& desc) {
  return std::make_shared<Buffer>(parts_.device.get(), descriptor_pool_, std::string(name), size_in_bytes, desc,
                                  BufferHeap::OfLocation, allocator_.get());
}

// The buffer is exactly as large as the data. The memory location decides how the bytes get there:
// 256 bytes for a `GpuOnly` buffer make a second, 256-byte staging buffer and a copy through the
// uploader, while the same bytes for a `CpuToGpu` buffer are written straight into its mapping.
std::shared_ptr<api::Buffer> Device::create_buffer_with_data(std::string_view name, const api::BufferCreateDesc& desc,
                                                             std::span<const std::byte> bytes) {
  auto buffer = create_buffer(name, bytes.size(), desc);
  // `Unknown` is treated like `GpuOnly`, since neither promises a mapping to write through.
  // `upload` calls back into this method with `CpuToGpu`, which takes the other branch, so the
  // recursion ends after one step.
  if (desc.location == api::MemoryLocation::GpuOnly || desc.location == api::MemoryLocation::Unknown) {
    upload(buffer, bytes);
  } else if (!bytes.empty()) {
    // Empty data is kept away from here because an empty span may hold a null pointer, which
    // `memcpy` must not be given even for zero bytes.
    std::memcpy(buffer->mapped_contents_unchecked().data(), bytes.data(), bytes.size());
  }
  return buffer;
}

// Reads the whole content into host memory and then follows the path of `create_buffer_with_data`.
// For a GPU-only buffer the data therefore exists in the temporary vector and in the staging
// buffer at the same time.
std::shared_ptr<api::Buffer> Device::create_buffer_from_reader(std::string_view name, const api::BufferCreateDesc& desc,
                                                               std::uint64_t size_in_bytes,
                                                               const api::ByteReader& reader) {
  // The limit is checked before the vector is sized, so it applies before that much host memory is
  // requested.
  api::require_buffer_size_within_limit(name, size_in_bytes);
  std::vector<std::byte> bytes(size_in_bytes);
  // A failed read is fatal and names the buffer; no buffer has been created by then.
  if (auto read = reader(bytes); !read) tavik_panic(fmt::format("Reading buffer `{}` failed: {}", name, read.error()));
  return create_buffer_with_data(name, desc, bytes);
}

std::shared_ptr<api::Texture> Device::create_texture(std::string_view name, const api::TextureCreateDesc& desc) {
  return Texture::create(parts_.device.get(), descriptor_pool_, std::string(name), desc, allocator_.get());
}

std::shared_ptr<api::Texture> Device::create_texture_with_data(std::string_view name,
                                                               const api::TextureCreateDesc& desc,
                                                               std::span<const std::byte> bytes) {
  auto texture = create_texture(name, desc);
  // Creation can yield null, and `upload` reads the destination's description at once, so a null
  // texture is passed back without an upload. Callers must still check the result.
  if (texture != nullptr) upload(texture, bytes);
  return texture;
}

std::shared_ptr<api::Texture> Device::create_texture_from_reader(std::string_view name,
                                                                 const api::TextureCreateDesc& desc,
                                                                 std::uint64_t size_in_bytes,
                                                                 const api::ByteReader& reader) {
  // The size must match the description exactly. This is stricter than `upload`, which also
  // accepts data longer than the image.
  TAVIK_ASSERT_EQ(size_in_bytes, desc.size_in_bytes());
  std::vector<std::byte> bytes(size_in_bytes);
  // As with buffers, a failed read is fatal and happens before the texture is created.
  if (auto read = reader(bytes); !read) tavik_panic(fmt::format("Reading texture `{}` failed: {}", name, read.error()));
  return create_texture_with_data(name, desc, bytes);
}

// Does nothing for empty data, so no zero-sized staging buffer is made. Otherwise the bytes are
// copied into the staging buffer before this returns, and the caller may free its own span
// afterwards.
void Device::upload(const std::shared_ptr<api::Buffer>& destination, std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  const auto staging = create_buffer_with_data("Upload staging buffer", {api::MemoryLocation::CpuToGpu}, bytes);
  (*uploader_)->upload_buffer(staging, destination);
}

void Device::upload(const std::shared_ptr<api::Texture>& destination, std::span<const std::byte> bytes) {
  // The staging buffer is as long as the span given, so data shorter than the image would let the
  // copy read past its end. Longer data passes, and its surplus bytes are put into the staging
  // buffer as well.
  TAVIK_ASSERT(bytes.size() >= destination->desc().size_in_bytes(), "texture data smaller than the texture's image");
  const auto staging = create_buffer_with_data("Upload staging buffer", {api::MemoryLocation::CpuToGpu}, bytes);
  (*uploader_)->upload_texture(staging, destination);
}

// Answers from the table that came with `parts_`; the device is not asked again.
api::TextureFormatSupport Device::must_query_format_support(api::MustQuerySupportFormat format) const {
  return parts_.format_support.get(format);
}

// Support here means that the format has a DXGI equivalent. The device itself is not queried, so
// the answer is the same on every adapter.
bool Device::supports_compressed_format(api::CompressedFormat format) const {
  return to_dxgi_format(api::TextureFormat::compressed(format)) != DXGI_FORMAT_UNKNOWN;
}

// What this implementation lacks: the empty answer after the one-time log.

std::shared_ptr<api::Pipeline> Device::create_compute_pipeline(std::string_view name,
                                                               const api::CompiledShaderAsset& compute_shader) {
  // Compute and graphics pipelines are all created with the pool's one root signature, so they
  // agree on where constants, the dispatch table and the samplers are bound.
  return Pipeline::create_compute(parts_.device.get(), descriptor_pool_->shared_root_signature(), name, compute_shader);
}
std::shared_ptr<api::Pipeline> Device::create_raytracing_pipeline(std::string_view,
                                                                  std::span<const api::RayTracingShaderEntry>,
                                                                  std::uint32_t, api::PipelineCreationFlags) {
  log_unsupported("ray tracing");
  return nullptr;
}
std::shared_ptr<api::Pipeline> Device::create_vs_pipeline(std::string_view name,
                                                          const api::CompiledShaderAsset& vertex_shader,
                                                          const api::GraphicsState& state) {
  // The two null arguments are the geometry and pixel shaders, in that order. The three graphics
  // variants differ only in which of these they fill in.
  return Pipeline::create_graphics(parts_.device.get(), descriptor_pool_->shared_root_signature(), name, vertex_shader,
                                   nullptr, nullptr, state);
}
std::shared_ptr<api::Pipeline> Device::create_vs_ps_pipeline(std::string_view name,
                                                             const api::CompiledShaderAsset& vertex_shader,
                                                             const api::CompiledShaderAsset& pixel_shader,
                                                             const api::GraphicsState& state) {
  return Pipeline::create_graphics(parts_.device.get(), descriptor_pool_->shared_root_signature(), name, vertex_shader,
                                   nullptr, &pixel_shader, state);
}
std::shared_ptr<api::Pipeline> Device::create_vs_gs_ps_pipeline(std::string_view name,
                                                                const api::CompiledShaderAsset& vertex_shader,
                                                                const api::CompiledShaderAsset& geometry_shader,
                                                                const api::CompiledShaderAsset& pixel_shader,
                                                                const api::GraphicsState& state) {
  return Pipeline::create_graphics(parts_.device.get(), descriptor_pool_->shared_root_signature(), name, vertex_shader,
                                   &geometry_shader, &pixel_shader, state);
}
std::shared_ptr<api::Pipeline> Device::create_ms_ps_pipeline(std::string_view, const api::CompiledShaderAsset&,
                                                             const api::CompiledShaderAsset&,
                                                             const api::GraphicsState&) {
  log_unsupported("mesh shading");
  return nullptr;
}
std::shared_ptr<api::Pipeline> Device::create_ts_ms_ps_pipeline(std::string_view, const api::CompiledShaderAsset&,
                                                                const api::CompiledShaderAsset&,
                                                                const api::CompiledShaderAsset&,
                                                                const api::GraphicsState&) {
  log_unsupported("mesh shading");
  return nullptr;
}
std::shared_ptr<api::Pipeline> Device::create_work_graph_pipeline(std::string_view,
                                                                  std::span<const api::CompiledShaderAsset* const>) {
  log_unsupported("work graphs");
  return nullptr;
}
std::shared_ptr<api::QueryPool> Device::create_query_pool(std::string_view, api::QueryType type, std::uint32_t count) {
  return std::make_shared<QueryPool>(parts_.device.get(), type, count);
}
std::shared_ptr<api::Geometry> Device::create_triangle_geometry(std::string_view, std::shared_ptr<api::Buffer>,
                                                                std::shared_ptr<api::Buffer>,
                                                                std::shared_ptr<api::Buffer>,
                                                                const api::TriangleGeometryCreateDesc&,
                                                                const api::OpacityMicromapAttachment*) {
  log_unsupported("ray tracing");
  return nullptr;
}
std::shared_ptr<api::Geometry> Device::create_aabb_geometry(std::string_view, std::shared_ptr<api::Buffer>,
                                                            const api::AabbGeometryCreateDesc&) {
  log_unsupported("ray tracing");
  return nullptr;
}
std::shared_ptr<api::OpacityMicromapArray> Device::create_opacity_micromap_array(std::string_view,
                                                                                 std::shared_ptr<api::Buffer>) {
  log_unsupported("opacity micromaps");
  return nullptr;
}
std::shared_ptr<api::BottomLevelAccelerationStructure> Device::create_bottom_level_acceleration_structure(
    std::string_view, std::shared_ptr<api::Buffer>) {
  log_unsupported("ray tracing");
  return nullptr;
}
std::shared_ptr<api::AccelerationStructurePropertiesReadback> Device::create_acceleration_structure_properties_readback(
    std::uint32_t, api::DmaCommandEncoder&) {
  log_unsupported("ray tracing");
  return nullptr;
}
std::shared_ptr<api::BottomLevelAccelerationStructure> Device::create_bottom_level_acceleration_structure_alt(
    std::string_view, std::shared_ptr<api::Buffer>) {
  log_unsupported("ray tracing");
  return nullptr;
}
std::shared_ptr<api::TopLevelAccelerationStructure> Device::create_top_level_acceleration_structure(
    std::string_view, std::shared_ptr<api::Buffer>) {
  log_unsupported("ray tracing");
  return nullptr;
}
// There is no return value to show the refusal: the request is not run and the output bytes keep
// what they held, so the log message is the only sign.
void Device::host_build_bottom_level(std::span<const api::BottomLevelBuildRequest>, std::span<std::byte>) {
  log_unsupported("host acceleration-structure builds");
}
void Device::host_update_bottom_level(std::span<const api::BottomLevelBuildRequest>, std::span<std::byte>) {
  log_unsupported("host acceleration-structure builds");
}
void Device::host_build_top_level(const std::shared_ptr<api::TopLevelAccelerationStructure>&,
                                  const std::shared_ptr<api::TopLevelBuildInfo>&) {
  log_unsupported("host acceleration-structure builds");
}
std::unique_ptr<api::Swapchain> Device::create_swapchain(const api::DisplayHandleSource& display,
                                                         const api::WindowHandleSource& window,
                                                         const std::shared_ptr<api::Queue>& queue,
                                                         const api::SwapchainCreateDesc& desc) {
  const auto display_handle = display.display_handle();
  const auto window_handle = window.window_handle();
  // Both handles are fetched before either is tested. If both fail, only the display's error is
  // logged; the window's is reported when the display's handle was obtained.
  if (!display_handle || !window_handle) {
    TAVIK_ERROR(kDeviceLogTarget, "No window to present to: {}",
                display_handle ? window_handle.error() : display_handle.error());
    return nullptr;
  }
  // The queue must be one of this back end's own, since it is downcast to `Queue`. The swapchain
  // also needs the Vulkan instance, so `parts_.instance` must be set.
  return Swapchain::create(parts_.device.get(), api::downcast_shared<Queue>(queue), parts_.instance->vk_instance(),
                           Swapchain::WindowTarget{*display_handle, *window_handle}, desc);
}
// Takes ownership of the old swapchain and passes it on, so the caller must go on with the
// returned one; its old pointer is empty after the move.
std::unique_ptr<api::Swapchain> Device::resize_swapchain(std::unique_ptr<api::Swapchain> swapchain, std::uint32_t width,
                                                         std::uint32_t height) {
  return Swapchain::resize(api::downcast_unique<Swapchain>(std::move(swapchain)), width, height);
}
// The number passed in is ignored. Every call makes a new fence, so two sync objects never share
// one.
std::shared_ptr<api::SwapchainSync> Device::create_swapchain_sync(std::uint64_t) {
  return std::make_shared<SwapchainSync>(std::make_shared<Fence>(parts_.device.get(), parts_.device_removal_handler));
}
std::unique_ptr<api::Swapchain> Device::create_display_swapchain(const std::shared_ptr<api::Queue>&,
                                                                 const api::SwapchainCreateDesc&) {
  log_unsupported("swapchains");
  return nullptr;
}
std::unique_ptr<api::Swapchain> Device::create_headless_swapchain(const std::shared_ptr<api::Queue>& queue,
                                                                  const api::SwapchainCreateDesc& desc) {
  // The same path as a windowed swapchain, with the empty target standing for the lack of a
  // window; no display or window handle is needed.
  return Swapchain::create(parts_.device.get(), api::downcast_shared<Queue>(queue), parts_.instance->vk_instance(),
                           std::nullopt, desc);
}
std::shared_ptr<api::Texture> Device::create_shared_texture(std::string_view, const api::TextureCreateDesc&) {
  log_unsupported("shared textures");
  return nullptr;
}
// Returns null without logging, unlike the other refusals here. Video decoding is reached through
// `create_video_session` instead.
std::shared_ptr<api::VideoQueue> Device::video_queue() { return nullptr; }
std::optional<api::VideoDecodeCapabilities> Device::video_decode_capabilities(const api::VideoProfile& profile) {
  VideoDecodeProbe probe = probe_video_decode(parts_.device.get(), profile);
  // Only a missing video device is logged as unsupported. Other answers, such as a refused
  // profile, are passed on through the capabilities alone.
  if (probe.answer == VideoDecodeAnswer::NoVideoDevice) log_unsupported("video decode");
  return probe.capabilities;
}
std::unique_ptr<api::VideoSession> Device::create_video_session(const api::VideoCreateDesc& desc) {
  // The namespace must be spelled out: inside the class, the plain name finds this member
  // function, which takes only the description, and hides the free function.
  auto session = tavik_render_backend_dx12::create_video_session(parts_.device.get(), desc);
  if (session == nullptr) log_unsupported("video decode");
  return session;
}
api::ShaderBindingTable Device::create_shader_binding_table(std::string_view, const api::Pipeline&,
                                                            const api::ShaderBindingTableRecords&) {
  log_unsupported("ray tracing");
  // Returned by value, so there is no null to test: the caller receives a default-constructed
  // table.
  return {};
}
std::shared_ptr<api::RenderPass> Device::create_render_pass(const api::RenderPassCreateDesc& desc,
                                                            std::string_view name) {
  return std::make_shared<RenderPass>(desc, std::string(name));
}
// Each call returns a new dispatcher owned by the caller, and no state of the device is passed to
// it.
std::unique_ptr<api::ShaderDispatcher> Device::shader_dispatcher() { return std::make_unique<ShaderDispatcher>(); }
api::MatrixDstDesc Device::linear_algebra_matrix_layout(std::uint32_t, std::uint32_t, api::LinearAlgebraDataType,
                                                        api::LinearAlgebraMatrixLayout) {
  log_unsupported("linear algebra");
  return {};
}
std::shared_ptr<api::OpacityMicromapBuildInfo> Device::create_opacity_micromap_build_info(
    api::BuildFlags, const api::OpacityMicromapInputDesc&) {
  log_unsupported("opacity micromaps");
  return nullptr;
}
std::shared_ptr<api::BottomLevelBuildInfo> Device::create_bottom_level_build_info(
    api::BuildFlags, std::span<const std::shared_ptr<api::Geometry>>, bool) {
  log_unsupported("ray tracing");
  return nullptr;
}
std::shared_ptr<api::TopLevelBuildInfo> Device::create_top_level_build_info(api::BuildFlags,
                                                                            std::shared_ptr<api::Buffer>, std::uint32_t,
                                                                            bool) {
  log_unsupported("ray tracing");
  return nullptr;
}
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> Device::create_cluster_triangle_build_info(
    api::BuildFlags, const std::vector<api::ClusterInput>&) {
  log_unsupported("cluster acceleration structures");
  return nullptr;
}
std::shared_ptr<api::ClusterBottomLevelBuildInfo> Device::create_cluster_bottom_level_build_info(api::BuildFlags,
                                                                                                 std::uint32_t) {
  log_unsupported("cluster acceleration structures");
  return nullptr;
}
// Refused in the same way as the version without limits; the limits are not looked at.
std::shared_ptr<api::ClusterBottomLevelBuildInfo> Device::create_cluster_bottom_level_build_info_with_limits(
    api::BuildFlags, std::uint32_t, std::uint32_t, std::uint32_t) {
  log_unsupported("cluster acceleration structures");
  return nullptr;
}
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> Device::create_cluster_template_build_info(
    api::BuildFlags, const std::vector<api::ClusterInput>&) {
  log_unsupported("cluster acceleration structures");
  return nullptr;
}
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> Device::create_cluster_instantiate_build_info(
    api::BuildFlags, const std::vector<api::ClusterInput>&) {
  log_unsupported("cluster acceleration structures");
  return nullptr;
}
std::shared_ptr<api::ClusterAccelerationStructure> Device::create_cluster_acceleration_structure(
    std::string_view, std::shared_ptr<api::Buffer>) {
  log_unsupported("cluster acceleration structures");
  return nullptr;
}
std::shared_ptr<api::ClusterBottomLevelAccelerationStructure>
Device::create_cluster_bottom_level_acceleration_structure(std::string_view, std::shared_ptr<api::Buffer>) {
  log_unsupported("cluster acceleration structures");
  return nullptr;
}

}  // namespace tavik_render_backend_dx12
