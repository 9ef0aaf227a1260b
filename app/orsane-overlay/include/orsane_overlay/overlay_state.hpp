#pragma once
// The record the overlay server sends to the overlay page, one compact JSON
// text per message: idle, running or complete, tagged by its first member
// "state". The render thread builds a fresh one every frame
// (state_assembly.hpp); the server's WebSocket thread serialises it. Plain
// values, deep copies.
//
// JSON: members in the order of the tables below; an absent optional is null,
// never left out; floats are the shortest text of the 32-bit value with a
// fraction part ("60.0"), and a non-finite float is null.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <orsane_highscore_api/challenge.hpp>
#include <orsane_highscore_api/record_json.hpp>
#include <orsane_highscore_api/score_kind.hpp>

namespace orsane_overlay {

// The eight categories the overlay shows; the upscaling scores have none.
struct OverlayScores {
  std::optional<std::uint32_t> ray_tracing;
  std::optional<std::uint32_t> as_builds;
  std::optional<std::uint32_t> compute;
  std::optional<std::uint32_t> rasterization;
  std::optional<std::uint32_t> driver;
  std::optional<std::uint32_t> energy;
  std::optional<std::uint32_t> workgraphs;
  std::optional<std::uint32_t> nrc;

  // One lookup per member; a kind missing from the map gives null.
  static OverlayScores from(const orsane_highscore_api::Scores& scores);
  friend bool operator==(const OverlayScores&, const OverlayScores&) = default;
};

// The challenge the current run answers.
struct ChallengeInfo {
  std::string challenger_name;
  std::string challenger_gpu;
  OverlayScores challenger_scores;
  std::string win_condition;
  friend bool operator==(const ChallengeInfo&, const ChallengeInfo&) = default;
};

// One viewer's answer to the streamer's challenge; `outcome` is "won", "tied"
// or "lost", seen from the viewer.
struct RecentChallenger {
  std::string display_name;
  std::string gpu_name;
  std::string outcome;
  friend bool operator==(const RecentChallenger&, const RecentChallenger&) = default;
};

// The challenge the streamer created and how the viewers did against it.
struct StreamerChallenge {
  std::string challenge_id;
  std::string challenge_url;
  std::string your_gpu;
  OverlayScores your_scores;
  std::string win_condition;
  std::uint32_t total_responses = 0;
  std::uint32_t viewer_wins = 0;
  std::uint32_t viewer_losses = 0;
  std::uint32_t ties = 0;
  std::vector<RecentChallenger> recent_challengers;  // newest first, at most five
  friend bool operator==(const StreamerChallenge&, const StreamerChallenge&) = default;
};

struct IdleState {
  std::string gpu_name;
  std::string orsane_version;  // "major.minor"
  std::optional<StreamerChallenge> streamer_challenge;
  friend bool operator==(const IdleState&, const IdleState&) = default;
};

struct RunningState {
  std::string gpu_name;
  float frame_time_ms = 0.0F;
  float fps = 0.0F;
  float progress_percent = 0.0F;
  std::uint32_t elapsed_frames = 0;
  std::uint32_t total_frames = 0;
  // The hardware readings of one telemetry sample, each absent on its own.
  std::optional<float> gpu_usage_percent;
  std::optional<std::uint32_t> gpu_clock_mhz;
  std::optional<std::uint32_t> vram_clock_mhz;
  std::optional<float> gpu_power_watts;
  std::optional<float> board_power_watts;
  std::optional<std::uint32_t> voltage_mv;
  std::optional<std::uint32_t> vram_used_mb;
  std::optional<std::string> fan_speed;  // "1200 RPM" or "40%"
  std::optional<float> edge_temp_celsius;
  std::optional<float> hotspot_temp_celsius;
  std::optional<ChallengeInfo> challenge;
  std::optional<StreamerChallenge> streamer_challenge;
  friend bool operator==(const RunningState&, const RunningState&) = default;
};

struct CompleteState {
  std::string gpu_name;
  OverlayScores scores;
  std::optional<std::string> result_url;
  std::optional<ChallengeInfo> challenge;
  std::optional<StreamerChallenge> streamer_challenge;
  friend bool operator==(const CompleteState&, const CompleteState&) = default;
};

using OverlayState = std::variant<IdleState, RunningState, CompleteState>;

// The compact JSON text, "state" first.
std::string to_json(const OverlayState& state);

// "MostCategoriesWon", ..., or "SpecificCategory(Energy)" for a one-category rule.
std::string win_condition_text(const orsane_highscore_api::WinCondition& condition);

}  // namespace orsane_overlay

