/*
 * Runs the developer windows through real ImGui frames with no renderer behind them, then checks
 * which window bodies ran and which ImGui windows exist. The fixture's bodies only append to
 * `calls_`, so a test sets menu flags in `states_`, runs a frame and compares the calls in order.
 * Flags and ImGui state last through one test, which lets a click spread over several frames take
 * effect.
 */
#include "orsane_developer_windows/developer_windows.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace orsane_developer_windows {
namespace {

using orsane_hardware_metrics::HardwareMetricsCollector;
using orsane_hardware_metrics::HardwareMetricsError;

// Fails on every sample: the window test needs a collector that exists, not one with readings.
class Unplugged final : public orsane_hardware_metrics::MetricsSource {
 public:
  std::expected<std::optional<orsane_hardware_metrics::GpuMetrics>, HardwareMetricsError> sample() override {
    return std::unexpected(HardwareMetricsError::other("unplugged"));
  }
};

class DeveloperGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Called for its side effect: it builds the font atlas, which NewFrame needs when no renderer
    // has done so. The pixels go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    bodies_.about = [this] { calls_.push_back("about"); };
    bodies_.feature_toggles = [this](bool* open) { calls_.push_back(*open ? "toggles open" : "toggles closed"); };
    bodies_.render_graph_debug_composer = [this](bool*) { calls_.push_back("composer"); };
    bodies_.mesh_light_cdf = [this](bool*, std::string_view title) { calls_.push_back(std::string(title)); };
    bodies_.log_panel = [this] { calls_.push_back("log"); };
  }
  void frame(const HardwareMetricsCollector* collector) {
    ImGui::NewFrame();
    DeveloperWindows::ui(context_, states_, collector, bodies_, "en");
    context_.end_frame();
  }

  // Constructed with the fixture, so it exists before SetUp asks ImGui for its IO.
  tavik_interface::ExtendedContext context_ = tavik_interface::ExtendedContext::create();
  tavik_editor_ui::TempEditor states_;
  WindowBodies bodies_;
  std::vector<std::string> calls_;
};

TEST_F(DeveloperGroup, ClosedFramedWindowsBuildNothingAndOwnersGetTheirFlags) {
  frame(nullptr);
  // No flag is set yet: bodies that take an `open` pointer run anyway, those without one are
  // skipped.
  EXPECT_EQ(calls_, (std::vector<std::string>{"toggles closed", "composer", "Mesh light CDF info"}));
  calls_.clear();
  states_.flag(kCategory, "About") = true;
  states_.flag(kCategory, "Log") = true;
  states_.flag(kCategory, "Feature Toggles") = true;
  frame(nullptr);
  EXPECT_EQ(calls_, (std::vector<std::string>{"about", "toggles open", "composer", "Mesh light CDF info", "log"}));
  EXPECT_NE(ImGui::FindWindowByName("About"), nullptr);
  EXPECT_NE(ImGui::FindWindowByName("Log"), nullptr);
  // The flags are the "Debug" entries of the developer menu.
  std::vector<std::string> entries;
  // The test itself set only three of these flags; the frames added the other two.
  for (const auto& [name, flag] : states_.entries(tavik_editor_ui::EditorMenuCategory::Debug)) entries.push_back(name);
  EXPECT_EQ(entries, (std::vector<std::string>{"About", "Feature Toggles", "Log", "Mesh light CDF info",
                                               "Render Graph Debug Composer"}));
}

TEST_F(DeveloperGroup, CloseButtonClearsTheMenuFlag) {
  states_.flag(kCategory, "About") = true;
  frame(nullptr);
  ImGuiWindow* about = ImGui::FindWindowByName("About");
  ASSERT_NE(about, nullptr);
  // ImGui's close button sits at the right end of the title bar.
  const float title = ImGui::GetFrameHeight();
  ImGuiIO& io = ImGui::GetIO();
  // Half a title bar in from the right and down: for a window at x 60, 400 wide with a 20 high
  // bar, x is 450.
  io.MousePos = ImVec2(about->Pos.x + about->Size.x - title / 2, about->Pos.y + title / 2);
  // Hover, press and release each get a frame, because ImGui's close button acts on the release.
  frame(nullptr);
  io.MouseDown[0] = true;
  frame(nullptr);
  io.MouseDown[0] = false;
  frame(nullptr);
  EXPECT_FALSE(states_.flag(kCategory, "About"));
}

TEST_F(DeveloperGroup, HardwareMetricsWindowOnlyWithACollector) {
  states_.flag(kCategory, "Hardware Metrics") = true;
  frame(nullptr);
  EXPECT_EQ(ImGui::FindWindowByName("Hardware metrics"), nullptr);
  auto collector = HardwareMetricsCollector::start_with_source(std::make_unique<Unplugged>(), "GPU");
  ASSERT_TRUE(collector.has_value());
  frame(&*collector);
  EXPECT_NE(ImGui::FindWindowByName("Hardware metrics"), nullptr);
}

}  // namespace
}  // namespace orsane_developer_windows
