/*
 * Checks how a sample turns into labelled rows of text, how labels are translated, and how the
 * ImGui window draws them. The row tests call the formatting functions directly. The window test
 * needs an ImGui context but no display: it draws frames in memory and compares vertex counts. Its
 * source fails at once, so the samples in the slot are the test's own.
 */
#include "orsane_hardware_metrics/metric_labels.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "test_support.hpp"

namespace orsane_hardware_metrics {
namespace {

using orsane_highscore_api::FanSpeed;

TEST(MetricRows, ValueTextsAndUnits) {
  GpuMetrics sample = test_support::sample_at(1, 0);
  sample.usage_percentage = 100.0;
  sample.clock_speed_in_mhz = 2400;
  sample.power_usage_in_w = 287.44;
  sample.total_energy_consumption_in_j = 912.5;
  sample.voltage_in_mv = 850;
  sample.vram_usage_in_mb = 6144;
  sample.fan_speed = FanSpeed{FanSpeed::Unit::Percent, 38};
  sample.edge_temperature_in_c = 65.0;
  // The order of the rows is fixed, and fields left unset above still get a row, reading
  // "unavailable".
  const auto rows = metric_rows(sample, "en");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Total Usage", "100%"},
      {"Clock Speed", "2400MHz"},
      {"VRAM Clock Speed", "unavailable"},
      {"Power Usage", "287.4W"},
      {"Board Power Usage", "unavailable"},
      {"Total Energy Consumption", "912.5J"},
      {"Voltage", "850mV"},
      {"VRAM usage", "6144MB"},
      {"Fan Speed", "38%"},
      {"Edge Temperature", "65.0C"},
      {"Hotspot Temperature", "unavailable"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].label, expected[i].first);
    EXPECT_EQ(rows[i].value, expected[i].second) << rows[i].label;
    // Only rows 3 to 5, the two power rows and the energy row, carry a description.
    EXPECT_EQ(rows[i].description.has_value(), i >= 3 && i <= 5) << rows[i].label;
  }
  sample.fan_speed = FanSpeed{FanSpeed::Unit::Rpm, 1450};
  sample.usage_percentage = 97.5;
  // Row 8 is the fan. RPM is set off by a space, while the percent sign is not.
  EXPECT_EQ(metric_rows(sample, "en")[8].value, "1450 RPM");
  EXPECT_EQ(metric_rows(sample, "en")[0].value, "97.5%");

  for (const auto& row : metric_rows(test_support::sample_at(0, 0), "en")) EXPECT_EQ(row.value, "unavailable");
}

TEST(MetricRows, LabelsFollowTheLocaleWithFallbacks) {
  // Case does not matter in the tag, and a region or extension without its own texts falls back to
  // the language: it-CH uses Italian. A language or key without a translation returns the key
  // itself.
  EXPECT_EQ(translate("Total Usage", "zh-hant"), "總使用量");
  EXPECT_EQ(translate("Total Usage", "it-CH"), "Uso totale");
  EXPECT_EQ(translate("Total Usage", "de"), "Total Usage");
  EXPECT_EQ(translate("Total Usage", "es-x-private"), "Uso total");
  EXPECT_EQ(translate("No such key", "es"), "No such key");
  const auto spanish = metric_rows(test_support::sample_at(0, 0), "es")[4];
  EXPECT_EQ(spanish.description,
            "Uso de potencia instantáneo o promedio. Incluye componentes de la placa, como la memoria");
}

TEST(ShortestDecimal, NoExponentNoTrailingZero) {
  EXPECT_EQ(shortest_decimal(100.0), "100");
  EXPECT_EQ(shortest_decimal(97.5), "97.5");
  EXPECT_EQ(shortest_decimal(0.1), "0.1");
  // Large values are written out in full, here 21 digits, instead of as 1e+20.
  EXPECT_EQ(shortest_decimal(1e20), "100000000000000000000");
}

// Fails at once: the test alone fills the slot.
class IdleSource final : public MetricsSource {
 public:
  std::expected<std::optional<GpuMetrics>, HardwareMetricsError> sample() override {
    return std::unexpected(HardwareMetricsError::other("idle"));
  }
};

class HeadlessImGui : public ::testing::Test {
 protected:
  // With no backend, the test itself provides what ImGui needs before the first frame: a display
  // size and a built font atlas. The pixels are not used; asking for them builds the atlas. The
  // null file name keeps ImGui from reading or writing a settings file.
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(); }
  template <class Draw>
  void frame(Draw draw) {
    ImGui::NewFrame();
    draw();
    // Ends the frame and produces the draw data that the tests read afterwards.
    ImGui::Render();
  }
};

TEST_F(HeadlessImGui, WindowShowsTheNewestSampleWithoutTakingOne) {
  auto collector = HardwareMetricsCollector::start_with_source(std::make_unique<IdleSource>(), "Test adapter");
  ASSERT_TRUE(collector.has_value());
  bool open = true;
  frame([&] { hardware_metrics_window(&open, *collector, "en"); });
  const auto* empty = ImGui::GetDrawData();
  ASSERT_NE(empty, nullptr);
  // Copied as a number because the next frame reuses the draw data behind the pointer.
  const int empty_vertices = empty->TotalVtxCount;

  collector->latest_sample()->store(test_support::sample_at(5, 0));
  // Moves the 5 s sample into the history, so the window has something to show while the 6 s
  // sample waits in the slot.
  ASSERT_NE(collector->poll(), nullptr);
  collector->latest_sample()->store(test_support::sample_at(6, 0));
  frame([&] { hardware_metrics_window(&open, *collector, "en"); });
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, empty_vertices);  // name and table drawn
  // The frame's own poll still receives the sample that arrived while the window was open.
  const GpuMetrics* next = collector->poll();
  // Would be null if drawing the window had taken the sample from the slot.
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->timestamp.duration.secs, 6u);

  open = false;
  // With the flag off the window draws nothing, not even an empty frame.
  frame([&] { hardware_metrics_window(&open, *collector, "en"); });
  EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0);
}

}  // namespace
}  // namespace orsane_hardware_metrics
