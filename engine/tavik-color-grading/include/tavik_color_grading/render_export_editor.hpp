#pragma once
// The grading export: a developer exports the current rendered frame as an
// image file into the "images" folder of the per-user data directory.
// `RenderExportEditor` holds the recorder and the user's choices; its
// settings window edits them and asks for an export, and `export_frame`
// (run by the application's frame function on the render thread once per
// frame) converts and enqueues the frame when one was asked for. Render
// thread only; destroying the state writes any queued export first.

#include <tavik_color_space/texture_data_converter.hpp>
#include <tavik_color_space_api/lmt_variant.hpp>
#include <tavik_interface/extended_context.hpp>
#include <tavik_recorder/recorder.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavik_color_grading {

using tavik_color_space::ColorSpace;
using tavik_color_space_api::LmtVariant;
using tavik_recorder::DefaultExportType;
using tavik_recorder::ImageFormat;
using tavik_recorder::Recorder;
using tavik_recorder::RecorderError;

inline constexpr std::string_view kSettingsWindowTitle = "Grading export settings";

// The editor's "Color space" list: the display-referred spaces, then the scene-referred ones.
inline constexpr std::array<ColorSpace, 8> kExportColorSpaces{
    ColorSpace::display_referred(tavik_color_space::DisplayColorSpace::Srgb),
    ColorSpace::display_referred(tavik_color_space::DisplayColorSpace::DisplayP3),
    ColorSpace::display_referred(tavik_color_space::DisplayColorSpace::Hdr10),
    ColorSpace::scene_referred(tavik_color_space::SceneColorSpace::AcesCg),
    ColorSpace::scene_referred(tavik_color_space::SceneColorSpace::AcesCc),
    ColorSpace::scene_referred(tavik_color_space::SceneColorSpace::AcesCct),
    ColorSpace::scene_referred(tavik_color_space::SceneColorSpace::Aces2065_1),
    ColorSpace::scene_referred(tavik_color_space::SceneColorSpace::LinearSrgb),
};

// The editor's names of the image formats: "exr", "avif", "png".
std::string_view export_format_label(ImageFormat::Kind kind);

class RenderExportEditor {
 public:
  // Over "images" in the per-user data directory (not created until a file is written).
  static std::expected<RenderExportEditor, RecorderError> create(std::optional<LmtVariant> lmt);
  static std::expected<RenderExportEditor, RecorderError> create_in(std::filesystem::path output_directory,
                                                                    std::optional<LmtVariant> lmt);

  // Shows the 320 x 140 window while `open` is set.
  void show_settings_window(tavik_interface::ExtendedContext& context, bool* open);

  // The file stem for an export whose data ends up in `space`:
  // "<name>-LMT-<lmt>-<space>" with the LMT applied, "<name>-<space>" otherwise.
  std::string file_stem(const ColorSpace& space) const;

  // When an export was asked for: clears the request, converts `frame`
  // (ACEScg, RGB, no LMT) as the chosen format needs, submits the conversion
  // and enqueues the result. False when nothing was asked for.
  std::expected<bool, RecorderError> export_frame(tavik_render_backend_api::Device& device,
                                                  tavik_render_backend_api::Queue& queue,
                                                  const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                  tavik_color_space::TextureDataConverter& converter,
                                                  const std::shared_ptr<tavik_render_backend_api::Texture>& frame);

  // An AVIF carries a display-referred space: a scene-referred choice becomes
  // HDR10, as the editor shows it. Run each time the editor draws.
  void settle_color_space();

  // Opens the output folder in the desktop's file browser ("Open folder"),
  // making it first; a failure is logged.
  void open_output_folder() const;

  std::filesystem::path output_directory;
  std::unique_ptr<Recorder<DefaultExportType>> recorder;
  std::string name = "ColorGradingExport";
  ColorSpace color_space = tavik_color_space::kAcesCg;
  ImageFormat image_format = ImageFormat::exr(tavik_color_space::kAcesCg);  // only its kind is read
  bool apply_lmt = false;
  bool export_requested = false;
  LmtVariant lmt = LmtVariant::Arri;

 private:
  RenderExportEditor() = default;
  // The image format the export writes: the chosen kind with `color_space`.
  ImageFormat requested_format() const;
};

}  // namespace tavik_color_grading
