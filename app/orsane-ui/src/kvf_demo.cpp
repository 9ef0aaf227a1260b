/*
 * Draws the overlay of the upscaling demo runs: two buttons with a tag for the toggle mode, or a
 * line naming the current run for the other modes. Each frame RunKvfDemoGroup::ui picks one of
 * these from the run's kind and phase. The buttons flip the group's fallback flag and the shared
 * camera-sequence toggle, and post a SetUpscaler event to the flow. on_show resets both switches,
 * so a newly shown demo starts upscaled and moving.
 */
#include "orsane_ui/kvf_demo.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>

#include "orsane_app/frame_composition.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/demo_results.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_ui {

namespace {

using orsane_highscore_api::BenchmarkKind;

// RunView holds its kind as a plain byte, so the enumerators are brought to that type for
// comparison.
constexpr std::uint8_t kind_value(BenchmarkKind kind) { return static_cast<std::uint8_t>(kind); }

constexpr float kButtonSide = 50.0F;
constexpr float kButtonRadius = 15.0F;
constexpr float kGlyphSize = 25.0F;
constexpr float kTagHeight = 18.0F;
constexpr float kTagGap = 2.0F;
constexpr float kTagTextSize = 10.0F;
constexpr ImU32 kNativeFill = IM_COL32(62, 112, 60, 255);
constexpr ImU32 kUpscaledFill = IM_COL32(253, 102, 58, 255);
constexpr ImU32 kTagText = IM_COL32(15, 63, 29, 255);

// The controls take the pointer and the controller's confirm, unlike the read-outs.
constexpr ImGuiWindowFlags kControlFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;

// Halves the anchor's number: 0, 1 and 2 become 0, 0.5 and 1, the range ImGui takes for a window
// pivot.
float pivot(Anchor anchor) { return static_cast<float>(anchor) * 0.5F; }

// A text of `size` points drawn at `at` and logged as the items' text.
void draw_text(ImDrawList& draw, ImVec2 at, float size, ImU32 colour, std::string_view text) {
  // The view needn't end in a null character, while both calls below read a C string.
  const std::string owned(text);
  draw.AddText(ImGui::GetFont(), size * points(), at, colour, owned.c_str());
  // Text put straight into the draw list bypasses ImGui's log capture, so it is reported by hand.
  ImGui::LogRenderedText(&at, owned.c_str());
}

// Measured at the same scaled size draw_text uses, so centring on this extent matches what is
// drawn. No width limit and no wrapping apply.
ImVec2 text_extent(std::string_view text, float size) {
  return ImGui::GetFont()->CalcTextSizeA(size * points(), FLT_MAX, 0.0F, text.data(), text.data() + text.size());
}

// A square button of the demo at the cursor: `fill` idle, `lit` under the
// pointer, pressed or focused; no outline under the pointer, a white one
// while pressed; its glyph centred at 25 points.
ButtonResponse round_button(const char* id, std::string_view glyph, ImU32 fill, ImU32 lit) {
  ButtonResponse response;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float scale = points();
  const ImVec2 extent = text_extent(glyph, kGlyphSize);
  // The button grows past 50 points if the glyph is larger, so the glyph is never wider or taller
  // than its box.
  const float side_x = std::max(kButtonSide * scale, extent.x);
  const float side_y = std::max(kButtonSide * scale, extent.y);
  const ImVec2 at = window->DC.CursorPos;
  const ImRect box(at, ImVec2(at.x + side_x, at.y + side_y));
  // Filled in before the clipping test, because demo_toggle_buttons places the tag from this
  // rectangle even when the button is clipped.
  response.rect = {box.Min, box.Max};
  ImGui::ItemSize(box);
  const ImGuiID item = window->GetID(id);
  // A clipped item stops here, with its space already reserved by ItemSize and no click reported.
  if (!ImGui::ItemAdd(box, item)) return response;
  bool held = false;
  response.clicked = ImGui::ButtonBehavior(box, item, &response.hovered, &held);
  const ImGuiContext& g = *GImGui;
  // The focus counts only while ImGui shows its navigation highlight, so a button last reached by
  // controller doesn't stay lit once the highlight is off.
  response.focused = g.NavId == item && !g.NavDisableHighlight;
  ImDrawList* draw = window->DrawList;
  const bool is_lit = response.hovered || held || response.focused;
  draw->AddRectFilled(box.Min, box.Max, is_lit ? lit : fill, kButtonRadius * scale);
  if (held) draw->AddRect(box.Min, box.Max, palette::kWhite, kButtonRadius * scale, 0, 1.0F);
  draw_text(*draw, ImVec2(box.Min.x + (side_x - extent.x) * 0.5F, box.Min.y + (side_y - extent.y) * 0.5F), kGlyphSize,
            palette::kWhite, glyph);
  return response;
}

// The no-upscaler marker is tested before the cast, so it is never turned into an UpscalerKind.
std::string upscaler_name(std::uint8_t kind) {
  if (kind == orsane_app::RunView::kNoUpscaler) return orsane_i18n::translate("N/A");
  return std::string(orsane_core::display_text(static_cast<orsane_core::UpscalerKind>(kind)));
}

}  // namespace

