/*
 * Draws the read-outs that lie over the scene while a benchmark runs: the frame-rate counter at
 * the top left and the hardware table at the bottom right. `RunBenchmarkGroup::ui` finds the
 * scene's rectangle and opens one input-free ImGui window per read-out through `anchored_area`.
 * For the counter, `counter_input` reduces the app state to plain values, `counter_lines` picks
 * text and colour, and `fps_counter_body` draws them. The table likewise turns device data and
 * metrics into text rows before it measures and draws them. Infinity and NaN in the counter's
 * values stand for times not yet known.
 */
#include "orsane_ui/run_overlay.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "orsane_core/run_settings.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_ui {

namespace {

namespace toggles = orsane_core::toggles;

// The pointer passes through to the scene, and the window fits itself to its contents and stays
// out of the saved layout. It has no background, so a read-out that needs a panel paints its own.
constexpr ImGuiWindowFlags kReadOutFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                           ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing |
                                           ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground;

// Points between the hardware overlay and the edges of the scene view.
constexpr float kHardwareOverlayMargin = 10.0F;

// Turns the anchor into ImGui's window pivot and needs `Anchor` to number Min, Center and Max as
// 0, 1 and 2, for 0, 0.5 and 1.
float pivot(Anchor anchor) { return static_cast<float>(anchor) * 0.5F; }

// For Max the offset counts inwards from the edge: 0 to 1920 with an offset of 10 gives 1910. For
// Min and Center it counts to the right or down.
float anchored(Anchor anchor, float min, float max, float offset) {
  switch (anchor) {
    case Anchor::Min: return min + offset;
    case Anchor::Center: return (min + max) * 0.5F + offset;
    case Anchor::Max: return max - offset;
  }
  return min;
}

// Contents inside margins (left, right, top, bottom) of the current window,
// which has no padding of its own.
void with_margin(const Margin& margin, const std::function<void()>& contents) {
  const float scale = points();
  ImGui::SetCursorPos(ImVec2(margin.left * scale, margin.top * scale));
  ImGui::BeginGroup();
  contents();
  ImGui::EndGroup();
  const ImVec2 end = ImGui::GetItemRectMax();
  // An auto-sized window grows with the items laid out in it, so the right and bottom margins have
  // to be an item at the far corner of the contents.
  ImGui::SetCursorScreenPos(ImVec2(end.x, end.y));
  ImGui::Dummy(ImVec2(margin.right * scale, margin.bottom * scale));
}

}  // namespace

ImVec2 anchor_point(const Rect& rect, Anchor horizontal, Anchor vertical, ImVec2 offset) {
  return ImVec2(anchored(horizontal, rect.min.x, rect.max.x, offset.x),
                anchored(vertical, rect.min.y, rect.max.y, offset.y));
}

