// The "Water Transmittance Editor": the copied text's number forms, the
// "Copy as YAML" button on a headless interface, and that text read back
// from a "dev.yaml" setting both toggles.
#include "tavik_water_api/transmittance_editor.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_water_api/toggles.hpp"

namespace tavik_water_api {
namespace {

constexpr std::array<float, 3> kRetailColor{0.8627f, 0.8784f, 0.8196f};
// Used both to press the button and to look the window up by name, so it must equal the title the
// editor draws.
constexpr const char* kWindow = "Water Transmittance Editor";

TEST(TransmittanceYaml, ComponentsKeepAPointAndSmallOnesAnExponentWhileTheDistanceIsPlain) {
  EXPECT_EQ(transmittance_yaml(kRetailColor, 0.15f),
            "water-transmittance-color: [0.8627, 0.8784, 0.8196]\nwater-transmittance-at-distance: 0.15");
  struct Case {
    std::array<float, 3> color;
    float distance;
    const char* color_text;
    const char* distance_text;
  };
  // The rows sit on both sides of each change of form. Among the components 0.0001 is written out
  // but 5e-5 takes an exponent, and 9.5e15 is written out but 1e16 is not. The distance takes no
  // exponent at all: 1e-5f becomes 0.00001 and 3e10f becomes 30000000000. Negative zero keeps its
  // sign.
  const Case cases[] = {
      {{1.0f, 1.0f, 1.0f}, 1.0f, "[1.0, 1.0, 1.0]", "1"},
      {{5e-5f, 0.0f, -0.0f}, 2.0f, "[5e-5, 0.0, -0.0]", "2"},
      {{1.5e-5f, 0.0001f, 123456.0f}, 1e-5f, "[1.5e-5, 0.0001, 123456.0]", "0.00001"},
      {{1e16f, 9.5e15f, -2.5e-7f}, 3e10f, "[1e16, 9500000000000000.0, -2.5e-7]", "30000000000"},
      {{0.1f, 0.3f, 16777216.0f}, 0.0f, "[0.1, 0.3, 16777216.0]", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transmittance_yaml(c.color, c.distance), std::string("water-transmittance-color: ") + c.color_text +
                                                           "\nwater-transmittance-at-distance: " + c.distance_text)
        << c.color_text;
  }
}

class TransmittanceEditorTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so changed toggles do not leak into the next test.
  // `remove_all` accepts a directory that does not exist, which is the case for tests that write
  // no file.
  void TearDown() override {
    kWaterTransmittanceColor.set(kRetailColor);
    kWaterTransmittanceAtDistance.set(0.15f);
    std::filesystem::remove_all(directory_);
  }
  void draw() { draw_water_transmittance_editor(ui_.context(), &open_); }
  // One frame of the window; answers what it put on the clipboard.
  std::string frame() {
    return ui_.clipboard_frame([this] { draw(); });
  }
  std::string press_copy() {
    const auto copied = ui_.press_and_copy(kWindow, "Copy as YAML", [this] { draw(); });
    EXPECT_TRUE(copied.has_value()) << "the window shows the button";
    // With no button the expectation above has already failed; the empty text lets the caller go
    // on without reading an empty optional.
    return copied.value_or("");
  }

  tavik_interface::testing::HeadlessUi ui_;
  bool open_ = true;
  std::filesystem::path directory_ = std::filesystem::path(::testing::TempDir()) / "water-transmittance-editor";
};

TEST_F(TransmittanceEditorTest, CopyAsYamlCopiesBothTogglesOnlyWhenPressed) {
  frame();
  // This second frame runs with the window already created, so an empty clipboard means that
  // drawing alone copies nothing.
  EXPECT_EQ(frame(), "") << "nothing is copied without a press";
  EXPECT_NE(ImGui::FindWindowByName(kWindow), nullptr);
  EXPECT_EQ(press_copy(), "water-transmittance-color: [0.8627, 0.8784, 0.8196]\nwater-transmittance-at-distance: 0.15");
  // New values between two presses show that the text follows the toggles' current values.
  kWaterTransmittanceColor.set({1.0f, 1.0f, 1.0f});
  kWaterTransmittanceAtDistance.set(1.0f);
  EXPECT_EQ(press_copy(), "water-transmittance-color: [1.0, 1.0, 1.0]\nwater-transmittance-at-distance: 1");
  EXPECT_TRUE(open_);
}

// Every bit of the copied values comes back: the names hash to the toggles' identifiers.
TEST_F(TransmittanceEditorTest, TheCopiedTextInDevYamlSetsBothToggles) {
  // 5e-5f uses the exponent form, while 0.1f and a third have no exact decimal form, so the text
  // must carry enough digits to give back the same float.
  const std::array<float, 3> color{5e-5f, 0.1f, 1.0f / 3.0f};
  const float distance = 0.123456789f;
  kWaterTransmittanceColor.set(color);
  kWaterTransmittanceAtDistance.set(distance);
  const std::string copied = press_copy();
  ASSERT_FALSE(copied.empty());
  // Without this reset, a file that set nothing would still pass, because the toggles would hold
  // the expected values already.
  kWaterTransmittanceColor.set(kRetailColor);
  kWaterTransmittanceAtDistance.set(0.15f);

  std::filesystem::create_directories(directory_);
  const std::filesystem::path file = directory_ / tavik_feature_toggles::kValuesFileName;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(file) << copied;
  tavik_feature_toggles::FeatureToggleValues values = tavik_feature_toggles::load_values_file(file);
  ASSERT_EQ(values.size(), 2u) << copied;
  tavik_feature_toggles::apply_feature_toggle_values(std::move(values));
  const std::array<float, 3> read_color = kWaterTransmittanceColor.get();
  const float read_distance = kWaterTransmittanceAtDistance.get();
  // Compares bits rather than values, so even a changed sign of zero would count.
  EXPECT_EQ(std::memcmp(read_color.data(), color.data(), sizeof(color)), 0) << copied;
  EXPECT_EQ(read_distance, distance) << copied;
}

}  // namespace
}  // namespace tavik_water_api
