/*
 * Builds the export editor, draws its window and carries out the export it asked for. The window
 * only changes fields, and its button sets `export_requested`; `export_frame` consumes that flag
 * later. There the chosen format, colour space and LMT are turned into the data format the file
 * needs, the frame is converted if it differs, and the recorder receives the texture. The file is
 * named after the space the data ended up in, which need not be the one chosen.
 */
#include "tavik_color_grading/render_export_editor.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <tavik_foundation/desktop.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_local_persistent_data/local_persistent_data.hpp>

#include <array>
#include <vector>

namespace tavik_color_grading {

namespace api = tavik_render_backend_api;
using tavik_color_space::ColorModel;
using tavik_color_space::DisplayColorSpace;
using tavik_color_space::SceneColorSpace;
using tavik_color_space::TextureDataFormat;

std::expected<RenderExportEditor, RecorderError> RenderExportEditor::create(std::optional<LmtVariant> lmt) {
  return create_in(tavik_local_persistent_data::directory() / "images", lmt);
}

std::expected<RenderExportEditor, RecorderError> RenderExportEditor::create_in(std::filesystem::path output_directory,
                                                                               std::optional<LmtVariant> lmt) {
  // Made before the editor, so a failure returns early and every editor handed out holds a
  // recorder, which `export_frame` dereferences without a test.
  auto recorder = Recorder<DefaultExportType>::create(output_directory);
  if (!recorder) return std::unexpected(std::move(recorder.error()));
  RenderExportEditor editor;
  editor.output_directory = output_directory;
  editor.recorder = std::make_unique<Recorder<DefaultExportType>>(std::move(*recorder));
  editor.apply_lmt = lmt.has_value();
  // Without an LMT the switch is off, yet the field still needs a value for the combo box to show.
  editor.lmt = lmt.value_or(LmtVariant::Arri);
  return editor;
}

std::string RenderExportEditor::file_stem(const ColorSpace& space) const {
  if (apply_lmt) return fmt::format("{}-LMT-{}-{}", name, tavik_color_space_api::debug_name(lmt), space.name());
  return fmt::format("{}-{}", name, space.name());
}

// Rebuilt from the kind because the space inside `image_format` goes stale: the colour space combo
// box changes `color_space` alone. An AVIF with a scene-referred choice such as ACEScg falls back
// to HDR10.
ImageFormat RenderExportEditor::requested_format() const {
  switch (image_format.kind()) {
    case ImageFormat::Kind::Png: return ImageFormat::png();
    case ImageFormat::Kind::Exr: return ImageFormat::exr(color_space);
    case ImageFormat::Kind::Avif: return ImageFormat::avif(color_space.display().value_or(DisplayColorSpace::Hdr10));
  }
  // Reached only by a value outside the enumerators; it gives every path a return.
  return ImageFormat::png();
}

std::expected<bool, RecorderError> RenderExportEditor::export_frame(
    api::Device& device, api::Queue& queue, const tavik_shader_database::ShaderPipelineSource& pipelines,
    tavik_color_space::TextureDataConverter& converter, const std::shared_ptr<api::Texture>& frame) {
  if (!export_requested) return false;
  // Cleared before anything can fail, so a failing export is reported once and not retried on
  // every following frame.
  export_requested = false;
  const ImageFormat format = requested_format();
  const TextureDataFormat source{frame->desc().format, tavik_color_space::kAcesCg, ColorModel::Rgb, std::nullopt};
  // Starts as a copy of the source, so pixel format and colour model carry over and only the
  // user's choices differ.
  TextureDataFormat wanted = source;
  wanted.color_space = color_space;
  if (apply_lmt) wanted.lmt = lmt;
  // The format has the last word: it takes the wishes and answers with the data it needs, or with
  // an error.
  auto required = format.required_texture_data_format(wanted);
  if (!required) return std::unexpected(RecorderError(std::move(required.error())));

  std::shared_ptr<api::Texture> texture = frame;
  // When the frame already has the required format, it goes to the recorder as it is and no
  // conversion is submitted.
  if (!required->eq(source)) {
    auto command_buffer = queue.create_command_buffer();
    auto converted = converter.convert_colors(device, *command_buffer, pipelines, frame, source, *required);
    if (!converted) return std::unexpected(RecorderError(std::move(converted.error())));
    std::vector<std::unique_ptr<api::CommandBuffer>> submission;
    submission.push_back(std::move(command_buffer));
    // Must precede `enqueue_frame`, which gets a command buffer of its own for the same queue and
    // uses the texture this conversion fills.
    queue.submit(std::move(submission), {});
    texture = std::move(*converted);
  }
  auto enqueued = recorder->enqueue_frame(device, queue, queue.create_command_buffer(),
                                          DefaultExportType{file_stem(required->color_space)}, texture, format);
  if (!enqueued) return std::unexpected(std::move(enqueued.error()));
  return true;
}

std::string_view export_format_label(ImageFormat::Kind kind) {
  switch (kind) {
    case ImageFormat::Kind::Exr: return "exr";
    case ImageFormat::Kind::Avif: return "avif";
    case ImageFormat::Kind::Png: return "png";
  }
  return "png";
}

void RenderExportEditor::settle_color_space() {
  if (image_format.kind() == ImageFormat::Kind::Avif && !color_space.is_display_referred()) {
    color_space = ColorSpace::display_referred(DisplayColorSpace::Hdr10);
  }
}

void RenderExportEditor::open_output_folder() const {
  // The folder may not exist before the first export; the file browser needs it.
  std::error_code ignored;
  // The overload with an error code does not throw. Its result is dropped; a failure to open the
  // folder just below is what gets logged.
  std::filesystem::create_directories(output_directory, ignored);
  if (auto opened = tavik_foundation::open_on_desktop(output_directory.string()); !opened) {
    TAVIK_ERROR("tavik_color_grading", "Could not open {}: {}", output_directory.string(), opened.error());
  }
}

void RenderExportEditor::show_settings_window(tavik_interface::ExtendedContext& context, bool* open) {
  const tavik_interface::WindowOptions options{.default_pos = std::nullopt,
                                               .default_size = ImVec2(320, 140),
                                               .anchor = std::nullopt,
                                               .hscroll = false,
                                               .vscroll = false,
                                               .drag_to_scroll = false,
                                               .movable = true,
                                               .resizable = false,
                                               .title_bar = true};
  // Runs before the widgets so that they show the settled space. Picking AVIF in the window leaves
  // `color_space` alone until the next draw; an export in between gets HDR10 from
  // `requested_format`.
  settle_color_space();
  context.window_with_frame(kSettingsWindowTitle, open, options, std::nullopt, [&] {
    ImGui::Checkbox("Apply LMT", &apply_lmt);
    ImGui::SameLine();
    // Greyed and inert while its switch is off. Greying alone does not stop
    // ImGui's navigation from activating a combo box, so a choice made then is
    // not taken either.
    const bool lmt_live = apply_lmt;
    // Uses the value after the checkbox was drawn, so a click takes effect in the same frame.
    // `EndDisabled` runs whether or not the list is open, while `EndCombo` belongs only to an open
    // one.
    ImGui::BeginDisabled(!lmt_live);
    // The "##" prefix gives the box an ID without a visible label. The string copy supplies the
    // terminated text ImGui expects and lives until the call returns.
    if (ImGui::BeginCombo("##lmt", std::string(tavik_color_space_api::debug_name(lmt)).c_str())) {
      for (LmtVariant variant : {LmtVariant::Arri, LmtVariant::Red, LmtVariant::Sony}) {
        if (ImGui::Selectable(std::string(tavik_color_space_api::debug_name(variant)).c_str(), variant == lmt) &&
            lmt_live) {
          lmt = variant;
        }
      }
      ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    // A PNG is written as it is shown: the colour space does not apply to it.
    const bool space_live = image_format.kind() != ImageFormat::Kind::Png;
    ImGui::BeginDisabled(!space_live);
    const std::string space_name(color_space.name());
    if (ImGui::BeginCombo("Color space", space_name.c_str())) {
      for (const ColorSpace& space : kExportColorSpaces) {
        // `Selectable` stands first in the condition because it also draws the entry; with the
        // flag first, a disabled list would come out empty.
        if (ImGui::Selectable(std::string(space.name()).c_str(), space == color_space) && space_live) {
          color_space = space;
        }
      }
      ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    const std::string format_name(export_format_label(image_format.kind()));
    if (ImGui::BeginCombo("Image format", format_name.c_str())) {
      for (const ImageFormat::Kind kind : {ImageFormat::Kind::Exr, ImageFormat::Kind::Avif, ImageFormat::Kind::Png}) {
        if (ImGui::Selectable(std::string(export_format_label(kind)).c_str(), kind == image_format.kind())) {
          image_format = kind == ImageFormat::Kind::Exr ? ImageFormat::exr(color_space)
                         : kind == ImageFormat::Kind::Avif
                             ? ImageFormat::avif(color_space.display().value_or(DisplayColorSpace::Hdr10))
                             : ImageFormat::png();
        }
      }
      ImGui::EndCombo();
    }
    // Only raises the flag, so several presses before the next `export_frame` yield one export.
    if (ImGui::Button("Export")) export_requested = true;
    ImGui::SameLine();
    if (ImGui::Button("Open folder")) open_output_folder();
  });
}

}  // namespace tavik_color_grading