// Position and pivot use the same anchors: with Max on both axes, the window's bottom-right corner
// lands on the anchor point and the window grows up and to the left. `id` is the window's name, so
// areas shown together need different ones. The clip rectangle replaces the window's own instead
// of being cut by it.
void anchored_area(const Rect& rect, const char* id, Anchor horizontal, Anchor vertical, ImVec2 offset,
                   const std::function<void()>& contents) {
  const BaseStyle base;
  ImGui::SetNextWindowPos(anchor_point(rect, horizontal, vertical, offset), ImGuiCond_Always,
                          ImVec2(pivot(horizontal), pivot(vertical)));
  StylePush push;
  // No minimum size: an area smaller than the toolkit's default minimum
  // would otherwise stretch past its contents, and a bottom-anchored one lift them.
  push.var(ImGuiStyleVar_WindowPadding, ImVec2(0, 0))
      .var(ImGuiStyleVar_WindowBorderSize, 0.0F)
      .var(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  if (ImGui::Begin(id, nullptr, kReadOutFlags)) {
    // An auto-sized area takes its size from the last frame's contents, so a
    // read-out that grew this frame would be cut at the old size: the
    // contents keep to `rect` instead.
    ImGui::PushClipRect(rect.min, rect.max, false);
    contents();
    ImGui::PopClipRect();
  }
  // ImGui needs this also when `Begin` returned false.
  ImGui::End();
}

Rect scene_view_rect(const std::vector<std::array<ImVec2, 2>>& views, const Rect& fallback) {
  if (views.empty()) return fallback;
  // A single view is returned as it is, without the NaN handling below.
  if (views.size() == 1) return Rect{views.front()[0], views.front()[1]};
  // fmin and fmax skip a NaN operand.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The box starts inside out, so the first number on each side replaces the infinity. Views from
  // (0, 0) to (960, 1080) and (960, 0) to (1920, 1080) join to (0, 0) to (1920, 1080).
  Rect box{ImVec2(kInf, kInf), ImVec2(-kInf, -kInf)};
  for (const auto& view : views) {
    box.min = ImVec2(std::fmin(box.min.x, view[0].x), std::fmin(box.min.y, view[0].y));
    box.max = ImVec2(std::fmax(box.max.x, view[1].x), std::fmax(box.max.y, view[1].y));
  }
  return box;
}

namespace run_benchmark_group {

namespace {

// Adds the whole seconds and the nanoseconds left over: 16,666,667 ns gives 0 + 0.016666667.
float seconds_of(nanoseconds time) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(time);
  return static_cast<float>(whole.count()) + static_cast<float>((time - whole).count()) / 1e9F;
}

// Its frames are not timed by the frame clock the counter reads.
constexpr std::uint8_t kPowerEfficiencyKind =
    static_cast<std::uint8_t>(orsane_highscore_api::BenchmarkKind::UpscalingBrenholdPowerEfficiency);

}  // namespace

// The slower side sets the pace: 16 ms on the GPU and 5 ms on the CPU give 16 ms. A missing GPU
// time counts as 0, so the CPU time decides.
nanoseconds limiting_frame_time(std::optional<nanoseconds> gpu, nanoseconds cpu) {
  return std::max(cpu, gpu.value_or(nanoseconds{0}));
}

std::uint32_t frame_number(nanoseconds sequence_time) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(sequence_time);
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>((sequence_time - whole).count()) / 1e9;
  // Counts 60 frames per second of sequence time and drops the fraction: 2.5 s is frame 150. The
  // clamp comes before the cast because converting a double outside the integer's range is
  // undefined; negative times give 0.
  const double frames = std::clamp(seconds * 60.0, 0.0, 4294967295.0);
  return static_cast<std::uint32_t>(frames);
}

// Panics without a run, so callers check `app.run` first, as `ui` does through `is_visible`.
FpsCounterInput counter_input(const ScreenFrame& app) {
  if (!app.run) tavik_panic("The frame-rate counter reads a run");
  const orsane_app::RunView& run = *app.run;
  FpsCounterInput input;
  input.show_timing = !app.clock.fixed && run.kind != kPowerEfficiencyKind;
  const nanoseconds t = limiting_frame_time(app.clock.gpu, app.clock.cpu);
  // Single precision and half away from zero; a zero time gives infinity.
  input.frames_per_second = std::round(1.0F / seconds_of(t));
  input.cpu_milliseconds = seconds_of(app.clock.cpu) * 1000.0F;
  // NaN marks a missing GPU time; `counter_lines` tests for it and leaves the row out.
  input.gpu_milliseconds =
      app.clock.gpu ? seconds_of(*app.clock.gpu) * 1000.0F : std::numeric_limits<float>::quiet_NaN();
  // Without progress, `counter_lines` ends after the timing rows.
  if (run.phase == orsane_app::RunView::kRunning && run.last_sequence_time) {
    input.progress = RunProgress{run.loop, run.sequence_name, frame_number(*run.last_sequence_time), run.upscaler_kind,
                                 run.upscaler_quality};
  }
  return input;
}

