/*
 * Sends the player's answer to a challenge, draws the verdict on it, and hands a newly created
 * challenge to the application. Repeated calls to submit_challenge_response start one worker, poll
 * it, and leave either a result or an error in the ChallengeResponse. result_window and
 * response_error_window each draw while their optional holds a value and empty it when the button
 * is clicked, which is what closes the window. The scores reach the screen as rows, one per
 * category, whose two bars share a common maximum.
 */
#include "orsane_ui/challenge_result.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "orsane_benchmark_run/benchmark.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/score_labels.hpp"
#include "orsane_ui/style.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_ui::score_screen_dialogs {

namespace {

constexpr std::string_view kVerdictLogTarget = "orsane::ui::score_screen_group::challenge";

constexpr ImU32 kYourColour = palette::kOrange;
constexpr ImU32 kTheirColour = palette::kDarkGreen;
constexpr ImU32 kSecondaryGrey = palette::rgb(0x545454);
constexpr ImU32 kVerdictRed = palette::rgb(0xCC3232);
constexpr ImU32 kTrack = palette::rgb(0xF0F0F0);
constexpr float kBarHeight = 14.0F;
// A number sits at the left end of its bar, so beyond this fill it is taken to lie on the bar's
// colour and is drawn white; at or below it, dark green is used to stay readable on the pale
// track.
constexpr float kNumberThreshold = 0.3F;
const ImVec2 kVerdictButton{180.0F, 40.0F};

// Undoes the sRGB curve for one channel in 0 to 1: a straight line near black and a power curve
// above it. to_srgb is the inverse, with the matching threshold on the linear side.
float to_linear(float srgb) { return srgb <= 0.04045F ? srgb / 12.92F : std::pow((srgb + 0.055F) / 1.055F, 2.4F); }

float to_srgb(float linear) {
  return linear <= 0.0031308F ? linear * 12.92F : 1.055F * std::pow(linear, 1.0F / 2.4F) - 0.055F;
}

// Reads the last item submitted, so it has to be called directly after the item whose rectangle is
// wanted.
Rect verdict_item_rect() { return Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

Rect verdict_window_rect() {
  const ImVec2 min = ImGui::GetWindowPos();
  return Rect{min, ImVec2(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight())};
}

void verdict_space(float height) { ImGui::Dummy(ImVec2(0, height * points())); }

// `draw` in a group moved right so that its width (measured last frame under `id`) is centred.
void verdict_centred(const char* id, const std::function<void()>& draw) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id);
  // The stored width is 0 the first time, so the group is drawn at the left for one frame and
  // centred from the next. With 300 available and a stored width of 100 it moves right by 100.
  const float width = storage->GetFloat(key, 0.0F);
  const float avail = ImGui::GetContentRegionAvail().x;
  if (width > 0.0F && width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5F);
  ImGui::BeginGroup();
  draw();
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so this is the width of everything that draw
  // submitted. A text that changes its width is centred correctly one frame later.
  storage->SetFloat(key, ImGui::GetItemRectSize().x);
}

// One bar of a comparison row `width` pixels wide, at the cursor.
Rect comparison_bar(float width, std::uint32_t score, const ComparisonBar& bar) {
  const float scale = points();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const Rect rect{at, ImVec2(at.x + width, at.y + kBarHeight * scale)};
  // Reserves the bar's space in the layout; the draw list calls below do not move the cursor.
  ImGui::Dummy(ImVec2(width, kBarHeight * scale));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(rect.min, rect.max, kTrack, 2.0F * scale);
  if (bar.fill > 0.0F) {
    // The fill is a fraction of the width: 0.25 of a 200 pixel bar colours 50 pixels, and the
    // track stays visible behind the rest.
    draw->AddRectFilled(rect.min, ImVec2(rect.min.x + width * bar.fill, rect.max.y), bar.colour, 2.0F * scale);
  }
  const std::string number = std::to_string(score);
  const float size = 10.0F * scale;
  // Centres the number's height in the bar: with the bar from 100 to 114 and a 10 pixel text, it
  // starts at 102.
  const ImVec2 text_at(rect.min.x + 4.0F * scale, (rect.min.y + rect.max.y - size) * 0.5F);
  draw->AddText(ImGui::GetFont(), size, text_at, bar.number, number.c_str());
  ImGui::LogRenderedText(&text_at, number.c_str());
  return rect;
}

