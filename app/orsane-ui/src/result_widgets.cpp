/*
 * Lays out the demo results column and the parts of the score screen around its results: share
 * icons, export button and power cards. `desktop_column` stacks the heading and device block, then
 * leaves the rest of the height to `back_to_start_row`, which pins its button to the bottom and
 * gives the space between to the comparison. `share_row` turns the result into one encoded
 * message, builds an address per service from it and hands the pressed one to the caller's opener.
 * Contents come in as callbacks that run during the call, in the current ImGui window.
 */
#include "orsane_ui/result_widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <thread>

#include "orsane_i18n/translations.hpp"
#include "orsane_integrations/browser.hpp"
#include "orsane_ui/panel_layouts.hpp"
#include "orsane_ui/score_screen.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_ui {

namespace {

void text_at(ImVec2 at, std::string_view text) {
  ImGui::SetCursorScreenPos(at);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace

}  // namespace orsane_ui

namespace orsane_ui::demo_results {

PlotHeaderLayout plot_header(std::string_view title, std::string_view upscaled_label) {
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  PlotHeaderLayout layout;
  text_at(row, title);
  layout.title = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  // The legend entries move the cursor, so the place below the title is kept here and restored at
  // the end; what follows then starts under the title.
  const ImVec2 after_title = ImGui::GetCursorScreenPos();

  // Laid out from the right edge, so the upscaled entry drawn first reads last.
  float x = right;
  const run_kvf_demo_group::LegendEntryLayout upscaled =
      run_kvf_demo_group::legend_entry(x, row.y, upscaled_label, kUpscaledLegendColour);
  const run_kvf_demo_group::LegendEntryLayout native =
      run_kvf_demo_group::legend_entry(x, row.y, orsane_i18n::translate("demo_results.native"), kNativeLegendColour);
  layout.upscaled_text = upscaled.text;
  layout.upscaled_dot = upscaled.bullet;
  layout.native_text = native.text;
  layout.native_dot = native.bullet;
  ImGui::SetCursorScreenPos(after_title);
  return layout;
}

ButtonResponse back_to_start_row(ScreenFrame& app, const std::function<void()>& comparison) {
  const float scale = points();
  const ImVec2 button(140.0F, 40.0F);
  const ImVec2 start = ImGui::GetCursorPos();
  // Window coordinates: a region ending at 600 at scale 1 puts the 40 point button at 560. In a
  // window too short for that, the button starts where the row starts.
  const float bottom = std::max(ImGui::GetWindowContentRegionMax().y - button.y * scale, start.y);
  // Built from the bottom up, as the column reads to the controller: the
  // button first, then the comparison above it.
  ImGui::SetCursorPosY(bottom);
  const ButtonResponse back = primary_button(orsane_i18n::translate("back_to_start"), button, true, toggle_look(false));
  take_navigation_focus_if_free(app.navigation_active);
  const ImVec2 end = ImGui::GetCursorPos();
  ImGui::SetCursorPos(start);
  // Leaves 10 points above the button: from 100 to a button at 560 the comparison gets 450 at
  // scale 1. The floor of 1 below matters because ImGui reads a child height of 0 or less as a
  // size relative to the space left.
  const float above = bottom - start.y - 10.0F * scale;
  if (ImGui::BeginChild("back_to_start_contents", ImVec2(0, std::max(above, 1.0F)))) comparison();
  // Needed even when `BeginChild` returned false and the comparison was skipped.
  ImGui::EndChild();
  // Back below the button, so that later items do not land between the comparison and the button.
  ImGui::SetCursorPos(end);
  // Without a flow the click is still reported through the return value, but no event is posted.
  if (back.clicked && app.flow != nullptr) {
    app.flow->post(orsane_app::AppEvent::of(orsane_app::AppEventKind::ReturnToStart));
  }
  return back;
}

ButtonResponse desktop_column(ScreenFrame& app, const std::function<void()>& device_block,
                              const std::function<void()>& comparison) {
  const float scale = points();
  sized_label(orsane_i18n::translate("benchmark_results"), 22.0F * scale, palette::kWhite);
  ImGui::Dummy(ImVec2(0, 10.0F * scale));
  ImGui::BeginGroup();
  device_block();
  ImGui::EndGroup();
  ImGui::Dummy(ImVec2(0, 10.0F * scale));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 10.0F * scale));
  return back_to_start_row(app, comparison);
}