// The upper edge belongs to its band: 25 is still orange, 26 is not.
ImU32 frame_rate_colour(float frames_per_second) {
  if (frames_per_second <= 10.0F) return palette::rgb(0xCC3232);
  if (frames_per_second <= 25.0F) return palette::kOrange;
  if (frames_per_second <= 55.0F) return palette::rgb(0xF8DD49);
  if (frames_per_second <= 100.0F) return palette::kLightGreen;
  return palette::kMidGreen;
}

ImU32 milliseconds_colour(float milliseconds) {
  // A NaN fails this comparison and is kept, so that it reaches the last return.
  const float ms = milliseconds < 0.0F ? 0.0F : milliseconds;
  if (ms > 100.0F) return palette::rgb(0xCC3232);
  if (ms > 40.0F) return palette::kOrange;
  // The limits are those of `frame_rate_colour` turned into times: 1000 / 55 is 18.1818, as 1000 /
  // 25 is 40. A frame time thus gets the colour of its rate.
  if (ms > 18.1818F) return palette::rgb(0xF8DD49);
  if (ms > 10.0F) return palette::kLightGreen;
  if (ms <= 10.0F) return palette::kMidGreen;
  return palette::rgb(0xCC3232);  // NaN falls through every band
}

// The order of the lines is relied on by `fps_counter_body`: the frame rate, if shown, comes first
// with size 50, and the GPU time directly after it with text starting "gpu ". The GPU time depends
// on the rate being shown; the CPU time does not.
std::vector<CounterLine> counter_lines(const FpsCounterInput& input) {
  std::vector<CounterLine> lines;
  // Until the first frame is timed the frame clock holds zero for the CPU and
  // no GPU time, and the rate would read "inf": neither row has a value yet.
  const bool timed = !std::isinf(input.frames_per_second);
  if (input.show_timing && timed && toggles::kShowFps.get()) {
    lines.push_back({fmt::format("{:.0f}", input.frames_per_second), 50, frame_rate_colour(input.frames_per_second)});
    // Until a frame brings its GPU timings back there is no GPU time to show ("gpu nanms").
    if (toggles::kShowGpuTime.get() && !std::isnan(input.gpu_milliseconds)) {
      lines.push_back({fmt::format("gpu {:.1f}ms", std::max(input.gpu_milliseconds, 0.0F)), 10,
                       milliseconds_colour(input.gpu_milliseconds)});
    }
  }
  // The colour is chosen for twice the CPU time: 10 ms is coloured as 20 ms and falls in the band
  // above 18.1818, while a GPU time of 10 ms gets the best colour.
  if (input.show_timing && timed && toggles::kShowCpuTime.get()) {
    lines.push_back(
        {fmt::format("cpu {:.1f}ms", input.cpu_milliseconds), 10, milliseconds_colour(2.0F * input.cpu_milliseconds)});
  }
  if (!input.progress) return lines;
  const RunProgress& progress = *input.progress;
  if (toggles::kShowFrameNumber.get()) lines.push_back({fmt::format("Frame {}", progress.frame), 10, palette::kWhite});
  // The loop number is optional within the progress, so its line can be missing while the others
  // show.
  if (toggles::kShowLoopNumber.get() && progress.loop) {
    lines.push_back({fmt::format("Loop {}", *progress.loop), 10, palette::kWhite});
  }
  if (toggles::kShowSequenceName.get()) lines.push_back({std::string(progress.sequence_name), 10, palette::kWhite});
  if (toggles::kShowUpscalerMode.get() && progress.upscaler_kind != orsane_app::RunView::kNoUpscaler) {
    const auto kind = static_cast<orsane_core::UpscalerKind>(progress.upscaler_kind);
    lines.push_back({fmt::format("{}: {} mode", orsane_core::display_text(kind),
                                 orsane_core::upscaler_quality_text(kind, progress.upscaler_quality)),
                     10, palette::kWhite});
  }
  return lines;
}