// Lost leaves the switch and shares the final return, so a value outside the enumerators also
// yields a key. outcome_colour and outcome_name follow the same pattern.
std::string_view outcome_key(orsane_highscore_api::ChallengeOutcome outcome) {
  switch (outcome) {
    case orsane_highscore_api::ChallengeOutcome::Won: return "challenge_result_you_won";
    case orsane_highscore_api::ChallengeOutcome::Tied: return "challenge_result_tied";
    case orsane_highscore_api::ChallengeOutcome::Lost: break;
  }
  return "challenge_result_you_lost";
}

ImU32 outcome_colour(orsane_highscore_api::ChallengeOutcome outcome) {
  switch (outcome) {
    case orsane_highscore_api::ChallengeOutcome::Won: return palette::kOrange;
    case orsane_highscore_api::ChallengeOutcome::Tied: return palette::kDarkGreen;
    case orsane_highscore_api::ChallengeOutcome::Lost: break;
  }
  return kSecondaryGrey;
}

// Fixed English words for the log, independent of the language shown on screen.
std::string_view outcome_name(orsane_highscore_api::ChallengeOutcome outcome) {
  switch (outcome) {
    case orsane_highscore_api::ChallengeOutcome::Won: return "Won";
    case orsane_highscore_api::ChallengeOutcome::Tied: return "Tied";
    case orsane_highscore_api::ChallengeOutcome::Lost: break;
  }
  return "Lost";
}

}  // namespace

void submit_challenge_response(ChallengeResponse& response, orsane_app::ScreenFrame& app,
                               const std::optional<std::string>& score_id, std::chrono::steady_clock::time_point now) {
  // Nothing is marked as started until a token is there, so a call without one changes nothing and
  // a later call tries again. Once started is set, this response is not submitted a second time.
  if (!response.started && app.active_challenge_id && score_id && app.access_token) {
    if (std::optional<std::string> token = app.access_token()) {
      TAVIK_INFO(kVerdictLogTarget, "Submitting challenge response for challenge_id={}, score_id={}",
                 *app.active_challenge_id, *score_id);
      response.started = true;
      auto [sender, receiver] = tavik_foundation::channel<challenge_threads::ResponseReply>();
      // The deadline is counted from the same now that the poll below uses, so a reply cannot time
      // out in the call that starts the worker unless the limit is zero.
      response.awaiting.emplace(challenge_threads::AwaitedReply<challenge_threads::ResponseReply>{
          std::move(receiver), now + challenge_threads::worker_time_limit()});
      // The request takes its copy of the challenge id here, so this has to come before the reset
      // of active_challenge_id below.
      challenge_threads::start_response({std::move(*token), *app.active_challenge_id, *score_id}, std::move(sender));
      // The challenge stops being active as soon as it is sent, not when the reply arrives, so a
      // failed submission does not bring it back.
      app.active_challenge_id.reset();
      app.answering_challenge = false;
      if (app.clear_active_challenge) app.clear_active_challenge();
    }
  }
  if (!response.awaiting) return;
  auto polled = challenge_threads::poll_reply(*response.awaiting, now);
  if (!polled) return;
  // The reply has been moved into polled, so the wait can end here; later calls then return at the
  // check above and leave the result or error as it is.
  response.awaiting.reset();
  // The worker's own failure text, or why no reply came.
  challenge_threads::ResponseReply reply =
      polled->has_value() ? std::move(**polled) : challenge_threads::ResponseReply(std::unexpected(polled->error()));
  if (!reply) {
    TAVIK_ERROR(kVerdictLogTarget, "Failed to submit challenge response: {}", reply.error());
    response.error = std::move(reply.error());
    return;
  }
  TAVIK_INFO(kVerdictLogTarget, "Challenge response submitted successfully: {}", outcome_name(reply->outcome));
  response.result = std::move(*reply);
}

void offer_created_challenge(ChallengeResponse& response, const std::optional<CreatedChallenge>& created,
                             const orsane_highscore_api::WinCondition& condition,
                             const orsane_benchmark_run::FinishedBenchmark& run, orsane_app::ScreenFrame& app) {
  // offered is set just when there is a created challenge and a callback to receive it, so earlier
  // calls do not use up the single offer.
  if (response.offered || !created || !app.offer_created_challenge) return;
  response.offered = true;
  orsane_overlay::CreatedChallenge record;
  record.challenge_id = created->id;
  record.challenge_url = created->link;
  // Without a run record the challenge is still offered, with the scores and GPU name left at
  // their defaults.
  if (run.record) {
    record.scores = run.record->scores;
    record.gpu_name = run.record->data.driver_info.device_name;
  }
  record.win_condition = condition;
  app.offer_created_challenge(std::move(record));
}

