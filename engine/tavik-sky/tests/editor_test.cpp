// The "Sky Editor" on a headless interface: what each mode's panels show,
// the planet presets and the dirty flag they set, and the HDRI rotation
// slider's write of the sky-mode toggle.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <numbers>
#include <optional>
#include <string>

#include "tavik_asset_streamer/asset_store.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_sky {
namespace {

namespace rg = tavik_render_graph;
using tavik_interface::testing::HeadlessUi;

// Serves both as ImGui's window name and as the scope for item ids, so it has to equal the title
// the editor opens its window with.
constexpr const char* kWindow = "Sky Editor";

// Fixture that draws the editor through a headless interface and reads back each frame's text. The
// sky mode lives in the global kSkyMode, not in the fixture, so a test that writes it changes what
// the next one starts from.
class SkyEditorTest : public ::testing::Test {
 protected:
  SkyEditorTest() : graph_(rg::RenderGraphPersistentStore(device_)) {
    database_.register_type<tavik_hdri_streamer::Hdri>();
  }
  // Puts back the HDRI mode, which the last two tests start from without setting it themselves.
  void TearDown() override {
    kSkyMode.set(
        SkyMode::hdri({.name = "sky17", .direction_offset = std::nullopt, .intensity_clamp_threshold = std::nullopt}));
  }

