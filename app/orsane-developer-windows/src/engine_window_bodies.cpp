/*
 * Fills the two window bodies with closures that run later in the same frame, when the developer
 * windows are drawn. They hold `this`, the context and the graph data by reference or pointer.
 */
#include "orsane_developer_windows/engine_window_bodies.hpp"

namespace orsane_developer_windows {

void EngineWindowBodies::draw_log_panel() {
  const tavik_editor_ui::LogPanelFrame frame = log_panel_.ui();
  log_filter_field_ = std::array<ImVec2, 2>{frame.text_min, frame.text_max};
}

void EngineWindowBodies::fill(WindowBodies& bodies, tavik_interface::ExtendedContext& context,
                              tavik_render_graph::ExecutedRenderGraph* graph) {
  bodies.log_panel = [this] { draw_log_panel(); };
  bodies.render_graph_debug_composer = [this, &context, graph](bool* open) {
    if (graph != nullptr && *open) composer_.draw(context, *open, *graph);
  };
}

void EngineWindowBodies::fill(WindowBodies& bodies, tavik_interface::ExtendedContext& context,
                              std::span<const tavik_render_graph::DebugResourceRow> rows,
                              tavik_render_graph::RenderGraphPersistentStore* store) {
  bodies.log_panel = [this] { draw_log_panel(); };
  // The span is copied but its rows are not, so they must stay alive until the windows are drawn,
  // as must the store.
  bodies.render_graph_debug_composer = [this, &context, rows, store](bool* open) {
    if (store != nullptr && *open) composer_.draw(context, *open, rows, *store);
  };
}

}  // namespace orsane_developer_windows
