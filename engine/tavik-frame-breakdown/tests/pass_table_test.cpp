/*
 * Checks which rows the pass table shows, in what order and with which totals. The fixture holds
 * five timings under three interned names, and its table of cases runs one chain: filter the
 * timings by search text, sum durations per marker, then sort the rows. A row is identified by its
 * index in the timing list, so the expected orders are plain index lists.
 */
#include "tavik_frame_breakdown/pass_table.hpp"

#include <gtest/gtest.h>

#include "tavik_frame_breakdown/testing/headless_interface.hpp"

namespace tavik_frame_breakdown {
namespace {

using tavik_interface::SortDirection;
using tavik_interface::SortState;
using testing::timing;

std::vector<std::uint64_t> indices(const std::vector<PassTableRow>& rows) {
  std::vector<std::uint64_t> out;
  for (const PassTableRow& row : rows) out.push_back(row.index);
  return out;
}

class PassTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Interned out of alphabetical order: "Shadows" gets the smaller key.
    shadows_ = *interner_.get_or_intern("Shadows");
    gbuffer_ = *interner_.get_or_intern("Gbuffer Pass");
    post_ = *interner_.get_or_intern("post");
    // Durations by index are 1000, 3000, 1000, 2000 and 0 ns. The tie between rows 0 and 2, and
    // the ties in the totals, are what expose an unstable sort.
    markers_ = {
        timing(gbuffer_, 0, 1'000),      // 0: total 3000
        timing(shadows_, 1'000, 4'000),  // 1: total 3000
        timing(post_, 4'000, 5'000),     // 2: total 1000
        timing(gbuffer_, 5'000, 7'000),  // 3
        timing(shadows_, 9'000, 8'000),  // 4: backwards, counts as zero
    };
  }
  // Totals come from the full marker list while the rows come from the filtered one, so a search
  // cannot change a total used for sorting.
  std::vector<std::uint64_t> shown(std::string_view search, SortState sort) {
    return indices(sort_pass_table(pass_table_rows(markers_, interner_, search), marker_totals(markers_), sort));
  }

  MarkerNameInterner interner_;
  MarkerKey shadows_ = 0, gbuffer_ = 0, post_ = 0;
  std::vector<MarkerTiming> markers_;
};

TEST_F(PassTable, RowsFollowTheSearchAndTheSortColumn) {
  struct Case {
    const char* search;
    SortState sort;
    std::vector<std::uint64_t> expected;
  };
  // Rows 0 and 2 both last 1000 ns, and 0 stays ahead of 2 in descending order too, so descending
  // is not the ascending list reversed. A search for "s" matches all three names, hence five rows.
  const Case cases[] = {
      {"", {kIdxColumn, SortDirection::Ascending}, {0, 1, 2, 3, 4}},
      {"", {kIdxColumn, SortDirection::Descending}, {4, 3, 2, 1, 0}},
      {"", {kIdxColumn, SortDirection::None}, {0, 1, 2, 3, 4}},
      // Interning order, not alphabetical: Shadows before Gbuffer Pass before post.
      {"", {kMarkerColumn, SortDirection::Ascending}, {1, 4, 0, 3, 2}},
      {"", {kDurationColumn, SortDirection::Ascending}, {4, 0, 2, 3, 1}},
      {"", {kDurationColumn, SortDirection::Descending}, {1, 3, 0, 2, 4}},
      // Equal totals keep index order in both directions.
      {"", {kTotalDurationColumn, SortDirection::Ascending}, {2, 0, 1, 3, 4}},
      {"", {kTotalDurationColumn, SortDirection::Descending}, {0, 1, 3, 4, 2}},
      {"GBUF", {kIdxColumn, SortDirection::Ascending}, {0, 3}},
      {"POST", {kIdxColumn, SortDirection::Ascending}, {2}},
      {"s", {kTotalDurationColumn, SortDirection::Descending}, {0, 1, 3, 4, 2}},
      {"nothing like it", {kIdxColumn, SortDirection::Ascending}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.search, c.sort), c.expected) << "search '" << c.search << "' column " << c.sort.column
                                                   << " direction " << static_cast<int>(c.sort.direction);
  }
}

TEST_F(PassTable, TotalsCoverRowsTheSearchHides) {
  // A second post timing of 500 ns raises that marker's total from 1000 to 1500 ns.
  markers_.push_back(timing(post_, 10'000, 10'500));
  const MarkerTotals totals = marker_totals(markers_);
  // Every row of a marker reads the same total, whether or not the search shows its other rows.
  EXPECT_EQ(totals.at(gbuffer_), Duration::from_nanoseconds(3'000));
  EXPECT_EQ(totals.at(shadows_), Duration::from_nanoseconds(3'000));
  EXPECT_EQ(totals.at(post_), Duration::from_nanoseconds(1'500));
  EXPECT_EQ(indices(pass_table_rows(markers_, interner_, "gbuffer")), (std::vector<std::uint64_t>{0, 3}));
}

TEST(PassTableOrder, TotalsOfThreeOneAndThreeMillisecondsPutTheOneFirst) {
  const std::vector<MarkerTiming> markers = {timing(10, 0, 3'000'000), timing(11, 0, 1'000'000),
                                             timing(12, 0, 3'000'000)};
  // Nothing is interned, so keys 10, 11 and 12 have no names here; their rows must still appear
  // and sort by total.
  MarkerNameInterner interner;
  const auto rows = sort_pass_table(pass_table_rows(markers, interner, ""), marker_totals(markers),
                                    {kTotalDurationColumn, SortDirection::Ascending});
  EXPECT_EQ(indices(rows), (std::vector<std::uint64_t>{1, 0, 2}));
}

}  // namespace
}  // namespace tavik_frame_breakdown
