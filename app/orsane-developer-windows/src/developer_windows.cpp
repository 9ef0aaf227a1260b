#include "orsane_developer_windows/developer_windows.hpp"

#include <imgui.h>

#include "orsane_hardware_metrics/metric_labels.hpp"
#include "tavik_profiler/profiler.hpp"

namespace orsane_developer_windows {
namespace {

class Scope {
 public:
  explicit Scope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~Scope() { tavik_profiler::close_scope(handle_); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

tavik_profiler::ScopeId scope_id(std::string_view name) {
  return tavik_profiler::register_scope(name, __FILE__, __LINE__);
}

}  // namespace

bool& WindowStates::flag(std::string_view category, std::string_view title) {
  return flags_[{std::string(category), std::string(title)}];
}

void window_with_frame(std::string_view title, bool* open, const std::function<void()>& body) {
  if (!*open) return;
  const std::string name(title);
  if (ImGui::Begin(name.c_str(), open)) body();
  ImGui::End();
}

void DeveloperWindows::ui(WindowStates& states, const orsane_hardware_metrics::HardwareMetricsCollector* collector,
                          const WindowBodies& bodies, std::string_view locale) {
  static const auto about = scope_id("About UI");
  static const auto toggles = scope_id("Feature toggles UI");
  static const auto metrics = scope_id("HW metrics UI");
  static const auto composer = scope_id("Render Graph debug composer UI");
  static const auto mesh_light = scope_id("Mesh Light CDF UI");
  static const auto log = scope_id("Log panel UI");
  {
    Scope scope(about);
    window_with_frame("About", &states.flag(kCategory, "About"), bodies.about);
  }
  {
    Scope scope(toggles);
    bodies.feature_toggles(&states.flag(kCategory, "Feature Toggles"));
  }
  if (collector != nullptr) {
    Scope scope(metrics);
    orsane_hardware_metrics::hardware_metrics_window(&states.flag(kCategory, "Hardware Metrics"), *collector, locale);
  }
  {
    Scope scope(composer);
    bodies.render_graph_debug_composer(&states.flag(kCategory, "Render Graph Debug Composer"));
  }
  {
    Scope scope(mesh_light);
    bodies.mesh_light_cdf(&states.flag(kCategory, "Mesh light CDF info"), "Mesh light CDF info");
  }
  {
    Scope scope(log);
    window_with_frame("Log", &states.flag(kCategory, "Log"), bodies.log_panel);
  }
}

}  // namespace orsane_developer_windows
