/*
 * Draws a filter row and, below it, a table of the log entries that pass the filter. Each frame,
 * ui handles the filter first, resets the match list if it changed, lets update_matches catch up
 * with the history, and then builds only the rows the list clipper asks for. The list holds
 * running indices rather than entries, so an index must be checked against the history's base
 * before it is read. The returned frame records what was placed.
 */
#include "tavik_editor_ui/log_panel.hpp"

#include <imgui_stdlib.h>

#include <algorithm>
#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_interface/styling.hpp"
#include "tavik_logging/log_level_feature.hpp"

namespace tavik_editor_ui {
namespace {

constexpr char32_t kClearGlyph = U'\uE4F6';

// Encodes one code point as UTF-8, the form ImGui takes text in: the lead byte carries the length
// and the top bits, each further byte six bits. U+E4F6 falls in the three-byte range and becomes
// EE 93 B6.
std::string utf8(char32_t code_point) {
  std::string out;
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
  return out;
}

// Reads the toggle on each call, so filter_row follows a change to it, while the constructor uses
// it only for the starting filter.
std::size_t capture_level() { return static_cast<std::size_t>(tavik_logging::kLogLevel.get()); }

// Lower numbers are more severe, so a filter of 3 passes levels 1 to 3. The text is matched
// case-sensitively against the target only, not the message.
bool passes(const tavik_logging::LogEntry& entry, std::size_t level_filter, std::string_view text) {
  return entry.level <= level_filter && (text.empty() || entry.target.find(text) != std::string::npos);
}

ImVec4 colour_of(const std::array<std::uint8_t, 4>& rgba) {
  return ImVec4(rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f);
}

}  // namespace

// Levels 4 and 5 share a colour and differ only by glyph. Any other level panics, including the 0
// that ui uses to mark an empty row.
LogLevelStyle log_level_style(std::size_t level) {
  switch (level) {
    case 1: return {U'\uE7FC', {255, 0, 0, 255}};
    case 2: return {U'\uE4E0', {255, 255, 0, 255}};
    case 3: return {U'\uE2CE', {0, 255, 0, 255}};
    case 4: return {U'\uE5F4', {0, 0, 255, 255}};
    case 5: return {U'\uE67A', {0, 0, 255, 255}};
    default: tavik_panic(fmt::format("log entry level {} is not a level", level));
  }
}

LogPanel::LogPanel() : LogPanel(tavik_logging::log_history()) {}

// Only the address is kept, so the history must outlive the panel.
LogPanel::LogPanel(const tavik_logging::LogHistory& history) : history_(&history), level_filter_(capture_level()) {}

bool LogPanel::filter_row(LogPanelFrame& frame) {
  const std::size_t capture = capture_level();
  bool changed = false;
  ImGui::SetNextItemWidth(ImGui::CalcTextSize("Trace").x + ImGui::GetFrameHeight() * 2.0f);
  const bool open = ImGui::BeginCombo("##log_panel_level_filter", kLogLevelNames[level_filter_].data());
  frame.combo_min = ImGui::GetItemRectMin();
  frame.combo_max = ImGui::GetItemRectMax();
  if (open) {
    // Starts at 1, so "Off" can't be picked from the list, though it shows as the current choice
    // if the toggle started the filter at 0.
    for (std::size_t level = 1; level < kLogLevelNames.size(); ++level) {
      const bool enabled = capture >= level;
      const bool selected = level_filter_ == level;
      const bool chosen = ImGui::Selectable(kLogLevelNames[level].data(), selected,
                                            enabled ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled);
      frame.choices.push_back({level, enabled, selected, ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
      // Choosing the current level again is not a change, which spares a full rescan.
      if (chosen && enabled && level != level_filter_) {
        level_filter_ = level;
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::InputTextWithHint("##log_panel_filter_text", "Filter", &filter_text_)) changed = true;
  // ImGui reports the rectangle of the last item, so it must be read before the clear button is
  // placed.
  frame.text_min = ImGui::GetItemRectMin();
  frame.text_max = ImGui::GetItemRectMax();
  if (!filter_text_.empty()) {
    ImGui::SameLine();
    if (ImGui::Button(utf8(kClearGlyph).c_str())) {
      filter_text_.clear();
      changed = true;
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    frame.clear_centre = ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  }
  return changed;
}

void LogPanel::update_matches() {
  const tavik_logging::LogHistory::Reader reader = history_->read();
  // Entries the history dropped leave the list.
  const std::size_t base = reader.base();
  // The list is ascending, so the dropped entries form its front: with a base of 5, {3, 5, 9}
  // becomes {5, 9}.
  matches_.erase(matches_.begin(), std::ranges::lower_bound(matches_, base));
  // Moves past entries that were dropped before being examined. After a filter change, which sets
  // the position to 0, this restarts the scan at the oldest entry still held.
  scanned_ = std::max(scanned_, base);
  for (; scanned_ < reader.end(); ++scanned_) {
    if (passes(reader.at(scanned_), level_filter_, filter_text_)) matches_.push_back(scanned_);
  }
}

LogPanelFrame LogPanel::ui() {
  LogPanelFrame frame;
  ImFont* body = tavik_interface::text_style_font(tavik_interface::TextStyle::Body);
  ImFont* heading = tavik_interface::text_style_font(tavik_interface::TextStyle::Heading);
  const float row_height = body->FontSize;
  const float header_height = heading->FontSize;
  // Measured before the spacers and the filter row move the cursor down.
  const float available = ImGui::GetContentRegionAvail().y;

  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  ImGui::Dummy(ImVec2(0.0f, spacing));
  if (filter_row(frame)) {
    // Both must be reset together: old matches were chosen by the old filter, and rescanning
    // without clearing would add indices twice.
    matches_.clear();
    scanned_ = 0;
  }
  ImGui::Dummy(ImVec2(0.0f, spacing));
  update_matches();

  constexpr ImGuiTableFlags kFlags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerV;
  // The height is kept at 1 or more because ImGui reads zero and negative sizes as relative to the
  // space available.
  if (!ImGui::BeginTable("log_panel_table", 4, kFlags, ImVec2(0.0f, std::max(available - header_height, 1.0f)))) {
    return frame;
  }
  ImGui::TableSetupColumn(" ", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 16.0f);
  ImGui::TableSetupColumn("Time", ImGuiTableColumnFlags_WidthFixed, 50.0f);
  // The target and the message share the width left, the message taking two
  // thirds, so that it shows at any width of the window.
  ImGui::TableSetupColumn("Target", ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableSetupColumn("Message", ImGuiTableColumnFlags_WidthStretch, 2.0f);
  // Keeps the header row in view while the entries scroll.
  ImGui::TableSetupScrollFreeze(0, 1);

  ImGui::PushFont(heading);
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
  for (int column = 0; column < 4; ++column) {
    ImGui::TableSetColumnIndex(column);
    ImGui::TableHeader(ImGui::TableGetColumnName(column));
  }
  ImGui::PopFont();

  ImGui::PushFont(body);
  const std::size_t count = matches_.size();
  ImGuiListClipper clipper;
  // Given the row height, the clipper can work out the visible range without measuring a row, so
  // every row must keep to that height.
  clipper.Begin(static_cast<int>(count), row_height);
  while (clipper.Step()) {
    const auto first = static_cast<std::size_t>(clipper.DisplayStart);
    const auto last = static_cast<std::size_t>(clipper.DisplayEnd);
    // Copy the visible rows out under the lock, then draw without it. An
    // entry dropped by the bounded history since the list was updated shows
    // as an empty row until the next frame.
    const std::size_t drawn_before = frame.rows.size();
    {
      const tavik_logging::LogHistory::Reader reader = history_->read();
      for (std::size_t row = first; row < last; ++row) {
        // Turns the list round to put the newest on top: with matches {5, 9, 12}, row 0 takes 12
        // and row 2 takes 5.
        const std::size_t index = matches_.at(count - 1 - row);
        if (index < reader.base()) {
          frame.rows.push_back({index, 0, {}, {}, {}});
          continue;
        }
        const tavik_logging::LogEntry& entry = reader.at(index);
        std::string message = entry.message;
        // A line feed would make the row taller than the height the clipper counts on.
        std::ranges::replace(message, '\n', ' ');
        frame.rows.push_back({index, entry.level, entry.time, entry.target, std::move(message)});
      }
    }
    for (std::size_t r = drawn_before; r < frame.rows.size(); ++r) {
      const LogPanelFrame::Row& row = frame.rows[r];
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
      // The row has been started already, so an empty one still takes up its height and the rows
      // below stay in place.
      if (row.level == 0) continue;
      ImGui::TableSetColumnIndex(0);
      const LogLevelStyle style = log_level_style(row.level);
      ImGui::TextColored(colour_of(style.colour), "%s", utf8(style.glyph).c_str());
      ImGui::TableSetColumnIndex(1);
      ImGui::TextUnformatted(row.time.c_str());
      ImGui::TableSetColumnIndex(2);
      ImGui::TextUnformatted(row.target.c_str());
      ImGui::TableSetColumnIndex(3);
      ImGui::TextUnformatted(row.message.c_str());
    }
  }
  ImGui::PopFont();
  ImGui::EndTable();
  return frame;
}

}  // namespace tavik_editor_ui
