/*
 * Records scopes as begin and end events in per-thread streams and turns them into frames for
 * views or into a Chrome trace. A thread appends to its own stream without locking and publishes
 * each event through an atomic count; readers hold the profiler's mutex and look only at the
 * published prefix. Scopes timed elsewhere are copied whole into pseudo-threads under that mutex.
 * Both readers work from End events, each of which points back to its Begin, so an open scope does
 * not appear. Frames advance a cursor per stream, while the export starts from the first event
 * each time.
 */
#include "tavik_profiler/profiler.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/thread.hpp"

namespace tavik_profiler {
namespace {

using Clock = std::chrono::steady_clock;

enum class EventKind : std::uint8_t { Begin, End };

struct Event {
  std::uint64_t timestamp_ns;  // since the profiler's origin
  std::uint32_t payload;       // Begin: the scope id; End: the index of its Begin event
  EventKind kind;
};

// A thread's events, appended by that thread only. Events are published by
// `published` (release) and never change afterwards, so the export reads the
// published prefix without locking while the thread keeps appending. Chunks
// never move, and live as long as the stream (the process).
class ThreadStream {
 public:
  static constexpr std::uint32_t kChunkLen = 4096;
  // 4096 * 256 = 1,048,576 events. Begin and End count separately, so that is room for 524,288
  // whole scopes.
  static constexpr std::uint32_t kMaxChunks = 256;  // a million events per thread, then new events are dropped

  ThreadStream(std::uint32_t tid, std::string name) : tid_(tid), name_(std::move(name)) {}

  // Owner thread only. The index of the appended event, or nullopt when full.
  std::optional<std::uint32_t> append(const Event& event) {
    // Relaxed is enough here, because the owner thread is the only one that writes this counter.
    const std::uint32_t index = published_.load(std::memory_order_relaxed);
    if (index == kChunkLen * kMaxChunks) return std::nullopt;
    // Index 5000 lands in chunk 1, slot 904.
    auto& chunk = chunks_[index / kChunkLen];
    // The chunk pointer is set before the release store below, so a reader that sees the new count
    // also sees the chunk.
    if (!chunk) chunk = std::make_unique<Chunk>();
    (*chunk)[index % kChunkLen] = event;
    // This store must come after the event is written: it pairs with the acquire load in
    // `published()`, and a reader that sees the count may read the event at once.
    published_.store(index + 1, std::memory_order_release);
    return index;
  }

  std::uint32_t published() const { return published_.load(std::memory_order_acquire); }
  // `index` must be below a value `published()` returned.
  const Event& event(std::uint32_t index) const { return (*chunks_[index / kChunkLen])[index % kChunkLen]; }

  std::uint32_t tid() const { return tid_; }
  const std::string& name() const { return name_; }

  // Owner thread only: Begin indices of the scopes open on this thread, innermost last.
  std::vector<std::uint32_t> open_scopes;
  // Under the profiler's lock: the first event no frame has looked at.
  std::uint32_t frame_cursor = 0;

 private:
  using Chunk = std::array<Event, kChunkLen>;
  const std::uint32_t tid_;
  const std::string name_;
  // A fixed array of pointers is never reallocated, so a reader can follow earlier entries while
  // the owner fills in a later one.
  std::array<std::unique_ptr<Chunk>, kMaxChunks> chunks_;
  std::atomic<std::uint32_t> published_{0};
};

// Scopes handed over whole by `report_user_scopes`.
struct PseudoThread {
  static constexpr std::size_t kMaxScopes = 1 << 20;
  std::uint32_t tid;
  std::string name;
  std::vector<UserScopeStream::Scope> scopes;
  std::size_t frame_cursor = 0;  // the first scope no frame has looked at
};

struct Profiler {
  const Clock::time_point origin = Clock::now();
  // Atomic and outside the mutex, so that `open_scope` can test it without taking the lock.
  std::atomic<bool> recording{false};

