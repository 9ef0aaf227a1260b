// The benchmark history screen's parts on a headless interface: the run-time
// text in several time zones, the placeholder states' texts, sizes and
// colours, the turning spinner, the table's columns and the row markers.
#include "orsane_ui/benchmark_history.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <numbers>

#include "orsane_i18n/translations.hpp"
#include "widget_window.hpp"

namespace orsane_ui::benchmark_history_group {
namespace {

using namespace std::chrono;

// TZ for one scope.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

TEST(FormatRunTime, ShowsTheLocalDayMonthYearAndTwentyFourHourTime) {
  const auto at = [](int y, unsigned m, unsigned d, int h, int min) {
    return sys_days(year_month_day(year(y), month(m), day(d))) + hours(h) + minutes(min);
  };
  const struct {
    const char* zone;
    system_clock::time_point utc;
    const char* shown;
  } cases[] = {
      {"UTC0", at(2024, 3, 3, 21, 5), "03/03/2024 21:05"},
      {"IST-5:30", at(2024, 3, 3, 15, 35), "03/03/2024 21:05"},  // five and a half hours east
      {"EST5", at(2024, 3, 4, 2, 5), "03/03/2024 21:05"},        // the day before in local time
      {"UTC0", at(2031, 1, 5, 7, 9), "05/01/2031 07:09"},
      {"UTC0", at(1999, 12, 31, 23, 59) + seconds(59), "31/12/1999 23:59"},
  };
  for (const auto& c : cases) {
    const TimeZone zone(c.zone);
    EXPECT_EQ(format_run_time(c.utc), c.shown) << c.zone;
  }
}

class HistoryWidgets : public orsane_ui::testing::WidgetWindow {
 protected:
  // The bounding box of `points`.
  static ImRect bounds(const std::vector<ImVec2>& points) {
    ImRect box(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    for (const ImVec2& p : points) box.Add(p);
    return box;
  }
  // Whether glyphs `width` wide show `text` at `size` points: their box is
  // the text's advance at that size less the last glyph's bearing.
  static ::testing::AssertionResult drawn_at(float width, const std::string& text, float size) {
    const float advance = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0F, text.c_str()).x;
    if (width <= advance + 0.5F && width >= advance * 0.94F) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "glyphs " << width << " wide for an advance of " << advance;
  }
};

TEST_F(HistoryWidgets, EachStateShowsItsTextAtItsSizeAndColourBelowFiftyPoints) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float top = style.WindowPadding.y;
  // The loading text follows 50 points, the 86-point spinner (which shares its
  // colour) and 20 points, each item followed by the item spacing.
  const float spinner_bottom = top + 50.0F + style.ItemSpacing.y + 86.0F;
  const struct {
    const char* name;
    std::function<void()> draw;
    std::string text;
    float size;
    ImU32 colour;
    float text_top;  // where the text's line begins
  } cases[] = {
      {"loading", [] { loading_state(0); }, orsane_i18n::translate("loading_submissions"), 14, kSecondaryText,
       spinner_bottom + 2.0F * style.ItemSpacing.y + 20.0F},
      {"empty", [] { empty_state(); }, orsane_i18n::translate("no_submissions_found"), 16, kEmptyText,
       top + 50.0F + style.ItemSpacing.y},
      {"signed out", [] { signed_out_state(); }, orsane_i18n::translate("not_authenticated"), 14, kSecondaryText,
       top + 50.0F + style.ItemSpacing.y},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(frame(c.draw).find(c.text), std::string::npos);
    std::vector<ImVec2> glyphs;
    for (const ImVec2& v : vertices(c.colour)) {
      // Below the loading spinner, not its arc.
      if (c.text_top < spinner_bottom || v.y > spinner_bottom + 3.0F) glyphs.push_back(v);
    }
    ASSERT_FALSE(glyphs.empty());
    const ImRect text = bounds(glyphs);
    EXPECT_TRUE(drawn_at(text.GetWidth(), c.text, c.size));
    EXPECT_GE(text.Min.y, c.text_top - 0.5F);
    EXPECT_LE(text.Max.y, c.text_top + c.size + 1.5F);
  }
}

TEST_F(HistoryWidgets, TheErrorIsCentredOnBothAxesWithItsMessageBelowTheHeading) {
  const std::string text = frame([] { error_state("timed out"); });
  EXPECT_LT(text.find(orsane_i18n::translate("error_loading_submissions")), text.find("timed out"));
  const ImRect heading = bounds(vertices(kErrorHeading));
  const ImRect message = bounds(vertices(kSecondaryText));
  EXPECT_NEAR(heading.GetCenter().x, 240.0F, 2.0F);
  EXPECT_NEAR(message.GetCenter().x, 240.0F, 2.0F);
  EXPECT_TRUE(drawn_at(message.GetWidth(), "timed out", 12.0F));
  EXPECT_TRUE(drawn_at(heading.GetWidth(), orsane_i18n::translate("error_loading_submissions"), 14.0F));
  EXPECT_GE(message.Min.y, heading.Max.y + 10.0F);
  // The block of 136 points and its spacing sits in the middle of the window's height.
  const float block_top = heading.Min.y - 50.0F - ImGui::GetStyle().ItemSpacing.y;
  const float block_bottom = message.Max.y + 50.0F + ImGui::GetStyle().ItemSpacing.y;
  EXPECT_NEAR((block_top + block_bottom) * 0.5F, 260.0F, 4.0F);
}

TEST_F(HistoryWidgets, TheSpinnerArcTurnsThreeHundredthsOfARadianAFrameAroundItsTrack) {
  const struct {
    std::uint64_t frame;
    float start;
  } cases[] = {{0, 0.0F},
               {100, 3.0F},
               {209, 6.27F},
               {210, 6.3F - 2.0F * std::numbers::pi_v<float>},
               {1000, 30.0F - 8 * std::numbers::pi_v<float>}};
  const float top = ImGui::GetStyle().WindowPadding.y;
  const ImVec2 centre(ImGui::GetStyle().WindowPadding.x + 43.0F, top + 50.0F + ImGui::GetStyle().ItemSpacing.y + 43.0F);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_NEAR(spinner_start_angle(c.frame), c.start, 1e-4F);
    frame([&] { loading_state(c.frame); });
    // The arc: every vertex of the stroke within its width of radius 40, at
    // angles from the start over 1.4π, reaching both ends.
    float least = 10, most = -10;
    for (const ImVec2& v : vertices(kSecondaryText)) {
      const float dx = v.x - centre.x, dy = v.y - centre.y;
      if (dy > 55.0F) continue;  // the label's glyphs, below the spinner's area
      const float radius = std::sqrt(dx * dx + dy * dy);
      EXPECT_NEAR(radius, 40.0F, 3.6F);
      float along = std::atan2(dy, dx) - c.start;
      while (along < -0.2F) along += 2.0F * std::numbers::pi_v<float>;
      while (along > 2.0F * std::numbers::pi_v<float> - 0.2F) along -= 2.0F * std::numbers::pi_v<float>;
      least = std::min(least, along);
      most = std::max(most, along);
    }
    EXPECT_NEAR(least, 0.0F, 0.12F);
    EXPECT_NEAR(most, kSpinnerSweep, 0.12F);
    // The track: a full circle of radius 40 and width 6.
    const std::vector<ImVec2> track = vertices(kSpinnerTrack);
    ASSERT_FALSE(track.empty());
    const ImRect box = bounds(track);
    EXPECT_NEAR(box.GetWidth(), 86.0F, 2.0F);
    EXPECT_NEAR(box.GetCenter().x, centre.x, 1.0F);
    EXPECT_NEAR(box.GetCenter().y, centre.y, 1.0F);
  }
}

