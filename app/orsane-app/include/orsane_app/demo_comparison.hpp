#pragma once
// The comparison of the upscaling demo's two runs (the back-to-back and the
// power-efficiency kinds): each finished run is reduced to its frame rate and
// SoC power, on average and over time, and kept as the upscaled run (run 1,
// with the configured upscaler) or the native run (every later run). The
// benchmark hooks own one and hand both passes to the demo results screen
// through `RunView`. Render thread only; plain data.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orsane_app/screens.hpp"
#include "orsane_datakit/run_tables.hpp"
#include "orsane_highscore_api/record_json.hpp"

namespace orsane_app {

// One row of the run's metrics as the power figures read it.
struct DemoPowerSample {
  std::optional<double> energy_j;  // a counter that grows
  std::optional<double> power_w;
  double seconds = 0.0;  // since the start of collection
};

// The SoC columns of the run's metrics table, one sample per row; a table
// without its time column gives none.
std::vector<DemoPowerSample> soc_power_samples(const orsane_datakit::MetricsColumns& metrics);

// The frame rate over the run from its frame durations in recording order,
// and its SoC power from `power`. A run too short to measure has no average
// and no points.
DemoPassView demo_pass_view(std::span<const orsane_highscore_api::record_json::Duration> frame_times,
                            std::span<const DemoPowerSample> power);

class DemoComparison {
 public:
  // Run 1 is the upscaled run; any other index the native one. A slot recorded again is replaced.
  void record_run(std::uint32_t run_index, DemoPassView pass);
  void reset();

  const std::optional<DemoPassView>& native() const { return native_; }
  const std::optional<DemoPassView>& upscaled() const { return upscaled_; }

 private:
  std::optional<DemoPassView> native_;
  std::optional<DemoPassView> upscaled_;
};

}  // namespace orsane_app
