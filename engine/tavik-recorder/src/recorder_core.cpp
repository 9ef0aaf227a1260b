/*
 * Records rendered frames without making the caller wait for the disk on each one. enqueue_frame
 * submits a GPU copy of the texture into a readback buffer and queues that buffer with its fence
 * and export value. Each IO thread takes a frame, waits for its fence, strips the row padding and
 * saves it. A full queue blocks the caller, and a thread stops at its first failed save.
 * Destruction closes the queue, lets the remaining threads drain it and joins them.
 */
#include <fmt/format.h>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/thread.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "bounded_queue.hpp"
#include "profiling_scope.hpp"
#include "tavik_recorder/recorder.hpp"
#include "texture_bytes.hpp"

namespace tavik_recorder::detail {

namespace api = tavik_render_backend_api;

namespace {

constexpr std::string_view kLogTarget = "tavik_recorder";

// Shares ownership of the buffer and the fence, which keeps both alive until an IO thread has
// finished with the frame.
struct QueuedFrame {
  api::TextureCreateDesc description;
  std::unique_ptr<ErasedExport> export_value;
  std::shared_ptr<api::Buffer> readback;
  std::shared_ptr<api::Fence> fence;
  ImageFormat format;
};

}  // namespace

struct RecorderCore::State {
  explicit State(std::filesystem::path directory)
      : output_directory(std::move(directory)), queue(kRecorderQueueCapacity) {}

