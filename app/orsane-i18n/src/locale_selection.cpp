/*
 * Turns the user's locale settings and the available codes into language tags and picks the best
 * pair. Environment values are first rewritten from POSIX form, then both lists go through the
 * same parser, which normalises case so that subtags can be compared as plain strings. The order
 * of the user's languages decides first; the score only ranks candidates of one language. Codes
 * that do not parse are skipped on either side.
 */
#include "orsane_i18n/locale_selection.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "tavik_foundation/log.hpp"

namespace orsane_i18n {
namespace {

constexpr std::string_view kLogTarget = "orsane_i18n";

// The cast matters because the ctype functions are undefined for negative `char` values, which
// bytes above 127 can be. Empty text passes, so callers must check the length themselves.
bool all_of(std::string_view text, int (*predicate)(int)) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return predicate(static_cast<unsigned char>(c)) != 0; });
}
bool is_alpha(std::string_view text) { return all_of(text, &std::isalpha); }
bool is_digit(std::string_view text) { return all_of(text, &std::isdigit); }
bool is_alnum(std::string_view text) { return all_of(text, &std::isalnum); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string title(std::string_view text) {
  std::string out = lower(text);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Always returns at least one part, so `parts[0]` exists even for empty text. Doubled, leading or
// trailing dashes give empty parts, which the tag parser rejects.
std::vector<std::string_view> split_subtags(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t dash = text.find('-', at);
    parts.push_back(text.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at));
    if (dash == std::string_view::npos) return parts;
    at = dash + 1;
  }
}

bool is_variant(std::string_view s) {
  return is_alnum(s) &&
         ((s.size() >= 5 && s.size() <= 8) || (s.size() == 4 && std::isdigit(static_cast<unsigned char>(s[0]))));
}

// Each weight exceeds the sum of all smaller ones (32+16+8+4+2 is 62, below 64), so a more
// important subtag cannot be outvoted. For "zh-Hant-TW", the candidate "zh-Hant" scores 32 and
// "zh-TW" scores 16. Subtags that only the candidate has cost nothing, and the language is not
// scored because the caller has already required it to be equal.
int match_score(const LanguageTag& detected, const LanguageTag& candidate) {
  int score = 0;
  if (!detected.extended_languages.empty() && detected.extended_languages == candidate.extended_languages) score += 64;
  if (!detected.script.empty() && detected.script == candidate.script) score += 32;
  if (!detected.region.empty() && detected.region == candidate.region) score += 16;
  if (!detected.variants.empty() && detected.variants == candidate.variants) score += 8;
  if (!detected.extensions.empty() && detected.extensions == candidate.extensions) score += 4;
  if (!detected.private_use.empty() && detected.private_use == candidate.private_use) score += 2;
  return score;
}

