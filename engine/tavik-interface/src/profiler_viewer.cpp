/*
 * Draws recorded profiler frames in ImGui: a strip with one bar per kept frame and, below it, a
 * flame graph of one frame with a block of rows per thread. A ui() call takes a list of shared
 * pointers, which keeps the records alive while they are drawn, lets pick_frame choose from it and
 * hands the choice to both drawing methods. A click in the strip stores a frame number in picked_,
 * which takes effect on the next call; with none stored, the view follows the last frame in the
 * list.
 */
#include "tavik_interface/profiler_viewer.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace tavik_interface {
namespace {

using tavik_profiler::RecordedFrame;
using Frames = std::vector<std::shared_ptr<const RecordedFrame>>;

constexpr float kStripHeight = 48.0F;  // points
constexpr ImU32 kStripBackground = IM_COL32(24, 24, 24, 255);
constexpr ImU32 kFrameBar = IM_COL32(110, 140, 190, 255);
constexpr ImU32 kShownFrameBar = IM_COL32(240, 190, 60, 255);
constexpr ImU32 kScopeText = IM_COL32(10, 10, 10, 255);

double milliseconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1.0e6; }

// A scope keeps its colour from frame to frame: the hue follows its id.
ImU32 scope_colour(tavik_profiler::ScopeId id) {
  // Ids 1, 2 and 3 give hues 0.618, 0.236 and 0.854, so neighbouring ids get clearly different
  // colours.
  const float hue = std::fmod(static_cast<float>(id) * 0.618034F, 1.0F);
  return ImColor::HSV(hue, 0.45F, 0.85F);
}

// Names are looked up once a frame per scope id; the profiler's lock is taken for each.
class ScopeNames {
 public:
  const tavik_profiler::ScopeInfo& operator[](tavik_profiler::ScopeId id) {
    // Only the first use of an id asks the profiler. The returned reference stays valid while
    // later ids are added, since unordered_map does not move its elements when it rehashes.
    auto [it, inserted] = names_.try_emplace(id);
    if (inserted) {
      // The fallback leaves the file empty, which makes flame_graph omit the source line from the
      // tooltip.
      it->second = tavik_profiler::scope_info(id).value_or(
          tavik_profiler::ScopeInfo{fmt::format("unregistered scope {}", id), {}, 0});
    }
    return it->second;
  }

 private:
  std::unordered_map<tavik_profiler::ScopeId, tavik_profiler::ScopeInfo> names_;
};

std::size_t scope_count(const RecordedFrame& frame) {
  std::size_t count = 0;
  for (const tavik_profiler::FrameThread& thread : frame.threads) count += thread.scopes.size();
  return count;
}

// The flame graph's time axis: the frame, widened to scopes that began before
// it (open across its start) or were timed elsewhere and reported late.
std::pair<std::int64_t, std::int64_t> time_span(const RecordedFrame& frame) {
  std::int64_t first = frame.start_ns;
  std::int64_t last = frame.end_ns;
  for (const tavik_profiler::FrameThread& thread : frame.threads) {
    for (const tavik_profiler::FrameScope& scope : thread.scopes) {
      first = std::min(first, scope.start_ns);
      last = std::max(last, scope.end_ns);
    }
  }
  // At least 1 ns wide, because flame_graph divides by the span.
  return {first, std::max(last, first + 1)};
}

}  // namespace

void ProfilerViewer::ui() {
  const Frames frames = view_.recent_frames();
  ImGui::Text("%zu of %zu frames kept", frames.size(), view_.max_recent());
  const std::shared_ptr<const RecordedFrame> shown = pick_frame(frames);
  if (!shown) {
    shown_.reset();
    ImGui::TextUnformatted("No frame recorded yet");
    return;
  }
  shown_ = shown->number;
  ImGui::Text("Frame %llu: %.3f ms, %zu scopes", static_cast<unsigned long long>(shown->number),
              milliseconds(shown->end_ns - shown->start_ns), scope_count(*shown));
  if (picked_) {
    ImGui::SameLine();
    // The frame for this call is already chosen, so the reset shows from the next call on.
    if (ImGui::SmallButton("Newest")) picked_.reset();
  }
  frame_strip(frames, *shown);
  flame_graph(*shown);
}

std::shared_ptr<const RecordedFrame> ProfilerViewer::pick_frame(const Frames& frames) const {
  if (frames.empty()) return nullptr;
  // A picked frame that has dropped out of the list falls back to the last one, but picked_ stays
  // set, so the Newest button remains.
  if (picked_) {
    const auto it = std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f->number == *picked_; });
    if (it != frames.end()) return *it;
  }
  return frames.back();
}

