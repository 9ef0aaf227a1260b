// The residency service's arithmetic that needs no GPU: latency buckets, the
// cut's conservation checks and how far an eviction pass goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_cluster_world/cluster_page_residency.hpp"

namespace tavik_cluster_world {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Checks pure functions of the residency service against tables of inputs and expected results.
// Two sort a flush count or a duration into buckets, one turns cut counters into messages, and one
// derives eviction limits from pool size and pressure. The conservation cases start from counters
// that balance and break one word at a time, which ties each message to its rule.
TEST(PagingBuckets, FlushesAndMillisecondsFallInTheirBuckets) {
  // Upper edges belong to the lower bucket: 16 flushes still fall in bucket 6, and 17 opens the
  // last one.
  const std::pair<std::uint32_t, std::size_t> flushes[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3},  {5, 4},
                                                           {6, 4}, {7, 5}, {8, 5}, {9, 6}, {16, 6}, {17, 7}};
  for (const auto& [value, bucket] : flushes) EXPECT_EQ(flush_bucket(value), bucket) << value;
  const std::pair<double, std::size_t> ms[] = {{0, 0},  {8, 0},   {8.5, 1}, {16, 1},  {33, 2},
                                               {66, 3}, {133, 4}, {266, 5}, {533, 6}, {533.1, 7}};
  for (const auto& [value, bucket] : ms) EXPECT_EQ(ms_bucket(value), bucket) << value;
}

CutCounters counters(std::initializer_list<std::pair<CutCounter, std::uint32_t>> words) {
  // Value initialization zeroes the counters that are not listed; the conservation sums count on
  // that.
  CutCounters c{};
  for (const auto& [word, value] : words) c[word] = value;
  return c;
}

TEST(ConservationChecks, EachBrokenRuleAddsItsMessage) {
  // A conserved cut: 3 roots resident, 2 written + 1 refused; 2 seeded + 4 children = 6 pops.
  const auto sound = counters({{kRootsConsidered, 5},
                               {kRootsResident, 3},
                               {kRootsWritten, 2},
                               {kRootsRefused, 1},
                               {kPops, 6},
                               {kChildren, 4},
                               {kDedupDropped, 4}});
  EXPECT_THAT(conservation_violations(sound), IsEmpty());

  struct Case {
    CutCounter word;
    std::uint32_t value;
    const char* starts;
  };
  const Case cases[] = {
      {kRootsRefused, 2, "seed pass B wrote 2 payload + 2 skip roots but pass A counted 3 resident"},
      {kOwnPageMissing, 7, "7 emit entries hit an unmapped group page"},
      {kPops, 5, "queue not conserved: 5 popped vs 2 seeded + 4 children pushed"},
      {kDedupDropped, 5, "5 dedup drops exceed 4 pushed child groups"},
  };
  for (const Case& c : cases) {
    // A fresh copy keeps each case to one broken rule. With 5 pops, for example, 2 seeded + 4
    // children = 6 no longer matches.
    CutCounters broken = sound;
    broken[c.word] = c.value;
    const auto messages = conservation_violations(broken);
    ASSERT_EQ(messages.size(), 1u) << c.starts;
    EXPECT_THAT(messages[0], StartsWith(c.starts));
  }
  EXPECT_THAT(conservation_violations(counters({{kRootsConsidered, 1}, {kOwnPageMissing, 1}})),
              ElementsAre(HasSubstr("so a page went away under the cut")));
}

TEST(ConservationChecks, AnIdleCutIsNotChecked) {
  // kRootsConsidered is zero here, which marks the cut as idle, so three values that contradict
  // each other yield no message.
  EXPECT_THAT(conservation_violations(counters({{kOwnPageMissing, 3}, {kRootsResident, 9}, {kDedupDropped, 2}})),
              IsEmpty());
}

TEST(EvictionLimits, FollowThePoolAndThePressure) {
  struct Case {
    std::uint32_t pages;
    std::uint32_t pressure;
    EvictionLimits limits;
  };
  // Limits are an age in flushes and a page budget. The budgets fit the largest of 64, pages / 64
  // and the pressure: 8192 / 64 = 128, 300 pages get the floor of 64, and a pressure of 500 wins
  // over both. Any pressure shown lowers the age from 32 to 4.
  const Case cases[] = {
      {8192, 0, {32, 128}}, {300, 0, {32, 64}}, {8192, 5, {4, 128}}, {300, 500, {4, 500}}, {65536, 0, {32, 1024}},
  };
  for (const Case& c : cases) EXPECT_EQ(eviction_limits(c.pages, c.pressure), c.limits) << c.pages << " " << c.pressure;
}

}  // namespace
}  // namespace tavik_cluster_world
