// Choosing the interface locale from the user's preferred languages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "orsane_i18n/locale_selection.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace orsane_i18n {
namespace {

using Codes = std::vector<std::string>;

// The user's order comes first: the first detected language with any match decides, and scores
// only rank the available codes for that one language. When none matches, or nothing was detected,
// the result is empty rather than a default.
TEST(SelectLocale, PicksTheBestMatchOfTheFirstLanguageThatHasOne) {
  struct Case {
    Codes detected;
    Codes available;
    std::optional<std::string> selected;
  };
  const Codes all = {"en", "es", "it", "ru", "zh", "zh-hant"};
  // Without "it" here, "it-CH" finds nothing and the choice moves on to "en-US"; with `all` the
  // same input gives "it".
  const Codes shipped = {"en", "zh", "zh-hant"};
  const std::vector<Case> cases = {
      {{"zh-Hant-TW", "en-US"}, shipped, "zh-hant"},  // the script match (32) beats "zh" (0)
      {{"en-GB", "en-US"}, {"en", "zh"}, "en"},
      {{"fr-FR", "en-US"}, shipped, "en"},            // only the appended "en-US" matches
      {{"zh-CN", "en-US"}, {"zh", "zh-hant"}, "zh"},  // both score 0: the earlier wins
      {{"zh-CN", "en-US"}, {"zh-hant", "zh"}, "zh-hant"},
      {{"it-CH", "en-US"}, all, "it"},
      {{"it-CH", "en-US"}, shipped, "en"},
      {{"pt-BR", "en-US"}, {"pt-PT", "pt-BR", "en"}, "pt-BR"},                // region 16
      {{"sr-Latn-RS", "en-US"}, {"sr-Cyrl", "sr-Latn", "sr-RS"}, "sr-Latn"},  // script 32 over region 16
      {{"EN-us"}, {"en-US", "en"}, "en-US"},         // case does not matter when tags are compared
      {{"not a tag", "en-US"}, {"??", "en"}, "en"},  // unparsable codes are skipped on both sides
      {{"fr-FR", "en-US"}, {"es", "zh"}, std::nullopt},
      {{}, {"en"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The result keeps the spelling of the available list: "zh-hant" for a detected "zh-Hant-TW",
    // "en-US" for "EN-us".
    EXPECT_EQ(select_locale_from(c.detected, c.available), c.selected)
        << ::testing::PrintToString(c.detected) << " in " << ::testing::PrintToString(c.available);
  }
}

TEST(SelectLocale, LogsBothLists) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // Other tests in this process also call select_locale_from, so their records have to go before
  // the exact comparison below.
  logs.clear();
  (void)select_locale_from({"it-CH", "en-US"}, {"en", "zh"});
  using tavik_foundation::log::Level;
  EXPECT_EQ(logs.records(), (std::vector<tavik_foundation::testing::CapturedRecord>{
                                {Level::Info, "orsane_i18n", "Detected locales: it-CH, en-US"},
                                {Level::Info, "orsane_i18n", "Available locales: en, zh"},
                            }));
}

// Language ends up in lower case, script with a capital first letter and region in upper case,
// whatever the input used.
TEST(ParseLanguageTag, NormalisesCaseAndSplitsSubtags) {
  const auto tag = [](std::string language, std::string script = "", std::string region = "") {
    return LanguageTag{.language = language, .script = script, .region = region};
  };
  EXPECT_EQ(parse_language_tag("zh-hant"), tag("zh", "Hant"));
  EXPECT_EQ(parse_language_tag("EN-us"), tag("en", "", "US"));
  EXPECT_EQ(parse_language_tag("es-419"), tag("es", "", "419"));
  EXPECT_EQ(parse_language_tag("sr-LATN-rs"), tag("sr", "Latn", "RS"));
  EXPECT_EQ(parse_language_tag("zh-yue-HK"),
            (LanguageTag{.language = "zh", .extended_languages = {"yue"}, .region = "HK"}));
  // "1996" becomes a variant, "a" opens an extension that takes "bcd", and "X" starts the private
  // part, stored in lower case without its "x".
  EXPECT_EQ(
      parse_language_tag("de-CH-1996-a-bcd-X-Private"),
      (LanguageTag{
          .language = "de", .region = "CH", .variants = {"1996"}, .extensions = {"a-bcd"}, .private_use = "private"}));
  EXPECT_EQ(parse_language_tag("x-whatever"), (LanguageTag{.private_use = "whatever"}));
  // Refused are empty subtags, a language of one or four letters or with a digit, and a
  // single-letter subtag with nothing after it.
  for (const char* bad : {"", "e", "abcd", "en--US", "en-", "toolongtag", "en-a", "en-x", "1en", "en-US-a"}) {
    EXPECT_EQ(parse_language_tag(bad), std::nullopt) << bad;
  }
}

// Sets environment variables for one test and puts them back afterwards.
class Environment {
 public:
  explicit Environment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // The old value is copied into a string before the variable changes, because setenv may
      // invalidate the pointer getenv returned.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  // Runs at the end of the scope even when an expectation failed; variables that were unset become
  // unset again, not empty.
  ~Environment() {
    for (const auto& [name, value] : saved_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// LANGUAGE is a colon-separated list and goes first; after it a single variable counts, LC_ALL
// before LC_MESSAGES before LANG. "pt_BR.UTF-8@euro" loses encoding and modifier and becomes
// "pt-BR". An empty LANGUAGE is passed over, and "C.UTF-8" names no language yet still hides
// LC_MESSAGES, which leaves "en-US".
TEST(DetectedLocales, ReadsThePreferredLanguagesAndEndsWithEnUs) {
  struct Case {
    // An empty optional unsets the variable, while a name left out keeps the value the process
    // already has.
    std::map<std::string, std::optional<std::string>> environment;
    Codes detected;
  };
  const std::vector<Case> cases = {
      {{{"LANGUAGE", "it_CH.UTF-8:fr"}, {"LANG", "de_DE.UTF-8"}}, {"it-CH", "fr", "en-US"}},
      {{{"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", "pt_BR.UTF-8@euro"}, {"LANG", "de"}},
       {"pt-BR", "en-US"}},
      {{{"LANGUAGE", ""}, {"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", "de_DE"}}, {"en-US"}},
      {{{"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}},
       {"en-US"}},
  };
  for (const Case& c : cases) {
    // Lives for one iteration, so each case's variables are restored before the next case sets its
    // own.
    Environment environment(c.environment);
    EXPECT_EQ(detected_locales(), c.detected);
  }
}

}  // namespace
}  // namespace orsane_i18n
