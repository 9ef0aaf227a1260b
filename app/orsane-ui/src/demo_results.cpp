/*
 * Draws the results screen of a finished demo run, which compares a native pass with an upscaled
 * one in a table of averages and a plot over time. DemoResultsGroup::ui builds a DemoResultsRecord
 * each frame from the current run and passes it down through the panel to the table and the plot,
 * so nothing about the results is kept between frames. The kind of run decides whether power is
 * compared as well as frame rate. The group's one piece of state here is the request to scroll to
 * the top, set when the screen appears and used up by the next drawing.
 */
#include "orsane_ui/demo_results.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "orsane_benchmark_run/benchmark.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "orsane_ui/device_summary.hpp"
#include "orsane_ui/panel_layouts.hpp"
#include "orsane_ui/result_widgets.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_interface/plot.hpp"

namespace orsane_ui {

namespace {

// Both values are compared with the run's kind: any other kind keeps this screen hidden, and the
// second one also makes ui mark the record as frame rate capped.
constexpr std::uint8_t kPerformanceDemoKind = 8;
constexpr std::uint8_t kPowerDemoKind = 9;
constexpr ImU32 kPanelFill = IM_COL32(13, 54, 24, 255);

std::string value_text(const std::optional<double>& value, std::string_view unit) {
  return value ? fmt::format("{:.1f}{}", *value, unit) : std::string("N/A");
}

std::vector<tavik_interface::PlotPoint> plot_points(const std::vector<std::array<double, 2>>& series) {
  std::vector<tavik_interface::PlotPoint> points;
  points.reserve(series.size());
  for (const auto& [x, y] : series) points.push_back({x, y});
  return points;
}

// Passing both ends lets a view without a terminating zero be drawn, and the text is not read as a
// format, so a percent sign in a translation appears as it is.
void text(std::string_view value) { ImGui::TextUnformatted(value.data(), value.data() + value.size()); }

// The rounded dark-green frame the table and the plot sit in.
void demo_panel_frame(const char* id, float height, const std::function<void()>& contents) {
  const float scale = points();
  StylePush frame;
  // The pushed style stays in force while the contents are drawn, so the scroll area nested inside
  // has the same fill.
  frame.color(ImGuiCol_ChildBg, kPanelFill)
      .var(ImGuiStyleVar_ChildRounding, 8.0F * scale)
      .var(ImGuiStyleVar_WindowPadding, ImVec2(25.0F * scale, 20.0F * scale));
  // ImGui gives a borderless child window no padding unless this flag asks for it. A height of 0
  // takes the space that is left.
  if (ImGui::BeginChild(id, ImVec2(0, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding)) contents();
  // ImGui wants EndChild after each BeginChild, even one that returned false.
  ImGui::EndChild();
}

}  // namespace

// Puts the upscaler's display text into the translated phrase. The result heads the table's third
// column and names the upscaled line of the plot.
std::string treatment_upscale_label(std::uint8_t upscaler_kind) {
  const auto kind = static_cast<orsane_core::UpscalerKind>(upscaler_kind);
  return orsane_i18n::fill_placeholders(orsane_i18n::translate("demo_results.treatment_upscale"),
                                        {{"kind", orsane_core::display_text(kind)}});
}

std::vector<DemoTableRow> demo_table_rows(const DemoResultsRecord& record) {
  // A missing pass is read as a default one, so the rows below need no null checks. It is static
  // so that the references bound to it stay valid and nothing is copied.
  static const orsane_app::DemoPassView kNoPass;
  const orsane_app::DemoPassView& native = record.native_pass ? *record.native_pass : kNoPass;
  const orsane_app::DemoPassView& upscaled = record.upscaled_pass ? *record.upscaled_pass : kNoPass;
  std::vector<DemoTableRow> rows;
  rows.push_back(
      {orsane_i18n::translate("demo_results.avg_fps"), value_text(native.average_fps, ""),
       value_text(upscaled.average_fps, ""),
       orsane_core::demo_summary(native.average_fps, upscaled.average_fps, orsane_core::DemoComparison::FrameRateGain,
                                 orsane_i18n::translate("demo_results.fps_gain"))});
  // Power gets a row only in a capped run, so the table has one row or two.
  if (record.frame_rate_capped) {
    rows.push_back({orsane_i18n::translate("demo_results.avg_soc_power"), value_text(native.average_power, " W"),
                    value_text(upscaled.average_power, " W"),
                    orsane_core::demo_summary(native.average_power, upscaled.average_power,
                                              orsane_core::DemoComparison::PowerSaved,
                                              orsane_i18n::translate("demo_results.power_saved"))});
  }
  return rows;
}

// Power is plotted only for a capped run in which at least one pass has two power samples, the
// fewest that make a line. With 1 and 40 samples the choice is power; with 1 and 1 it falls back
// to frame rate, even though the table still has its power row.
DemoPlot chosen_demo_plot(const DemoResultsRecord& record) {
  const auto sampled = [](const orsane_app::DemoPassView* pass) {
    return pass != nullptr && pass->power_over_time.size() >= 2;
  };
  return record.frame_rate_capped && (sampled(record.native_pass) || sampled(record.upscaled_pass))
             ? DemoPlot::Power
             : DemoPlot::FrameRate;
}

void demo_results_summary(const DemoResultsRecord& record) {
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_SizingStretchSame;
  // EndTable may only follow a BeginTable that returned true, hence the early return.
  if (!ImGui::BeginTable("demo_results_table", 4, kFlags)) return;
  // The heading row fills only the two middle columns: the row labels and the changes have no
  // heading.
  ImGui::TableNextRow(ImGuiTableRowFlags_None, 24.0F * points());
  ImGui::TableSetColumnIndex(1);
  text(orsane_i18n::translate("demo_results.native"));
  ImGui::TableSetColumnIndex(2);
  text(record.upscaled_label);
  for (const DemoTableRow& row : demo_table_rows(record)) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    text(row.label);
    ImGui::TableSetColumnIndex(1);
    text(row.native_text);
    ImGui::TableSetColumnIndex(2);
    text(row.upscaled_text);
    ImGui::TableSetColumnIndex(3);
    // Without a comparison from demo_summary the cell shows "N/A" in the ordinary text colour.
    if (row.change) {
      const auto& c = row.change->colour;
      ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(c[0], c[1], c[2], 255));
      text(row.change->text);
      ImGui::PopStyleColor();
    } else {
      text("N/A");
    }
  }
  ImGui::EndTable();
}

