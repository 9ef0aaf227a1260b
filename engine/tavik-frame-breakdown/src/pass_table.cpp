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
      it->second = ascii_lowercase(interner.resolve(key).value_or("")).find(lowered_search) != std::string::npos;
    }
    if (it->second) rows.push_back({i, markers[i]});
  }
  return rows;
}

bool pass_table_less(const PassTableRow& a, const PassTableRow& b, std::size_t column, const MarkerTotals& totals) {
  switch (column) {
    case kIdxColumn: return a.index < b.index;
    case kMarkerColumn: return a.timing.name_key < b.timing.name_key;
    case kDurationColumn: return marker_duration(a.timing) < marker_duration(b.timing);
    case kTotalDurationColumn: return totals.at(a.timing.name_key) < totals.at(b.timing.name_key);
    default: return false;
  }
}

std::vector<PassTableRow> sort_pass_table(std::vector<PassTableRow> rows, const MarkerTotals& totals,
                                          tavik_interface::SortState sort) {
  if (sort.direction == tavik_interface::SortDirection::None) return rows;
  const bool descending = sort.direction == tavik_interface::SortDirection::Descending;
  std::stable_sort(rows.begin(), rows.end(), [&](const PassTableRow& a, const PassTableRow& b) {
    return descending ? pass_table_less(b, a, sort.column, totals) : pass_table_less(a, b, sort.column, totals);
  });
  return rows;
}

}  // namespace tavik_frame_breakdown