void handheld_scroll_area(ImGuiID& scroll_area, const std::function<void()>& column) {
  if (ImGui::BeginChild("scroll_area_demo_results_android", ImVec2(0, 0))) {
    // The ID belongs to the child window, which is current just between `BeginChild` and
    // `EndChild`. `scroll_area` keeps its old value when the child is not drawn.
    scroll_area = ImGui::GetCurrentWindow()->ID;
    column();
  }
  ImGui::EndChild();
}

}  // namespace orsane_ui::demo_results

namespace orsane_ui::score_screen_group {

TAVIK_LOCAL_FEATURE_TOGGLE(kCommunityInvite, "8c1f4e02b7d95a36", "https://www.orsane.example/community");
// The hosts below get a path that starts with a slash put behind them, so they are written without
// a trailing one.
TAVIK_LOCAL_FEATURE_TOGGLE(kBlueskyHost, "9a53d7e1c04b2f68", "https://bsky.app");
TAVIK_LOCAL_FEATURE_TOGGLE(kTwitterHost, "e2b6094f5d1a7c83", "https://x.com");
TAVIK_LOCAL_FEATURE_TOGGLE(kMastodonHost, "47fd0c9a61e3b825", "https://mastodon.social");

namespace {

constexpr float kShareGlyphSize = 20.0F;
const ImVec2 kExportButton{100.0F, 40.0F};

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// A missing link fills its placeholder with empty text, so the message can be built before a link
// exists.
std::string share_text(std::string_view device, const std::optional<std::string>& link) {
  return orsane_i18n::fill_placeholders(orsane_i18n::translate("tweet_template"),
                                        {{"device", device}, {"link", link ? std::string_view(*link) : ""}});
}

// Works on bytes, not characters: a space becomes "%20" and a UTF-8 "é" becomes "%C3%A9". A
// percent sign is encoded as well, so text must pass through here once.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (const char c : text) {
    // `char` may be signed; without the cast, bytes from 0x80 up could turn negative and index
    // `kHex` out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string share_url(ShareTarget target, std::string_view encoded_text) {
  switch (target) {
    case ShareTarget::Bluesky: return fmt::format("{}/intent/compose?text={}", kBlueskyHost.get(), encoded_text);
    case ShareTarget::Twitter: return fmt::format("{}/intent/tweet?text={}", kTwitterHost.get(), encoded_text);
    case ShareTarget::Mastodon: break;
  }
  // Mastodon breaks out of the switch to here, so a value outside the enum also gets an address.
  return fmt::format("{}/?text={}", kMastodonHost.get(), encoded_text);
}

// The thread holds its own copy of `url`, as it can outlive the caller's string.
void open_in_browser(const std::string& url) {
  // Starting the browser is the desktop's business; the frame does not wait for it.
  std::thread([url] { orsane_integrations::open_url(url); }).detach();
}

// `hovered` is set to true when the pointer is over an icon and never cleared here, so the caller
// resets it.
ShareRowLayout share_row(bool& hovered, std::string_view device, const std::optional<std::string>& link,
                         const UrlOpener& open) {
  ShareRowLayout layout;
  // The message is rebuilt every frame: a result link that arrives shows from the next one.
  const std::string encoded = percent_encode(share_text(device, link));
  const float size = kShareGlyphSize * points();
  ImFont* font = ImGui::GetFont();
  // One icon at the cursor, on the row; with an address it is a button that opens it.
  const auto icon = [&](const char* glyph, const char* id, const std::string* address) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, glyph);
    // The heading has no address and becomes a plain item that cannot be pressed, which is why
    // `*address` below is not reached with a null pointer.
    const bool pressed = address != nullptr ? ImGui::InvisibleButton(id, extent) : (ImGui::Dummy(extent), false);
    const bool over = ImGui::IsItemHovered();
    if (over) hovered = true;
    const ImU32 colour = over && address != nullptr ? palette::kOrange : palette::kDarkGreen;
    ImGui::GetWindowDrawList()->AddText(font, size, at, colour, glyph);
    // Text added straight to the draw list bypasses ImGui's text log; this puts the glyph there.
    ImGui::LogRenderedText(&at, glyph);
    if (pressed) open(*address);
    return Rect{at, ImVec2(at.x + extent.x, at.y + extent.y)};
  };
  layout.heading = icon(icons::kShare, "share_heading", nullptr);
  ImGui::SameLine();
  const std::string invite = kCommunityInvite.get();
  layout.community = icon(icons::kDiscord, "share_community", &invite);
  ImGui::SameLine();
  const std::string bluesky = share_url(ShareTarget::Bluesky, encoded);
  layout.bluesky = icon(icons::kBluesky, "share_bluesky", &bluesky);
  ImGui::SameLine();
  const std::string twitter = share_url(ShareTarget::Twitter, encoded);
  layout.twitter = icon(icons::kXLogo, "share_twitter", &twitter);
  ImGui::SameLine();
  const std::string mastodon = share_url(ShareTarget::Mastodon, encoded);
  layout.mastodon = icon(icons::kMastodon, "share_mastodon", &mastodon);
  return layout;
}