void demo_results_plots(const DemoResultsRecord& record) {
  const DemoPlot chosen = chosen_demo_plot(record);
  // This one flag picks the title, the plot's id, the axis format and the series, which keeps them
  // in agreement.
  const bool power = chosen == DemoPlot::Power;
  (void)demo_results::plot_header(
      orsane_i18n::translate(power ? "demo_results.power_over_time" : "demo_results.fps_over_time"),
      record.upscaled_label);
  const std::string native = orsane_i18n::translate("demo_results.native");

  tavik_interface::Plot plot(power ? "demo_results_power_plot" : "demo_results_fps_plot");
  // The two y formatters are wrapped in AxisFormatter because two different lambdas have no common
  // type for the conditional operator.
  plot.size(ImVec2(0, 200.0F * points()))
      .x_axis_formatter([](double seconds) { return fmt::format("{:.0f}s", seconds); })
      .y_axis_formatter(
          power ? tavik_interface::Plot::AxisFormatter([](double watts) { return fmt::format("{:.1f}W  ", watts); })
                : tavik_interface::Plot::AxisFormatter([](double fps) { return fmt::format("{:.0f}  ", fps); }));
  // Keeps zero on the power axis, so samples between 8 and 12 W are seen against zero and a small
  // difference does not fill the whole height.
  if (power) plot.include_y(0.0);
  (void)plot.show([&](tavik_interface::PlotUi& ui) {
    // A missing pass becomes an empty series, so both lines are still handed to the plot with
    // their names and colours.
    const auto series = [&](const orsane_app::DemoPassView* pass) {
      return pass == nullptr ? std::vector<tavik_interface::PlotPoint>{}
                             : plot_points(power ? pass->power_over_time : pass->fps_over_time);
    };
    ui.line({native, series(record.native_pass), demo_results::kNativeLegendColour});
    ui.line({record.upscaled_label, series(record.upscaled_pass), demo_results::kUpscaledLegendColour});
  });
}