  std::mutex mutex;               // guards everything below
  std::vector<ScopeInfo> scopes;  // indexed by ScopeId
  std::unordered_map<std::string, ScopeId> scope_ids;
  // Starts at 1 because the export puts its frame marks on tid 0.
  std::uint32_t next_tid = 1;  // shared by streams and pseudo-threads
  std::vector<std::unique_ptr<ThreadStream>> streams;
  std::vector<PseudoThread> pseudo_threads;
  std::vector<std::uint64_t> frame_starts_ns;
  // Not owned. A view adds itself on construction and removes itself on destruction, both under
  // the mutex, so `new_frame` finds only living views here.
  std::vector<FrameView*> views;
  // The start of the frame the next `new_frame` ends; none while recording is off.
  std::optional<std::uint64_t> frame_start_ns;
  // Shared by all views: a view made late sees its first frame with a number above 0 if frames
  // were handed out before.
  std::uint64_t frames_handed = 0;
};

// Never destroyed: threads may still close scopes while static destructors run.
Profiler& profiler() {
  // Initialisation of a function-local static runs once, even when several threads arrive here
  // first together.
  static Profiler* const instance = new Profiler;
  return *instance;
}

std::uint64_t now_ns() {
  // The two operands may be evaluated in either order. If this call is the one that creates the
  // profiler, the clock may be read before the origin is, giving a negative difference; the check
  // below turns it into 0 instead of a huge unsigned value.
  const auto since_origin = Clock::now() - profiler().origin;
  return since_origin.count() > 0
             ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_origin).count())
             : 0;
}

// Null until the thread records its first scope. The profiler owns the stream, so a finished
// thread's events stay available to the export.
thread_local ThreadStream* t_stream = nullptr;

ThreadStream& this_thread_stream() {
  if (t_stream == nullptr) {
    Profiler& p = profiler();
    std::lock_guard lock(p.mutex);
    const std::uint32_t tid = p.next_tid++;
    // The name is read once, when the stream is made; renaming the thread later does not change
    // its track.
    std::string name(tavik_foundation::current_thread_name());
    if (name.empty()) name = fmt::format("thread {}", tid);
    // The vector holds pointers, so when it grows the streams stay where they are and the cached
    // `t_stream` of other threads stays valid.
    t_stream = p.streams.emplace_back(std::make_unique<ThreadStream>(tid, std::move(name))).get();
  }
  return *t_stream;
}

double to_microseconds(std::uint64_t ns) { return static_cast<double>(ns) / 1000.0; }
double to_microseconds(std::int64_t ns) { return static_cast<double>(ns) / 1000.0; }

std::int64_t since_epoch_ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The caller holds `p.mutex`.
ScopeId register_scope_locked(Profiler& p, std::string_view name, std::string_view file, std::uint32_t line) {
  std::string key = fmt::format("{}\n{}\n{}", name, file, line);
  // The candidate id is the current size of `scopes`, so the map and the vector must grow together
  // for an id to index its own info. A known key keeps its first id and adds nothing.
  const auto [it, inserted] = p.scope_ids.try_emplace(std::move(key), static_cast<ScopeId>(p.scopes.size()));
  if (inserted) p.scopes.push_back(ScopeInfo{std::string(name), std::string(file), line});
  return it->second;
}

// The caller holds `p.mutex`.
PseudoThread& pseudo_thread_locked(Profiler& p, std::string_view name) {
  // The returned reference points into the vector, so it holds only until another pseudo-thread is
  // added.
  for (PseudoThread& thread : p.pseudo_threads) {
    if (thread.name == name) return thread;
  }
  return p.pseudo_threads.emplace_back(PseudoThread{p.next_tid++, std::string(name), {}});
}

// Depths from the order of starts: a scope encloses the scopes that start
// before it ends.
FrameThread nested(std::string name, std::vector<FrameScope> scopes) {
  // Scopes arrive in closing order, inner before outer, and must be sorted by start first. On
  // equal starts the longer one goes first, so that it counts as the enclosing scope.
  std::stable_sort(scopes.begin(), scopes.end(), [](const FrameScope& a, const FrameScope& b) {
    return a.start_ns != b.start_ns ? a.start_ns < b.start_ns : a.end_ns > b.end_ns;
  });
  std::vector<std::int64_t> open_ends;
  for (FrameScope& scope : scopes) {
    while (!open_ends.empty() && open_ends.back() <= scope.start_ns) open_ends.pop_back();
    // The ends still on the stack belong to the enclosing scopes. For 0-10, 2-5 and 5-8 the depths
    // are 0, 1 and 1: the end at 5 is popped before the third scope is placed, because touching is
    // not enclosing.
    scope.depth = static_cast<std::uint32_t>(open_ends.size());
    open_ends.push_back(scope.end_ns);
  }
  return FrameThread{std::move(name), std::move(scopes)};
}