// Scales the brightness in linear light and the alpha directly. With a factor of 0.4 a channel of
// 255 becomes 170, because 0.4 in linear light is about 0.665 in sRGB, while an alpha of 255
// becomes 102.
ImU32 fade_in_linear_light(ImU32 colour, float factor) {
  const auto channel = [&](int shift) {
    const float srgb = static_cast<float>((colour >> shift) & 0xFFU) / 255.0F;
    // Clamping before rounding keeps the value in 0 to 255, so a factor above 1 cannot spill into
    // the neighbouring channel's bits.
    return static_cast<ImU32>(std::lround(std::clamp(to_srgb(to_linear(srgb) * factor), 0.0F, 1.0F) * 255.0F));
  };
  const float alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFFU) / 255.0F;
  const auto faded_alpha = static_cast<ImU32>(std::lround(std::clamp(alpha * factor, 0.0F, 1.0F) * 255.0F));
  return (channel(IM_COL32_R_SHIFT) << IM_COL32_R_SHIFT) | (channel(IM_COL32_G_SHIFT) << IM_COL32_G_SHIFT) |
         (channel(IM_COL32_B_SHIFT) << IM_COL32_B_SHIFT) | (faded_alpha << IM_COL32_A_SHIFT);
}

// Fades the lower score's bar; on a tie both keep their full colour. For 800 against 200 with a
// maximum of 800 the fills are 1.0 and 0.25, so the first number is white and the second, on a
// faded bar, is dark green.
std::array<ComparisonBar, 2> comparison_bars(std::uint32_t yours, std::uint32_t theirs, float maximum,
                                             ImU32 your_colour, ImU32 their_colour) {
  constexpr float kFade = 0.4F;
  if (yours > theirs) their_colour = fade_in_linear_light(their_colour, kFade);
  if (yours < theirs) your_colour = fade_in_linear_light(your_colour, kFade);
  const auto bar = [&](std::uint32_t score, ImU32 colour) {
    // A maximum of 0 gives an empty bar instead of a division by zero, and a score above the
    // maximum fills the bar without running past it.
    const float fill = maximum > 0.0F ? std::min(static_cast<float>(score) / maximum, 1.0F) : 0.0F;
    return ComparisonBar{fill, colour, fill > kNumberThreshold ? palette::kWhite : palette::kDarkGreen};
  };
  return {bar(yours, your_colour), bar(theirs, their_colour)};
}

std::vector<ComparisonRow> comparison_rows(const SubmitChallengeResponseResult& result) {
  std::vector<ComparisonRow> rows;
  // The map's order is the category order.
  for (const auto& [category, yours] : result.your_scores.values) {
    const auto found = result.challenger_scores.values.find(category);
    // A category that the challenger's scores lack counts as 0. The rows follow your own scores,
    // so they decide which categories are listed.
    const std::uint32_t theirs = found == result.challenger_scores.values.end() ? 0 : found->second;
    const std::uint32_t larger = std::max(yours, theirs);
    // The larger score fills its bar completely. When both are 0 the maximum is 1, which leaves
    // both bars empty.
    rows.push_back({category, yours, theirs, larger == 0 ? 1.0F : static_cast<float>(larger)});
  }
  return rows;
}

std::string win_condition_line(const orsane_highscore_api::WinCondition& condition) {
  using Kind = orsane_highscore_api::WinCondition::Kind;
  switch (condition.kind()) {
    case Kind::MostCategoriesWon: return orsane_i18n::translate("win_condition.most_categories_won");
    case Kind::LowestEnergy: return orsane_i18n::translate("win_condition.lowest_energy");
    case Kind::HighestTotal: return orsane_i18n::translate("win_condition.highest_total");
    case Kind::LowestTotal: return orsane_i18n::translate("win_condition.lowest_total");
    case Kind::BeatAllCategories: return orsane_i18n::translate("win_condition.beat_all_categories");
    // The category's name is not part of this line; a caller that wants it has to check the
    // condition's category first.
    case Kind::SpecificCategory: break;
  }
  return orsane_i18n::translate("challenge_result_category_battle");
}

