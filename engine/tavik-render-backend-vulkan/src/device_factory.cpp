// The device's object factory: every `create_*` of the back-end API and the
// contexts the created objects share. Device creation and teardown are in
// device.cpp.
#include <tavik_render_backend_api/dma_encoder.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "acceleration_structures.hpp"
#include "buffer.hpp"
#include "cluster_acceleration_structures.hpp"
#include "command_buffer.hpp"
#include "device.hpp"
#include "format_mapping.hpp"
#include "graphics_pipeline.hpp"
#include "pipeline.hpp"
#include "query_pool.hpp"
#include "render_pass.hpp"
#include "shader_binding_table.hpp"
#include "shader_dispatcher.hpp"
#include "swapchain_sync.hpp"
#include "texture.hpp"
#include "video.hpp"

namespace tavik_render_backend_vulkan {

namespace {

using api::not_implemented;
using api::not_yet_implemented;

}  // namespace

// The fence gets the device's function table and its removal handler at construction, so it can
// make its own Vulkan calls and report a lost device without going back through this class.
std::shared_ptr<api::Fence> Device::create_fence(std::string_view name) {
  return std::make_shared<Fence>(name, functions_, device_removal_handler_);
}

// Indexes the compute queues only; the graphics queue can't be reached through here. An index past
// the end gives null instead of a panic, so with two compute queues, index 2 returns null and the
// caller must test for it.
std::shared_ptr<api::Queue> Device::queue(std::size_t index) {
  return index < compute_queues_.size() ? compute_queues_[index] : nullptr;
}

// Answers from the table in format_support_ without asking the driver, unlike
// supports_compressed_format, which queries the physical device on each call.
TextureFormatSupport Device::must_query_format_support(api::MustQuerySupportFormat format) const {
  return format_support_.get(format);
}

// ---- Operations provided by later modules (seams) ----

std::shared_ptr<api::Pipeline> Device::create_compute_pipeline(std::string_view name,
                                                               const api::CompiledShaderAsset& compute_shader) {
  // The last context field is true only once start_pipeline_warm_up has created warm_up_. Compute
  // pipelines made before that call are created with it false, so the warm-up has to be started
  // before the pipelines that should profit from it.
  return tavik_render_backend_vulkan::create_compute_pipeline(
      {functions_, driver_info_, descriptor_pool_->pipeline_layout(), warm_up_ != nullptr}, name, compute_shader);
}

// Leaves warm_up_ null on every driver except the one named in the check, and that null is what
// the rest of the class tests: create_compute_pipeline passes it on as a flag and
// compile_pipelines_ahead returns nothing.
void Device::start_pipeline_warm_up(std::string_view app_name, const Version& version, const InstanceCreateDesc& desc) {
  // Drivers that compile at pipeline creation gain nothing from it.
  if (driver_info_.driver_id != "MESA_LLVMPIPE") return;
  // The warm-up works from a copy of the description with the flag turned off, so an instance set
  // up from that copy does not ask for a warm-up of its own. The caller's description stays as it
  // was.
  InstanceCreateDesc own = desc;
  own.warm_up_pipelines = false;
  warm_up_ = std::make_shared<PipelineWarmUp>(properties_, app_name, version, own);
}

// Queues the compute pipelines found in the command buffers and in the explicit list for
// compilation, and returns how many were queued with a function to wait for them. Without a
// warm-up the result is nullopt, which differs from a result with a count of zero: there the
// warm-up runs but found nothing to queue.
std::optional<api::Device::PipelinesCompilingAhead> Device::compile_pipelines_ahead(
    std::span<const std::unique_ptr<api::CommandBuffer>> command_buffers,
    std::span<const std::shared_ptr<api::Pipeline>> pipelines) {
  if (warm_up_ == nullptr) return std::nullopt;
  // Shared by both loops below, so a pipeline dispatched in several command buffers and also
  // listed explicitly is queued and counted once. Identity is the object's address: two pipelines
  // built from the same shader count as two.
  std::set<const api::Pipeline*> seen;
  PipelinesCompilingAhead ahead;
  const auto add = [&](const std::shared_ptr<api::Pipeline>& pipeline) {
    // The pointer is recorded before the source is looked at, so a pipeline without a source is
    // also examined only once per call.
    if (!seen.insert(pipeline.get()).second) return;
    // The pointer is dereferenced here without a test, so no entry in either list may be null.
    const auto& vulkan = api::downcast<Pipeline>(*pipeline);
    // Only compute pipelines keep their shader; the others compile at creation.
    if (vulkan.source() == nullptr) return;
    // The count goes up once for each pipeline handed over in this call. With pipelines A, B, A in
    // the command buffers, B in the list, and a source kept by both, two are added and the count
    // is 2.
    warm_up_->add_compute(vulkan.name(), vulkan.source());
    ++ahead.pipelines;
  };
  for (const std::unique_ptr<api::CommandBuffer>& command_buffer : command_buffers) {
    // The downcast holds the caller to command buffers made by this back end. Their dispatched
    // pipelines are read here, so the dispatches must be recorded before this call to be picked
    // up.
    for (const std::shared_ptr<api::Pipeline>& pipeline :
         api::downcast<CommandBuffer>(*command_buffer).dispatched_pipelines()) {
      add(pipeline);
    }
  }
  for (const std::shared_ptr<api::Pipeline>& pipeline : pipelines) add(pipeline);
  // The closure holds its own shared pointer to the warm-up, so waiting still works if the device
  // has been destroyed by then. It waits for the whole warm-up to go idle, including pipelines
  // queued by other calls, for at most the given limit.
  ahead.wait = [warm_up = warm_up_](std::chrono::milliseconds limit) { return warm_up->wait_idle(limit); };
  return ahead;
}
std::shared_ptr<api::Pipeline> Device::create_raytracing_pipeline(std::string_view name,
                                                                  std::span<const api::RayTracingShaderEntry> entries,
                                                                  std::uint32_t max_trace_recursion_depth,
                                                                  api::PipelineCreationFlags flags) {
  // Missing ray tracing support is treated as a caller error and panics before anything is
  // created; callers have to check support first. The same holds for the acceleration-structure
  // methods below.
  if (!extensions_.ray_tracing_pipeline) tavik_panic("No raytracing");
  // The flags and the recursion depth change places between this method and the free function. The
  // cluster flag goes along because a pipeline must be told at creation that it may meet cluster
  // acceleration structures.
  return tavik_render_backend_vulkan::create_raytracing_pipeline(
      {functions_, driver_info_, descriptor_pool_->pipeline_layout()}, name, entries, flags, max_trace_recursion_depth,
      extensions_.cluster_acceleration_structure);
}
namespace {
using GraphicsShaders = std::initializer_list<const api::CompiledShaderAsset*>;
}  // namespace
// All the fixed stage combinations below end here. The kind and the shader list describe the same
// pipeline twice, so they have to agree in stages and order. The context leaves out the warm-up
// flag that compute pipelines get.
std::shared_ptr<api::Pipeline> Device::create_graphics_pipeline(
    std::string_view name, GraphicsPipelineKind kind, std::span<const api::CompiledShaderAsset* const> shaders,
    const api::GraphicsState& state) {
  return tavik_render_backend_vulkan::create_graphics_pipeline(
      {functions_, driver_info_, descriptor_pool_->pipeline_layout()}, extensions_.conservative_rasterization, name,
      kind, shaders, state);
}
std::shared_ptr<api::Pipeline> Device::create_vs_pipeline(std::string_view name, const api::CompiledShaderAsset& vertex,
                                                          const api::GraphicsState& state) {
  // The list is a named local because its backing array must outlive the call that views it
  // through a span. It holds only addresses of the caller's shaders, which are not copied here.
  const GraphicsShaders shaders{&vertex};
  return create_graphics_pipeline(name, GraphicsPipelineKind::VsOnly, shaders, state);
}
std::shared_ptr<api::Pipeline> Device::create_vs_ps_pipeline(std::string_view name,
                                                             const api::CompiledShaderAsset& vertex,
                                                             const api::CompiledShaderAsset& fragment,
                                                             const api::GraphicsState& state) {
  const GraphicsShaders shaders{&vertex, &fragment};
  return create_graphics_pipeline(name, GraphicsPipelineKind::VsPs, shaders, state);
}
std::shared_ptr<api::Pipeline> Device::create_vs_gs_ps_pipeline(std::string_view name,
                                                                const api::CompiledShaderAsset& vertex,
                                                                const api::CompiledShaderAsset& geometry,
                                                                const api::CompiledShaderAsset& fragment,
                                                                const api::GraphicsState& state) {
  // Listed in pipeline order, vertex, geometry, fragment, to go with the VsGsPs kind; a new stage
  // combination needs both a kind and a list in its order.
  const GraphicsShaders shaders{&vertex, &geometry, &fragment};
  return create_graphics_pipeline(name, GraphicsPipelineKind::VsGsPs, shaders, state);
}
std::shared_ptr<api::Pipeline> Device::create_ms_ps_pipeline(std::string_view name,
                                                             const api::CompiledShaderAsset& mesh,
                                                             const api::CompiledShaderAsset& fragment,
                                                             const api::GraphicsState& state) {
  const GraphicsShaders shaders{&mesh, &fragment};
  return create_graphics_pipeline(name, GraphicsPipelineKind::MsPs, shaders, state);
}
std::shared_ptr<api::Pipeline> Device::create_ts_ms_ps_pipeline(std::string_view name,
                                                                const api::CompiledShaderAsset& task,
                                                                const api::CompiledShaderAsset& mesh,
                                                                const api::CompiledShaderAsset& fragment,
                                                                const api::GraphicsState& state) {
  // A task stage comes before the mesh stage it launches, so this list is the mesh and fragment
  // pair with the task shader put in front.
  const GraphicsShaders shaders{&task, &mesh, &fragment};
  return create_graphics_pipeline(name, GraphicsPipelineKind::TsMsPs, shaders, state);
}
std::shared_ptr<api::Pipeline> Device::create_work_graph_pipeline(std::string_view,
                                                                  std::span<const api::CompiledShaderAsset* const>) {
  not_yet_implemented();
}
namespace {
// Turns bytes in memory into the reader interface, so that the with_data methods can share the
// from_reader upload path. The closure captures the span and not the bytes, so the memory must
// stay alive until the last read.
api::ByteReader span_reader(std::span<const std::byte> bytes) {
  return [bytes](std::span<std::byte> destination) -> std::expected<void, std::string> {
    // Asking for more than there is fails as a whole and leaves the destination untouched: 16
    // bytes wanted from a 12-byte span gives "16 bytes asked of 12 given". Asking for less is
    // allowed.
    if (destination.size() > bytes.size()) {
      return std::unexpected(fmt::format("{} bytes asked of {} given", destination.size(), bytes.size()));
    }
    // No position is kept between calls, so a read of 8 bytes from a 12-byte span copies the first
    // 8, and the next read starts at the first byte again.
    std::ranges::copy(bytes.first(destination.size()), destination.begin());
    return {};
  };
}
}  // namespace

std::shared_ptr<api::Buffer> Device::create_buffer_with_data(std::string_view name, const api::BufferCreateDesc& desc,
                                                             std::span<const std::byte> bytes) {
  // The span's length becomes the size of the data to read, so the reader never has to refuse a
  // request for exactly that many bytes.
  return create_buffer_from_reader(name, desc, bytes.size(), span_reader(bytes));
}
std::shared_ptr<api::Buffer> Device::create_buffer_from_reader(std::string_view name, const api::BufferCreateDesc& desc,
                                                               std::uint64_t size_in_bytes,
                                                               const api::ByteReader& reader) {
  // The uploader is passed next to the resources because the contents have to reach the buffer as
  // part of its creation; create_buffer, which has no contents to write, does without it.
  return Buffer::create_from_reader(resources_, resource_uploader(), name, desc, size_in_bytes, reader);
}
std::shared_ptr<api::Texture> Device::create_texture_with_data(std::string_view name,
                                                               const api::TextureCreateDesc& desc,
                                                               std::span<const std::byte> bytes) {
  // The data size is taken from the span and not worked out from the description, so the caller
  // must supply bytes that fit the format and extent in it.
  return create_texture_from_reader(name, desc, bytes.size(), span_reader(bytes));
}
std::shared_ptr<api::Texture> Device::create_texture_from_reader(std::string_view name,
                                                                 const api::TextureCreateDesc& desc,
                                                                 std::uint64_t size_in_bytes,
                                                                 const api::ByteReader& reader) {
  return Texture::create_from_reader(resources_, resource_uploader(), name, desc, size_in_bytes, reader);
}
// The timestamp properties are read for every query type, though only timestamp queries have a use
// for them; this keeps one construction path for all pools.
std::shared_ptr<api::QueryPool> Device::create_query_pool(std::string_view name, api::QueryType type,
                                                          std::uint32_t count) {
  std::uint32_t family_count = 0;
  const InstanceFunctions& instance = instance_->functions();
  // The usual Vulkan pair of calls: the first, with a null array, only fills in the count, and the
  // second fills the vector sized from it.
  instance.vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  instance.vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &family_count, families.data());
  // The valid bits are those of the graphics family, as they can differ between queue families.
  // Zero valid bits means the family can't write timestamps. The period is in nanoseconds per
  // tick, so with a period of 40, a difference of 1000 ticks is 40000 ns. An index outside the
  // reported families throws from at().
  const TimestampProperties timestamps{.valid_bits = families.at(graphics_family_index_).timestampValidBits,
                                       .period = properties_.limits.timestampPeriod};
  return std::make_shared<QueryPool>(name, functions_, type, count, timestamps);
}
std::shared_ptr<api::Buffer> Device::create_buffer(std::string_view name, std::uint64_t size_in_bytes,
                                                   const api::BufferCreateDesc& desc) {
  return Buffer::create(resources_, name, size_in_bytes, desc);
}
std::shared_ptr<api::Geometry> Device::create_triangle_geometry(
    std::string_view, std::shared_ptr<api::Buffer> vertex_buffer, std::shared_ptr<api::Buffer> index_buffer,
    std::shared_ptr<api::Buffer> transform_buffer, const api::TriangleGeometryCreateDesc& desc,
    const api::OpacityMicromapAttachment* opacity_micromap) {
  // Checked before the buffers are moved into the geometry. Only the combination is refused: host
  // builds without a micromap, and device builds with one, pass on.
  if (opacity_micromap != nullptr && desc.build_location == api::BuildLocation::Host) {
    tavik_panic("Host OMM builds are not supported (yet) in our VK backend!");
  }
  // Takes over the caller's references to the three buffers, so the geometry keeps them alive on
  // its own. The micromap pointer may be null here, which stands for a geometry without one.
  return std::make_shared<Geometry>(
      Geometry::Triangles{std::move(vertex_buffer), std::move(index_buffer), std::move(transform_buffer)}, desc,
      opacity_micromap_link(opacity_micromap));
}
std::shared_ptr<api::Geometry> Device::create_aabb_geometry(std::string_view, std::shared_ptr<api::Buffer> aabb_buffer,
                                                            const api::AabbGeometryCreateDesc& desc) {
  return std::make_shared<Geometry>(Geometry::Aabbs{std::move(aabb_buffer)}, desc);
}
std::shared_ptr<api::OpacityMicromapArray> Device::create_opacity_micromap_array(std::string_view,
                                                                                 std::shared_ptr<api::Buffer> buffer) {
  // Micromaps are built on top of the acceleration-structure extension, so both have to be
  // enabled, the same condition as in create_opacity_micromap_build_info.
  if (!extensions_.opacity_micromap || !extensions_.acceleration_structure) tavik_panic("No OMMs!");
  return std::make_shared<OpacityMicromapArray>(functions_, std::move(buffer));
}
std::shared_ptr<api::BottomLevelAccelerationStructure> Device::create_bottom_level_acceleration_structure(
    std::string_view, std::shared_ptr<api::Buffer> buffer) {
  if (!extensions_.acceleration_structure) tavik_panic("No raytracing");
  // The caller's buffer is the storage of the structure and is moved in; nothing is built here.
  // Its size has to come from the matching build info beforehand.
  return std::make_shared<BottomLevelAccelerationStructure>(functions_, std::move(buffer));
}
// Makes a query pool with one slot per acceleration structure whose compacted size is to be read
// back, and wraps it for the caller.
std::shared_ptr<api::AccelerationStructurePropertiesReadback> Device::create_acceleration_structure_properties_readback(
    std::uint32_t count, api::DmaCommandEncoder& encoder) {
  auto pool = create_query_pool(kPropertiesQueryPoolName, api::QueryType::AccelerationStructureCompactedSize, count);
  // Vulkan requires queries to be reset before they are written, so the reset is recorded in the
  // caller's encoder at once. The compacted sizes must be written after this point on the
  // timeline. It also has to come before the pool is moved away in the return.
  encoder.reset_query_pool(pool);
  return std::make_shared<AccelerationStructurePropertiesReadback>(std::move(pool));
}
std::shared_ptr<api::BottomLevelAccelerationStructure> Device::create_bottom_level_acceleration_structure_alt(
    std::string_view name, std::shared_ptr<api::Buffer> buffer) {
  return create_bottom_level_acceleration_structure(name, std::move(buffer));
}
std::shared_ptr<api::TopLevelAccelerationStructure> Device::create_top_level_acceleration_structure(
    std::string_view, std::shared_ptr<api::Buffer> buffer) {
  if (!extensions_.acceleration_structure) tavik_panic("No raytracing");
  // Unlike a bottom-level structure, this one is given the descriptor pool, since shaders reach a
  // top-level structure through a descriptor when they trace rays.
  return std::make_shared<TopLevelAccelerationStructure>(functions_, std::move(buffer), descriptor_pool_);
}
api::AccelerationStructureSizeInfo Device::partitioned_top_level_build_sizes(const api::PartitionedTopLevelDesc& desc) {
  if (!extensions_.partitioned_acceleration_structure) {
    tavik_panic("VK_NV_partitioned_acceleration_structure not supported");
  }
  // Only computes sizes and creates nothing. Call it first to size the buffer that
  // create_partitioned_top_level_acceleration_structure takes.
  return partitioned_build_sizes(*functions_, desc);
}
// The description is not read here, so nothing checks the buffer against it; the buffer must
// already be large enough for the description used with partitioned_top_level_build_sizes.
std::shared_ptr<api::TopLevelAccelerationStructure> Device::create_partitioned_top_level_acceleration_structure(
    std::string_view, const api::PartitionedTopLevelDesc&, std::shared_ptr<api::Buffer> buffer) {
  if (!extensions_.partitioned_acceleration_structure) {
    tavik_panic("VK_NV_partitioned_acceleration_structure not supported");
  }
  if (!extensions_.acceleration_structure) tavik_panic("No raytracing");
  return std::make_shared<PartitionedTopLevel>(std::move(buffer), descriptor_pool_);
}
void Device::host_build_bottom_level(std::span<const api::BottomLevelBuildRequest>, std::span<std::byte>) {
  if (!capabilities_.supports_host_acceleration_structures_builds) tavik_panic("Device doesn't support host builds.");
  not_yet_implemented("Vulkan host acceleration-structure builds");
}
void Device::host_update_bottom_level(std::span<const api::BottomLevelBuildRequest>, std::span<std::byte>) {
  if (!capabilities_.supports_host_acceleration_structures_builds) tavik_panic("Device doesn't support host builds.");
  not_yet_implemented("Vulkan host acceleration-structure builds");
}
void Device::host_build_top_level(const std::shared_ptr<api::TopLevelAccelerationStructure>&,
                                  const std::shared_ptr<api::TopLevelBuildInfo>&) {
  if (!capabilities_.supports_host_acceleration_structures_builds) tavik_panic("Device doesn't support host builds.");
  if (!extensions_.acceleration_structure) tavik_panic("No raytracing");
  not_yet_implemented("Vulkan host acceleration-structure builds");
}
// Gathers what all the swapchain creation paths share, rebuilt on each call. Display timing is
// true only if the extension was enabled on this device; support by the driver alone is not
// enough, as its functions can only be used once enabled.
SwapchainContext Device::swapchain_context() const {
  return {.instance = instance_,
          .physical_device = physical_device_,
          .queue_family_index = graphics_family_index_,
          .resources = resources_,
          .device_removal_handler = device_removal_handler_,
          .display_timing = std::ranges::find(enabled_extension_names_, VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME) !=
                            enabled_extension_names_.end()};
}
std::unique_ptr<api::Swapchain> Device::create_swapchain(const api::DisplayHandleSource& display,
                                                         const api::WindowHandleSource& window,
                                                         const std::shared_ptr<api::Queue>& queue,
                                                         const api::SwapchainCreateDesc& desc) {
  const SwapchainContext context = swapchain_context();
  const VkSurfaceKHR surface = Swapchain::create_window_surface(context, display, window);
  // The surface is made first and passed as ready, in contrast to resize_swapchain, which passes
  // the swapchain being replaced.
  return Swapchain::create(context, {.ready = surface}, desc, queue);
}
std::unique_ptr<api::Swapchain> Device::resize_swapchain(std::unique_ptr<api::Swapchain> swapchain, std::uint32_t width,
                                                         std::uint32_t height) {
  auto old = api::downcast_unique<Swapchain>(std::move(swapchain));
  // Submitted work may still use the old images, so the present queue has to drain before they are
  // replaced. This blocks the calling thread for as long as that takes.
  api::downcast<Queue>(*old->present_queue()).wait_for_idle();
  // A copy of the old description with only the size changed, so format, present mode and other
  // settings survive the resize.
  api::SwapchainCreateDesc desc = old->desc();
  desc.width = width;
  desc.height = height;
  // Queue and raw pointer are both taken while old still owns the swapchain. Function arguments
  // have no fixed evaluation order, so reading them from old in the same call that moves it away
  // could use an empty pointer.
  std::shared_ptr<api::Queue> queue = old->present_queue();
  Swapchain* replaced = old.get();
  // The old swapchain is passed twice, as the one being replaced and as an owner, so it stays
  // alive while its successor is created. The caller has given up its own pointer and must use the
  // result.
  return Swapchain::create(swapchain_context(), {.replaced = replaced}, desc, std::move(queue), std::move(old));
}
std::shared_ptr<api::SwapchainSync> Device::create_swapchain_sync(std::uint64_t image_count) {
  return std::make_shared<SwapchainSync>(functions_, device_removal_handler_, image_count);
}
std::unique_ptr<api::Swapchain> Device::create_display_swapchain(const std::shared_ptr<api::Queue>& queue,
                                                                 const api::SwapchainCreateDesc& desc) {
  const SwapchainContext context = swapchain_context();
  VkExtent2D extent{};
  // Fills in extent as an output, so it has to run before the description is completed below.
  const VkSurfaceKHR surface = Swapchain::create_display_surface(context, extent);
  api::SwapchainCreateDesc display_desc = desc;
  // The display decides the size and the requested one is ignored: asking for 1280x720 where the
  // surface reports 1920x1080 creates a 1920x1080 swapchain.
  display_desc.width = extent.width;
  display_desc.height = extent.height;
  return Swapchain::create(context, {.ready = surface}, display_desc, queue);
}
std::unique_ptr<api::Swapchain> Device::create_headless_swapchain(const std::shared_ptr<api::Queue>& queue,
                                                                  const api::SwapchainCreateDesc& desc) {
  const SwapchainContext context = swapchain_context();
  auto swapchain = Swapchain::create(context, {.ready = Swapchain::create_headless_surface(context)}, desc, queue);
  // A headless surface has no window to dictate a size, so the extent has to be exactly the one
  // asked for; any clamping on the way is caught here and not later as images of the wrong size.
  TAVIK_ASSERT(swapchain->size() == (api::SwapchainExtent{desc.width, desc.height}),
               "assertion failed: swapchain extent equals the requested size");
  return swapchain;
}
std::shared_ptr<api::Texture> Device::create_texture(std::string_view name, const api::TextureCreateDesc& desc) {
  return Texture::create(resources_, name, desc);
}
std::shared_ptr<api::Texture> Device::create_shared_texture(std::string_view, const api::TextureCreateDesc&) {
  return nullptr;
}
namespace {
// The video entry points exist only with the video extensions enabled; a
// decode-queue family only once the device keeps a video queue.
VideoDeviceContext video_context(const VulkanInstance& instance,
                                 const std::shared_ptr<const DeviceFunctions>& functions,
                                 VkPhysicalDevice physical_device, const VkPhysicalDeviceMemoryProperties& memory,
                                 bool video_decode) {
  VideoDeviceContext context;
  context.device = functions;
  context.physical_device = physical_device;
  context.memory_properties = memory;
  if (video_decode) {
    // This is a physical-device function of an extension, so it is looked up through the instance
    // by name. Without video decode the pointer keeps its default value.
    context.get_video_capabilities = reinterpret_cast<PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR>(
        instance.get_instance_proc_addr()(instance.functions().instance, "vkGetPhysicalDeviceVideoCapabilitiesKHR"));
    context.video_queue_functions = true;
  }
  return context;
}
}  // namespace

