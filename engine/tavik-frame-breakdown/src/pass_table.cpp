/*
 * Builds the rows of the pass table in two steps: pass_table_rows filters the timings and stamps
 * them with their position, then sort_pass_table reorders the result. The position is taken before
 * filtering, so a row keeps its number whatever the search. Neither function keeps state between
 * calls.
 */
#include "tavik_frame_breakdown/pass_table.hpp"

#include <algorithm>
#include <unordered_map>

namespace tavik_frame_breakdown {

std::vector<PassTableRow> pass_table_rows(std::span<const MarkerTiming> markers, const MarkerNameInterner& interner,
                                          std::string_view search) {
  std::vector<PassTableRow> rows;
  rows.reserve(markers.size());
  if (search.empty()) {
    for (std::size_t i = 0; i < markers.size(); ++i) rows.push_back({i, markers[i]});
    return rows;
  }
  const std::string lowered_search = ascii_lowercase(search);
  // A marker usually occurs many times; each name is resolved and matched once.
  std::unordered_map<MarkerKey, bool> matches;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const MarkerKey key = markers[i].name_key;
    auto [it, inserted] = matches.try_emplace(key, false);
    if (inserted) {
      // Same rule as marker_matches_search, with the search text lowered once outside the loop. An
      // unresolved key counts as an empty name and so never matches here.
      it->second = ascii_lowercase(interner.resolve(key).value_or("")).find(lowered_search) != std::string::npos;
    }
    if (it->second) rows.push_back({i, markers[i]});
  }
  return rows;
}

// The totals must hold an entry for the marker of every row when sorting by total, since at()
// throws on a missing key. An unknown column leaves the keys equal, and the stable sort then keeps
// the order given.
std::vector<PassTableRow> sort_pass_table(std::vector<PassTableRow> rows, const MarkerTotals& totals,
                                          tavik_interface::SortState sort) {
  if (sort.direction == tavik_interface::SortDirection::None) return rows;
  // Each row's key is looked up once, not once per comparison: the totals are a hash map.
  struct Keyed {
    Duration key;  // the index and the marker key sort as whole seconds
    std::size_t row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PassTableRow& row = rows[i];
    Duration key;
    switch (sort.column) {
      case kIdxColumn: key = Duration{row.index, 0}; break;
      case kMarkerColumn: key = Duration{row.timing.name_key, 0}; break;
      case kDurationColumn: key = marker_duration(row.timing); break;
      case kTotalDurationColumn: key = totals.at(row.timing.name_key); break;
      default: break;
    }
    keyed.push_back({key, i});
  }
  if (sort.direction == tavik_interface::SortDirection::Descending) {
    // Swaps the operands instead of reversing an ascending result, which would also reverse rows
    // with equal keys.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return b.key < a.key; });
  } else {
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  }
  std::vector<PassTableRow> sorted;
  sorted.reserve(rows.size());
  for (const Keyed& k : keyed) sorted.push_back(rows[k.row]);
  return sorted;
}

}  // namespace tavik_frame_breakdown
