// The result tables' cells on a headless interface: what each shows, in which
// colour and size, where their contents sit, the rows' backgrounds, and the
// history and demo rows they make up.
#include "orsane_ui/result_cells.hpp"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "orsane_core/toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "screen_input.hpp"

namespace orsane_ui::result_cells {
namespace {

// The height of the text the last frame drew inside `rect`; 0 when none.
float text_height(const Rect& rect) {
  // This is the last rendered frame, so call it after a frame has ended and while its interface
  // still lives.
  const ImDrawData* data = ImGui::GetDrawData();
  // Solid shapes take their colour from the atlas's white pixel, while glyphs point elsewhere in
  // the atlas. A vertex off that pixel therefore belongs to text.
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  // The bounds start inverted, so when no vertex qualifies bottom stays below top in value and the
  // answer is 0.
  float top = 1e9F, bottom = -1e9F;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) {
      if ((v.uv.x == white.x && v.uv.y == white.y) || !rect.contains(v.pos)) continue;
      top = std::min(top, v.pos.y);
      bottom = std::max(bottom, v.pos.y);
    }
  }
  return bottom > top ? bottom - top : 0.0F;
}

// Draws `body` twice in the test window (the toolkit settles a window's
// layout in its first frame); answers the text of the second frame.
std::string settled(tavik_interface::testing::HeadlessUi& ui, const std::function<void()>& body) {
  (void)ui.window(body);
  // Rectangles a body stores in its captures are from this second pass too. A body runs twice, so
  // it has to assign its results; appending would double them.
  return ui.window(body);
}

TEST(ScoreCategoryAbbreviation, ByCategory) {
  // The position is the category's number. The last row, 11, has no abbreviation and gives an
  // empty text.
  const std::array<std::string_view, 12> expected = {"RT",  "AS",  "Rst",  "Cmp",  "WG",    "NRC",
                                                     "Drv", "Eng", "UIQ1", "UIQ2", "UPerf", ""};
  // The cast makes a failure print a number; a std::uint8_t would be streamed as a character.
  for (std::uint8_t i = 0; i < expected.size(); ++i) EXPECT_EQ(score_category_abbreviation(i), expected[i]) << int(i);
}

TEST(HistoryHeader, CellsInOrderWithTheirWidthsTextsSizesAndColour) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> categories;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"eight categories",
       {0, 1, 2, 3, 4, 5, 6, 7},
       {"Date", "GPU", "RT", "AS", "Rst", "Cmp", "WG", "NRC", "Drv", "Eng"}},
      {"none", {}, {"Date", "GPU"}},
      {"listed order", {10, 8}, {"Date", "GPU", "UPerf", "UIQ1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavik_interface::testing::HeadlessUi ui;
    std::vector<Rect> cells;
    float right = 0;
    const std::string text = settled(ui, [&] {
      // ImGui gives the content region's edge relative to the window, so the window's position is
      // added to compare it with the cells' screen positions.
      right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      cells = history_header(30.0F, c.categories);
    });
    // Four cells are there whatever the categories: a blank one, the date, the GPU and a blank one
    // at the end. Eight categories make 12 cells, none make 4. The check must stop the test, as
    // the cells are indexed below.
    ASSERT_EQ(cells.size(), c.categories.size() + 4);
    // Each search starts where the last match ended, so the loop proves the order of the texts as
    // well as their presence.
    std::size_t at = 0;
    for (const std::string& shown : c.texts) {
      const std::size_t found = text.find(shown, at);
      ASSERT_NE(found, std::string::npos) << shown << " after " << at << " in " << text;
      at = found + shown.size();
    }
    EXPECT_FLOAT_EQ(cells[0].width(), 24.0F);
    EXPECT_FLOAT_EQ(cells[1].width(), 105.0F);
    EXPECT_FLOAT_EQ(cells[2].width(), 175.0F);
    // Leaves out the last cell, which has no fixed width. Without categories there are 4 cells,
    // and the loop ends before its first turn.
    for (std::size_t i = 3; i + 1 < cells.size(); ++i) EXPECT_FLOAT_EQ(cells[i].width(), 55.0F);
    EXPECT_FLOAT_EQ(cells.back().max.x, right) << "the last cell takes the rest of the row";
    EXPECT_EQ(testing::painted(cells[0]).text, std::nullopt);
    EXPECT_EQ(testing::painted(cells.back()).text, std::nullopt);
    for (std::size_t i = 1; i + 1 < cells.size(); ++i) EXPECT_EQ(testing::painted(cells[i]).text, palette::kDarkGreen);
    // "Date" and "GPU" are drawn at 11 points, the abbreviations at 10.
    if (c.categories.size() > 0) {
      // A ratio, so the interface's scale cancels out. It should be about 0.91; two texts of one
      // size would give 1 and miss it by more than twice the tolerance.
      EXPECT_NEAR(text_height(cells[3]) / text_height(cells[2]), 10.0F / 11.0F, 0.04F);
    }
  }
}