void demo_results_panel(const DemoResultsRecord& record) {
  demo_panel_frame("demo_results_panel", 0, [&] {
    // The scrolling happens in this inner child, so the rounded frame around it stays in place.
    if (ImGui::BeginChild("scroll_area_demo_results", ImVec2(0, 0))) {
      run_kvf_demo_group::results_scroll_contents([&] { demo_results_summary(record); },
                                                  [&] { demo_results_plots(record); });
    }
    ImGui::EndChild();
  });
}

// The run is tested before its fields are read. Both passes must be there, since ui takes the
// address of each.
bool DemoResultsGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == orsane_app::ScreenKind::RunBenchmark && app.run &&
         (app.run->kind == kPerformanceDemoKind || app.run->kind == kPowerDemoKind) &&
         app.run->phase == orsane_app::RunView::kFinished && app.run->native_pass && app.run->upscaled_pass;
}

// UiGroups::update calls this when the group turns visible, before ui in the same frame.
void DemoResultsGroup::on_show(tavik_interface::ExtendedContext&, ScreenFrame&) {
  // The plots keep no view of their own; the scroll area starts at its top.
  scroll_to_top_ = true;
}

void DemoResultsGroup::ui(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  if (!app.run || !app.run->native_pass || !app.run->upscaled_pass) return;
  // The record borrows the passes from the run, so it must not be kept beyond this call.
  const DemoResultsRecord record{treatment_upscale_label(app.run->upscaler_kind), &*app.run->native_pass,
                                 &*app.run->upscaled_pass, app.run->kind == kPowerDemoKind};
  const float scale = points();
  const ImVec2 area(app.area_max.x - app.area_min.x, app.area_max.y - app.area_min.y);
  const bool handheld = handheld_mode();
  ImGui::SetNextWindowPos(app.area_min);
  // The handheld layout takes the full width and the desktop one 60 percent: 1152 of 1920 pixels.
  ImGui::SetNextWindowSize(ImVec2(handheld ? area.x : area.x * 0.6F, area.y));
  StylePush panel;
  panel.color(ImGuiCol_WindowBg, palette::kBackgroundGreen)
      .color(ImGuiCol_Text, palette::kText)
      .var(ImGuiStyleVar_WindowPadding, handheld ? ImVec2(0.0F, 0.0F) : ImVec2(60.0F * scale, 20.0F * scale));
  constexpr ImGuiWindowFlags kPanel =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("demo_results", nullptr, kPanel)) {
    // The request is cleared only once Begin has returned true, so a frame in which the window is
    // not drawn leaves it pending.
    if (scroll_to_top_) ImGui::SetScrollY(0.0F);
    scroll_to_top_ = false;
    const auto device_line = [&] {
      // The finished record's device name and memory come first. An empty name there falls back to
      // the render device, and without a record the memory is left blank.
      if (app.finished != nullptr && app.finished->record) {
        const auto& data = app.finished->record->data;
        gpu_ram_line(
            handheld,
            data.driver_info.device_name.empty() ? app.render_device.device_name : data.driver_info.device_name,
            data.system_info.total_memory);
      } else {
        gpu_ram_line(handheld, app.render_device.device_name, "");
      }
    };
    if (!handheld) {
      (void)demo_results::desktop_column(app, device_line, [&] { demo_results_panel(record); });
    } else {
      (void)run_kvf_demo_group::results_frame("demo_results_frame", [&] {
        sized_label(orsane_i18n::translate("benchmark_results"), 22.0F * scale, palette::kWhite);
        ImGui::Dummy(ImVec2(0, 3.0F * scale));
        device_line();
        ImGui::Dummy(ImVec2(0, 20.0F * scale));
        const ButtonResponse back =
            primary_button(orsane_i18n::translate("back_to_start"), ImVec2(140.0F, 40.0F), true, toggle_look(false));
        take_navigation_focus_if_free(app.navigation_active);
        // The click only posts an event; the screen changes when the flow acts on it.
        if (back.clicked && app.flow != nullptr) {
          app.flow->post(orsane_app::AppEvent::of(orsane_app::AppEventKind::ReturnToStart));
        }
        ImGui::Dummy(ImVec2(0, 20.0F * scale));
        // Comes last because the panel's height of 0 takes whatever remains below the button.
        demo_results_panel(record);
      });
    }
  }
  ImGui::End();
}

}  // namespace orsane_ui
