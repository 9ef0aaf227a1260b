#pragma once
// Vulkan acceleration structures: the geometry object, bottom- and top-level
// build informations (with their build sizes), the structures themselves, the
// compacted-size read-back, opacity-micromap arrays with their build
// information and geometry links, and the per-build Vulkan arrays that the
// command buffer's acceleration-structure replay hands to
// vkCmdBuildAccelerationStructuresKHR. Made by the `Device`; every object is
// immutable after creation and shared between threads by reference counting.
// A structure owns its VkAccelerationStructureKHR and keeps its backing buffer.

#include <tavik_render_backend_api/acceleration_structure.hpp>
#include <tavik_render_backend_api/geometry.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_render_backend_api/opacity_micromap.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

class Buffer;
class DescriptorPool;
class QueryPool;

VkBuildAccelerationStructureFlagsKHR vk_build_flags(api::BuildFlags flags);
VkGeometryFlagsKHR vk_geometry_flags(api::GeometryFlags flags);
VkFormat vk_vertex_format(api::VertexFormat format);
VkIndexType vk_index_type(std::optional<api::IndexFormat> format);
VkAccelerationStructureBuildTypeKHR vk_build_type(api::BuildLocation location);
// `size` rounded up to a multiple of `alignment`; a zero alignment ends the program.
std::uint64_t align_scratch(std::uint64_t size, std::uint64_t alignment);

// A backing buffer of this back end; another back end's ends the program.
Buffer& vk_buffer(const std::shared_ptr<api::Buffer>& buffer);

// What size computations read of the device.
struct AccelerationStructureContext {
  std::shared_ptr<const DeviceFunctions> device;
  std::uint64_t scratch_alignment = 0;  // minAccelerationStructureScratchOffsetAlignment
};

class OpacityMicromapArray final : public api::OpacityMicromapArray {
 public:
  // Over the whole of `buffer`; a failed creation ends the program.
  OpacityMicromapArray(std::shared_ptr<const DeviceFunctions> device, std::shared_ptr<api::Buffer> buffer);
  ~OpacityMicromapArray() override;
  OpacityMicromapArray(const OpacityMicromapArray&) = delete;
  OpacityMicromapArray& operator=(const OpacityMicromapArray&) = delete;

  std::string debug_text() const override;
  void set_debug_name(std::string_view) override {}
  VkAccelerationStructureKHR handle() const { return handle_; }
  Buffer& buffer() const;

 private:
  std::shared_ptr<const DeviceFunctions> device_;
  std::shared_ptr<api::Buffer> buffer_;
  VkAccelerationStructureKHR handle_ = VK_NULL_HANDLE;
};

class OpacityMicromapBuildInfo final : public api::OpacityMicromapBuildInfo {
 public:
  // Asks the device for the sizes of one array build of `desc`.
  OpacityMicromapBuildInfo(const AccelerationStructureContext& context, api::BuildFlags flags,
                           const api::OpacityMicromapInputDesc& desc);

  std::string debug_text() const override;
  api::AccelerationStructureSizeInfo build_sizes() const override { return build_sizes_; }
  VkBuildAccelerationStructureFlagsKHR flags() const { return flags_; }
  const std::vector<api::OpacityMicromapHistogramEntry>& histogram_entries() const { return histogram_entries_; }
  const std::shared_ptr<api::Buffer>& input_buffer() const { return input_buffer_; }
  const std::shared_ptr<api::Buffer>& per_omm_descs_buffer() const { return per_omm_descs_buffer_; }

 private:
  std::vector<api::OpacityMicromapHistogramEntry> histogram_entries_;
  std::shared_ptr<api::Buffer> input_buffer_;
  std::shared_ptr<api::Buffer> per_omm_descs_buffer_;
  api::AccelerationStructureSizeInfo build_sizes_;
  VkBuildAccelerationStructureFlagsKHR flags_ = 0;
};

// What a geometry's link to an opacity-micromap array holds.
struct OpacityMicromapLink {
  std::shared_ptr<api::Buffer> index_buffer;
  std::shared_ptr<OpacityMicromapArray> omm_array;
  std::uint32_t base_index = 0;
  api::IndexFormat index_format = api::IndexFormat::Uint32;
};

// The link a geometry keeps of an attachment; nothing without one.
std::optional<OpacityMicromapLink> opacity_micromap_link(const api::OpacityMicromapAttachment* attachment);