TEST(DemoCells, ValuesWithOneDecimalAndTheirUnitOrNotAvailable) {
  struct Case {
    const char* locale;
    // Without a value the cell shows the locale's own words and drops the unit: no value with " W"
    // reads "N/A", not "N/A W".
    std::optional<double> value;
    std::string_view unit;
    std::string shown;
  };
  const Case cases[] = {
      {"en", 12.345, " W", "12.3 W"},
      {"en", 60.0, "", "60.0"},
      {"en", std::nullopt, " W", "N/A"},
      {"es", std::nullopt, " W", "N/D"},
  };
  for (const Case& c : cases) {
    orsane_i18n::set_locale(c.locale);
    tavik_interface::testing::HeadlessUi ui;
    const std::string text = settled(ui, [&] { (void)demo_value_cell({}, ImVec2(100, 20), c.value, c.unit); });
    // The line breaks on both sides make the match cover a whole text, so "60.0" is not found
    // inside "160.0" or "60.0 W".
    EXPECT_NE(text.find("\n" + c.shown + "\n"), std::string::npos) << text;
  }
  // The locale outlives the test, and other tests look for English texts.
  orsane_i18n::set_locale("en");
}

TEST(DemoCells, TheTableRowsReadLabelNativeUpscaledAndChange) {
  tavik_interface::testing::HeadlessUi ui;
  const orsane_core::DemoSummary gain{"+25.0% FPS gain", {148, 193, 145}};
  const std::string text = settled(ui, [&] {
    demo_results_header(150, 24, "FSR 1 Upscale");
    demo_results_row({}, 150, 24, {"demo_results.avg_fps", 40.0, 50.0, "", gain});
    // 4.04 is cut to one decimal, "4.0 W". The missing upscaled value and the missing change each
    // give an "N/A", which is why the list below ends with two; the moving search needs both.
    demo_results_row({}, 150, 24, {"demo_results.avg_soc_power", 4.04, std::nullopt, " W", std::nullopt});
  });
  std::size_t at = 0;
  for (const char* shown : {"Native", "FSR 1 Upscale", "Average FPS", "40.0", "50.0", "+25.0% FPS gain",
                            "Average SoC power", "4.0 W", "N/A", "N/A"}) {
    const std::size_t found = text.find(shown, at);
    ASSERT_NE(found, std::string::npos) << shown << " after " << at << " in " << text;
    at = found + std::string_view(shown).size();
  }
}

