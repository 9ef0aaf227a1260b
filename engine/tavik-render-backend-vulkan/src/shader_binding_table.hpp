#pragma once
// Shader binding tables of Vulkan ray-tracing pipelines: where the ray
// generation, miss and hit records go in the table's buffer, and the table's
// bytes, filled from the pipeline's shader-group handles. Used by
// `Device::create_shader_binding_table`; pure apart from the handle query.

#include <tavik_render_backend_api/device.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

class Pipeline;

struct ShaderBindingTableLayout {
  std::uint64_t record_stride = 0;  // max(handle size, handle alignment)
  api::SbtStrideData strides;       // start addresses are offsets into the table
  std::uint64_t size_in_bytes = 0;
};

// Ray generation at 0, then the misses, then the hit groups, each table at a
// multiple of `base_alignment` (zero ends the program); no callables.
ShaderBindingTableLayout shader_binding_table_layout(std::uint32_t handle_size, std::uint32_t handle_alignment,
                                                     std::uint32_t base_alignment, std::uint32_t miss_count,
                                                     std::uint32_t hit_group_count);

// The table: each chosen group's handle at its record. A group index beyond
// the pipeline's groups ends the program.
std::vector<std::byte> shader_binding_table_bytes(const DeviceFunctions& device, const Pipeline& pipeline,
                                                  const ShaderBindingTableLayout& layout,
                                                  const api::ShaderBindingTableRecords& records);

}  // namespace tavik_render_backend_vulkan
