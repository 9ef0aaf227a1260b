/*
 * Exports a small synthetic frame through RenderExportEditor and checks what lands on disk.
 * Setting export_requested arms one export; export_frame then clears the flag and yields true, or
 * yields false when nothing was asked for. The folder is read only after the inner scope has
 * destroyed the editor, because queued files are still being written until then. The EXR is also
 * checked from outside by running exrheader, which the test therefore needs on the machine.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>

#include "tavik_color_grading/render_export_editor.hpp"
#include "tavik_color_space/testing/frames.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_color_grading {
namespace {

namespace api = tavik_render_backend_api;
using tavik_color_space::DisplayColorSpace;
using tavik_color_space::SceneColorSpace;
using tavik_foundation::testing::TempDir;

class RenderExportGpu : public tavik_render_graph::gpu_testing::GpuFrameTest {};

TEST_F(RenderExportGpu, EachRequestExportsOneFileNamedAfterItsSpace) {
  TempDir dir("tavik-color-grading");
  const auto images = dir.path() / "images";
  auto frame = tavik_color_space::testing::make_acescg_frame(device(), 16, 9, [](std::uint32_t x, std::uint32_t y) {
    return tavik_color_space::testing::Rgb{x / 16.0, y / 8.0, 0.5};
  });
  tavik_color_space::TextureDataConverter converter;
  auto queue = device().graphics_queue();
  {
    auto editor = RenderExportEditor::create_in(images, std::nullopt);
    ASSERT_TRUE(editor.has_value());
    // No request is a success holding false, so callers can tell an idle frame from a failed
    // export.
    auto unrequested = editor->export_frame(device(), *queue, shaders(), converter, frame);
    ASSERT_TRUE(unrequested.has_value());
    EXPECT_FALSE(*unrequested);
    for (int press = 0; press < 2; ++press) {  // the second press replaces the first file
      editor->export_requested = true;
      auto exported = editor->export_frame(device(), *queue, shaders(), converter, frame);
      ASSERT_TRUE(exported.has_value()) << exported.error().report();
      EXPECT_TRUE(*exported);
      EXPECT_FALSE(editor->export_requested);
    }
    editor->apply_lmt = true;
    // The colour space is still ACEScg here, yet the PNG's name below ends in Srgb: the stem names
    // the space of the written file, not the chosen one.
    editor->image_format = ImageFormat::png();
    editor->export_requested = true;
    auto png = editor->export_frame(device(), *queue, shaders(), converter, frame);
    ASSERT_TRUE(png.has_value()) << png.error().report();
  }  // the recorder writes what is queued before the editor goes
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(images)) files.push_back(entry.path().filename());
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"ColorGradingExport-ACEScg.exr", "ColorGradingExport-LMT-Arri-Srgb.png"}));
  const auto header =
      tavik_foundation::testing::run_process({"exrheader", (images / "ColorGradingExport-ACEScg.exr").string()});
  ASSERT_TRUE(header.succeeded()) << header.start_error << header.standard_error;
  EXPECT_NE(header.standard_output.find("R, 16-bit floating-point"), std::string::npos) << header.standard_output;
  // The window's corners are inclusive, so 16 by 9 pixels read as (0 0) to (15 8).
  EXPECT_NE(header.standard_output.find("(0 0) - (15 8)"), std::string::npos) << header.standard_output;
}

}  // namespace
}  // namespace tavik_color_grading
