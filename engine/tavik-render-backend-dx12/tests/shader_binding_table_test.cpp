// Shader binding tables: where the ray-generation, hit-group and miss records
// lie, and which identifier each record holds.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "shader_binding_table.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// Identifier i is 32 bytes of the value i + 1, so a zero record is padding.
std::vector<ShaderIdentifier> identifiers(std::size_t count) {
  std::vector<ShaderIdentifier> list(count);
  // Five identifiers hold the bytes 1 to 5, so no two are alike and none can be mistaken for
  // zeroed space. This works for up to 255 identifiers.
  for (std::size_t i = 0; i < count; ++i) list[i].fill(static_cast<std::byte>(i + 1));
  return list;
}

TEST(Dx12ShaderBindingTable, TablesLieAtTheirOffsetsAndThePaddingStaysZero) {
  struct Case {
    std::vector<std::uint32_t> hit_groups;
    std::vector<std::uint32_t> misses;
    std::uint64_t miss_start;
    std::uint64_t size;
  };
  // Records take 32 bytes, and tables start and end on multiples of 64. In the fourth case three
  // hit groups run from 64 to 160, so the misses start at 192, and two of them end at 256. Without
  // any hit groups the misses start at 64.
  const std::array<Case, 5> cases{{
      {{}, {}, 64, 64},
      {{2}, {1}, 128, 192},
      {{1, 2}, {3}, 128, 192},
      {{3, 2, 1}, {0, 4}, 192, 256},
      {{}, {1, 2, 3}, 64, 192},
  }};
  const auto list = identifiers(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} hit groups, {} misses", c.hit_groups.size(), c.misses.size()));
    api::ShaderBindingTableRecords records;
    // The last of the five identifiers, so a table that ignored the entry and used the first would
    // be noticed.
    records.ray_generation_entry = 4;
    records.hit_group_entries = c.hit_groups;
    records.miss_entries = c.misses;
    const ShaderBindingTableContents table = shader_binding_table_contents(list, records);
    api::SbtStrideData expected;
    expected.ray_generation_shader_record_size_in_bytes = 32;
    // The hit group address stays 64 even when that table is empty; only its size becomes zero.
    expected.hit_group_table_start_address = 64;
    expected.hit_group_table_size_in_bytes = 32 * c.hit_groups.size();
    expected.hit_group_table_stride_in_bytes = 32;
    expected.miss_shader_table_start_address = c.miss_start;
    expected.miss_shader_table_size_in_bytes = 32 * c.misses.size();
    expected.miss_shader_table_stride_in_bytes = 32;
    EXPECT_EQ(table.layout.strides, expected);
    EXPECT_EQ(table.layout.size_in_bytes, c.size);
    ASSERT_EQ(table.bytes.size(), c.size);
    // The identifier index each record should hold, -1 for padding.
    std::vector<int> wanted(c.size / 32, -1);
    // Record 0 is the ray-generation shader and record 1 its padding, so the hit groups begin at
    // record 64 / 32 = 2.
    wanted[0] = 4;
    for (std::size_t i = 0; i < c.hit_groups.size(); ++i) wanted[2 + i] = static_cast<int>(c.hit_groups[i]);
    for (std::size_t i = 0; i < c.misses.size(); ++i) wanted[c.miss_start / 32 + i] = static_cast<int>(c.misses[i]);
    for (std::size_t r = 0; r < wanted.size(); ++r) {
      // Adding one maps index 4 to the byte 5 and the padding mark -1 to 0, so one comparison
      // serves both.
      const auto value = static_cast<std::byte>(wanted[r] + 1);
      for (std::size_t b = 0; b < 32; ++b) ASSERT_EQ(table.bytes[r * 32 + b], value) << "record " << r << " byte " << b;
    }
  }
}

TEST(Dx12ShaderBindingTableDeathTest, AnIndexPastThePipelinesIdentifiersEndsTheProgram) {
  api::ShaderBindingTableRecords records;
  // Two identifiers allow the indices 0 and 1, so 2 is the first one out of range.
  records.miss_entries = {2};
  EXPECT_DEATH(shader_binding_table_contents(identifiers(2), records), "index out of bounds");
  // Even with no hit groups or misses there is a ray-generation entry to look up, which fails on
  // an empty list.
  EXPECT_DEATH(shader_binding_table_contents({}, api::ShaderBindingTableRecords{}), "index out of bounds");
}

}  // namespace
}  // namespace tavik_render_backend_dx12
