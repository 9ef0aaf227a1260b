/*
 * Draws table cells, header rows and cards for the results screens with Dear ImGui, with cells and
 * tiles handing back the screen rectangles they cover. Row cells end up in `table_cell`, which
 * fills the row background, runs the contents, then claims the whole cell as one item and leaves
 * the line open, so whoever builds a row ends it with `NewLine`. Cards run their contents first,
 * as the size is unknown until then, and go back to claim that area with a `Dummy`. Centred
 * columns also keep item widths in the window's storage from one frame to the next.
 */
#include "orsane_ui/result_cells.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "orsane_i18n/translations.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_ui::result_cells {

// Points left free to the right of a tile and below it: part of the space the tile takes, but not
// of the rectangle it returns.
TAVIK_FEATURE_TOGGLE(kTileGap, "33902e714845c237", 12.0F);
TAVIK_FEATURE_TOGGLE(kPlaybackButtonSize, "7a904bf01e5db779", 70.0F);

namespace {

// Indexed by the category number, so the order matters: 0 gives "RT" and 10 gives "UPerf". An
// entry put in the middle would shift the labels after it.
constexpr std::array<std::string_view, 11> kAbbreviations = {
    "RT", "AS", "Rst", "Cmp", "WG", "NRC", "Drv", "Eng", "UIQ1", "UIQ2", "UPerf",
};

constexpr ImU32 kHeaderText = palette::kDarkGreen;  // #0F3F1D
constexpr ImU32 kDimmedMarked = palette::rgb(0x545454);
constexpr ImU32 kDimmed = palette::kGrey;  // #696969

// Draws `contents` from the cursor; the rectangle it covers, at least `min_size` pixels.
Rect drawn_at_least(ImVec2 min_size, const std::function<void()>& contents) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  contents();
  ImGui::EndGroup();
  // The last item is now the group, so this is its bottom-right corner. With `at.x` 100 and a
  // minimum width of 50, contents reaching 130 give a right edge of 150, and contents reaching 180
  // give 180.
  const ImVec2 drawn = ImGui::GetItemRectMax();
  return Rect{at, ImVec2(std::max(drawn.x, at.x + min_size.x), std::max(drawn.y, at.y + min_size.y))};
}

// Takes `card`'s place in the region, under the region's own style, so that
// what follows keeps the region's spacing.
Rect reserve(const Rect& card) {
  ImGui::SetCursorScreenPos(card.min);
  ImGui::Dummy(ImVec2(card.width(), card.height()));
  return card;
}

// The order of the tests is the precedence: a selected row keeps its colour under the pointer, and
// stripes show on rows that are neither selected nor hovered.
std::optional<ImU32> row_background(const TableRow& row) {
  if (row.selected) return ImGui::GetColorU32(ImGuiCol_Header);
  if (row.hovered) return ImGui::GetColorU32(ImGuiCol_HeaderHovered);
  if (row.striped) return ImGui::GetColorU32(ImGuiCol_TableRowBgAlt);
  return std::nullopt;
}

void label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

void header_label(std::string_view text) {
  bold_label(text, create_text_styles().heading * points(), ImGui::GetColorU32(ImGuiCol_Text));
}

// `contents` of `content_size` at the cell's left (or right) edge, centred vertically.
Rect aligned_cell(const TableRow& row, ImVec2 size, ImVec2 content_size, bool right,
                  const std::function<void()>& contents) {
  return table_cell(row, size, [&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // `content_size` is the caller's measure and is not checked against what is drawn. In a cell
    // 100 wide, contents 30 wide start 70 in when right-aligned; contents wider than the cell
    // start at its left edge, not before it.
    const float x = right ? at.x + std::max(size.x - content_size.x, 0.0F) : at.x;
    ImGui::SetCursorScreenPos(ImVec2(x, at.y + std::max((size.y - content_size.y) * 0.5F, 0.0F)));
    ImGui::BeginGroup();
    contents();
    ImGui::EndGroup();
  });
}

}  // namespace

// A number past the table gives an empty view, which leaves the header cell without a label.
std::string_view score_category_abbreviation(std::uint8_t category) {
  return category < kAbbreviations.size() ? kAbbreviations[category] : std::string_view();
}

