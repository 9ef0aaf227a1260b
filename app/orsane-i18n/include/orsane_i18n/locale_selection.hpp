#pragma once
// Chooses the interface locale at start-up: the first of the user's preferred
// languages that has a candidate among the available locale codes, the
// candidate whose BCP 47 subtags match best. "en-US" always ends the preferred
// list, so any available English code gives a result. Pure functions apart
// from `detected_locales`, which reads the environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_i18n {

// A BCP 47 language tag (RFC 5646), case-normalised: language lower case,
// script title case, region upper case, the rest lower case.
struct LanguageTag {
  // The `= {}` let callers name only the subtags a tag has.
  std::string language = {};
  std::vector<std::string> extended_languages = {};
  std::string script = {};
  std::string region = {};
  std::vector<std::string> variants = {};
  std::vector<std::string> extensions = {};  // each "singleton-subtag-..."
  std::string private_use = {};              // "x-..." without the "x-"

  bool operator==(const LanguageTag&) const = default;
};

std::optional<LanguageTag> parse_language_tag(std::string_view text);

// The user's preferred interface languages as BCP 47 codes, from LANGUAGE
// (a colon-separated list), else LC_ALL, LC_MESSAGES or LANG ("it_CH.UTF-8"
// becomes "it-CH"; "C" and "POSIX" name no language), followed by "en-US".
std::vector<std::string> detected_locales();

// The selection rule over explicit lists; logs both lists at info level.
std::optional<std::string> select_locale_from(const std::vector<std::string>& detected,
                                              const std::vector<std::string>& available);

// `select_locale_from(detected_locales(), available)`.
std::optional<std::string> select_locale(const std::vector<std::string>& available);

}  // namespace orsane_i18n
