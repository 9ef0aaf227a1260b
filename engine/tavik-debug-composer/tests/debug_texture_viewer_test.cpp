// The "Debug Texture Viewer" window on a headless screen: a mode chosen in
// the combo box shows its controls, disabled entries cannot
// be chosen, slot B outlives one-texture modes, and "Save" asks for a file.
#include <gtest/gtest.h>
#include <tavik_foundation/testing/log_capture.hpp>

#include "tavik_debug_composer/debug_composer.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace tavik_debug_composer {
namespace {

using tavik_interface::testing::HeadlessUi;

// Items are looked up by window name and label, so this has to be the name of the window that
// `ui.window` draws into.
constexpr const char* kWindow = "test window";

// Calls settings_ui with a hand-written entry list, so no render graph or texture is needed. The
// composer lives as long as the fixture and carries its state from frame to frame.
class DebugTextureViewerTest : public ::testing::Test {
 protected:
  // Draws one frame and returns the text shown in it, which is how the tests see what controls are
  // present.
  std::string draw() {
    return ui.window([&] { settings_ui(composer, entries); });
  }
  // Opens the combo box `label` and presses its entry `entry` (after pushing the
  // entry's position, for texture entries).
  void choose(const char* label, const char* entry, std::optional<int> position = std::nullopt) {
    // A press takes effect in a frame drawn after it, so activating and drawing alternate. The
    // popup has to be drawn before one of its entries can be pressed, hence the two frames in
    // between.
    HeadlessUi::activate(HeadlessUi::item_id(kWindow, label));
    draw();
    draw();
    // ImGui puts the entries of an open combo box in a popup window with this name, not in the
    // window that holds the box, so their ids are looked up there.
    HeadlessUi::activate(HeadlessUi::item_id("##Combo_00", entry, position));
    draw();
  }

  HeadlessUi ui;
  DebugComposer composer;
  // The disabled entry lies between two that can be chosen, so the position of "Lit" is 2 only if
  // disabled entries keep their place in the list.
  std::vector<DebugTextureEntry> entries{{"Main Output", false}, {"Ids - W: 8 H: 8", true}, {"Lit - W: 8 H: 8", false}};
};

TEST_F(DebugTextureViewerTest, ChosenModeShowsItsControls) {
  // The search is case-sensitive: "Left texture" and its like contain the lower-case word, while
  // the mode "Main Output" doesn't.
  EXPECT_EQ(draw().find("texture"), std::string::npos) << "Main Output has no texture controls";
  choose("Debug Mode", "Compare Textures");
  EXPECT_EQ(composer.mode, DebugComposeMode::CompareTextures);
  // Ending the popup window stops ImGui's text log, so the controls are read from the next frame.
  const std::string text = draw();
  for (const char* control : {"Left texture", "Right texture", "Decode Normal Left", "Decode Normal Right",
                              "Compare split", "Horizontal split", "Side by side", "Save"}) {
    EXPECT_NE(text.find(control), std::string::npos) << control << " in " << text;
  }
  // The mode is now "Compare Textures", so this text comes from the texture slots, which still
  // stand on entry 0.
  EXPECT_NE(text.find("Main Output"), std::string::npos);
}

TEST_F(DebugTextureViewerTest, DisabledEntriesCannotBeChosenAndSlotBOutlivesOneTextureModes) {
  composer.mode = DebugComposeMode::DiffTextures;
  // Draws the new mode once so that the combo boxes for A and B exist before they are pressed.
  draw();
  choose("Texture A", "Ids - W: 8 H: 8", 1);
  EXPECT_EQ(composer.texture_indices[kSlotA], 0u) << "a disabled entry ignores the press";
  choose("Texture B", "Lit - W: 8 H: 8", 2);
  EXPECT_EQ(composer.texture_indices[kSlotB], 2u);

  // Changes the mode directly. Slot B has no control in this mode, but its index of 2 must stay
  // stored for the overlay mode below.
  composer.mode = DebugComposeMode::InspectNanInfNeg;
  const std::string inspect = draw();
  EXPECT_NE(inspect.find("Red indicates a NaN, green indicates an inf, and blue indicates a negative number."),
            std::string::npos);
  EXPECT_EQ(inspect.find("Texture B"), std::string::npos);
  composer.mode = DebugComposeMode::OverlayTexture;
  const std::string overlay = draw();
  EXPECT_NE(overlay.find("Lit - W: 8 H: 8"), std::string::npos) << "slot B shows its texture again: " << overlay;
  EXPECT_NE(overlay.find("Opacity multiplier"), std::string::npos);
}

// The mode stays at its initial MainOutput, which has no texture controls, so the button must be
// there without them. A press sets save_requested and logs a line, and leaves the mode alone.
TEST_F(DebugTextureViewerTest, SaveAsksForAFileInEveryMode) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  draw();
  HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Save"));
  draw();
  EXPECT_TRUE(composer.save_requested);
  EXPECT_EQ(composer.mode, DebugComposeMode::MainOutput);
  const tavik_foundation::testing::CapturedRecord expected{tavik_foundation::log::Level::Info, std::string(kLogTarget),
                                                           "Saving image..."};
  EXPECT_NE(std::find(logs.records().begin(), logs.records().end(), expected), logs.records().end());
}

// show_window brings its own window, so it is drawn with `frame` and not with `window`. With the
// flag false it must return before it touches the selection.
TEST_F(DebugTextureViewerTest, ShowWindowStoresTheChosenLabelsAndHonoursTheOpenFlag) {
  bool open = false;
  composer.texture_names[kSlotB] = "gone";
  ui.frame([&] { composer.show_window(ui.context(), {}, open); });
  EXPECT_EQ(composer.texture_names[kSlotB], "gone") << "a closed window changes nothing";
  open = true;
  const std::string text = ui.frame([&] { composer.show_window(ui.context(), {}, open); });
  EXPECT_NE(text.find("Debug Mode"), std::string::npos) << text;
  // No textures were passed, so the only entry is the main output. The label "gone" matches
  // nothing and is replaced by it.
  EXPECT_EQ(composer.texture_names[kSlotB], "Main Output");
}

}  // namespace
}  // namespace tavik_debug_composer
