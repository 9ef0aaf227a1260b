#pragma once
// `Device`: the one interface through which renderers create GPU objects. It is
// implemented by the Direct3D 12 and Vulkan back ends; the engine root creates
// one at start-up and shares it (std::shared_ptr) between the render thread and
// the window thread. Every operation may be called from any thread; the back
// ends guard their own pools and tables. Objects come back shared
// (std::shared_ptr; null where the table says "optional"), unique
// (std::unique_ptr: swapchains, the shader dispatcher, video sessions) or as
// values. Unsupported operations end the program ("not implemented"); callers
// check `capabilities()` and `is_dx12()`/`is_vulkan()` first.
//
// The interface is the down-cast prefix, the debug form, the parent interfaces
// `DevicePipelines` and `DeviceResources`, then the device's own operations.

#include <tavik_render_backend_api_types/texture_format.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/backend_object.hpp"
#include "tavik_render_backend_api/device_capabilities.hpp"
#include "tavik_render_backend_api/driver_info.hpp"
#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/linear_algebra.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"
#include "tavik_render_backend_api/swapchain.hpp"
#include "tavik_render_backend_api/video.hpp"

namespace tavik_render_backend_api {

// Fills `destination` completely, or says why it could not; a failure ends the
// program in the back end.
using ByteReader = std::function<std::expected<void, std::string>(std::span<std::byte> destination)>;

enum class PipelineCreationFlags : std::uint32_t {
  None = 0,
  SKIP_TRIANGLES = 1,
  SKIP_PROCEDURAL_PRIMITIVES = 2,
  ALLOW_OPACITY_MICROMAPS = 4,
};
TAVIK_BIT_FLAGS(PipelineCreationFlags)

// Shaders are borrowed for the duration of the creation call.
struct RayTracingHitGroup {
  const CompiledShaderAsset* closest_hit = nullptr;
  const CompiledShaderAsset* any_hit = nullptr;
  const CompiledShaderAsset* intersection = nullptr;
};
// A ray-generation or miss shader, or a hit group.
using RayTracingShaderEntry = std::variant<const CompiledShaderAsset*, RayTracingHitGroup>;

enum class QueryType : std::uint8_t { Timestamp = 0, AccelerationStructureCompactedSize = 1 };

enum class TextureFormatSupport : std::uint32_t {
  None = 0,
  SAMPLING = 1,
  SAMPLING_LINEAR = 2,
  STORAGE = 4,
  ATOMIC = 8,
  RENDER_TARGET = 16,
  DEPTH_STENCIL_TARGET = 32,
};
TAVIK_BIT_FLAGS(TextureFormatSupport)

// The device's support answers for the `MustQuerySupport` sub-formats, filled at creation.
class FormatSupportTable {
 public:
  void insert(MustQuerySupportFormat format, TextureFormatSupport support);
  // A format missing from the table ends the program with "no entry found for key".
  TextureFormatSupport get(MustQuerySupportFormat format) const;

