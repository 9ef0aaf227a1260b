#include "orsane_ui/benchmark_history.hpp"

#include <fmt/chrono.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>

#include "orsane_i18n/translations.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

std::string format_run_time(std::chrono::system_clock::time_point timestamp) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(timestamp);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return "-";
  return fmt::format("{:%d/%m/%Y %H:%M}", local);
}

namespace benchmark_history_group {

namespace {

void space(float height) { ImGui::Dummy(ImVec2(0.0F, height * points())); }

// A label of `size` points in `colour`, centred in the window's width.
void centred_label(const std::string& text, float size, ImU32 colour) {
  const float width = ImGui::CalcTextSize(text.c_str()).x * size * points() / ImGui::GetFontSize();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (ImGui::GetContentRegionAvail().x - width) * 0.5F));
  sized_label(text, size, colour);
}

// A vertical sequence of 50 points of space, one text, 50 points of space.
void text_state(std::string_view key, float size, ImU32 colour) {
  space(50.0F);
  sized_label(orsane_i18n::translate(key), size, colour);
  space(50.0F);
}

}  // namespace

float spinner_start_angle(std::uint64_t frame_counter) {
  const double turned = static_cast<double>(frame_counter) * static_cast<double>(kSpinnerStep);
  return static_cast<float>(std::fmod(turned, 2.0 * std::numbers::pi));
}

void loading_state(std::uint64_t frame_counter) {
  const float scale = points();
  space(50.0F);
  ImGui::Dummy(ImVec2(86.0F * scale, 86.0F * scale));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImVec2 centre((min.x + max.x) * 0.5F, (min.y + max.y) * 0.5F);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircle(centre, 40.0F * scale, kSpinnerTrack, 0, 6.0F * scale);
  const float start = spinner_start_angle(frame_counter);
  draw->PathArcTo(centre, 40.0F * scale, start, start + kSpinnerSweep);
  draw->PathStroke(kSecondaryText, ImDrawFlags_None, 5.0F * scale);
  space(20.0F);
  sized_label(orsane_i18n::translate("loading_submissions"), 14.0F, kSecondaryText);
  space(50.0F);
}

void error_state(std::string_view error) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float scale = points();
  // The block's height: the spaces, both lines and the spacing after each item.
  const float block = (50.0F + 14.0F + 10.0F + 12.0F + 50.0F) * scale + 4.0F * style.ItemSpacing.y;
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0F, (ImGui::GetContentRegionAvail().y - block) * 0.5F));
  space(50.0F);
  centred_label(orsane_i18n::translate("error_loading_submissions"), 14.0F, kErrorHeading);
  space(10.0F);
  centred_label(std::string(error), 12.0F, kSecondaryText);
  space(50.0F);
}

void empty_state() { text_state("no_submissions_found", 16.0F, kEmptyText); }

void signed_out_state() { text_state("not_authenticated", 14.0F, kSecondaryText); }

int history_column_count(int score_column_count) {
  return static_cast<int>(std::size(kFixedColumns)) + std::max(score_column_count, 0) + 1;
}

bool history_columns(const char* id, float header_height, int score_column_count) {
  const float scale = points();
  const int columns = history_column_count(score_column_count);
  if (!ImGui::BeginTable(id, columns, ImGuiTableFlags_SizingFixedFit)) return false;
  for (const float width : kFixedColumns)
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, width * scale);
  for (int i = 0; i < score_column_count; ++i) {
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, kScoreColumn * scale);
  }
  ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height * scale);
  return true;
}

void row_icon() { sized_label("\xee\x97\x9e", 14.0F, ImGui::GetColorU32(ImGuiCol_Text)); }

void invalid_marker() {
  const float scale = points();
  ImGui::Dummy(ImVec2(14.0F * scale, 14.0F * scale));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImVec2 centre((min.x + max.x) * 0.5F, (min.y + max.y) * 0.5F);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircleFilled(centre, 6.0F * scale, kErrorHeading);
  const float arm = 3.0F * scale;
  draw->AddLine(ImVec2(centre.x - arm, centre.y - arm), ImVec2(centre.x + arm, centre.y + arm), palette::kWhite,
                1.5F * scale);
  draw->AddLine(ImVec2(centre.x + arm, centre.y - arm), ImVec2(centre.x - arm, centre.y + arm), palette::kWhite,
                1.5F * scale);
}

}  // namespace benchmark_history_group
}  // namespace orsane_ui
