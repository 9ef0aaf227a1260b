/*
 * Draws the card shown when a benchmark run is interrupted, and the version stamp of the other
 * screens. The card is filled from the top down with the header, the message and the button, each
 * placed by where the one before it ended. Its button changes nothing directly: it posts events to
 * the flow, and the card goes once the run's state no longer reports an interruption on the
 * benchmark screen.
 */
#include "orsane_ui/dialogs.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "orsane_frame/notices.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/run_overlay.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

namespace interrupted_dialog {

namespace {

constexpr float kLogoShare = 0.3F;
// Both button sizes are in interface points: the layout multiplies them by the scale, while
// primary_button is given them unscaled.
constexpr float kButtonWidth = 280.0F;
constexpr float kButtonHeight = 50.0F;
constexpr std::uint8_t kReasonCount = 8;

void centred_label(const std::string& text, float size, ImU32 colour) {
  // The text is measured at the current font size and converted to the size it will be drawn at:
  // 200 pixels at a font size of 20 become 300 for size 15 at a scale of 2.
  const float width = ImGui::CalcTextSize(text.c_str()).x * size * points() / ImGui::GetFontSize();
  // Text wider than the card starts at the left edge, because the shift never goes below zero.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (ImGui::GetContentRegionAvail().x - width) * 0.5F));
  sized_label(text, size, colour);
}

}  // namespace

// The size is in interface points, so the handheld height, 80 percent of the area, is divided by
// the scale: an 800 pixel area at a scale of 2 gives 320.
ImVec2 card_size(const ScreenFrame& app) {
  if (!handheld_mode()) return ImVec2(600.0F, 400.0F);
  return ImVec2(400.0F, 0.8F * (app.area_max.y - app.area_min.y) / points());
}

Rect interrupted_title(float height) {
  const float size = handheld_mode() ? 11.0F : 15.0F;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The height is in pixels and the text size in points: in a height of 60, size 15 at a scale of
  // 2 starts 15 pixels down.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (height - size * points()) * 0.5F));
  sized_label(orsane_i18n::translate("BENCHMARK INTERRUPTED"), size, palette::kDarkGreen);
  return Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

HeaderLayout interrupted_header() {
  const float scale = points();
  const float margin = 10.0F * scale;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 top = window->DC.CursorPos;
  HeaderLayout layout;
  // The product logo, 0.3 of the row's width, 10 points above and below it.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + margin));
  // The logo goes first because the row's height, the line beside it and the title's place all
  // follow from its rectangle.
  layout.logo = logo_image(kLogoShare * ImGui::GetContentRegionAvail().x);
  const float row = layout.logo.height() + 2.0F * margin;
  // The separator 20 points after the logo, 2 points past the row at each end.
  const float line_x = layout.logo.max.x + 20.0F * scale;
  window->DrawList->AddLine(ImVec2(line_x, top.y - 2.0F * scale), ImVec2(line_x, top.y + row + 2.0F * scale),
                            ImGui::GetColorU32(ImGuiCol_Separator), 1.0F);
  // The title 15 points after it, centred on the logo's height.
  ImGui::SetCursorScreenPos(ImVec2(line_x + 15.0F * scale, top.y + margin));
  layout.title = interrupted_title(layout.logo.height());
  // Placing the title moved the cursor right, so it returns to the left edge below the row before
  // the horizontal line.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + row));
  ImGui::Separator();
  return layout;
}

void interrupted_message(std::uint8_t reason) {
  const float size = handheld_mode() ? 11.0F : 15.0F;
  centred_label(orsane_i18n::translate("benchmark_cannot_proceed"), size, palette::kDarkGreen);
  ImGui::Dummy(ImVec2(0, 10.0F * points()));
  // A reason of 8 or more has no message of its own, so only the general sentence above is shown,
  // and the cast sees only 0 to 7.
  if (reason < kReasonCount) {
    centred_label(orsane_frame::interruption_message(static_cast<orsane_frame::BenchmarkInterruption>(reason)), size,
                  palette::kDarkGreen);
  }
}

void return_to_start_row(ScreenFrame& app) {
  const float scale = points();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // A bottom-up column: the button sits on the card's bottom margin.
  const float bottom = window->Size.y - ImGui::GetStyle().WindowPadding.y - kButtonHeight * scale;
  // The larger of the two positions keeps a long message from being covered. With the button's
  // bottom position at 680, contents ending at 500 leave it there, while contents ending at 700
  // push it down to 700.
  ImGui::SetCursorPos(ImVec2((window->Size.x - kButtonWidth * scale) * 0.5F, std::max(ImGui::GetCursorPosY(), bottom)));
  const ButtonResponse button = primary_button(orsane_i18n::translate("return_to_start"),
                                               ImVec2(kButtonWidth, kButtonHeight), true, accent_look());
  // The dialog's one way on is its default button.
  take_default_focus_if_free();
  if (!button.clicked || app.flow == nullptr) return;
  // The window goes back to the user's mode before the start screen shows.
  orsane_app::AppEvent request = orsane_app::AppEvent::of(orsane_app::AppEventKind::WindowRequest);
  request.request = orsane_app::window_request::SetFullscreen{app.fullscreen_setting};
  app.flow->post(std::move(request));
  app.flow->post(orsane_app::AppEvent::of(orsane_app::AppEventKind::ShowStartScreen));
}

}  // namespace interrupted_dialog

namespace run_benchmark_group {

float cannot_proceed_gap() { return handheld_mode() ? 20.0F : 100.0F; }

CannotProceedLayout cannot_proceed_contents(ScreenFrame& app, std::uint8_t reason) {
  CannotProceedLayout layout;
  layout.header = interrupted_dialog::interrupted_header();
  // The header's separator takes the item spacing after it; the gap is from the line itself.
  layout.separator_y = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  ImGui::SetCursorScreenPos(
      ImVec2(ImGui::GetCursorScreenPos().x, layout.separator_y + cannot_proceed_gap() * points()));
  // The group makes the one or two lines of the message a single item, whose rectangle is recorded
  // below.
  ImGui::BeginGroup();
  interrupted_dialog::interrupted_message(reason);
  ImGui::EndGroup();
  layout.message = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  // Must come after the message, since it reads the cursor to stay below it.
  interrupted_dialog::return_to_start_row(app);
  return layout;
}

}  // namespace run_benchmark_group

bool BenchmarkInterruptedGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == orsane_app::ScreenKind::RunBenchmark && app.run && app.run->interruption.has_value();
}

