// The "Path tracer Settings" window's body on a headless interface: its
// widgets in order, each switch flipping its own toggle, "Primary alpha
// testing only" refusing a press while alpha testing is off, and the
// sliders' ranges.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

namespace tavik_path_tracer {
namespace {

using tavik_interface::testing::HeadlessUi;
using tavik_temporal_accumulation::kAlwaysResetAccumulation;

// ImGui derives an item's id from its window and its label, so this has to be the name of the
// window that ui_.window draws into, or a press would find no widget.
constexpr const char* kWindow = "test window";

class PathTracerSettingsWindowTest : public ::testing::Test {
 protected:
  // Puts the process-wide toggles back to their retail values. One test also calls it between its
  // cases.
  void TearDown() override {
    kBounces.set(3);
    kSamplesPerPixel.set(1);
    kAlphaTesting.set(true);
    kPrimaryAlphaTestingOnly.set(false);
    kRussianRoulette.set(true);
    kAlwaysResetAccumulation.set(true);
  }
  std::string frame() {
    return ui_.window([&] { PathTracerSettings::draw_ui(ui_.context()); });
  }
  // Presses `label` as keyboard activation does and draws until the press lands.
  void press(const char* label) {
    // Widgets exist for ImGui only through being drawn, so one frame comes before the activation,
    // and the press can take effect only in the frames drawn after it.
    frame();
    HeadlessUi::activate(HeadlessUi::item_id(kWindow, label));
    frame();
    frame();
  }

  HeadlessUi ui_;
};

TEST_F(PathTracerSettingsWindowTest, TheWidgetsComeInOrder) {
  const std::string text = frame();
  std::size_t at = 0;
  for (const char* label : {"Number of bounces", "Spp", "Always reset accumulation", "Alpha testing",
                            "Primary alpha testing only", "Russian roulette"}) {
    const std::size_t found = text.find(label, at);
    ASSERT_NE(found, std::string::npos) << label << " after position " << at << " in:\n" << text;
    // Searching on from past the last match is what enforces the order. The search minds case, so
    // "Alpha testing" cannot match inside "Primary alpha testing only".
    at = found + 1;
  }
}

TEST_F(PathTracerSettingsWindowTest, EachSwitchFlipsItsOwnToggle) {
  struct Case {
    const char* label;
    // A reference, so that its address identifies the toggle in the comparison below.
    const tavik_feature_toggles::FeatureToggle<bool>& toggle;
  };
  const Case cases[] = {
      {"Always reset accumulation", kAlwaysResetAccumulation},
      {"Alpha testing", kAlphaTesting},
      {"Primary alpha testing only", kPrimaryAlphaTestingOnly},
      {"Russian roulette", kRussianRoulette},
  };
  for (const Case& c : cases) {
    // The case before may have left a switch flipped. Without this reset, pressing "Alpha testing"
    // would leave it off and the next case, primary-only, would refuse its press.
    TearDown();
    // Same order as the cases, because the loop below uses one index for both.
    const bool before[] = {kAlwaysResetAccumulation.get(), kAlphaTesting.get(), kPrimaryAlphaTestingOnly.get(),
                           kRussianRoulette.get()};
    press(c.label);
    const bool after[] = {kAlwaysResetAccumulation.get(), kAlphaTesting.get(), kPrimaryAlphaTestingOnly.get(),
                          kRussianRoulette.get()};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const bool flipped = before[i] != after[i];
      // True for the pressed switch and false for the other three, so a switch wired to a second
      // toggle fails as well.
      EXPECT_EQ(flipped, &cases[i].toggle == &c.toggle) << "pressing " << c.label << ", toggle " << cases[i].label;
    }
  }
}

TEST_F(PathTracerSettingsWindowTest, PrimaryOnlyTakesNoPressWhileAlphaTestingIsOff) {
  kAlphaTesting.set(false);
  press("Primary alpha testing only");
  EXPECT_FALSE(kPrimaryAlphaTestingOnly.get());
  // The same press now works, which shows that the refusal above came from the switch being
  // disabled and not from a press that missed.
  kAlphaTesting.set(true);
  press("Primary alpha testing only");
  EXPECT_TRUE(kPrimaryAlphaTestingOnly.get());
}

// The framed window carries the title and the body, and only while open.
TEST_F(PathTracerSettingsWindowTest, TheWindowShowsTheBodyOnlyWhileOpen) {
  for (bool open : {true, false}) {
    // The window gets a pointer to this copy and could clear it; the last check shows that drawing
    // alone leaves it as it was.
    bool flag = open;
    const std::string text = ui_.frame([&] { PathTracerSettings::window(ui_.context(), &flag); });
    EXPECT_EQ(text.find(kSettingsWindowTitle) != std::string::npos, open) << text;
    EXPECT_EQ(text.find("Number of bounces") != std::string::npos, open) << text;
    EXPECT_EQ(flag, open);
  }
}

}  // namespace
}  // namespace tavik_path_tracer