TEST_F(HistoryWidgets, TheTableHasFixedColumnsOneAScoreAndTheRest) {
  const struct {
    int scores;
    std::vector<float> widths;
  } cases[] = {{0, {24, 105, 175}}, {3, {24, 105, 175, 55, 55, 55}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scores);
    EXPECT_EQ(history_column_count(c.scores), static_cast<int>(c.widths.size()) + 1);
    // The last column takes what the window's width leaves: 200 more in a window 200 wider.
    std::vector<float> rest;
    for (const float width : {800.0F, 1000.0F}) {
      for (int pass = 0; pass < 2; ++pass) {
        frame(
            [&] {
              if (!history_columns("history", 30.0F, c.scores)) return;
              const ImGuiTable* table = ImGui::GetCurrentTable();
              EXPECT_EQ(table->ColumnsCount, static_cast<int>(c.widths.size()) + 1);
              for (std::size_t i = 0; i < c.widths.size(); ++i) {
                EXPECT_FLOAT_EQ(table->Columns[i].WidthGiven, c.widths[i]) << i;
              }
              if (pass == 1) rest.push_back(table->Columns[c.widths.size()].WidthGiven);
              EXPECT_FLOAT_EQ(table->RowMinHeight, 30.0F);
              EXPECT_TRUE(table->RowFlags & ImGuiTableRowFlags_Headers);
              ImGui::EndTable();
            },
            ImVec2(width, 300));
      }
    }
    ASSERT_EQ(rest.size(), 2U);
    EXPECT_GT(rest[0], 100.0F);
    EXPECT_FLOAT_EQ(rest[1] - rest[0], 200.0F);
  }
}

TEST_F(HistoryWidgets, TheRowMarkers) {
  EXPECT_EQ(frame([] { row_icon(); }), "\xee\x97\x9e\n");
  ImVec2 min, size;
  frame([&] {
    invalid_marker();
    min = ImGui::GetItemRectMin();
    size = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(size.x, 14.0F);
  EXPECT_EQ(size.y, 14.0F);
  const ImVec2 centre(min.x + 7.0F, min.y + 7.0F);
  const ImRect disc = bounds(vertices(kErrorHeading));
  EXPECT_NEAR(disc.GetWidth(), 11.0F, 0.3F);  // the solid part ends half a pixel inside the edge
  EXPECT_NEAR(disc.GetCenter().x, centre.x, 0.1F);
  EXPECT_NEAR(disc.GetCenter().y, centre.y, 0.1F);
  // The cross: white strokes along both diagonals, 3 points out each way.
  const std::vector<ImVec2> cross = vertices(palette::kWhite);
  ASSERT_FALSE(cross.empty());
  int falling = 0, rising = 0;
  for (const ImVec2& v : cross) {
    const float dx = v.x - centre.x, dy = v.y - centre.y;
    // Within the stroke's half width and its anti-aliased fringe of the diagonal.
    if (std::abs(dx - dy) < 2.2F) ++falling;
    if (std::abs(dx + dy) < 2.2F) ++rising;
    EXPECT_TRUE(std::abs(dx - dy) < 2.2F || std::abs(dx + dy) < 2.2F) << dx << ", " << dy;
  }
  EXPECT_GT(falling, 0);
  EXPECT_GT(rising, 0);
  const ImRect extent = bounds(cross);
  EXPECT_NEAR(extent.GetWidth(), 6.0F, 1.5F);
  EXPECT_NEAR(extent.GetHeight(), 6.0F, 1.5F);
}

}  // namespace
}  // namespace orsane_ui::benchmark_history_group