std::optional<api::VideoDecodeCapabilities> Device::video_decode_capabilities(const api::VideoProfile& profile) {
  // The context is put together again on each call, here and in create_video_session, from the
  // same members, so a capability query and the session made after it see the same device state.
  return tavik_render_backend_vulkan::video_decode_capabilities(
      video_context(*instance_, functions_, physical_device_, memory_properties_, extensions_.video_decode), profile);
}
std::unique_ptr<api::VideoSession> Device::create_video_session(const api::VideoCreateDesc& desc) {
  return VideoSession::create(
      video_context(*instance_, functions_, physical_device_, memory_properties_, extensions_.video_decode), desc);
}
api::ShaderBindingTable Device::create_shader_binding_table(std::string_view name,
                                                            const api::Pipeline& raytracing_pipeline,
                                                            const api::ShaderBindingTableRecords& records) {
  // Binds a reference only; the pipeline must come from this back end and stay alive until its
  // group handles have been read below.
  const auto& pipeline = api::downcast<Pipeline>(raytracing_pipeline);
  if (!extensions_.ray_tracing_pipeline) tavik_panic("No raytracing");
  VkPhysicalDeviceRayTracingPipelinePropertiesKHR ray_tracing{};
  ray_tracing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
  VkPhysicalDeviceProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  // The ray tracing limits are an extension structure, returned only if it is linked into pNext
  // with its sType set before the query.
  properties.pNext = &ray_tracing;
  instance_->functions().vkGetPhysicalDeviceProperties2(physical_device_, &properties);
  // The layout follows the device's handle size and alignments, which differ between devices, so
  // offsets and strides must never be hard-coded. Only miss and hit group entries are counted.
  const ShaderBindingTableLayout layout = shader_binding_table_layout(
      ray_tracing.shaderGroupHandleSize, ray_tracing.shaderGroupHandleAlignment, ray_tracing.shaderGroupBaseAlignment,
      static_cast<std::uint32_t>(records.miss_entries.size()),
      static_cast<std::uint32_t>(records.hit_group_entries.size()));
  // Writes the pipeline's group handles at the places the layout gives them. The vector must
  // outlive the creation call below, as the reader made there only views it.
  const std::vector<std::byte> bytes = shader_binding_table_bytes(*functions_, pipeline, layout, records);
  // The table is GPU-only memory that the CPU can't write directly, so its contents go through the
  // upload path. The strides are returned with the buffer because tracing needs both.
  auto buffer = create_buffer_with_data(
      fmt::format("Shader binding table {}", name),
      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::ShaderBindingTable}, bytes);
  return {.buffer = std::move(buffer), .strides = layout.strides};
}
std::shared_ptr<api::RenderPass> Device::create_render_pass(const api::RenderPassCreateDesc& desc,
                                                            std::string_view name) {
  // The name and the description change places here, and the device passes on only its function
  // table.
  return tavik_render_backend_vulkan::create_render_pass(functions_, name, desc);
}
std::unique_ptr<api::ShaderDispatcher> Device::shader_dispatcher() { return std::make_unique<ShaderDispatcher>(); }
api::MatrixDstDesc Device::linear_algebra_matrix_layout(std::uint32_t, std::uint32_t, api::LinearAlgebraDataType,
                                                        api::LinearAlgebraMatrixLayout) {
  not_implemented();
}
std::shared_ptr<api::OpacityMicromapBuildInfo> Device::create_opacity_micromap_build_info(
    api::BuildFlags flags, const api::OpacityMicromapInputDesc& input) {
  if (!extensions_.acceleration_structure || !extensions_.opacity_micromap) tavik_panic("No OMMs!");
  return std::make_shared<OpacityMicromapBuildInfo>(acceleration_structure_context(), flags, input);
}
std::shared_ptr<api::BottomLevelBuildInfo> Device::create_bottom_level_build_info(
    api::BuildFlags flags, std::span<const std::shared_ptr<api::Geometry>> geometries, bool host_build) {
  if (!extensions_.acceleration_structure) tavik_panic("No raytracing!");
  std::vector<std::shared_ptr<Geometry>> vk_geometries;
  // Converts each geometry to this back end's type in the given order. The order must be kept,
  // since shaders identify a geometry by its index within the bottom-level structure. The new
  // pointers share ownership with the caller's.
  for (const auto& geometry : geometries) vk_geometries.push_back(api::downcast_shared<Geometry>(geometry));
  return BottomLevelBuildInfo::create(acceleration_structure_context(), flags, std::move(vk_geometries),
                                      host_build ? api::BuildLocation::Host : api::BuildLocation::Device);
}
std::shared_ptr<api::TopLevelBuildInfo> Device::create_top_level_build_info(
    api::BuildFlags flags, std::shared_ptr<api::Buffer> instance_buffer, std::uint32_t instance_count,
    bool host_build) {
  if (!extensions_.acceleration_structure) tavik_panic("No raytracing!");
  // The build location is fixed when the info is created, so an info made for the device can't be
  // switched to a host build later. Here and for bottom levels, host_build only picks between the
  // two enum values.
  return TopLevelBuildInfo::create(acceleration_structure_context(), flags, std::move(instance_buffer), instance_count,
                                   host_build ? api::BuildLocation::Host : api::BuildLocation::Device);
}
AccelerationStructureContext Device::acceleration_structure_context() const {
  // Without a reported scratch alignment the context carries 0, meaning that no alignment is
  // known, and not 1.
  return {.device = functions_, .scratch_alignment = resources_.acceleration_structure_scratch_alignment.value_or(0)};
}

