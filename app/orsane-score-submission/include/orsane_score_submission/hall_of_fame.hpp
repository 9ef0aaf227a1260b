#pragma once
// The score service's hall of fame, read through the client's request rules
// (https or loopback only, no redirects, the reply cap): the metadata that
// names the ranked categories and the benchmark variants, and the top rows of
// one category. Values from the service enter request paths and web addresses
// percent-encoded; web addresses are only made on an https website. Errors
// are display texts, with at most 1 KiB of a reply body and no control
// characters. Stateless apart from the two settings; any thread may call.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tavik_feature_toggles/development_feature_toggle.hpp>

#include "orsane_score_submission/http.hpp"

namespace orsane_score_submission::hall_of_fame {

// The public API the hall of fame reads (scheme and host, no trailing slash).
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> api_url;  // fbebc8cb9e79eaf8
// The product website the hall-of-fame pages open on.
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> website_url;  // d77ff6e0826f1837

inline constexpr std::size_t kBoardRows = 4;
inline constexpr std::size_t kMaxErrorBody = 1024;

struct ScoreInfo {
  std::string score;  // the category key, a score kind's name such as "RayTracing"
  std::string display_name;
};

struct VariantMetadata {
  std::string variant;
  std::string display_name;
  std::vector<std::string> platforms;
  std::vector<std::string> scores;
};

struct Metadata {
  std::vector<ScoreInfo> score_info;
  std::vector<VariantMetadata> variants;
};

struct Entry {
  std::string oid;
  std::uint64_t rank = 0;
  std::uint64_t score = 0;
  std::string country;  // a flag emoji; empty when the service sent none
  std::string username;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Readers of the two answers; keys not named are ignored, a missing key or a
// value of another type (a negative or fractional rank or score) is an error.
std::expected<Metadata, std::string> parse_metadata(std::string_view body);
std::expected<std::vector<Entry>, std::string> parse_board(std::string_view body);

// GET "<api>/json/hall-of-fame-metadata".
std::expected<Metadata, std::string> fetch_metadata();

// "/v2/show-results/<platform>/<score>?variant=<variant>&page=1&limit=4",
// each value percent-encoded.
std::string board_path(std::string_view platform, std::string_view score, std::string_view variant);
// GET "<api>" + `path`.
std::expected<std::vector<Entry>, std::string> fetch_board(std::string_view path);

// "<website>/hall-of-fame?platform=..&variant=..&category=.." and
// "<website>/hall-of-fame-results?id=..", values percent-encoded; nothing
// when the website setting is not an https address with a host.
std::optional<std::string> board_page(std::string_view platform, std::string_view variant, std::string_view score);
std::optional<std::string> result_page(std::string_view oid);

// The failure's text: the client's own, and for an error status at most
// `kMaxErrorBody` bytes of the body with control characters dropped.
std::string error_text(const HttpError& error);

// What a failure's text shows of a body from the service: its first
// `kMaxErrorBody` bytes with control characters dropped.
std::string shown_body(std::string_view body);

}  // namespace orsane_score_submission::hall_of_fame
