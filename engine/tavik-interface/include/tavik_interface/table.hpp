#pragma once
// A table with a fixed set of named columns that remembers, per ImGui ID
// scope, which column it is sorted by and in which direction. Clicking a
// header sorts by that column: ascending first, then alternating. Sorting is
// stable in both directions, so rows with equal keys keep the caller's order.
// Render thread, inside an ImGui window.

#include <tavik_foundation/panic.hpp>

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_interface {

enum class SortDirection : std::uint8_t { Ascending = 0, Descending = 1, None = 2 };

struct SortState {
  std::size_t column = 0;
  SortDirection direction = SortDirection::None;
  bool operator==(const SortState&) const = default;
};

// The state after a click on the header of `clicked`.
SortState sort_after_click(SortState state, std::size_t clicked);

// The order to show rows in: `less(a, b, column)` compares two rows by the
// column's key. Descending uses the reversed comparison, not the reversed order.
std::vector<std::size_t> sorted_order(std::size_t rows, SortState state,
                                      const std::function<bool(std::size_t, std::size_t, std::size_t)>& less);

// A header label: the icon-font arrow of the sort direction before the name of
// the sort column.
std::string header_label(std::string_view name, std::size_t column, SortState state);

struct TableColumn {
  float initial_width = 100.0f;
  float min_width = 0.0f;
  float max_width = 0.0f;  // 0: unbounded
  bool clip = true;
  std::optional<bool> resizable;  // unset: ImGui's default
  static TableColumn exact(float width) { return {width, width, width, true, std::nullopt}; }
};

// The state kept between frames under the current ID scope; `initial` when none.
SortState load_sort_state(SortState initial);
void store_sort_state(SortState state);
// Draws the header row and returns the state after this frame's clicks.
SortState table_header(std::span<const std::string> names, SortState state);
bool begin_table(std::span<const TableColumn> columns, std::span<const std::string> names);

template <typename Row, std::size_t N>
class SortableTable {
 public:
  using Less = std::function<bool(const Row&, const Row&, std::size_t column)>;
  using DrawRow = std::function<void(const Row&)>;

  SortableTable(std::array<TableColumn, N> columns, std::array<std::string, N> names)
      : columns_(std::move(columns)), names_(std::move(names)) {}

  SortableTable sort_by(std::size_t column, SortDirection direction) && {
    if (column >= N) tavik_panic("Can only sort on existing columns");
    initial_ = SortState{column, direction};
    return std::move(*this);
  }

  // One header row, then one row per item in sort order; `draw_row` fills the
  // row's cells (the row is begun, columns are set with ImGui::TableNextColumn).
  void show(std::span<const Row> rows, const Less& less, const DrawRow& draw_row) const {
    SortState state = load_sort_state(initial_);
    if (begin_table(columns_, names_)) {
      state = table_header(names_, state);
      const auto order = sorted_order(rows.size(), state, [&](std::size_t a, std::size_t b, std::size_t column) {
        return less(rows[a], rows[b], column);
      });
      for (std::size_t index : order) {
        ImGui::TableNextRow();
        draw_row(rows[index]);
      }
      ImGui::EndTable();
    }
    store_sort_state(state);
  }

 private:
  std::array<TableColumn, N> columns_;
  std::array<std::string, N> names_;
  SortState initial_;
};

}  // namespace tavik_interface
