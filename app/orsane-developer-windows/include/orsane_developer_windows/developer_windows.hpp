#pragma once
// The group of developer windows drawn on top of the application's screens:
// "About", "Feature Toggles", "Hardware Metrics" (only while a metrics
// collector exists), "Render Graph Debug Composer", "Mesh light CDF info" and
// "Log", in that order. Each window shows while its open flag is set; closing
// it clears the flag. The flags are the "Debug" entries of the developer menu
// bar; framed windows go through the extended context. Nothing is drawn
// while the interface toggle hides the interface. The bodies belong to
// their owners and are handed in. Dear ImGui code for the render thread.

#include <orsane_hardware_metrics/collector.hpp>
#include <tavik_editor_ui/temp_editor.hpp>
#include <tavik_interface/extended_context.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace orsane_developer_windows {

inline constexpr tavik_editor_ui::EditorMenuCategory kCategory = tavik_editor_ui::EditorMenuCategory::Debug;

// What the other parts of the application draw.
struct WindowBodies {
  std::function<void()> about;                                             // inside "About"
  std::function<void(bool* open)> feature_toggles;                         // its own window
  std::function<void(bool* open)> render_graph_debug_composer;             // its own window
  std::function<void(bool* open, std::string_view title)> mesh_light_cdf;  // its own window, given the title
  std::function<void()> log_panel;                                         // inside "Log"
};

class DeveloperWindows {
 public:
  static void ui(tavik_interface::ExtendedContext& context, tavik_editor_ui::TempEditor& editor,
                 const orsane_hardware_metrics::HardwareMetricsCollector* collector, const WindowBodies& bodies,
                 std::string_view locale);
};

}  // namespace orsane_developer_windows