void participants_row(ImU32 your_colour, const SubmitChallengeResponseResult& result, ImU32 their_colour) {
  const float scale = points();
  const float left = ImGui::GetCursorPosX();
  const float right = left + ImGui::GetContentRegionAvail().x;
  const float top = ImGui::GetCursorPosY();
  const auto side = [&](std::string_view key, const std::string& gpu, ImU32 colour, bool at_right) {
    const std::string title = orsane_i18n::translate(key);
    const float title_width = ImGui::GetFont()->CalcTextSizeA(12.0F * scale, FLT_MAX, 0.0F, title.c_str()).x;
    const float gpu_width = ImGui::GetFont()->CalcTextSizeA(10.0F * scale, FLT_MAX, 0.0F, gpu.c_str()).x;
    // Both sides start again at the same top, and on the right each line is placed by its own
    // measured width, so title and GPU name both end at the right edge.
    ImGui::SetCursorPos(ImVec2(at_right ? right - title_width : left, top));
    bold_label(title, 12.0F, colour);
    ImGui::SetCursorPosX(at_right ? right - gpu_width : left);
    // An empty name keeps its line.
    sized_label(gpu.empty() ? std::string(" ") : gpu, 10.0F, kSecondaryGrey);
  };
  // The group makes both columns one item, so the layout goes on below them.
  ImGui::BeginGroup();
  side("challenge_result_you", result.your_gpu_name, your_colour, false);
  side("challenge_result_challenger", result.challenger_gpu_name, their_colour, true);
  ImGui::EndGroup();
}

std::optional<ResultWindowLayout> result_window(std::optional<SubmitChallengeResponseResult>& result, ImVec2 centre,
                                                bool take_focus) {
  if (!result) return std::nullopt;
  ResultWindowLayout layout;
  bool dismissed = false;
  styled_card(kResultWindowId, centre, kResultWindowSize, take_focus, [&] {
    layout.window = verdict_window_rect();
    const float scale = points();
    verdict_centred("result_title", [&] {
      bold_label(orsane_i18n::translate(outcome_key(result->outcome)), 28.0F, outcome_colour(result->outcome));
      // Taken inside the group, where the last item is still the title; after EndGroup it would be
      // the group.
      layout.title = verdict_item_rect();
    });
    verdict_space(4.0F);
    verdict_centred("result_condition",
                    [&] { sized_label(win_condition_line(result->win_condition), 12.0F, kSecondaryGrey); });
    verdict_space(16.0F);
    participants_row(kYourColour, *result, kTheirColour);
    verdict_space(12.0F);
    const float width = ImGui::GetContentRegionAvail().x;
    for (const ComparisonRow& row : comparison_rows(*result)) {
      sized_label(score_display_name(row.category), 10.0F, kSecondaryGrey);
      const auto bars = comparison_bars(row.yours, row.theirs, row.maximum, kYourColour, kTheirColour);
      StylePush tight;
      // Narrows the vertical spacing to one point so that the two bars of a category read as a
      // pair.
      tight.var(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1.0F * scale));
      const Rect mine = comparison_bar(width, row.yours, bars[0]);
      const Rect theirs = comparison_bar(width, row.theirs, bars[1]);
      layout.bars.push_back({mine, theirs});
      verdict_space(6.0F);
    }
    verdict_space(12.0F);
    verdict_centred("result_button", [&] {
      const ButtonResponse button =
          primary_button(orsane_i18n::translate("challenge_result_awesome"), kVerdictButton, true, accent_look());
      layout.button = button.rect;
      dismissed = button.clicked;
    });
  });
  // The reset waits until the card is finished, because the drawing code above reads *result
  // throughout. The layout is still returned for this last frame.
  if (dismissed) result.reset();
  return layout;
}

std::optional<ErrorWindowLayout> response_error_window(std::optional<std::string>& error, ImVec2 centre,
                                                       bool take_focus) {
  if (!error) return std::nullopt;
  ErrorWindowLayout layout;
  bool closed = false;
  styled_card(kResponseErrorWindowId, centre, kResponseErrorWindowSize, take_focus, [&] {
    layout.window = verdict_window_rect();
    bold_label(orsane_i18n::translate("challenge_submission_failed"), create_text_styles().heading, kVerdictRed);
    verdict_space(15.0F);
    // A wrap position of 0 wraps at the right edge of the window's content, so a long error text
    // grows downwards.
    ImGui::PushTextWrapPos(0.0F);
    ImGui::PushStyleColor(ImGuiCol_Text, palette::kDarkGreen);
    ImGui::TextUnformatted(error->c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    verdict_space(20.0F);
    const ButtonResponse close = primary_button(orsane_i18n::translate("close"), kVerdictButton, true, accent_look());
    layout.close = close.rect;
    closed = close.clicked;
  });
  // As with the result, the text is released after the drawing that reads it, and the next call
  // returns nothing.
  if (closed) error.reset();
  return layout;
}

}  // namespace orsane_ui::score_screen_dialogs
