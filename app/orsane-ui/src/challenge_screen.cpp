/*
 * Fetches one challenge by its id and shows it, with a button to accept it or to sign in first.
 * on_show picks the id up from the application state, decides whether a request is needed and
 * starts a detached worker; each ui call polls for the reply before drawing, so a fresh state is
 * visible in the same frame. state_ holds exactly one of the views, and body chooses the drawing
 * from it. layout_ is rebuilt in every ui call and records where the parts were drawn. Accepting
 * posts an event to the application flow and changes no state here.
 */
#include "orsane_ui/challenge_screen.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <thread>

#include "orsane_i18n/translations.hpp"
#include "orsane_score_submission/service.hpp"
#include "orsane_ui/challenge_result.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "orsane_ui/score_labels.hpp"
#include "orsane_ui/screen_panel.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/thread.hpp"

namespace orsane_ui::challenge_screen_group {

namespace {

namespace hs = orsane_highscore_api;

constexpr std::string_view kLogTarget = "orsane::ui::challenge_screen_group";

constexpr ImU32 kTitleGreen = palette::kDarkGreen;
constexpr ImU32 kTextGreen = palette::kBackgroundGreen;
constexpr ImU32 kWarningRed = palette::rgb(0xCC3232);
constexpr ImU32 kGrey = palette::rgb(0x545454);
// Premultiplied (5, 33, 13, 80) as the straight colour the interface blends.
constexpr ImU32 kSpinnerRing = IM_COL32(16, 105, 41, 80);
const ImVec2 kButton{220.0F, 44.0F};

// The creator's six scores, in the grid's reading order.
constexpr std::array<hs::Score, 6> kGrid = {hs::Score::RayTracing, hs::Score::AccelerationStructureBuilds,
                                            hs::Score::Compute,    hs::Score::Rasterization,
                                            hs::Score::Driver,     hs::Score::Energy};

void space(float height) { ImGui::Dummy(ImVec2(0.0F, height * points())); }

// `text` at `size` points in `colour`, centred in the available width.
void centred_label(const std::string& text, float size, ImU32 colour, bool bold = false) {
  const float width = ImGui::GetFont()->CalcTextSizeA(size * points(), FLT_MAX, 0.0F, text.c_str()).x;
  // Half of the unused width goes to the left: 400 available and a text of 100 start it 150
  // further right. A text wider than the space starts at the left edge instead of before it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (ImGui::GetContentRegionAvail().x - width) * 0.5F));
  if (bold) {
    bold_label(text, size, colour);
  } else {
    sized_label(text, size, colour);
  }
}

// The views but the challenge page sit in the middle of the body's height.
void vertically_centred(float block_points) {
  const float block = block_points * points();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0F, (ImGui::GetContentRegionAvail().y - block) * 0.5F));
}

void loading_view() {
  const float scale = points();
  // The sum repeats the heights laid out below, 220 points together, and has to change along with
  // them.
  vertically_centred(50.0F + 86.0F + 20.0F + 14.0F + 50.0F);
  space(50.0F);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(0.0F, (ImGui::GetContentRegionAvail().x - 86.0F * scale) * 0.5F));
  // 86 points hold the whole ring: a radius of 40 plus half of its 6 point stroke is 43 on each
  // side of the centre.
  ImGui::Dummy(ImVec2(86.0F * scale, 86.0F * scale));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImVec2 centre((min.x + max.x) * 0.5F, (min.y + max.y) * 0.5F);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircle(centre, 40.0F * scale, kSpinnerRing, 0, 6.0F * scale);
  // The angle follows the frame count, 0.03 radians a frame, so a turn takes about 209 frames and
  // its speed depends on the frame rate. It is reduced to one turn as a double, since a large
  // count would lose precision as a float.
  const double turned = static_cast<double>(ImGui::GetFrameCount()) * 0.03;
  const auto start = static_cast<float>(std::fmod(turned, 2.0 * std::numbers::pi));
  // The arc covers 1.4 pi, or 252 degrees, and leaves a gap that makes the rotation visible.
  draw->PathArcTo(centre, 40.0F * scale, start, start + 1.4F * std::numbers::pi_v<float>);
  draw->PathStroke(kTextGreen, ImDrawFlags_None, 5.0F * scale);
  space(20.0F);
  centred_label(orsane_i18n::translate("loading_challenge"), 14.0F, kTextGreen);
  space(50.0F);
}