// The caller holds `p.mutex`. The scopes closed since the last frame; with
// `keep` false they are passed over.
std::vector<FrameThread> take_frame_scopes_locked(Profiler& p, bool keep) {
  std::vector<FrameThread> threads;
  for (const auto& stream : p.streams) {
    // Read once and used both as the loop's bound and as the new cursor. Events appended meanwhile
    // wait for the next frame, neither lost nor counted twice.
    const std::uint32_t published = stream->published();
    std::vector<FrameScope> scopes;
    // With `keep` false the loop starts at its own bound and does nothing, but the cursor below
    // still moves.
    for (std::uint32_t i = keep ? stream->frame_cursor : published; i < published; ++i) {
      const Event& end = stream->event(i);
      if (end.kind != EventKind::End) continue;
      // The Begin may lie before the cursor, in an earlier frame. It can still be read because
      // streams discard nothing.
      const Event& begin = stream->event(end.payload);
      scopes.push_back(FrameScope{begin.payload, 0, static_cast<std::int64_t>(begin.timestamp_ns),
                                  static_cast<std::int64_t>(end.timestamp_ns)});
    }
    stream->frame_cursor = published;
    if (!scopes.empty()) threads.push_back(nested(stream->name(), std::move(scopes)));
  }
  // User scopes are given on the clock's epoch, thread events since the origin; subtracting it
  // puts both on one time base.
  const std::int64_t origin = since_epoch_ns(p.origin);
  for (PseudoThread& thread : p.pseudo_threads) {
    std::vector<FrameScope> scopes;
    for (std::size_t i = keep ? thread.frame_cursor : thread.scopes.size(); i < thread.scopes.size(); ++i) {
      const UserScopeStream::Scope& scope = thread.scopes[i];
      scopes.push_back(FrameScope{scope.id, 0, scope.start_ns - origin, scope.end_ns - origin});
    }
    thread.frame_cursor = thread.scopes.size();
    if (!scopes.empty()) threads.push_back(nested(thread.name, std::move(scopes)));
  }
  return threads;
}

}  // namespace

std::optional<ScopeInfo> scope_info(ScopeId id) {
  Profiler& p = profiler();
  std::lock_guard lock(p.mutex);
  if (id >= p.scopes.size()) return std::nullopt;
  // Copied while the lock is held, since a registration may reallocate the vector.
  return p.scopes[id];
}

FrameView::FrameView(std::size_t max_recent) : max_recent_(std::max<std::size_t>(max_recent, 1)) {
  Profiler& p = profiler();
  std::lock_guard lock(p.mutex);
  p.views.push_back(this);
}

FrameView::~FrameView() {
  Profiler& p = profiler();
  // Waits for a `new_frame` in progress, so no frame is added to a view that is already being
  // destroyed.
  std::lock_guard lock(p.mutex);
  std::erase(p.views, this);
}

std::vector<std::shared_ptr<const RecordedFrame>> FrameView::recent_frames() const {
  // Takes only the view's own lock, so reading frames does not wait for an export. Only the shared
  // pointers are copied, not the frames.
  std::lock_guard lock(mutex_);
  return {frames_.begin(), frames_.end()};
}

void FrameView::add_frame(std::shared_ptr<const RecordedFrame> frame) {
  // `new_frame` calls this with the profiler's mutex held, so the order is profiler first, view
  // second. Taking the profiler's mutex while holding `mutex_` could deadlock.
  std::lock_guard lock(mutex_);
  frames_.push_back(std::move(frame));
  while (frames_.size() > max_recent_) frames_.pop_front();
}

