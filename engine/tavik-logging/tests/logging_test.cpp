/*
 * Pins down the text-facing rules of logging: which names the level toggle accepts, what file name
 * an application name becomes, and which records a filter string lets through. The registry test
 * reads the global toggle without setting it, and the name test sets values on a toggle of its
 * own. Filter cases share one path: the text is parsed, a fixed list of probe records is offered
 * to the filter, and the letters of the admitted ones are compared with an expected string.
 * Parsing reports problems beside a filter that still works, so both are compared.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_logging/env_filter.hpp"
#include "tavik_logging/log_level_feature.hpp"
#include "tavik_logging/logging.hpp"

namespace {

using tavik_foundation::log::Level;
using tavik_logging::EnvFilter;
using tavik_logging::LogLevelFeature;
using Json = tavik_feature_toggles::Json;

TEST(LogLevelFeatureTest, LevelToggleIsRegisteredWithItsForm) {
  const auto registered = tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      "3739f74727bfff4c", [](tavik_feature_toggles::DynFeatureToggle* toggle) {
        // An unknown identifier reaches the callback as null; the "missing" value then fails the
        // comparison below instead of crashing here.
        return toggle == nullptr ? Json("missing")
                                 : Json{std::string(toggle->type_name()), toggle->retail_json(), toggle->json_schema()};
      });
  EXPECT_EQ(registered, Json::parse(R"(["tavik_logging::LogLevelFeature", "Info",
      {"type": "string", "enum": ["Off", "Error", "Warn", "Info", "Debug", "Trace"]}])"));
  // Compares addresses, not values: a level set through the registry must be the one that readers
  // of `kLogLevel` see.
  EXPECT_EQ(&*tavik_logging::kLogLevel, tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
                                            "3739f74727bfff4c", [](auto* toggle) { return toggle; }));
}

TEST(LogLevelFeatureTest, NamesAreExactAndCaseSensitive) {
  tavik_feature_toggles::DevelopmentFeatureToggle<LogLevelFeature> toggle(LogLevelFeature::Info, "level");
  const std::pair<const char*, LogLevelFeature> accepted[] = {
      {"Off", LogLevelFeature::Off},   {"Error", LogLevelFeature::Error}, {"Warn", LogLevelFeature::Warn},
      {"Info", LogLevelFeature::Info}, {"Debug", LogLevelFeature::Debug}, {"Trace", LogLevelFeature::Trace},
  };
  for (const auto& [name, value] : accepted) {
    ASSERT_TRUE(toggle.set_from_json(Json(name))) << name;
    EXPECT_EQ(toggle.get(), value) << name;
    EXPECT_EQ(toggle.current_json(), Json(name));
  }
  // Debug is neither the initial Info nor the Trace left by the loop above, so the last check can
  // tell an untouched value from a reset one.
  toggle.set(LogLevelFeature::Debug);
  for (const char* refused : {"info", "INFO", " Info", "Info ", "Warning", "", "3"}) {
    // The single quotes keep the YAML scalar a string: without them the spaces around Info would
    // be trimmed, 3 would be a number and the empty text a null.
    const auto result = toggle.set_from_yaml(fmt::format("'{}'", refused));
    ASSERT_FALSE(result) << refused;
    EXPECT_NE(result.error().reader_error().find("expected one of `Off`, `Error`, `Warn`, `Info`, `Debug`, `Trace`"),
              std::string::npos)
        << result.error().reader_error();
  }
  EXPECT_EQ(toggle.get(), LogLevelFeature::Debug);
}

TEST(LogLevelFeatureTest, ToggleValueGatesByLevelNumber) {
  // Rows: toggle value; columns: error, warn, info, debug, trace.
  const std::vector<std::pair<LogLevelFeature, std::string>> table = {
      {LogLevelFeature::Off, "-----"},  {LogLevelFeature::Error, "E----"}, {LogLevelFeature::Warn, "EW---"},
      {LogLevelFeature::Info, "EWI--"}, {LogLevelFeature::Debug, "EWID-"}, {LogLevelFeature::Trace, "EWIDT"},
  };
  // The order must match the letter columns of the table, because one index picks both the level
  // and the expected character.
  const Level levels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
  for (const auto& [feature, expected] : table) {
    std::string passed;
    for (std::size_t i = 0; i < 5; ++i) passed += tavik_logging::allows(feature, levels[i]) ? expected[i] : '-';
    EXPECT_EQ(passed, expected) << static_cast<int>(feature);
  }
}

TEST(LogFileNameTest, SnakeCaseOfTheApplicationName) {
  // A capital after a small letter starts a new word, but a run of capitals does not: MyApp gives
  // my_app, HTTPServer gives httpserver. Runs of other characters shrink to one underscore and
  // vanish at either end, so "../Evil/Name" leaves no path parts.
  const std::pair<const char*, const char*> table[] = {
      {"Orsane", "orsane.log"},         {"MyApp", "my_app.log"},
      {"my app-2", "my_app_2.log"},     {"Tavik  Bench!", "tavik_bench.log"},
      {"HTTPServer", "httpserver.log"}, {"../Evil/Name", "evil_name.log"},
  };
  for (const auto& [input, expected] : table) EXPECT_EQ(tavik_logging::log_file_name(input), expected) << input;
}

// What a filter lets through, written as one letter per probe record:
// e/w/i/d/t for `foo`, E/W/I/D/T for `bar`, and x for a debug record of `foo::inner`.
std::string passing(const EnvFilter& filter) {
  // The order here is the order of letters in the expected strings, so x stands between t and E.
  const std::vector<std::tuple<char, Level, const char*>> probes = {
      {'e', Level::Error, "foo"}, {'w', Level::Warn, "foo"},  {'i', Level::Info, "foo"},
      {'d', Level::Debug, "foo"}, {'t', Level::Trace, "foo"}, {'x', Level::Debug, "foo::inner"},
      {'E', Level::Error, "bar"}, {'W', Level::Warn, "bar"},  {'I', Level::Info, "bar"},
      {'D', Level::Debug, "bar"}, {'T', Level::Trace, "bar"},
  };
  std::string result;
  for (const auto& [letter, level, target] : probes) {
    if (filter.enabled(level, target)) result += letter;
  }
  return result;
}

TEST(EnvFilterTest, DirectivesDecideByLongestTargetPrefix) {
  struct Case {
    const char* text;
    const char* passes;
    std::vector<std::string> problems;
  };
  // In "warn,foo=debug" the longer match gives `foo` and `foo::inner` debug (ewidx), while `bar`
  // falls back to warn (EW). Level names ignore case here, unlike the toggle's. A bad directive is
  // dropped alone, but a second slash discards the whole text. With no directive left, errors
  // still pass for both targets (eE).
  const Case cases[] = {
      {"debug", "ewidxEWID", {}},
      {"TRACE", "ewidtxEWIDT", {}},
      {"foo", "ewidtx", {}},  // a lone target means every level of it, and nothing else
      {"foo=trace", "ewidtx", {}},
      {"foo=", "ewidtx", {}},
      {"warn,foo=debug", "ewidxEW", {}},
      {"trace,foo::inner=off", "ewidtEWIDT", {}},
      {"foo=debug,foo=Warn", "ew", {}},  // the later directive for a target wins
      {" bar=info , ", "EWI", {}},
      {"fo=info", "ewi", {}},  // prefixes need not end at "::"
      {"off", "", {}},
      {"bar=debug/^e-.*", "EWID", {}},
      {"foo=notalevel", "eE", {"invalid logging directive 'notalevel'"}},
      {"foo=notalevel,bar=warn", "EW", {"invalid logging directive 'notalevel'"}},
      {"a=b=c,info", "ewiEWI", {"invalid logging directive 'a=b=c'"}},
      {"info/a/b", "eE", {"invalid logging filter 'info/a/b' (too many '/'s)"}},
      {",", "eE", {}},
  };
  for (const Case& c : cases) {
    const EnvFilter filter = EnvFilter::parse(c.text);
    EXPECT_EQ(passing(filter), c.passes) << "TAVIK_LOG=" << c.text;
    EXPECT_EQ(filter.problems(), c.problems) << "TAVIK_LOG=" << c.text;
  }
}

// The pattern after "/" is ignored whatever it holds: unbalanced brackets and
// patterns that backtrack exponentially in a regex engine parse like any other text.
TEST(EnvFilterTest, PatternAfterTheSlashIsIgnoredUnread) {
  // The 200000 open brackets would also exhaust the stack of a parser that recurses per bracket.
  // Failure messages are cut to 40 characters because of this text.
  const std::string exponential = "info/(a|a?)+(b*)*" + std::string(200000, '(') + "x";
  for (const std::string& text : {std::string("info/[unclosed"), std::string("info/\\"), exponential}) {
    const EnvFilter filter = EnvFilter::parse(text);
    EXPECT_EQ(filter.problems(), std::vector<std::string>{}) << text.substr(0, 40);
    // This is plain info for both targets; x is missing because its probe is a debug record.
    EXPECT_EQ(passing(filter), "ewiEWI") << text.substr(0, 40);
  }
}

}  // namespace