// The caller gets the nominal rectangle back even if the contents run past it. `contents` runs
// once, before this returns, so the callers here may capture their locals by reference.
Rect table_cell(const TableRow& row, ImVec2 size, const std::function<void()>& contents) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const Rect cell{at, ImVec2(at.x + size.x, at.y + size.y)};
  if (const auto fill = row_background(row)) {
    // Half the item spacing is added on each side so that the fills of neighbouring cells meet:
    // with a spacing of 8, both reach 4 into the gap. A draw list paints in order, so the fill
    // goes in before the contents.
    const ImVec2 half(ImGui::GetStyle().ItemSpacing.x * 0.5F, ImGui::GetStyle().ItemSpacing.y * 0.5F);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(cell.min.x - half.x, cell.min.y - half.y),
                                              ImVec2(cell.max.x + half.x, cell.max.y + half.y), *fill);
  }
  ImGui::BeginGroup();
  contents();
  ImGui::EndGroup();
  // The cell answers the pointer over all of it, however little it shows.
  const ImVec2 drawn = ImGui::GetItemRectMax();
  // The item starts at the cell's corner and spans the larger of cell and contents: a cell 100
  // wide with contents 130 wide takes 130, and the next cell starts after that.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(std::max(drawn.x, cell.max.x) - at.x, std::max(drawn.y, cell.max.y) - at.y));
  ImGui::SameLine();
  return cell;
}

Rect header_blank_cell(const TableRow& row, ImVec2 size) {
  return table_cell(row, size, [] {});
}

Rect header_gpu_cell(const TableRow& row, ImVec2 size) {
  return table_cell(row, size, [] { sized_label(orsane_i18n::translate("gpu"), 11.0F * points(), kHeaderText); });
}

Rect header_date_cell(const TableRow& row, ImVec2 size) {
  return table_cell(row, size, [] { sized_label(orsane_i18n::translate("date"), 11.0F * points(), kHeaderText); });
}

Rect header_score_cell(const TableRow& row, ImVec2 size, std::uint8_t category) {
  return table_cell(row, size,
                    [&] { sized_label(score_category_abbreviation(category), 10.0F * points(), kHeaderText); });
}

Rect demo_native_header_cell(const TableRow& row, ImVec2 size) {
  return table_cell(row, size, [] { header_label(orsane_i18n::translate("demo_results.native")); });
}

Rect demo_title_header_cell(const TableRow& row, ImVec2 size, std::string_view title) {
  return table_cell(row, size, [&] { header_label(title); });
}

Rect demo_label_cell(const TableRow& row, ImVec2 size, std::string_view key) {
  return table_cell(row, size, [&] { label(orsane_i18n::translate(key)); });
}

// One decimal with the unit directly behind it: 59.94 and "ms" read "59.9ms". Without a value the
// unit is dropped too.
Rect demo_value_cell(const TableRow& row, ImVec2 size, std::optional<double> value, std::string_view unit) {
  return table_cell(row, size,
                    [&] { label(value ? fmt::format("{:.1f}{}", *value, unit) : orsane_i18n::translate("N/A")); });
}

Rect demo_comparison_cell(const TableRow& row, ImVec2 size, const std::optional<orsane_core::DemoSummary>& change) {
  return table_cell(row, size, [&] {
    if (!change) {
      label(orsane_i18n::translate("N/A"));
      return;
    }
    const auto& c = change->colour;
    // Pushed after the early return for a missing change, so that path has nothing to pop.
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(c[0], c[1], c[2], 255));
    label(change->text);
    ImGui::PopStyleColor();
  });
}

Rect left_cell(const TableRow& row, ImVec2 size, ImVec2 content_size, const std::function<void()>& contents) {
  return aligned_cell(row, size, content_size, false, contents);
}

Rect right_cell(const TableRow& row, ImVec2 size, ImVec2 content_size, const std::function<void()>& contents) {
  return aligned_cell(row, size, content_size, true, contents);
}

Rect left_cell_dimmed(const TableRow& row, ImVec2 size, bool enabled, bool marked, ImVec2 content_size,
                      const std::function<void()>& contents) {
  // Lives until `left_cell` has returned, so the colour covers the contents. `marked` has an
  // effect just for a disabled cell.
  StylePush dimmed;
  if (!enabled) dimmed.color(ImGuiCol_Text, marked ? kDimmedMarked : kDimmed);
  return left_cell(row, size, content_size, contents);
}

