#include "orsane_benchmark/label_value_row.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace orsane_benchmark {
namespace {

// Text at `kLabelValueTextSize` points in the window's font.
void sized_text(std::string_view text, ImU32 colour) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float previous_scale = window->FontWindowScale;
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::SetWindowFontScale(kLabelValueTextSize / ImGui::GetFont()->FontSize);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::SetWindowFontScale(previous_scale);
  ImGui::PopStyleColor();
}

ImVec2 sized_text_size(std::string_view text) {
  ImFont* font = ImGui::GetFont();
  return font->CalcTextSizeA(kLabelValueTextSize, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
}

}  // namespace

void label_value_row(std::string_view label, std::string_view value) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::GetContentRegionAvail().x;
  const float interactive_height = ImGui::GetFrameHeight();
  const ImVec2 label_size = sized_text_size(label);
  const ImVec2 value_size = sized_text_size(value);
  const float row_height = std::max({interactive_height, label_size.y, value_size.y});
  const ImVec2 origin = ImGui::GetCursorPos();

  // The row: the label at the left, the value against the right edge, both
  // centred vertically.
  ImGui::BeginGroup();
  ImGui::SetCursorPos(ImVec2(origin.x, origin.y + (row_height - label_size.y) * 0.5F));
  sized_text(label, ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::SetCursorPos(ImVec2(origin.x + std::max(label_size.x + style.ItemSpacing.x, width - value_size.x),
                             origin.y + (row_height - value_size.y) * 0.5F));
  // Strong text: the text colour at full opacity and brightness.
  sized_text(value, IM_COL32(255, 255, 255, 255));
  ImGui::SetCursorPos(origin);
  ImGui::Dummy(ImVec2(width, row_height));
  ImGui::EndGroup();
  ImGui::Separator();
}

}  // namespace orsane_benchmark
