/*
 * Draws the developer windows one after another, each inside its own profiler scope, once the
 * interface toggle has let the frame through. The open flags live in the editor and are passed by
 * address, so a window that is closed writes straight back to its menu entry.
 */
#include "orsane_developer_windows/developer_windows.hpp"

#include "orsane_developer_windows/performance_group.hpp"
#include "orsane_hardware_metrics/metric_labels.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_profiler/profiler.hpp"

namespace orsane_developer_windows {
namespace {

// Closes its profiler scope on every way out of a block. Not copyable, since a copy would close
// the same handle twice.
class Scope {
 public:
  explicit Scope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~Scope() { tavik_profiler::close_scope(handle_); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

// `__LINE__` is taken here, so the registered scopes share one source position and differ only by
// name.
tavik_profiler::ScopeId scope_id(std::string_view name) {
  return tavik_profiler::register_scope(name, __FILE__, __LINE__);
}

}  // namespace

void DeveloperWindows::ui(tavik_interface::ExtendedContext& context, tavik_editor_ui::TempEditor& editor,
                          const orsane_hardware_metrics::HardwareMetricsCollector* collector,
                          const WindowBodies& bodies, std::string_view locale) {
  // Registered once, on the first call, even if the interface is hidden then.
  static const auto about = scope_id("About UI");
  static const auto toggles = scope_id("Feature toggles UI");
  static const auto metrics = scope_id("HW metrics UI");
  static const auto composer = scope_id("Render Graph debug composer UI");
  static const auto mesh_light = scope_id("Mesh Light CDF UI");
  static const auto log = scope_id("Log panel UI");
  if (!developer_interface_shown()) return;
  {
    Scope scope(about);
    context.window_with_frame("About", &editor.flag(kCategory, "About"),
                              tavik_interface::debug_window_options(std::nullopt), std::nullopt, bodies.about);
  }
  {
    Scope scope(toggles);
    // Called whether or not the flag is set, so the body has to test it. An empty std::function
    // would throw here.
    bodies.feature_toggles(&editor.flag(kCategory, "Feature Toggles"));
  }
  if (collector != nullptr) {
    Scope scope(metrics);
    orsane_hardware_metrics::hardware_metrics_window(&editor.flag(kCategory, "Hardware Metrics"), *collector, locale);
  }
  {
    Scope scope(composer);
    bodies.render_graph_debug_composer(&editor.flag(kCategory, "Render Graph Debug Composer"));
  }
  {
    Scope scope(mesh_light);
    bodies.mesh_light_cdf(&editor.flag(kCategory, "Mesh light CDF info"), "Mesh light CDF info");
  }
  {
    Scope scope(log);
    context.window_with_frame("Log", &editor.flag(kCategory, "Log"),
                              tavik_interface::debug_window_options(std::nullopt), std::nullopt, bodies.log_panel);
  }
}

}  // namespace orsane_developer_windows