// A red heading over a green line, in the middle of the body.
void message_view(const std::string& heading, float heading_size, const std::string& text, float text_size) {
  vertically_centred(50.0F + heading_size + 10.0F + text_size + 50.0F);
  space(50.0F);
  centred_label(heading, heading_size, kWarningRed);
  space(10.0F);
  // Lets a text wider than the body wrap at its right edge; centred_label starts such a text at
  // the left.
  ImGui::PushTextWrapPos(0.0F);
  centred_label(text, text_size, kTextGreen);
  ImGui::PopTextWrapPos();
  space(50.0F);
}

std::string_view platform_key(hs::Platform platform) {
  switch (platform) {
    case hs::Platform::Phone: return "platform_phone";
    case hs::Platform::Handheld: return "platform_handheld";
    case hs::Platform::Desktop: break;
  }
  // Desktop shares the final return with any value outside the enumerators, so a key is returned
  // on every path; mismatch_key does the same.
  return "platform_desktop";
}

std::string_view mismatch_key(hs::Platform platform) {
  switch (platform) {
    case hs::Platform::Phone: return "challenge_platform_mismatch_phone";
    case hs::Platform::Handheld: return "challenge_platform_mismatch_handheld";
    case hs::Platform::Desktop: break;
  }
  return "challenge_platform_mismatch_desktop";
}

std::string win_condition_text(const hs::WinCondition& condition) {
  // Just a condition that carries a category needs its name filled in. The others use the line
  // shared with the result window.
  if (const auto category = condition.category()) {
    return orsane_i18n::fill_placeholders(orsane_i18n::translate("win_condition.specific_category"),
                                          {{"category", score_display_name(*category)}});
  }
  return score_screen_dialogs::win_condition_line(condition);
}

// These words are shown as they are, without translation, and so are those of mode_word.
std::string_view renderer_word(hs::RendererKind renderer) {
  return renderer == hs::RendererKind::PathTracing ? "PathTracing" : "RayTracing";
}

std::string_view mode_word(hs::RenderMode mode) {
  switch (mode) {
    case hs::RenderMode::Pipeline: return "Pipeline";
    case hs::RenderMode::WorkGraph: return "WorkGraph";
    case hs::RenderMode::Inline: break;
  }
  return "Inline";
}

// The platform this program runs as.
hs::Platform current_platform() { return handheld_mode() ? hs::Platform::Handheld : hs::Platform::Desktop; }

// A white rounded card across the body holding `contents`, outlined light green.
void card(const std::function<void()>& contents) {
  const float scale = points();
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The background must lie behind the contents, yet its size is known only after they are laid
  // out. So the contents go to channel 1 first, the background to channel 0 afterwards, and the
  // merge puts channel 0 underneath. Splits of one draw list do not nest, so contents must not
  // open another card.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::BeginGroup();
  // An item of full width and no height stretches the group, so the card spans the body however
  // narrow its contents are.
  ImGui::Dummy(ImVec2(width, 0.0F));
  contents();
  ImGui::EndGroup();
  draw->ChannelsSetCurrent(0);
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  draw->AddRectFilled(min, max, palette::kWhite, 15.0F * scale);
  draw->AddRect(min, max, palette::kLightGreen, 15.0F * scale, 0, 1.0F);
  draw->ChannelsMerge();
}

}  // namespace

