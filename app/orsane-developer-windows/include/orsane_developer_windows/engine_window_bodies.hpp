#pragma once
// The engine's tool windows behind two of the developer windows' bodies: the
// log panel inside "Log" and the render graph's debug composer over the
// frame's executed graph. The application frame owns one beside its menu
// flags, fills its `WindowBodies` from it every frame, and hands `composer()`
// to the next compilation as its debug hooks while the composer's window is
// open. Render thread only.

#include <array>
#include <optional>
#include <span>

#include <tavik_debug_composer/render_graph_debug_ui.hpp>
#include <tavik_editor_ui/log_panel.hpp>
#include <tavik_interface/extended_context.hpp>
#include <tavik_render_graph/execute.hpp>

#include "orsane_developer_windows/developer_windows.hpp"

namespace orsane_developer_windows {

class EngineWindowBodies {
 public:
  // `pipelines` finds the composition passes' pipelines.
  explicit EngineWindowBodies(tavik_debug_composer::RenderGraphDebugComposer::PipelineLookup pipelines)
      : composer_(std::move(pipelines)) {}

  // Sets `log_panel` and `render_graph_debug_composer` for one frame. The
  // composer's window shows the frame's executed `graph`; without one (before
  // the first frame has run) it draws nothing. `context` and `graph` must
  // outlive the frame's `DeveloperWindows::ui`.
  void fill(WindowBodies& bodies, tavik_interface::ExtendedContext& context,
            tavik_render_graph::ExecutedRenderGraph* graph);
  // The same over the previous frame's executed graph, given as its resource
  // rows and the store it handed back (null before the first frame has run),
  // for a frame whose interface is drawn before its own graph is built.
  void fill(WindowBodies& bodies, tavik_interface::ExtendedContext& context,
            std::span<const tavik_render_graph::DebugResourceRow> rows,
            tavik_render_graph::RenderGraphPersistentStore* store);

  tavik_debug_composer::RenderGraphDebugComposer& composer() { return composer_; }
  const tavik_editor_ui::LogPanel& log_panel() const { return log_panel_; }
  // The corners of the log panel's filter text field in the last frame it was shown.
  const std::optional<std::array<ImVec2, 2>>& log_filter_field() const { return log_filter_field_; }

 private:
  void draw_log_panel();

  tavik_editor_ui::LogPanel log_panel_;
  std::optional<std::array<ImVec2, 2>> log_filter_field_;
  tavik_debug_composer::RenderGraphDebugComposer composer_;
};

}  // namespace orsane_developer_windows
