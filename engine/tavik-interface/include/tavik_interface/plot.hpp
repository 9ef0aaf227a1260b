#pragma once
// Static plots drawn on ImGui draw lists: lines, stacked bars, formatted axis
// labels and hover texts, fixed or automatic grid marks and bounds that fit
// the items. Plots neither zoom nor pan. Render thread, inside an ImGui window.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_interface {

struct PlotPoint {
  double x = 0.0;
  double y = 0.0;
};

// A grid line at `value` (plot coordinates); `step_size` is the spacing of the
// series it belongs to, which picks its emphasis.
struct GridMark {
  double value = 0.0;
  double step_size = 0.0;
};

struct PlotBounds {
  double min_x = 0.0, min_y = 0.0, max_x = 1.0, max_y = 1.0;
};

struct PlotLine {
  std::string name;
  std::vector<PlotPoint> points;
  ImU32 colour = IM_COL32(100, 160, 255, 255);
  float width = 1.5f;
};

struct Bar {
  double x = 0.0;       // centre
  double height = 0.0;  // from the base
  double width = 1.0;
};

// Bars of one series. Charts shown with `stacked` sit on top of the charts
// shown before them in the same plot, bar by bar at equal x.
struct BarChart {
  std::string name;
  std::vector<Bar> bars;
  ImU32 colour = IM_COL32(100, 160, 255, 255);
  bool stacked = false;
};

// Grid marks every 1, 2 or 5 × 10^k across [min, max], about `target` of them.
std::vector<GridMark> automatic_grid_marks(double min, double max, int target = 5);
// The bounds of the items: the smallest rectangle that holds every point and
// bar (bars from their base), widened where empty so that it has an area.
PlotBounds automatic_bounds(const std::vector<PlotPoint>& points);

// Maps plot coordinates to the screen rectangle of the plot (y grows upwards).
class PlotTransform {
 public:
  PlotTransform(ImRect area, PlotBounds bounds) : area_(area), bounds_(bounds) {}
  float screen_x(double x) const;
  float screen_y(double y) const;
  ImVec2 screen(PlotPoint p) const { return ImVec2(screen_x(p.x), screen_y(p.y)); }
  const ImRect& area() const { return area_; }
  const PlotBounds& bounds() const { return bounds_; }

 private:
  ImRect area_;
  PlotBounds bounds_;
};

// Collects a plot's items while its build closure runs.
class PlotUi {
 public:
  explicit PlotUi(ImRect area) : area_(area) {}
  void line(PlotLine line) { lines_.push_back(std::move(line)); }
  void bars(BarChart chart) { charts_.push_back(std::move(chart)); }
  // The plot's screen rectangle, for items painted by their owner.
  const ImRect& area() const { return area_; }

 private:
  friend class Plot;
  ImRect area_;
  std::vector<PlotLine> lines_;
  std::vector<BarChart> charts_;
};

struct DrawnGridMark {
  GridMark mark;
  float screen_x = 0.0f;  // or y, for the vertical axis
  std::string label;      // empty where it would have run into the label before it
};

struct PlotResponse {
  ImRect area;
  PlotBounds bounds;
  std::vector<DrawnGridMark> x_marks;
  std::vector<DrawnGridMark> y_marks;
  std::optional<std::string> hover_text;  // shown this frame, if any
};

class Plot {
 public:
  using AxisFormatter = std::function<std::string(double)>;
  using HoverFormatter = std::function<std::string(std::string_view name, PlotPoint)>;

  explicit Plot(std::string id) : id_(std::move(id)) {}

  Plot& size(ImVec2 size);  // 0 on an axis: the space left in the window
  Plot& x_axis_formatter(AxisFormatter formatter);
  Plot& y_axis_formatter(AxisFormatter formatter);
  Plot& hover_formatter(HoverFormatter formatter);
  Plot& x_grid_marks(std::vector<GridMark> marks);  // replaces the automatic ones
  Plot& include_x(double x);
  Plot& include_y(double y);

  PlotResponse show(const std::function<void(PlotUi&)>& build) const;

 private:
  std::string id_;
  ImVec2 size_{0, 0};
  AxisFormatter x_formatter_;
  AxisFormatter y_formatter_;
  HoverFormatter hover_formatter_;
  std::optional<std::vector<GridMark>> x_marks_;
  std::vector<double> include_x_;
  std::vector<double> include_y_;
};

// Shortest decimal text that reads back as `value` (100 → "100", 0.05 → "0.05").
std::string shortest_decimal(double value);

}  // namespace tavik_interface
