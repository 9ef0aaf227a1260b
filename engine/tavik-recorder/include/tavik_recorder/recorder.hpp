#pragma once
// `Recorder<T>` turns rendered textures into files without stalling the
// render thread. `enqueue_frame` (render thread) records and submits a GPU
// copy of the texture into a read-back buffer and queues it, with the frame's
// export value, for one of the recorder's IO threads (one per processor, at
// most two), which waits for the copy, strips the row padding and calls the
// export value's `save`.
//
// Back-pressure: at most 20 frames wait; the 21st `enqueue_frame` blocks
// until an IO thread takes one. Frames may be saved out of order. A failed
// save is logged with the output directory and the error, and ends only the
// IO thread that ran it; once no IO thread is left, `enqueue_frame` refuses
// frames before any GPU work. Destroying the recorder writes every frame
// still queued, then joins its threads.
//
// The recorder does no colour work: frames must already be in the texture
// format their `ImageFormat` requires (tavik_color_space converts them).

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_render_backend_api/queue.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tavik_recorder/export_type.hpp"
#include "tavik_recorder/image_format.hpp"

namespace tavik_recorder {

inline constexpr std::size_t kRecorderQueueCapacity = 20;
inline constexpr std::size_t kMaxRecorderIoThreads = 2;

namespace detail {

class ErasedExport {
 public:
  virtual ~ErasedExport() = default;
  virtual std::string debug_text() const = 0;
  virtual std::expected<void, RecorderError> save(
      const std::filesystem::path& output_directory, std::span<const std::byte> pixels, const ImageFormat& format,
      const tavik_render_backend_api::TextureCreateDesc& description) const = 0;
};

template <ExportType T>
class ExportModel final : public ErasedExport {
 public:
  explicit ExportModel(T value) : value_(std::move(value)) {}
  std::string debug_text() const override { return value_.debug_text(); }
  std::expected<void, RecorderError> save(
      const std::filesystem::path& output_directory, std::span<const std::byte> pixels, const ImageFormat& format,
      const tavik_render_backend_api::TextureCreateDesc& description) const override {
    return value_.save(output_directory, pixels, format, description);
  }

 private:
  T value_;
};

// The part of the recorder that does not depend on the export type.
class RecorderCore {
 public:
  // `processor_count` is what the operating system reported (0: nothing).
  static std::expected<std::unique_ptr<RecorderCore>, RecorderError> create(std::filesystem::path output_directory,
                                                                            unsigned processor_count);
  ~RecorderCore();
  RecorderCore(const RecorderCore&) = delete;
  RecorderCore& operator=(const RecorderCore&) = delete;

  std::expected<void, RecorderError> enqueue_frame(
      tavik_render_backend_api::Device& device, tavik_render_backend_api::Queue& queue,
      std::unique_ptr<tavik_render_backend_api::CommandBuffer> command_buffer,
      std::unique_ptr<ErasedExport> export_value, const std::shared_ptr<tavik_render_backend_api::Texture>& texture,
      const ImageFormat& format);

  std::size_t thread_count() const;
  std::size_t running_thread_count() const;
  std::size_t queue_depth() const;

  struct State;

 private:
  explicit RecorderCore(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The processors the operating system reports (0 when it reports none).
unsigned reported_processor_count();

}  // namespace detail

template <ExportType T>
class Recorder {
 public:
  // Starts the IO threads over `output_directory` (created when a file is
  // written, not here). Fails when the processor count is unknown or a thread
  // cannot be started ("Failed to start thread").
  static std::expected<Recorder, RecorderError> create(std::filesystem::path output_directory) {
    auto core = detail::RecorderCore::create(std::move(output_directory), detail::reported_processor_count());
    if (!core) return std::unexpected(std::move(core.error()));
    return Recorder(std::move(*core));
  }

  // Render thread. `command_buffer` is consumed by the submission or released
  // on an early error; `export_value` is released with the frame. Errors: a
  // format the image format cannot take or a frame in the wrong format (both
  // before any GPU work), no IO thread left (before any GPU work), or every
  // IO thread ending while this call waited for room.
  std::expected<void, RecorderError> enqueue_frame(
      tavik_render_backend_api::Device& device, tavik_render_backend_api::Queue& queue,
      std::unique_ptr<tavik_render_backend_api::CommandBuffer> command_buffer, T export_value,
      const std::shared_ptr<tavik_render_backend_api::Texture>& texture, const ImageFormat& format) const {
    return core_->enqueue_frame(device, queue, std::move(command_buffer),
                                std::make_unique<detail::ExportModel<T>>(std::move(export_value)), texture, format);
  }

  std::size_t thread_count() const { return core_->thread_count(); }
  // IO threads that have not ended.
  std::size_t running_thread_count() const { return core_->running_thread_count(); }
  // Frames waiting for an IO thread.
  std::size_t queue_depth() const { return core_->queue_depth(); }

 private:
  explicit Recorder(std::unique_ptr<detail::RecorderCore> core) : core_(std::move(core)) {}
  std::unique_ptr<detail::RecorderCore> core_;
};

}  // namespace tavik_recorder
