/*
 * Converts score maps and win conditions into the overlay's own records and text, and writes an
 * overlay state as one JSON object. The JSON path visits the state variant, picks a tag for the
 * alternative it holds, then walks that record's field table. Key names and their order therefore
 * come from the record's traits, not from this code.
 */
#include "orsane_overlay/overlay_state.hpp"

#include <string_view>
#include <tuple>
#include <type_traits>

namespace orsane_overlay {

namespace hs = orsane_highscore_api;
namespace rj = orsane_highscore_api::record_json;

OverlayScores OverlayScores::from(const hs::Scores& scores) {
  // A category missing from the map becomes nullopt, which keeps "no score" distinct from a score
  // of 0.
  const auto lookup = [&](hs::Score kind) -> std::optional<std::uint32_t> {
    const auto found = scores.values.find(kind);
    if (found == scores.values.end()) return std::nullopt;
    return found->second;
  };
  return OverlayScores{
      .ray_tracing = lookup(hs::Score::RayTracing),
      .as_builds = lookup(hs::Score::AccelerationStructureBuilds),
      .compute = lookup(hs::Score::Compute),
      .rasterization = lookup(hs::Score::Rasterization),
      .driver = lookup(hs::Score::Driver),
      .energy = lookup(hs::Score::Energy),
      .workgraphs = lookup(hs::Score::Workgraphs),
      .nrc = lookup(hs::Score::Nrc),
  };
}

std::string win_condition_text(const hs::WinCondition& condition) {
  using Kind = hs::WinCondition::Kind;
  switch (condition.kind()) {
    case Kind::MostCategoriesWon: return "MostCategoriesWon";
    case Kind::LowestEnergy: return "LowestEnergy";
    case Kind::HighestTotal: return "HighestTotal";
    case Kind::LowestTotal: return "LowestTotal";
    case Kind::BeatAllCategories: return "BeatAllCategories";
    // This kind leaves the switch because its text also needs the category, which is appended
    // below.
    case Kind::SpecificCategory: break;
  }
  // A condition that carries no category is written as if it named ray tracing.
  const hs::Score category = condition.category().value_or(hs::Score::RayTracing);
  return "SpecificCategory(" + std::string(rj::Codec<hs::Score>::name_of(category)) + ")";
}

namespace {

// The record's members after the tag, in the order of its field table.
template <class State>
void write_tagged(rj::Writer& writer, std::string_view tag, const State& state) {
  writer.begin_object();
  writer.key("state");
  writer.string(tag);
  // The fold over the comma operator runs left to right, so every key is written directly before
  // its own value.
  std::apply(
      [&](const auto&... fields) { ((writer.key(fields.name), rj::write_value(writer, state.*(fields.member))), ...); },
      rj::RecordTraits<State>::fields);
  writer.end_object();
}

}  // namespace

std::string to_json(const OverlayState& state) {
  rj::Writer writer;
  std::visit(
      [&](const auto& value) {
        using State = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<State, IdleState>) {
          write_tagged(writer, "idle", value);
        } else if constexpr (std::is_same_v<State, RunningState>) {
          write_tagged(writer, "running", value);
        } else {
          // Whatever is neither idle nor running lands here, so a new alternative in the variant
          // needs its own branch above or it is tagged "complete".
          write_tagged(writer, "complete", value);
        }
      },
      state);
  return writer.take();
}

}  // namespace orsane_overlay