ScopeId register_scope(std::string_view name, std::string_view file, std::uint32_t line) {
  Profiler& p = profiler();
  std::lock_guard lock(p.mutex);
  return register_scope_locked(p, name, file, line);
}

std::int64_t clock_ns() { return since_epoch_ns(Clock::now()); }

std::int64_t origin_ns() { return since_epoch_ns(profiler().origin); }

void UserScopeStream::begin(ScopeId id, std::int64_t start_ns, std::string data) {
  // Keeps an index, not a pointer, because `scopes_` may reallocate while the scope is open.
  open_.push_back(scopes_.size());
  scopes_.push_back(Scope{id, start_ns, start_ns, std::move(data)});
  depth_ = std::max(depth_, static_cast<std::uint32_t>(open_.size()));
  min_start_ = std::min(min_start_, start_ns);
}

void UserScopeStream::end(std::int64_t end_ns) {
  TAVIK_ASSERT(!open_.empty(), "user scope ended without a begin");
  scopes_[open_.back()].end_ns = end_ns;
  open_.pop_back();
  max_end_ = std::max(max_end_, end_ns);
}

ProfilerLock lock_profiler() { return ProfilerLock(std::unique_lock(profiler().mutex)); }

ScopeId ProfilerLock::register_scope(std::string_view name, std::string_view file, std::uint32_t line) {
  // The caller already holds the mutex through `lock_`, and it is not recursive, so the locked
  // helper is called directly.
  return register_scope_locked(profiler(), name, file, line);
}

void ProfilerLock::report_user_scopes(std::string_view thread_name, const UserScopeStream& stream) {
  TAVIK_ASSERT(stream.balanced(), "user scopes reported while {} of them are still open", stream.scope_count());
  PseudoThread& thread = pseudo_thread_locked(profiler(), thread_name);
  // Cannot wrap around, since the insert below never goes past the limit. With 1,048,570 scopes
  // held there is room for 6, and a report of ten keeps its first six.
  const std::size_t room = PseudoThread::kMaxScopes - thread.scopes.size();
  const auto& scopes = stream.scopes();
  thread.scopes.insert(thread.scopes.end(), scopes.begin(),
                       scopes.begin() + static_cast<std::ptrdiff_t>(std::min(room, scopes.size())));
}

// Relaxed, because the flag publishes no other data; a thread may notice the switch a little
// later.
void set_recording(bool recording) { profiler().recording.store(recording, std::memory_order_relaxed); }

bool is_recording() { return profiler().recording.load(std::memory_order_relaxed); }

ScopeHandle open_scope(ScopeId id) {
  // Tested before the stream is looked up, so a thread that never records gets no stream and takes
  // no lock.
  if (!is_recording()) return ScopeHandle(ScopeHandle::kInert);
  ThreadStream& stream = this_thread_stream();
  const auto index = stream.append(Event{now_ns(), id, EventKind::Begin});
  if (!index) return ScopeHandle(ScopeHandle::kInert);
  // Pushed only once the Begin is stored; an inert handle therefore has nothing to pop in
  // `close_scope`.
  stream.open_scopes.push_back(*index);
  return ScopeHandle(*index);
}

void close_scope(ScopeHandle handle) {
  if (!handle.recorded()) return;
  // Read before the remaining work, so that the cost of closing is not counted in the scope.
  const std::uint64_t end = now_ns();
  ThreadStream& stream = this_thread_stream();
  TAVIK_ASSERT(!stream.open_scopes.empty() && stream.open_scopes.back() == handle.begin_index_,
               "profiler scopes must close in the reverse order of opening, on the thread that opened them");
  stream.open_scopes.pop_back();
  // A full stream drops the end; the export then leaves the scope out.
  (void)stream.append(Event{end, handle.begin_index_, EventKind::End});
}

