#pragma once
// The inspection server's shared state: the latest render-graph snapshot, the
// read-back requests waiting for the render thread, build events and the
// providers of the two text reports. One instance per process, shared by the
// engine, the server thread and the render graph.
//
// Thread safety: every operation may be called from any thread. Each field has
// its own lock and no operation holds two of them; the snapshot request counter
// is atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tavik_foundation/channel.hpp>

namespace tavik_tolmar_server {

using Json = nlohmann::ordered_json;

struct BuildEvent {
  std::string timestamp;
  bool success = false;
  std::string message;
  Json to_json() const;
};

struct TextureReadbackInfo {
  std::uint32_t width = 0, height = 0, depth = 0;
  std::string format;
  std::uint32_t bytes_per_pixel = 0;
  std::uint32_t row_pitch_bytes = 0;
  Json to_json() const;
};

struct BufferReadbackResult {
  std::string resource_name;
  std::uint64_t size_in_bytes = 0;
  std::string raw_file;
  Json to_json() const;
};

struct TextureReadbackResult {
  std::string resource_name;
  std::uint64_t size_in_bytes = 0;
  TextureReadbackInfo texture_info;
  std::string output_file;
  Json to_json() const;
};

// The writer could not produce the requested image: the request is answered
// with this text rather than left to look like a dropped request.
struct ReadbackRefusal {
  std::string message;
};

using ReadbackReply = std::variant<BufferReadbackResult, TextureReadbackResult, ReadbackRefusal>;
using ReadbackReplySender = tavik_foundation::Sender<ReadbackReply>;

enum class TextureOutput : std::uint8_t { Png = 0, Bin = 1, Exr = 2 };

struct BufferTarget {};
struct TextureTarget {
  TextureOutput output = TextureOutput::Png;
};

struct TolmarReadbackRequest {
  std::variant<BufferTarget, TextureTarget> target;
  std::string resource_name;
  std::optional<std::uint32_t> version;
  ReadbackReplySender reply;
};

// One section per live GPU device: (title, the allocator's own report).
class AllocatorReportProvider {
 public:
  virtual ~AllocatorReportProvider() = default;
  virtual std::vector<std::pair<std::string, std::string>> report(std::uint32_t max_lines) = 0;
};

// One timed scope of a profiled frame, with the scopes it contains.
struct ProfiledScope {
  std::uint32_t id = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::vector<ProfiledScope> children;
};

struct ProfiledThread {
  std::string name;
  std::vector<ProfiledScope> scopes;  // top level, in time order
};

struct ProfiledFrame {
  std::uint64_t index = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::vector<ProfiledThread> threads;  // in the profiler's order of threads
};

// The profiler side of the markers report: whether scopes are recorded, and the
// most recent finished frames (the view keeps at most `kProfilerFrameCapacity`).
class ProfilerFrameSource {
 public:
  virtual ~ProfilerFrameSource() = default;
  virtual bool scopes_on() const = 0;
  virtual void turn_scopes_on() = 0;
  virtual std::vector<ProfiledFrame> latest_frames(std::size_t count) const = 0;
  virtual std::optional<std::string> scope_name(std::uint32_t id) const = 0;
};

inline constexpr std::size_t kProfilerFrameCapacity = 60;
inline constexpr std::uint32_t kSnapshotRequestFrames = 120;

class TolmarState {
 public:
  // Snapshot: render thread publishes, routes read.
  bool snapshot_requested() const { return snapshot_request_counter_.load() != 0; }
  void request_snapshot() { snapshot_request_counter_.store(kSnapshotRequestFrames); }
  std::uint32_t snapshot_request_counter() const { return snapshot_request_counter_.load(); }
  void publish_snapshot(Json snapshot);
  // Runs `use` under the snapshot's read lock (nullptr when none has been published).
  template <class F>
  decltype(auto) with_snapshot(F&& use) const {
    std::shared_lock lock(snapshot_mutex_);
    return std::forward<F>(use)(snapshot_ ? &*snapshot_ : static_cast<const Json*>(nullptr));
  }

  void push_readback_request(TolmarReadbackRequest request);
  std::vector<TolmarReadbackRequest> take_readback_requests();

  void push_build_event(BuildEvent event);
  std::vector<BuildEvent> take_build_events();

  void set_allocator_report_provider(std::shared_ptr<AllocatorReportProvider> provider);
  // Nothing when no provider is installed; the provider runs under the field's lock.
  std::optional<std::vector<std::pair<std::string, std::string>>> allocator_report(std::uint32_t max_lines);

  void set_profiler_frame_source(std::shared_ptr<ProfilerFrameSource> source);
  std::shared_ptr<ProfilerFrameSource> profiler_frame_source() const;

 private:
  mutable std::mutex profiler_mutex_;
  std::shared_ptr<ProfilerFrameSource> profiler_;
  mutable std::shared_mutex snapshot_mutex_;
  std::optional<Json> snapshot_;
  std::mutex readback_mutex_;
  std::vector<TolmarReadbackRequest> readback_requests_;
  std::mutex build_events_mutex_;
  std::vector<BuildEvent> build_events_;
  std::mutex provider_mutex_;
  std::shared_ptr<AllocatorReportProvider> provider_;
  std::atomic<std::uint32_t> snapshot_request_counter_{0};
};

// The process-wide state, set once by engine creation; later calls are ignored.
void set_tolmar_state(std::shared_ptr<TolmarState> state);
std::shared_ptr<TolmarState> tolmar_state();

}  // namespace tavik_tolmar_server
