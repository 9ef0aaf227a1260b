#pragma once
// The group of developer windows drawn on top of the application's screens:
// "About", "Feature Toggles", "Hardware Metrics" (only while a metrics
// collector exists), "Render Graph Debug Composer", "Mesh light CDF info" and
// "Log", in that order. Each window shows while its open flag is set; closing
// it clears the flag. The bodies belong to their owners and are handed in.
// Dear ImGui code for the render thread.

#include <orsane_hardware_metrics/collector.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orsane_developer_windows {

inline constexpr std::string_view kCategory = "Developer";

// Open flags by category and title; a flag is created cleared on first use.
class WindowStates {
 public:
  bool& flag(std::string_view category, std::string_view title);

 private:
  std::map<std::pair<std::string, std::string>, bool, std::less<>> flags_;
};

// What the other parts of the application draw.
struct WindowBodies {
  std::function<void()> about;                                         // inside "About"
  std::function<void(bool* open)> feature_toggles;                     // its own window
  std::function<void(bool* open)> render_graph_debug_composer;         // its own window
  std::function<void(bool* open, std::string_view title)> mesh_light_cdf;  // its own window, given the title
  std::function<void()> log_panel;                                     // inside "Log"
};

// A framed window while `*open` is set; its body is built only then.
void window_with_frame(std::string_view title, bool* open, const std::function<void()>& body);

class DeveloperWindows {
 public:
  static void ui(WindowStates& states, const orsane_hardware_metrics::HardwareMetricsCollector* collector,
                 const WindowBodies& bodies, std::string_view locale);
};

}  // namespace orsane_developer_windows