TEST(TwoColumnCells, ContentsSitCentredAtTheirEdgeAndDimmingEndsWithTheCell) {
  tavik_interface::testing::HeadlessUi ui;
  struct Drawn {
    Rect cell, content;
  };
  struct Case {
    const char* name;
    bool right;
    std::optional<bool> dimmed_marked;  // none: the row is enabled
    ImU32 text;
  };
  // Taken before any cell is drawn, as the colour that enabled cells must use and that must be
  // back after a dimmed one.
  const ImU32 table_text = ImGui::GetColorU32(ImGuiCol_Text);
  const Case cases[] = {
      {"left", false, std::nullopt, table_text},
      {"right", true, std::nullopt, table_text},
      {"dimmed, marked", false, true, palette::rgb(0x545454)},
      {"dimmed", false, false, palette::rgb(0x696969)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawn first, next;
    // The contents' size is told to the cell in advance and then drawn at just that size. The cell
    // centres by it: 16 in a height of 40 leaves 12 above.
    const ImVec2 size(200, 40), content(60, 16);
    (void)settled(ui, [&] {
      // Makes a closure that records into the given Drawn, so the cell under test and its
      // neighbour draw the same contents with separate results.
      const auto contents = [&](Drawn& into) {
        return [&] {
          // The dummy gives the contents exactly the announced size, which the text alone would
          // not have. The text is then put on top of it, to have a colour to sample.
          ImGui::Dummy(content);
          into.content = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
          ImGui::SetCursorScreenPos(into.content.min);
          ImGui::TextUnformatted("value");
        };
      };
      if (c.right) {
        // Asks whether the optional is set, not what it holds: the unmarked dimmed case holds
        // false and still has to come here.
        first.cell = right_cell({}, size, content, contents(first));
      } else if (c.dimmed_marked) {
        first.cell = left_cell_dimmed({}, size, false, *c.dimmed_marked, content, contents(first));
      } else {
        first.cell = left_cell({}, size, content, contents(first));
      }
      // A neighbour in the same row shows both where the row goes on and whether the cell before
      // it gave back the table's colours.
      next.cell = left_cell({}, size, content, contents(next));
    });
    EXPECT_FLOAT_EQ(first.cell.width(), 200.0F);
    EXPECT_NEAR(first.content.min.y - first.cell.min.y, (40.0F - 16.0F) / 2.0F, 0.5F);
    if (c.right) {
      EXPECT_FLOAT_EQ(first.content.max.x, first.cell.max.x);
    } else {
      EXPECT_FLOAT_EQ(first.content.min.x, first.cell.min.x);
    }
    EXPECT_GT(next.cell.min.x, first.cell.max.x) << "the next cell follows on the row";
    EXPECT_FLOAT_EQ(next.cell.min.y, first.cell.min.y);
    EXPECT_EQ(testing::painted(first.content).text, c.text);
    EXPECT_EQ(testing::painted(next.content).text, table_text) << "the next cell has the table's colours";
  }
}

TEST(TableCell, TheRowsBackgroundJoinsNeighbouringCells) {
  struct Case {
    const char* name;
    // The flags are striped, selected and hovered, in that order. The cases set several at once to
    // fix the precedence: selected beats hovered, and hovered beats striped.
    TableRow row;
    std::optional<ImGuiCol> fill;
  };
  const Case cases[] = {
      {"plain", {}, std::nullopt},
      {"striped", {true, false, false}, ImGuiCol_TableRowBgAlt},
      {"hovered over striped", {true, false, true}, ImGuiCol_HeaderHovered},
      {"selected over hovered", {true, true, true}, ImGuiCol_Header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavik_interface::testing::HeadlessUi ui;
    // Opaque fills, so the sampling sees them.
    ImGui::GetStyle().Colors[ImGuiCol_TableRowBgAlt] = ImVec4(0.2F, 0.4F, 0.6F, 1.0F);
    ImGui::GetStyle().Colors[ImGuiCol_HeaderHovered] = ImVec4(0.6F, 0.4F, 0.2F, 1.0F);
    ImGui::GetStyle().Colors[ImGuiCol_Header] = ImVec4(0.4F, 0.6F, 0.2F, 1.0F);
    Rect first, second;
    (void)settled(ui, [&] {
      first = header_blank_cell(c.row, ImVec2(100, 30));
      second = header_blank_cell(c.row, ImVec2(100, 30));
    });
    // A plain row paints no fill of its own, so finding none counts as the window's background,
    // here and in the gap.
    const ImU32 window = ImGui::GetColorU32(ImGuiCol_WindowBg);
    const ImU32 expected = c.fill ? ImGui::GetColorU32(*c.fill) : window;
    EXPECT_EQ(testing::painted(first).fill.value_or(window), expected);
    // Between the two cells, inside the item spacing.
    const float gap = (first.max.x + second.min.x) * 0.5F;
    // A strip one unit wide that starts 4 left of the middle of the gap. A spacing of 8 or more
    // keeps it clear of the first cell, so the colour found there is the row's and not a cell's.
    const Rect between{ImVec2(gap - 4.0F, first.min.y), ImVec2(gap - 3.0F, first.max.y)};
    EXPECT_EQ(testing::painted(between).fill.value_or(window), expected);
  }
}

TEST(RightButtonCell, ButtonsTakeTheTablePalette) {
  struct Case {
    const char* name;
    bool enabled, marked;
    ImU32 fill;
  };
  const Case cases[] = {
      {"enabled", true, false, palette::rgb(0x0D3618)},
      {"enabled, marked", true, true, palette::rgb(0x07190B)},
      {"disabled", false, false, palette::rgb(0x545454)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavik_interface::testing::HeadlessUi ui;
    ImGui::GetStyle().Colors[ImGuiCol_Button] = ImVec4(0.2F, 0.4F, 0.6F, 1.0F);  // opaque, so the sampling sees it
    Rect button, after;
    (void)settled(ui, [&] {
      (void)right_button_cell({}, ImVec2(200, 40), c.enabled, c.marked, ImVec2(80, 30), [&] {
        ImGui::Button("Open", ImVec2(80, 30));
        button = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
      });
      (void)right_cell({}, ImVec2(200, 40), ImVec2(80, 30), [&] {
        // Drawn through a plain cell right after, so a palette left in place would show in this
        // button's fill.
        ImGui::Button("Next", ImVec2(80, 30));
        after = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
      });
    });
    EXPECT_EQ(testing::painted(button).fill, c.fill);
    EXPECT_EQ(testing::painted(after).fill, ImGui::GetColorU32(ImGuiCol_Button)) << "the palette ends with the cell";
  }
}

TEST(LightMarginCard, MarginsByInterfaceMode) {
  struct Case {
    bool handheld;
    Margin margin;
  };
  for (const Case& c : {Case{false, {10, 10, 10, 10}}, Case{true, {40, 40, 16, 16}}}) {
    SCOPED_TRACE(c.handheld);
    // Set before the interface is made and reset straight after the drawing; the checks need only
    // the captured rectangles.
    orsane_core::toggles::kCompactInterface.set(c.handheld);
    tavik_interface::testing::HeadlessUi ui;
    Rect card, inside;
    (void)settled(ui, [&] {
      card = light_margin_card([&] {
        // With margins of 10 all round, this body of 50 by 20 makes a card of 70 by 40.
        ImGui::Dummy(ImVec2(50, 20));
        inside = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
      });
    });
    orsane_core::toggles::kCompactInterface.set(false);
    // Within a pixel: the toolkit puts lines on whole pixels.
    EXPECT_NEAR(inside.min.x - card.min.x, c.margin.left, 1.0F);
    EXPECT_NEAR(card.max.x - inside.max.x, c.margin.right, 1.0F);
    EXPECT_NEAR(inside.min.y - card.min.y, c.margin.top, 1.0F);
    EXPECT_NEAR(card.max.y - inside.max.y, c.margin.bottom, 1.0F);
  }
}

TEST(ToggleTileCard, FillByFlagAndTheGapToTheRightAndBelow) {
  struct Case {
    bool lit;
    float gap;
    ImU32 fill;
  };
  for (const Case& c : {Case{true, 12.0F, palette::kWhite}, Case{false, 20.0F, palette::rgb(0x0D3618)}}) {
    SCOPED_TRACE(c.lit);
    kTileGap.set(c.gap);
    tavik_interface::testing::HeadlessUi ui;
    Rect tile;
    ImVec2 beside, below;
    (void)settled(ui, [&] {
      tile = toggle_tile_card(ImVec2(120, 80), c.lit, [] { ImGui::Dummy(ImVec2(30, 10)); });
      // Read at once after the first tile, before the cursor is moved back for the second
      // measurement.
      below = ImGui::GetCursorScreenPos();
      // The same tile is drawn again in its old place, so that it is the item SameLine follows.
      // With a spacing of 0 there, the distance to the cursor is the tile's own gap alone.
      ImGui::SetCursorScreenPos(tile.min);
      (void)toggle_tile_card(ImVec2(120, 80), c.lit, [] {});
      ImGui::SameLine(0, 0);
      beside = ImGui::GetCursorScreenPos();
    });
    kTileGap.set(12.0F);
    EXPECT_FLOAT_EQ(tile.width(), 120.0F);
    EXPECT_FLOAT_EQ(tile.height(), 80.0F);
    EXPECT_EQ(testing::painted(tile).fill, c.fill);
    EXPECT_NEAR(beside.x - tile.max.x, c.gap, 1.0F);
    // Only a lower bound, unlike the gap to the right, which is checked from both sides.
    EXPECT_GE(below.y - tile.max.y, c.gap - 1.0F);
  }
}

// The last frame's item rectangle.
Rect last_item() { return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

// The bounds of the last frame's vertices of `colour`; none when there are none.
std::optional<Rect> painted_bounds(ImU32 colour) {
  std::optional<Rect> bounds;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      // Compares the whole colour with its alpha, so the faded outer vertices of an anti-aliased
      // shape do not widen the bounds.
      if (v.col != colour) continue;
      // The first match starts the bounds as a single point, which keeps "nothing painted" apart
      // from an empty rectangle.
      if (!bounds) bounds = Rect{v.pos, v.pos};
      bounds->min = ImVec2(std::min(bounds->min.x, v.pos.x), std::min(bounds->min.y, v.pos.y));
      bounds->max = ImVec2(std::max(bounds->max.x, v.pos.x), std::max(bounds->max.y, v.pos.y));
    }
  }
  return bounds;
}

ImVec2 centre(const Rect& rect) { return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F); }

// The widgets of a region under the score screen's looks: a button (at rest
// and under the pointer), a check box's frame, the labels and the scroll bar.
TEST(ScoreScreenVisuals, TheFlagChoosesTheWhiteCardOrTheDarkPanel) {
  struct Case {
    const char* name;
    bool light;
    ImU32 text, button, hovered, frame;
    bool mid_green_scroll_bar;
  };
  const Case cases[] = {
      {"white card", true, palette::kDarkGreen, palette::kWhite, palette::kLightGreen, palette::kWhite, false},
      {"dark panel", false, palette::kOffWhite, palette::kWhite, palette::kWhite, palette::kDarkGreen, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavik_interface::testing::HeadlessUi ui;
    Rect button, box, label, list;
    // Never clicked at its box, so it stays false and no tick covers the frame whose fill is
    // sampled.
    bool ticked = false;
    const auto body = [&] {
      // The base style has to come first, as the screen's look goes on top of it. Both are
      // destroyed in reverse order at the end of the body, so each pass starts from the same
      // style.
      const BaseStyle base;
      StylePush visuals;
      score_screen_visuals(visuals, c.light);
      ImGui::Button("Go", ImVec2(80, 30));
      button = last_item();
      ImGui::Checkbox("Tick", &ticked);
      box = last_item();
      ImGui::TextUnformatted("label");
      label = last_item();
      // Twenty rows do not fit in a height of 60, which is what brings up the scroll bar.
      ImGui::BeginChild("list", ImVec2(120, 60));
      for (int i = 0; i < 20; ++i) ImGui::TextUnformatted("row");
      ImGui::EndChild();
      // After EndChild the last item is the child as a whole, so this is the list's outer
      // rectangle, with the scroll bar inside it.
      list = last_item();
    };
    (void)settled(ui, body);
    EXPECT_EQ(testing::painted(button).fill, c.button);
    EXPECT_EQ(testing::painted(box).fill, c.frame);
    EXPECT_EQ(testing::painted(label).text, c.text);
    const std::optional<Rect> bar = painted_bounds(palette::kMidGreen);
    // On the white card the colour must not occur at all. A missing bar on the dark panel ends the
    // test here.
    ASSERT_EQ(bar.has_value(), c.mid_green_scroll_bar);
    if (bar) {
      EXPECT_NEAR(bar->width(), 10.0F, 0.5F) << "solid bars 10 points wide";
      EXPECT_NEAR(bar->max.x, list.max.x, 0.5F) << "at the list's right edge";
    }
    // Uses the button's place from the passes before; the pointer only rests on it, without a
    // press. The dark panel's button stays white, so only the white card shows a change.
    ui.mouse(centre(button), false);
    (void)settled(ui, body);
    EXPECT_EQ(testing::painted(button).fill, c.hovered) << "under the pointer";
    ui.mouse(ImVec2(-1, -1), false);
  }
}

// Each card takes the look its flag chooses, and the region after it keeps its own.
TEST(ScoreScreenCards, TakeTheLookOfTheirFlag) {
  using Card = std::function<Rect(bool, const std::function<void()>&)>;
  // The three card functions take different arguments. The wrappers give them one signature, so
  // the same checks run on each of them in both looks.
  const std::pair<const char*, Card> cards[] = {
      {"centred column",
       [](bool light, const std::function<void()>& draw) {
         return centred_column_card("column", light, [&](CardItems& items) { items.item(draw); });
       }},
      {"spaced row",
       [](bool light, const std::function<void()>& draw) {
         return spaced_row_card(light, [&](CardItems& items) { items.item(draw); });
       }},
      {"hint", [](bool light, const std::function<void()>& draw) { return hint_card(light, draw); }},
  };
  for (const auto& [name, card] : cards) {
    for (const bool light : {true, false}) {
      SCOPED_TRACE(std::string(name) + (light ? ", light" : ", dark"));
      tavik_interface::testing::HeadlessUi ui;
      ImGui::GetStyle().Colors[ImGuiCol_FrameBg] = ImVec4(0.2F, 0.4F, 0.6F, 1.0F);  // opaque, so the sampling sees it
      // The region's own colours, read before the card is drawn, are what the check box after it
      // has to show.
      const ImU32 region_frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
      const ImU32 region_text = ImGui::GetColorU32(ImGuiCol_Text);
      Rect inside, after;
      bool a = false, b = false;
      (void)settled(ui, [&] {
        (void)card(light, [&] {
          // A check box has a frame and a label in one item, so a single rectangle gives both the
          // fill and the text colour.
          ImGui::Checkbox("Inside", &a);
          inside = last_item();
        });
        ImGui::Checkbox("After", &b);
        after = last_item();
      });
      EXPECT_EQ(testing::painted(inside).fill, light ? palette::kWhite : palette::kDarkGreen);
      EXPECT_EQ(testing::painted(inside).text, light ? palette::kDarkGreen : palette::kOffWhite);
      EXPECT_EQ(testing::painted(after).fill, region_frame);
      EXPECT_EQ(testing::painted(after).text, region_text);
    }
  }
}

TEST(CentredColumnCard, ItemsCentredOnTheWidthAndTheMinimumSize) {
  struct Case {
    const char* name;
    float available;  // the region's width
    float spacing;    // the region's vertical item spacing
    std::vector<ImVec2> items;
    // The width is the region's but at least 50: 400 stays 400, and 30 becomes 50. The height is
    // the items with their spacing but at least 100 plus one spacing: 10 + 3 + 10 is below 103, so
    // 103; with a spacing of 20 it is 120; 90 + 3 + 90 = 183 is kept.
    ImVec2 card;
  };
  const Case cases[] = {
      {"short items", 400, 3, {{20, 10}, {80, 10}}, {400, 103}},
      {"the region's spacing", 400, 20, {{20, 10}}, {400, 120}},
      {"taller than the minimum", 400, 3, {{40, 90}, {60, 90}}, {400, 183}},  // 90, the base's 3, 90
      {"narrow region", 30, 3, {{10, 10}, {20, 10}}, {50, 103}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavik_interface::testing::HeadlessUi ui;
    Rect card;
    // Sized before drawing, as the items write to their own index; the second pass replaces the
    // first one's rectangles.
    std::vector<Rect> drawn(c.items.size());
    (void)settled(ui, [&] {
      ImGui::BeginChild("region", ImVec2(c.available, 400));
      // Pushed and popped inside the child, since ImGui expects a window's style pushes to be
      // undone before it ends.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, c.spacing));
      card = centred_column_card("column", true, [&](CardItems& items) {
        for (std::size_t i = 0; i < c.items.size(); ++i) {
          items.item([&] {
            ImGui::Dummy(c.items[i]);
            drawn[i] = last_item();
          });
        }
      });
      ImGui::PopStyleVar();
      ImGui::EndChild();
    });
    EXPECT_FLOAT_EQ(card.width(), c.card.x);
    EXPECT_FLOAT_EQ(card.height(), c.card.y);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_NEAR(centre(drawn[i]).x, centre(card).x, 0.5F) << "item " << i;
      EXPECT_FLOAT_EQ(drawn[i].width(), c.items[i].x);
      if (i > 0) {
        EXPECT_GT(drawn[i].min.y, drawn[i - 1].max.y) << "item " << i << " below the one before";
      }
    }
  }
}

TEST(SpacedRowCard, ItemsInARowSpacedByAFortiethOfTheButtonSize) {
  struct Case {
    float button;
    // The button size divided by 40: 70 gives 1.75 and 200 gives 5.
    float spacing;
  };
  for (const Case& c : {Case{70.0F, 1.75F}, Case{200.0F, 5.0F}}) {
    SCOPED_TRACE(c.button);
    kPlaybackButtonSize.set(c.button);
    tavik_interface::testing::HeadlessUi ui;
    Rect card, first, second, top, bottom;
    (void)settled(ui, [&] {
      card = spaced_row_card(false, [&](CardItems& items) {
        items.item([&] {
          ImGui::Dummy(ImVec2(20, 10));
          first = last_item();
        });
        items.item([&] {
          ImGui::Dummy(ImVec2(30, 10));
          // Both names get the second item's upper part: one serves the check across the row, the
          // other the check down the column.
          top = second = last_item();
          // Two pieces inside one item show that the spacing also applies vertically within it.
          ImGui::Dummy(ImVec2(30, 10));
          bottom = last_item();
        });
      });
    });
    // 70 is put back so that the second case's size does not reach other tests.
    kPlaybackButtonSize.set(70.0F);
    EXPECT_FLOAT_EQ(first.min.y, second.min.y) << "one row";
    // Far tighter than the vertical check, because the fraction in 1.75 has to survive across the
    // row.
    EXPECT_NEAR(second.min.x - first.max.x, c.spacing, 0.01F);
    // Within a pixel: the toolkit puts lines on whole pixels.
    EXPECT_NEAR(bottom.min.y - top.max.y, c.spacing, 1.0F);
    // The card ends where its items do, with no margin of its own.
    EXPECT_FLOAT_EQ(card.min.x, first.min.x);
    EXPECT_FLOAT_EQ(card.max.x, second.max.x);
    EXPECT_NEAR(card.max.y, bottom.max.y, 1.0F);
  }
}

TEST(HintCard, AtLeastSixtyPointsSquare) {
  struct Case {
    ImVec2 contents;
    // The minimum applies to each side separately: 100 by 20 grows only in height, 30 by 80 only
    // in width.
    ImVec2 card;
  };
  for (const Case& c : {Case{{10, 10}, {60, 60}}, Case{{100, 20}, {100, 60}}, Case{{30, 80}, {60, 80}}}) {
    SCOPED_TRACE(c.contents.x);
    tavik_interface::testing::HeadlessUi ui;
    Rect card;
    (void)settled(ui, [&] { card = hint_card(true, [&] { ImGui::Dummy(c.contents); }); });
    // Within a pixel where the contents decide: the toolkit puts lines on whole pixels.
    EXPECT_NEAR(card.width(), c.card.x, 1.0F);
    EXPECT_NEAR(card.height(), c.card.y, 1.0F);
  }
}

TEST(HintBeside, PlacedByTheReferenceAndTheGapAndAnswersItsBodysFlag) {
  struct Case {
    const char* name;
    float gap;
    Rect reference;
    bool sets;
  };
  const Case cases[] = {
      {"default gap", 12.0F, {{200, 300}, {260, 340}}, true},
      {"wider gap", 30.0F, {{500, 100}, {540, 400}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kTileGap.set(c.gap);
    tavik_interface::testing::HeadlessUi ui;
    // Starts as the opposite of the expected answer, so the check cannot pass unless the call has
    // set it.
    bool answered = !c.sets;
    int calls = 0;
    const auto draw = [&] {
      // The hint opens a window of its own under the given name, so it is drawn in a bare frame
      // and looked up by that name afterwards.
      answered = hint_beside("hint", c.reference, true, [&](bool& flag) {
        EXPECT_FALSE(flag) << "the flag starts false at every call";
        ImGui::Dummy(ImVec2(90, 70));
        // In the first case this sets true in both frames, so the check above also proves that the
        // second frame does not inherit the first one's answer.
        flag = c.sets;
        ++calls;
      });
    };
    (void)ui.frame(draw);
    (void)ui.frame(draw);
    kTileGap.set(12.0F);
    const ImGuiWindow* area = ImGui::FindWindowByName("hint");
    ASSERT_NE(area, nullptr);
    // Two frames and two calls: the body runs once a frame, with no extra pass to measure it.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(answered, c.sets);
    // The gap counts from the reference's left edge, not its right: 200 + 12 = 212 in the first
    // case and 500 + 30 = 530 in the second.
    EXPECT_FLOAT_EQ(area->Pos.x, c.reference.min.x + c.gap);
    EXPECT_FLOAT_EQ(area->Size.x, 90.0F);
    EXPECT_FLOAT_EQ(area->Size.y, 70.0F);
    // Centred on the reference's height: the first runs from 300 to 340, so its middle is 320 and
    // a hint 70 high starts at 285.
    EXPECT_NEAR(area->Pos.y + area->Size.y * 0.5F, centre(c.reference).y, 0.5F);
  }
}

}  // namespace
}  // namespace orsane_ui::result_cells
