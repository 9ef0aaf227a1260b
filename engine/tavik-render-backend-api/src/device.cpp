/*
 * Creates acceleration structures together with the memory and build info they need, lays out
 * shader binding tables, and keeps a small per-format lookup of texture support. A structure with
 * build info is made in a fixed order: the build info first, because it yields the byte size, then
 * a backing buffer of that size, then the structure that takes the buffer over. Raw instance bytes
 * are first put in a buffer and then follow the same path. The host_build flag is passed down the
 * whole chain, so the buffers and the build info agree on who performs the build.
 */
#include "tavik_render_backend_api/device.hpp"

#include <algorithm>

namespace tavik_render_backend_api {
namespace {

// Rounds up to a multiple and leaves exact multiples alone: 100 with alignment 64 gives (100 + 63)
// / 64 * 64 = 128, and 128 stays 128. The division also works for alignments that are not powers
// of two, but alignment must not be 0.
constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

MemoryLocation acceleration_structure_location(bool host_build) {
  // Host builds write the structure from the CPU, so it must be mapped.
  return host_build ? MemoryLocation::GpuToCpu : MemoryLocation::GpuOnly;
}

}  // namespace

// Replaces the support of a format that is already present, so inserting twice keeps one entry and
// the later value wins.
void FormatSupportTable::insert(MustQuerySupportFormat format, TextureFormatSupport support) {
  const auto found =
      std::ranges::find(entries_, format, &std::pair<MustQuerySupportFormat, TextureFormatSupport>::first);
  if (found != entries_.end()) {
    found->second = support;
  } else {
    entries_.emplace_back(format, support);
  }
}

// A format that was never inserted panics instead of reading as unsupported, so the table must be
// filled before it is queried.
TextureFormatSupport FormatSupportTable::get(MustQuerySupportFormat format) const {
  const auto found =
      std::ranges::find(entries_, format, &std::pair<MustQuerySupportFormat, TextureFormatSupport>::first);
  if (found == entries_.end()) tavik_panic("no entry found for key");
  return found->second;
}

// Packs one ray generation record, the hit groups and the miss records in that order, each table
// starting at a multiple of table_alignment. With 32-byte records, alignment 64, 3 hit groups and
// 2 miss shaders, the hit table starts at 64 and holds 96 bytes, the miss table starts at 64 + 128
// = 192 and holds 64, and the whole is 256 bytes.
ShaderBindingTableLayout layout_shader_binding_table(std::uint64_t record_size, std::uint64_t table_alignment,
                                                     std::uint32_t hit_group_count, std::uint32_t miss_count) {
  ShaderBindingTableLayout layout;
  SbtStrideData& s = layout.strides;
  s.ray_generation_shader_record_start_address = 0;
  s.ray_generation_shader_record_size_in_bytes = record_size;
  s.hit_group_table_start_address = align_up(record_size, table_alignment);
  s.hit_group_table_size_in_bytes = record_size * hit_group_count;
  // The stride is the unrounded record size, so only table starts are aligned here; record_size
  // must already meet any alignment that single records need.
  s.hit_group_table_stride_in_bytes = record_size;
  s.miss_shader_table_start_address =
      s.hit_group_table_start_address + align_up(s.hit_group_table_size_in_bytes, table_alignment);
  s.miss_shader_table_size_in_bytes = record_size * miss_count;
  s.miss_shader_table_stride_in_bytes = record_size;
  layout.size_in_bytes =
      s.miss_shader_table_start_address + align_up(s.miss_shader_table_size_in_bytes, table_alignment);
  return layout;
}

// Relies on not_implemented never returning, since no value is produced after it.
AccelerationStructureSizeInfo Device::partitioned_top_level_build_sizes(const PartitionedTopLevelDesc&) {
  not_implemented("partitioned acceleration structures are not supported on this backend");
}

std::shared_ptr<TopLevelAccelerationStructure> Device::create_partitioned_top_level_acceleration_structure(
    std::string_view, const PartitionedTopLevelDesc&, std::shared_ptr<Buffer> buffer) {
  buffer.reset();
  not_implemented("partitioned acceleration structures are not supported on this backend");
}

std::pair<std::shared_ptr<BottomLevelAccelerationStructure>, std::shared_ptr<BottomLevelBuildInfo>>
Device::create_bottom_level_acceleration_structure_with_build_info(
    bool host_build, BuildFlags flags, std::span<const std::shared_ptr<Geometry>> geometries, std::string_view name) {
  auto build_info = create_bottom_level_build_info(flags, geometries, host_build);
  auto buffer =
      create_buffer(fmt::format("{}-buffer", name), build_info->build_sizes().acceleration_structure_size_in_bytes,
                    {acceleration_structure_location(host_build), BufferUsage::AccelerationStructure});
  auto blas = create_bottom_level_acceleration_structure(name, std::move(buffer));
  return {std::move(blas), std::move(build_info)};
}

std::pair<std::shared_ptr<TopLevelAccelerationStructure>, std::shared_ptr<TopLevelBuildInfo>>
Device::create_top_level_acceleration_structure_with_instances(bool host_build, BuildFlags flags,
                                                               std::span<const std::byte> instance_bytes,
                                                               std::uint32_t instance_count, std::string_view name) {
  // A short byte list would leave the build reading instances past the data.
  TAVIK_ASSERT_EQ(instance_bytes.size(), std::size_t{instance_count} * sizeof(TlasInstance),
                  "instance bytes must hold {} records of {} bytes", instance_count, sizeof(TlasInstance));
  auto instance_buffer =
      create_buffer_with_data(fmt::format("{}-instances-buffer", name),
                              {acceleration_structure_location(host_build), BufferUsage::Storage}, instance_bytes);
  return create_top_level_acceleration_structure_with_build_info(host_build, flags, std::move(instance_buffer),
                                                                 instance_count, name);
}

std::pair<std::shared_ptr<TopLevelAccelerationStructure>, std::shared_ptr<TopLevelBuildInfo>>
Device::create_top_level_acceleration_structure_with_build_info(bool host_build, BuildFlags flags,
                                                                std::shared_ptr<Buffer> instance_buffer,
                                                                std::uint32_t instance_count, std::string_view name) {
  // The instance buffer is handed over to the build info, so it must not be used below this call.
  auto build_info = create_top_level_build_info(flags, std::move(instance_buffer), instance_count, host_build);
  auto buffer =
      create_buffer(fmt::format("{}-buffer", name), build_info->build_sizes().acceleration_structure_size_in_bytes,
                    {acceleration_structure_location(host_build), BufferUsage::AccelerationStructure});
  auto tlas = create_top_level_acceleration_structure(name, std::move(buffer));
  return {std::move(tlas), std::move(build_info)};
}

}  // namespace tavik_render_backend_api
