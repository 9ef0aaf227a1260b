// The GI debug panel on a headless interface: the debug section's rows follow
// "Enable GI Debug", the accumulation checkbox turns the caller's count into
// the toggle's, the ground-truth controls raise the change mark for one frame,
// and the two selectors offer every variant and store the one picked.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cctype>
#include <optional>
#include <string>

#include "tavik_global_illumination/diffuse_irradiance.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace tavik_global_illumination {
namespace {

using editor::RestirDebugMode;
using editor::RestirDebugType;

constexpr const char* kWindow = "test window";

// Whole words only: "Validity" is not counted inside "ResolveValidity".
std::size_t count_of(const std::string& text, std::string_view word) {
  const auto letter = [&](std::size_t at) {
    return at < text.size() && std::isalnum(static_cast<unsigned char>(text[at]));
  };
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) {
    if ((at == 0 || !letter(at - 1)) && !letter(at + word.size())) ++count;
  }
  return count;
}

class GiDebugPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    editor::kGiDebug.set(false);
    editor::kAccumulation.set(std::nullopt);
    editor::kFreezeSampleSeed.set(false);
    editor::kSampleMeshLights.set(false);
    editor::kDebugSettingsChanged.set(false);
    editor::kRestirDebugType.set(RestirDebugType::CandidateInfo);
    editor::kRestirDebugMode.set(RestirDebugMode::OriginalOutput);
  }

  std::string frame() {
    return ui_.window([&] { GlobalIlluminationSystem::draw_debug_ui(count_); });
  }
  // Presses `label` as keyboard activation does: a frame to place it, one to press it.
  void press(const char* label, ImGuiID seed = 0) {
    frame();
    tavik_interface::testing::HeadlessUi::activate(
        seed != 0 ? ImHashStr(label, 0, seed) : tavik_interface::testing::HeadlessUi::item_id(kWindow, label));
    frame();
  }
  // Where the pointer hovers `label` while its row is enabled, found by moving down the window's left edge.
  std::optional<ImVec2> place_of(const char* label) {
    frame();
    const ImGuiID id = tavik_interface::testing::HeadlessUi::item_id(kWindow, label);
    if (id == 0) return std::nullopt;
    for (float y = 2; y < 500; y += 3) {
      ui_.mouse(ImVec2(14, y), false);
      frame();
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(14, y);
    }
    return std::nullopt;
  }
  // A click as the pointer makes it: over the item, down, up, then away.
  void click(ImVec2 at) {
    ui_.mouse(at, false);
    frame();
    ui_.mouse(at, true);
    frame();
    ui_.mouse(at, false);
    frame();
    ui_.mouse(ImVec2(1200, 700), false);
    frame();
  }
  static ImGuiWindow* popup() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
  }

  tavik_interface::testing::HeadlessUi ui_;
  std::uint32_t count_ = 0;
};

TEST_F(GiDebugPanelTest, TheDebugRowsAreLockedWhileGiDebugIsOff) {
  editor::kGiDebug.set(true);
  const std::optional<ImVec2> seed = place_of("Freeze sample seed");
  const std::optional<ImVec2> accumulation = place_of("Enable accumulation");
  ASSERT_TRUE(seed && accumulation);
  for (const bool debug : {false, true}) {
    reset();
    editor::kGiDebug.set(debug);
    click(*seed);
    click(*accumulation);
    EXPECT_EQ(editor::kFreezeSampleSeed.get(), debug);
    EXPECT_EQ(editor::kAccumulation.get().has_value(), debug);
  }
}

TEST_F(GiDebugPanelTest, AccumulationHoldsTheCallersCountWhileChecked) {
  editor::kGiDebug.set(true);
  count_ = 0;
  press("Enable accumulation");
  EXPECT_EQ(editor::kAccumulation.get(), std::optional<std::uint32_t>(0));
  press("Enable accumulation");
  EXPECT_EQ(editor::kAccumulation.get(), std::nullopt);
  count_ = 6;
  press("Enable accumulation");
  EXPECT_EQ(editor::kAccumulation.get(), std::optional<std::uint32_t>(6));
}

TEST_F(GiDebugPanelTest, AGroundTruthChangeRaisesTheMarkForThatFrameOnly) {
  frame();
  tavik_interface::testing::HeadlessUi::activate(
      tavik_interface::testing::HeadlessUi::item_id(kWindow, "Sample Mesh Lights"));
  std::vector<bool> marks;
  for (int i = 0; i < 3; ++i) {
    frame();
    marks.push_back(editor::kDebugSettingsChanged.get());
  }
  EXPECT_TRUE(editor::kSampleMeshLights.get());
  EXPECT_EQ(marks, (std::vector<bool>{true, false, false}));
}

TEST_F(GiDebugPanelTest, TheSelectorsOfferEveryVariantAndStoreThePick) {
  editor::kGiDebug.set(true);
  const struct {
    const char* label;
    std::vector<std::string_view> names;
  } selectors[] = {
      {"Restir debug type",
       {"CandidateInfo", "TemporalInfo", "SpatialPass0Info", "SpatialPass1Info", "ResolveInfo", "TemporalFilter",
        "SpatialFilter", "TraceValidateInfo"}},
      {"Restir debug mode",
       {"SampleDirection", "HitNormal", "CosTheta", "ContributionWeight", "Irradiance", "OriginalOutput",
        "ReservoirSelection", "Validity", "ResolveValidity"}},
  };
  for (const auto& selector : selectors) {
    const std::string closed = frame();
    press(selector.label);
    ASSERT_NE(popup(), nullptr) << selector.label;
    const std::string open = frame();
    for (const std::string_view name : selector.names) {
      // Each variant once more than with the popup closed: its entry.
      EXPECT_EQ(count_of(open, name), count_of(closed, name) + 1) << selector.label << ": " << name;
    }
    ImGui::ClosePopupToLevel(0, false);
    frame();
  }
  frame();
  press("Restir debug mode");
  ASSERT_NE(popup(), nullptr);
  press("Validity", popup()->ID);
  EXPECT_EQ(editor::kRestirDebugMode.get(), RestirDebugMode::Validity);
  EXPECT_EQ(static_cast<std::uint32_t>(editor::kRestirDebugMode.get()), 7u);
}

}  // namespace
}  // namespace tavik_global_illumination
