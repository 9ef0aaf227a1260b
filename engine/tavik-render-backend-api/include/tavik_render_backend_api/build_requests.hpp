#pragma once
// The request records acceleration-structure packets carry beyond the classic
// ones of acceleration_structure.hpp: bottom-level refits, partitioned top
// levels and cluster (CLAS) builds; and the placement of the scratch ranges of
// a batch of builds that share one scratch buffer, which both back ends use at
// replay. Records are plain values; copying clones the references.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_render_backend_api {

// A refit of `request.blas` with the geometry `request.build_info` describes;
// the result goes to `destination`, or back into `request.blas` when absent.
struct BottomLevelRefit {
  BottomLevelBuildRequest request;
  std::shared_ptr<BottomLevelAccelerationStructure> destination;  // may be null: in place
};

struct PartitionedTopLevelBuildRequest {
  std::shared_ptr<Buffer> ptlas;  // holds the partitioned structure
  PartitionedTopLevelDesc desc;
  std::shared_ptr<Buffer> src_infos;        // instance-operation records
  std::shared_ptr<Buffer> src_infos_count;  // u32 operation count, read by the GPU
  bool update = false;                      // update the existing structure instead of building anew
};

enum class ClasOpMode : std::uint8_t {
  // Results packed into `dst_implicit_data`, their addresses written to `dst_addresses_array`.
  ImplicitDestinations,
  // Results go to the addresses read from `dst_addresses_array`.
  ExplicitDestinations,
  // Only the result sizes are written, to `dst_sizes_array`.
  ComputeSizes,
};

// `src_infos` holds one input record per cluster; `src_infos_count` the u32
// number actually present; `cluster_count` the number of results the operation
// is sized for; `dst_addresses_array` one 64-bit address per result and
// `dst_sizes_array` one u32 size per result.
struct ClasBuildRequest {
  std::shared_ptr<ClusterAccelerationStructureBuildInfo> build_info;
  std::uint32_t cluster_count = 0;
  ClasOpMode op_mode = ClasOpMode::ImplicitDestinations;
  std::shared_ptr<Buffer> dst_implicit_data;
  std::shared_ptr<Buffer> src_infos;
  std::shared_ptr<Buffer> src_infos_count;
  std::shared_ptr<Buffer> dst_addresses_array;
  std::shared_ptr<Buffer> dst_sizes_array;  // may be null outside `ComputeSizes`
};

struct ClasTemplateBuildRequest {
  std::shared_ptr<ClusterAccelerationStructureBuildInfo> build_info;
  std::uint32_t cluster_count = 0;
  std::shared_ptr<Buffer> dst_implicit_data;
  std::shared_ptr<Buffer> src_infos;
  std::shared_ptr<Buffer> src_infos_count;
  std::shared_ptr<Buffer> dst_addresses_array;
};

// Instantiates templates; the fields mean what they mean for a build.
struct ClasInstantiateBuildRequest : ClasBuildRequest {};

struct ClusterBlasBuildRequest {
  std::shared_ptr<ClusterBottomLevelAccelerationStructure> cluster_blas;
  std::shared_ptr<ClusterAccelerationStructureBuildInfo> build_info;
  std::shared_ptr<Buffer> cluster_references;  // addresses of the clusters making up the structure
  std::shared_ptr<Buffer> src_infos;
  std::shared_ptr<Buffer> src_infos_count;
  std::shared_ptr<Buffer> dst_addresses_array;
  std::uint64_t src_infos_offset_bytes = 0;
  std::uint64_t src_infos_count_offset_bytes = 0;
  std::uint64_t dst_addresses_offset_bytes = 0;
};

// Field-by-field debug texts for logs, for example
// "BottomLevelRefit { request: BottomLevelBuildRequest { blas: ..., build_info: ... }, destination: None }".
std::string_view name_of(ClasOpMode mode);
std::string debug_text(const BottomLevelBuildRequest& request);
std::string debug_text(const TopLevelBuildRequest& request);
std::string debug_text(const OpacityMicromapArrayBuildRequest& request);
std::string debug_text(const BottomLevelRefit& refit);
std::string debug_text(const PartitionedTopLevelDesc& desc);
std::string debug_text(const PartitionedTopLevelBuildRequest& request);
std::string debug_text(const ClasBuildRequest& request);
std::string debug_text(const ClasTemplateBuildRequest& request);
std::string debug_text(const ClasInstantiateBuildRequest& request);
std::string debug_text(const ClusterBlasBuildRequest& request);
std::string debug_text(const ClasSizeRequirements& requirements);
std::string debug_text(const ClusterBlasSizeRequirements& requirements);

// One build's share of a scratch buffer.
struct ScratchRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend constexpr bool operator==(const ScratchRange&, const ScratchRange&) = default;
};

// Hands out the scratch ranges of the builds of one batch packet, in request
// order. Each range starts at the first multiple of the device's scratch
// alignment at or after the end of the previous one: both graphics APIs reject
// a build whose scratch address is not aligned, so packing the ranges back to
// back would break every build after one with an odd size.
class BatchScratchAllocator {
 public:
  // `alignment` is the device's minimum scratch-offset alignment (non-zero).
  BatchScratchAllocator(std::uint64_t scratch_size_in_bytes, std::uint64_t alignment);

  // The next range of `size` bytes. One that would end beyond the scratch
  // buffer ends the program with `overflow_message` (each back end has its own).
  ScratchRange take(std::uint64_t size, std::string_view overflow_message);

  // Scratch bytes a batch with these sizes needs at this alignment.
  static std::uint64_t required_size(std::span<const std::uint64_t> sizes, std::uint64_t alignment);

 private:
  std::uint64_t scratch_size_;
  std::uint64_t alignment_;
  std::uint64_t next_offset_ = 0;
};

}  // namespace tavik_render_backend_api