// Refuses path separators and ".." before asking the encoder, so an id such as "a/../b" is turned
// down whatever the encoder makes of it.
bool challenge_id_allowed(std::string_view id) {
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
      id.find("..") != std::string_view::npos) {
    return false;
  }
  return orsane_score_submission::encode_id_segment(id).has_value();
}

// Takes seconds and shows the two largest fitting units, rounded down. 93784 seconds are 1 day and
// 2 hours, 7500 are 2 hours and 5 minutes, and 59 show as 0 minutes. Zero and negative values
// count as expired.
std::string expiry_text(std::int64_t remaining) {
  if (remaining <= 0) return orsane_i18n::translate("challenge_expired");
  const std::string days = std::to_string(remaining / 86400);
  const std::string hours = std::to_string((remaining % 86400) / 3600);
  const std::string minutes = std::to_string((remaining % 3600) / 60);
  if (remaining >= 86400) {
    return orsane_i18n::fill_placeholders(orsane_i18n::translate("expires_in_days_hours"),
                                          {{"days", days}, {"hours", hours}});
  }
  // Days are ruled out by now, so the remainder equals remaining itself.
  if (remaining % 86400 >= 3600) {
    return orsane_i18n::fill_placeholders(orsane_i18n::translate("expires_in_hours_minutes"),
                                          {{"hours", hours}, {"minutes", minutes}});
  }
  return orsane_i18n::fill_placeholders(orsane_i18n::translate("expires_in_minutes"), {{"minutes", minutes}});
}

FetchState state_of(FetchReply reply) {
  if (!reply) {
    const auto* api = std::get_if<orsane_score_submission::ChallengeApiError::Api>(&reply.error().value());
    // A 404 is an ordinary answer with its own view and is not logged as an error. Other failures
    // keep their text for the screen.
    if (api != nullptr && api->status == 404) return NotFound{};
    std::string text = reply.error().to_string();
    TAVIK_ERROR(kLogTarget, "Failed to fetch challenge -> {}", text);
    return Failed{std::move(text)};
  }
  // Expiry here is the flag in the reply; the page's countdown uses the local clock and does not
  // switch a loaded page to this view.
  if (reply->is_expired) return Expired{};
  return Loaded{std::make_shared<const hs::GetChallengeResponse>(std::move(*reply))};
}

bool ChallengeScreenGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == orsane_app::ScreenKind::ChallengeScreen;
}

void ChallengeScreenGroup::on_show(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  // Set before the early returns, so the panel takes the focus even when no fetch is started.
  take_focus_ = true;
  if (app.flow == nullptr) return;
  const std::string id = app.flow->app_state.get().challenge;
  if (id.empty()) return;
  // Only a loaded challenge is reused. The same id in any other state, a failed or still running
  // fetch included, goes on to a new attempt.
  if (challenge_id_ == id && std::holds_alternative<Loaded>(state_)) return;  // shown again: no new fetch
  challenge_id_ = id;
  awaiting_.reset();  // a late answer for an earlier id is dropped with its receiver
  if (!challenge_id_allowed(id)) {
    // Never sent: an id of this form names no challenge.
    TAVIK_WARN(kLogTarget, "Refusing to fetch a challenge with an invalid id");
    state_ = NotFound{};
    return;
  }
  // Offline mode contacts no service.
  if (app.offline) {
    TAVIK_INFO(kLogTarget, "Offline: the challenge {} is not fetched", id);
    state_ = Failed{kOfflineNoChallenge};
    return;
  }
  state_ = Loading{};
  auto [sender, receiver] = tavik_foundation::channel<FetchReply>();
  // The wait is stored before the worker starts, with a deadline that lets ui give up on a reply
  // that never comes.
  awaiting_.emplace(challenge_threads::AwaitedReply<FetchReply>{
      std::move(receiver), wait_clock_() + challenge_threads::worker_time_limit()});
  // The worker owns the sender and a copy of the id and touches no member, so it can be detached
  // and may outlive the screen.
  std::thread([sender = std::move(sender), id]() mutable {
    tavik_foundation::set_current_thread_name("fetch_challenge");
    (void)sender.send(orsane_score_submission::ChallengeApi::get_challenge(id));
  }).detach();
}

