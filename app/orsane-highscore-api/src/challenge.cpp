/*
 * Keeps the rules for building a win condition and maps it, along with challenge durations and
 * outcomes, to JSON names. A condition's kind doubles as its index into one name table that both
 * write and read use, and a single kind carries a score category as payload.
 */
#include "orsane_highscore_api/challenge.hpp"

#include <tavik_foundation/panic.hpp>

namespace orsane_highscore_api {

WinCondition WinCondition::of(Kind kind) {
  TAVIK_ASSERT(kind != Kind::SpecificCategory, "a specific-category condition needs its category");
  // RayTracing is only filler for the category field; category() returns nullopt for every kind
  // built here, so it never shows.
  return WinCondition(kind, Score::RayTracing);
}

std::optional<Score> WinCondition::category() const {
  if (kind_ != Kind::SpecificCategory) return std::nullopt;
  return category_;
}

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

const std::array<EnumName<ChallengeDuration>, 6> EnumTraits<ChallengeDuration>::names{{
    {ChallengeDuration::ThirtyMinutes, "thirty_minutes"},
    {ChallengeDuration::OneHour, "one_hour"},
    {ChallengeDuration::TwentyFourHours, "twenty_four_hours"},
    {ChallengeDuration::FortyEightHours, "forty_eight_hours"},
    {ChallengeDuration::OneWeek, "one_week"},
    {ChallengeDuration::Forever, "forever"},
}};

const std::array<EnumName<ChallengeOutcome>, 3> EnumTraits<ChallengeOutcome>::names{{
    {ChallengeOutcome::Won, "won"},
    {ChallengeOutcome::Lost, "lost"},
    {ChallengeOutcome::Tied, "tied"},
}};

namespace {

// In the order of `WinCondition::Kind`.
constexpr std::array<std::string_view, 6> kWinConditionNames{
    "most_categories_won", "lowest_energy", "highest_total", "lowest_total", "beat_all_categories", "specific_category",
};

}  // namespace

void Codec<WinCondition>::write(Writer& w, const WinCondition& value) {
  // The enum value indexes the table directly, so reordering either one alone would write wrong
  // names.
  const std::string_view name = kWinConditionNames[static_cast<std::size_t>(value.kind())];
  // A category turns the text into an object such as {"specific_category":"Energy"}; other kinds
  // are a bare string such as "highest_total".
  if (const std::optional<Score> category = value.category()) {
    w.begin_object();
    w.key(name);
    write_value(w, *category);
    w.end_object();
    return;
  }
  w.string(name);
}

WinCondition Codec<WinCondition>::read(Reader& r) {
  const VariantHead head = r.read_variant_head(kWinConditionNames);
  const auto kind = static_cast<WinCondition::Kind>(head.index);
  // This kind takes its own path because of() asserts against it.
  if (kind == WinCondition::Kind::SpecificCategory) {
    Reader::require_payload(head);
    const Score category = read_value<Score>(r);
    r.end_variant(head);
    return WinCondition::specific_category(category);
  }
  r.read_unit_payload(head);
  r.end_variant(head);
  return WinCondition::of(kind);
}

}  // namespace orsane_highscore_api::record_json