  std::filesystem::path output_directory;
  BoundedQueue<QueuedFrame> queue;
  // Counts threads that have not finished; enqueue_frame reads it to refuse a frame early.
  std::atomic<std::size_t> running{0};
  std::vector<std::thread> threads;
  // What each thread ended with; written by that thread, read after it is joined.
  struct ThreadResult {
    std::expected<void, RecorderError> result;
    bool panicked = false;  // ended by an exception out of a save
  };
  // Sized before the first thread starts and not resized afterwards, so each thread can write its
  // own element without a lock.
  std::vector<ThreadResult> results;
};

namespace {

std::expected<void, RecorderError> save_frame(const std::filesystem::path& output_directory, QueuedFrame& frame) {
  {
    PROFILING_SCOPE("wait_for_idle");
    // The copy must have completed before the buffer is read below.
    frame.fence->wait();
  }
  std::vector<std::byte> pixels;
  {
    PROFILING_SCOPE("Handle readback");
    const auto contents = frame.readback->readback_contents();
    if (!contents) return std::unexpected(RecorderError("The frame's read-back is not ready after its copy completed"));
    auto packed = remove_padding_from_texture(frame.description, *contents);
    if (!packed) return std::unexpected(RecorderError(std::move(packed.error())));
    // Moved out of the scope so that the pixels outlive the readback view.
    pixels = std::move(*packed);
  }
  PROFILING_SCOPE("Save image");
  return frame.export_value->save(output_directory, pixels, frame.format, frame.description);
}

// Returns success only when the queue is closed and drained. The first failed save ends this
// thread, while the others keep receiving.
std::expected<void, RecorderError> io_thread_loop(RecorderCore::State& state) {
  while (std::optional<QueuedFrame> frame = state.queue.receive()) {
    const std::string debug = frame->export_value->debug_text();
    TAVIK_DEBUG(kLogTarget, "Processing and saving: {}", debug);
    auto saved = save_frame(state.output_directory, *frame);
    if (!saved) {
      TAVIK_ERROR(kLogTarget, "Saving {} into `{}` failed; this recorder IO thread stops: {}", debug,
                  state.output_directory.string(), saved.error().report());
      return saved;
    }
  }
  TAVIK_DEBUG(kLogTarget, "Channel disconnected, shutting down recorder IO thread");
  return {};
}

// An exception that escaped a thread function would terminate the process, so it is stored as a
// result and logged by the destructor after the join.
void run_io_thread(RecorderCore::State& state, std::size_t index) {
  tavik_foundation::set_current_thread_name(fmt::format("Final output recorder IO thread {}", index));
  try {
    state.results[index].result = io_thread_loop(state);
  } catch (const std::exception& error) {
    state.results[index] = {std::unexpected(RecorderError(error.what())), true};
  }
  // Leave before the count drops, so that a sender that sees no running
  // thread also finds the queue without receivers.
  state.queue.leave();
  // The last access to the shared state in this thread.
  state.running.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

unsigned reported_processor_count() { return std::thread::hardware_concurrency(); }

RecorderCore::RecorderCore(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<RecorderCore>, RecorderError> RecorderCore::create(std::filesystem::path output_directory,
                                                                                 unsigned processor_count) {
  if (processor_count == 0) {
    return std::unexpected(RecorderError("The operating system reports no processor count"));
  }
  // With 64 processors the count is still kMaxRecorderIoThreads if that is lower; with fewer
  // processors than the limit it is one thread per processor.
  const std::size_t thread_count = std::min<std::size_t>(processor_count, kMaxRecorderIoThreads);
  auto state = std::make_unique<State>(std::move(output_directory));
  state->results.resize(thread_count);
  // Built before any thread starts, so that an early return below runs the destructor and cleans
  // up.
  std::unique_ptr<RecorderCore> core(new RecorderCore(std::move(state)));
  State& shared = *core->state_;
  for (std::size_t i = 0; i < thread_count; ++i) {
    // Counted before the thread starts, because a thread that ended quickly could otherwise leave
    // before it had entered and wrap the unsigned count.
    shared.queue.enter();
    shared.running.fetch_add(1, std::memory_order_acq_rel);
    try {
      shared.threads.emplace_back(run_io_thread, std::ref(shared), i);
    } catch (const std::system_error& error) {
      // No thread exists to undo the two increments, so they are undone here.
      shared.queue.leave();
      shared.running.fetch_sub(1, std::memory_order_acq_rel);
      // The destructor closes the queue and joins the threads already started.
      return std::unexpected(RecorderError("Failed to start thread", RecorderError(error.what())));
    }
  }
  return core;
}

RecorderCore::~RecorderCore() {
  // Must come before the joins: idle threads sleep in receive until the queue closes. Frames still
  // queued are saved first, so destruction can take as long as those saves.
  state_->queue.close();
  for (std::size_t i = 0; i < state_->threads.size(); ++i) {
    state_->threads[i].join();
    const State::ThreadResult& ended = state_->results[i];
    if (ended.panicked) {
      TAVIK_ERROR(kLogTarget, "Cannot join thread: {}", ended.result.error().report());
    } else if (!ended.result) {
      TAVIK_ERROR(kLogTarget, "Thread returned Err: {}", ended.result.error().report());
    }
  }
}

std::size_t RecorderCore::thread_count() const { return state_->threads.size(); }
// A snapshot; a thread may stop right after the read.
std::size_t RecorderCore::running_thread_count() const { return state_->running.load(std::memory_order_acquire); }
std::size_t RecorderCore::queue_depth() const { return state_->queue.size(); }

std::expected<void, RecorderError> RecorderCore::enqueue_frame(api::Device& device, api::Queue& queue,
                                                               std::unique_ptr<api::CommandBuffer> command_buffer,
                                                               std::unique_ptr<ErasedExport> export_value,
                                                               const std::shared_ptr<api::Texture>& texture,
                                                               const ImageFormat& format) {
  PROFILING_SCOPE("Recorder::enqueue_frame");
  TAVIK_DEBUG(kLogTarget, "Enqueueing frame: {}", export_value->debug_text());

  const api::TextureCreateDesc description = texture->desc();
  // The recorder does not convert, so the texture must already have the format the file type
  // needs. Checking first means a mismatch submits no GPU work.
  const auto required = format.required_texture_format(description.format);
  if (!required) return std::unexpected(RecorderError(required.error()));
  if (*required != description.format) {
    return std::unexpected(RecorderError(fmt::format(
        "Texture data conversions should be applied using TextureDataConverter::convert_colors in tavik-color-space "
        "before enqueuing a frame. Expected: {} for {}, received: {}",
        *required, format.debug_text(), description.format)));
  }
  // Saves a pointless GPU copy when no thread is left. A thread can still stop after this check,
  // which is why the result of send is tested as well.
  if (running_thread_count() == 0) {
    return std::unexpected(
        RecorderError("Every recorder IO thread has stopped after an error; the frame is not recorded"));
  }

  auto readback = device.create_buffer("Offscreen target readback", description.size_in_bytes(),
                                       {.location = api::MemoryLocation::GpuToCpu});
  // The copy is recorded before the buffer is marked for reading, and the pass is handed back
  // before the command buffer is submitted.
  auto dma = command_buffer->begin_dma();
  dma->copy_texture_to_buffer(texture, readback);
  dma->mark_buffer_for_readback(readback);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> submission;
  submission.push_back(std::move(command_buffer));
  auto fence = queue.submit(std::move(submission), {});

  TAVIK_DEBUG(kLogTarget, "Queue depth {}", state_->queue.size());
  PROFILING_SCOPE("Enqueue frame in IO-thread readback channel");
  // Blocks while the queue is full, which bounds the number of readback buffers waiting in it.
  auto sent = state_->queue.send(
      QueuedFrame{description, std::move(export_value), std::move(readback), std::move(fence), format});
  if (!sent) {
    // export_value was moved into the queued frame, so the name is read from the frame that send
    // gave back.
    return std::unexpected(
        RecorderError(fmt::format("Every recorder IO thread has stopped; the frame {} is not recorded",
                                  sent.error().export_value->debug_text())));
  }
  return {};
}

}  // namespace tavik_recorder::detail
