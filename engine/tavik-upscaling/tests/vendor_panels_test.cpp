// The vendor upscalers' panels on a headless screen. NSS: the "Debug view"
// choice writes its entry straight into the toggle (entry 0 the absent value,
// entry k the view k - 1) without reporting a change, and a new quality
// (listed from Performance down to Quality) is reported. XeSS: the list shows
// the quality by its name and reports a pick.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <optional>

#include "item_probe.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_upscaling/arm_ng.hpp"
#include "tavik_upscaling/upscaler.hpp"
#include "tavik_upscaling/xess.hpp"
#include "vendor_fixture.hpp"

namespace tavik_upscaling::arm_ng {
namespace {

// A window "NSS" drawing one panel; `changed` collects what the panel reported.
class Panel : public ::testing::Test {
 protected:
  const ImVec2 kDisplay{400.0F, 500.0F};

  void SetUp() override {
    kNssDebugView.set(std::nullopt);
    tavik_interface::testing::headless_display(kDisplay);
    tavik_interface::testing::build_font_atlas();
    ImGui::GetIO().MouseDoubleClickTime = 0.0F;
    ImGui::GetIO().MouseDragThreshold = 0.0F;
    frame();
  }
  void TearDown() override { kNssDebugView.set(std::nullopt); }

  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(kDisplay);
    ImGui::Begin("NSS");
    changed = draw() || changed;
    ImGui::End();
    (void)context.end_frame();
  }
  std::optional<ImVec2> locate(const char* label, const char* window) {
    return tavik_upscaling::testing::locate_item([this] { frame(); }, kDisplay, label, window);
  }
  void click(ImVec2 at) {
    tavik_upscaling::testing::click_at([this] { frame(); }, at);
  }
  // Opens the combo `combo` and clicks its entry `entry`.
  bool pick(const char* combo, const char* popup, const char* entry) {
    const auto at = locate(combo, "NSS");
    if (!at) return false;
    click(*at);
    const auto item = locate(entry, popup);
    if (!item) return false;
    click(*item);
    return true;
  }

  virtual bool draw() = 0;

  tavik_interface::ExtendedContext context = tavik_interface::ExtendedContext::create();
  bool changed = false;
};

class NssPanel : public Panel {
 protected:
  bool draw() override { return nss.settings_ui(); }
  NssUpscaler nss{nullptr, NssDevice{}, 0};
};

TEST_F(NssPanel, TheDebugViewGoesStraightIntoTheToggle) {
  const auto combo = locate("Debug view", "NSS");
  ASSERT_TRUE(combo);
  click(*combo);
  // Entries are evenly spaced: "Off" is entry 0, "Overview (4x4)" entry 1.
  const auto off = locate("Off", "##Combo_00");
  const auto overview = locate("Overview (4x4)", "##Combo_00");
  ASSERT_TRUE(off && overview);
  click(ImVec2(off->x, off->y + 5.0F * (overview->y - off->y)));  // entry 5
  EXPECT_EQ(kNssDebugView.get(), std::optional<std::uint32_t>{4});
  ASSERT_TRUE(pick("Debug view", "##Combo_00", "Off"));  // entry 0
  EXPECT_EQ(kNssDebugView.get(), std::nullopt);
  EXPECT_FALSE(changed);
}

TEST_F(NssPanel, ANewQualityIsReported) {
  // Listed from Performance down to Quality.
  const auto combo = locate("Upscale Mode", "NSS");
  ASSERT_TRUE(combo);
  click(*combo);
  const auto performance = locate("Performance", "##Combo_00");
  const auto balanced = locate("Balanced", "##Combo_00");
  const auto quality = locate("Quality", "##Combo_00");
  ASSERT_TRUE(performance && balanced && quality);
  EXPECT_LT(performance->y, balanced->y);
  EXPECT_LT(balanced->y, quality->y);
  click(*combo);
  ASSERT_TRUE(pick("Upscale Mode", "##Combo_00", "Performance"));
  EXPECT_TRUE(changed);
  EXPECT_EQ(nss.quality_mode(), 2U);
}

class XessPanel : public Panel {
 protected:
  void SetUp() override {
    vendor.install(TAVIK_FAKE_XESS_PATH, xess::kLibraryFileName);
    auto library = xess::XessLibrary::load(vendor.loader());
    ASSERT_TRUE(library.has_value()) << library.error();
    auto created = xess::XessUpscaler::create(*library, {}, default_request(UpscalerIndex::Xess).value);
    ASSERT_TRUE(created.has_value()) << created.error();
    xess.emplace(std::move(*created));
    Panel::SetUp();
  }
  bool draw() override { return xess->settings_ui(); }

  testing::VendorFolder vendor;
  std::optional<xess::XessUpscaler> xess;
};

TEST_F(XessPanel, TheListStartsAtTheDefaultQualityAndReportsAPick) {
  const auto combo = locate("Upscale Mode", "NSS");
  ASSERT_TRUE(combo);
  click(*combo);
  // The default request's quality is the list's current entry.
  EXPECT_TRUE(locate("ULTRA_QUALITY_PLUS", "##Combo_00").has_value());
  EXPECT_EQ(xess->quality(), 105U);
  const auto quality = locate("QUALITY", "##Combo_00");
  ASSERT_TRUE(quality);
  click(*quality);
  EXPECT_TRUE(changed);
  EXPECT_EQ(xess->quality(), 103U);
}

TEST(NssDebugViews, LabelsByValue) {
  const std::pair<std::optional<std::uint32_t>, std::string_view> cases[] = {{std::nullopt, "Off"},
                                                                             {0, "Overview (4x4)"},
                                                                             {10, "10: disocclusion_mask"},
                                                                             {16, "16: warp_feedback"},
                                                                             {17, "?"}};
  for (const auto& [view, label] : cases) EXPECT_EQ(debug_view_label(view), label);
}

}  // namespace
}  // namespace tavik_upscaling::arm_ng
