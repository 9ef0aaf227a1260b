// The values file: "dev.yaml" texts written by an independent writer (PyYAML),
// with valid, unknown and malformed entries, read and applied to a registry.

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "python_runner.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/set_from_text.hpp"
#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_foundation/testing/hostile_paths.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_logging/env_filter.hpp"
#include "test_value_types.hpp"

namespace {

using namespace tavik_feature_toggles;
using tavik_foundation::log::Level;

// Each test writes a values file or builds the values directly, loads or parses it into a map from
// toggle identifier to JSON text, and applies that map to a registry of toggles. Results are read
// from the toggle objects themselves, while the reasons for refusals are read from captured log
// records. The capture is shared, so take_logs empties it on each call and a test sees only what
// was logged since the last one. Loading and applying are separate steps, and both add records in
// order, so many checks depend on exact positions in the log.
constexpr std::string_view kValuesTarget = "tavik_feature_toggles::development_feature_toggle";

struct Logged {
  Level level;
  std::string message;
  bool operator==(const Logged&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Logged. A failed comparison then prints the level's number and the message instead of raw bytes.
void PrintTo(const Logged& logged, std::ostream* out) {
  *out << static_cast<int>(logged.level) << ": " << logged.message;
}

// Returns the captured records and empties the capture, so two calls in a row never see the same
// record. A record with another target fails the test but is still returned, which keeps the later
// comparison readable.
std::vector<Logged> take_logs() {
  std::vector<Logged> logs;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    EXPECT_EQ(record.target, kValuesTarget);
    logs.push_back({record.level, record.message});
  }
  tavik_foundation::testing::capture_logs().clear();
  return logs;
}

class ValuesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = directory_ / "dev.yaml";
    // The list type is spelled out because the toggles are different template instances: their
    // addresses share only the base pointer type, so a plain braced list would not deduce.
    for (DynFeatureToggle* toggle : std::initializer_list<DynFeatureToggle*>{
             &enabled_, &count_, &scale_, &label_, &switches_, &flags_, &secret_, &address_}) {
      registry_.insert(*toggle);
    }
    // Must come last, so that records from earlier tests or from the set-up itself cannot shift
    // the positions the tests check.
    tavik_foundation::testing::capture_logs().clear();
  }

