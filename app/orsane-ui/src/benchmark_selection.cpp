#include "orsane_ui/benchmark_selection.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_core/availability.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/fitted_text.hpp"
#include "orsane_ui/start_screen.hpp"
#include "orsane_ui/thumbnails.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_ui {

namespace app = orsane_app;
using orsane_core::BenchmarkKind;

namespace {

constexpr std::string_view kLogTarget = "orsane::ui::benchmark_selection_group";

// The key itself when it has no text.
std::string text_of(std::string_view key) { return orsane_i18n::translate(key); }

struct CardTexts {
  const char* title;
  const char* subtitle;  // null: none
};
CardTexts texts(BenchmarkKind kind) {
  switch (kind) {
    case BenchmarkKind::RayTracingInline: return {"renderer.ray", "mode.inline"};
    case BenchmarkKind::RayTracingPipeline: return {"renderer.ray", "mode.pipeline"};
    case BenchmarkKind::PathTracingInline: return {"renderer.path", "mode.inline"};
    case BenchmarkKind::PathTracingPipeline: return {"renderer.path", "mode.pipeline"};
    case BenchmarkKind::PathTracingWorkGraph: return {"renderer.path", "mode.workgraph"};
    case BenchmarkKind::Nrc: return {"benchmark_type.nrc", "benchmark_type.nrc_subtitle"};
    case BenchmarkKind::Upscaling: return {"benchmark_type.upscaling", nullptr};
    case BenchmarkKind::UpscalingBrenholdToggleMode: return {"benchmark_type.kvf_upscale", "mode.toggle"};
    case BenchmarkKind::UpscalingBrenholdBackToBack: return {"benchmark_type.kvf_upscale", "mode.performance"};
    case BenchmarkKind::UpscalingBrenholdPowerEfficiency:
      return {"benchmark_type.kvf_upscale", "mode.power_efficiency"};
    case BenchmarkKind::UpscalingBrenholdImageQuality: return {"benchmark_type.kvf_upscale", "mode.image_quality"};
  }
  return {"", nullptr};
}

// The demo kinds: their settings are fixed, so they start at once.
bool fixed_settings(BenchmarkKind kind) { return kind >= BenchmarkKind::UpscalingBrenholdToggleMode; }

orsane_core::UpscalerSlots slots(const orsane_core::DeviceContext& device) {
  orsane_core::UpscalerSlots out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = device.upscalers[i];
  return out;
}

// How far in from each edge the thumbnail is cut (in texture coordinates) to
// fill a band of `width` × `height` without stretching.
ImVec2 thumbnail_uv_inset(float width, float height) {
  constexpr float kAspect = 440.0F / 248.0F;
  if (width <= 0.0F || height <= 0.0F) return ImVec2(0.0F, 0.0F);
  const float band_aspect = width / height;
  if (band_aspect >= kAspect) return ImVec2(0.0F, 0.5F * (1.0F - kAspect / band_aspect));
  return ImVec2(0.5F * (1.0F - band_aspect / kAspect), 0.0F);
}

// The card: a picture band, the title and the second line, on a white face
// with a dark-green frame; a card that cannot be picked is grey and ignores
// pointer and keys. Returns whether it was picked.
bool card(const SelectionCard& card, ImVec2 size, bool navigation_active, bool& focus_taken) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float scale = points();
  const ImVec2 pixels(size.x * scale, size.y * scale);
  const ImGuiID id = window->GetID(static_cast<int>(card.kind));
  const ImVec2 at = window->DC.CursorPos;
  const ImRect box(at, ImVec2(at.x + pixels.x, at.y + pixels.y));
  ImGui::ItemSize(box);
  const bool enabled = !card.notice.has_value();
  if (!enabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled | ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop, true);
  const bool added = ImGui::ItemAdd(box, id);
  if (!enabled) ImGui::PopItemFlag();
  if (!added) return false;
  bool hovered = false;
  bool held = false;
  const bool clicked = enabled && ImGui::ButtonBehavior(box, id, &hovered, &held);
  if (enabled && !focus_taken) {
    take_navigation_focus_if_free(navigation_active);
    focus_taken = true;
  }
  const bool focused = enabled && GImGui->NavId == id && !GImGui->NavDisableHighlight;
  ImDrawList* draw = window->DrawList;
  const float radius = 15.0F * scale;
  const ImU32 face = !enabled ? palette::kGrey : (hovered || focused) ? palette::kLightGreen : palette::kWhite;
  draw->AddRectFilled(box.Min, box.Max, face, radius);
  // The picture: the kind's thumbnail, grey where it cannot run, cut to the
  // band's shape about its middle rather than stretched.
  const ImVec2 band_max(box.Max.x, box.Min.y + pixels.y * 0.62F);
  const ImVec2 uv_inset = thumbnail_uv_inset(band_max.x - box.Min.x, band_max.y - box.Min.y);
  draw->AddImageRounded(tavik_interface::to_imgui(thumbnail_texture(card.kind, enabled)), box.Min, band_max, uv_inset,
                        ImVec2(1.0F - uv_inset.x, 1.0F - uv_inset.y), IM_COL32_WHITE, radius,
                        ImDrawFlags_RoundCornersTop);
  draw->AddRect(box.Min, box.Max, (hovered || focused) ? palette::kOrange : palette::kDarkGreen, radius, 0,
                2.0F * scale);
  const ImU32 ink = enabled ? palette::kDarkGreen : palette::kWhite;
  // Both lines keep to the card's inner width; a cut one shows whole over the card.
  const ImVec2 title_at(box.Min.x + 12.0F * scale, band_max.y + 6.0F * scale);
  const float width = box.Max.x - 12.0F * scale - title_at.x;
  const Rect over{box.Min, box.Max};
  (void)paint_fitted_text(title_at, width, ink, card.title, over);
  std::string line;
  if (card.subtitle) line = *card.subtitle;
  if (card.notice) line += (line.empty() ? "" : " \u00b7 ") + *card.notice;
  if (!line.empty()) {
    const ImVec2 line_at(title_at.x, title_at.y + ImGui::GetTextLineHeightWithSpacing());
    (void)paint_fitted_text(line_at, width, ink, line, over);
  }
  return clicked;
}

}  // namespace

