/*
 * Pairs each challenge request and reply struct with a table of JSON keys and member pointers,
 * from which the record codec writes and reads it. Nested values such as settings, scores and
 * times go through the traits or codecs of their own types, so a table names only its direct
 * members. `WinCondition` is the one class with private state, and both a request and the replies
 * carry it, so it has a hand-written codec in place of a table. A new member needs an entry in its
 * table as well, or it stays out of the JSON.
 */
#pragma once
// The records of the score service's challenge calls: the two request bodies
// the client writes (create, answer), the three replies it reads, and the
// challenge vocabulary (win condition, duration, outcome). Requests are written
// as compact JSON in field order; replies are read strictly (every reply field
// is required except the two defaults of `ChallengeSettings`). Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orsane_highscore_api/date_time.hpp"
#include "orsane_highscore_api/graphics_settings.hpp"
#include "orsane_highscore_api/names.hpp"
#include "orsane_highscore_api/record_json.hpp"
#include "orsane_highscore_api/score_kind.hpp"

namespace orsane_highscore_api {

// The rule that decides a challenge. Only `SpecificCategory` carries data: the
// score category that decides.
class WinCondition {
 public:
  enum class Kind : std::uint8_t {
    MostCategoriesWon,
    LowestEnergy,
    HighestTotal,
    LowestTotal,
    BeatAllCategories,
    SpecificCategory,
  };

  // Gives `MostCategoriesWon`, which is also what settings hold when their JSON has no
  // "win_condition".
  constexpr WinCondition() = default;
  // Any kind but `SpecificCategory`, which needs its category.
  static WinCondition of(Kind kind);
  // The only way for outside code to pair a kind with a category of its choice, since the
  // two-argument constructor is private. For example, `specific_category(Score::RayTracing)` still
  // differs from a default condition, because the kinds differ although both store `RayTracing`.
  static constexpr WinCondition specific_category(Score category) {
    return WinCondition(Kind::SpecificCategory, category);
  }

  Kind kind() const { return kind_; }
  // The deciding category of a `SpecificCategory` condition, else nothing.
  std::optional<Score> category() const;

  // Compares the stored category for every kind, including those that do not use it.
  friend bool operator==(const WinCondition&, const WinCondition&) = default;

 private:
  constexpr WinCondition(Kind kind, Score category) : kind_(kind), category_(category) {}

