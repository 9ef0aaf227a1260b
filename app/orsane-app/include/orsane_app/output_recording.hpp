#pragma once
// `OutputRecording`: the frame recording the command line asks for with
// `--record-frames <path>`. Each recorded frame of the display output is
// converted on the GPU to 10-bit Y, Cb, Cr and written as an AVIF still by
// the frame recorder's IO threads (at most two, 20 frames queued), named
// after the path's stem and the frame number: "frames/run" gives
// "frames/run-000000.avif", "frames/run-000001.avif", ... A path that names a
// folder (an existing one, or one ending in a separator) gives
// "<folder>/frame-000000.avif" and on.
//
// Render thread only. The render thread never waits for the disk: it blocks
// only while 20 frames wait for the IO threads. Destroying the recording
// writes every frame still queued.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "tavik_color_space/texture_data_converter.hpp"
#include "tavik_recorder/export_type.hpp"
#include "tavik_recorder/recorder.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace orsane_app {

// Where the frames of `--record-frames <path>` go: the folder and the stem the
// frame numbers are appended to.
struct RecordingTarget {
  std::filesystem::path directory;
  std::string stem;

  static RecordingTarget of(const std::filesystem::path& path);
  // "<stem>-<frame number, six digits at least>", without the extension.
  std::string file_stem(std::uint32_t frame_index) const;
};

class OutputRecording {
 public:
  // Starts the recorder's IO threads; fails when they cannot be started.
  static std::expected<std::unique_ptr<OutputRecording>, std::string> create(const std::filesystem::path& path);

  // Converts `output` (the display output after the frame's submission,
  // 8-bit RGBA in sRGB) and queues it as frame `frame_index`. An error names
  // what failed; no file is written for that frame.
  std::expected<void, std::string> record(tavik_render_backend_api::Device& device,
                                          tavik_render_backend_api::Queue& queue,
                                          const tavik_shader_database::ShaderPipelineSource& pipelines,
                                          const std::shared_ptr<tavik_render_backend_api::Texture>& output,
                                          std::uint32_t frame_index);

  const RecordingTarget& target() const { return target_; }

 private:
  OutputRecording(RecordingTarget target, tavik_recorder::Recorder<tavik_recorder::DefaultExportType> recorder)
      : target_(std::move(target)), recorder_(std::move(recorder)) {}

  RecordingTarget target_;
  tavik_recorder::Recorder<tavik_recorder::DefaultExportType> recorder_;
  tavik_color_space::TextureDataConverter converter_;
};

}  // namespace orsane_app
