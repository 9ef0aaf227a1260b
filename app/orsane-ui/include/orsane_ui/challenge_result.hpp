#pragma once
// The answer to an accepted challenge: the score screen sends the finished
// run's score id as the challenge's response once the service has stored the
// run, collects the verdict, and shows it (or why it failed) in a window over
// its page; the window of the verdict compares both sides' scores category
// by category as two bars. It also hands the overlay the challenge created
// from the last run.
//
// Render thread only.

#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orsane_app/screens.hpp"
#include "orsane_ui/challenge_dialog.hpp"
#include "orsane_ui/challenge_threads.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui::score_screen_dialogs {

using orsane_highscore_api::Score;
using orsane_highscore_api::SubmitChallengeResponseResult;

inline const ImVec2 kResponseErrorWindowSize{420.0F, 300.0F};
inline const ImVec2 kResultWindowSize{420.0F, 580.0F};
inline constexpr const char* kResponseErrorWindowId = "challenge_response_error_window";
inline constexpr const char* kResultWindowId = "challenge_result_window";

// What one visit of the score screen keeps of the answer.
struct ChallengeResponse {
  bool started = false;  // sent during this visit; never twice
  std::optional<challenge_threads::AwaitedReply<challenge_threads::ResponseReply>> awaiting;
  std::optional<SubmitChallengeResponseResult> result;  // shown until dismissed
  std::optional<std::string> error;                     // shown until closed
  bool offered = false;                                 // the created challenge went to the overlay during this visit
};

// Once a visit, when the user created a challenge (`created`, won by
// `condition`): the overlay is offered it with the run's scores and GPU
// name; the application keeps the first it was offered.
void offer_created_challenge(ChallengeResponse& response, const std::optional<CreatedChallenge>& created,
                             const orsane_highscore_api::WinCondition& condition,
                             const orsane_benchmark_run::FinishedBenchmark& run, orsane_app::ScreenFrame& app);

// Once a frame on every interface mode, in this order: sends the response
// when a challenge is being answered, the user is signed in and the run has
// its score id (then forgets the application's accepted challenge, so no
// later run answers it); takes the worker's reply (a worker that ended
// silently or outlived its time becomes the error).
void submit_challenge_response(ChallengeResponse& response, orsane_app::ScreenFrame& app,
                               const std::optional<std::string>& score_id,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// `colour` at `factor` of its strength in linear light: red, green and blue
// taken from sRGB to linear, those and the alpha multiplied, back to sRGB
// with rounding (a premultiplied colour).
ImU32 fade_in_linear_light(ImU32 colour, float factor);

// One side's bar of a comparison row: how much of the width it fills, its
// colour (faded when it is the lower score), and its number's colour (white
// once the bar is filled above 0.3, else dark green).
struct ComparisonBar {
  float fill = 0.0F;
  ImU32 colour = 0;
  ImU32 number = 0;
  friend bool operator==(const ComparisonBar&, const ComparisonBar&) = default;
};
// The user's bar, then the challenger's.
std::array<ComparisonBar, 2> comparison_bars(std::uint32_t yours, std::uint32_t theirs, float maximum,
                                             ImU32 your_colour, ImU32 their_colour);

// A category row of the verdict: the user's and the challenger's score (0
// when the challenger has none) and the scale (the larger, or 1 when both are 0).
struct ComparisonRow {
  Score category = Score::RayTracing;
  std::uint32_t yours = 0;
  std::uint32_t theirs = 0;
  float maximum = 1.0F;
  friend bool operator==(const ComparisonRow&, const ComparisonRow&) = default;
};
// In category order, only the categories the user has a score in.
std::vector<ComparisonRow> comparison_rows(const SubmitChallengeResponseResult& result);

// The line under the outcome: the win condition's name, or "Category Battle"
// for a challenge won on one category.
std::string win_condition_line(const orsane_highscore_api::WinCondition& condition);

// "You" with the user's GPU on the left, "Challenger" with theirs at the right end.
void participants_row(ImU32 your_colour, const SubmitChallengeResponseResult& result, ImU32 their_colour);

// Where the verdict's window drew its parts, in pixels.
struct ResultWindowLayout {
  Rect window;
  Rect title;
  std::vector<std::array<Rect, 2>> bars;  // per row: the user's bar, the challenger's
  Rect button;
};
// While `result` holds a verdict: the 420 × 580 card centred on `centre`
// with the outcome, the participants, a row per category and "Awesome!",
// whose press empties `result` after the frame's drawing.
std::optional<ResultWindowLayout> result_window(std::optional<SubmitChallengeResponseResult>& result, ImVec2 centre,
                                                bool take_focus);

// While `error` holds a text: the 420 × 300 card with the failure and Close,
// whose press empties it.
struct ErrorWindowLayout {
  Rect window;
  Rect close;
};
std::optional<ErrorWindowLayout> response_error_window(std::optional<std::string>& error, ImVec2 centre,
                                                       bool take_focus);

}  // namespace orsane_ui::score_screen_dialogs
