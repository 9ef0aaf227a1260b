#include "orsane_developer_windows/engine_window_bodies.hpp"

namespace orsane_developer_windows {

void EngineWindowBodies::fill(WindowBodies& bodies, tavik_interface::ExtendedContext& context,
                              tavik_render_graph::ExecutedRenderGraph* graph) {
  bodies.log_panel = [this] { (void)log_panel_.ui(); };
  bodies.render_graph_debug_composer = [this, &context, graph](bool* open) {
    if (graph != nullptr && *open) composer_.draw(context, *open, *graph);
  };
}

}  // namespace orsane_developer_windows
