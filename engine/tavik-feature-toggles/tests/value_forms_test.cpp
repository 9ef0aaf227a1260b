// The value forms through the typed toggle's set operations: for each value
// type, inputs that are accepted (with the JSON then written) and inputs that
// are refused (with the reader's error, value and changed flag untouched).
// Everything written is read back by python3's json.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "python_runner.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/testing/form_cases.hpp"
#include "test_value_types.hpp"

namespace {

using namespace tavik_feature_toggles;
using toggles_test::BuildBits;
using toggles_test::LogSwitches;
using toggles_test::SunAngles;
using toggles_test::TraceLevel;

using tavik_feature_toggles::testing::FormCase;
using Source = tavik_feature_toggles::testing::FormSource;

// One toggle for each value type under test, gathered in one object so that the table can point at
// them. The object must outlive the rows built from it.
struct Toggles {
  DevelopmentFeatureToggle<bool> boolean{false, "b0"};
  DevelopmentFeatureToggle<std::uint32_t> u32{7, "u32"};
  DevelopmentFeatureToggle<std::uint64_t> u64{60, "u64"};
  // `Usize` accepts the same range as the 64-bit integer in these tests but is a type of its own,
  // with its own name in errors and schemas.
  DevelopmentFeatureToggle<Usize> usize{1000000, "usize"};
  DevelopmentFeatureToggle<float> f32{0.5f, "f32"};
  DevelopmentFeatureToggle<std::string> text{"retail", "text"};
  DevelopmentFeatureToggle<std::optional<std::string>> optional_text{std::nullopt, "opt-text"};
  DevelopmentFeatureToggle<std::optional<float>> optional_f32{std::nullopt, "opt-f32"};
  DevelopmentFeatureToggle<std::array<float, 3>> float3{{0.8627f, 0.8784f, 0.8196f}, "float3"};
  DevelopmentFeatureToggle<std::array<std::uint32_t, 2>> pair{{2560, 1440}, "pair"};
  DevelopmentFeatureToggle<std::vector<std::string>> list{{}, "list"};
  DevelopmentFeatureToggle<std::optional<std::filesystem::path>> path{std::nullopt, "path"};
  DevelopmentFeatureToggle<std::chrono::nanoseconds> span{std::chrono::seconds(1), "span"};
  DevelopmentFeatureToggle<std::optional<BuildBits>> flags{std::nullopt, "flags"};
  DevelopmentFeatureToggle<TraceLevel> level{TraceLevel::Minimal, "level"};
  // The empty braces give the defaults of `LogSwitches`: timestamps on, the other two off.
  DevelopmentFeatureToggle<LogSwitches> switches{{}, "switches"};
  DevelopmentFeatureToggle<std::optional<SunAngles>> sun{std::nullopt, "sun"};
};

// Rows keep pointers into `t` and run in order on shared toggles, so each starts from the value
// the last accepted row left. This is used by the records: one row leaves `shader-asserts` true,
// and the later `[false,true]` must still write it as false. A missing field therefore takes its
// default and not the previous value.
std::vector<FormCase> form_cases(Toggles& t) {
  // The source matters because the same text can mean different things. A plain YAML 123 is
  // accepted as text while the JSON number 5 is not, and YAML reads `Yes` and `OFF` as booleans
  // but refuses a quoted "true".
  const auto J = Source::Json;
  const auto Y = Source::Yaml;
  // A row gives label, toggle, source, input and the JSON written afterwards; `std::nullopt` there
  // marks a refusal, and the last text must then occur in the error. Some results are computed:
  // 1500000000 nanos are one second and 500000000 nanos, so `secs` goes from 1 to 2. 0x0000000a is
  // 8 + 2, hence `FAST_TRACE | ALLOW_COMPACTION`. 0.1 comes back as 0.10000000149011612, the
  // nearest single-precision value, and 1e300 exceeds that type, becomes infinity and is written
  // as null.
  return {
      {"bool from JSON true", &t.boolean, J, "true", "true"},
      {"bool refuses the number 1", &t.boolean, J, "1", std::nullopt, "invalid type: integer `1`, expected a boolean"},
      {"bool refuses the string true", &t.boolean, J, R"("true")", std::nullopt, "expected a boolean"},
      {"bool from YAML Yes", &t.boolean, Y, "Yes", "true"},
      {"bool from YAML OFF", &t.boolean, Y, "OFF", "false"},
      {"bool refuses a quoted YAML true", &t.boolean, Y, R"("true")", std::nullopt, "expected a boolean"},
      {"bool refuses a mapping", &t.boolean, Y, "a: 1", std::nullopt, "invalid type: a mapping"},
      {"bool refuses two documents", &t.boolean, Y, "true\n---\nfalse\n", std::nullopt, "more than one document"},
      {"u32 takes its maximum", &t.u32, J, "4294967295", "4294967295"},
      {"u32 refuses 2^32", &t.u32, J, "4294967296", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {"u32 refuses -1", &t.u32, J, "-1", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {"u32 refuses a fraction", &t.u32, J, "2.5", std::nullopt, "invalid type: floating point `2.5`, expected u32"},
      {"u32 from a YAML hexadecimal", &t.u32, Y, "0x10", "16"},
      {"u32 refuses a quoted YAML number", &t.u32, Y, "'5'", std::nullopt, "invalid type: string \"5\""},
      {"u64 takes its maximum", &t.u64, J, "18446744073709551615", "18446744073709551615"},
      {"u64 refuses -1", &t.u64, J, "-1", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {"u64 refuses 1.5", &t.u64, J, "1.5", std::nullopt, "invalid type"},
      {"usize takes its maximum", &t.usize, J, "18446744073709551615", "18446744073709551615"},
      {"usize refuses -1", &t.usize, J, "-1", std::nullopt, "invalid value: integer `-1`, expected usize"},
      {"usize refuses 1.5", &t.usize, J, "1.5", std::nullopt, "invalid type: floating point `1.5`, expected usize"},
      {"usize from a YAML integer", &t.usize, Y, "42", "42"},
      {"f32 from an integer", &t.f32, J, "3", "3.0"},
      {"f32 keeps single precision", &t.f32, J, "0.1", "0.10000000149011612"},
      {"f32 from 1e300 holds infinity, written as null", &t.f32, J, "1e300", "null"},
      {"f32 refuses null", &t.f32, J, "null", std::nullopt, "invalid type: null, expected f32"},
      {"f32 from YAML .nan, written as null", &t.f32, Y, ".nan", "null"},
      {"f32 from YAML -2.5e3", &t.f32, Y, "-2.5e3", "-2500.0"},
      {"text from a JSON string", &t.text, J, R"("a\"b\\c\td\u0001é")", R"("a\"b\\c\td\u0001é")"},
      {"text refuses a number", &t.text, J, "5", std::nullopt, "invalid type: integer `5`, expected a string"},
      {"text from a quoted YAML scalar", &t.text, Y, R"("abc")", R"("abc")"},
      {"text from a plain YAML number", &t.text, Y, "123", R"("123")"},
      {"text refuses a YAML sequence", &t.text, Y, "[a]", std::nullopt, "invalid type: a sequence"},
      {"optional text from YAML ~ is absent", &t.optional_text, Y, "~", "null"},
      {"optional text: the quoted word null is text", &t.optional_text, Y, R"("null")", R"("null")"},
      {"optional text: the empty text is present", &t.optional_text, Y, R"("")", R"("")"},
      {"optional f32 from 1.5", &t.optional_f32, J, "1.5", "1.5"},
      {"optional f32 from null", &t.optional_f32, J, "null", "null"},
      {"three floats", &t.float3, J, "[1,2,3]", "[1.0,2.0,3.0]"},
      {"three floats refuse two", &t.float3, J, "[1,2]", std::nullopt,
       "invalid length 2, expected an array of length 3"},
      {"three floats refuse four", &t.float3, J, "[1,2,3,4]", std::nullopt, "invalid length 4"},
      {"pair refuses three YAML integers", &t.pair, Y, "[1, 2, 3]", std::nullopt,
       "invalid length 3, expected an array of length 2"},
      {"pair refuses an integer beyond 32 bits", &t.pair, J, "[1, 4294967296]", std::nullopt, "expected u32"},
      {"list of texts", &t.list, J, R"(["b","a"])", R"(["b","a"])"},
      {"list refuses a number element", &t.list, J, R"(["a",1])", std::nullopt, "expected a string"},
      {"list from an empty YAML sequence", &t.list, Y, "[]", "[]"},
      {"path kept as written", &t.path, J, R"("/tmp//cache/")", R"("/tmp//cache/")"},
      {"path from YAML null", &t.path, Y, "null", "null"},
      {"time span", &t.span, J, R"({"secs":2,"nanos":5})", R"({"secs":2,"nanos":5})"},
      {"time span carries nanos over", &t.span, Y, "{secs: 1, nanos: 1500000000}", R"({"secs":2,"nanos":500000000})"},
      {"time span needs nanos", &t.span, J, R"({"secs":2})", std::nullopt, "missing field `nanos`"},
      {"time span refuses an overflow", &t.span, J, R"({"secs":18446744073709551615,"nanos":0})", std::nullopt,
       "overflow"},
      {"flags: names and a hex number", &t.flags, J, R"(" ALLOW_REFIT|0x100 ")", R"("ALLOW_REFIT | 0x100")"},
      {"flags: named bits written by name", &t.flags, J, R"("0x0000000a")", R"("FAST_TRACE | ALLOW_COMPACTION")"},
      {"flags: unnamed bit after the named", &t.flags, Y, "0x41", R"("FAST_BUILD | 0x40")"},
      {"flags: the same name twice", &t.flags, J, R"("LOW_MEMORY|LOW_MEMORY")", R"("LOW_MEMORY")"},
      {"flags: blanks only are the empty set", &t.flags, J, R"("  ")", R"("")"},
      {"flags: null is absent", &t.flags, J, "null", "null"},
      {"flags refuse a signed hex number", &t.flags, J, R"("0x+4")", std::nullopt, "invalid hex flag"},
      {"flags refuse a bare prefix", &t.flags, J, R"("0x")", std::nullopt, "invalid hex flag"},
      {"flags refuse more than 32 bits", &t.flags, J, R"("0x100000000")", std::nullopt, "invalid hex flag"},
      {"flags refuse a capital X", &t.flags, J, R"("0X4")", std::nullopt, "unrecognized named flag"},
      {"flags refuse a lower-case name", &t.flags, Y, "fast_build", std::nullopt, "unrecognized named flag"},
      {"flags refuse a decimal number", &t.flags, J, R"("5")", std::nullopt, "unrecognized named flag"},
      {"flags refuse an empty piece", &t.flags, J, R"("FAST_BUILD||FAST_TRACE")", std::nullopt,
       "encountered empty flag"},
      {"flags refuse a trailing bar", &t.flags, Y, "FAST_BUILD |", std::nullopt, "encountered empty flag"},
      {"flags refuse a JSON number", &t.flags, J, "5", std::nullopt,
       "invalid type: integer `5`, expected a string value of `|` separated flags"},
      {"enum by name", &t.level, J, R"("Full")", R"("Full")"},
      {"enum refuses another case", &t.level, Y, "minimal", std::nullopt,
       "unknown variant `minimal`, expected one of `Off`, `Minimal`, `Full`"},
      {"enum from a single-member object", &t.level, J, R"({"Off":null})", R"("Off")"},
      {"enum refuses two members", &t.level, J, R"({"Off":null,"Full":null})", std::nullopt,
       "expected map with a single key"},
      {"enum refuses a number", &t.level, J, "1", std::nullopt, "invalid type: integer `1`, expected string or map"},
      {"enum from a YAML single-key mapping", &t.level, Y, "{Minimal: ~}", R"("Minimal")"},
      {"record: a missing field takes its default", &t.switches, Y, "{shader-asserts: true, unknown: 1}",
       R"({"enable-timestamps":true,"shader-warnings":false,"shader-asserts":true})"},
      {"record refuses a repeated field", &t.switches, Y, "shader-asserts: true\nshader-asserts: false\n", std::nullopt,
       "duplicate field `shader-asserts`"},
      {"record from a short array", &t.switches, J, "[false,true]",
       R"({"enable-timestamps":false,"shader-warnings":true,"shader-asserts":false})"},
      {"record refuses a long array", &t.switches, J, "[true,true,true,true]", std::nullopt,
       "invalid length 4, expected fewer elements in array"},
      {"record refuses a number", &t.switches, J, "5", std::nullopt, "expected struct LogSwitches"},
      {"required fields from an array", &t.sun, J, "[10, 20.5]", R"({"azimuth":10.0,"elevation":20.5})"},
      {"required fields refuse a short array", &t.sun, J, "[10]", std::nullopt,
       "invalid length 1, expected struct SunAngles with 2 elements"},
      {"required fields refuse a missing member", &t.sun, J, R"({"azimuth":1})", std::nullopt,
       "missing field `elevation`"},
  };
}

TEST(ValueForms, AcceptAndRefuseByTypeAndPythonReadsWhatIsWritten) {
  // Declared outside the loop, since the rows point into it and the schemas are taken from it
  // afterwards.
  Toggles toggles;
  std::vector<std::string> written;
  for (const FormCase& row : form_cases(toggles)) {
    // Names the row in a failure message. The `ASSERT` checks below end the whole test at the
    // first bad row, while the `EXPECT` checks let the loop go on.
    SCOPED_TRACE(row.label);
    // Taken before the set call, as a copy, so that a refusal can be shown to have left the value
    // alone.
    const Json before = row.toggle->current_json();
    std::expected<void, FeatureToggleError> result;
    if (row.source == Source::Json) {
      // The input is parsed here, so a JSON row must be well-formed and exercises only the reader
      // of the value type. YAML is handed over as text, which is why a row with two documents can
      // be refused by the toggle itself.
      result = row.toggle->set_from_json(Json::parse(row.input));
    } else {
      result = row.toggle->set_from_yaml(row.input);
    }
    if (row.written) {
      // The message operand is evaluated only when the check fails, so `error()` is not called on
      // a result that holds a value.
      ASSERT_TRUE(result.has_value()) << result.error().reader_error();
      const std::string text = row.toggle->current_json().dump();
      EXPECT_EQ(text, *row.written);
      written.push_back(text);
    } else {
      // Must come before the checks below: `error()` may only be called once the result is known
      // to hold one.
      ASSERT_FALSE(result.has_value()) << row.toggle->current_json().dump();
      EXPECT_EQ(result.error().kind(),
                row.source == Source::Json ? FeatureToggleError::Kind::JsonError : FeatureToggleError::Kind::YamlError);
      // The row needs to give only a part of the error, such as "overflow", so the full wording is
      // not fixed by every row.
      EXPECT_NE(result.error().reader_error().find(row.error), std::string::npos) << result.error().reader_error();
      EXPECT_EQ(row.toggle->current_json(), before);
    }
  }
  // Schemas must be JSON too.
  for (const DynFeatureToggle* toggle :
       std::initializer_list<const DynFeatureToggle*>{&toggles.flags, &toggles.switches, &toggles.span}) {
    // The schemas join the same list and go through the same round trip as the values.
    written.push_back(toggle->json_schema().dump());
  }

  // Compact separators and `ensure_ascii=False` make Python write in the style of `dump()`, so the
  // texts can be compared directly. Member order survives because Python dictionaries keep it, and
  // its integers have no size limit, so 18446744073709551615 comes back exact.
  const auto python = toggles_test::run_python(
      "import json, sys\n"
      "for text in sys.argv[1:]:\n"
      "    print(json.dumps(json.loads(text), separators=(',', ':'), ensure_ascii=False))\n",
      written);
  // A text that Python cannot parse raises an exception there, which gives a non-zero exit code
  // and stops the test here.
  ASSERT_EQ(python.exit_code, 0);
  std::string expected;
  // One line for each text, in the order passed. A line break inside a string would be escaped in
  // JSON, so it cannot split a line.
  for (const std::string& text : written) expected += text + "\n";
  EXPECT_EQ(python.output, expected);
}

TEST(ValueForms, RecordFieldsTakeTheirOwnDefaultAndOmitAbsentOptionals) {
  using Form = ToggleValue<toggles_test::Exposure>;
  // An empty object leaves both fields to their own rule. `ev` comes from `default_ev` as 1.5, not
  // from its member initializer 0, and `clamp` stays absent.
  const auto read = Form::from_json(Json::object());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->ev, 1.5f);
  EXPECT_FALSE(read->clamp.has_value());
  // The absent `clamp` is left out altogether; a null member would make this comparison fail.
  EXPECT_EQ(Form::to_json(*read), Json({{"ev", 1.5}}));
  EXPECT_EQ(Form::to_json(toggles_test::Exposure{2.0f, 4.0f}), Json({{"ev", 2.0}, {"clamp", 4.0}}));
}

// The table test compares only values after a refusal, so the flag is checked here, for both
// sources and on a toggle that has not been set before.
TEST(ValueForms, RefusedValueLeavesTheChangedFlagAlone) {
  DevelopmentFeatureToggle<bool> toggle(true, "b");
  EXPECT_FALSE(toggle.set_from_json(Json(1)));
  EXPECT_FALSE(toggle.set_from_yaml("maybe"));
  EXPECT_FALSE(toggle.changed());
  // Success is what raises the flag, whether or not the value differs.
  EXPECT_TRUE(toggle.set_from_yaml("true"));  // the value it already holds
  EXPECT_TRUE(toggle.changed());
}

TEST(ValueForms, ErrorTextsAreFixedAndCarryTheReaderAsCause) {
  DevelopmentFeatureToggle<bool> toggle(true, "b");
  // A string is refused by a boolean toggle, so the result is sure to hold an error.
  const FeatureToggleError json_error = toggle.set_from_json(Json("x")).error();
  EXPECT_EQ(json_error.message(), "Can't parse Json");
  // The open bracket is broken YAML, so this fails in parsing, before there is a value to convert.
  // The fixed message is the same as for a value of the wrong type.
  const FeatureToggleError yaml_error = toggle.set_from_yaml("[").error();
  EXPECT_EQ(yaml_error.message(), "Can't parse Yaml");
  const ChainedError chain = yaml_error.chain();
  EXPECT_EQ(chain.message(), "Can't parse Yaml");
  // The chain has exactly two links, the fixed text and then the text of the reader. This check
  // guards the dereferences that follow.
  ASSERT_NE(chain.cause(), nullptr);
  EXPECT_EQ(chain.cause()->message(), yaml_error.reader_error());
  EXPECT_EQ(chain.cause()->cause(), nullptr);
}

TEST(ValueForms, IsRetailUsesTheTypesEquality) {
  // NaN is unequal to itself, so a toggle that still holds its NaN retail value reports that it is
  // not retail.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  DevelopmentFeatureToggle<float> nan_retail(nan, "nan");
  EXPECT_FALSE(nan_retail.is_retail());

  DevelopmentFeatureToggle<float> zero(0.0f, "zero");
  // Negative and positive zero compare equal although their bits differ, so a comparison by bytes
  // would fail here.
  zero.set(-0.0f);
  EXPECT_TRUE(zero.is_retail());
  zero.set(1.0f);
  EXPECT_FALSE(zero.is_retail());
  zero.set(0.0f);
  EXPECT_TRUE(zero.is_retail());
  // Coming back to the retail value does not clear the flag.
  EXPECT_TRUE(zero.changed());

  DevelopmentFeatureToggle<std::optional<std::string>> text(std::nullopt, "text");
  text.set(std::string());
  EXPECT_FALSE(text.is_retail());  // present but empty differs from absent
  ASSERT_TRUE(text.set_from_yaml("~"));
  EXPECT_TRUE(text.is_retail());

  DevelopmentFeatureToggle<std::vector<std::string>> list({"a", "b"}, "list");
  // Same elements in another order: lists compare by position.
  list.set({"b", "a"});
  EXPECT_FALSE(list.is_retail());

  DevelopmentFeatureToggle<std::optional<std::filesystem::path>> path(std::filesystem::path("a/b"), "path");
  // Paths compare element by element, and a doubled separator adds no element, so `a//b` equals
  // `a/b` even though the text is kept as written.
  ASSERT_TRUE(path.set_from_yaml("a//b"));
  EXPECT_TRUE(path.is_retail());
  path.set(std::nullopt);
  EXPECT_FALSE(path.is_retail());

  DevelopmentFeatureToggle<std::optional<BuildBits>> flags(std::nullopt, "flags");
  // An empty string reads as a set with no bits, which differs from an absent optional just as the
  // empty text above does.
  ASSERT_TRUE(flags.set_from_json(Json("")));
  EXPECT_FALSE(flags.is_retail());  // the empty set is present
  EXPECT_EQ(flags.current_json(), Json(""));
}

TEST(ValueForms, Schemas) {
  // The three unsigned types share a minimum of 0 and are told apart only by `format`: `uint32`,
  // `uint64` and, for `Usize`, plain `uint`.
  EXPECT_EQ(ToggleValue<std::uint32_t>::json_schema().dump(), R"({"type":"integer","format":"uint32","minimum":0})");
  EXPECT_EQ(ToggleValue<std::uint64_t>::json_schema().dump(), R"({"type":"integer","format":"uint64","minimum":0})");
  EXPECT_EQ(ToggleValue<Usize>::json_schema().dump(), R"({"type":"integer","format":"uint","minimum":0})");
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma in
  // the template arguments.
  EXPECT_EQ((ToggleValue<std::array<float, 3>>::json_schema().dump()),
            R"({"type":"array","items":{"type":"number","format":"float"},"minItems":3,"maxItems":3})");
  // Without descriptions the variants form a flat `enum` list. `StoreBackend` below has them, so
  // each variant becomes a `oneOf` entry with a `const`.
  EXPECT_EQ(ToggleValue<TraceLevel>::json_schema().dump(), R"({"type":"string","enum":["Off","Minimal","Full"]})");
  EXPECT_EQ(ToggleValue<toggles_test::StoreBackend>::json_schema().dump(),
            R"({"description":"Which store a cook reads from.","oneOf":[)"
            R"({"type":"string","const":"naive","description":"The raw store."},)"
            R"({"type":"string","const":"tavik-platform","description":"The cloud store."},)"
            R"({"type":"string","const":"dravel","description":"The pinned repository."}]})");
  EXPECT_EQ(ToggleValue<BuildBits>::json_schema().dump(),
            R"({"type":"integer","minimum":0,"description":"Bitflag mask. Combine values with bitwise OR. Flags: )"
            R"(FAST_BUILD, FAST_TRACE, ALLOW_REFIT, ALLOW_COMPACTION, LOW_MEMORY, ALLOW_CLUSTER_OPACITY_MICROMAPS"})");
  const Json switches = ToggleValue<LogSwitches>::json_schema();
  EXPECT_EQ(switches["properties"]["enable-timestamps"]["default"], Json(true));
  EXPECT_EQ(switches["properties"]["shader-asserts"]["default"], Json(false));
  // Every field of `LogSwitches` has a default, so the member is left out and not written as an
  // empty array.
  EXPECT_FALSE(switches.contains("required"));
  // Both fields are declared with `required_field`, and they are listed in declaration order.
  EXPECT_EQ(ToggleValue<SunAngles>::json_schema()["required"], Json::array({"azimuth", "elevation"}));
}

TEST(ValueForms, TypeNamesComposeTheInnerName) {
  // The size type and the 64-bit unsigned integer are told apart.
  EXPECT_EQ(ToggleValue<std::uint64_t>::type_name(), "u64");
  EXPECT_EQ(ToggleValue<Usize>::type_name(), "usize");
  // The wrapper takes the name of its inner type, so the distinction between `usize` and `u64` is
  // kept inside an optional.
  EXPECT_EQ(ToggleValue<std::optional<Usize>>::type_name(), "std::optional<usize>");
  EXPECT_EQ(ToggleValue<std::optional<bool>>::type_name(), "std::optional<bool>");
  // Names nest to any depth used here, with `f32` for `float` and the array length after the
  // element type.
  EXPECT_EQ((ToggleValue<std::optional<std::array<float, 3>>>::type_name()), "std::optional<std::array<f32, 3>>");
  EXPECT_EQ(ToggleValue<std::vector<std::string>>::type_name(), "std::vector<std::string>");
  // The type name is the qualified `kTypeName`, while the reader errors above use the short form,
  // as in "expected struct LogSwitches".
  EXPECT_EQ(ToggleValue<std::optional<BuildBits>>::type_name(), "std::optional<toggles_test::BuildBits>");
}

}  // namespace
