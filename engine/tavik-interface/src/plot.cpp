/*
 * Draws line and bar plots inside an ImGui window. Plot::show lets the caller's function fill a
 * PlotUi, derives the bounds from that data and the included values, and then paints grid, bars
 * and lines through one PlotTransform. Grid marks come from the caller or from
 * automatic_grid_marks, and labels go through shortest_decimal unless a formatter is set. What was
 * drawn is also returned in PlotResponse.
 */
#include "tavik_interface/plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>

namespace tavik_interface {
namespace {

constexpr float kLabelGap = 2.0f;
constexpr float kHoverRadius = 8.0f;

std::string default_formatter(double value) { return shortest_decimal(value); }

// Each chart's bars sit on the tops of the stacked charts before it at the same x.
struct PlacedBar {
  // All in plot units, with x the centre of the bar.
  double x, base, top, width;
};

// At the same x, a bar of height 3 followed by a stacked one of height 2 gives the second a base
// of 3 and a top of 5. Stacks are keyed by the exact double, so x values must be equal to the last
// bit to share one.
std::vector<std::vector<PlacedBar>> place_bars(const std::vector<BarChart>& charts) {
  std::map<double, double> stack_tops;
  std::vector<std::vector<PlacedBar>> placed;
  for (const BarChart& chart : charts) {
    std::vector<PlacedBar>& out = placed.emplace_back();
    for (const Bar& bar : chart.bars) {
      const double base = chart.stacked ? stack_tops[bar.x] : 0.0;
      out.push_back({bar.x, base, base + bar.height, bar.width});
      // Unstacked bars raise the top as well, so a later stacked chart clears them. The maximum
      // keeps a lower bar from pulling it down.
      stack_tops[bar.x] = std::max(stack_tops[bar.x], base + bar.height);
    }
  }
  return placed;
}

}  // namespace

std::string shortest_decimal(double value) {
  // Negative zero compares equal to zero, so it does not print as "-0".
  if (value == 0.0) return "0";
  std::string text = fmt::format("{}", value);
  const std::size_t e = text.find('e');
  // Infinity and NaN have no digits to move, and text without an exponent is already plain.
  if (e == std::string::npos || !std::isfinite(value)) return text;
  // {fmt} writes 1e+20 and 5e-08 for large and small values; the axis wants
  // plain decimals, with the same shortest digits (a fixed six decimals
  // would print 5e-08 as 0.000000).
  const bool negative = text.front() == '-';
  std::string digits;
  int point = 0;  // digits before the decimal point
  bool seen_point = false;
  for (const char c : std::string_view(text).substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    digits += c;
    if (!seen_point) ++point;
  }
  // Shifts the point by the exponent. For 5e-08 it goes from 1 to -7, which gives "0.", seven
  // zeros and 5; for 1.5e+20 it becomes 21, so "15" gets 19 zeros.
  point += std::atoi(text.c_str() + e + 1);
  std::string plain = negative ? "-" : "";
  if (point <= 0) {
    plain += "0." + std::string(std::size_t(-point), '0') + digits;
  } else if (std::size_t(point) >= digits.size()) {
    plain += digits + std::string(std::size_t(point) - digits.size(), '0');
  } else {
    plain += digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
  }
  return plain;
}

// Rounds the raw step up to 1, 2, 5 or 10 times a power of ten. From 0 to 0.7 with a target of 5
// the raw step is 0.14, so the step is 0.2 and the marks are 0, 0.2, 0.4 and 0.6.
std::vector<GridMark> automatic_grid_marks(double min, double max, int target) {
  std::vector<GridMark> marks;
  // The negated test also catches NaN; an empty, reversed or infinite range gets no marks.
  if (!(max > min) || !std::isfinite(max - min)) return marks;
  const double raw = (max - min) / std::max(target, 1);
  const double exponent = std::floor(std::log10(raw));
  const double magnitude = std::pow(10.0, exponent);
  double factor = 1.0;
  for (const double f : {1.0, 2.0, 5.0, 10.0}) {
    factor = f;
    if (f * magnitude >= raw) break;
  }
  // Each mark is a whole multiple of the step, made from whole numbers and an
  // exact power of ten: summing steps, or multiplying by an inexact 10^-k,
  // labels marks like 0.15000000000000002.
  const double power = std::pow(10.0, std::abs(exponent));
  const auto mark_at = [&](double k) { return exponent < 0 ? k * factor / power : k * factor * power; };
  const double step = mark_at(1.0);
  const double first = std::ceil(min / step);
  // k counts whole steps from the first multiple at or above min; the limit ends the loop after a
  // million marks.
  for (double k = first; k - first < 1e6; ++k) {
    const double v = mark_at(k);
    // The small tolerance keeps a last mark that rounding has put just above max.
    if (v > max + step * 1e-9) break;
    // Turns negative zero into plain zero.
    marks.push_back({v == 0.0 ? 0.0 : v, step});
  }
  return marks;
}

PlotBounds automatic_bounds(const std::vector<PlotPoint>& points) {
  if (points.empty()) return PlotBounds{};
  PlotBounds b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
               -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const PlotPoint& p : points) {
    b.min_x = std::min(b.min_x, p.x);
    b.max_x = std::max(b.max_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_y = std::max(b.max_y, p.y);
  }
  // Widens a single value by half a unit each way, so 3 becomes 2.5 to 3.5; PlotTransform would
  // divide by zero otherwise.
  if (b.max_x == b.min_x) b.min_x -= 0.5, b.max_x += 0.5;
  if (b.max_y == b.min_y) b.min_y -= 0.5, b.max_y += 0.5;
  return b;
}

float PlotTransform::screen_x(double x) const {
  return area_.Min.x + static_cast<float>((x - bounds_.min_x) / (bounds_.max_x - bounds_.min_x)) * area_.GetWidth();
}

// Screen y grows downwards, so the minimum is at the bottom edge. With bounds 0 to 10 and an area
// from 100 to 300, y = 2.5 lands at 250.
float PlotTransform::screen_y(double y) const {
  return area_.Max.y - static_cast<float>((y - bounds_.min_y) / (bounds_.max_y - bounds_.min_y)) * area_.GetHeight();
}

// The setters return the plot itself, so calls can be chained up to show.
Plot& Plot::size(ImVec2 size) {
  size_ = size;
  return *this;
}
Plot& Plot::x_axis_formatter(AxisFormatter formatter) {
  x_formatter_ = std::move(formatter);
  return *this;
}
Plot& Plot::y_axis_formatter(AxisFormatter formatter) {
  y_formatter_ = std::move(formatter);
  return *this;
}
Plot& Plot::hover_formatter(HoverFormatter formatter) {
  hover_formatter_ = std::move(formatter);
  return *this;
}
Plot& Plot::x_grid_marks(std::vector<GridMark> marks) {
  x_marks_ = std::move(marks);
  return *this;
}
Plot& Plot::include_x(double x) {
  include_x_.push_back(x);
  return *this;
}
Plot& Plot::include_y(double y) {
  include_y_.push_back(y);
  return *this;
}

// `build` has to run before anything is painted, because the bounds depend on all the data it
// adds.
PlotResponse Plot::show(const std::function<void(PlotUi&)>& build) const {
  PlotResponse response;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // A size of zero or less on an axis means all the room left there, and at least 1.
  const ImVec2 size(size_.x > 0 ? size_.x : std::max(available.x, 1.0f),
                    size_.y > 0 ? size_.y : std::max(available.y, 1.0f));
  const ImRect frame(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  const ImGuiID id = window->GetID(id_.c_str());
  ImGui::ItemSize(frame);
  // When the plot is clipped away, `build` is not called and the response stays as it was
  // constructed.
  if (!ImGui::ItemAdd(frame, id)) return response;

  // Room for the x labels below the data area.
  const float label_height = ImGui::GetTextLineHeight() + kLabelGap;
  const ImRect area(frame.Min, ImVec2(frame.Max.x, std::max(frame.Min.y, frame.Max.y - label_height)));
  response.area = area;
  PlotUi ui(area);
  build(ui);

  const auto placed = place_bars(ui.charts_);
  std::vector<PlotPoint> extent;
  for (const PlotLine& line : ui.lines_) extent.insert(extent.end(), line.points.begin(), line.points.end());
  for (const auto& chart : placed) {
    // Both edges of the bar count, so the outer bars are not cut in half, and its base keeps the
    // bottom in view.
    for (const PlacedBar& bar : chart) {
      extent.push_back({bar.x - bar.width / 2, bar.base});
      extent.push_back({bar.x + bar.width / 2, bar.top});
    }
  }
  if (!extent.empty()) {
    // An included x borrows the y of an existing point, so it stretches only its own axis;
    // included y values do the same the other way round.
    for (double x : include_x_) extent.push_back({x, extent.front().y});
    for (double y : include_y_) extent.push_back({extent.front().x, y});
  } else if (!include_x_.empty() || !include_y_.empty()) {
    // With no data, included values pair with each other or with 0: including only x = 5 gives the
    // point (5, 0), which automatic_bounds widens to 4.5 to 5.5 and -0.5 to 0.5.
    for (double x : include_x_) extent.push_back({x, include_y_.empty() ? 0.0 : include_y_.front()});
    for (double y : include_y_) extent.push_back({include_x_.empty() ? 0.0 : include_x_.front(), y});
  }
  response.bounds = automatic_bounds(extent);
  const PlotTransform transform(area, response.bounds);

  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg));
  draw->PushClipRect(frame.Min, frame.Max, true);