void new_frame() {
  // Read before the lock, so that waiting for an export or a registration does not shift the mark.
  const std::uint64_t start = now_ns();
  Profiler& p = profiler();
  std::lock_guard lock(p.mutex);
  if (!p.recording.load(std::memory_order_relaxed)) {
    // The next frame starts when recording is on again, not before the pause.
    p.frame_start_ns.reset();
    return;
  }
  p.frame_starts_ns.push_back(start);
  // The first mark after recording starts has no frame to end; it only sets the start for the next
  // one.
  const bool handed = !p.views.empty() && p.frame_start_ns.has_value();
  // Called even when no frame is handed out: the cursors must pass the old scopes, or the next
  // frame would contain them.
  std::vector<FrameThread> threads = take_frame_scopes_locked(p, handed);
  if (handed) {
    // All views share this one constant frame, so a further view costs only a pointer.
    const auto frame = std::make_shared<const RecordedFrame>(
        RecordedFrame{p.frames_handed++, static_cast<std::int64_t>(*p.frame_start_ns), static_cast<std::int64_t>(start),
                      std::move(threads)});
    for (FrameView* view : p.views) view->add_frame(frame);
  }
  p.frame_start_ns = start;
}

std::string export_chrome_trace() {
  using nlohmann::json;
  Profiler& p = profiler();
  const int pid = static_cast<int>(::getpid());
  json events = json::array();

  // Held until the text is built. Threads that already have a stream keep recording meanwhile,
  // while registrations and `new_frame` wait.
  std::lock_guard lock(p.mutex);
  for (const auto& stream : p.streams) {
    events.push_back(json{{"name", "thread_name"},
                          {"ph", "M"},
                          {"pid", pid},
                          {"tid", stream->tid()},
                          {"args", json{{"name", stream->name()}}}});
    const std::uint32_t published = stream->published();
    for (std::uint32_t i = 0; i < published; ++i) {
      const Event& end = stream->event(i);
      // One output event per End; a Begin without its End yields nothing.
      if (end.kind != EventKind::End) continue;
      const Event& begin = stream->event(end.payload);
      const ScopeId id = begin.payload;
      json event{{"ph", "X"},
                 {"ts", to_microseconds(begin.timestamp_ns)},
                 {"dur", to_microseconds(end.timestamp_ns - begin.timestamp_ns)},
                 {"pid", pid},
                 {"tid", stream->tid()}};
      // `open_scope` does not check its id, so one that was never registered can arrive here and
      // gets a placeholder name.
      if (id < p.scopes.size()) {
        const ScopeInfo& scope = p.scopes[id];
        event["name"] = scope.name;
        event["args"] = json{{"file", scope.file}, {"line", scope.line}};
      } else {
        event["name"] = fmt::format("unregistered scope {}", id);
      }
      events.push_back(std::move(event));
    }
  }
  const std::int64_t origin = since_epoch_ns(p.origin);
  for (const PseudoThread& thread : p.pseudo_threads) {
    events.push_back(json{{"name", "thread_name"},
                          {"ph", "M"},
                          {"pid", pid},
                          {"tid", thread.tid},
                          {"args", json{{"name", thread.name}}}});
    for (const UserScopeStream::Scope& scope : thread.scopes) {
      json event{{"ph", "X"},
                 {"name", scope.id < p.scopes.size() ? p.scopes[scope.id].name
                                                     : fmt::format("unregistered scope {}", scope.id)},
                 {"ts", to_microseconds(scope.start_ns - origin)},
                 {"dur", to_microseconds(scope.end_ns - scope.start_ns)},
                 {"pid", pid},
                 {"tid", thread.tid}};
      if (!scope.data.empty()) event["args"] = json{{"data", scope.data}};
      events.push_back(std::move(event));
    }
  }
  for (const std::uint64_t start : p.frame_starts_ns) {
    events.push_back(
        json{{"name", "frame"}, {"ph", "i"}, {"s", "g"}, {"ts", to_microseconds(start)}, {"pid", pid}, {"tid", 0}});
  }
  // Scope names come from source code but need not be valid UTF-8; replace
  // rather than throw.
  return json{{"traceEvents", std::move(events)}, {"displayTimeUnit", "ns"}}.dump(-1, ' ', false,
                                                                                  json::error_handler_t::replace);
}

}  // namespace tavik_profiler