// Returns one rectangle per line, in the order of `counter_lines`. The big row is recognised by
// its size and the GPU time by its prefix, so a change to either there has to be made here too.
std::vector<Rect> fps_counter_body(const FpsCounterInput& input) {
  const std::vector<CounterLine> lines = counter_lines(input);
  const bool rate_row = !lines.empty() && lines[0].size == 50;
  // The GPU time follows the frame rate on its row.
  const bool gpu_beside_rate = rate_row && lines.size() > 1 && lines[1].text.starts_with("gpu ");
  // Only the tall frame-rate row sits closer to the line below it: at the
  // small lines' size the closer spacing lets them touch. Item spacing
  // applies below an item as it is laid out, so it is set before the row
  // and restored after its last item.
  std::optional<StylePush> closer;
  if (rate_row) {
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    closer.emplace().var(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, spacing.y - 5.0F * points()));
  }
  // The index just past the frame-rate row: 2 with the GPU time beside the rate, 1 without it, 0
  // with no such row. With rate, GPU and CPU lines, the closer spacing ends after the second item;
  // at 0 the test in the loop never matches.
  const std::size_t row_end = rate_row ? (gpu_beside_rate ? 2 : 1) : 0;
  std::vector<Rect> drawn;
  drawn.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 1 && gpu_beside_rate) ImGui::SameLine();
    sized_label(lines[i].text, lines[i].size, lines[i].colour);
    drawn.push_back(Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
    if (i + 1 == row_end) closer.reset();
  }
  return drawn;
}

// `ui` dereferences `app.run` on the strength of this test.
bool RunBenchmarkGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == orsane_app::ScreenKind::RunBenchmark && app.run.has_value();
}

void RunBenchmarkGroup::ui(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  if (!is_visible(app)) tavik_panic("This should never trigger since `is_visible` should guarantee this");
  const Rect scene = scene_view_rect(app.scene_views, Rect{app.area_min, app.area_max});
  const orsane_app::RunView& run = *app.run;
  if (run.phase == orsane_app::RunView::kFinished) return;
  // The target resolution is passed for kinds numbered from `Upscaling` up, so this depends on the
  // order of `BenchmarkKind`. For lower kinds the table has no such row.
  if (toggles::kShowHwOverlay.get()) {
    const std::optional<orsane_core::Resolution> target =
        run.kind >= static_cast<std::uint8_t>(orsane_highscore_api::BenchmarkKind::Upscaling) ? run.target_resolution
                                                                                              : std::nullopt;
    const float edge = kHardwareOverlayMargin * points();
    anchored_area(scene, "HW Overlay", Anchor::Max, Anchor::Max, ImVec2(edge, edge), [&] {
      // An auto-sized area knows its size from the last frame's contents
      // when it begins (the first frame is not shown).
      ImGuiWindow* window = ImGui::GetCurrentWindow();
      const ImVec2 max(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
      // Added before the table so that it lies beneath the text.
      window->DrawList->AddRectFilled(window->Pos, max, palette::kWhite, 15.0F * points());
      StylePush push;
      apply_light_panel_visuals(push);
      const float m = handheld_mode() ? 10.0F : 20.0F;
      // The margins are left, right, top, bottom: the bottom stays at 10 while the other three
      // follow the device.
      with_margin(Margin{m, m, m, 10}, [&] {
        (void)hw_overlay::hardware_overlay_body(app.render_device, run.render_resolution, target, app.metrics);
      });
    });
  }
  const FpsCounterInput input = counter_input(app);
  // The window sits right in the corner; the 12 points to the left and above come from the margins
  // inside it.
  anchored_area(scene, "Fps counter", Anchor::Min, Anchor::Min, ImVec2(0, 0),
                [&] { with_margin(Margin{12, 0, 12, 0}, [&] { (void)fps_counter_body(input); }); });
}

}  // namespace run_benchmark_group