Rect right_button_cell(const TableRow& row, ImVec2 size, bool enabled, bool marked, ImVec2 content_size,
                       const std::function<void()>& contents) {
  StylePush buttons;
  table_button_visuals(buttons, enabled, marked);
  return right_cell(row, size, content_size, contents);
}

// The colours go into the caller's `push`, which decides how long they last. Disabled wins over
// marked and leaves the border colour as it was.
void table_button_visuals(StylePush& push, bool enabled, bool marked) {
  if (!enabled) {
    push.color(ImGuiCol_Button, kDimmedMarked)
        .color(ImGuiCol_ButtonHovered, kDimmed)
        .color(ImGuiCol_ButtonActive, kDimmed);
    return;
  }
  push.color(ImGuiCol_Button, marked ? palette::rgb(0x07190B) : palette::kBackgroundGreen)
      .color(ImGuiCol_ButtonHovered, marked ? palette::kBackgroundGreen : palette::kMidGreen)
      .color(ImGuiCol_ButtonActive, marked ? palette::kDarkGreen : palette::kLightGreen)
      .color(ImGuiCol_Border, palette::kOrange);
}

// The rectangles come back in column order: blank, date, GPU, one per category, then the filler,
// so three categories give seven. `height` is in pixels, while the column widths below are in
// points.
std::vector<Rect> history_header(float height, std::span<const std::uint8_t> categories) {
  const float scale = points();
  const TableRow row;
  std::vector<Rect> cells;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  cells.push_back(header_blank_cell(row, ImVec2(24.0F * scale, height)));
  cells.push_back(header_date_cell(row, ImVec2(105.0F * scale, height)));
  cells.push_back(header_gpu_cell(row, ImVec2(175.0F * scale, height)));
  for (const std::uint8_t category : categories) {
    cells.push_back(header_score_cell(row, ImVec2(55.0F * scale, height), category));
  }
  // What the fixed columns leave, in screen coordinates: a right edge at 1000 and a cursor at 912
  // leave 88. Columns that overrun the window give 0 instead of a negative width.
  const float rest = std::max(right - ImGui::GetCursorScreenPos().x, 0.0F);
  cells.push_back(header_blank_cell(row, ImVec2(rest, height)));
  ImGui::NewLine();
  return cells;
}

// The columns match those of `demo_results_row`: label, native, upscaled, change. Both need the
// same `width` for the header to sit above its values.
void demo_results_header(float width, float height, std::string_view title) {
  const TableRow row;
  const ImVec2 size(width, height);
  header_blank_cell(row, size);
  demo_native_header_cell(row, size);
  demo_title_header_cell(row, size, title);
  header_blank_cell(row, size);
  ImGui::NewLine();
}

void demo_results_row(const TableRow& row, float width, float height, const DemoRowValues& values) {
  const ImVec2 size(width, height);
  demo_label_cell(row, size, values.key);
  demo_value_cell(row, size, values.native, values.unit);
  demo_value_cell(row, size, values.upscaled, values.unit);
  demo_comparison_cell(row, size, values.change);
  ImGui::NewLine();
}

// The margins are left, right, top, bottom in points. Left and top shift the contents; right and
// bottom can be added once the contents are measured: on desktop at scale 1, contents ending at
// (300, 200) make a card ending at (310, 210).
Rect light_margin_card(const std::function<void()>& contents) {
  const float scale = points();
  const Margin margin = handheld_mode() ? Margin{40, 40, 16, 16} : Margin{10, 10, 10, 10};
  StylePush visuals;
  apply_light_panel_visuals(visuals);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(at.x + margin.left * scale, at.y + margin.top * scale));
  ImGui::BeginGroup();
  contents();
  ImGui::EndGroup();
  const ImVec2 inner = ImGui::GetItemRectMax();
  const Rect card{at, ImVec2(inner.x + margin.right * scale, inner.y + margin.bottom * scale)};
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(card.width(), card.height()));
  return card;
}