// Set once for each appearance; ui hands it to the card and then clears it, so later frames do not
// ask for the focus again.
void BenchmarkInterruptedGroup::on_show(tavik_interface::ExtendedContext&, ScreenFrame&) { take_focus_ = true; }

void BenchmarkInterruptedGroup::ui(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  const ImVec2 centre((app.area_min.x + app.area_max.x) * 0.5F, (app.area_min.y + app.area_max.y) * 0.5F);
  // Read without a check: UiGroups::update asks is_visible directly before calling ui, and that
  // requires both a run and an interruption.
  const std::uint8_t reason = *app.run->interruption;
  styled_card("benchmark_interrupted", centre, interrupted_dialog::card_size(app), take_focus_,
              [&] { header_ = run_benchmark_group::cannot_proceed_contents(app, reason).header; });
  take_focus_ = false;
}

std::string version_label(const ScreenFrame& app) { return orsane_i18n::translate("version") + " " + app.version; }

// Without a flow current_screen answers Loading, so the stamp is hidden then too.
bool VersionStampGroup::is_visible(const ScreenFrame& app) const {
  using orsane_app::ScreenKind;
  const ScreenKind screen = current_screen(app);
  return !app.version.empty() && screen != ScreenKind::Loading && screen != ScreenKind::RunBenchmark &&
         screen != ScreenKind::RunPhotoMode && screen != ScreenKind::Free;
}

void VersionStampGroup::ui(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  const std::string label = version_label(app);
  // The maximum on both axes puts the stamp in the lower right corner of the area.
  anchored_area(Rect{app.area_min, app.area_max}, "version_stamp", Anchor::Max, Anchor::Max, ImVec2(10, 10),
                [&] { sized_label(label, handheld_mode() ? 10.0F : 14.0F, palette::kText); });
}

}  // namespace orsane_ui
