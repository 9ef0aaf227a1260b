// The "Water waves Settings Editor" on a headless interface: its "Copy as
// YAML" text, and that text read back from a "dev.yaml" setting all six
// toggles.
#include "tavik_procedural_textures/water_wave_settings_editor.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_procedural_textures/testing/wave_settings.hpp"
#include "tavik_procedural_textures/water_normals.hpp"

namespace tavik_procedural_textures {
namespace {

constexpr const char* kWindow = "Water waves Settings Editor";
// The values follow the struct's order: complexity, height, roughness, speed, frequency, detail
// weight. The copied YAML puts the detail weight second, so the two lists do not line up by
// position.
constexpr WaterWaveConstants kDefaults{3, 0.15f, 2.0f, 1.5f, 0.2f, 0.25f};

class WaterWaveSettingsEditorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The settings outlive the fixture, so edited values would otherwise reach the next test in
    // this process.
    testing::set_water_wave_settings(kDefaults);
    // Removing a directory that was never created is not an error, so tests that write no file
    // need no check here.
    std::filesystem::remove_all(directory_);
  }
  void draw() { WaterWaveSettings::draw_editor(ui_.context(), &open_); }
  // One frame of the window; answers what it put on the clipboard.
  std::string frame() {
    return ui_.clipboard_frame([this] { draw(); });
  }
  std::string press_copy() {
    const auto copied = ui_.press_and_copy(kWindow, "Copy as YAML", [this] { draw(); });
    // An ASSERT cannot be used in a function that returns a value, so a missing button is reported
    // here and the caller goes on with an empty string.
    EXPECT_TRUE(copied.has_value()) << "the window shows the button";
    return copied.value_or("");
  }

  tavik_interface::testing::HeadlessUi ui_;
  bool open_ = true;
  std::filesystem::path directory_ = std::filesystem::path(::testing::TempDir()) / "water-wave-settings-editor";
};

TEST_F(WaterWaveSettingsEditorTest, CopyAsYamlCopiesTheSixSettingsOnlyWhenPressed) {
  frame();
  EXPECT_EQ(frame(), "") << "nothing is copied without a press";
  EXPECT_NE(ImGui::FindWindowByName(kWindow), nullptr);
  EXPECT_EQ(press_copy(),
            "water-wave-complexity: 3\nwater-detail-weight: 0.25\nwater-wave-height: 0.15\n"
            "water-wave-roughness: 2\nwater-wave-speed: 1.5\nwater-wave-frequency: 0.2\n");
  EXPECT_TRUE(open_);
}

TEST_F(WaterWaveSettingsEditorTest, TheFirstSizeShowsEveryLabelWhole) {
  frame();
  frame();
  EXPECT_EQ(tavik_interface::testing::cut_texts(), std::vector<std::string>{});
}

TEST_F(WaterWaveSettingsEditorTest, TheCopiedTextInDevYamlSetsEveryToggle) {
  // Each value differs from its default, so a toggle that is not applied shows up. 0.123456789f
  // and 1/3 have no short decimal form; text rounded to a few digits would read back as another
  // float and fail the exact comparison.
  const WaterWaveConstants edited{5, 0.123456789f, 7.75f, 0.3f, 1.0f / 3.0f, 0.55f};
  testing::set_water_wave_settings(edited);
  const std::string copied = press_copy();
  ASSERT_FALSE(copied.empty());
  // Without this reset the final comparison would hold even if loading the file changed nothing.
  testing::set_water_wave_settings(kDefaults);

  std::filesystem::create_directories(directory_);
  const std::filesystem::path file = directory_ / tavik_feature_toggles::kValuesFileName;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(file) << copied;
  tavik_feature_toggles::FeatureToggleValues values = tavik_feature_toggles::load_values_file(file);
  ASSERT_EQ(values.size(), 6u) << copied;
  tavik_feature_toggles::apply_feature_toggle_values(std::move(values));
  EXPECT_EQ(water_wave_settings(), edited) << copied;
}

}  // namespace
}  // namespace tavik_procedural_textures