  // Binary mode keeps NUL, 0xff and newline bytes exactly as given. The stream is a temporary, so
  // it is flushed and closed by the end of the statement and a load right after it sees the whole
  // text.
  void write_raw(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  // Members are initialised in this order: directory_ reads temp_.path(), so temp_ has to stay
  // above it.
  tavik_foundation::testing::TempDir temp_{"toggles-values"};
  const std::filesystem::path directory_ = temp_.path();
  std::filesystem::path path_;
  FeatureToggleRegistry registry_;
  DevelopmentFeatureToggle<bool> enabled_{true, "0000000000000001"};
  DevelopmentFeatureToggle<std::uint32_t> count_{4, "0000000000000002"};
  DevelopmentFeatureToggle<float> scale_{1.0f, "0000000000000003"};
  DevelopmentFeatureToggle<std::string> label_{"retail", "0000000000000004"};
  DevelopmentFeatureToggle<toggles_test::LogSwitches> switches_{{}, "0000000000000005"};
  DevelopmentFeatureToggle<std::optional<toggles_test::BuildBits>> flags_{std::nullopt, "0000000000000006"};
  // Its default is "key" and its visibility Secret: a refused value for it must show up in the log
  // as [redacted], not as text.
  DevelopmentFeatureToggle<std::string> secret_{"key", "0000000000000007", "", Visibility::Secret};
  DevelopmentFeatureToggle<std::string> address_{"https://local", "0000000000000008", "", Visibility::LocalOnly};
};

TEST_F(ValuesFile, WrittenByPyYamlAppliesValidEntriesAndWarnsForTheRest) {
  const auto python = toggles_test::run_python(
      "import sys, yaml\n"
      "doc = {\n"
      "    '0000000000000001': False,\n"
      "    '0000000000000002': 1,\n"             // a u32 given as an integer: valid
      "    'ffffffffffffffff': True,\n"          // unknown identifier
      "    '0000000000000003': float('inf'),\n"  // no JSON form: refused as null
      "    '0000000000000004': '5',\n"           // quoted: stays a string
      "    '0000000000000005': {'shader-warnings': True, 'enable-timestamps': False},\n"
      "    '0000000000000006': 'FAST_TRACE|bogus',\n"  // refused by the flag reader
      "    '0000000000000007': 12,\n"                  // refused; the text is secret
      "}\n"
      "with open(sys.argv[1], 'w') as f:\n"
      "    yaml.safe_dump(doc, f, sort_keys=False)\n",
      {path_.string()});
  // Fatal, because without the script's output there is no file to load and the later failures
  // would only hide the cause.
  ASSERT_EQ(python.exit_code, 0) << "python3-yaml is needed";

  const FeatureToggleValues values = load_values_file(path_);
  // Values are held as JSON text in the file's own key order, which sort_keys=False preserved in
  // the script. Sorted keys would have put enable-timestamps first.
  EXPECT_EQ(values.at("0000000000000005"), R"({"shader-warnings":true,"enable-timestamps":false})");
  // The quotes are part of the stored text. They are what tells the string "5" from the number 5,
  // which a string toggle would refuse just as secret_ refuses 12.
  EXPECT_EQ(values.at("0000000000000004"), R"("5")");
  apply_feature_toggle_values(values, registry_);

  EXPECT_FALSE(enabled_.get());
  EXPECT_EQ(count_.get(), 1u);
  // Infinity arrives as null and is refused, so the toggle keeps its value and does not count as
  // changed either.
  EXPECT_EQ(scale_.get(), 1.0f);
  EXPECT_FALSE(scale_.changed());
  EXPECT_EQ(label_.get(), "5");
  // The dump follows the type's own field order, not the file's, and the field the file left out,
  // shader-asserts, appears with false.
  EXPECT_EQ(switches_.current_json().dump(),
            R"({"enable-timestamps":false,"shader-warnings":true,"shader-asserts":false})");
  EXPECT_EQ(flags_.get(), std::nullopt);
  EXPECT_EQ(secret_.get(), "key");
  // The unknown identifier stands third in the script's document but is reported last, so the
  // warnings do not follow the file's order. The valid entries leave no record.
  EXPECT_EQ(take_logs(), (std::vector<Logged>{
                             {Level::Info, "Loaded YAML from FS at " + path_.string()},
                             {Level::Warn, "Invalid feature toggle value null"},
                             {Level::Warn, "Invalid feature toggle value \"FAST_TRACE|bogus\""},
                             {Level::Warn, "Invalid feature toggle value [redacted]"},
                             {Level::Warn, "Invalid feature toggle ffffffffffffffff"},
                         }));
}

TEST_F(ValuesFile, RefusedTextIsLoggedInItsJsonForm) {
  // With no third argument the values count as coming from the local file. The three texts fail
  // differently: a number for a bool, a string for an integer, and text that is not complete JSON.
  // The last is logged as it stands, and the string keeps its escapes, so a tab cannot break up
  // the log line.
  apply_feature_toggle_values(
      {{"0000000000000001", "1"}, {"0000000000000002", R"("a\"b\\c\td")"}, {"0000000000000003", "[1,"}}, registry_);
  EXPECT_EQ(take_logs(), (std::vector<Logged>{
                             {Level::Warn, "Invalid feature toggle value 1"},
                             {Level::Warn, R"(Invalid feature toggle value "a\"b\\c\td")"},
                             {Level::Warn, "Invalid feature toggle value [1,"},
                         }));
  EXPECT_TRUE(enabled_.get());
}

// Web addresses the client sends credentials to change only through the local
// file: remote values and the inspection server's requests are refused.
TEST_F(ValuesFile, LocalOnlyTogglesChangeOnlyFromTheLocalFile) {
  // The second entry is an ordinary toggle: it becomes 9, which shows that refusal works per
  // toggle and does not drop the rest of the remote values.
  apply_feature_toggle_values({{"0000000000000008", R"("https://remote")"}, {"0000000000000002", "9"}}, registry_,
                              ValuesSource::Remote);
  EXPECT_EQ(address_.get(), "https://local");
  EXPECT_EQ(count_.get(), 9u);
  EXPECT_EQ(take_logs(), (std::vector<Logged>{
                             {Level::Warn, "Feature toggle 0000000000000008 can only be set in dev.yaml"},
                         }));

  // This path hands the refusal back as an error for the caller. Its wording matches the log's
  // except for the backticks around the identifier.
  const auto refused = set_toggle_from_request_body("0000000000000008", R"({"value":"https://remote"})", registry_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Feature toggle `0000000000000008` can only be set in dev.yaml");
  EXPECT_EQ(address_.get(), "https://local");

  // Same function and same toggle as the refused remote call; only the source differs, here left
  // at its default.
  apply_feature_toggle_values({{"0000000000000008", R"("https://dev")"}}, registry_);
  EXPECT_EQ(address_.get(), "https://dev");
}

// A repeated key at the top level is only a warning: 5 is read first, 9 replaces it, and the entry
// between them still applies. A repeated key inside a nested mapping, in contrast, makes the whole
// file fail to parse.
TEST_F(ValuesFile, DuplicateKeyWarnsAndTheLaterValueWins) {
  write_raw("0000000000000002: 5\n0000000000000001: false\n0000000000000002: 9\n");
  apply_feature_toggle_values(load_values_file(path_), registry_);
  EXPECT_EQ(count_.get(), 9u);
  EXPECT_FALSE(enabled_.get());
  const auto logs = take_logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1], (Logged{Level::Warn, "Duplicate feature toggle 0000000000000002 found in `dev.yaml`"}));
}

TEST_F(ValuesFile, MalformedFilesApplyNothingAndSayWhy) {
  struct Case {
    const char* label;
    // A std::string rather than a C string, because one case starts with NUL characters and would
    // otherwise end before its first visible character.
    std::string text;
    std::string error;
  };
  // One hundred nested sequences, well past the 64 levels allowed.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "[";
  for (int i = 0; i < 100; ++i) deep += "]";
  // Nine levels of ten aliases each: a billion nodes if expanded.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level multiplies the one before by ten: a0 stands for 10 scalars, a1 for 100, and a4
  // already for 100000, so the node limit is passed about halfway through the text.
  for (int level = 1; level < 9; ++level) {
    bomb += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*a" + std::to_string(level - 1);
    bomb += "]\n";
  }
  const std::vector<Case> cases = {
      {"unclosed flow sequence", "0000000000000001: [true\n", "end of sequence flow not found"},
      {"top level is a sequence", "- 0000000000000001\n", "expected a map of feature toggle values"},
      {"two documents", "0000000000000001: false\n---\n0000000000000002: 3\n", "more than one document"},
      // The YAML library's own multi-document loop never ends on these.
      {"a stray comma", ",\n", "more than one document"},
      {"a stray comma after a flow mapping", "{a: b},\n", "more than one document"},
      // Leading NULs would make the YAML library decode the text as UTF-32.
      {"NUL characters", std::string(3, '\0') + " 0000000000000001: true\n", "text holds a NUL character"},
      {"a nested repeated key", "0000000000000005: {shader-asserts: true, shader-asserts: false}\n",
       "duplicate key `shader-asserts`"},
      {"a mapping key that is not text", "[a, b]: 1\n", "a mapping key is not text"},
      {"nesting beyond the limit", "0000000000000001: " + deep + "\n", "nesting deeper than 64 levels"},
      {"aliases beyond the node limit", bomb, "more than 100000 nodes"},
      {"text beyond the size limit", "0000000000000004: " + std::string(kMaxYamlBytes, 'x') + "\n", "text longer than"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    write_raw(row.text);
    EXPECT_TRUE(load_values_file(path_).empty());
    const auto logs = take_logs();
    // Fatal, since logs[1] is read next. The first record is the "Loaded" line: these files are
    // read successfully and fail only in the parser.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].level, Level::Error);
    EXPECT_TRUE(logs[1].message.starts_with("Failed to parse " + path_.string() + ": ")) << logs[1].message;
    EXPECT_NE(logs[1].message.find(row.error), std::string::npos) << logs[1].message;
  }
  // Loading by itself leaves registered toggles alone, so enabled_ still has its retail state
  // after every bad file.
  EXPECT_TRUE(enabled_.is_retail());
  EXPECT_FALSE(enabled_.changed());
}

TEST_F(ValuesFile, MissingOrEmptyFilesAreSilent) {
  EXPECT_TRUE(load_values_file(path_).empty());
  write_raw("");
  EXPECT_TRUE(load_values_file(path_).empty());
  // Covers both loads above: neither a missing file nor one of zero bytes leaves a record. The
  // comment-only file below has text to load, so it does get the "Loaded" line.
  EXPECT_TRUE(take_logs().empty());
  write_raw("# everything commented out\n");
  EXPECT_TRUE(load_values_file(path_).empty());
  EXPECT_EQ(take_logs().size(), 1u);  // only the "Loaded" line
}

// One invalid byte drops the whole file, and the log says so and why; what
// is no file (or far too large to be one) is refused before it is read, and
// the log says that too.
TEST_F(ValuesFile, FilesThatCannotBeUsedAreIgnoredWithAnError) {
  // The first line is valid by itself but is lost with the rest. Only one record follows, unlike
  // for malformed YAML, because the encoding is refused before the "Loaded" line is logged.
  write_raw("0000000000000001: true\n0000000000000004: \"\xff\"\n");
  EXPECT_TRUE(load_values_file(path_).empty());
  auto logs = take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], (Logged{Level::Error, "Failed to parse " + path_.string() +
                                               ": the text is not valid UTF-8; its values are ignored"}));
  for (const auto kind : tavik_foundation::testing::kHostilePaths) {
    SCOPED_TRACE(std::string(tavik_foundation::testing::hostile_path_name(kind)));
    tavik_foundation::testing::make_hostile_path(path_, kind);
    EXPECT_TRUE(load_values_file(path_).empty());
    logs = take_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, Level::Error);
    // The prefix is "Failed to read" here and "Failed to parse" above, so the log tells a path
    // that cannot be read from text that cannot be used.
    EXPECT_TRUE(logs[0].message.starts_with("Failed to read " + path_.string() + ": ")) << logs[0].message;
    EXPECT_TRUE(logs[0].message.ends_with("; its values are ignored")) << logs[0].message;
  }
  EXPECT_TRUE(enabled_.is_retail());
}

// The records go through the process's log filter by their target: a filter
// written for the values file's target decides them, one for another part of
// the library does not.
TEST_F(ValuesFile, LogFilterForTheValuesTargetDecidesItsRecords) {
  // One unknown identifier is enough to get a record at each of two levels: Info for the load and
  // Warn for the entry.
  write_raw("ffffffffffffffff: 1\n");
  apply_feature_toggle_values(load_values_file(path_), registry_);
  // take_logs would drop the target, which the filter needs, so the full records are taken here
  // before the capture is cleared.
  const auto records = tavik_foundation::testing::capture_logs().records();
  tavik_foundation::testing::capture_logs().clear();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[1].level, Level::Warn);

  struct Case {
    const char* filter;
    bool info_passes;
    bool warn_passes;
  };
  // The more specific directive beats the bare default level. In the second row the default info
  // would pass both records, but the target's own warn drops the Info one. In the last row the
  // directive names another target, so the default error applies and drops both.
  const Case cases[] = {
      {"tavik_feature_toggles::development_feature_toggle=off", false, false},
      {"info,tavik_feature_toggles::development_feature_toggle=warn", false, true},
      {"error,tavik_feature_toggles::development_feature_toggle=info", true, true},
      {"error,tavik_feature_toggles=info", true, true},  // a prefix of the target
      {"info,tavik_feature_toggles::registry=off", true, true},
      {"error,tavik_feature_toggles::registry=trace", false, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.filter);
    const auto filter = tavik_logging::EnvFilter::parse(row.filter);
    // A filter with a part that did not parse could still give the expected answers by chance, so
    // the row stops here first.
    ASSERT_TRUE(filter.problems().empty());
    EXPECT_EQ(filter.enabled(records[0].level, records[0].target), row.info_passes);
    EXPECT_EQ(filter.enabled(records[1].level, records[1].target), row.warn_passes);
  }
}

TEST_F(ValuesFile, StartUpReadsDevYamlFromThePerUserDataDirectory) {
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied because the pointer from getenv may no longer be valid after setenv. Later on, previous
  // is used only to tell whether the variable was set at all.
  const std::string saved = previous ? previous : "";
  setenv("XDG_DATA_HOME", directory_.c_str(), 1);
  EXPECT_FALSE(load_development_feature_toggles());
  EXPECT_TRUE(take_logs().empty());

  // Fatal, so that the write below cannot land in the user's real data directory.
  ASSERT_TRUE(dev_yaml_path().string().starts_with(directory_.string()));
  // An output stream creates no directories, so the parent of this path has to exist by now.
  std::ofstream(dev_yaml_path()) << "70435da6412701f9: true\n";
  EXPECT_TRUE(load_development_feature_toggles());
  EXPECT_TRUE(kLibraryToggleOff.get());
  // This toggle is not one of the fixture's members and outlives the test, so it is put back by
  // hand.
  kLibraryToggleOff.set(false);
  // A variable that was unset is removed again rather than left as an empty string.
  previous ? setenv("XDG_DATA_HOME", saved.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

}  // namespace

namespace {

// A key may be an identifier or a name. The name named-values-test is hashed to toggle's
// identifier and sets it to 7, while the quoted key already is by_id's identifier and sets it to
// 9. The third key matches neither toggle and does not stop the others.
TEST(ValuesByName, AKeyNamesTheToggleWhoseIdentifierIsItsHash) {
  static const std::string id = tavik_feature_toggles::feature_toggle_id("named-values-test");
  tavik_feature_toggles::FeatureToggleRegistry registry;
  tavik_feature_toggles::DevelopmentFeatureToggle<std::uint32_t> toggle{1, id};
  tavik_feature_toggles::DevelopmentFeatureToggle<std::uint32_t> by_id{1, "00000000000000aa"};
  registry.insert(toggle);
  registry.insert(by_id);
  const auto values = tavik_feature_toggles::parse_feature_toggle_values(
      "named-values-test: 7\n'00000000000000aa': 9\nnot-a-toggle: 3\n");
  ASSERT_TRUE(values) << values.error();
  tavik_feature_toggles::apply_feature_toggle_values(*values, registry);
  EXPECT_EQ(toggle.get(), 7u);
  EXPECT_EQ(by_id.get(), 9u);
}

}  // namespace