// "it_CH.UTF-8@euro" -> "it-CH"; "C" and "POSIX" are no language.
std::optional<std::string> posix_locale_to_tag(std::string_view value) {
  // Cutting before the comparison makes "C.UTF-8" count as "C" too.
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  std::string tag(value);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

std::optional<LanguageTag> parse_language_tag(std::string_view text) {
  const std::vector<std::string_view> parts = split_subtags(text);
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 8 || !is_alnum(part)) return std::nullopt;
  }
  LanguageTag tag;
  std::size_t i = 0;
  // Expects `i` at the "x" and takes everything after it, so nothing can follow a private-use
  // part. Fails when the "x" is the last subtag.
  const auto take_private_use = [&]() -> bool {
    if (i + 1 >= parts.size()) return false;
    std::vector<std::string> rest;
    for (++i; i < parts.size(); ++i) rest.push_back(lower(parts[i]));
    tag.private_use = fmt::format("{}", fmt::join(rest, "-"));
    return true;
  };
  if (lower(parts[0]) == "x") return take_private_use() ? std::optional(tag) : std::nullopt;
  // Two or three letters, or five to eight for registered languages; four are reserved.
  if (!is_alpha(parts[0]) || parts[0].size() < 2 || parts[0].size() == 4) return std::nullopt;
  tag.language = lower(parts[i++]);
  // From here on subtags are recognised by position, length and character class, so the order of
  // these steps is the grammar. "zh-yue-hk" gives the language "zh", the extended language "yue"
  // and the region "HK"; a three-digit region such as "419" is not taken here because it has no
  // letters.
  while (tag.language.size() <= 3 && tag.extended_languages.size() < 3 && i < parts.size() && parts[i].size() == 3 &&
         is_alpha(parts[i])) {
    tag.extended_languages.push_back(lower(parts[i++]));
  }
  if (i < parts.size() && parts[i].size() == 4 && is_alpha(parts[i])) tag.script = title(parts[i++]);
  if (i < parts.size() &&
      ((parts[i].size() == 2 && is_alpha(parts[i])) || (parts[i].size() == 3 && is_digit(parts[i])))) {
    tag.region = upper(parts[i++]);
  }
  while (i < parts.size() && is_variant(parts[i])) tag.variants.push_back(lower(parts[i++]));
  // A singleton collects the longer subtags up to the next single character: "de-u-co-phonebk"
  // gives the extension "u-co-phonebk". A singleton with nothing after it makes the whole tag
  // invalid.
  while (i < parts.size() && parts[i].size() == 1 && lower(parts[i]) != "x") {
    std::string extension = lower(parts[i++]);
    const std::size_t start = i;
    while (i < parts.size() && parts[i].size() >= 2) extension += "-" + lower(parts[i++]);
    if (i == start) return std::nullopt;
    tag.extensions.push_back(std::move(extension));
  }
  if (i < parts.size() && lower(parts[i]) == "x" && !take_private_use()) return std::nullopt;
  // Anything no step accepted is an error: in "en-US-GB" the "GB" is left over.
  if (i != parts.size()) return std::nullopt;
  return tag;
}

std::vector<std::string> detected_locales() {
  std::vector<std::string> detected;
  if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != '\0') {
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      if (auto tag = posix_locale_to_tag(rest.substr(0, colon))) detected.push_back(std::move(*tag));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  } else {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') continue;
      if (auto tag = posix_locale_to_tag(value)) detected.push_back(std::move(*tag));
      // The first variable with a value decides alone. LC_ALL set to "C" therefore hides LANG and
      // leaves just "en-US".
      break;
    }
  }
  detected.emplace_back("en-US");
  return detected;
}

std::optional<std::string> select_locale_from(const std::vector<std::string>& detected,
                                              const std::vector<std::string>& available) {
  TAVIK_INFO(kLogTarget, "Detected locales: {}", fmt::join(detected, ", "));
  TAVIK_INFO(kLogTarget, "Available locales: {}", fmt::join(available, ", "));
  // The pointers refer to elements of `available`, so the result is the code as the caller spelled
  // it, not its normalised form.
  std::vector<std::pair<LanguageTag, const std::string*>> candidates;
  for (const std::string& code : available) {
    if (auto tag = parse_language_tag(code)) candidates.emplace_back(std::move(*tag), &code);
  }
  for (const std::string& code : detected) {
    const auto wanted = parse_language_tag(code);
    if (!wanted) continue;
    const std::string* best = nullptr;
    // Starting below zero lets a candidate that shares nothing but the language win. With "fr-CH"
    // then "de-DE" wanted and "de-DE" and "fr" available, "fr" scores 0 and is returned before
    // "de-DE" is looked at.
    int best_score = -1;
    for (const auto& [tag, given] : candidates) {
      if (tag.language != wanted->language) continue;
      // Strictly greater keeps the earliest of equal scores.
      if (const int score = match_score(*wanted, tag); score > best_score) {
        best_score = score;
        best = given;
      }
    }
    if (best != nullptr) return *best;
  }
  return std::nullopt;
}

std::optional<std::string> select_locale(const std::vector<std::string>& available) {
  return select_locale_from(detected_locales(), available);
}

}  // namespace orsane_i18n