namespace hw_overlay {

namespace {

// Points between the widest label and the widest value of the table.
constexpr float kColumnGap = 12.0F;

std::string one_decimal(std::optional<double> value) { return value ? fmt::format("{:.1f}", *value) : std::string(); }

template <typename T>
std::optional<std::string> text_of(const std::optional<T>& value) {
  // A missing value stays missing, so that `optional_value_text` can show it as not available.
  if (!value) return std::nullopt;
  return fmt::format("{}", *value);
}

std::optional<std::string> decimal_text(std::optional<double> value) {
  if (!value) return std::nullopt;
  return one_decimal(value);
}

std::string resolution_text(orsane_core::Resolution resolution) {
  return fmt::format("{}x{}", resolution.width, resolution.height);
}

std::optional<std::string> driver_text(const orsane_app::DeviceView& device) {
  if (!device.driver_version) return std::nullopt;
  const auto& v = *device.driver_version;
  return fmt::format("{}.{}.{}", v[0], v[1], v[2]);
}

std::optional<std::string> fan_text(const std::optional<orsane_highscore_api::FanSpeed>& fan) {
  if (!fan) return std::nullopt;
  // Fan speeds bring their own unit, as it varies by sample: "45%" or "1200 RPM". The table
  // therefore adds an empty one.
  if (fan->unit == orsane_highscore_api::FanSpeed::Unit::Percent) return fmt::format("{}%", fan->value);
  return fmt::format("{} RPM", fan->value);
}

// A metric of the sample, or missing without one.
template <typename Field>
auto metric(const orsane_highscore_api::GpuMetrics* sample, Field field) {
  using Value = std::remove_cvref_t<decltype(sample->*field)>;
  // `field` is a pointer to a member, so one function reads metrics of different types. Without a
  // sample the result is the field type's default, an empty optional for the metrics used here.
  return sample != nullptr ? sample->*field : Value{};
}

Row row(std::string_view key, std::string value) { return Row{orsane_i18n::translate(key), std::move(value)}; }

Row driver_row(const orsane_app::DeviceView& device) {
  return row("overlay.driver_version", optional_value_text(driver_text(device), ""));
}

}  // namespace

std::string backend_text(std::uint8_t backend) {
  constexpr std::array<std::string_view, 4> kKeys = {"backend.vulkan", "backend.dx12", "backend.metal", "backend.none"};
  // Numbers past the table are pulled back to its last key: 7 becomes 3, "backend.none". The index
  // is thus in range for `at`.
  return orsane_i18n::translate(kKeys.at(std::min<std::size_t>(backend, kKeys.size() - 1)));
}

// A missing value drops the unit as well. Otherwise one space joins the two: "87 %".
std::string optional_value_text(std::optional<std::string> value, std::string_view unit) {
  if (!value) return orsane_i18n::translate("N/A");
  return fmt::format("{} {}", *value, unit);
}

// The rows are shown in the order they are added. There are 13 of them, or 14 with a target
// resolution; a null `sample` changes the texts, not the number of rows.
std::vector<Row> hw_table_rows(const orsane_app::DeviceView& device, orsane_core::Resolution render,
                               std::optional<orsane_core::Resolution> target,
                               const orsane_highscore_api::GpuMetrics* sample) {
  using M = orsane_highscore_api::GpuMetrics;
  std::vector<Row> rows;
  rows.push_back(row("overlay.backend", backend_text(device.backend)));
  rows.push_back(row("overlay.render_resolution", resolution_text(render)));
  if (target) rows.push_back(row("target_resolution", resolution_text(*target)));
  rows.push_back(driver_row(device));
  rows.push_back(
      row("overlay.usage_percentage", optional_value_text(text_of(metric(sample, &M::usage_percentage)), "%")));
  rows.push_back(
      row("overlay.total_vram_usage", optional_value_text(text_of(metric(sample, &M::vram_usage_in_mb)), "MB")));
  rows.push_back(
      row("overlay.clock_speed", optional_value_text(text_of(metric(sample, &M::clock_speed_in_mhz)), "MHz")));
  rows.push_back(row("overlay.vram_clock_speed",
                     optional_value_text(text_of(metric(sample, &M::vram_clock_speed_in_mhz)), "MHz")));
  rows.push_back(
      row("overlay.power_usage", optional_value_text(decimal_text(metric(sample, &M::power_usage_in_w)), "W")));
  rows.push_back(row("overlay.board_power_usage",
                     optional_value_text(decimal_text(metric(sample, &M::board_power_usage_in_w)), "W")));
  rows.push_back(row("overlay.voltage", optional_value_text(text_of(metric(sample, &M::voltage_in_mv)), "mV")));
  rows.push_back(row("overlay.fan_speed", optional_value_text(fan_text(metric(sample, &M::fan_speed)), "")));
  rows.push_back(row("overlay.edge_temperature",
                     optional_value_text(decimal_text(metric(sample, &M::edge_temperature_in_c)), "\u00B0C")));
  rows.push_back(row("overlay.hotspot_temperature",
                     optional_value_text(decimal_text(metric(sample, &M::hotspot_temperature_in_c)), "\u00B0C")));
  return rows;
}

// Three rows at all times, with no place for a target resolution.
std::vector<Row> soc_table_rows(const orsane_app::DeviceView& device, orsane_core::Resolution render,
                                const orsane_highscore_api::GpuMetrics* sample) {
  using M = orsane_highscore_api::GpuMetrics;
  return {
      row("overlay.render_resolution", resolution_text(render)), driver_row(device),
      row("overlay.soc_power_usage", optional_value_text(decimal_text(metric(sample, &M::soc_power_usage_in_w)), "W"))};
}

// The widest label and the widest value may come from different rows; adding both keeps the
// columns apart in all of them. Labels of 120 and values of 60 need 120 + 12 + 60 = 192 at scale
// 1: enough on a handheld, raised to 220 elsewhere. The font must be the one `draw_table` draws
// with.
float table_width(const std::vector<Row>& rows) {
  const float scale = points();
  float labels = 0;
  float values = 0;
  for (const Row& row : rows) {
    labels = std::max(labels, ImGui::CalcTextSize(row.label.c_str()).x);
    values = std::max(values, ImGui::CalcTextSize(row.value.c_str()).x);
  }
  const float least = (handheld_mode() ? 150.0F : 220.0F) * scale;
  return std::max(least, labels + kColumnGap * scale + values);
}

Rect draw_table(const orsane_app::DeviceView& device, const std::vector<Row>& rows) {
  const float scale = points();
  const float width = table_width(rows);
  ImGui::TextUnformatted(device.device_name.c_str());
  // A device name wider than the table widens the logo below, but not the columns.
  const float contents = std::max(width, ImGui::GetItemRectSize().x);
  ImGui::Dummy(ImVec2(0, 10.0F * scale));
  // Two columns: the label at the left, the value right-aligned.
  for (const Row& row : rows) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float height = std::max(10.0F * scale, ImGui::GetTextLineHeight());
    ImGui::TextUnformatted(row.label.c_str());
    const float text_width = ImGui::CalcTextSize(row.value.c_str()).x;
    // Right-aligned by its measured width: in a table 220 wide, a value 60 wide starts 160 in.
    ImGui::SetCursorScreenPos(ImVec2(start.x + width - text_width, start.y));
    ImGui::TextUnformatted(row.value.c_str());
    // Sets the next row from this row's start, not from where the texts left the cursor, so rows
    // keep one pitch of at least 10 points plus spacing.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + height + ImGui::GetStyle().ItemSpacing.y));
  }
  // Holds the full table width in the layout, also when there are no rows.
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::Dummy(ImVec2(0, 10.0F * scale));
  // The logo is 15 points narrower than the contents, and its rectangle is what the caller gets.
  return logo_image(contents - 15.0F * scale);
}

Rect hardware_overlay_body(const orsane_app::DeviceView& device, orsane_core::Resolution render,
                           std::optional<orsane_core::Resolution> target,
                           const orsane_highscore_api::GpuMetrics* sample) {
  // The compact table takes no target resolution, so `target` has no effect while the toggle is
  // on.
  const std::vector<Row> rows = toggles::kCompactHwOverlay.get() ? soc_table_rows(device, render, sample)
                                                                 : hw_table_rows(device, render, target, sample);
  return draw_table(device, rows);
}

}  // namespace hw_overlay

}  // namespace orsane_ui