void ChallengeScreenGroup::ui(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  if (awaiting_) {
    // An empty result means still waiting. Otherwise it holds either the worker's reply, which may
    // itself be an API error, or the text saying why none came.
    if (auto polled = challenge_threads::poll_reply(*awaiting_, wait_clock_())) {
      awaiting_.reset();
      if (polled->has_value()) {
        state_ = state_of(std::move(**polled));
      } else {
        TAVIK_ERROR(kLogTarget, "Failed to fetch challenge -> {}", polled->error());
        state_ = Failed{polled->error()};
      }
    }
  }
  // Made anew before the panel is shown, because body and challenge_page write into it, and so
  // that no rectangle of an earlier frame remains.
  layout_ = ChallengeScreenLayout{};
  ScreenPanel panel("challenge_screen");
  panel.with_title(orsane_i18n::translate("challenge"));
  panel.with_content([&] { body(app); });
  panel.with_footer(standard_back_footer(app, BackKey::Lower));
  layout_->panel = show_screen_panel(std::move(panel), Rect{app.area_min, app.area_max}, take_focus_);
  // The request for focus is used up by one frame; keeping it would pull the focus back to the
  // panel each time.
  take_focus_ = false;
}

void ChallengeScreenGroup::body(ScreenFrame& app) {
  // NotStarted looks like loading, so the screen is not blank when on_show found no flow or an
  // empty id.
  if (std::holds_alternative<NotStarted>(state_) || std::holds_alternative<Loading>(state_)) {
    loading_view();
  } else if (const auto* failed = std::get_if<Failed>(&state_)) {
    message_view(orsane_i18n::translate("error_loading_challenge"), 14.0F, failed->error, 12.0F);
  } else if (std::holds_alternative<Expired>(state_)) {
    message_view(orsane_i18n::translate("challenge_expired"), 16.0F,
                 orsane_i18n::translate("challenge_expired_description"), 14.0F);
  } else if (std::holds_alternative<NotFound>(state_)) {
    message_view(orsane_i18n::translate("challenge_not_found"), 16.0F,
                 orsane_i18n::translate("challenge_not_found_description"), 14.0F);
  } else if (const auto* loaded = std::get_if<Loaded>(&state_)) {
    // Held by its own reference: a click below may not replace the state under the page.
    const std::shared_ptr<const hs::GetChallengeResponse> challenge = loaded->challenge;
    // The page is taller than the card's body above its footer, at every
    // desktop scale: it scrolls in an area of its own, and keyboard or
    // controller focus on its button scrolls the button into view.
    const float height = std::max(64.0F * points(), ImGui::GetContentRegionAvail().y - footer_reserve() * points());
    // NavFlattened lets keyboard and controller focus move between the page and the footer as if
    // they were one window.
    ImGui::BeginChild("challenge_page", ImVec2(0.0F, height), false,
                      ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_NoBackground);
    const ImGuiWindow* area = ImGui::GetCurrentWindow();
    layout_->page = Rect{area->InnerClipRect.Min, area->InnerClipRect.Max};
    // The left stick scrolls the page wherever the focus is.
    controller_navigation::set_scroll_target(area->ID);
    challenge_page(app, *challenge);
    ImGui::EndChild();
  }
}

