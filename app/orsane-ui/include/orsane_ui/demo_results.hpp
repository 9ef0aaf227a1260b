#pragma once
// The results of the upscaling demo's comparison kinds, which run the same
// sequence natively and then upscaled: a table of the two passes' averages,
// a plot of one quantity over the run, and the group that shows them once
// both passes have their results.

#include <optional>
#include <string>
#include <vector>

#include "orsane_core/availability.hpp"
#include "orsane_ui/groups.hpp"

namespace orsane_ui {

// What the demo's results screen shows, made each frame from the run.
struct DemoResultsRecord {
  std::string upscaled_label;  // `treatment_upscale_label` of the upscaled pass
  const orsane_app::DemoPassView* native_pass = nullptr;
  const orsane_app::DemoPassView* upscaled_pass = nullptr;
  bool frame_rate_capped = false;  // the equal-frame-rate power form: compared on power too
};

// "FSR 4 Upscale" for upscaler kind 0, through "demo_results.treatment_upscale".
std::string treatment_upscale_label(std::uint8_t upscaler_kind);

// One row of the averages table: label with its unit, both values as shown
// ("N/A" when absent) and the change cell (none: it reads "N/A").
struct DemoTableRow {
  std::string label;
  std::string native_text;
  std::string upscaled_text;
  std::optional<orsane_core::DemoSummary> change;
};
// Average FPS, then the average SoC power for the capped form.
std::vector<DemoTableRow> demo_table_rows(const DemoResultsRecord& record);

enum class DemoPlot : std::uint8_t { FrameRate, Power };
// Power for the capped form when a pass has two or more power samples; else frame rate.
DemoPlot chosen_demo_plot(const DemoResultsRecord& record);

// The averages table at the cursor.
void demo_results_summary(const DemoResultsRecord& record);
// The chosen plot's title row with its legend, and the plot.
void demo_results_plots(const DemoResultsRecord& record);
// The desktop panel: the table, 20 points of space and the plot in a scroll area.
void demo_results_panel(const DemoResultsRecord& record);

// Shows over a finished comparison run whose two passes both have results.
class DemoResultsGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

 private:
  bool scroll_to_top_ = false;
};

}  // namespace orsane_ui
