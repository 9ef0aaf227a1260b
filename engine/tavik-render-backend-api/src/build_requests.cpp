#include "tavik_render_backend_api/build_requests.hpp"

#include <tavik_foundation/panic.hpp>

#include "debug_struct.hpp"

namespace tavik_render_backend_api {

namespace {
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}
}  // namespace

BatchScratchAllocator::BatchScratchAllocator(std::uint64_t scratch_size_in_bytes, std::uint64_t alignment)
    : scratch_size_(scratch_size_in_bytes), alignment_(alignment) {
  TAVIK_ASSERT(alignment > 0);
}

ScratchRange BatchScratchAllocator::take(std::uint64_t size, std::string_view overflow_message) {
  const std::uint64_t offset = align_up(next_offset_, alignment_);
  if (offset > scratch_size_ || size > scratch_size_ - offset) tavik_panic(overflow_message);
  next_offset_ = offset + size;
  return ScratchRange{offset, size};
}

std::uint64_t BatchScratchAllocator::required_size(std::span<const std::uint64_t> sizes, std::uint64_t alignment) {
  TAVIK_ASSERT(alignment > 0);
  std::uint64_t end = 0;
  for (const std::uint64_t size : sizes) end = align_up(end, alignment) + size;
  return end;
}

}  // namespace tavik_render_backend_api

namespace tavik_render_backend_api {

using detail::DebugStruct;

std::string_view name_of(ClasOpMode mode) {
  switch (mode) {
    case ClasOpMode::ImplicitDestinations: return "ImplicitDestinations";
    case ClasOpMode::ExplicitDestinations: return "ExplicitDestinations";
    case ClasOpMode::ComputeSizes: return "ComputeSizes";
  }
  return "<invalid ClasOpMode>";
}

std::string debug_text(const BottomLevelBuildRequest& request) {
  return DebugStruct("BottomLevelBuildRequest")
      .field("blas", request.blas)
      .field("build_info", request.build_info)
      .finish();
}

std::string debug_text(const TopLevelBuildRequest& request) {
  return DebugStruct("TopLevelBuildRequest")
      .field("tlas", request.tlas)
      .field("build_info", request.build_info)
      .finish();
}

std::string debug_text(const OpacityMicromapArrayBuildRequest& request) {
  return DebugStruct("OpacityMicromapArrayBuildRequest")
      .field("omm", request.omm)
      .field("build_info", request.build_info)
      .finish();
}

std::string debug_text(const BottomLevelRefit& refit) {
  return DebugStruct("BottomLevelRefit")
      .field("request", refit.request)
      .field("destination", refit.destination)
      .finish();
}

std::string debug_text(const PartitionedTopLevelDesc& desc) {
  return DebugStruct("PartitionedTopLevelDesc")
      .raw_field("flags", flags_text(desc.flags))
      .field("instance_count", desc.instance_count)
      .field("partition_count", desc.partition_count)
      .field("max_instance_per_partition_count", desc.max_instance_per_partition_count)
      .field("max_instance_in_global_partition_count", desc.max_instance_in_global_partition_count)
      .finish();
}

std::string debug_text(const PartitionedTopLevelBuildRequest& request) {
  return DebugStruct("PartitionedTopLevelBuildRequest")
      .field("ptlas", request.ptlas)
      .field("desc", request.desc)
      .field("src_infos", request.src_infos)
      .field("src_infos_count", request.src_infos_count)
      .field("update", request.update)
      .finish();
}

namespace {
std::string clas_request_text(std::string_view name, const ClasBuildRequest& request) {
  return DebugStruct(name)
      .field("build_info", request.build_info)
      .field("cluster_count", request.cluster_count)
      .raw_field("op_mode", name_of(request.op_mode))
      .field("dst_implicit_data", request.dst_implicit_data)
      .field("src_infos", request.src_infos)
      .field("src_infos_count", request.src_infos_count)
      .field("dst_addresses_array", request.dst_addresses_array)
      .field("dst_sizes_array", request.dst_sizes_array)
      .finish();
}
}  // namespace

std::string debug_text(const ClasBuildRequest& request) { return clas_request_text("ClasBuildRequest", request); }

std::string debug_text(const ClasInstantiateBuildRequest& request) {
  return clas_request_text("ClasInstantiateBuildRequest", request);
}

std::string debug_text(const ClasTemplateBuildRequest& request) {
  return DebugStruct("ClasTemplateBuildRequest")
      .field("build_info", request.build_info)
      .field("cluster_count", request.cluster_count)
      .field("dst_implicit_data", request.dst_implicit_data)
      .field("src_infos", request.src_infos)
      .field("src_infos_count", request.src_infos_count)
      .field("dst_addresses_array", request.dst_addresses_array)
      .finish();
}

std::string debug_text(const ClusterBlasBuildRequest& request) {
  return DebugStruct("ClusterBlasBuildRequest")
      .field("cluster_blas", request.cluster_blas)
      .field("build_info", request.build_info)
      .field("cluster_references", request.cluster_references)
      .field("src_infos", request.src_infos)
      .field("src_infos_count", request.src_infos_count)
      .field("dst_addresses_array", request.dst_addresses_array)
      .field("src_infos_offset_bytes", request.src_infos_offset_bytes)
      .field("src_infos_count_offset_bytes", request.src_infos_count_offset_bytes)
      .field("dst_addresses_offset_bytes", request.dst_addresses_offset_bytes)
      .finish();
}

std::string debug_text(const ClasSizeRequirements& requirements) {
  return DebugStruct("ClasSizeRequirements")
      .field("acceleration_structure_size_in_bytes", requirements.acceleration_structure_size_in_bytes)
      .field("scratch_size_in_bytes", requirements.scratch_size_in_bytes)
      .finish();
}

std::string debug_text(const ClusterBlasSizeRequirements& requirements) {
  return DebugStruct("ClusterBlasSizeRequirements")
      .field("acceleration_structure_size_in_bytes", requirements.acceleration_structure_size_in_bytes)
      .field("scratch_size_in_bytes", requirements.scratch_size_in_bytes)
      .finish();
}

}  // namespace tavik_render_backend_api
