#include "tavik_tolmar_server/profiler_frames.hpp"

#include <algorithm>
#include <span>

namespace tavik_tolmar_server {
namespace {

// The scopes from `next` on that lie at `depth` or deeper, as the trees of
// `depth`; a scope deeper than the one before it is that scope's child.
std::vector<ProfiledScope> nest(std::span<const tavik_profiler::FrameScope> scopes, std::size_t& next,
                                std::uint32_t depth) {
  std::vector<ProfiledScope> level;
  while (next < scopes.size() && scopes[next].depth >= depth) {
    if (scopes[next].depth == depth || level.empty()) {
      const tavik_profiler::FrameScope& scope = scopes[next++];
      level.push_back(ProfiledScope{scope.id, scope.start_ns, scope.end_ns, {}});
    } else {
      level.back().children = nest(scopes, next, depth + 1);
    }
  }
  return level;
}

// A recorded frame's scopes (by start, each with its nesting depth) as trees.
ProfiledFrame nested_frame(const tavik_profiler::RecordedFrame& frame) {
  ProfiledFrame nested{frame.number, frame.start_ns, frame.end_ns, {}};
  for (const tavik_profiler::FrameThread& thread : frame.threads) {
    std::size_t next = 0;
    nested.threads.push_back(ProfiledThread{thread.name, nest(thread.scopes, next, 0)});
  }
  return nested;
}

}  // namespace

std::vector<ProfiledFrame> NamedScopeProfilerFrames::latest_frames(std::size_t count) const {
  const std::vector<std::shared_ptr<const tavik_profiler::RecordedFrame>> recent = view_.recent_frames();
  const std::size_t taken = std::min(count, recent.size());
  std::vector<ProfiledFrame> frames;
  frames.reserve(taken);
  for (std::size_t i = recent.size() - taken; i < recent.size(); ++i) frames.push_back(nested_frame(*recent[i]));
  return frames;
}

std::optional<std::string> NamedScopeProfilerFrames::scope_name(std::uint32_t id) const {
  const std::optional<tavik_profiler::ScopeInfo> info = tavik_profiler::scope_info(id);
  if (!info) return std::nullopt;
  return info->name;
}

}  // namespace tavik_tolmar_server