class Geometry final : public api::Geometry {
 public:
  struct Triangles {
    std::shared_ptr<api::Buffer> vertex_buffer;
    std::shared_ptr<api::Buffer> index_buffer;      // may be null
    std::shared_ptr<api::Buffer> transform_buffer;  // may be null
  };
  struct Aabbs {
    std::shared_ptr<api::Buffer> aabb_buffer;
  };

  Geometry(Triangles buffers, const api::TriangleGeometryCreateDesc& desc, std::optional<OpacityMicromapLink> link);
  Geometry(Aabbs buffers, const api::AabbGeometryCreateDesc& desc);

  std::string debug_text() const override;
  const api::GeometryDesc& desc() const override { return desc_; }
  const std::optional<OpacityMicromapLink>& opacity_micromap() const { return link_; }
  api::BuildLocation build_location() const;

  // The Vulkan description; `link_chain` (the micromap link structure, or
  // null) goes into the triangle data's extension chain. An AABB geometry
  // with a link ends the program.
  VkAccelerationStructureGeometryKHR geometry_desc(void* link_chain) const;
  VkAccelerationStructureBuildRangeInfoKHR range_info() const;

 private:
  std::variant<Triangles, Aabbs> buffers_;
  api::GeometryDesc desc_;
  std::optional<OpacityMicromapLink> link_;
};

class BottomLevelBuildInfo final : public api::BottomLevelBuildInfo {
 public:
  // Asks the device for the sizes of a build of `geometries`.
  static std::shared_ptr<BottomLevelBuildInfo> create(const AccelerationStructureContext& context,
                                                      api::BuildFlags flags,
                                                      std::vector<std::shared_ptr<Geometry>> geometries,
                                                      api::BuildLocation location);
  BottomLevelBuildInfo(std::vector<std::shared_ptr<Geometry>> geometries, api::AccelerationStructureSizeInfo sizes,
                       VkBuildAccelerationStructureFlagsKHR flags, api::BuildLocation location)
      : geometries_(std::move(geometries)), build_sizes_(sizes), flags_(flags), location_(location) {}

  std::string debug_text() const override;
  api::AccelerationStructureSizeInfo build_sizes() const override { return build_sizes_; }
  std::vector<std::shared_ptr<api::Geometry>> geometries() const override;
  bool is_host_build() const override { return location_ == api::BuildLocation::Host; }
  std::shared_ptr<api::BottomLevelBuildInfo> with_value(std::uint64_t size_in_bytes) const override;

  const std::vector<std::shared_ptr<Geometry>>& vk_geometries() const { return geometries_; }
  VkBuildAccelerationStructureFlagsKHR flags() const { return flags_; }
  api::BuildLocation build_location() const { return location_; }
  bool has_opacity_micromaps() const;

 private:
  std::vector<std::shared_ptr<Geometry>> geometries_;
  api::AccelerationStructureSizeInfo build_sizes_;
  VkBuildAccelerationStructureFlagsKHR flags_ = 0;
  api::BuildLocation location_ = api::BuildLocation::Device;
};

class TopLevelBuildInfo final : public api::TopLevelBuildInfo {
 public:
  static std::shared_ptr<TopLevelBuildInfo> create(const AccelerationStructureContext& context, api::BuildFlags flags,
                                                   std::shared_ptr<api::Buffer> instance_buffer,
                                                   std::uint32_t instance_count, api::BuildLocation location);

  std::string debug_text() const override;
  api::AccelerationStructureSizeInfo build_sizes() const override { return build_sizes_; }
  std::uint32_t instance_count() const override { return range_info_.primitiveCount; }
  std::shared_ptr<api::Buffer> instance_buffer() const override { return instance_buffer_; }
  bool is_host_build() const override { return location_ == api::BuildLocation::Host; }
  std::shared_ptr<api::TopLevelBuildInfo> with_value(std::uint64_t size_in_bytes) const override;

  // Self-contained (no extension chain), so copies may be handed to Vulkan.
  const VkAccelerationStructureGeometryKHR& geometry_desc() const { return geometry_desc_; }
  const VkAccelerationStructureBuildRangeInfoKHR& range_info() const { return range_info_; }
  VkBuildAccelerationStructureFlagsKHR flags() const { return flags_; }
  api::BuildLocation build_location() const { return location_; }