 private:
  std::vector<std::pair<MustQuerySupportFormat, TextureFormatSupport>> entries_;
};

// Eleven 64-bit values; the start addresses are byte offsets into the table's
// buffer (ray dispatches add the buffer's GPU address).
struct SbtStrideData {
  std::uint64_t ray_generation_shader_record_start_address = 0;
  std::uint64_t ray_generation_shader_record_size_in_bytes = 0;
  std::uint64_t miss_shader_table_start_address = 0;
  std::uint64_t miss_shader_table_size_in_bytes = 0;
  std::uint64_t miss_shader_table_stride_in_bytes = 0;
  std::uint64_t hit_group_table_start_address = 0;
  std::uint64_t hit_group_table_size_in_bytes = 0;
  std::uint64_t hit_group_table_stride_in_bytes = 0;
  std::uint64_t callable_shader_table_start_address = 0;
  std::uint64_t callable_shader_table_size_in_bytes = 0;
  std::uint64_t callable_shader_table_stride_in_bytes = 0;
  friend constexpr bool operator==(const SbtStrideData&, const SbtStrideData&) = default;
};

struct ShaderBindingTable {
  std::shared_ptr<Buffer> buffer;
  SbtStrideData strides;
};

// Which entries of a ray-tracing pipeline go into a shader binding table.
struct ShaderBindingTableRecords {
  std::vector<std::uint32_t> hit_group_entries;
  std::vector<std::uint32_t> miss_entries;
  std::uint32_t ray_generation_entry = 0;
};

struct ShaderBindingTableLayout {
  SbtStrideData strides;
  std::uint64_t size_in_bytes = 0;  // of the table's buffer
};

// The table layout: ray generation at 0, hit groups, then misses, each table
// starting at a multiple of `table_alignment`; no callables.
ShaderBindingTableLayout layout_shader_binding_table(std::uint64_t record_size, std::uint64_t table_alignment,
                                                     std::uint32_t hit_group_count, std::uint32_t miss_count);

class DevicePipelines {
 public:
  virtual ~DevicePipelines() = default;
  virtual DriverInfo driver_info() const = 0;
  virtual std::shared_ptr<Pipeline> create_compute_pipeline(std::string_view name,
                                                            const CompiledShaderAsset& compute_shader) = 0;
  virtual std::shared_ptr<Pipeline> create_raytracing_pipeline(std::string_view name,
                                                               std::span<const RayTracingShaderEntry> entries,
                                                               std::uint32_t max_trace_recursion_depth,
                                                               PipelineCreationFlags flags) = 0;
  virtual std::shared_ptr<Pipeline> create_vs_pipeline(std::string_view name, const CompiledShaderAsset& vertex_shader,
                                                       const GraphicsState& state) = 0;
  virtual std::shared_ptr<Pipeline> create_vs_ps_pipeline(std::string_view name,
                                                          const CompiledShaderAsset& vertex_shader,
                                                          const CompiledShaderAsset& pixel_shader,
                                                          const GraphicsState& state) = 0;
  virtual std::shared_ptr<Pipeline> create_vs_gs_ps_pipeline(std::string_view name,
                                                             const CompiledShaderAsset& vertex_shader,
                                                             const CompiledShaderAsset& geometry_shader,
                                                             const CompiledShaderAsset& pixel_shader,
                                                             const GraphicsState& state) = 0;
  virtual std::shared_ptr<Pipeline> create_ms_ps_pipeline(std::string_view name, const CompiledShaderAsset& mesh_shader,
                                                          const CompiledShaderAsset& pixel_shader,
                                                          const GraphicsState& state) = 0;
  virtual std::shared_ptr<Pipeline> create_ts_ms_ps_pipeline(std::string_view name,
                                                             const CompiledShaderAsset& task_shader,
                                                             const CompiledShaderAsset& mesh_shader,
                                                             const CompiledShaderAsset& pixel_shader,
                                                             const GraphicsState& state) = 0;
  // The first shader is used; an empty list ends the program (index out of range).
  virtual std::shared_ptr<Pipeline> create_work_graph_pipeline(std::string_view name,
                                                               std::span<const CompiledShaderAsset* const> shaders) = 0;
  virtual const DeviceCapabilities& capabilities() const = 0;
};

// Every object is created with its contents in one step; staging and copy are
// the back end's business.
class DeviceResources {
 public:
  virtual ~DeviceResources() = default;
  virtual std::shared_ptr<Buffer> create_buffer_with_data(std::string_view name, const BufferCreateDesc& desc,
                                                          std::span<const std::byte> bytes) = 0;
  virtual std::shared_ptr<Buffer> create_buffer_from_reader(std::string_view name, const BufferCreateDesc& desc,
                                                            std::uint64_t size_in_bytes, const ByteReader& reader) = 0;
  // `bytes` holds all mips in the linear layout of `TextureCreateDesc::size_in_bytes`.
  virtual std::shared_ptr<Texture> create_texture_with_data(std::string_view name, const TextureCreateDesc& desc,
                                                            std::span<const std::byte> bytes) = 0;
  virtual std::shared_ptr<Texture> create_texture_from_reader(std::string_view name, const TextureCreateDesc& desc,
                                                              std::uint64_t size_in_bytes,
                                                              const ByteReader& reader) = 0;
};

class Device : public BackendObject, public DevicePipelines, public DeviceResources {
 public:
  virtual std::string debug_text() const = 0;

