/*
 * Fetches the hall of fame as JSON and builds the addresses of its web pages. The fetch functions
 * send one GET through `get` and pass the body to a parser; the field readers throw at the first
 * mismatch and `read_json` turns that into an error text, so a caller gets a complete result or
 * none. Page links start from `website_base`, which checks the website setting on each call.
 */
#include "orsane_score_submission/hall_of_fame.hpp"

#include <nlohmann/json.hpp>

#include "orsane_score_submission/service.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_score_submission::hall_of_fame {

TAVIK_LOCAL_FEATURE_TOGGLE(api_url, "fbebc8cb9e79eaf8", "https://api.orsane.example");
TAVIK_LOCAL_FEATURE_TOGGLE(website_url, "d77ff6e0826f1837", "https://www.orsane.example");

namespace {

using nlohmann::json;

// Returns a reference into `object`, valid only while the parsed document lives. It reports
// problems by throwing, so it belongs inside a reader run by `read_json`, as do the helpers built
// on it.
const json& member(const json& object, const char* key) {
  if (!object.is_object()) throw std::runtime_error("expected an object");
  const auto found = object.find(key);
  if (found == object.end()) throw std::runtime_error(std::string("missing field `") + key + "`");
  return *found;
}

std::string text(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_string()) throw std::runtime_error(std::string("`") + key + "` is not a string");
  return value.get<std::string>();
}

std::uint64_t whole(const json& object, const char* key) {
  const json& value = member(object, key);
  // The parser stores only whole numbers from 0 up to the 64-bit limit as unsigned: 7 passes,
  // while -1, 7.0 and anything larger are refused.
  if (!value.is_number_unsigned()) throw std::runtime_error(std::string("`") + key + "` is not an unsigned integer");
  return value.get<std::uint64_t>();
}

std::vector<std::string> texts(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_array()) throw std::runtime_error(std::string("`") + key + "` is not an array");
  std::vector<std::string> out;
  for (const json& item : value) {
    if (!item.is_string()) throw std::runtime_error(std::string("`") + key + "` holds a non-string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

const json& array(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_array()) throw std::runtime_error(std::string("`") + key + "` is not an array");
  return value;
}

// The document is a temporary that ends with the return statement, so `read` must copy out what it
// keeps. Malformed JSON and a reader's exception both end in the catch below.
template <class Record, class Read>
std::expected<Record, std::string> read_json(std::string_view body, Read read) {
  try {
    return read(json::parse(body));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::string, std::string> get(const std::string& url) {
  HttpRequest request;
  request.method = HttpRequest::Method::Get;
  request.url = url;
  auto reply = send(request);
  if (!reply) return std::unexpected(error_text(reply.error()));
  return std::move(reply->body);
}

std::optional<std::string> website_base() {
  std::string base = website_url.get();
  constexpr std::string_view kScheme = "https://";
  // The size test also guards `host.front()` below, which needs at least one character.
  if (!base.starts_with(kScheme) || base.size() == kScheme.size()) return std::nullopt;
  const std::string_view host = std::string_view(base).substr(kScheme.size());
  // A "?" or "#" would swallow the path appended later, and text before an "@" would be a user
  // part, not the host. As the host cannot start with "/", trimming the trailing slashes below
  // stops before the scheme.
  if (host.front() == '/' || host.find_first_of("?#@\\ ") != std::string_view::npos) return std::nullopt;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace

std::expected<Metadata, std::string> parse_metadata(std::string_view body) {
  return read_json<Metadata>(body, [](const json& document) {
    Metadata metadata;
    for (const json& item : array(document, "score_info")) {
      metadata.score_info.push_back({text(item, "score"), text(item, "display_name")});
    }
    for (const json& item : array(document, "variants")) {
      metadata.variants.push_back(
          {text(item, "variant"), text(item, "display_name"), texts(item, "platforms"), texts(item, "scores")});
    }
    return metadata;
  });
}

std::expected<std::vector<Entry>, std::string> parse_board(std::string_view body) {
  return read_json<std::vector<Entry>>(body, [](const json& document) {
    if (!document.is_array()) throw std::runtime_error("expected an array of rows");
    std::vector<Entry> rows;
    for (const json& item : document) {
      // The empty braces hold the place of `country`, which comes before `username` in `Entry`.
      Entry entry{text(item, "oid"), whole(item, "rank"), whole(item, "score"), {}, text(item, "username")};
      // A missing country leaves the text empty, but one that is present and not a string, null
      // included, fails the whole board.
      if (item.contains("country")) entry.country = text(item, "country");
      rows.push_back(std::move(entry));
    }
    return rows;
  });
}

std::expected<Metadata, std::string> fetch_metadata() {
  auto body = get(api_url.get() + "/json/hall-of-fame-metadata");
  if (!body) return std::unexpected(std::move(body.error()));
  return parse_metadata(*body);
}

// A "/" inside a value becomes "%2F" and a space "%20", so no value can add a segment or a query
// parameter.
std::string board_path(std::string_view platform, std::string_view score, std::string_view variant) {
  return "/v2/show-results/" + percent_encode(platform) + "/" + percent_encode(score) +
         "?variant=" + percent_encode(variant) + "&page=1&limit=" + std::to_string(kBoardRows);
}

std::expected<std::vector<Entry>, std::string> fetch_board(std::string_view path) {
  // `path` must already be encoded, as `board_path` returns it; encoding it again would turn "%20"
  // into "%2520".
  auto body = get(api_url.get() + std::string(path));
  if (!body) return std::unexpected(std::move(body.error()));
  return parse_board(*body);
}

// The variant comes before the score here, while `board_path` takes the score first; all are
// string views, so swapped arguments still compile.
std::optional<std::string> board_page(std::string_view platform, std::string_view variant, std::string_view score) {
  auto base = website_base();
  if (!base) return std::nullopt;
  return *base + "/hall-of-fame?platform=" + percent_encode(platform) + "&variant=" + percent_encode(variant) +
         "&category=" + percent_encode(score);
}

std::optional<std::string> result_page(std::string_view oid) {
  auto base = website_base();
  if (!base) return std::nullopt;
  return *base + "/hall-of-fame-results?id=" + percent_encode(oid);
}

// The limit counts bytes before any are dropped: 1,024 bytes with 24 line breaks among them give
// 1,000.
std::string shown_body(std::string_view body) {
  std::string out;
  for (const char c : body.substr(0, kMaxErrorBody)) {
    // Where `char` is signed, bytes from 0x80 up would compare as negative and be dropped as
    // control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out += c;
  }
  return out;
}

std::string error_text(const HttpError& error) {
  std::string out = error.to_string();
  const std::optional<std::string>& body = error.reply_body();
  // Only an error status with a non-empty body gets the ": " and the body; other failures show the
  // client's text alone.
  if (error.kind() != HttpError::Kind::Status || !body || body->empty()) return out;
  return out + ": " + shown_body(*body);
}

}  // namespace orsane_score_submission::hall_of_fame