namespace orsane_highscore_api::record_json {

template <>
struct RecordTraits<orsane_overlay::OverlayScores> {
  using R = orsane_overlay::OverlayScores;
  static constexpr std::string_view name = "OverlayScores";
  static constexpr auto fields = std::make_tuple(
      field("ray_tracing", &R::ray_tracing), field("as_builds", &R::as_builds), field("compute", &R::compute),
      field("rasterization", &R::rasterization), field("driver", &R::driver), field("energy", &R::energy),
      field("workgraphs", &R::workgraphs), field("nrc", &R::nrc));
};

template <>
struct RecordTraits<orsane_overlay::ChallengeInfo> {
  using R = orsane_overlay::ChallengeInfo;
  static constexpr std::string_view name = "ChallengeInfo";
  static constexpr auto fields =
      std::make_tuple(field("challenger_name", &R::challenger_name), field("challenger_gpu", &R::challenger_gpu),
                      field("challenger_scores", &R::challenger_scores), field("win_condition", &R::win_condition));
};

template <>
struct RecordTraits<orsane_overlay::RecentChallenger> {
  using R = orsane_overlay::RecentChallenger;
  static constexpr std::string_view name = "RecentChallenger";
  static constexpr auto fields = std::make_tuple(field("display_name", &R::display_name),
                                                 field("gpu_name", &R::gpu_name), field("outcome", &R::outcome));
};

template <>
struct RecordTraits<orsane_overlay::StreamerChallenge> {
  using R = orsane_overlay::StreamerChallenge;
  static constexpr std::string_view name = "StreamerChallenge";
  static constexpr auto fields =
      std::make_tuple(field("challenge_id", &R::challenge_id), field("challenge_url", &R::challenge_url),
                      field("your_gpu", &R::your_gpu), field("your_scores", &R::your_scores),
                      field("win_condition", &R::win_condition), field("total_responses", &R::total_responses),
                      field("viewer_wins", &R::viewer_wins), field("viewer_losses", &R::viewer_losses),
                      field("ties", &R::ties), field("recent_challengers", &R::recent_challengers));
};

template <>
struct RecordTraits<orsane_overlay::IdleState> {
  using R = orsane_overlay::IdleState;
  static constexpr std::string_view name = "IdleState";
  static constexpr auto fields =
      std::make_tuple(field("gpu_name", &R::gpu_name), field("orsane_version", &R::orsane_version),
                      field("streamer_challenge", &R::streamer_challenge));
};

template <>
struct RecordTraits<orsane_overlay::RunningState> {
  using R = orsane_overlay::RunningState;
  static constexpr std::string_view name = "RunningState";
  static constexpr auto fields = std::make_tuple(
      field("gpu_name", &R::gpu_name), field("frame_time_ms", &R::frame_time_ms), field("fps", &R::fps),
      field("progress_percent", &R::progress_percent), field("elapsed_frames", &R::elapsed_frames),
      field("total_frames", &R::total_frames), field("gpu_usage_percent", &R::gpu_usage_percent),
      field("gpu_clock_mhz", &R::gpu_clock_mhz), field("vram_clock_mhz", &R::vram_clock_mhz),
      field("gpu_power_watts", &R::gpu_power_watts), field("board_power_watts", &R::board_power_watts),
      field("voltage_mv", &R::voltage_mv), field("vram_used_mb", &R::vram_used_mb), field("fan_speed", &R::fan_speed),
      field("edge_temp_celsius", &R::edge_temp_celsius), field("hotspot_temp_celsius", &R::hotspot_temp_celsius),
      field("challenge", &R::challenge), field("streamer_challenge", &R::streamer_challenge));
};

template <>
struct RecordTraits<orsane_overlay::CompleteState> {
  using R = orsane_overlay::CompleteState;
  static constexpr std::string_view name = "CompleteState";
  static constexpr auto fields =
      std::make_tuple(field("gpu_name", &R::gpu_name), field("scores", &R::scores), field("result_url", &R::result_url),
                      field("challenge", &R::challenge), field("streamer_challenge", &R::streamer_challenge));
};

}  // namespace orsane_highscore_api::record_json
