#include "orsane_benchmark/label_value_row.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <tavik_interface/testing/headless_ui.hpp>

namespace orsane_benchmark {
namespace {

using tavik_interface::testing::HeadlessContext;

// Draws the rows in a window of its own; returns the captured text, the
// cursor height each row took, and the rightmost drawn x of each row's text
// against the right edge of the window's content.
struct Drawn {
  std::string text;
  std::vector<float> row_heights;
  std::vector<float> right_gaps;
  float frame_height = 0;
};

Drawn draw(const std::vector<std::pair<std::string, std::string>>& rows) {
  HeadlessContext context;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(500, 600));
  ImGui::Begin("settings");
  Drawn drawn;
  drawn.frame_height = ImGui::GetFrameHeight();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float right_edge = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  drawn.text = tavik_interface::testing::capture_text([&] {
    for (const auto& [label, value] : rows) {
      const float top = ImGui::GetCursorPosY();
      const int first_vertex = list->VtxBuffer.Size;
      label_value_row(label, value);
      drawn.row_heights.push_back(ImGui::GetCursorPosY() - top);
      // The separator is the last shape of the row: its four vertices are left out.
      float rightmost = 0;
      for (int i = first_vertex; i < list->VtxBuffer.Size - 4; ++i)
        rightmost = std::max(rightmost, list->VtxBuffer[i].pos.x);
      drawn.right_gaps.push_back(right_edge - rightmost);
    }
  });
  ImGui::End();
  ImGui::Render();
  return drawn;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(LabelValueRow, EveryRowShowsItsTextsAndASeparator) {
  const Drawn drawn = draw({{"Resolution", "2560 x 1440"}, {"Upscaler", "Off"}, {"", ""}});
  EXPECT_NE(drawn.text.find("Resolution"), std::string::npos);
  EXPECT_NE(drawn.text.find("2560 x 1440"), std::string::npos);
  EXPECT_LT(drawn.text.find("Resolution"), drawn.text.find("Upscaler"));
  EXPECT_EQ(count(drawn.text, "--------------------------------"), 3U) << drawn.text;
  for (float height : drawn.row_heights) {
    // At least the interactive height, the separator's 6 points and the item spacing.
    EXPECT_GE(height, drawn.frame_height + 6.0F) << "an empty row collapsed";
  }
  EXPECT_EQ(drawn.row_heights[0], drawn.row_heights[2]) << "rows add no margins of their own";
}

TEST(LabelValueRow, ValuesEndAtTheRightEdgeWhateverTheLabel) {
  const Drawn drawn = draw({{"A", "1"}, {"A much longer setting name", "Ultra"}, {"Render scale", "0.75"}});
  for (std::size_t row = 0; row < drawn.right_gaps.size(); ++row) {
    // A glyph's drawn shape ends up to its side bearing short of its advance.
    EXPECT_NEAR(drawn.right_gaps[row], 0.0F, 3.0F) << "row " << row;
  }
}

}  // namespace
}  // namespace orsane_benchmark
