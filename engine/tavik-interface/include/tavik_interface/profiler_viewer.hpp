#pragma once
// The named-scope profiler's viewer, drawn inside a window its owner opens:
// a strip of the recent frames kept by its own `tavik_profiler::FrameView`
// (bar heights by frame time; a click picks a frame, the newest is shown
// until then) and the picked frame's scopes as a flame graph, one band per
// thread, the scopes of each nesting depth on a row, named where the name
// fits and in a tooltip under the pointer. Render thread.

#include <imgui.h>
#include <tavik_profiler/profiler.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavik_interface {

class ProfilerViewer {
 public:
  // Keeps the `max_recent_frames` most recent frames from now on.
  explicit ProfilerViewer(std::size_t max_recent_frames) : view_(max_recent_frames) {}

  // The viewer's contents at the current window's cursor.
  void ui();

  const tavik_profiler::FrameView& frame_view() const { return view_; }
  // The frame the flame graph shows: the picked one while it is still kept,
  // else the newest; none before a frame is kept.
  std::optional<std::uint64_t> shown_frame() const { return shown_; }

 private:
  std::shared_ptr<const tavik_profiler::RecordedFrame> pick_frame(
      const std::vector<std::shared_ptr<const tavik_profiler::RecordedFrame>>& frames) const;
  void frame_strip(const std::vector<std::shared_ptr<const tavik_profiler::RecordedFrame>>& frames,
                   const tavik_profiler::RecordedFrame& shown);
  static void flame_graph(const tavik_profiler::RecordedFrame& frame);

  tavik_profiler::FrameView view_;
  std::optional<std::uint64_t> picked_;
  std::optional<std::uint64_t> shown_;
};

}  // namespace tavik_interface
