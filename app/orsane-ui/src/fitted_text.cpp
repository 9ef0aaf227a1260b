#include "orsane_ui/fitted_text.hpp"

#include <imgui_internal.h>

#include <cfloat>
#include <string>

namespace orsane_ui {

namespace {

thread_local FittedTextRecorder* active_recorder = nullptr;

float width_of(std::string_view text, const ImFont& font, float size) {
  return font.CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size()).x;
}

// The whole of a cut text beside the pointer: the interface's light text on
// its background green, wrapped at 360 points so that it stays on the screen.
void whole_text_tooltip(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_PopupBg, palette::kBackgroundGreen);
  ImGui::PushStyleColor(ImGuiCol_Border, palette::kMidGreen);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(360.0F * points());
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  ImGui::PopStyleColor(3);
}

bool continues_sequence(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The byte offsets where a code point starts, and the end.
std::vector<std::size_t> character_boundaries(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() || !continues_sequence(text[i])) ends.push_back(i);
  }
  return ends;
}

// Spaces and the separators the screens join their parts with ("a · b") do
// not end a cut text.
std::string_view without_trailing_separators(std::string_view text) {
  constexpr std::string_view kMiddleDot = "\u00b7";
  for (;;) {
    if (text.ends_with(kMiddleDot)) {
      text.remove_suffix(kMiddleDot.size());
    } else if (!text.empty() && std::string_view(" ,;:-").find(text.back()) != std::string_view::npos) {
      text.remove_suffix(1);
    } else {
      return text;
    }
  }
}

}  // namespace

void record_fitted_text(const FittedText& text) {
  if (active_recorder != nullptr) active_recorder->texts_.push_back(text);
}

FittedTextRecorder::FittedTextRecorder() : previous_(active_recorder) { active_recorder = this; }

FittedTextRecorder::~FittedTextRecorder() { active_recorder = previous_; }

std::string fit_text(std::string_view text, float width, const ImFont& font, float size) {
  if (width_of(text, font, size) <= width) return std::string(text);
  const float room = width - width_of(kEllipsis, font, size);
  if (room < 0.0F) return {};
  // The longest prefix that leaves room for the ellipsis: widths grow with
  // the prefix, so the first boundary past the room ends the search.
  std::size_t keep = 0;
  for (const std::size_t end : character_boundaries(text)) {
    if (width_of(text.substr(0, end), font, size) > room) break;
    keep = end;
  }
  std::string_view prefix = text.substr(0, keep);
  // A word boundary when it keeps at least half of what fits; a single long
  // word is cut between its characters.
  if (const std::size_t space = prefix.rfind(' '); space != std::string_view::npos && 2 * space >= prefix.size()) {
    prefix = prefix.substr(0, space);
  }
  return std::string(without_trailing_separators(prefix)) + std::string(kEllipsis);
}

FittedText paint_fitted_text(ImVec2 at, float width, ImU32 colour, std::string_view text, std::optional<Rect> hover) {
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  FittedText fitted{std::string(text), fit_text(text, width, *font, size), width, {}};
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, fitted.shown.c_str());
  fitted.drawn = Rect{at, ImVec2(at.x + extent.x, at.y + extent.y)};
  ImGui::GetWindowDrawList()->AddText(font, size, at, colour, fitted.shown.c_str());
  ImGui::LogRenderedText(&at, fitted.shown.c_str());
  const Rect over = hover.value_or(fitted.drawn);
  if (fitted.cut() && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(over.min, over.max)) {
    whole_text_tooltip(fitted.text);
  }
  record_fitted_text(fitted);
  return fitted;
}

FittedText fitted_label(std::string_view text, float width) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const FittedText fitted = paint_fitted_text(at, width, ImGui::GetColorU32(ImGuiCol_Text), text);
  ImGui::ItemSize(ImVec2(fitted.drawn.width(), ImGui::GetTextLineHeight()));
  (void)ImGui::ItemAdd(ImRect(fitted.drawn.min, fitted.drawn.max), 0);
  return fitted;
}

FittedText fitted_sized_label(std::string_view text, float size, ImU32 colour, float width) {
  ImGui::SetWindowFontScale(size / ImGui::GetFont()->FontSize);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  const FittedText fitted = fitted_label(text, width);
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1.0F);
  return fitted;
}

}  // namespace orsane_ui
