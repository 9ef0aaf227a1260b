#pragma once
// Ray-tracing objects a `Device` hands out: opacity-micromap arrays, bottom-
// and top-level acceleration structures with their build descriptions, the
// compacted-size read-back and the cluster objects (Vulkan only); the GPU
// instance record top-level builds read; and the classic build requests that
// acceleration-structure packets carry. Objects are shared and keep their
// buffers and inputs alive.

#include <tavik_render_backend_api_types/build_flags.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_render_backend_api/backend_object.hpp"
#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/handle.hpp"

namespace tavik_render_backend_api {

using tavik_render_backend_api_types::BuildFlags;

// The memory a build needs.
struct AccelerationStructureSizeInfo {
  std::uint64_t acceleration_structure_size_in_bytes = 0;
  std::uint64_t scratch_size_in_bytes = 0;        // of a full build
  std::uint64_t refit_scratch_size_in_bytes = 0;  // of an update
  friend constexpr bool operator==(const AccelerationStructureSizeInfo&,
                                   const AccelerationStructureSizeInfo&) = default;
};

struct ClasSizeRequirements {
  std::uint64_t acceleration_structure_size_in_bytes = 0;
  std::uint64_t scratch_size_in_bytes = 0;
  friend constexpr bool operator==(const ClasSizeRequirements&, const ClasSizeRequirements&) = default;
};

struct ClusterBlasSizeRequirements {
  std::uint64_t acceleration_structure_size_in_bytes = 0;
  std::uint64_t scratch_size_in_bytes = 0;
  friend constexpr bool operator==(const ClusterBlasSizeRequirements&, const ClusterBlasSizeRequirements&) = default;
};

// One instance of a top-level build, in the 64-byte little-endian layout both
// graphics APIs read.
struct TlasInstance {
  std::array<float, 12> transform{};                                        // 3 rows × 4 columns, row-major
  std::uint32_t instance_id_and_mask = 0;                                   // bits 0-23 id, 24-31 mask
  std::uint32_t instance_shader_binding_table_record_offset_and_flags = 0;  // bits 0-23 offset, 24-31 flags
  std::uint64_t gpu_address = 0;                                            // of the bottom-level structure

  // Keeps the low 24 bits of the id and the offset. A zero mask ends the program:
  // the instance could never be hit.
  static TlasInstance make(const std::array<float, 12>& transform, std::uint32_t instance_id, std::uint8_t mask,
                           std::uint32_t record_offset, std::uint8_t flags, std::uint64_t gpu_address);

  std::uint32_t instance_id() const { return instance_id_and_mask & 0xFFFFFF; }
  std::uint8_t mask() const { return static_cast<std::uint8_t>(instance_id_and_mask >> 24); }
  std::uint32_t record_offset() const { return instance_shader_binding_table_record_offset_and_flags & 0xFFFFFF; }
  std::uint8_t flags() const {
    return static_cast<std::uint8_t>(instance_shader_binding_table_record_offset_and_flags >> 24);
  }
};
static_assert(sizeof(TlasInstance) == 64);

class OpacityMicromapArray : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual void set_debug_name(std::string_view name) = 0;
};

class OpacityMicromapBuildInfo : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual AccelerationStructureSizeInfo build_sizes() const = 0;
};

class BottomLevelAccelerationStructure : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual void set_debug_name(std::string_view name) = 0;
  // The structure's GPU address; for a host build (Vulkan) the native handle.
  virtual std::uint64_t gpu_address(bool host_build) const = 0;
  virtual std::shared_ptr<Buffer> buffer() const = 0;
};

class TopLevelAccelerationStructure : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual RenderResourceHandle render_handle() const = 0;
  virtual std::shared_ptr<Buffer> buffer() const = 0;
};

class BottomLevelBuildInfo : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual AccelerationStructureSizeInfo build_sizes() const = 0;
  virtual std::vector<std::shared_ptr<Geometry>> geometries() const = 0;
  virtual bool is_host_build() const = 0;
  // The same build with `acceleration_structure_size_in_bytes` replaced: the
  // description of a compacted structure.
  virtual std::shared_ptr<BottomLevelBuildInfo> with_value(std::uint64_t size_in_bytes) const = 0;
};

class TopLevelBuildInfo : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual AccelerationStructureSizeInfo build_sizes() const = 0;
  virtual std::uint32_t instance_count() const = 0;
  // The buffer of `TlasInstance` records.
  virtual std::shared_ptr<Buffer> instance_buffer() const = 0;
  virtual bool is_host_build() const = 0;
  virtual std::shared_ptr<TopLevelBuildInfo> with_value(std::uint64_t size_in_bytes) const = 0;
};

class AccelerationStructurePropertiesReadback : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  // Structures whose compacted sizes it reads back.
  virtual std::uint32_t count() const = 0;
  // A buffer holding `count` 64-bit sizes once the encoder's work has completed.
  virtual std::shared_ptr<Buffer> record_readback(Device& device, DmaCommandEncoder& encoder) = 0;
};

class ClusterAccelerationStructure : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual void set_debug_name(std::string_view name) = 0;
  virtual std::shared_ptr<Buffer> buffer() const = 0;
};

class ClusterBottomLevelAccelerationStructure : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual void set_debug_name(std::string_view name) = 0;
  virtual std::uint64_t gpu_address() const = 0;
  virtual std::shared_ptr<Buffer> buffer() const = 0;
};

class ClusterAccelerationStructureBuildInfo : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual ClasSizeRequirements build_sizes() const = 0;
};

// The bottom-level variant made by the cluster bottom-level build-info operations.
class ClusterBottomLevelBuildInfo : public ClusterAccelerationStructureBuildInfo {
 public:
  virtual ClusterBlasSizeRequirements blas_build_sizes() const = 0;
  virtual std::uint32_t acceleration_structure_count() const = 0;
  virtual std::uint32_t max_total_cluster_references() const = 0;
  virtual std::uint32_t max_cluster_references_count() const = 0;
};

struct BottomLevelBuildRequest {
  std::shared_ptr<BottomLevelAccelerationStructure> blas;  // the structure to build
  std::shared_ptr<BottomLevelBuildInfo> build_info;
};

struct TopLevelBuildRequest {
  std::shared_ptr<TopLevelAccelerationStructure> tlas;
  std::shared_ptr<TopLevelBuildInfo> build_info;
};

struct OpacityMicromapArrayBuildRequest {
  std::shared_ptr<OpacityMicromapArray> omm;
  std::shared_ptr<OpacityMicromapBuildInfo> build_info;
};

struct PartitionedTopLevelDesc {
  BuildFlags flags = BuildFlags::None;
  std::uint32_t instance_count = 0;
  std::uint32_t partition_count = 0;
  std::uint32_t max_instance_per_partition_count = 0;
  std::uint32_t max_instance_in_global_partition_count = 0;
  friend constexpr bool operator==(const PartitionedTopLevelDesc&, const PartitionedTopLevelDesc&) = default;
};

}  // namespace tavik_render_backend_api