ImVec2 selection_card_size(float available) {
  const float gap = handheld_mode() ? 10.0F : 18.0F;
  const float width = (available - 2.0F * gap) / 3.0F;
  return ImVec2(width, width * 13.0F / 22.0F);
}

std::vector<SelectionCard> selection_cards(bool photo_mode, const ScreenFrame& app) {
  std::vector<SelectionCard> cards;
  const orsane_core::UpscalerSlots upscalers = slots(app.device);
  for (const BenchmarkKind kind : orsane_core::selection_kinds(photo_mode)) {
    const CardTexts keys = texts(kind);
    SelectionCard card{kind, text_of(keys.title), std::nullopt, std::nullopt, {}};
    if (keys.subtitle != nullptr) card.subtitle = text_of(keys.subtitle);
    const auto available = orsane_core::benchmark_available(kind, app.adapter, upscalers);
    if (!available) {
      card.notice = text_of("Pending hardware availability");
    } else if (auto renderer = orsane_benchmark_run::RendererRegistry::instance().check_start(kind); !renderer) {
      // Beyond the hardware: this build has no renderer for it.
      card.notice = renderer.error();
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

bool BenchmarkSelectionGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == app::ScreenKind::BenchmarkOptionsScreen;
}

void BenchmarkSelectionGroup::update(ScreenFrame& app) {
  photo_mode_ = is_visible(app) && app.flow->app_state.get().flag != 0;
}

void BenchmarkSelectionGroup::on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  (void)app;
  take_focus_ = true;
}

void BenchmarkSelectionGroup::ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  const float scale = points();
  cards_ = selection_cards(photo_mode_, app);
  std::optional<BenchmarkKind> picked;
  ScreenPanel panel("benchmark_selection");
  panel.with_title(button_text(photo_mode_ ? "photomode_selection" : "benchmark_selection"));
  panel.with_content([&] {
    // The grid scrolls when its rows are taller than the body above the footer.
    const float body = std::max(1.0F, ImGui::GetContentRegionAvail().y - footer_reserve() * scale);
    ImGui::BeginChild("selection_grid", ImVec2(0.0F, body), false, ImGuiWindowFlags_NavFlattened);
    const float gap = (handheld_mode() ? 10.0F : 18.0F) * scale;
    const ImVec2 card_size = selection_card_size(ImGui::GetContentRegionAvail().x / scale);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    bool focus_taken = false;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
      const float x = origin.x + static_cast<float>(i % 3) * (card_size.x * scale + gap);
      const float y = origin.y + static_cast<float>(i / 3) * (card_size.y * scale + gap);
      ImGui::SetCursorScreenPos(ImVec2(x, y));
      cards_[i].rect = {ImVec2(x, y), ImVec2(x + card_size.x * scale, y + card_size.y * scale)};
      // Several clicks in one frame: the last card drawn wins.
      if (card(cards_[i], card_size, app.navigation_active, focus_taken)) picked = cards_[i].kind;
    }
    ImGui::EndChild();
  });
  // Back, also the controller's back button from anywhere on the screen.
  panel.with_footer(standard_back_footer(app));
  layout_ = show_screen_panel(std::move(panel), Rect{app.area_min, app.area_max}, take_focus_);
  take_focus_ = false;
  if (picked) pick(app, *picked);
}

void BenchmarkSelectionGroup::pick(ScreenFrame& app, BenchmarkKind kind) {
  if (!is_visible(app))
    tavik_panic("This should never trigger as `is_visible` should have already validated this is the case");
  const auto byte = static_cast<std::uint8_t>(kind);
  if (photo_mode_) {
    app.flow->post(app::AppEvent::of(app::AppEventKind::ShowPhotoModeSettings, byte));
    return;
  }
  if (!fixed_settings(kind)) {
    app.flow->post(app::AppEvent::of(app::AppEventKind::ShowBenchmarkSettings, byte));
    return;
  }
  orsane_core::RequestedSettings request;
  request.kind = kind;
  auto settings = orsane_core::resolve_settings(request, app.device);
  if (!settings) {
    TAVIK_ERROR(kLogTarget, "Failed benchmark setting validation -> {}", settings.error().to_string());
    return;
  }
  if (app.select_settings) app.select_settings(*settings);
  app.flow->start_refusal.reset();
  app.flow->post(app::AppEvent::of(app::AppEventKind::StartBenchmark));
}

}  // namespace orsane_ui
