/*
 * Records rendered frames as AVIF images named after a path the caller gives. record copies the
 * output into a texture that can be sampled, converts its colours to what the image format asks
 * for, and hands the result to the recorder under a numbered name. RecordingTarget splits the path
 * into a directory and a stem, which create uses to open the recorder and record to name the
 * frame. Failures come back as text that names the path or the frame.
 */
#include "orsane_app/output_recording.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>
#include <vector>

#include "orsane_result_files/profiling_scopes.hpp"
#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"

namespace orsane_app {

namespace api = tavik_render_backend_api;
namespace cs = tavik_color_space;
using tavik_recorder::DefaultExportType;
using tavik_recorder::ImageFormat;

namespace {

const ImageFormat kRecordingFormat = ImageFormat::avif(cs::DisplayColorSpace::Srgb);

void submit(api::Queue& queue, std::unique_ptr<api::CommandBuffer> command_buffer) {
  std::vector<std::unique_ptr<api::CommandBuffer>> submission;
  submission.push_back(std::move(command_buffer));
  queue.submit(std::move(submission), {});
}

// The display output is only a render target (the interface's bindless draws
// must not see it as an image); the conversion samples a copy of it.
std::shared_ptr<api::Texture> sampled_copy(api::Device& device, api::Queue& queue,
                                           const std::shared_ptr<api::Texture>& output) {
  // The copy keeps the output's size and format but is only sampled, never drawn to, so the clear
  // value is dropped.
  api::TextureCreateDesc desc = output->desc();
  desc.usage = api::TextureUsage::SAMPLED;
  desc.location = api::MemoryLocation::GpuOnly;
  desc.clear_value.reset();
  auto copy = device.create_texture("Recorded output", desc);
  // The staging buffer holds the whole texture and stays in GPU memory, since the CPU does not
  // read it.
  auto staging =
      device.create_buffer("Recorded output staging", desc.size_in_bytes(), {.location = api::MemoryLocation::GpuOnly});
  // Two submissions: the back end orders a resource's uses across them.
  auto read = queue.create_command_buffer();
  auto dma = read->begin_dma();
  dma->copy_texture_to_buffer(output, staging);
  read->end_dma(std::move(dma));
  submit(queue, std::move(read));
  auto write = queue.create_command_buffer();
  dma = write->begin_dma();
  dma->copy_buffer_to_texture(staging, copy);
  write->end_dma(std::move(dma));
  submit(queue, std::move(write));
  return copy;
}

}  // namespace

// The path out/run.avif gives directory out and stem run, a bare run.avif gives the current
// directory and run, and an existing directory or a path ending in a slash gives that path and the
// stem frame. The error_code overload returns false instead of throwing when the path cannot be
// checked.
RecordingTarget RecordingTarget::of(const std::filesystem::path& path) {
  std::error_code error;
  if (!path.has_filename() || std::filesystem::is_directory(path, error)) return {path, "frame"};
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  return {std::move(directory), path.stem().string()};
}

std::string RecordingTarget::file_stem(std::uint32_t frame_index) const {
  // Frame 42 of stem run becomes run-000042. The zeros keep names in frame order when sorted, up
  // to 999999; larger numbers simply get longer.
  return fmt::format("{}-{:06}", stem, frame_index);
}

std::expected<std::unique_ptr<OutputRecording>, std::string> OutputRecording::create(
    const std::filesystem::path& path) {
  RecordingTarget target = RecordingTarget::of(path);
  auto recorder = tavik_recorder::Recorder<DefaultExportType>::create(target.directory);
  if (!recorder) {
    return std::unexpected(
        fmt::format("Failed to start the frame recording to {}: {}", path.string(), recorder.error().report()));
  }
  return std::unique_ptr<OutputRecording>(new OutputRecording(std::move(target), std::move(*recorder)));
}

std::expected<void, std::string> OutputRecording::record(api::Device& device, api::Queue& queue,
                                                         const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                         const std::shared_ptr<api::Texture>& output,
                                                         std::uint32_t frame_index) {
  TAVIK_CPU_MARKER("orsane_app::OutputRecording::record");
  const cs::TextureDataFormat source{output->desc().format,
                                     cs::ColorSpace::display_referred(cs::DisplayColorSpace::Srgb), cs::ColorModel::Rgb,
                                     std::nullopt};
  // Asked before any command buffer is made, so an unsupported format costs no GPU work.
  auto required = kRecordingFormat.required_texture_data_format(source);
  if (!required) return std::unexpected(fmt::format("Frame {} cannot be recorded: {}", frame_index, required.error()));
  auto convert = queue.create_command_buffer();
  auto converted = [&] {
    ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[26]);
    return converter_.convert_colors(device, *convert, pipelines, sampled_copy(device, queue, output), source,
                                     *required);
  }();
  if (!converted) {
    return std::unexpected(
        fmt::format("Frame {} cannot be converted for recording: {}", frame_index, converted.error()));
  }
  // sampled_copy has already submitted its two copies by now, so the conversion runs on a filled
  // texture, and it goes in before the recorder gets the converted one.
  submit(queue, std::move(convert));
  ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[27]);
  auto queued =
      recorder_.enqueue_frame(device, queue, queue.create_command_buffer(),
                              DefaultExportType{target_.file_stem(frame_index)}, *converted, kRecordingFormat);
  if (!queued)
    return std::unexpected(fmt::format("Frame {} was not recorded: {}", frame_index, queued.error().report()));
  return {};
}

}  // namespace orsane_app
