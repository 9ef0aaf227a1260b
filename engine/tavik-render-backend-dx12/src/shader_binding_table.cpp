/*
 * Builds a shader binding table in memory. The layout is computed from the number of hit-group and
 * miss records, a zeroed buffer of that size is made, and the chosen identifiers are copied to
 * their offsets.
 */
#include "shader_binding_table.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>

namespace tavik_render_backend_dx12 {
namespace {

// Checks the index before use, as a span's own operator[] need not.
const ShaderIdentifier& identifier_at(std::span<const ShaderIdentifier> identifiers, std::uint32_t index) {
  if (index >= identifiers.size()) {
    TAVIK_PANIC("index out of bounds: the pipeline has {} shader identifiers but the index is {}", identifiers.size(),
                index);
  }
  return identifiers[index];
}

}  // namespace

api::ShaderBindingTableLayout shader_binding_table_layout(std::uint32_t hit_groups, std::uint32_t misses) {
  api::ShaderBindingTableLayout layout =
      api::layout_shader_binding_table(kShaderRecordSize, kShaderTableAlignment, hit_groups, misses);
  // The ray-generation record and its padding, then the hit groups padded to
  // an even count, end where the miss table starts.
  const std::uint64_t records_before_misses = hit_groups + hit_groups % 2 + 2;
  // For 3 hit groups: 3 + 1 + 2 = 6 records, so the misses must start at byte 192. The check ties
  // the shared layout function to the record positions expected here.
  TAVIK_ASSERT_EQ(records_before_misses * kShaderRecordSize, layout.strides.miss_shader_table_start_address);
  return layout;
}

ShaderBindingTableContents shader_binding_table_contents(std::span<const ShaderIdentifier> identifiers,
                                                         const api::ShaderBindingTableRecords& records) {
  ShaderBindingTableContents contents;
  contents.layout = shader_binding_table_layout(static_cast<std::uint32_t>(records.hit_group_entries.size()),
                                                static_cast<std::uint32_t>(records.miss_entries.size()));
  // Zeroing first means the padding records need no writes of their own.
  contents.bytes.assign(contents.layout.size_in_bytes, std::byte{0});
  const auto put = [&](std::uint64_t offset, std::uint32_t index) {
    const ShaderIdentifier& identifier = identifier_at(identifiers, index);
    std::copy(identifier.begin(), identifier.end(), contents.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  // Written whatever the other counts are, so `identifiers` must hold at least this entry.
  put(0, records.ray_generation_entry);
  for (std::size_t i = 0; i < records.hit_group_entries.size(); ++i) {
    // With 3 hit groups the records go to 64, 96 and 128, and 160 stays zero. The same identifier
    // may be chosen for several records; each gets its own copy.
    put(contents.layout.strides.hit_group_table_start_address + i * kShaderRecordSize, records.hit_group_entries[i]);
  }
  for (std::size_t i = 0; i < records.miss_entries.size(); ++i) {
    put(contents.layout.strides.miss_shader_table_start_address + i * kShaderRecordSize, records.miss_entries[i]);
  }
  return contents;
}

}  // namespace tavik_render_backend_dx12
