#pragma once
// Records of the score service's listings: the benchmark metadata document and
// the rows of a hall-of-fame table. They are only ever read (object or
// positional array form, strictly); a failed read returns no partial record.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

struct ScoreInfo {
  std::string score;         // "score": the service's identifier of a score kind
  std::string display_name;  // "display_name"
};

struct VariantMetadata {
  std::string variant;                 // "variant"
  std::string display_name;            // "display_name"
  std::vector<std::string> platforms;  // "platforms": platform names as `platform_name` spells them
  std::vector<std::string> scores;     // "scores": score-kind identifiers
};

struct Metadata {
  std::vector<ScoreInfo> score_info;      // "score_info"
  std::vector<VariantMetadata> variants;  // "variants"
};

struct Entry {
  std::string oid;          // "oid"
  std::uint64_t rank = 0;   // "rank"
  std::uint64_t score = 0;  // "score"
  std::string country;      // "country"
  std::string username;     // "username"
};

// The hall-of-fame metadata document.
std::expected<Metadata, record_json::ReadError> read_hall_of_fame_metadata(std::string_view text);
// One top list: a JSON array of entries in the service's order.
std::expected<std::vector<Entry>, record_json::ReadError> read_hall_of_fame_entries(std::string_view text);

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct RecordTraits<ScoreInfo> {
  static constexpr std::string_view name = "ScoreInfo";
  static constexpr auto fields =
      std::make_tuple(field("score", &ScoreInfo::score), field("display_name", &ScoreInfo::display_name));
};

template <>
struct RecordTraits<VariantMetadata> {
  using V = VariantMetadata;
  static constexpr std::string_view name = "VariantMetadata";
  static constexpr auto fields = std::make_tuple(field("variant", &V::variant), field("display_name", &V::display_name),
                                                 field("platforms", &V::platforms), field("scores", &V::scores));
};

template <>
struct RecordTraits<Metadata> {
  static constexpr std::string_view name = "Metadata";
  static constexpr auto fields =
      std::make_tuple(field("score_info", &Metadata::score_info), field("variants", &Metadata::variants));
};

template <>
struct RecordTraits<Entry> {
  static constexpr std::string_view name = "Entry";
  // Rows of users without a country leave the key out; null is still refused.
  static constexpr auto fields =
      std::make_tuple(field("oid", &Entry::oid), field("rank", &Entry::rank), field("score", &Entry::score),
                      field("country", &Entry::country).or_default(), field("username", &Entry::username));
};

}  // namespace orsane_highscore_api::record_json

namespace orsane_highscore_api {

inline std::expected<Metadata, record_json::ReadError> read_hall_of_fame_metadata(std::string_view text) {
  return record_json::from_json<Metadata>(text);
}

inline std::expected<std::vector<Entry>, record_json::ReadError> read_hall_of_fame_entries(std::string_view text) {
  return record_json::from_json<std::vector<Entry>>(text);
}

}  // namespace orsane_highscore_api