// `min_size` is in points here, while `drawn_at_least` takes pixels. `contents` must not split the
// window's draw list itself, as ImGui does not nest such splits.
Rect toggle_tile_card(ImVec2 min_size, bool lit, const std::function<void()>& contents) {
  const BaseStyle base;
  const float scale = points();
  const float gap = kTileGap.get() * scale;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The fill goes under the contents, which are drawn first to know the tile's size.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::BeginGroup();
  contents();
  ImGui::EndGroup();
  const ImVec2 drawn = ImGui::GetItemRectMax();
  const Rect tile{at,
                  ImVec2(std::max(drawn.x, at.x + min_size.x * scale), std::max(drawn.y, at.y + min_size.y * scale))};
  // Channels merge in number order, so the fill in 0 ends up beneath the contents in 1 although it
  // is added later.
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(tile.min, tile.max, lit ? palette::kWhite : palette::kBackgroundGreen, 10.0F * scale);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(tile.width() + gap, tile.height() + gap));
  return tile;
}

// Centring needs the width before the item is drawn, so it uses the one stored in the last frame.
// At first that is 0 and the item starts at the centre: 200 in for a card 400 wide. Once a width
// of 100 is stored, it starts 150 in.
void CardItems::item(const std::function<void()>& draw) {
  // The key comes from the item's index and the IDs around it, so an item keeps its width while
  // its position in the card stays the same. The index is popped before `draw` runs, so it does
  // not tell apart widgets with equal IDs in two items.
  ImGui::PushID(count_);
  const ImGuiID width_key = ImGui::GetID("##item width");
  ImGui::PopID();
  ImGuiStorage* widths = ImGui::GetStateStorage();
  if (flow_ == Flow::Row) {
    if (count_ > 0) ImGui::SameLine();
  } else {
    const float width = widths->GetFloat(width_key, 0.0F);
    ImGui::SetCursorScreenPos(ImVec2(left_ + std::max((width_ - width) * 0.5F, 0.0F), ImGui::GetCursorScreenPos().y));
  }
  ImGui::BeginGroup();
  draw();
  ImGui::EndGroup();
  if (flow_ == Flow::CentredColumn) widths->SetFloat(width_key, ImGui::GetItemRectSize().x);
  ++count_;
}

Rect centred_column_card(const char* id, bool light, const std::function<void(CardItems&)>& contents) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float scale = points();
  const float width = std::max(50.0F * scale, ImGui::GetContentRegionAvail().x);
  const float left = ImGui::GetCursorScreenPos().x;
  // Keeps the stored item widths of this card apart from those of cards with another `id`.
  ImGui::PushID(id);
  const Rect card = [&] {
    const BaseStyle base;
    StylePush visuals;
    score_screen_visuals(visuals, light);
    return drawn_at_least(ImVec2(width, 100.0F * scale + spacing), [&] {
      CardItems items(CardItems::Flow::CentredColumn, left, width);
      contents(items);
    });
  }();
  ImGui::PopID();
  return reserve(card);
}

Rect spaced_row_card(bool light, const std::function<void(CardItems&)>& contents) {
  // At the default size this is 70 * 0.025 = 1.75 points.
  const float spacing = kPlaybackButtonSize.get() * 0.025F * points();
  const Rect card = [&] {
    const BaseStyle base;
    StylePush visuals;
    score_screen_visuals(visuals, light);
    visuals.var(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, spacing));
    return drawn_at_least(ImVec2(0, 0), [&] {
      // `item` reads the left edge and the width for centred columns; a row ignores both, hence
      // the 0.
      CardItems items(CardItems::Flow::Row, ImGui::GetCursorScreenPos().x, 0.0F);
      contents(items);
    });
  }();
  return reserve(card);
}

Rect hint_card(bool light, const std::function<void()>& contents) {
  const float side = 60.0F * points();
  const Rect card = [&] {
    const BaseStyle base;
    StylePush visuals;
    score_screen_visuals(visuals, light);
    return drawn_at_least(ImVec2(side, side), contents);
  }();
  return reserve(card);
}

ButtonResponse icon_toggle_card(const char* id, bool set) {
  const BaseStyle base;
  const ButtonState idle{palette::kBackgroundGreen, std::nullopt, palette::kWhite, 4.0F, false};
  ButtonState lit = idle;
  lit.fill = palette::kOrange;
  // ImGui takes the ID from `###` on, so the button stays the same widget when the glyph before it
  // changes with `set`.
  const std::string label = fmt::format("{}###{}", set ? icons::kToggleSet : icons::kToggleClear, id);
  return primary_button(label, ImVec2(30.0F, 30.0F), true, ButtonLook{idle, lit, idle});
}

}  // namespace orsane_ui::result_cells