 private:
  TopLevelBuildInfo() = default;
  std::shared_ptr<api::Buffer> instance_buffer_;
  VkAccelerationStructureGeometryKHR geometry_desc_{};
  VkAccelerationStructureBuildRangeInfoKHR range_info_{};
  api::AccelerationStructureSizeInfo build_sizes_;
  VkBuildAccelerationStructureFlagsKHR flags_ = 0;
  api::BuildLocation location_ = api::BuildLocation::Device;
};

inline constexpr std::string_view kPartitionedHandleMessage =
    "a partitioned top level has no VkAccelerationStructureKHR";

// One created structure over its backing buffer; destroys the handle on drop.
class AccelerationStructureData {
 public:
  // Over the whole buffer; a failed creation ends the program.
  AccelerationStructureData(std::shared_ptr<const DeviceFunctions> device, std::shared_ptr<api::Buffer> buffer,
                            VkAccelerationStructureTypeKHR type);
  ~AccelerationStructureData();
  AccelerationStructureData(const AccelerationStructureData&) = delete;
  AccelerationStructureData& operator=(const AccelerationStructureData&) = delete;

  // The native handle; null (a partitioned top level) ends the program.
  VkAccelerationStructureKHR handle() const;
  std::uint64_t device_address() const { return device_address_; }
  const std::shared_ptr<api::Buffer>& buffer() const { return buffer_; }
  std::string debug_text() const;

 private:
  std::shared_ptr<const DeviceFunctions> device_;
  std::shared_ptr<api::Buffer> buffer_;
  VkAccelerationStructureKHR handle_ = VK_NULL_HANDLE;
  std::uint64_t device_address_ = 0;
};

class BottomLevelAccelerationStructure final : public api::BottomLevelAccelerationStructure {
 public:
  BottomLevelAccelerationStructure(std::shared_ptr<const DeviceFunctions> device, std::shared_ptr<api::Buffer> buffer)
      : data_(std::move(device), std::move(buffer), VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR) {}

  std::string debug_text() const override { return "BottomLevel { " + data_.debug_text() + " }"; }
  void set_debug_name(std::string_view) override {}
  std::uint64_t gpu_address(bool host_build) const override;
  std::shared_ptr<api::Buffer> buffer() const override;
  const AccelerationStructureData& data() const { return data_; }

 private:
  AccelerationStructureData data_;
};

class TopLevelAccelerationStructure final : public api::TopLevelAccelerationStructure {
 public:
  // Binds the structure in the bindless pool.
  TopLevelAccelerationStructure(std::shared_ptr<const DeviceFunctions> device, std::shared_ptr<api::Buffer> buffer,
                                std::shared_ptr<DescriptorPool> descriptor_pool);
  ~TopLevelAccelerationStructure() override;
  TopLevelAccelerationStructure(const TopLevelAccelerationStructure&) = delete;
  TopLevelAccelerationStructure& operator=(const TopLevelAccelerationStructure&) = delete;

  std::string debug_text() const override { return "TopLevel { " + data_.debug_text() + " }"; }
  api::RenderResourceHandle render_handle() const override { return render_handle_; }
  std::shared_ptr<api::Buffer> buffer() const override;
  const AccelerationStructureData& data() const { return data_; }

 private:
  AccelerationStructureData data_;
  std::shared_ptr<DescriptorPool> descriptor_pool_;
  api::RenderResourceHandle render_handle_;
};

inline constexpr std::string_view kPropertiesQueryPoolName = "Acceleration Structure Properties Queue Pool";
inline constexpr std::string_view kPropertiesReadbackBufferName = "Acceleration Structure Properties Readback buffer";

class AccelerationStructurePropertiesReadback final : public api::AccelerationStructurePropertiesReadback {
 public:
  explicit AccelerationStructurePropertiesReadback(std::shared_ptr<api::QueryPool> query_pool)
      : query_pool_(std::move(query_pool)) {}

  std::string debug_text() const override;
  std::uint32_t count() const override;
  std::shared_ptr<api::Buffer> record_readback(api::Device& device, api::DmaCommandEncoder& encoder) override;
  QueryPool& query_pool() const;

 private:
  std::shared_ptr<api::QueryPool> query_pool_;
};

}  // namespace tavik_render_backend_vulkan
