/*
 * Draws short facts about a device in two forms: a row of outlined boxes under a heading, and a
 * single line naming the graphics device and the memory. The choice of boxes is kept apart from
 * their drawing, so device_summary_boxes can be called without drawing anything. Both forms build
 * their row with SameLine, so the order of the calls is the order on the screen.
 */
#include "orsane_ui/device_summary.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "orsane_i18n/translations.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

namespace {

// The title above the value inside a rounded outline with 10 points of margin.
void summary_box(const SummaryBox& box) {
  const float scale = points();
  const float margin = 10.0F * scale;
  // The outline's size depends on the text, so the text is laid out first, inset by the margin,
  // and the outline is added afterwards from this corner.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  ImGui::BeginGroup();
  ImGui::TextUnformatted(box.title.data(), box.title.data() + box.title.size());
  ImGui::Dummy(ImVec2(0, 4.0F * scale));
  bold_label(box.value, 11.0F * scale, ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so this is the lower right corner of title
  // and value together. With a start of (0, 0), a margin of 10 and a group ending at (90, 50), the
  // box ends at (100, 60).
  const ImVec2 inner = ImGui::GetItemRectMax();
  const ImVec2 end(inner.x + margin, inner.y + margin);
  ImGui::GetWindowDrawList()->AddRect(start, end, ImGui::GetColorU32(ImGuiCol_Border), 4.0F * scale, 0, scale);
  // The whole box is one item, so the row goes on after its outline.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(end.x - start.x, end.y - start.y));
}

}  // namespace

// The version and the GPU get a box in every case, the CPU and the model only when they are known,
// so there are two to four boxes in a fixed order.
std::vector<SummaryBox> device_summary_boxes(const orsane_highscore_api::SystemInfo& system,
                                             const orsane_highscore_api::OrsaneVersion& version,
                                             std::string_view gpu_name) {
  std::vector<SummaryBox> boxes;
  boxes.push_back({orsane_i18n::translate("version"), fmt::format("{}.{}", version.major, version.minor)});
  boxes.push_back({orsane_i18n::translate("Your GPU"), std::string(gpu_name)});
  if (system.cpu_name) boxes.push_back({orsane_i18n::translate("Your CPU"), *system.cpu_name});
  if (system.model_name) boxes.push_back({orsane_i18n::translate("Your device"), *system.model_name});
  return boxes;
}

void device_summary(const orsane_highscore_api::SystemInfo& system, const orsane_highscore_api::OrsaneVersion& version,
                    std::string_view gpu_name) {
  const float scale = points();
  const std::string heading = orsane_i18n::translate("Your device");
  ImGui::TextUnformatted(heading.data(), heading.data() + heading.size());
  ImGui::TextUnformatted(system.host_name.data(), system.host_name.data() + system.host_name.size());
  ImGui::Dummy(ImVec2(0, 10.0F * scale));
  StylePush padding;
  padding.var(ImGuiStyleVar_FramePadding, ImVec2(8.0F * scale, 4.0F * scale));
  const float space = 10.0F * scale;
  for (const SummaryBox& box : device_summary_boxes(system, version, gpu_name)) {
    summary_box(box);
    // This also follows the last box, so the NewLine after the loop is needed to bring what comes
    // next below the row.
    ImGui::SameLine(0, space);
  }
  ImGui::NewLine();
}

void key_value_row(std::string_view key, std::string_view value) {
  {
    // The inner block ends the bold face before the value is drawn.
    const FacePush bold(Face::Bold);
    ImGui::TextUnformatted(key.data(), key.data() + key.size());
  }
  ImGui::SameLine();
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
}

void gpu_ram_line(bool right_aligned, std::string_view gpu_name, std::string_view memory) {
  const std::string gpu = orsane_i18n::translate("GPU:");
  const std::string ram = orsane_i18n::translate("RAM:");
  if (right_aligned) {
    ImFont* bold = face_font(Face::Bold);
    const auto width = [&](std::string_view text, ImFont* font) {
      // A null font means measuring with the current one, which is how the values are drawn; the
      // keys are measured in bold to match key_value_row.
      if (font != nullptr) ImGui::PushFont(font);
      const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
      if (font != nullptr) ImGui::PopFont();
      return w;
    };
    // Four texts on one line have three gaps: one inside each pair and one between the pairs.
    // Widths of 30, 100, 30 and 50 with a spacing of 8 make 234, so in 400 pixels the line moves
    // right by 166.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float line =
        width(gpu, bold) + width(gpu_name, nullptr) + width(ram, bold) + width(memory, nullptr) + 3.0F * spacing;
    const float free = ImGui::GetContentRegionAvail().x - line;
    // A line wider than the space starts at the cursor as usual, not to the left of it.
    if (free > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free);
  }
  key_value_row(gpu, gpu_name);
  ImGui::SameLine();
  key_value_row(ram, memory);
}

}  // namespace orsane_ui