void anchored_label(const Rect& rect, const char* id, Anchor horizontal, Anchor vertical, ImVec2 offset,
                    std::string_view text, float size, ImU32 colour) {
  anchored_area(rect, id, horizontal, vertical, offset, [&] { sized_label(text, size, colour); });
}

namespace kvf_demo {

// Compares by order: the toggle mode and every kind numbered above it count as demos. A new kind
// placed after it would become one too.
bool is_demo_kind(std::uint8_t kind) { return kind >= kind_value(BenchmarkKind::UpscalingBrenholdToggleMode); }

// Gives text only for the back-to-back and power-efficiency kinds, and only while running with a
// sequence time and a loop number; otherwise nothing is drawn.
std::optional<std::string> run_indicator_text(const orsane_app::RunView& run) {
  if (run.kind != kind_value(BenchmarkKind::UpscalingBrenholdBackToBack) &&
      run.kind != kind_value(BenchmarkKind::UpscalingBrenholdPowerEfficiency)) {
    return std::nullopt;
  }
  // A run is part of a sequence while it loops; its loop number is its index.
  if (run.phase != orsane_app::RunView::kRunning || !run.last_sequence_time || !run.loop) return std::nullopt;
  const std::string index = fmt::format("{}", *run.loop);
  // Loop 1 is labelled as the upscaled run and any other loop as native; loop 2 gives the native
  // text with index 2.
  if (*run.loop == 1) {
    const std::string upscaler = run.upscaler_kind == orsane_app::RunView::kNoUpscaler
                                     ? upscaler_name(run.upscaler_kind)
                                     : treatment_upscale_label(run.upscaler_kind);
    return orsane_i18n::fill_placeholders(orsane_i18n::translate("demo_results.run_upscaled"),
                                          {{"index", index}, {"upscaler", upscaler}});
  }
  return orsane_i18n::fill_placeholders(orsane_i18n::translate("demo_results.run_native"), {{"index", index}});
}

// No active upscaler and the no-upscaler marker are treated alike: both show the configured name
// with OFF. An active one shows its own name with ON, even if it differs from the configured one.
std::string upscaler_tag_text(std::optional<std::uint8_t> active_upscaler, std::uint8_t configured_upscaler) {
  if (active_upscaler && *active_upscaler != orsane_app::RunView::kNoUpscaler) {
    return upscaler_name(*active_upscaler) + " ON";
  }
  return upscaler_name(configured_upscaler) + " OFF";
}

// Draws into the current ImGui window, so the caller must have begun one. A spacer first reserves
// the tag's 20 points, less the item spacing ImGui adds after it, so the buttons start exactly
// below the tag.
DemoButtons demo_toggle_buttons(const DemoButtonInputs& inputs) {
  if (inputs.fallback_active == nullptr) tavik_panic("The demo buttons flip a fallback flag");
  DemoButtons buttons;
  const float scale = points();
  // The tag sits above the upscaler button, from 20 points above its top to 2 above it.
  ImGui::Dummy(ImVec2(kButtonSide * scale, (kTagHeight + kTagGap) * scale - ImGui::GetStyle().ItemSpacing.y));
  // Read before the click is handled, so a flip changes the colour from the next frame on.
  const ImU32 fill = *inputs.fallback_active ? kNativeFill : kUpscaledFill;
  ImGui::BeginGroup();
  // The same colour is passed twice, as this button's fill tells the mode and mustn't change under
  // the pointer.
  buttons.upscaler = round_button("###fallback-upscaler", inputs.upscaler_glyph, fill, fill);
  ImGui::SameLine();
  buttons.pause = round_button("###pause-animations", orsane_app::kCameraSequenceOff.get() ? kPlayGlyph : kPauseGlyph,
                               palette::kBackgroundGreen, palette::kOrange);
  ImGui::EndGroup();

  // The tag follows the button's real position. At scale 1 with the button's top at 100, it spans
  // 80 to 98.
  const float top = buttons.upscaler.rect.min.y;
  buttons.tag = Rect{ImVec2(buttons.upscaler.rect.min.x, top - (kTagHeight + kTagGap) * scale),
                     ImVec2(buttons.upscaler.rect.min.x + kButtonSide * scale, top - kTagGap * scale)};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(buttons.tag.min, buttons.tag.max, palette::kWhite, kButtonRadius * scale);
  const std::string tag = upscaler_tag_text(inputs.active_upscaler, inputs.configured_upscaler);
  const ImVec2 extent = text_extent(tag, kTagTextSize);
  draw_text(*draw,
            ImVec2(buttons.tag.min.x + (buttons.tag.width() - extent.x) * 0.5F,
                   buttons.tag.min.y + (buttons.tag.height() - extent.y) * 0.5F),
            kTagTextSize, kTagText, tag);

  // The flag is flipped first, and the event is then built from its new value: true asks for no
  // upscaler, false for the configured one.
  if (buttons.upscaler.clicked) {
    *inputs.fallback_active = !*inputs.fallback_active;
    // Switching back asks for the configured upscaler, whatever was active before.
    orsane_app::AppEvent event = orsane_app::AppEvent::of(
        orsane_app::AppEventKind::SetUpscaler,
        *inputs.fallback_active ? orsane_app::RunView::kNoUpscaler : inputs.configured_upscaler);
    event.quality = *inputs.fallback_active ? 0 : inputs.configured_quality;
    // Without a flow the flag still flips, but no event is sent.
    if (inputs.flow != nullptr) inputs.flow->post(std::move(event));
  }
  // This toggle is shared beyond the group, so its value is read anew here and for the glyph
  // rather than kept in a member.
  if (buttons.pause.clicked) orsane_app::kCameraSequenceOff.set(!orsane_app::kCameraSequenceOff.get());
  return buttons;
}

bool RunKvfDemoGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == orsane_app::ScreenKind::RunBenchmark && app.run.has_value() &&
         is_demo_kind(app.run->kind);
}