void ChallengeScreenGroup::challenge_page(ScreenFrame& app, const hs::GetChallengeResponse& challenge) {
  const float scale = points();
  const bool platform_matches = challenge.settings.platform == current_platform();
  space(4.0F);
  centred_label(orsane_i18n::translate("challenge_you_have_been_challenged"), 18.0F, kTitleGreen, true);
  space(12.0F);
  card([&] {
    space(4.0F);
    centred_label(challenge.creator_display_name, 22.0F, palette::kOrange, true);
    space(4.0F);
    centred_label(challenge.creator_gpu_name, 11.0F, kGrey);
    space(8.0F);
  });
  space(12.0F);
  centred_label(orsane_i18n::translate(platform_key(challenge.settings.platform)), 14.0F,
                platform_matches ? kTitleGreen : kWarningRed, true);
  space(6.0F);
  centred_label(win_condition_text(challenge.win_condition), 16.0F, palette::kOrange, true);
  space(4.0F);
  centred_label(
      std::string(renderer_word(challenge.settings.renderer)) + " " + std::string(mode_word(challenge.settings.mode)),
      10.0F, kGrey);
  space(6.0F);
  // clock_ is compared with the challenge's expiry time in seconds, while wait_clock_ serves the
  // reply deadline. It is read again in every frame, so the text counts down while the page is
  // open.
  centred_label(expiry_text(challenge.expires_at.seconds - clock_().seconds), 11.0F, kGrey);
  space(14.0F);
  centred_label(orsane_i18n::translate("challenge_beat_this_score"), 12.0F, kTitleGreen, true);
  space(6.0F);
  card([&] {
    space(12.0F);
    if (ImGui::BeginTable("challenge_scores", 3, ImGuiTableFlags_SizingStretchSame)) {
      for (std::size_t i = 0; i < kGrid.size(); ++i) {
        ImGui::TableNextColumn();
        const auto found = challenge.original_scores.values.find(kGrid[i]);
        // A category missing from the challenge is shown as 0, so the grid keeps its six cells.
        const std::uint32_t score = found == challenge.original_scores.values.end() ? 0 : found->second;
        centred_label(std::to_string(score), 18.0F, kTitleGreen, true);
        centred_label(score_display_name(kGrid[i]), 11.0F, kGrey);
        // Index 2 fills the last column of the first row. The spacer goes into all three columns,
        // and the loop ends in the last one, so that the next TableNextColumn starts the second
        // row.
        if (i == 2) {
          for (int column = 0; column < 3; ++column) {
            ImGui::TableSetColumnIndex(column);
            space(12.0F);
          }
        }
      }
      ImGui::EndTable();
    }
    space(12.0F);
  });
  space(16.0F);
  const auto centred_button = [&](std::string_view key) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(0.0F, (ImGui::GetContentRegionAvail().x - kButton.x * scale) * 0.5F));
    return primary_button(orsane_i18n::translate(key), kButton, true, accent_look());
  };
  // The platform is checked first: on a mismatch neither button appears, as signing in would not
  // make the challenge acceptable here.
  if (!platform_matches) {
    centred_label(orsane_i18n::translate(mismatch_key(challenge.settings.platform)), 11.0F, kWarningRed);
    layout_->mismatch = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  } else if (app.needs_sign_in || !app.access_token || !app.access_token().has_value()) {
    centred_label(orsane_i18n::translate("login_to_accept"), 11.0F, kGrey);
    space(8.0F);
    const ButtonResponse sign_in = centred_button("login");
    layout_->sign_in = sign_in.rect;
    if (sign_in.clicked && app.start_sign_in) app.start_sign_in();
  } else {
    const ButtonResponse accept = centred_button("challenge_accept_the_challenge");
    layout_->accept = accept.rect;
    if (accept.clicked && app.flow != nullptr) {
      orsane_app::AppEvent event = orsane_app::AppEvent::of(orsane_app::AppEventKind::AcceptChallenge);
      // The event carries its own record with the id and the settings, and posting it leaves the
      // next step to the flow.
      event.challenge = orsane_app::ChallengeRecord{challenge.challenge_id, challenge.settings};
      app.flow->post(std::move(event));
    }
  }
}

}  // namespace orsane_ui::challenge_screen_group
