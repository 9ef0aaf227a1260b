// The "Path Tracer" window on a headless screen: moving either slider edits
// its toggle and asks for an accumulation restart; flipping the Russian
// roulette switch edits its toggle without one.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <optional>

#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Drives the real window through ImGui's mouse state: a test finds a widget with locate(), then
// presses and releases on it with click(), and each step draws at least one frame.
class WavefrontSettingsWindow : public ::testing::Test {
 protected:
  const ImVec2 kDisplay{400.0F, 300.0F};

  void SetUp() override {
    // The tracer is only made on a device with this support, and the result is dereferenced
    // unchecked on the next line, so the entry has to come first.
    device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, api::TextureFormatSupport::STORAGE);
    tracer.emplace(*WavefrontPathTracer::create(device, store));
    tavik_interface::testing::headless_display(kDisplay);
    tavik_interface::testing::build_font_atlas();
    ImGui::GetIO().MouseDragThreshold = 0.0F;
    (void)frame();
  }
  void TearDown() override {
    // The toggles outlive the fixture, so the values that the clicks changed are put back here; 3
    // and 1 are also the starting values the slider cases compare against.
    tavik_path_tracer::kBounces.set(3);
    tavik_path_tracer::kSamplesPerPixel.set(1);
    tavik_path_tracer::kRussianRoulette.set(true);
  }

  bool frame() {
    ImGui::NewFrame();
    const bool changed = tracer->draw_ui(context, &open);
    (void)context.end_frame();
    return changed;
  }
  std::optional<ImVec2> locate(const char* label) {
    // ImGui hashes a label with its window's id as the seed. This gives the id of a widget placed
    // directly in the window; one inside a pushed id scope would not match.
    const ImGuiID id = ImHashStr(label, 0, ImHashStr("Path Tracer"));
    for (float y = 2.0F; y < kDisplay.y; y += 2.0F) {
      for (float x = 20.0F; x < kDisplay.x; x += 10.0F) {
        tavik_interface::testing::mouse(ImVec2(x, y), false);
        (void)frame();
        // The scan goes down from the top and from left to right, so the result is near the
        // widget's upper left edge, not its centre.
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  // Whether any frame of the click reported a change.
  bool click(ImVec2 at) {
    tavik_interface::testing::mouse(at, true);
    bool changed = frame();
    tavik_interface::testing::mouse(at, false);
    // A slider changes on the press and a checkbox on the release, so the answers of both frames
    // are joined.
    changed |= frame();
    return changed;
  }

  rg::testing::TestDevice device;
  rg::RenderGraphPersistentStore store{device};
  std::optional<WavefrontPathTracer> tracer;
  tavik_interface::ExtendedContext context = tavik_interface::ExtendedContext::create();
  bool open = true;
};

TEST_F(WavefrontSettingsWindow, SlidersEditTheirTogglesAndAskForARestartTheSwitchDoesNot) {
  const struct {
    const char* label;
    const tavik_feature_toggles::FeatureToggle<std::uint32_t>* toggle;
    std::uint32_t before;
  } sliders[] = {{"Number of Bounces", &tavik_path_tracer::kBounces, 3},
                 {"Samples per pixel", &tavik_path_tracer::kSamplesPerPixel, 1}};
  for (const auto& s : sliders) {
    const std::optional<ImVec2> at = locate(s.label);
    ASSERT_TRUE(at.has_value()) << s.label;
    // Far along the slider, well past the value it shows.
    EXPECT_TRUE(click(ImVec2(at->x + 120.0F, at->y))) << s.label;
    EXPECT_GT(s.toggle->get(), s.before + 10) << s.label;
    EXPECT_LE(s.toggle->get(), 100u) << s.label;
  }
  const std::optional<ImVec2> roulette = locate("Enable russian roulette");
  ASSERT_TRUE(roulette.has_value());
  EXPECT_FALSE(click(*roulette));
  EXPECT_FALSE(tavik_path_tracer::kRussianRoulette.get());
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