// Both switches outlast a single showing, so without this a second demo would start with the last
// one's choices.
void RunKvfDemoGroup::on_show(tavik_interface::ExtendedContext&, ScreenFrame&) {
  fallback_active_ = false;
  orsane_app::kCameraSequenceOff.set(false);
}

void RunKvfDemoGroup::ui(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  // Cleared every frame, so buttons_ holds a value only if the buttons were drawn in this one.
  buttons_.reset();
  const Rect scene = scene_view_rect(app.scene_views, Rect{app.area_min, app.area_max});
  // Stands before the dereference of app.run below, which is_visible has checked for a value.
  if (!is_visible(app)) tavik_panic("This should never trigger since `is_visible` should guarantee this");
  const orsane_app::RunView& run = *app.run;
  if (run.phase == orsane_app::RunView::kFinished) return;
  if (run.kind == kind_value(BenchmarkKind::UpscalingBrenholdToggleMode)) {
    const BaseStyle base;
    const ImVec2 at = anchor_point(scene, Anchor::Min, Anchor::Max, ImVec2(12, 12));
    // The pivot puts the window's bottom left corner on the anchor point, so the auto-sized window
    // grows up and to the right from there.
    ImGui::SetNextWindowPos(at, ImGuiCond_Always, ImVec2(pivot(Anchor::Min), pivot(Anchor::Max)));
    // Pushed before Begin, which reads the padding and border size as it lays out the window.
    StylePush push;
    push.var(ImGuiStyleVar_WindowPadding, ImVec2(0, 0))
        .var(ImGuiStyleVar_WindowBorderSize, 0.0F)
        .color(ImGuiCol_Header, palette::kBackgroundGreen);
    if (ImGui::Begin(kFallbackArea, nullptr, kControlFlags)) {
      DemoButtonInputs inputs;
      // Points at the member itself, so a click changes the group's state directly.
      inputs.fallback_active = &fallback_active_;
      inputs.upscaler_glyph = fallback_active_ ? kFallbackGlyph : kUpscalerOnGlyph;
      inputs.configured_upscaler = run.upscaler_kind;
      inputs.configured_quality = run.upscaler_quality;
      inputs.active_upscaler = run.active_upscaler;
      inputs.flow = app.flow;
      buttons_ = demo_toggle_buttons(inputs);
    }
    // ImGui wants End after every Begin, including one that returned false.
    ImGui::End();
    return;
  }
  if (const std::optional<std::string> text = run_indicator_text(run)) {
    anchored_label(scene, kRunIndicatorArea, Anchor::Center, Anchor::Min, ImVec2(0, 12), *text, 24.0F, palette::kWhite);
  }
}

}  // namespace kvf_demo

}  // namespace orsane_ui