  // The const reference keeps the chosen temporary alive until show returns.
  const AxisFormatter& x_format = x_formatter_ ? x_formatter_ : AxisFormatter(default_formatter);
  const AxisFormatter& y_format = y_formatter_ ? y_formatter_ : AxisFormatter(default_formatter);
  const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Border);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  const auto x_marks = x_marks_ ? *x_marks_ : automatic_grid_marks(response.bounds.min_x, response.bounds.max_x);
  // Marks close together (a warped axis crowds them near 0) keep their grid
  // lines, but a label that would run into the one before it is left out.
  float labels_end = -std::numeric_limits<float>::infinity();
  for (const GridMark& mark : x_marks) {
    const float x = transform.screen_x(mark.value);
    draw->AddLine(ImVec2(x, area.Min.y), ImVec2(x, area.Max.y), grid);
    std::string label = x_format(mark.value);
    const float width = ImGui::CalcTextSize(label.c_str()).x;
    // A label 40 wide centred at 100 ends at 120, so one starting at 110 is dropped. The mark is
    // still returned, with an empty label.
    if (x - width / 2 < labels_end + kLabelGap) {
      label.clear();
    } else {
      draw->AddText(ImVec2(x - width / 2, area.Max.y + kLabelGap), text, label.c_str());
      labels_end = x + width / 2;
    }
    response.x_marks.push_back({mark, x, std::move(label)});
  }
  for (const GridMark& mark : automatic_grid_marks(response.bounds.min_y, response.bounds.max_y)) {
    const float y = transform.screen_y(mark.value);
    draw->AddLine(ImVec2(area.Min.x, y), ImVec2(area.Max.x, y), grid);
    std::string label = y_format(mark.value);
    draw->AddText(ImVec2(area.Min.x + kLabelGap, y - ImGui::GetTextLineHeight()), text, label.c_str());
    response.y_marks.push_back({mark, y, std::move(label)});
  }

  // Bars are painted before lines, so lines stay visible on top of them.
  for (std::size_t c = 0; c < placed.size(); ++c) {
    for (const PlacedBar& bar : placed[c]) {
      draw->AddRectFilled(transform.screen({bar.x - bar.width / 2, bar.top}),
                          transform.screen({bar.x + bar.width / 2, bar.base}), ui.charts_[c].colour);
    }
  }
  for (const PlotLine& line : ui.lines_) {
    std::vector<ImVec2> points;
    points.reserve(line.points.size());
    for (const PlotPoint& p : line.points) points.push_back(transform.screen(p));
    draw->AddPolyline(points.data(), static_cast<int>(points.size()), line.colour, ImDrawFlags_None, line.width);
  }
  draw->PopClipRect();

  if (ImGui::IsItemHovered()) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Distances are compared squared, which spares a square root for each point.
    float best = kHoverRadius * kHoverRadius;
    const PlotLine* best_line = nullptr;
    PlotPoint best_point;
    for (const PlotLine& line : ui.lines_) {
      for (const PlotPoint& p : line.points) {
        const ImVec2 s = transform.screen(p);
        const float d = (s.x - mouse.x) * (s.x - mouse.x) + (s.y - mouse.y) * (s.y - mouse.y);
        // On equal distance the later point wins, which is the one drawn on top. Only line points
        // are searched; bars have no hover text.
        if (d <= best) best = d, best_line = &line, best_point = p;
      }
    }
    if (best_line != nullptr) {
      response.hover_text = hover_formatter_ ? hover_formatter_(best_line->name, best_point)
                                             : fmt::format("{}\nx = {}\ny = {}", best_line->name,
                                                           x_format(best_point.x), y_format(best_point.y));
      // Passed through "%s" so that a percent sign in a line's name is not read as a format.
      ImGui::SetTooltip("%s", response.hover_text->c_str());
    }
  }
  return response;
}

}  // namespace tavik_interface
