/*
 * Plans a shader binding table's layout, then builds its bytes on the CPU from the pipeline's
 * shader-group handles. The layout step is plain arithmetic on sizes and counts, and the byte step
 * takes its result, so both must be given the same numbers of miss and hit entries. Start
 * addresses stay relative to the table's beginning.
 */
#include "shader_binding_table.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <cstring>

#include "acceleration_structures.hpp"
#include "pipeline.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

ShaderBindingTableLayout shader_binding_table_layout(std::uint32_t handle_size, std::uint32_t handle_alignment,
                                                     std::uint32_t base_alignment, std::uint32_t miss_count,
                                                     std::uint32_t hit_group_count) {
  // With handles of 32 bytes aligned to 32, a base alignment of 64, 2 misses and 3 hit groups, the
  // stride is 32, misses start at 64, hit groups at 128, and the end at 224 rounds up to 256.
  const std::uint64_t stride = std::max(handle_size, handle_alignment);
  const auto round_up = [&](std::uint64_t value) { return align_scratch(value, base_alignment); };
  ShaderBindingTableLayout layout;
  layout.record_stride = stride;
  api::SbtStrideData& s = layout.strides;
  s.ray_generation_shader_record_start_address = 0;
  s.ray_generation_shader_record_size_in_bytes = stride;
  s.miss_shader_table_start_address = round_up(stride);
  s.miss_shader_table_size_in_bytes = stride * miss_count;
  s.miss_shader_table_stride_in_bytes = stride;
  s.hit_group_table_start_address = round_up(s.miss_shader_table_start_address + s.miss_shader_table_size_in_bytes);
  s.hit_group_table_size_in_bytes = stride * hit_group_count;
  s.hit_group_table_stride_in_bytes = stride;
  layout.size_in_bytes = round_up(s.hit_group_table_start_address + s.hit_group_table_size_in_bytes);
  return layout;
}

std::vector<std::byte> shader_binding_table_bytes(const DeviceFunctions& device, const Pipeline& pipeline,
                                                  const ShaderBindingTableLayout& layout,
                                                  const api::ShaderBindingTableRecords& records) {
  const std::uint64_t stride = layout.record_stride;
  const std::uint32_t group_count = pipeline.group_count();
  std::vector<std::byte> handles(group_count * stride);
  if (const VkResult result = device.vkGetRayTracingShaderGroupHandlesKHR(device.device, pipeline.handle(), 0,
                                                                          group_count, handles.size(), handles.data());
      result != VK_SUCCESS) {
    vulkan_call_failed("vkGetRayTracingShaderGroupHandlesKHR", result);
  }
  // Zero filling gives the padding between the aligned tables a defined value, since only the
  // records are written below.
  std::vector<std::byte> table(layout.size_in_bytes, std::byte{0});
  const auto place = [&](std::uint32_t group, std::uint64_t offset) {
    // This check bounds the read from the handles only; the write offset relies on the layout
    // having been made for at least as many entries as the records hold.
    if (group >= group_count) tavik_foundation::panic_index_out_of_bounds(group, group_count);
    std::memcpy(table.data() + offset, handles.data() + group * stride, stride);
  };
  const api::SbtStrideData& s = layout.strides;
  place(records.ray_generation_entry, s.ray_generation_shader_record_start_address);
  // The position in miss_entries is the miss index that shaders trace with, while the value stored
  // there is the pipeline's group number.
  for (std::size_t k = 0; k < records.miss_entries.size(); ++k) {
    place(records.miss_entries[k], s.miss_shader_table_start_address + k * stride);
  }
  for (std::size_t k = 0; k < records.hit_group_entries.size(); ++k) {
    place(records.hit_group_entries[k], s.hit_group_table_start_address + k * stride);
  }
  return table;
}

}  // namespace tavik_render_backend_vulkan