void ProfilerViewer::frame_strip(const Frames& frames, const RecordedFrame& shown) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0F), kStripHeight);
  const bool clicked = ImGui::InvisibleButton("##profiler frames", size);
  // The list is not empty here: ui() returns early when pick_frame finds nothing.
  const float bar_width = size.x / static_cast<float>(frames.size());
  const auto frame_at = [&](float x) {
    // With 60 frames over a width of 300, a bar is 5 wide, so 12 from the left gives index 2. The
    // right edge gives 60, which the clamp brings back to 59.
    const auto index = static_cast<std::ptrdiff_t>(std::floor((x - origin.x) / bar_width));
    return frames[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(index, 0, std::ssize(frames) - 1))];
  };
  if (clicked) picked_ = frame_at(ImGui::GetIO().MousePos.x)->number;
  if (ImGui::IsItemHovered()) {
    const auto& hovered = frame_at(ImGui::GetIO().MousePos.x);
    ImGui::SetTooltip("Frame %llu: %.3f ms", static_cast<unsigned long long>(hovered->number),
                      milliseconds(hovered->end_ns - hovered->start_ns));
  }

  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), kStripBackground);
  // Starts at 1 so that frames of zero length cause no division by zero.
  std::int64_t longest = 1;
  for (const auto& frame : frames) longest = std::max(longest, frame->end_ns - frame->start_ns);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const RecordedFrame& frame = *frames[i];
    const float height = size.y * static_cast<float>(frame.end_ns - frame.start_ns) / static_cast<float>(longest);
    const float left = origin.x + static_cast<float>(i) * bar_width;
    // A gap between bars once they are wide enough to keep one; never thinner than a pixel.
    const float right = std::max(left + 1.0F, left + bar_width - (bar_width > 3.0F ? 1.0F : 0.0F));
    draw->AddRectFilled(ImVec2(left, origin.y + size.y - std::max(height, 1.0F)), ImVec2(right, origin.y + size.y),
                        frame.number == shown.number ? kShownFrameBar : kFrameBar);
  }
}

void ProfilerViewer::flame_graph(const RecordedFrame& frame) {
  const auto [first, last] = time_span(frame);
  const double span = static_cast<double>(last - first);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  const float row_height = ImGui::GetTextLineHeight() + 4.0F;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool window_hovered = ImGui::IsWindowHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ScopeNames names;

  for (const tavik_profiler::FrameThread& thread : frame.threads) {
    ImGui::TextUnformatted(thread.name.c_str());
    std::uint32_t depth = 0;
    // Depth counts from zero, so a deepest scope at 2 needs three rows; a thread without scopes
    // gets none.
    for (const tavik_profiler::FrameScope& scope : thread.scopes) depth = std::max(depth, scope.depth + 1);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, row_height * static_cast<float>(depth)));
    // The Dummy has already reserved the space, so skipping a scrolled-out thread leaves the
    // layout unchanged.
    if (!ImGui::IsItemVisible()) continue;
    for (const tavik_profiler::FrameScope& scope : thread.scopes) {
      // Subtracting as integers first keeps nanoseconds that a float of the full timestamp could
      // lose. In a 10 ms span drawn 500 wide, a scope from 2 to 5 ms covers 100 to 250, and one of
      // 1 us is widened to 1.
      const float left = origin.x + static_cast<float>(static_cast<double>(scope.start_ns - first) / span * width);
      const float right = std::max(
          left + 1.0F, origin.x + static_cast<float>(static_cast<double>(scope.end_ns - first) / span * width));
      const float top = origin.y + row_height * static_cast<float>(scope.depth);
      const ImRect rect(left, top, right, top + row_height - 1.0F);
      draw->AddRectFilled(rect.Min, rect.Max, scope_colour(scope.id));
      const tavik_profiler::ScopeInfo& info = names[scope.id];
      // The text has a margin of 2 on each side; a name that does not fit is left to the tooltip.
      if (ImGui::CalcTextSize(info.name.c_str()).x + 4.0F <= rect.GetWidth()) {
        draw->AddText(ImVec2(left + 2.0F, top + 2.0F), kScopeText, info.name.c_str());
      }
      if (window_hovered && rect.Contains(mouse)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(info.name.c_str());
        ImGui::Text("%.3f ms", milliseconds(scope.end_ns - scope.start_ns));
        if (!info.file.empty()) ImGui::Text("%s:%u", info.file.c_str(), info.line);
        ImGui::EndTooltip();
      }
    }
  }
}

}  // namespace tavik_interface
