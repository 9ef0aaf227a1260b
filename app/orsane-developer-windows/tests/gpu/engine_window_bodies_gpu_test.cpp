// The engine's windows behind the developer windows' bodies, on lavapipe with
// validation and synchronization checks: "Log" lists the process's log, and
// "Render Graph Debug Composer" lists the resources of the frame's executed
// graph once there is one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orsane_developer_windows/engine_window_bodies.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_logging/log_history.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace orsane_developer_windows {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

class EngineWindowBodiesGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  EngineWindowBodiesGpuTest() {
    bodies_.about = [] {};
    bodies_.feature_toggles = [](bool*) {};
    bodies_.mesh_light_cdf = [](bool*, std::string_view) {};
  }
  std::string frame() {
    return ui_.frame([&] { DeveloperWindows::ui(ui_.context(), editor_, nullptr, bodies_, "en"); });
  }

  tavik_interface::testing::HeadlessUi ui_;
  tavik_editor_ui::TempEditor editor_;
  WindowBodies bodies_;
};

TEST_F(EngineWindowBodiesGpuTest, LogAndComposerWindowsShowTheLogAndTheExecutedGraph) {
  tavik_logging::log_history().append({1, "developer windows probe record", "orsane_test", "2026-12-18 08:00:00"});
  EngineWindowBodies engine([&](std::string_view name) { return shaders().get_pipeline(name); });
  engine.composer().filters.shown.fill(true);
  editor_.flag(kCategory, "Log") = true;
  editor_.flag(kCategory, "Render Graph Debug Composer") = true;

  // Before the first frame has run there is no graph to show.
  engine.fill(bodies_, ui_.context(), nullptr);
  std::string text = frame();
  EXPECT_NE(text.find("developer windows probe record"), std::string::npos) << text;
  EXPECT_EQ(text.find("Number of resources"), std::string::npos) << text;

  const std::vector<std::uint32_t> words(16, 7);
  const std::shared_ptr<api::Buffer> source = device().create_buffer_with_data(
      "probe buffer", api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage},
      std::as_bytes(std::span(words)));
  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphBuffer imported = graph.import_buffer(source);
  run(rg::compile_handle_agnostic(std::move(graph), {imported.handle.current()}, &engine.composer()),
      [&](rg::ExecutedRenderGraph& executed) {
        engine.fill(bodies_, ui_.context(), &executed);
        text = frame();
        EXPECT_NE(text.find("Number of resources: 1"), std::string::npos) << text;

        // Closed, the composer draws nothing.
        editor_.flag(kCategory, "Render Graph Debug Composer") = false;
        text = frame();
        EXPECT_EQ(text.find("Number of resources"), std::string::npos) << text;
      });
}

}  // namespace
}  // namespace orsane_developer_windows
