/*
 * Feeds small hand-written cluster records to `ClusterGroupTable::build` and checks the per-group
 * columns, the parent values and the child lists that come out. Record lists that do not form one
 * run of slots per group must end the process with a message naming the group. The half-float
 * widening behind the parent errors is also checked by itself, at the edges of its range.
 */
#include "tavik_model_api/packed_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using tavik_model_api::ClusterBounds;
using tavik_model_api::ClusterGroupTable;
using tavik_model_api::ClusterRecord;
using tavik_model_api::half_to_float;
using tavik_model_api::kNoChildGroup;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// `error` takes raw half-float bits, not a number. One tag byte fills the whole bounds, so a test
// can tell whose bounds were copied.
ClusterRecord cluster(std::uint32_t ref, std::uint32_t group, std::uint32_t child = kNoChildGroup,
                      std::uint16_t error = 0, std::uint8_t bounds_tag = 0) {
  ClusterRecord record;
  record.cluster_ref = ref;
  record.group = group;
  record.child_group = child;
  record.error = error;
  record.bounds.fill(bounds_tag);
  return record;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PackedPages, TwoGroupExample) {
  // The last cluster naming group 0 as its child decides its parent error and bounds.
  const std::vector<ClusterRecord> records = {cluster(0x0100, 0), cluster(0x0101, 0), cluster(0x0200, 1, 0, 0x3C00, 7),
                                              cluster(0x0201, 1, 0, 0x4000, 9)};
  const ClusterGroupTable table = ClusterGroupTable::build(records);

  // Stops the test on a mismatch, since the lines below index the columns directly.
  ASSERT_EQ(table.group_count(), 2U);
  EXPECT_THAT(table.page, ElementsAre(1U, 2U));
  EXPECT_THAT(table.first_ref, ElementsAre(0x100U, 0x200U));
  EXPECT_THAT(table.cluster_count, ElementsAre(2U, 2U));
  // 0x4000 widens to 2.0. No cluster names group 1 as its child, so it keeps infinity and zeroed
  // bounds.
  EXPECT_THAT(table.parent_error, ElementsAre(2.0F, kInf));
  ClusterBounds nine;
  nine.fill(9);
  EXPECT_EQ(table.parent_bounds[0], nine);
  EXPECT_EQ(table.parent_bounds[1], ClusterBounds{});
  // Group g owns the children from offsets[g] up to offsets[g + 1], hence three offsets for two
  // groups. Both clusters of group 1 name group 0, which is listed once.
  EXPECT_THAT(table.child_lists.offsets, ElementsAre(0U, 0U, 1U));
  EXPECT_THAT(table.child_lists.children, ElementsAre(0U));
  EXPECT_THAT(table.children(0), IsEmpty());
  EXPECT_THAT(table.children(1), ElementsAre(0U));
}

TEST(PackedPages, NoRecordsGiveOnlyTheClosingOffset) {
  const ClusterGroupTable table = ClusterGroupTable::build({});
  EXPECT_EQ(table.group_count(), 0U);
  EXPECT_THAT(table.child_lists.offsets, ElementsAre(0U));
  EXPECT_THAT(table.child_lists.children, IsEmpty());
  EXPECT_THAT(table.parent_error, IsEmpty());
}

TEST(PackedPages, GroupsWithoutClustersKeepTheirDefaults) {
  const std::vector<ClusterRecord> records = {cluster(0x0500, 5)};
  const ClusterGroupTable table = ClusterGroupTable::build(records);
  // The highest group number sets the size: one record in group 5 gives six rows.
  ASSERT_EQ(table.group_count(), 6U);
  for (std::uint32_t g = 0; g < 5; ++g) {
    EXPECT_EQ(table.cluster_count[g], 0U);
    // Zero could not mark an empty group, because reference 0x0000 lies on page 0.
    EXPECT_EQ(table.page[g], 0xFFFFFFFFU);
    EXPECT_EQ(table.first_ref[g], 0xFFFFFFFFU);
    EXPECT_THAT(table.children(g), IsEmpty());
  }
  EXPECT_EQ(table.page[5], 5U);
}

TEST(PackedPages, ChildListsAreDistinctAndAscending) {
  // Group 3's clusters name 2, 1, 2 (unordered, repeated) and none.
  const std::vector<ClusterRecord> records = {cluster(0x0000, 1),    cluster(0x0001, 2),    cluster(0x0300, 3, 2),
                                              cluster(0x0301, 3, 1), cluster(0x0302, 3, 2), cluster(0x0303, 3)};
  const ClusterGroupTable table = ClusterGroupTable::build(records);
  EXPECT_THAT(table.children(3), ElementsAre(1U, 2U));
  EXPECT_THAT(table.child_lists.offsets, ElementsAre(0U, 0U, 0U, 0U, 2U));
}

TEST(PackedPagesDeathTest, RejectsGroupsThatAreNoSlotRun) {
  struct Case {
    const char* what;
    std::vector<ClusterRecord> records;
    const char* message;
  };
  // 0x1FF and 0x200 are consecutive, but their pages (reference >> 8) are 1 and 2. The gap spans
  // four slots with three clusters; the repeat spans one slot with two.
  const std::vector<Case> cases = {
      {"two pages",
       {cluster(0x1FF, 0), cluster(0x200, 0)},
       "group 0 is not a contiguous slot run: refs \\[0x1ff, 0x200\\], 2 clusters"},
      {"a gap",
       {cluster(0x300, 0), cluster(0x301, 0), cluster(0x303, 0)},
       "group 0 is not a contiguous slot run: refs \\[0x300, 0x303\\], 3 clusters"},
      {"a reference twice",
       {cluster(0x10, 0), cluster(0x400, 1), cluster(0x400, 1)},
       "group 1 is not a contiguous slot run: refs \\[0x400, 0x400\\], 2 clusters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The message is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(ClusterGroupTable::build(c.records), c.message);
  }
}

TEST(PackedPages, HalfWideningIsExact) {
  struct Case {
    std::uint16_t bits;
    float expected;
  };
  // 0x03FF is the largest subnormal and 0x0400 the smallest normal, 2^-14.
  const Case cases[] = {
      {0x0000, 0.0F},          {0x3C00, 1.0F},           {0xC000, -2.0F}, {0x7BFF, 65504.0F}, {0x0001, 5.9604645e-08F},
      {0x03FF, 6.097555e-05F}, {0x0400, 6.1035156e-05F}, {0x7C00, kInf},  {0xFC00, -kInf},
  };
  for (const Case& c : cases) EXPECT_EQ(half_to_float(c.bits), c.expected) << std::hex << c.bits;
  // Negative zero compares equal to zero and NaN equals nothing, so neither fits the table above.
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

}  // namespace
