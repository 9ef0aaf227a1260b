#pragma once
// The named-scope profiler as the markers report's frame source: a frame view
// of the profiler's most recent frames, nested back into scope trees. Engine
// creation installs one in the server state when the server starts.
//
// Thread safety: any thread; the view keeps its frames under its own lock and
// hands out frames that never change.

#include <functional>
#include <utility>

#include <tavik_profiler/profiler.hpp>

#include "tavik_tolmar_server/state.hpp"

namespace tavik_tolmar_server {

class NamedScopeProfilerFrames final : public ProfilerFrameSource {
 public:
  // `turn_on` switches recording on for good: whoever else decides each frame
  // whether the profiler records must keep it on from then on.
  explicit NamedScopeProfilerFrames(std::function<void()> turn_on)
      : turn_on_(std::move(turn_on)), view_(kProfilerFrameCapacity) {}

  bool scopes_on() const override { return tavik_profiler::is_recording(); }
  void turn_scopes_on() override { turn_on_(); }
  std::vector<ProfiledFrame> latest_frames(std::size_t count) const override;
  std::optional<std::string> scope_name(std::uint32_t id) const override;

 private:
  std::function<void()> turn_on_;
  tavik_profiler::FrameView view_;
};

}  // namespace tavik_tolmar_server
