#pragma once
// Records of the score service's listings: the benchmark metadata document and
// the rows of a hall-of-fame table. They are only ever read, by member name
// (the readers live with the score service's record encoding).

#include <cstdint>
#include <string>
#include <vector>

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
  std::string oid;       // "oid"
  std::uint64_t rank = 0;   // "rank"
  std::uint64_t score = 0;  // "score"
  std::string country;   // "country"
  std::string username;  // "username"
};

}  // namespace orsane_highscore_api