  Kind kind_ = Kind::MostCategoriesWon;
  // The fixed filler keeps equality meaningful: two `LowestEnergy` conditions holding different
  // leftover categories would compare unequal although they state the same rule.
  Score category_ = Score::RayTracing;  // kept at RayTracing unless the kind carries a category
};

enum class ChallengeDuration : std::uint8_t {
  ThirtyMinutes,
  OneHour,
  TwentyFourHours,
  FortyEightHours,
  OneWeek,
  Forever,
};

enum class ChallengeOutcome : std::uint8_t { Won, Lost, Tied };

struct CreateChallengeRequest {
  std::string score_id;  // submission id of the score that becomes the challenge
  WinCondition win_condition;
  // Applies only to a request built in code that leaves the duration alone; the field table gives
  // the key no default.
  ChallengeDuration duration = ChallengeDuration::OneWeek;
};

struct SubmitChallengeResponseRequest {
  std::string score_id;  // submission id of the answering score
};

struct CreateChallengeResponse {
  std::string challenge_id;
  std::string challenge_url;
  UtcDateTime expires_at;
  friend bool operator==(const CreateChallengeResponse&, const CreateChallengeResponse&) = default;
};

struct ChallengeSettings {
  RendererKind renderer = RendererKind::RayTracing;
  RenderMode mode = RenderMode::Inline;
  RunKind kind = RunKind::Official;
  GraphicsSettings graphics;
  // Has the same type as `platform`, so the compiler cannot catch the two being swapped in a
  // positional initializer.
  Platform run_type = Platform::Desktop;
  Platform platform = Platform::Desktop;
  std::pair<std::uint32_t, std::uint32_t> render_resolution{};  // width, height in pixels
  // Compared exactly by the defaulted equality, without a tolerance.
  float render_resolution_scale = 1.0F;
  BenchmarkSpeed benchmark_speed = BenchmarkSpeed::One;
  WinCondition win_condition;
  std::optional<BenchmarkKind> variant;
  friend bool operator==(const ChallengeSettings&, const ChallengeSettings&) = default;
};

struct ChallengeResponsePublic {
  std::string display_name;
  std::string gpu_name;
  Scores scores;
  std::uint8_t categories_won = 0;
  UtcDateTime submitted_at;
  friend bool operator==(const ChallengeResponsePublic&, const ChallengeResponsePublic&) = default;
};

struct GetChallengeResponse {
  std::string challenge_id;
  std::string creator_display_name;
  std::string creator_gpu_name;
  ChallengeSettings settings;
  // Read separately from `settings.win_condition`, and the two may differ. With "lowest_energy"
  // here and no such key inside "settings", this one is `LowestEnergy` while the nested one is
  // `MostCategoriesWon`.
  WinCondition win_condition;
  Scores original_scores;
  UtcDateTime created_at;
  UtcDateTime expires_at;
  std::vector<ChallengeResponsePublic> responses;
  // Taken from the reply as sent; nothing here derives it from `expires_at`.
  bool is_expired = false;
  friend bool operator==(const GetChallengeResponse&, const GetChallengeResponse&) = default;
};

struct SubmitChallengeResponseResult {
  // `Lost` is just the starting value of an object built in code; a reply has to name its outcome.
  ChallengeOutcome outcome = ChallengeOutcome::Lost;
  WinCondition win_condition;
  std::uint8_t categories_won = 0;
  Scores your_scores;
  Scores challenger_scores;
  std::string your_gpu_name;
  std::string challenger_gpu_name;
  friend bool operator==(const SubmitChallengeResponseResult&, const SubmitChallengeResponseResult&) = default;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct EnumTraits<ChallengeDuration> {
  // The size is part of the type, so a new duration needs this count and the table's definition
  // changed together.
  static const std::array<EnumName<ChallengeDuration>, 6> names;
};

template <>
struct EnumTraits<ChallengeOutcome> {
  static const std::array<EnumName<ChallengeOutcome>, 3> names;
};

// "lowest_energy" or {"specific_category":"Energy"}; a bare "specific_category" is refused.
template <>
struct Codec<WinCondition> {
  // The private members rule out a field table, whose member pointers could not name them from
  // outside the class.
  static void write(Writer& w, const WinCondition& value);
  // The codec is not a friend of `WinCondition`, so it has to build its result through the public
  // ways, which keep kind and category paired.
  static WinCondition read(Reader& r);
};

template <>
struct RecordTraits<CreateChallengeRequest> {
  using R = CreateChallengeRequest;
  static constexpr std::string_view name = "CreateChallengeRequest";
  // The order of the entries sets the order of the keys in the request body.
  static constexpr auto fields = std::make_tuple(
      field("score_id", &R::score_id), field("win_condition", &R::win_condition), field("duration", &R::duration));
};

template <>
struct RecordTraits<SubmitChallengeResponseRequest> {
  static constexpr std::string_view name = "SubmitChallengeResponseRequest";
  static constexpr auto fields = std::make_tuple(field("score_id", &SubmitChallengeResponseRequest::score_id));
};

template <>
struct RecordTraits<CreateChallengeResponse> {
  using R = CreateChallengeResponse;
  static constexpr std::string_view name = "CreateChallengeResponse";
  static constexpr auto fields =
      std::make_tuple(field("challenge_id", &R::challenge_id), field("challenge_url", &R::challenge_url),
                      field("expires_at", &R::expires_at));
};

template <>
struct RecordTraits<ChallengeSettings> {
  using R = ChallengeSettings;
  static constexpr std::string_view name = "ChallengeSettings";
  // `or_default` is what lets a key be missing. `variant` carries it too, although its type is
  // already optional; when the key is absent it stays empty. The other nine keys must be present.
  static constexpr auto fields = std::make_tuple(
      field("renderer", &R::renderer), field("mode", &R::mode), field("kind", &R::kind),
      field("graphics", &R::graphics), field("run_type", &R::run_type), field("platform", &R::platform),
      field("render_resolution", &R::render_resolution), field("render_resolution_scale", &R::render_resolution_scale),
      field("benchmark_speed", &R::benchmark_speed), field("win_condition", &R::win_condition).or_default(),
      field("variant", &R::variant).or_default());
};

template <>
struct RecordTraits<ChallengeResponsePublic> {
  using R = ChallengeResponsePublic;
  static constexpr std::string_view name = "ChallengeResponsePublic";
  static constexpr auto fields = std::make_tuple(
      field("display_name", &R::display_name), field("gpu_name", &R::gpu_name), field("scores", &R::scores),
      field("categories_won", &R::categories_won), field("submitted_at", &R::submitted_at));
};

template <>
struct RecordTraits<GetChallengeResponse> {
  using R = GetChallengeResponse;
  static constexpr std::string_view name = "GetChallengeResponse";
  // No entry has a default, so a challenge nobody has answered still needs its "responses" key.
  static constexpr auto fields =
      std::make_tuple(field("challenge_id", &R::challenge_id), field("creator_display_name", &R::creator_display_name),
                      field("creator_gpu_name", &R::creator_gpu_name), field("settings", &R::settings),
                      field("win_condition", &R::win_condition), field("original_scores", &R::original_scores),
                      field("created_at", &R::created_at), field("expires_at", &R::expires_at),
                      field("responses", &R::responses), field("is_expired", &R::is_expired));
};

template <>
struct RecordTraits<SubmitChallengeResponseResult> {
  using R = SubmitChallengeResponseResult;
  static constexpr std::string_view name = "SubmitChallengeResponseResult";
  // The `your_` and `challenger_` members share their types, so a key tied to the wrong side would
  // compile and silently swap the two players' results.
  static constexpr auto fields =
      std::make_tuple(field("outcome", &R::outcome), field("win_condition", &R::win_condition),
                      field("categories_won", &R::categories_won), field("your_scores", &R::your_scores),
                      field("challenger_scores", &R::challenger_scores), field("your_gpu_name", &R::your_gpu_name),
                      field("challenger_gpu_name", &R::challenger_gpu_name));
};

}  // namespace orsane_highscore_api::record_json
