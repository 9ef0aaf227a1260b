#pragma once
// The log panel: a row of filters above a table of the log history, newest
// record first. It keeps the running indices of the entries that pass its
// filter and, while the filter stays the same, examines only the entries
// appended since the previous frame. Entries the bounded history has dropped
// leave the panel's list as they go.
//
// The history's read lock is held only while the list is brought up to date
// and while the visible rows are copied out; nothing is drawn under it.
// Interface thread only; the interface's fonts must be loaded.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_logging/log_history.hpp"

namespace tavik_editor_ui {

inline constexpr std::array<std::string_view, 6> kLogLevelNames{"Off", "Error", "Warn", "Info", "Debug", "Trace"};

struct LogLevelStyle {
  char32_t glyph;  // icon-font code point
  std::array<std::uint8_t, 4> colour;
};
// The glyph and colour of an entry's level (1 to 5).
LogLevelStyle log_level_style(std::size_t level);

// What `LogPanel::ui` placed this frame, for its owner's checks.
struct LogPanelFrame {
  struct Row {
    std::size_t index;  // running index of the entry
    std::size_t level;
    std::string time, target, message;
  };
  struct LevelChoice {
    std::size_t level;
    bool enabled, selected;
    ImVec2 min, max;
  };
  std::vector<Row> rows;               // the rows built, top first
  std::vector<LevelChoice> choices;    // the level list, while it is open
  ImVec2 combo_min, combo_max;         // the level selector
  ImVec2 text_min, text_max;           // the filter text field
  std::optional<ImVec2> clear_centre;  // the clear button, shown while there is filter text
};

class LogPanel {
 public:
  // Reads the process's history; the level filter starts at the level toggle's value.
  LogPanel();
  explicit LogPanel(const tavik_logging::LogHistory& history);

  // Draws the panel into the current window and updates its state.
  LogPanelFrame ui();

  std::size_t level_filter() const { return level_filter_; }
  const std::string& filter_text() const { return filter_text_; }
  const std::vector<std::size_t>& matches() const { return matches_; }
  std::size_t scanned() const { return scanned_; }

 private:
  // Draws the filter row; true when the filter changed.
  bool filter_row(LogPanelFrame& frame);
  void update_matches();

  const tavik_logging::LogHistory* history_;
  std::size_t level_filter_;
  std::string filter_text_;
  std::vector<std::size_t> matches_;  // ascending running indices
  std::size_t scanned_ = 0;           // running index of the next entry to examine
};

}  // namespace tavik_editor_ui
