/*
 * Runs load jobs on a pool of detached threads and opens stored objects for typed loads. The
 * pool's threads share one channel receiver through a shared_ptr, so that state lives until the
 * last thread has left its loop. A job that throws is logged and its thread takes the next one.
 * Opening an object checks it layer by layer, and the first layer to fail ends it with that
 * layer's error as text.
 */
#include "tavik_asset_streamer/streaming.hpp"

#include <mutex>
#include <thread>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/thread.hpp"
#include "tavik_profiler/profiler.hpp"

namespace tavik_asset_streamer {

TAVIK_FEATURE_TOGGLE(kStreamingThreadCount, "0073716d7be495e5", std::uint32_t{4});

namespace {
constexpr std::string_view kStreamingTarget = "tavik_asset_streamer";

// The channel has one receiving end; the pool's threads take turns at it.
struct SharedJobs {
  explicit SharedJobs(tavik_foundation::Receiver<LoadJob> jobs) : receiver(std::move(jobs)) {}
  std::mutex mutex;
  tavik_foundation::Receiver<LoadJob> receiver;
};

void run_jobs(const std::shared_ptr<SharedJobs>& jobs) {
  for (;;) {
    std::expected<LoadJob, tavik_foundation::RecvError> job;
    {
      // The lock is held while recv waits, so one idle thread waits for a job and the others wait
      // for the mutex. The inner block ends before the job runs; otherwise jobs would run one at a
      // time.
      std::lock_guard lock(jobs->mutex);
      job = jobs->receiver.recv();
    }
    // An error from recv is the one way out of the loop.
    if (!job) return;
    // Registered once, by whichever thread runs the first job; the language makes this
    // initialisation thread-safe.
    static const tavik_profiler::ScopeId load_scope = tavik_profiler::register_scope("Load", __FILE__, __LINE__);
    const tavik_profiler::ScopeHandle scope = tavik_profiler::open_scope(load_scope);
    try {
      (*job)();
    } catch (const std::exception& error) {
      TAVIK_ERROR(kStreamingTarget, "load job threw: {}", error.what());
    } catch (...) {
      TAVIK_ERROR(kStreamingTarget, "load job threw an unknown exception");
    }
    // Both handlers fall through to here, so the scope is closed after a throwing job too.
    tavik_profiler::close_scope(scope);
  }
}
}  // namespace

std::string_view io_thread_error_text(IoThreadError error) {
  switch (error) {
    case IoThreadError::NoThreads: return "a streaming thread pool needs at least one thread (toggle 0073716d7be495e5)";
  }
  return "unknown streaming thread pool error";
}

std::expected<IoThread, IoThreadError> IoThread::new_with_threads(std::uint32_t count) {
  // Without a thread, jobs would be queued and never run.
  if (count == 0) return std::unexpected(IoThreadError::NoThreads);
  auto [sender, receiver] = tavik_foundation::channel<LoadJob>();
  auto shared = std::make_shared<SharedJobs>(std::move(receiver));
  for (std::uint32_t index = 0; index < count; ++index) {
    std::thread thread;
    try {
      // The index is captured by value because the loop goes on changing it while the thread
      // starts.
      thread = std::thread([shared, index] {
        tavik_foundation::set_current_thread_name(fmt::format("Streaming thread {}", index));
        run_jobs(shared);
      });
    } catch (const std::system_error& error) {
      TAVIK_PANIC("Failed to spawn Streaming thread.{}", error.what());
    }
    thread.detach();
  }
  return IoThread(std::move(sender));
}

namespace detail {

std::expected<OpenedObject, std::string> open_object(
    tavik_content_addressable_storage::ContentStore& content, const Cid& cid, std::size_t root_size,
    const std::function<tavik_archive::Check(tavik_archive::Validator&, std::uint64_t)>& check) {
  namespace cas = tavik_content_addressable_storage;
  auto blob = content.get(cid);
  if (!blob) return std::unexpected(blob.error().debug());
  auto object = cas::ArchivedObject::from_bytes((*blob)->bytes());
  if (!object) return std::unexpected(object.error().debug());
  if (object->tag() != static_cast<std::uint8_t>(cas::ObjectKind::Plain)) {
    return std::unexpected(std::string("the stored object holds no raw data"));
  }
  const tavik_archive::ByteSpan payload = object->raw_data();
  auto checked = cas::access_archive(payload, [&](tavik_archive::Validator& validator) -> tavik_archive::Check {
    auto root = validator.root(root_size);
    if (!root) return std::unexpected(root.error());
    return check(validator, *root);
  });
  if (!checked) return std::unexpected(checked.error().debug());
  // The payload is a span into the blob's bytes, so the two travel together. Moving the owning
  // pointer leaves the blob where it is.
  return OpenedObject{std::move(*blob), payload};
}

void log_failed_load(std::string_view type_path, const Cid& cid, std::string_view text) {
  TAVIK_ERROR(kStreamingTarget, "failed to load {} {}: {}", type_path, cid, text);
}

void panic_no_streaming_thread() { tavik_panic("Streamer thread panicked"); }

}  // namespace detail
}  // namespace tavik_asset_streamer