  virtual bool is_dx12() const = 0;
  virtual bool is_vulkan() const = 0;
  virtual std::shared_ptr<Fence> create_fence(std::string_view name) = 0;
  // The same queue every time.
  virtual std::shared_ptr<Queue> graphics_queue() = 0;
  // Null when the index is past the device's further queues.
  virtual std::shared_ptr<Queue> queue(std::size_t index) = 0;
  virtual std::shared_ptr<QueryPool> create_query_pool(std::string_view name, QueryType type, std::uint32_t count) = 0;
  virtual std::shared_ptr<Buffer> create_buffer(std::string_view name, std::uint64_t size_in_bytes,
                                                const BufferCreateDesc& desc) = 0;
  virtual std::shared_ptr<Geometry> create_triangle_geometry(std::string_view name,
                                                             std::shared_ptr<Buffer> vertex_buffer,
                                                             std::shared_ptr<Buffer> index_buffer,      // may be null
                                                             std::shared_ptr<Buffer> transform_buffer,  // may be null
                                                             const TriangleGeometryCreateDesc& desc,
                                                             const OpacityMicromapAttachment* opacity_micromap) = 0;
  virtual std::shared_ptr<Geometry> create_aabb_geometry(std::string_view name, std::shared_ptr<Buffer> aabb_buffer,
                                                         const AabbGeometryCreateDesc& desc) = 0;
  virtual std::shared_ptr<OpacityMicromapArray> create_opacity_micromap_array(std::string_view name,
                                                                              std::shared_ptr<Buffer> buffer) = 0;
  virtual std::shared_ptr<BottomLevelAccelerationStructure> create_bottom_level_acceleration_structure(
      std::string_view name, std::shared_ptr<Buffer> buffer) = 0;
  // The read-back keeps a reference to this device.
  virtual std::shared_ptr<AccelerationStructurePropertiesReadback> create_acceleration_structure_properties_readback(
      std::uint32_t count, DmaCommandEncoder& encoder) = 0;
  virtual std::shared_ptr<BottomLevelAccelerationStructure> create_bottom_level_acceleration_structure_alt(
      std::string_view name, std::shared_ptr<Buffer> buffer) = 0;
  virtual std::shared_ptr<TopLevelAccelerationStructure> create_top_level_acceleration_structure(
      std::string_view name, std::shared_ptr<Buffer> buffer) = 0;
  // Default: "not implemented: partitioned acceleration structures are not supported on this backend".
  virtual AccelerationStructureSizeInfo partitioned_top_level_build_sizes(const PartitionedTopLevelDesc& desc);
  // Default: releases the buffer, then ends like the operation above.
  virtual std::shared_ptr<TopLevelAccelerationStructure> create_partitioned_top_level_acceleration_structure(
      std::string_view name, const PartitionedTopLevelDesc& desc, std::shared_ptr<Buffer> buffer);
  virtual void host_build_bottom_level(std::span<const BottomLevelBuildRequest> requests,
                                       std::span<std::byte> host_scratch) = 0;
  virtual void host_update_bottom_level(std::span<const BottomLevelBuildRequest> requests,
                                        std::span<std::byte> host_scratch) = 0;
  virtual void host_build_top_level(const std::shared_ptr<TopLevelAccelerationStructure>& tlas,
                                    const std::shared_ptr<TopLevelBuildInfo>& build_info) = 0;
  virtual std::unique_ptr<Swapchain> create_swapchain(const DisplayHandleSource& display,
                                                      const WindowHandleSource& window,
                                                      const std::shared_ptr<Queue>& queue,
                                                      const SwapchainCreateDesc& desc) = 0;
  // Consumes and returns the swapchain so no other holder observes the resize.
  virtual std::unique_ptr<Swapchain> resize_swapchain(std::unique_ptr<Swapchain> swapchain, std::uint32_t width,
                                                      std::uint32_t height) = 0;
  virtual std::shared_ptr<SwapchainSync> create_swapchain_sync(std::uint64_t image_count) = 0;
  virtual std::unique_ptr<Swapchain> create_display_swapchain(const std::shared_ptr<Queue>& queue,
                                                              const SwapchainCreateDesc& desc) = 0;
  virtual std::unique_ptr<Swapchain> create_headless_swapchain(const std::shared_ptr<Queue>& queue,
                                                               const SwapchainCreateDesc& desc) = 0;
  // Runs `require_valid_texture_desc` first.
  virtual std::shared_ptr<Texture> create_texture(std::string_view name, const TextureCreateDesc& desc) = 0;
  // Null where textures cannot be shared outside the device.
  virtual std::shared_ptr<Texture> create_shared_texture(std::string_view name, const TextureCreateDesc& desc) = 0;
  virtual std::shared_ptr<VideoQueue> video_queue() = 0;  // null without video decode
  virtual std::optional<VideoDecodeCapabilities> video_decode_capabilities(const VideoProfile& profile) = 0;
  // Null when the profile is unsupported.
  virtual std::unique_ptr<VideoSession> create_video_session(const VideoCreateDesc& desc) = 0;
  virtual ShaderBindingTable create_shader_binding_table(std::string_view name, const Pipeline& raytracing_pipeline,
                                                         const ShaderBindingTableRecords& records) = 0;
  virtual std::shared_ptr<RenderPass> create_render_pass(const RenderPassCreateDesc& desc, std::string_view name) = 0;
  DevicePipelines& as_device_pipelines() { return *this; }
  DeviceResources& as_device_resources() { return *this; }
  virtual std::unique_ptr<ShaderDispatcher> shader_dispatcher() = 0;
  virtual MatrixDstDesc linear_algebra_matrix_layout(std::uint32_t rows, std::uint32_t columns,
                                                     LinearAlgebraDataType data_type,
                                                     LinearAlgebraMatrixLayout layout) = 0;
  virtual std::shared_ptr<OpacityMicromapBuildInfo> create_opacity_micromap_build_info(
      BuildFlags flags, const OpacityMicromapInputDesc& input) = 0;
  virtual std::shared_ptr<BottomLevelBuildInfo> create_bottom_level_build_info(
      BuildFlags flags, std::span<const std::shared_ptr<Geometry>> geometries, bool host_build) = 0;
  virtual std::shared_ptr<TopLevelBuildInfo> create_top_level_build_info(BuildFlags flags,
                                                                         std::shared_ptr<Buffer> instance_buffer,
                                                                         std::uint32_t instance_count,
                                                                         bool host_build) = 0;
  virtual std::shared_ptr<ClusterAccelerationStructureBuildInfo> create_cluster_triangle_build_info(
      BuildFlags flags, const std::vector<ClusterInput>& inputs) = 0;
  // One count used for both limits.
  virtual std::shared_ptr<ClusterBottomLevelBuildInfo> create_cluster_bottom_level_build_info(BuildFlags flags,
                                                                                              std::uint32_t count) = 0;
  virtual std::shared_ptr<ClusterBottomLevelBuildInfo> create_cluster_bottom_level_build_info_with_limits(
      BuildFlags flags, std::uint32_t acceleration_structure_count, std::uint32_t max_total_cluster_references,
      std::uint32_t max_cluster_references_count) = 0;
  virtual std::shared_ptr<ClusterAccelerationStructureBuildInfo> create_cluster_template_build_info(
      BuildFlags flags, const std::vector<ClusterInput>& inputs) = 0;
  virtual std::shared_ptr<ClusterAccelerationStructureBuildInfo> create_cluster_instantiate_build_info(
      BuildFlags flags, const std::vector<ClusterInput>& inputs) = 0;
  virtual std::shared_ptr<ClusterAccelerationStructure> create_cluster_acceleration_structure(
      std::string_view name, std::shared_ptr<Buffer> buffer) = 0;
  virtual std::shared_ptr<ClusterBottomLevelAccelerationStructure> create_cluster_bottom_level_acceleration_structure(
      std::string_view name, std::shared_ptr<Buffer> buffer) = 0;
  virtual TextureFormatSupport must_query_format_support(MustQuerySupportFormat format) const = 0;
  // Whether textures of that block format can be created and sampled as such;
  // on false, callers keep room for an uncompressed copy.
  virtual bool supports_compressed_format(CompressedFormat format) const = 0;

