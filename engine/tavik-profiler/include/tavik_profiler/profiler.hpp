#pragma once
// The engine's named-scope profiler: code registers named scopes once, then
// opens and closes them on the calling thread while recording is switched on;
// the developer tools export what was recorded as a Chrome trace
// (chrome://tracing, Perfetto).
//
// Work timed elsewhere (the GPU, the display) is handed over afterwards as a
// stream of user scopes of a named pseudo-thread.
//
// Thread safety: every function may be called from any thread. Opening and
// closing a scope touch only the calling thread's own event stream and take no
// lock (the first scope of a thread registers its stream under the profiler's
// lock). Registration, user-scope reports, `new_frame` and the export share
// that one lock, which `lock_profiler` also hands out. Streams, pseudo-threads
// and scope names live until the process ends.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik_profiler {

using ScopeId = std::uint32_t;

// The same name, file and line give the same id, from any thread.
ScopeId register_scope(std::string_view name, std::string_view file, std::uint32_t line);

// Off when the process starts.
void set_recording(bool recording);
bool is_recording();

// What `open_scope` gives back to close the scope with. Inert when the scope
// was not recorded (recording was off, or the thread's stream was full).
class ScopeHandle {
 public:
  bool recorded() const { return begin_index_ != kInert; }

 private:
  friend ScopeHandle open_scope(ScopeId);
  friend void close_scope(ScopeHandle);
  static constexpr std::uint32_t kInert = std::numeric_limits<std::uint32_t>::max();
  explicit ScopeHandle(std::uint32_t begin_index) : begin_index_(begin_index) {}
  std::uint32_t begin_index_;
};

// Records the start of scope `id` on the calling thread's stream, if recording.
ScopeHandle open_scope(ScopeId id);
// Records the end of a recorded scope (also when recording was switched off in
// between, so that every recorded scope is whole). Scopes of a thread close in
// the reverse order of opening, on the thread that opened them; anything else
// is a programming error.
void close_scope(ScopeHandle handle);

// Marks the start of a frame on the profiler's timeline, and hands the frame
// that it ends to every `FrameView`.
void new_frame();

// What a scope id was registered with.
struct ScopeInfo {
  std::string name;
  std::string file;
  std::uint32_t line = 0;
};
// Nothing for an id that was never registered.
std::optional<ScopeInfo> scope_info(ScopeId id);

// The profiler's clock (the monotonic clock), in nanoseconds since its epoch.
// Times of user scopes are given on it.
std::int64_t clock_ns();
// The `clock_ns` reading at which the exported trace's time 0 lies.
std::int64_t origin_ns();

// Scopes timed by someone else, written in nesting order: every `begin` is
// matched by a later `end`, innermost first. Times on `clock_ns`.
class UserScopeStream {
 public:
  // `data` is shown with the scope (empty: nothing).
  void begin(ScopeId id, std::int64_t start_ns, std::string data = {});
  void end(std::int64_t end_ns);

  std::uint32_t scope_count() const { return static_cast<std::uint32_t>(scopes_.size()); }
  // The deepest nesting reached; 0 for an empty stream.
  std::uint32_t depth() const { return depth_; }
  // The earliest start and the latest end over all scopes.
  std::pair<std::int64_t, std::int64_t> time_range() const { return {min_start_, max_end_}; }
  bool balanced() const { return open_.empty(); }

  struct Scope {
    ScopeId id;
    std::int64_t start_ns;
    std::int64_t end_ns;
    std::string data;
  };
  // In the order of their `begin`.
  const std::vector<Scope>& scopes() const { return scopes_; }

 private:
  std::vector<Scope> scopes_;
  std::vector<std::size_t> open_;
  std::uint32_t depth_ = 0;
  std::int64_t min_start_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t max_end_ = std::numeric_limits<std::int64_t>::min();
};

// The profiler's lock, held across several registrations and one report so
// that they appear together. Take no other profiler function's path while
// holding it (`register_scope`, `new_frame` and the export would wait forever).
class ProfilerLock {
 public:
  ScopeId register_scope(std::string_view name, std::string_view file, std::uint32_t line);
  // Appends the stream's scopes to the pseudo-thread `thread_name` (made on
  // first use; later reports continue it). An unbalanced stream is a
  // programming error. A pseudo-thread keeps a million scopes, then drops new ones.
  void report_user_scopes(std::string_view thread_name, const UserScopeStream& stream);

 private:
  friend ProfilerLock lock_profiler();
  explicit ProfilerLock(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

[[nodiscard]] ProfilerLock lock_profiler();

// One frame as a `FrameView` keeps it: from one `new_frame` to the next, the
// scopes that closed in between on each thread and pseudo-thread, whenever
// they began. Times in nanoseconds since `origin_ns`.
struct FrameScope {
  ScopeId id;
  std::uint32_t depth;  // 0 for a scope no other scope of its thread in the frame encloses
  std::int64_t start_ns;
  std::int64_t end_ns;
};
struct FrameThread {
  std::string name;
  std::vector<FrameScope> scopes;  // by start, an enclosing scope before the scopes it encloses
};
struct RecordedFrame {
  std::uint64_t number;  // counts the frames handed to views, from 0
  std::int64_t start_ns;
  std::int64_t end_ns;
  std::vector<FrameThread> threads;  // threads with no scope in the frame are left out
};

// The most recent frames, kept while the view lives: the view registers with
// the profiler when made and leaves it when destroyed. Frames are recorded
// only while recording is on. A thread records a million events in all (the
// export keeps everything); past that its scopes no longer reach views.
// Any thread; the frames handed out never change.
class FrameView {
 public:
  // Keeps at most `max_recent` frames (at least one).
  explicit FrameView(std::size_t max_recent);
  ~FrameView();
  FrameView(const FrameView&) = delete;
  FrameView& operator=(const FrameView&) = delete;

  std::size_t max_recent() const { return max_recent_; }
  // Oldest first.
  std::vector<std::shared_ptr<const RecordedFrame>> recent_frames() const;

  // Called by `new_frame`.
  void add_frame(std::shared_ptr<const RecordedFrame> frame);

 private:
  const std::size_t max_recent_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<const RecordedFrame>> frames_;
};

// Everything recorded so far as Chrome trace JSON: a "traceEvents" array of
// complete ("X") events for every closed scope, instant events for frame
// starts and "thread_name" metadata per thread and pseudo-thread (a user scope
// with data carries it as "args": {"data": ...}). Times in microseconds from
// `origin_ns`. Scopes still open are left out.
std::string export_chrome_trace();

}  // namespace tavik_profiler