namespace {
// Guards the cluster build infos below. The cluster extension is checked first, so a device that
// lacks both gets the message naming the capability to test.
void require_cluster(const DeviceExtensions& extensions) {
  if (!extensions.cluster_acceleration_structure) {
    tavik_panic(
        "VK_NV_cluster_acceleration_structure not supported on this device; gate on "
        "`DeviceCapabilities::supports_cluster_acceleration_structures` before calling");
  }
  if (!extensions.acceleration_structure) {
    tavik_panic("VK_NV_cluster_acceleration_structure requires VK_KHR_acceleration_structure");
  }
}
// The operation modes each kind of cluster build is set up for. With implicit destinations the
// driver places the results in one buffer, with explicit ones the caller supplies each address,
// and computing sizes builds nothing and only reports how much room is needed.
constexpr ClusterOpMode kTriangleClusterModes[] = {ClusterOpMode::ImplicitDestinations, ClusterOpMode::ComputeSizes};
constexpr ClusterOpMode kTemplateModes[] = {ClusterOpMode::ImplicitDestinations};
// Instantiation is the only kind here that also takes explicit destinations, so results can be
// placed one by one after a pass that computes their sizes.
constexpr ClusterOpMode kInstantiateModes[] = {ClusterOpMode::ImplicitDestinations, ClusterOpMode::ExplicitDestinations,
                                               ClusterOpMode::ComputeSizes};
}  // namespace

