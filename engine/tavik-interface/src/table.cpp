/*
 * Sorts a table by clicks on its column headers without moving the rows: sorted_order returns row
 * indices in display order. Between frames the sort state lives in ImGui's window storage, loaded
 * and stored under one ID, so both calls need the same window and ID stack. begin_table has to
 * succeed before table_header, which draws the header row and returns the next state for the
 * caller to keep.
 */
#include "tavik_interface/table.hpp"

#include <imgui_internal.h>

namespace tavik_interface {
namespace {
// Phosphor's caret-up and caret-down, as UTF-8.
constexpr std::string_view kAscendingIcon = "\xee\x91\x84";   // U+E444
constexpr std::string_view kDescendingIcon = "\xee\x91\x86";  // U+E446

ImGuiID sort_state_id() { return ImGui::GetID("##sortable_table_state"); }
}  // namespace

// A second click on an ascending column turns it descending and a third turns it back; another
// column starts ascending.
SortState sort_after_click(SortState state, std::size_t clicked) {
  const bool flip = state.column == clicked && state.direction == SortDirection::Ascending;
  return SortState{clicked, flip ? SortDirection::Descending : SortDirection::Ascending};
}

std::vector<std::size_t> sorted_order(std::size_t rows, SortState state,
                                      const std::function<bool(std::size_t, std::size_t, std::size_t)>& less) {
  std::vector<std::size_t> order(rows);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (state.direction == SortDirection::Ascending) {
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return less(a, b, state.column); });
  } else if (state.direction == SortDirection::Descending) {
    // Swapping the arguments, unlike reversing the result, keeps equal rows in their original
    // order: values 3, 1, 3 give 1, 0, 2 ascending and 0, 2, 1 descending.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return less(b, a, state.column); });
  }
  return order;
}

std::string header_label(std::string_view name, std::size_t column, SortState state) {
  std::string label;
  if (state.column == column && state.direction == SortDirection::Ascending) label = kAscendingIcon;
  if (state.column == column && state.direction == SortDirection::Descending) label = kDescendingIcon;
  label += name;
  return label;
}

SortState load_sort_state(SortState initial) {
  // Stored as column × 4 + direction + 1 so that 0 means "nothing stored".
  const int stored = ImGui::GetStateStorage()->GetInt(sort_state_id(), 0);
  if (stored == 0) return initial;
  // Column 2 with direction value 1 is stored as 10 and read back as 9 / 4 = 2 and 9 % 4 = 1;
  // direction values must stay below 4.
  return SortState{static_cast<std::size_t>((stored - 1) / 4), static_cast<SortDirection>((stored - 1) % 4)};
}

void store_sort_state(SortState state) {
  ImGui::GetStateStorage()->SetInt(sort_state_id(),
                                   static_cast<int>(state.column) * 4 + static_cast<int>(state.direction) + 1);
}

// `names` needs an entry for each column. On true the caller owes ImGui::EndTable; on false it
// must not call it.
bool begin_table(std::span<const TableColumn> columns, std::span<const std::string> names) {
  if (!ImGui::BeginTable("##sortable_table", static_cast<int>(columns.size()),
                         ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg | ImGuiTableFlags_NoHostExtendX)) {
    return false;
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TableColumn& column = columns[i];
    ImGuiTableColumnFlags flags = ImGuiTableColumnFlags_WidthFixed;
    if (column.resizable == false) flags |= ImGuiTableColumnFlags_NoResize;
    if (!column.clip) flags |= ImGuiTableColumnFlags_NoClip;
    ImGui::TableSetupColumn(names[i].c_str(), flags, column.initial_width);
  }
  return true;
}

SortState table_header(std::span<const std::string> names, SortState state) {
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
  SortState next = state;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ImGui::TableSetColumnIndex(static_cast<int>(i));
    const bool selected = state.column == i && state.direction != SortDirection::None;
    // The index keeps the IDs of columns with equal names apart.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(header_label(names[i], i, state).c_str(), selected)) next = sort_after_click(state, i);
    ImGui::PopID();
  }
  return next;
}

}  // namespace tavik_interface
