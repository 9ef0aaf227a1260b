#pragma once
// The engine's named-scope profiler: code registers named scopes once, then
// opens and closes them on the calling thread while recording is switched on;
// the developer tools export what was recorded as a Chrome trace
// (chrome://tracing, Perfetto).
//
// Thread safety: every function may be called from any thread. Opening and
// closing a scope touch only the calling thread's own event stream and take no
// lock (the first scope of a thread registers its stream under the profiler's
// lock). Registration, `new_frame` and the export share that one lock. Streams
// and scope names live until the process ends.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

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

// Marks the start of a frame on the profiler's timeline.
void new_frame();

// Everything recorded so far as Chrome trace JSON: a "traceEvents" array of
// complete ("X") events for every closed scope, instant events for frame
// starts and "thread_name" metadata per thread. Times in microseconds from the
// profiler's start. Scopes still open are left out.
std::string export_chrome_trace();

}  // namespace tavik_profiler