  Sky make_sky() { return Sky(graph_, 45.0, 0.0, Sky::sun_date_time(2021, 9, 6, 16, 20, 1).value()); }
  std::string frame(Sky& sky) {
    return ui_.frame([&] { sky.editor_ui(ui_.context(), &open_); });
  }
  // Runs the sky's passes once on the fake graph, which clears the atmosphere's dirty flag.
  void update(Sky& sky) {
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(device_)};
    (void)sky.update(graph, shaders_, tavik_asset_streamer::TypedAssetStore<tavik_hdri_streamer::Hdri>::get(database_),
                     camera_);
  }
  // Presses the editor's item `label` in the next frame.
  void press(Sky& sky, const char* label) {
    // The item must have been drawn before its id is looked up. Two more frames run after the
    // activation, so the caller reads state that the editor has had a chance to change.
    frame(sky);
    const ImGuiID id = HeadlessUi::item_id(kWindow, label);
    // A fatal assertion leaves only this helper; the calling test goes on to its own checks.
    ASSERT_NE(id, 0u);
    HeadlessUi::activate(id);
    frame(sky);
    frame(sky);
  }
  // A point over the editor's item `label`, found by hovering the window.
  std::optional<ImVec2> locate(Sky& sky, const char* label) {
    frame(sky);
    const ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
    if (window == nullptr) return std::nullopt;
    const ImGuiID id = HeadlessUi::item_id(kWindow, label);
    // Hover is worked out while a frame is drawn, so each probe moves the pointer and draws once.
    // Columns are 20 pixels apart and rows 3, so a narrower or flatter item can be stepped over.
    // The first hit lies near the item's left end, which the slider tests build on.
    for (float y = window->Pos.y; y < window->Pos.y + window->Size.y; y += 3.0f) {
      for (float x = window->Pos.x + 4.0f; x < window->Pos.x + window->Size.x; x += 20.0f) {
        ui_.mouse(ImVec2(x, y), false);
        frame(sky);
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }

  HeadlessUi ui_;
  bool open_ = true;
  // Declared before graph_, because members are built in declaration order and graph_'s store
  // takes the device.
  rg::testing::TestDevice device_;
  rg::RenderGraph graph_;
  tavik_mesh_picker::testing::NamedPipelines shaders_;
  tavik_asset_streamer::AssetDatabase database_;
  tavik_camera::Camera camera_{tavik_camera::Camera::from_description({})};
};

TEST_F(SkyEditorTest, PhysicallyBasedPanelsShowTheOverrideAnglesOnlyWhileSet) {
  kSkyMode.set(SkyMode::physically_based());
  Sky sky = make_sky();
  frame(sky);
  std::string text = frame(sky);
  EXPECT_NE(text.find("Override Sun Disk Data"), std::string::npos);
  EXPECT_NE(text.find("Sun Intensity Multiplier"), std::string::npos);
  EXPECT_NE(text.find("Camera Height: 0.200 km"), std::string::npos);
  EXPECT_EQ(text.find("Azimuth"), std::string::npos);
  EXPECT_EQ(text.find("HDRI"), std::string::npos);

  press(sky, "Override Sun Disk Data");
  ASSERT_TRUE(sky.override_sun());
  // The angles are in radians: pi times 180 / pi gives the 180.000 looked for below.
  sky.set_override_sun(true, std::numbers::pi_v<float>, 0.0f);
  text = frame(sky);
  EXPECT_NE(text.find("Elevation"), std::string::npos);
  EXPECT_NE(text.find("180.000"), std::string::npos) << "a stored azimuth of pi shows as 180 degrees: " << text;
}

TEST_F(SkyEditorTest, PlanetPresetsWriteTheWholeAtmosphereAndMarkItDirty) {
  kSkyMode.set(SkyMode::physically_based());
  Sky sky = make_sky();
  // Clears the flag first, so that only the press can account for it being set afterwards.
  update(sky);
  ASSERT_FALSE(sky.atmosphere_dirty());

  press(sky, "Mars");
  EXPECT_EQ(sky.atmosphere().planet_radius, 3389.5f);
  EXPECT_EQ(sky.atmosphere().atmosphere_thickness, 100.0f);
  EXPECT_EQ(sky.atmosphere().ground_albedo, (std::array{0.25f, 0.13f, 0.08f}));
  EXPECT_EQ(sky.atmosphere().sky_view_width, 0u);
  EXPECT_TRUE(sky.atmosphere_dirty()) << "the LUTs are recomputed on the next frame";

  // Cleared again; otherwise the flag left by the Mars press would satisfy the Earth check.
  update(sky);
  ASSERT_FALSE(sky.atmosphere_dirty());
  press(sky, "Earth");
  EXPECT_EQ(sky.atmosphere().planet_radius, 6360.0f);
  EXPECT_EQ(sky.atmosphere().camera_height, 0.2f);
  EXPECT_TRUE(sky.atmosphere_dirty());

  // Drawing without an edit leaves the flag as the last update left it.
  update(sky);
  frame(sky);
  EXPECT_FALSE(sky.atmosphere_dirty());
}

TEST_F(SkyEditorTest, HdriRotationWritesTheSkyModeWithAllOptionsPresent) {
  const SkyMode retail = *kSkyMode.read();
  Sky sky = make_sky();
  frame(sky);
  const std::string text = frame(sky);
  EXPECT_NE(text.find("Displaying HDRI: sky17"), std::string::npos);
  EXPECT_NE(text.find("Override Sun disk data (disables sun disk detection)"), std::string::npos);
  EXPECT_NE(text.find("Azimuth"), std::string::npos) << "the override sliders are drawn, disabled";
  EXPECT_EQ(text.find("Atmosphere"), std::string::npos);
  EXPECT_EQ(ImGui::FindWindowByName(kWindow)->SizeFull.y, 150);
  // The image controls lie below the default height: the developer enlarges the window.
  ImGui::SetWindowSize(kWindow, ImVec2(450, 600));

  const std::optional<ImVec2> slider = locate(sky, "HDRI rotation X");
  ASSERT_TRUE(slider);
  // Press and release fall in separate frames, because ImGui compares the button's state from one
  // frame to the next. The point is near the slider's left end, but the value must still come out
  // above 0.
  ui_.mouse(*slider, true);
  frame(sky);
  ui_.mouse(*slider, false);
  frame(sky);

  const SkyMode written = *kSkyMode.read();
  const hdri::HdriSettings* settings = written.hdri_settings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->name, "sky17");
  ASSERT_TRUE(settings->direction_offset);
  EXPECT_GT((*settings->direction_offset)[0], 0.0f);
  EXPECT_LE((*settings->direction_offset)[0], 1.0f);
  // Only X was moved, yet the offset is stored as a whole, so Y is written as 0.
  EXPECT_EQ((*settings->direction_offset)[1], 0.0f);
  // The threshold was not touched; the slider's write fills it with 100 all the same.
  EXPECT_EQ(settings->intensity_clamp_threshold, std::optional<float>(100.0f));
  EXPECT_FALSE(written == retail);
}

TEST_F(SkyEditorTest, DisabledHdriSunSlidersIgnoreThePointer) {
  Sky sky = make_sky();
  ASSERT_FALSE(sky.override_sun());
  // ImGui records the hovered id for disabled items too, so locate still finds this slider.
  const std::optional<ImVec2> slider = locate(sky, "Azimuth");
  ASSERT_TRUE(slider);
  const float azimuth = sky.sun_azimuth();
  const SkyMode before = *kSkyMode.read();
  // A live slider would jump to a new value 150 pixels further right, so an unchanged azimuth
  // shows that the click was ignored.
  ui_.mouse(ImVec2(slider->x + 150.0f, slider->y), true);
  frame(sky);
  ui_.mouse(ImVec2(slider->x + 150.0f, slider->y), false);
  frame(sky);
  EXPECT_EQ(sky.sun_azimuth(), azimuth);
  EXPECT_TRUE(*kSkyMode.read() == before);
}

}  // namespace
}  // namespace tavik_sky
