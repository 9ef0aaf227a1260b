#pragma once
// The cells of the result screens' tables and the small cards around their
// panels and tiles: the benchmark history's header row (one abbreviation per
// score category), the demo results' comparison table, and the score
// screen's two-column tables. A cell is drawn at the cursor, as wide and high
// as its table decided, over the row's stripe, selection or hover background,
// and leaves the cursor on the same row after it; a table row is its cells in
// order.
//
// Render thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <imgui.h>

#include "orsane_core/availability.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace orsane_ui::result_cells {

// The gap, in points, a tile card keeps to its right and below it (and a hint
// keeps to what it explains). Default 12.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kTileGap;

// The side, in points, of the photo-mode playback buttons; the row card
// around them spaces its items by a fortieth of it. Default 70.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kPlaybackButtonSize;

// "RT", "AS", "Rst", "Cmp", "WG", "NRC", "Drv", "Eng", "UIQ1", "UIQ2",
// "UPerf" for score categories 0 to 10 (not translated); empty past them.
std::string_view score_category_abbreviation(std::uint8_t category);

// How the table lays out the row a cell belongs to.
struct TableRow {
  bool striped = false;
  bool selected = false;
  bool hovered = false;
};

// A cell of `size` pixels at the cursor: the row's background across it
// (widened by half the item spacing, so neighbours join), `contents` drawn
// from its top-left corner, the cell taking at least its size. Returns the
// cell's rectangle.
Rect table_cell(const TableRow& row, ImVec2 size, const std::function<void()>& contents);

// The history header's cells: nothing; "GPU" and "Date" at 11 points and the
// category's abbreviation at 10 points, all in #0F3F1D.
Rect header_blank_cell(const TableRow& row, ImVec2 size);
Rect header_gpu_cell(const TableRow& row, ImVec2 size);
Rect header_date_cell(const TableRow& row, ImVec2 size);
Rect header_score_cell(const TableRow& row, ImVec2 size, std::uint8_t category);

// The demo results table's cells: "Native" and the upscaled run's name as
// header labels; a row's translated label; a value with one decimal directly
// followed by `unit` ("12.3 W"), or the translated "N/A" without one; the
// row's gain or saving in its colour ("N/A" without one).
Rect demo_native_header_cell(const TableRow& row, ImVec2 size);
Rect demo_title_header_cell(const TableRow& row, ImVec2 size, std::string_view title);
Rect demo_label_cell(const TableRow& row, ImVec2 size, std::string_view key);
Rect demo_value_cell(const TableRow& row, ImVec2 size, std::optional<double> value, std::string_view unit);
Rect demo_comparison_cell(const TableRow& row, ImVec2 size, const std::optional<orsane_core::DemoSummary>& change);

// The score screen's two-column cells: `contents`, of `content_size` pixels,
// vertically centred at the cell's left or right edge.
Rect left_cell(const TableRow& row, ImVec2 size, ImVec2 content_size, const std::function<void()>& contents);
Rect right_cell(const TableRow& row, ImVec2 size, ImVec2 content_size, const std::function<void()>& contents);
// A left cell whose text, while the row is not enabled, is #545454 (a marked
// row) or #696969; the colour ends with the cell.
Rect left_cell_dimmed(const TableRow& row, ImVec2 size, bool enabled, bool marked, ImVec2 content_size,
                      const std::function<void()>& contents);
// A right cell whose buttons take `table_button_visuals`.
Rect right_button_cell(const TableRow& row, ImVec2 size, bool enabled, bool marked, ImVec2 content_size,
                       const std::function<void()>& contents);

// A button inside a table cell: enabled, dark green at rest (#0D3618, a
// marked row #07190B), hovered (#3E703C, marked #0D3618) and pressed
// (#94C191, marked #0F3F1D), with an orange outline; disabled, #545454 with
// #696969 when hovered or pressed.
void table_button_visuals(StylePush& push, bool enabled, bool marked);

// The benchmark history's header row, `height` pixels high: a blank 24-point
// cell, Date (105), GPU (175), one 55-point cell per category of
// `categories` in list order, and a blank cell over the rest of the width.
// Returns the cells' rectangles in order.
std::vector<Rect> history_header(float height, std::span<const std::uint8_t> categories);

// The demo results table's rows over four columns of `width` pixels each:
// the header (blank, "Native", `title`, blank), then one body row (label,
// native value, upscaled value, change).
struct DemoRowValues {
  std::string_view key;
  std::optional<double> native;
  std::optional<double> upscaled;
  std::string_view unit;
  std::optional<orsane_core::DemoSummary> change;
};
void demo_results_header(float width, float height, std::string_view title);
void demo_results_row(const TableRow& row, float width, float height, const DemoRowValues& values);

// A white-panel card around `contents`: margins of 10 points (40 left and
// right and 16 top and bottom on a handheld), no fill. Returns the card's rectangle.
Rect light_margin_card(const std::function<void()>& contents);

// A tile of the score screen under the base style: at least `min_size`
// points, corners of 10, filled #FFFFFF when `lit` and #0D3618 otherwise,
// with `kTileGap` of empty space to its right and below it. Returns the
// tile's rectangle (without the gap).
Rect toggle_tile_card(ImVec2 min_size, bool lit, const std::function<void()>& contents);

// A 30 × 30 button of the score screen under the base style showing one
// icon glyph, `icons::kToggleSet` while `set` and `icons::kToggleClear`
// otherwise, in white on #0D3618 (#FD663A when lit). `id` keeps it one
// widget whichever glyph it shows.
ButtonResponse icon_toggle_card(const char* id, bool set);

// Places the items a card's contents add, one `item` call each: in a row
// card side by side from the left, in a column card one below the other,
// each centred on the column. An item's width is known once it was drawn, so
// a new item of a column is centred from its second frame on.
class CardItems {
 public:
  void item(const std::function<void()>& draw);

 private:
  friend Rect centred_column_card(const char*, bool, const std::function<void(CardItems&)>&);
  friend Rect spaced_row_card(bool, const std::function<void(CardItems&)>&);
  enum class Flow : std::uint8_t { CentredColumn, Row };
  CardItems(Flow flow, float left, float width) : flow_(flow), left_(left), width_(width) {}

  Flow flow_;
  float left_;
  float width_;
  int count_ = 0;
};

// A column of the score screen at the cursor under the base style and
// `score_screen_visuals(light)`: its items one below the other, each centred
// on the available width. The column is at least 50 points wide and 100
// points plus the vertical item spacing where it is drawn high. `id` keeps
// the items' widths apart from another column's. Returns the column's rectangle.
Rect centred_column_card(const char* id, bool light, const std::function<void(CardItems&)>& contents);

// A row of the score screen at the cursor under the base style and
// `score_screen_visuals(light)`: its items side by side, spaced by a fortieth
// of `kPlaybackButtonSize` in both directions (1.75 points by default).
// Returns the row's rectangle.
Rect spaced_row_card(bool light, const std::function<void(CardItems&)>& contents);

// The card of a hint at the cursor under the base style and
// `score_screen_visuals(light)`, at least 60 × 60 points. Returns its rectangle.
Rect hint_card(bool light, const std::function<void()>& contents);

}  // namespace orsane_ui::result_cells
