// The device summary and the GPU-and-RAM line on a headless interface: which
// boxes the system information gives, in which order, and how the line reads.
#include "orsane_ui/device_summary.hpp"

#include <gtest/gtest.h>

#include "orsane_i18n/translations.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace orsane_ui {
namespace {

// Only the processor and model names vary between cases; an empty optional stands for a system
// that does not report that name.
orsane_highscore_api::SystemInfo system(std::optional<std::string> cpu, std::optional<std::string> model) {
  orsane_highscore_api::SystemInfo info;
  info.host_name = "bench-host";
  info.cpu_name = std::move(cpu);
  info.model_name = std::move(model);
  return info;
}

TEST(DeviceSummary, BoxesFollowWhatTheSystemNames) {
  const struct {
    std::optional<std::string> cpu;
    std::optional<std::string> model;
    std::vector<std::string> values;
  } cases[] = {
      {std::nullopt, std::nullopt, {"1.12", "Test GPU"}},
      {"Test CPU", std::nullopt, {"1.12", "Test GPU", "Test CPU"}},
      {std::nullopt, "Test Model", {"1.12", "Test GPU", "Test Model"}},
      {"Test CPU", "Test Model", {"1.12", "Test GPU", "Test CPU", "Test Model"}},
  };
  for (const auto& c : cases) {
    // The version pair is joined by a dot, so {1, 12} reads "1.12". Version and GPU lead in every
    // case, and the optional boxes follow with the processor before the model.
    const auto boxes = device_summary_boxes(system(c.cpu, c.model), {1, 12}, "Test GPU");
    std::vector<std::string> values;
    for (const SummaryBox& box : boxes) values.push_back(box.value);
    EXPECT_EQ(values, c.values);
    // The EXPECT above lets the test go on after a mismatch, so the size is asserted before boxes
    // are indexed.
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, orsane_i18n::translate("version"));
    EXPECT_EQ(boxes[1].title, "Your GPU");
    if (c.model) {
      EXPECT_EQ(boxes.back().title, "Your device");
    }
  }
}

TEST(DeviceSummary, DrawsTheHeadingTheHostAndEveryBoxInOrder) {
  tavik_interface::testing::HeadlessUi ui;
  const std::string drawn = ui.window([] { device_summary(system("Test CPU", "Test Model"), {2, 3}, "Test GPU"); });
  // "Your device" is also the title of the model's box, but the host name must follow the match,
  // so only the heading can satisfy the first entry.
  const std::vector<std::string> order{"Your device", "bench-host", "2.3",      "Your GPU",
                                       "Test GPU",    "Your CPU",   "Test CPU", "Test Model"};
  std::size_t at = 0;
  for (const std::string& text : order) {
    const std::size_t found = drawn.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << " after " << at << " in\n" << drawn;
    // Resuming behind the match is what enforces the order; other text may stand in between.
    at = found + text.size();
  }
}

TEST(DeviceSummary, TheGpuAndRamLineReadsInOneLineAndTheHandheldFormEndsAtTheRightEdge) {
  tavik_interface::testing::HeadlessUi ui;
  for (const bool right_aligned : {false, true}) {
    float line_end = 0;
    float right_edge = 0;
    const std::string drawn = ui.window([&] {
      gpu_ram_line(right_aligned, "Test GPU", "16 GB");
      // This reads the last item submitted, so it has to follow the line directly, inside the
      // window callback.
      line_end = ImGui::GetItemRectMax().x;
      // The content region is relative to the window, so the window's position is added to compare
      // it with the item's screen coordinates.
      right_edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    });
    EXPECT_EQ(drawn, "test window\nGPU: Test GPU RAM: 16 GB\n") << right_aligned;
    if (right_aligned) {
      EXPECT_NEAR(line_end, right_edge, 1.0F);
    } else {
      // The plain form starts at the left and must end within the left half.
      EXPECT_LT(line_end, right_edge / 2);
    }
  }
}

}  // namespace
}  // namespace orsane_ui
