#pragma once
// The running benchmark's read-outs over the scene: the frame-rate counter
// ("Fps counter", top left of the scene view) and the hardware overlay ("HW
// Overlay", bottom right, 10 points in from the view's edges), which the
// overlay toggles shape and which take no input. The values are computed from what the frame hands the screens: the
// run, the frame clock, the device and the newest metrics sample.
//
// Render thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_ui/groups.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

enum class Anchor : std::uint8_t { Min = 0, Center = 1, Max = 2 };

// An area anchored to `rect` rather than the screen: `offset` pixels inward
// from the anchored edges, on the foreground layer, under the base style;
// its contents are clipped to `rect`, not to the area's own size.
void anchored_area(const Rect& rect, const char* id, Anchor horizontal, Anchor vertical, ImVec2 offset,
                   const std::function<void()>& contents);

// The point of `rect` an anchored area's matching corner sits on.
ImVec2 anchor_point(const Rect& rect, Anchor horizontal, Anchor vertical, ImVec2 offset);

// The bounding box of the scene views, ignoring NaN corners; the whole of
// `fallback` when there is none.
Rect scene_view_rect(const std::vector<std::array<ImVec2, 2>>& views, const Rect& fallback);

namespace run_benchmark_group {

using std::chrono::nanoseconds;

// The longer of the two (an absent GPU time counts as zero).
nanoseconds limiting_frame_time(std::optional<nanoseconds> gpu, nanoseconds cpu);

// The frame number of a camera-sequence time: 60 frames a second, clamped to 32 bits.
std::uint32_t frame_number(nanoseconds sequence_time);

struct RunProgress {
  std::optional<std::uint32_t> loop;
  std::string_view sequence_name;
  std::uint32_t frame = 0;
  std::uint8_t upscaler_kind = 255;  // 255: none
  std::uint8_t upscaler_quality = 0;
};

struct FpsCounterInput {
  bool show_timing = false;
  float frames_per_second = 0;  // rounded to a whole number
  float gpu_milliseconds = 0;   // NaN without a GPU time
  float cpu_milliseconds = 0;
  std::optional<RunProgress> progress;
};

// The counter's values this frame; `app.run` must hold the run.
FpsCounterInput counter_input(const ScreenFrame& app);

// The frame-rate colour: up to 10 red, 25 orange, 55 yellow, 100 light green, then green.
ImU32 frame_rate_colour(float frames_per_second);
// The frame-time colour: above 100 ms red, 40 orange, 18.1818 yellow, 10 light green, else green; NaN red.
ImU32 milliseconds_colour(float milliseconds);

// One line of the counter: its text, size in points and colour.
struct CounterLine {
  std::string text;
  float size = 10;
  ImU32 colour = 0;
};
// The counter's lines top to bottom, as the overlay toggles select them.
// The frame rate and the GPU time share the first row.
std::vector<CounterLine> counter_lines(const FpsCounterInput& input);

// Draws the counter's lines at the cursor. The frame-rate row tightens the
// counter: from it on, lines follow each other 5 points closer than the
// style's item spacing. Where each line went, in the order of `counter_lines`.
std::vector<Rect> fps_counter_body(const FpsCounterInput& input);

// Group 11: visible on the running-benchmark screen, draws both panels.
class RunBenchmarkGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
};

}  // namespace run_benchmark_group

namespace hw_overlay {

// The render back end's translated name ("Vulkan"); the last name for codes past it.
std::string backend_text(std::uint8_t backend);

struct Row {
  std::string label;  // translated
  std::string value;
};

// "N/A" (translated) when missing, else the value, a space and `unit`.
std::string optional_value_text(std::optional<std::string> value, std::string_view unit);

// The full table: back end, resolutions, driver and every metric; 13 rows,
// 14 with a target resolution.
std::vector<Row> hw_table_rows(const orsane_app::DeviceView& device, orsane_core::Resolution render,
                               std::optional<orsane_core::Resolution> target,
                               const orsane_highscore_api::GpuMetrics* sample);
// The compact table: render resolution, driver version, SoC power.
std::vector<Row> soc_table_rows(const orsane_app::DeviceView& device, orsane_core::Resolution render,
                                const orsane_highscore_api::GpuMetrics* sample);

// The panel's contents: the device name, the two-column table (220 points
// wide, 150 in the handheld mode, or wider to hold its widest label and
// value side by side), then the product logo 15 points narrower than the
// wider of the name and the table; where the logo went.
Rect draw_table(const orsane_app::DeviceView& device, const std::vector<Row>& rows);

// The overlay's contents: the compact table when its toggle is on, else the
// full one, each with the same values; where the logo went.
Rect hardware_overlay_body(const orsane_app::DeviceView& device, orsane_core::Resolution render,
                           std::optional<orsane_core::Resolution> target,
                           const orsane_highscore_api::GpuMetrics* sample);

}  // namespace hw_overlay

}  // namespace orsane_ui