  // The compute pipelines recorded command buffers dispatch, and those named
  // for commands not yet recorded, compiled ahead off this device's queues:
  // `pipelines` counts them (each once; queued now or earlier), `wait`
  // blocks until all are compiled or `limit` passed (true when compiled).
  struct PipelinesCompilingAhead {
    std::size_t pipelines = 0;
    std::function<bool(std::chrono::milliseconds limit)> wait;
  };
  // Where the driver compiles a pipeline's code at its first dispatch, on the
  // queue, so that every other submission waits behind the compiler, and the
  // device was made to compile ahead: starts that for `command_buffers` and
  // `pipelines` (those of commands recorded later) before they are
  // submitted. Nullopt everywhere else.
  virtual std::optional<PipelinesCompilingAhead> compile_pipelines_ahead(
      std::span<const std::unique_ptr<CommandBuffer>> command_buffers,
      std::span<const std::shared_ptr<Pipeline>> pipelines) {
    (void)command_buffers;
    (void)pipelines;
    return std::nullopt;
  }

  // Compound creations, the same on every back end (built on the operations above).
  std::pair<std::shared_ptr<BottomLevelAccelerationStructure>, std::shared_ptr<BottomLevelBuildInfo>>
  create_bottom_level_acceleration_structure_with_build_info(bool host_build, BuildFlags flags,
                                                             std::span<const std::shared_ptr<Geometry>> geometries,
                                                             std::string_view name);
  // `instance_bytes` holds `instance_count` 64-byte `TlasInstance` records.
  std::pair<std::shared_ptr<TopLevelAccelerationStructure>, std::shared_ptr<TopLevelBuildInfo>>
  create_top_level_acceleration_structure_with_instances(bool host_build, BuildFlags flags,
                                                         std::span<const std::byte> instance_bytes,
                                                         std::uint32_t instance_count, std::string_view name);
  std::pair<std::shared_ptr<TopLevelAccelerationStructure>, std::shared_ptr<TopLevelBuildInfo>>
  create_top_level_acceleration_structure_with_build_info(bool host_build, BuildFlags flags,
                                                          std::shared_ptr<Buffer> instance_buffer,
                                                          std::uint32_t instance_count, std::string_view name);
};

// Which back end a device belongs to; its text is the variant name.
enum class RenderBackendType : std::uint8_t { Vulkan = 0, Dx12 = 1, Metal = 2, None = 3 };

inline RenderBackendType backend_type(const Device& device) {
  if (device.is_vulkan()) return RenderBackendType::Vulkan;
  if (device.is_dx12()) return RenderBackendType::Dx12;
  return RenderBackendType::None;
}

inline std::string_view backend_type_name(RenderBackendType type) {
  switch (type) {
    case RenderBackendType::Vulkan: return "Vulkan";
    case RenderBackendType::Dx12: return "Dx12";
    case RenderBackendType::Metal: return "Metal";
    case RenderBackendType::None: return "None";
  }
  return "None";
}

}  // namespace tavik_render_backend_api