// Scratch memory for cluster builds has to meet both limits, and as alignments are powers of two,
// the larger one satisfies the smaller as well: 128 and 256 give 256. A missing first value counts
// as 0 and leaves the cluster limit to decide.
std::uint64_t Device::cluster_scratch_alignment() const {
  return std::max<std::uint64_t>(resources_.acceleration_structure_scratch_alignment.value_or(0),
                                 cluster_scratch_alignment_);
}
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> Device::create_cluster_triangle_build_info(
    api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) {
  require_cluster(extensions_);
  return cluster_build_info(*functions_, flags, inputs, ClusterOpType::BuildTriangleCluster, kTriangleClusterModes,
                            cluster_scratch_alignment());
}
std::shared_ptr<api::ClusterBottomLevelBuildInfo> Device::create_cluster_bottom_level_build_info(api::BuildFlags flags,
                                                                                                 std::uint32_t count) {
  // The plain form describes a single structure that may use all the references: a count of 500
  // becomes 1 structure, 500 references in total and 500 at most in one structure.
  return create_cluster_bottom_level_build_info_with_limits(flags, 1, count, count);
}
// For several structures in one build, the total bounds all their references together and the last
// limit bounds a single structure. Four structures with 1000 in total and 400 at most may be
// uneven, such as 400, 300, 200 and 100.
std::shared_ptr<api::ClusterBottomLevelBuildInfo> Device::create_cluster_bottom_level_build_info_with_limits(
    api::BuildFlags flags, std::uint32_t acceleration_structure_count, std::uint32_t max_total_cluster_references,
    std::uint32_t max_cluster_references_count) {
  require_cluster(extensions_);
  return cluster_bottom_level_build_info(*functions_, flags, acceleration_structure_count, max_total_cluster_references,
                                         max_cluster_references_count, cluster_scratch_alignment());
}
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> Device::create_cluster_template_build_info(
    api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) {
  require_cluster(extensions_);
  // Differs from the triangle build in its operation type and in offering implicit destinations
  // only; the inputs and the scratch alignment are handled alike.
  return cluster_build_info(*functions_, flags, inputs, ClusterOpType::BuildTriangleClusterTemplate, kTemplateModes,
                            cluster_scratch_alignment());
}
std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> Device::create_cluster_instantiate_build_info(
    api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) {
  require_cluster(extensions_);
  return cluster_build_info(*functions_, flags, inputs, ClusterOpType::InstantiateTriangleCluster, kInstantiateModes,
                            cluster_scratch_alignment());
}
std::shared_ptr<api::ClusterAccelerationStructure> Device::create_cluster_acceleration_structure(
    std::string_view, std::shared_ptr<api::Buffer> buffer) {
  return std::make_shared<ClusterAccelerationStructure>(std::move(buffer));
}
std::shared_ptr<api::ClusterBottomLevelAccelerationStructure>
Device::create_cluster_bottom_level_acceleration_structure(std::string_view, std::shared_ptr<api::Buffer> buffer) {
  return std::make_shared<ClusterBottomLevel>(std::move(buffer));
}

// Asks whether the format can be sampled from an image with optimal tiling. Support with linear
// tiling alone doesn't count, and a format the device doesn't know reports no feature bits, so the
// answer is false and not an error.
bool Device::supports_compressed_format(api::CompressedFormat format) const {
  VkFormatProperties properties{};
  instance_->functions().vkGetPhysicalDeviceFormatProperties(
      physical_device_, to_vk_format(api::TextureFormat::compressed(format)), &properties);
  return (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0;
}

}  // namespace tavik_render_backend_vulkan
