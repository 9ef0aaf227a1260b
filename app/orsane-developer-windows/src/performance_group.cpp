/*
 * Draws the profiling windows and prints the console reports for one executed frame.
 * `DeveloperGroups` first sets the profiler's recording from its toggle, then stops if there is no
 * context or the interface is hidden, and otherwise passes the frame to `PerformanceGroup`. That
 * works through frame breakdown, allocator, budgets and profiler in turn, with the menu flags
 * deciding what shows. The marker interner is shared by the breakdown, the reports and the
 * budgets, so a marker's key means the same name in all of them.
 */
#include "orsane_developer_windows/performance_group.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "orsane_core/toggles.hpp"
#include "orsane_frame_bucketing/bucketing.hpp"
#include "orsane_frame_bucketing/display_names.hpp"
#include "orsane_result_files/profiling_scopes.hpp"
#include "tavik/tavik.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_profiler/profiler.hpp"
#include "tavik_profiler/scope.hpp"

namespace orsane_developer_windows {

namespace performance_toggles {
TAVIK_FEATURE_TOGGLE(kPrintAllocatorBreakdown, "d6089622019d9e86", std::nullopt);
TAVIK_FEATURE_TOGGLE(kPrintFrameBreakdown, "e56b87048df8d1bf", false);
TAVIK_FEATURE_TOGGLE(kPrintFrameTime, "aed3d95918bbdf33", false);
}  // namespace performance_toggles

namespace {

namespace scopes = orsane_result_files::profiling_scopes;
using tavik_frame_breakdown::Duration;
using tavik_frame_breakdown::MarkerNameInterner;
using tavik_frame_breakdown::MarkerTiming;

// Adding 0.5 before the cast rounds to the nearest nanosecond instead of cutting off: 2.25 gives
// 2'250'000. The value must not be negative, as the target type is unsigned.
Duration milliseconds(double value) {
  return Duration::from_nanoseconds(static_cast<std::uint64_t>(value * 1'000'000.0 + 0.5));
}

// The passes of a frame by bucket, the bucket tables interned once.
FrameBudgets::Categoriser bucket_by_scope() {
  // The map lives in the closure, hence `mutable`, and is built on the first call because the
  // interner only arrives then. Later calls reuse its keys, so they must pass the same interner.
  return [map = std::optional<orsane_frame_bucketing::ScopeMap>{}](
             MarkerNameInterner& interner, std::span<const std::span<const MarkerTiming>> markers) mutable {
    if (!map) map = orsane_frame_bucketing::scope_map(interner);
    FrameBudgets::Categorised buckets;
    for (std::span<const MarkerTiming> list : markers) {
      for (const MarkerTiming& timing : list) {
        // Timings from all lists land in one set of buckets, in the order they are met.
        buckets[orsane_frame_bucketing::categorize_by_scope(interner, timing.name_key, *map)].push_back(timing);
      }
    }
    return buckets;
  };
}

// The windows of the Performance menu that open with ImGui's own Begin, in
// the order their first positions step down and right from the interface's
// first window position, so that opened together each title bar stays in
// reach.
constexpr std::array<std::string_view, 3> kPerformanceWindows{kFrameBreakdownWindow, kAllocatorBlocksWindow,
                                                              kAllocatorBreakdownWindow};
// Wide enough for a frame's scopes to read.
const ImVec2 kProfilerWindowSize{640, 400};
constexpr float kWindowStep = 40.0F;  // points; more than a title bar's height

// The index in the array sets the offset: "Gpu Allocator" is second and moves 40 points right and
// down, "Gpu Allocator breakdown" 80. A name not in the array would get 120, one step past the
// last.
ImVec2 first_position(std::string_view window) {
  const auto at = std::find(kPerformanceWindows.begin(), kPerformanceWindows.end(), window);
  const auto step = static_cast<float>(std::distance(kPerformanceWindows.begin(), at)) * kWindowStep;
  return ImVec2(tavik_interface::kFirstWindowPos.x + step, tavik_interface::kFirstWindowPos.y + step);
}

// For the windows that open with ImGui's own Begin: where the window first appears.
void place_first(std::string_view window) { ImGui::SetNextWindowPos(first_position(window), ImGuiCond_FirstUseEver); }

// The enumerator is narrowed to eight bits, so bucket values must stay below 256 to remain
// distinct.
FrameBudgets::CategoryInfo describe(const BudgetCategory& bucket) {
  return {static_cast<std::uint8_t>(bucket), std::string(orsane_frame_bucketing::bucket_display_key(bucket))};
}

}  // namespace

bool developer_interface_shown() {
  return orsane_core::toggles::kInterfaceMode.get() == orsane_core::InterfaceMode::Show;
}

std::map<BudgetCategory, Duration> frame_budgets() {
  using B = BudgetCategory;
  // The limits add up to 25.1 ms.
  return {{B::RasterizationCulling, milliseconds(0.1)},
          {B::Rasterization, milliseconds(1.0)},
          {B::DeferredRendering, milliseconds(1.0)},
          {B::GlobalIlluminationTracing, milliseconds(2.5)},
          {B::GlobalIlluminationResolve, milliseconds(2.5)},
          {B::ReflectionsTracing, milliseconds(2.25)},
          {B::ReflectionsResolve, milliseconds(2.25)},
          {B::ShadowsTracing, milliseconds(2.0)},
          {B::ShadowsResolve, milliseconds(2.0)},
          {B::Post, milliseconds(1.5)},
          {B::WorldUpdate, milliseconds(3.0)},
          {B::Uncategorized, milliseconds(5.0)}};
}

void print_performance_reports(const MarkerNameInterner& interner,
                               std::optional<tavik_frame_breakdown::ProfilingResults> results, std::FILE* out) {
  if (!results) return;
  const bool total = performance_toggles::kPrintFrameTime.get();
  const bool full = performance_toggles::kPrintFrameBreakdown.get();
  // With only the full breakdown on, both reports print, this one first; with only the frame time
  // toggle on, just this one.
  if (total || full) tavik_frame_breakdown::FrameBreakdown::frame_time_report(*results, out);
  if (full) tavik_frame_breakdown::FrameBreakdown::text_report(interner, *results, out);
}

void print_allocator_breakdown(const tavik_render_backend_api::Device& device, std::FILE* out) {
  const std::optional<std::size_t> max_allocations = performance_toggles::kPrintAllocatorBreakdown.get();
  // Tests for a value, not for zero: a toggle set to 0 still goes on to ask for the report.
  if (!max_allocations) return;
  const std::optional<std::string> report = tavik_allocator_visualizer::allocator_report(device, *max_allocations);
  if (!report) return;
  std::fputs(report->c_str(), out);
  std::fputc('\n', out);
}

// Members are initialised in the order the class declares them, and `interner_` comes last there.
// That lets `budgets` copy the pointer before it is moved from; declaring `interner_` earlier
// would hand `budgets` a null one.
PerformanceGroup::PerformanceGroup(std::shared_ptr<MarkerNameInterner> interner,
                                   const tavik_render_backend_api::Device* device)
    : budgets(frame_budgets(), interner, bucket_by_scope(), describe),
      profiler(static_cast<std::size_t>(orsane_core::toggles::kProfilerFrameHistory.get())),
      interner_(std::move(interner)) {
  // Stays empty without a device, which later skips the allocator windows.
  if (device != nullptr) allocator_visualizer = tavik_allocator_visualizer::AllocatorWindows::create(*device);
  // The label gets the bar's length, not its position: a bar from 1.5 to 2.0 ms is labelled with
  // 0.5.
  budgets.set_bar_label([](const tavik_frame_breakdown::budgets_breakdown::ChartBar& bar) {
    return orsane_frame_bucketing::named_bar_label(bar.marker_name, bar.to_ms - bar.from_ms);
  });
}

void PerformanceGroup::ui_executed_render_graph(tavik_interface::ExtendedContext& context,
                                                tavik_editor_ui::TempEditor& flags, const ExecutedFrame& frame) {
  {
    ORSANE_PROFILE_SCOPE(scopes::kDevPerformance[0]);
    // A reference into the flags, so closing the window clears the menu entry.
    bool& breakdown_open = flags.flag(kPerformanceCategory, kFrameBreakdownWindow);
    // Dear ImGui applies a next-window position to whichever window begins next, so setting it for
    // a closed window would move an unrelated one.
    if (breakdown_open) place_first(kFrameBreakdownWindow);
    frame_breakdown.window(*interner_, breakdown_open, frame.timings);
    // Not tied to the window's flag: the print toggles work while it is closed.
    print_performance_reports(*interner_, frame.timings, frame.out);
  }
  // The visualizer comes from the device given at construction, but the windows read the frame's
  // device, which is null by default, so both are checked.
  if (allocator_visualizer && frame.device != nullptr) {
    ORSANE_PROFILE_SCOPE(scopes::kDevPerformance[1]);
    bool& blocks_open = flags.flag(kPerformanceCategory, kAllocatorBlocksWindow);
    if (blocks_open) {
      place_first(kAllocatorBlocksWindow);
      tavik_allocator_visualizer::memory_blocks_window(*allocator_visualizer, *frame.device, &blocks_open);
    }
    bool& breakdown_open = flags.flag(kPerformanceCategory, kAllocatorBreakdownWindow);
    if (breakdown_open) {
      place_first(kAllocatorBreakdownWindow);
      tavik_allocator_visualizer::breakdown_window(*allocator_visualizer, *frame.device, &breakdown_open);
    }
  }
  {
    ORSANE_PROFILE_SCOPE(scopes::kDevPerformance[2]);
    // Comes before the flag is read so that the buckets keep up while the window is closed. A
    // frame without timings leaves them as they were.
    if (frame.timings) budgets.update(*frame.timings, *interner_);
    bool& budgets_open = flags.flag(kPerformanceCategory, kFrameBudgetsWindow);
    if (budgets_open) {
      // At the interface's next free place, as the other developer windows
      // drawn through the context: a place of its own could cover theirs.
      (void)context.window_with_frame(kFrameBudgetsWindow, &budgets_open,
                                      tavik_interface::debug_window_options(std::nullopt), std::nullopt,
                                      [this] { budgets.show(); });
    }
  }
  {
    ORSANE_PROFILE_SCOPE(scopes::kDevPerformance[3]);
    bool& profiler_open = flags.flag(kPerformanceCategory, kProfilerWindow);
    if (profiler_open) {
      const tavik_interface::WindowOptions options = tavik_interface::debug_window_options(kProfilerWindowSize);
      (void)context.window_with_frame(kProfilerWindow, &profiler_open, options, std::nullopt, [this] {
        // `data()` is enough for "%s" because the hint views a string literal, which ends in a
        // null character. A hint cut out of a longer string would print past its end.
        if (!tavik_profiler::is_recording()) ImGui::TextWrapped("%s", kProfilerOffHint.data());
        profiler.ui();
      });
    }
  }
}

void DeveloperGroups::ui_executed_render_graph(tavik_interface::ExtendedContext* context,
                                               tavik_editor_ui::TempEditor& flags, const ExecutedFrame& frame) {
  TAVIK_PROFILE_SCOPE("orsane::ui_dev::Groups::ui_executed_render_graph");
  ORSANE_PROFILE_SCOPE(scopes::kFrame[19]);
  // The named-scopes toggle may change in the toggle window at any frame;
  // recording follows it, whether or not the interface is shown.
  tavik_profiler::set_recording(tavik::kProfilerNamedScopes.get());
  // Has to come after the recording switch, or a hidden interface would keep the toggle from
  // taking effect. The null test also guards the dereference below.
  if (context == nullptr || !developer_interface_shown()) return;
  performance.ui_executed_render_graph(*context, flags, frame);
}

}  // namespace orsane_developer_windows
