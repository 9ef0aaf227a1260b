// The probe settings panel on a headless interface: its lines and the sizes
// derived from the volume, count fields that stop at their bounds when
// dragged past them, values out of the panel's range left alone until the
// user edits them, and the debug choices shown only while the debug box is ticked.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_irradiance_probes/irradiance_probes.hpp"
#include "tavik_irradiance_probes/toggles.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_irradiance_probes {
namespace {

using tavik_interface::testing::HeadlessUi;

constexpr const char* kWindow = "test window";

class ProbePanelTest : public ::testing::Test {
 protected:
  // The toggles outlive a test, so the defaults are put back here; otherwise one test's edits
  // would reach the next.
  ~ProbePanelTest() override {
    kProbeCounts.set({24, 8, 24});
    kProbeSpacing.set(6.0f);
    *kDebugVisualizeProbes.write() = false;
    *kDebugMode.write() = ProbeDebugMode::Irradiance;
  }
  std::string frame() {
    return ui_.window([&] { probes_.draw_editor(); });
  }
  // Where the mouse hovers the item `id`: the panel is scanned row by row.
  std::optional<ImVec2> find_item(ImGuiID id) {
    // Hover is worked out while the panel is drawn, so each point needs its own frame. An item
    // smaller than the 6 by 4 step, or beyond 800 by 200, could be missed.
    for (float y = 2; y < 200; y += 4) {
      for (float x = 2; x < 800; x += 6) {
        ui_.mouse(ImVec2(x, y), false);
        frame();
        if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  // Presses the item at `at` and drags the mouse `distance` points sideways.
  void drag(ImVec2 at, float distance) {
    // The item must be hovered in a frame before the button goes down for the press to land on it.
    ui_.mouse(at, false);
    frame();
    ui_.mouse(at, true);
    frame();
    // Moves in 20 equal steps, one per frame, so the widget sees a continuous drag; the last step
    // reaches the full distance.
    for (int step = 1; step <= 20; ++step) {
      ui_.mouse(ImVec2(at.x + distance * float(step) / 20.0f, at.y), true);
      frame();
    }
    ui_.mouse(ImVec2(at.x + distance, at.y), false);
    frame();
  }

  // Declared in order of dependence: the store uses the device and the volume uses the store.
  tavik_render_graph::testing::TestDevice device_;
  tavik_render_graph::RenderGraphPersistentStore store_{device_};
  IrradianceProbes probes_{store_};
  HeadlessUi ui_;
};

TEST_F(ProbePanelTest, ShowsItsControlsAndTheVolumesSizesInOrder) {
  // On x and z the half extent is 69, and floor(-69 / 6) * 6 = -72; on y it is 21, and floor(-21 /
  // 6) * 6 = -24.
  probes_.recenter({0, 0, 0});
  const std::string text = frame();
  std::size_t at = 0;
  for (const char* line : {"Probe counts:", "X: ", "Y: ", "Z: ", "Probe spacing", "Total probes: 4608",
                           "Origin: [-72, -24, -72]", "Irradiance atlas: 1536x192", "Visibility atlas: 3072x384",
                           "Rays per probe", "Hysteresis", "Irradiance gamma", "Debug Visualize Probes"}) {
    // Searching on from the last match is what checks the order of the lines.
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "\"" << line << "\" after position " << at << " in:\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("Visibility", text.find("Debug Visualize Probes")), std::string::npos)
      << "no debug choice while the box is clear";

  kProbeCounts.set({4, 2, 3});
  // The sizes are derived from the volume's counts, so it must read the toggle again before the
  // new ones show. 4 * 2 tiles of 8 texels give a width of 64, and 3 give a height of 24.
  probes_.recenter({0, 0, 0});
  const std::string resized = frame();
  EXPECT_NE(resized.find("Total probes: 24"), std::string::npos) << resized;
  EXPECT_NE(resized.find("Irradiance atlas: 64x24"), std::string::npos) << resized;
  EXPECT_NE(resized.find("Visibility atlas: 128x48"), std::string::npos) << resized;
}

TEST_F(ProbePanelTest, CountFieldsStopAtTheirBoundsWhenDraggedPastThem) {
  frame();
  // At 0.1 per point, 4000 points ask for a change of about 400, far past either bound.
  const struct {
    const char* label;
    float distance;
    std::size_t axis;
    std::uint32_t bound;
  } drags[] = {{"Y: ", 4000, 1, 32}, {"X: ", -4000, 0, 1}, {"Z: ", 4000, 2, 64}};
  for (const auto& d : drags) {
    const std::optional<ImVec2> at = find_item(HeadlessUi::item_id(kWindow, d.label));
    ASSERT_TRUE(at.has_value()) << d.label;
    drag(*at, d.distance);
    EXPECT_EQ(kProbeCounts.get()[d.axis], d.bound) << d.label;
  }
  // Compares all axes at once, so a drag that disturbed another field would show.
  EXPECT_EQ(kProbeCounts.get(), (UInt3{1, 32, 64}));
}

TEST_F(ProbePanelTest, ValuesOutsideThePanelsRangeStayUntilEdited) {
  // 100 and 50 lie above their fields' limits and 0 below; drawing alone must not write the
  // clamped values back.
  kProbeCounts.set({100, 50, 0});
  kProbeSpacing.set(20.0f);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(kProbeCounts.get(), (UInt3{100, 50, 0}));
  EXPECT_EQ(kProbeSpacing.get(), 20.0f);
}

TEST_F(ProbePanelTest, TheDebugChoiceAppearsWithTheBoxAndWritesTheMode) {
  frame();
  // The activation takes effect in the next frame drawn, hence the frame before each check.
  HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Debug Visualize Probes"));
  frame();
  EXPECT_TRUE(kDebugVisualizeProbes.get());
  const std::string text = frame();
  // "Irradiance" and "Visibility" also occur in the atlas lines above, so the choices are looked
  // for from the check box on.
  const std::size_t box = text.find("Debug Visualize Probes");
  ASSERT_NE(box, std::string::npos);
  for (const char* choice : {"Irradiance", "Visibility", "State"}) {
    EXPECT_NE(text.find(choice, box), std::string::npos) << choice << " in:\n" << text;
  }
  HeadlessUi::activate(HeadlessUi::item_id(kWindow, "State"));
  frame();
  EXPECT_EQ(kDebugMode.get(), ProbeDebugMode::State);
  HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Visibility"));
  frame();
  EXPECT_EQ(kDebugMode.get(), ProbeDebugMode::Visibility);
}

}  // namespace
}  // namespace tavik_irradiance_probes
