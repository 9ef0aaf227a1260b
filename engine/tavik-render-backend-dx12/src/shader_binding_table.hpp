#pragma once
// The bytes of a shader binding table built from a ray-tracing pipeline's
// shader identifiers: 32-byte records, the ray-generation record at 0 (the
// second record left zero), the hit groups from 64 and the misses from the
// next multiple of 64, the whole padded to an even number of records. No
// callable table. This device runs no ray-tracing pipelines, so only the
// layout is in use here; plain functions, any thread.

#include <tavik_render_backend_api/device.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

inline constexpr std::uint64_t kShaderRecordSize = 32;
inline constexpr std::uint64_t kShaderTableAlignment = 64;

using ShaderIdentifier = std::array<std::byte, kShaderRecordSize>;

struct ShaderBindingTableContents {
  api::ShaderBindingTableLayout layout;
  std::vector<std::byte> bytes;  // layout.size_in_bytes of them
};

// Where each table lies for `hit_groups` hit-group and `misses` miss records.
api::ShaderBindingTableLayout shader_binding_table_layout(std::uint32_t hit_groups, std::uint32_t misses);

// The table for the records chosen from `identifiers`; an index past the end
// of `identifiers` (or any index into an empty list) ends the program.
ShaderBindingTableContents shader_binding_table_contents(std::span<const ShaderIdentifier> identifiers,
                                                         const api::ShaderBindingTableRecords& records);

}  // namespace tavik_render_backend_dx12
