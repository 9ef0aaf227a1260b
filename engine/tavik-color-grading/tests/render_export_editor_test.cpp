/*
 * Checks the export editor without a GPU: its starting state, file stems, colour space rule and
 * settings window. The plain tests set the editor's public fields and call one method on it. The
 * fixture tests work the window as a user would: a control is activated by its id, and the frames
 * drawn afterwards let the window act on it, so the editor's fields are read only after those
 * frames.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "tavik_color_grading/render_export_editor.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace tavik_color_grading {
namespace {

namespace api = tavik_render_backend_api;
using tavik_color_space::DisplayColorSpace;
using tavik_color_space::SceneColorSpace;
using tavik_foundation::testing::TempDir;
using tavik_interface::testing::HeadlessUi;

TEST(RenderExportEditor, StartsFromTheGivenLook) {
  TempDir dir("tavik-color-grading");
  auto plain = RenderExportEditor::create_in(dir.path() / "images", std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error().report();
  // Without a look the editor still holds a valid variant, Arri; apply_lmt alone says whether it
  // is used.
  EXPECT_FALSE(plain->apply_lmt);
  EXPECT_EQ(plain->lmt, LmtVariant::Arri);
  EXPECT_EQ(plain->name, "ColorGradingExport");
  EXPECT_EQ(plain->color_space, tavik_color_space::kAcesCg);
  EXPECT_EQ(plain->image_format.kind(), ImageFormat::Kind::Exr);
  EXPECT_FALSE(plain->export_requested);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "images")) << "made only when a file is written";

  auto graded = RenderExportEditor::create_in(dir.path() / "images", LmtVariant::Sony);
  ASSERT_TRUE(graded.has_value());
  EXPECT_TRUE(graded->apply_lmt);
  EXPECT_EQ(graded->lmt, LmtVariant::Sony);
}

TEST(RenderExportEditor, FileStems) {
  TempDir dir("tavik-color-grading");
  auto editor = RenderExportEditor::create_in(dir.path(), std::nullopt);
  ASSERT_TRUE(editor.has_value());
  struct Case {
    bool apply_lmt;
    LmtVariant lmt;
    ColorSpace space;
    std::string stem;
  };
  // The stem is the name, then "-LMT-" and the variant when the look is applied, then the name of
  // the space. The last case selects Sony with the look off, so Sony must not show up in its stem.
  const Case cases[] = {
      {false, LmtVariant::Arri, tavik_color_space::kAcesCg, "ColorGradingExport-ACEScg"},
      {true, LmtVariant::Arri, ColorSpace::display_referred(DisplayColorSpace::Srgb),
       "ColorGradingExport-LMT-Arri-Srgb"},
      {true, LmtVariant::Red, ColorSpace::scene_referred(SceneColorSpace::Aces2065_1),
       "ColorGradingExport-LMT-Red-ACES2065-1"},
      {false, LmtVariant::Sony, ColorSpace::scene_referred(SceneColorSpace::LinearSrgb),
       "ColorGradingExport-Linear sRGB"},
  };
  for (const Case& c : cases) {
    editor->apply_lmt = c.apply_lmt;
    editor->lmt = c.lmt;
    // The space is passed in rather than read from the editor, whose own color_space stays ACEScg
    // throughout this loop.
    EXPECT_EQ(editor->file_stem(c.space), c.stem);
  }
}

TEST(RenderExportEditor, ListsDisplaySpacesBeforeSceneSpacesAndNamesFormatsInLowerCase) {
  std::vector<std::string_view> names;
  for (const ColorSpace& space : kExportColorSpaces) names.push_back(space.name());
  // These names also end the exported files' stems, so changing one here renames files too.
  EXPECT_EQ(names, (std::vector<std::string_view>{"Srgb", "DisplayP3", "Hdr10", "ACEScg", "ACEScc", "ACEScct",
                                                  "ACES2065-1", "Linear sRGB"}));
  EXPECT_EQ(export_format_label(ImageFormat::Kind::Exr), "exr");
  EXPECT_EQ(export_format_label(ImageFormat::Kind::Avif), "avif");
  EXPECT_EQ(export_format_label(ImageFormat::Kind::Png), "png");
}

TEST(RenderExportEditor, AnAvifExportTakesHdr10ForASceneSpace) {
  TempDir dir("tavik-color-grading");
  auto editor = RenderExportEditor::create_in(dir.path(), std::nullopt);
  ASSERT_TRUE(editor.has_value());
  struct Case {
    ImageFormat format;
    ColorSpace chosen;
    ColorSpace settled;
  };
  const ColorSpace p3 = ColorSpace::display_referred(tavik_color_space::DisplayColorSpace::DisplayP3);
  const ColorSpace hdr10 = ColorSpace::display_referred(tavik_color_space::DisplayColorSpace::Hdr10);
  const ColorSpace acescct = ColorSpace::scene_referred(tavik_color_space::SceneColorSpace::AcesCct);
  // Only the first case may change: AVIF with ACEScg settles on Hdr10. AVIF with Display P3 keeps
  // P3, since that is already a display space, and EXR and PNG leave ACEScct alone.
  const Case cases[] = {
      {ImageFormat::avif(tavik_color_space::DisplayColorSpace::Hdr10), tavik_color_space::kAcesCg, hdr10},
      {ImageFormat::avif(tavik_color_space::DisplayColorSpace::Hdr10), p3, p3},
      {ImageFormat::exr(acescct), acescct, acescct},
      {ImageFormat::png(), acescct, acescct},
  };
  // settle_color_space overwrites the chosen space, so each case sets both fields afresh instead
  // of relying on what the last one left.
  for (const Case& c : cases) {
    editor->image_format = c.format;
    editor->color_space = c.chosen;
    editor->settle_color_space();
    EXPECT_EQ(editor->color_space, c.settled) << c.chosen.debug_text();
  }
}

TEST(RenderExportEditor, SettingsWindowIsTitledAndSized) {
  TempDir dir("tavik-color-grading");
  auto editor = RenderExportEditor::create_in(dir.path(), std::nullopt);
  ASSERT_TRUE(editor.has_value());
  // ImGui::GetIO needs a current context, so the context is created before the IO settings are
  // touched.
  auto context = tavik_interface::ExtendedContext::create();
  ImGuiIO& io = ImGui::GetIO();
  // No platform or renderer backend runs here, so the test supplies the screen size and time step
  // itself. GetTexDataAsRGBA32 is called because it builds the font atlas; the pixels go unused.
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  bool open = true;
  ImGui::NewFrame();
  editor->show_settings_window(context, &open);
  context.end_frame();
  // ImGui finds windows by title and returns null for one that was never begun, so this also
  // proves the title. The temporary string lives until the call has finished.
  const ImGuiWindow* window = ImGui::FindWindowByName(std::string(kSettingsWindowTitle).c_str());
  ASSERT_NE(window, nullptr);
  // SizeFull is the window's size when not collapsed.
  EXPECT_EQ(window->SizeFull.x, 320);
  EXPECT_EQ(window->SizeFull.y, 140);
  EXPECT_FALSE(editor->export_requested) << "only the button asks for an export";
}

// The settings window on a headless screen, worked through its controls:
// "Export" asks for an export; the look and the colour space are chosen in
// their combo boxes while their rows are live and stay as they are while
// they are inert (the look without "Apply LMT", the colour space for a PNG).
class ExportSettingsWindowTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests may dereference editor
  // without checking it again.
  void SetUp() override { ASSERT_TRUE(editor.has_value()) << editor.error().report(); }

  // Draws one frame holding just the settings window and returns the text that the frame produced,
  // which the tests search for labels.
  std::string draw() {
    return ui.frame([&] { editor->show_settings_window(ui.context(), &open); });
  }
  // Opens the combo box `combo` of the window and presses its entry `entry`.
  void choose(const char* combo, const char* entry) {
    const std::string window(kSettingsWindowTitle);
    HeadlessUi::activate(HeadlessUi::item_id(window.c_str(), combo));
    // The list must be on screen before an entry in it can be pressed, so frames are drawn between
    // the two activations. Nothing here checks that it opened, which lets the same steps serve for
    // inert rows.
    draw();
    draw();
    // ImGui puts a combo's list in a popup window of its own, named by nesting depth; "##Combo_00"
    // is the outermost one, so the entry is looked up there and not in the settings window.
    HeadlessUi::activate(HeadlessUi::item_id("##Combo_00", entry));
    draw();
    draw();
  }

  // The order matters: editor's initialiser uses dir, and members are destroyed in reverse, so the
  // editor is gone before its folder.
  TempDir dir{"tavik-color-grading"};
  HeadlessUi ui;
  std::expected<RenderExportEditor, RecorderError> editor = RenderExportEditor::create_in(dir.path(), std::nullopt);
  bool open = true;
};

TEST_F(ExportSettingsWindowTest, ExportAsksForAnExport) {
  const std::string text = draw();
  for (const char* control : {"Apply LMT", "Color space", "Image format", "Export", "Open folder"}) {
    EXPECT_NE(text.find(control), std::string::npos) << control << " in " << text;
  }
  // Drawing the window must not ask for an export by itself; this also makes the later true
  // attributable to the button.
  EXPECT_FALSE(editor->export_requested);
  HeadlessUi::activate(HeadlessUi::item_id(std::string(kSettingsWindowTitle).c_str(), "Export"));
  draw();
  draw();
  EXPECT_TRUE(editor->export_requested);
}

TEST_F(ExportSettingsWindowTest, InertRowsKeepTheirValues) {
  draw();
  const struct {
    const char* combo;
    const char* entry;
    // Doubles as the expected answer of `chosen`: a live row takes the entry, an inert one keeps
    // its old value.
    bool live;
    std::function<void(RenderExportEditor&)> set_up;
    std::function<bool(const RenderExportEditor&)> chosen;
  } cases[] = {
      {"##lmt", "Sony", false, [](RenderExportEditor& e) { e.apply_lmt = false; },
       [](const RenderExportEditor& e) { return e.lmt == LmtVariant::Sony; }},
      {"##lmt", "Red", true, [](RenderExportEditor& e) { e.apply_lmt = true; },
       [](const RenderExportEditor& e) { return e.lmt == LmtVariant::Red; }},
      {"Color space", "ACEScct", false, [](RenderExportEditor& e) { e.image_format = ImageFormat::png(); },
       [](const RenderExportEditor& e) {
         return e.color_space == ColorSpace::scene_referred(SceneColorSpace::AcesCct);
       }},
      {"Color space", "ACEScct", true,
       [](RenderExportEditor& e) { e.image_format = ImageFormat::exr(tavik_color_space::kAcesCg); },
       [](const RenderExportEditor& e) {
         return e.color_space == ColorSpace::scene_referred(SceneColorSpace::AcesCct);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.combo) + " " + c.entry);
    c.set_up(*editor);
    // Redraws with the new settings so that the row is already live or inert when the combo is
    // activated.
    draw();
    choose(c.combo, c.entry);
    EXPECT_EQ(c.chosen(*editor), c.live);
  }
}

}  // namespace
}  // namespace tavik_color_grading
