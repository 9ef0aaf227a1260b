// The hybrid renderer's settings panel on a headless interface: the order of
// its controls, the standalone cache's check box from the frame its cache is
// picked, and edits that act on the toggles in place.

#include "tavik_hybrid_renderer/settings_ui.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_hybrid_renderer {
namespace {

using tavik_interface::testing::HeadlessUi;

constexpr const char* kWindow = "test window";
constexpr const char* kCacheLabel = "Global illumination backing cache";
constexpr const char* kNrcDebugLabel = "Standalone nrc debug render, visible through render graph debug composer.";

class SettingsPanelTest : public ::testing::Test {
 protected:
  ~SettingsPanelTest() override {
    kBackingCache.set(GlobalIlluminationBackingCache::Clipmap);
    // In place, so that no test marks "Restir" changed for the next.
    *kRestir.write() = false;
    tavik_nrc_config::kStandaloneNrcDebug.set(false);
  }
  std::string frame(const std::function<void()>& probes = {}) {
    return ui_.window([&] { draw_settings_ui(probes); });
  }
  // How far down the panel drew this frame. ImGui's text log stops where a
  // popup ends, so the frame of a pick is measured by its height instead.
  static float panel_height() { return ImGui::FindWindowByName(kWindow)->DC.CursorMaxPos.y; }
  // Picks the backing cache `name` through the drop-down: opens it, then
  // activates the entry; answers the panel's height in each frame after the
  // entry's activation, with the cache it left.
  std::vector<std::pair<float, GlobalIlluminationBackingCache>> pick_cache(const char* name) {
    frame();
    ui_.activate(HeadlessUi::item_id(kWindow, kCacheLabel));
    frame();
    frame();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    EXPECT_FALSE(g.OpenPopupStack.empty()) << "the drop-down opened";
    if (g.OpenPopupStack.empty()) return {};
    ui_.activate(ImHashStr(name, 0, g.OpenPopupStack.back().Window->ID));
    std::vector<std::pair<float, GlobalIlluminationBackingCache>> frames;
    for (int i = 0; i < 3; ++i) {
      frame();
      frames.emplace_back(panel_height(), kBackingCache.get());
    }
    return frames;
  }

  HeadlessUi ui_;
};

// Each label's place in the text, in the panel's order; npos when missing.
std::vector<std::size_t> places(const std::string& text, const std::vector<std::string>& labels) {
  std::vector<std::size_t> found;
  std::size_t from = 0;
  for (const std::string& label : labels) {
    const std::size_t at = text.find(label, from);
    found.push_back(at);
    if (at != std::string::npos) from = at + label.size();
  }
  return found;
}

TEST_F(SettingsPanelTest, ControlsComeInTheirOrder) {
  const std::vector<std::string> switches = {"Skin rendering",
                                             "Restir",
                                             "Taa",
                                             "Bloom",
                                             "Ray traced transmission",
                                             "Ray traced shadows",
                                             "Ray traced reflections",
                                             "Gtao",
                                             "Global illumination",
                                             kCacheLabel};
  const std::vector<std::string> micromaps = {"Render Opacity Micromaps Debug Visualization", "Force 2 States",
                                              "X-Ray Vision"};
  struct Row {
    GlobalIlluminationBackingCache cache;
    bool probes;
  };
  for (const Row row :
       {Row{GlobalIlluminationBackingCache::Clipmap, false}, Row{GlobalIlluminationBackingCache::Nrc, false},
        Row{GlobalIlluminationBackingCache::Disabled, true}}) {
    kBackingCache.set(row.cache);
    std::vector<std::string> expected = switches;
    if (row.cache == GlobalIlluminationBackingCache::Nrc) expected.emplace_back(kNrcDebugLabel);
    expected.insert(expected.end(), micromaps.begin(), micromaps.end());
    if (row.probes) expected.emplace_back("Irradiance Probes");
    const std::string text = frame(row.probes ? std::function<void()>([] {}) : std::function<void()>());
    const std::vector<std::size_t> found = places(text, expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NE(found[i], std::string::npos)
          << expected[i] << " after the one before, cache " << static_cast<int>(row.cache) << ":\n"
          << text;
    }
    EXPECT_EQ(text.find(kNrcDebugLabel) != std::string::npos, row.cache == GlobalIlluminationBackingCache::Nrc);
    EXPECT_EQ(text.find("Irradiance Probes") != std::string::npos, row.probes);
  }
}

TEST_F(SettingsPanelTest, TheStandaloneCacheBoxShowsFromTheFrameNrcIsPicked) {
  tavik_nrc_config::kStandaloneNrcDebug.set(true);
  kBackingCache.set(GlobalIlluminationBackingCache::Nrc);
  ASSERT_NE(frame().find(kNrcDebugLabel), std::string::npos);
  const float with_box = panel_height();
  kBackingCache.set(GlobalIlluminationBackingCache::Clipmap);
  ASSERT_EQ(frame().find(kNrcDebugLabel), std::string::npos);
  const float without_box = panel_height();
  ASSERT_GT(with_box, without_box);

  struct Row {
    const char* entry;
    GlobalIlluminationBackingCache picked;
  };
  for (const Row row :
       {Row{"Nrc", GlobalIlluminationBackingCache::Nrc}, Row{"Clipmap", GlobalIlluminationBackingCache::Clipmap}}) {
    const auto frames = pick_cache(row.entry);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().second, row.picked) << "the pick lands in the frame after its activation";
    for (const auto& [height, cache] : frames) {
      EXPECT_EQ(height, cache == GlobalIlluminationBackingCache::Nrc ? with_box : without_box) << row.entry;
    }
  }
  EXPECT_TRUE(tavik_nrc_config::kStandaloneNrcDebug.get()) << "hiding the box leaves its toggle alone";
}

TEST_F(SettingsPanelTest, ACheckBoxEditsItsToggleInPlace) {
  // "Restir" is read when a renderer is made: the panel only flips the value,
  // and as an in-place edit it leaves the changed flag as it was.
  ASSERT_FALSE(kRestir->changed());
  frame();
  ui_.activate(HeadlessUi::item_id(kWindow, "Restir"));
  frame();
  frame();
  EXPECT_TRUE(kRestir.get());
  EXPECT_FALSE(kRestir->changed());
}

}  // namespace
}  // namespace tavik_hybrid_renderer