ButtonResponse export_button_face(bool enabled, ImVec2 item_spacing) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, item_spacing);
  ButtonResponse response = primary_button(orsane_i18n::translate("export"), kExportButton, enabled, tab_look(false));
  ImGui::PopStyleVar();
  return response;
}

// `next` counts on across the rows: with rows of 3 and 2, the second row draws cards 3 and 4.
// Pushing it as an ID lets the cards use the same widget names.
void power_card_rows(std::size_t cards, const std::function<void(std::size_t index)>& card) {
  const float scale = points();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(15.0F * scale, 15.0F * scale));
  std::size_t next = 0;
  for (const std::size_t count : score_screen::card_rows(cards)) {
    for (std::size_t i = 0; i < count; ++i, ++next) {
      if (i > 0) ImGui::SameLine();
      ImGui::BeginGroup();
      ImGui::PushID(static_cast<int>(next));
      card(next);
      ImGui::PopID();
      ImGui::EndGroup();
    }
  }
  ImGui::PopStyleVar();
}

void power_card_frames(PowerCardState& state, std::size_t cards, const std::function<void(std::size_t index)>& card) {
  const BaseStyle base;
  const float scale = points();
  const float margin = 8.0F * scale;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImVec2 end = origin;
  for (std::size_t i = 0; i < cards; ++i) {
    // At scale 1 with the origin at 100, the first card's contents start at 108. If they end at
    // 150, its frame ends at 158, and the next frame starts at 168. With no cards, `end` stays at
    // the origin and the item has no size.
    const float top = i == 0 ? origin.y : end.y + 10.0F * scale;
    ImGui::SetCursorScreenPos(ImVec2(origin.x + margin, top + margin));
    ImGui::BeginGroup();
    ImGui::PushID(static_cast<int>(i));
    card(i);
    ImGui::PopID();
    ImGui::EndGroup();
    end = ImVec2(std::max(end.x, ImGui::GetItemRectMax().x + margin), ImGui::GetItemRectMax().y + margin);
  }
  // The frames, margins included, take their place in the region as one item.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(end.x - origin.x, end.y - origin.y));
  // The selection falls back to 2 when no card was marked since the last call. The flag is cleared
  // after the test, so a mark counts for one call.
  if (!state.card_marked) state.card_selection = 2;
  state.card_marked = false;
}

}  // namespace orsane_ui::score_screen_group
