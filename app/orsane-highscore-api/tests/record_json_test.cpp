// The codec's own rules, on a small record that uses every value form: how
// numbers and texts are written, which inputs are refused with which message
// and position, and agreement with python's json in both directions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orsane_highscore_api/graphics_settings.hpp"
#include "orsane_highscore_api/record_json.hpp"
#include "orsane_highscore_api/setting_forms.hpp"
#include "python_json.hpp"

namespace orsane_highscore_api {
namespace {

// Checks the JSON codec by passing it one small record and comparing bytes, values or refusal
// texts. The field tables in the RecordTraits specialisations steer both directions: to_json
// writes by them, and from_json takes the same names and order to read. sample() supplies the
// shared value, built anew at each call, so a test can alter its copy freely. Python acts as an
// independent second reader and writer. Refusals are compared as whole text, position included, so
// rewording a message or moving the point where it is raised breaks a test.
struct Inner {
  std::uint8_t byte = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Equality is memberwise, so a NaN in ratio, mean or spare makes a Sample differ even from a copy
// of itself; tests that compare a whole sample() have to clear spare first. A member added here
// and to the field table also changes the number in the message `expected struct Sample with 13
// elements`.
struct Sample {
  std::uint32_t count = 0;
  std::uint64_t big = 0;
  std::int64_t offset = 0;
  float ratio = 0;
  double mean = 0;
  std::string label;
  bool flag = false;
  std::optional<std::uint32_t> maybe;
  std::vector<Inner> inners;
  std::pair<std::uint32_t, std::uint32_t> size;
  GraphicsQuality quality = GraphicsQuality::Medium;
  record_json::Duration elapsed;
  std::optional<float> spare;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// An optional that must still be named, as `null` when absent.
struct Pinned {
  std::optional<std::uint32_t> id;
};

}  // namespace
}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

// A specialisation must be declared before the first use that would instantiate the template for
// its type, so these stand ahead of the tests.
template <>
struct RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(field("byte", &Inner::byte));
};

template <>
struct RecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order here is the order of the written keys and also the position of each value in the
  // array form, so moving an entry changes both. The last entry carries or_default(), which lets
  // an array stop after twelve values.
  static constexpr auto fields =
      std::make_tuple(field("count", &Sample::count), field("big", &Sample::big), field("offset", &Sample::offset),
                      field("ratio", &Sample::ratio), field("mean", &Sample::mean), field("label", &Sample::label),
                      field("flag", &Sample::flag), field("maybe", &Sample::maybe), field("inners", &Sample::inners),
                      field("size", &Sample::size), field("quality", &Sample::quality),
                      field("elapsed", &Sample::elapsed), field("spare", &Sample::spare).or_default());
};

template <>
struct RecordTraits<Pinned> {
  // With required_field the member may be empty but its key may not be left out: `{}` is refused,
  // while `{"id":null}` reads as an empty optional.
  static constexpr std::string_view name = "Pinned";
  static constexpr auto fields = std::make_tuple(tavik_foundation::required_field("id", &Pinned::id));
};

}  // namespace orsane_highscore_api::record_json

namespace orsane_highscore_api {
namespace {

using record_json::from_json;
using record_json::to_json;
using testing::python_read;
using testing::python_write;
using testing::refusal;

Sample sample() {
  Sample s;
  // The integers sit at the edge of their types: 2^32-1, 2^64-1 and -2^63. 2^64-1 has no exact
  // double, so a codec that passed integers through floating point would lose it.
  s.count = 4294967295u;
  s.big = 18446744073709551615ull;
  s.offset = std::numeric_limits<std::int64_t>::min();
  s.ratio = 0.1f;
  // A whole number in a floating field has to come out as `3.0`, since python would read `3` as an
  // int.
  s.mean = 3.0;
  // The quote, backslash, tab and byte 0x01 are escaped in the JSON, while `é`, `/` and 0x7f are
  // written as they are. The space after \x01 matters to C++ too: a hex escape takes in all hex
  // digits that follow it.
  s.label = "quote\" backslash\\ tab\t one\x01 é /\x7f";
  s.flag = true;
  s.inners = {Inner{0}, Inner{255}};
  s.size = {1920, 1080};
  s.quality = GraphicsQuality::High;
  s.elapsed = {12, 500000000};
  // JSON has no NaN, so this becomes `null`, which the optional field reads back as empty.
  s.spare = std::numeric_limits<float>::quiet_NaN();
  return s;
}

TEST(RecordJson, WritesCompactTextInFieldOrder) {
  EXPECT_EQ(to_json(sample()),
            "{\"count\":4294967295,\"big\":18446744073709551615,\"offset\":-9223372036854775808,\"ratio\":0.1,"
            "\"mean\":3.0,\"label\":\"quote\\\" backslash\\\\ tab\\t one\\u0001 é /\x7f\",\"flag\":true,"
            "\"maybe\":null,\"inners\":[{\"byte\":0},{\"byte\":255}],\"size\":[1920,1080],\"quality\":\"High\","
            "\"elapsed\":{\"secs\":12,\"nanos\":500000000},\"spare\":null}");
}

TEST(RecordJson, PrettyFormIndentsByTwoSpacesAsPythonDoes) {
  // python's own indented writer over our compact text gives the same bytes.
  const auto ran = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c",
       "import json, sys\n"
       "sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=2, ensure_ascii=False))"},
      {.standard_input = to_json(sample())});
  ASSERT_TRUE(ran.succeeded()) << ran.standard_error;
  EXPECT_EQ(record_json::to_pretty_json(sample()), ran.standard_output);

  EXPECT_EQ(record_json::to_pretty_json(ClientSettings{.offline = false}), "{\n  \"offline\": false\n}");
  // An empty array stays on one line, with no break or indent between the brackets.
  EXPECT_EQ(record_json::to_pretty_json(std::vector<Inner>{}), "[]");
}

TEST(RecordJson, FloatsAreShortestAndAlwaysLookLikeFloats) {
  struct Case {
    double value;
    std::string text;
  };
  // The rows show where the notation changes: 1e15 is still written out in full while
  // 1.2345678901234568e17 takes an exponent, and on the small side 0.001234 is plain but 1.5e-7 is
  // not. Exponents carry no plus sign, and negative zero keeps its sign.
  for (const Case& c : std::vector<Case>{{0.1, "0.1"},
                                         {3.0, "3.0"},
                                         {-0.0, "-0.0"},
                                         {1e30, "1e30"},
                                         {1.5e-7, "1.5e-7"},
                                         {0.001234, "0.001234"},
                                         {123456789012345680.0, "1.2345678901234568e17"},
                                         {1e15, "1000000000000000.0"},
                                         {5e-324, "5e-324"}}) {
    EXPECT_EQ(record_json::format_f64(c.value), c.text);
  }
  // The 32-bit value nearest 0.1 is not written with the digits of its 64-bit widening.
  EXPECT_EQ(record_json::format_f32(0.1f), "0.1");
  // 16777216 is 2^24, and the next line holds the largest finite 32-bit value.
  EXPECT_EQ(record_json::format_f32(16777216.0f), "16777216.0");
  EXPECT_EQ(record_json::format_f32(3.4028235e38f), "3.4028235e38");

  // Driven by hand, the writer puts in the comma between the two values itself. Infinity has to
  // become null just as NaN does, in both float widths' calls.
  record_json::Writer writer;
  writer.begin_array();
  writer.f64(std::numeric_limits<double>::infinity());
  writer.f32(std::numeric_limits<float>::quiet_NaN());
  writer.end_array();
  EXPECT_EQ(writer.text(), "[null,null]");
}

TEST(RecordJson, ReadsBackWhatItWrites) {
  Sample expected = sample();
  expected.spare.reset();  // NaN is written null and so comes back absent
  EXPECT_EQ(testing::read_or_fail<Sample>(to_json(sample())), expected);
}

TEST(RecordJson, PythonSeesTheKeyOrderAndTypes) {
  // Key order is part of the compared shape, so a swapped pair of fields fails here as well as a
  // wrong type.
  const testing::PythonView view = python_read(to_json(sample()));
  EXPECT_EQ(view.shape,
            "{\"count\":int,\"big\":int,\"offset\":int,\"ratio\":float,\"mean\":float,\"label\":str,\"flag\":bool,"
            "\"maybe\":null,\"inners\":[{\"byte\":int},{\"byte\":int}],\"size\":[int,int],\"quality\":str,"
            "\"elapsed\":{\"secs\":int,\"nanos\":int},\"spare\":null}");
  // python's own re-encoding of our text gives the same texts and numbers
  EXPECT_NE(view.reencoded.find("\"label\":\"quote\\\" backslash\\\\ tab\\t one\\u0001 é /\x7f\""), std::string::npos)
      << view.reencoded;
}

TEST(RecordJson, ReadsWhatPythonWrites) {
  const std::string text = python_write(R"(print(json.dumps({
      "spare": 2.5, "unknown": {"deep": [1, {"x": None}]}, "count": 7, "big": 2**64 - 1, "offset": -2**63,
      "ratio": 0.1, "mean": 1e300, "label": "caf\u00e9 \"q\"", "flag": False, "maybe": 9,
      "inners": [{"byte": 1}], "size": [3, 4], "quality": {"Ultra": None},
      "elapsed": {"nanos": 1500000000, "secs": 1}}, indent=2)))");
  const Sample s = testing::read_or_fail<Sample>(text);
  EXPECT_EQ(s.count, 7u);
  EXPECT_EQ(s.big, 18446744073709551615ull);
  EXPECT_EQ(s.offset, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(s.ratio, 0.1f);
  EXPECT_EQ(s.mean, 1e300);
  EXPECT_EQ(s.label, "café \"q\"");
  EXPECT_EQ(s.maybe, 9u);
  EXPECT_EQ(s.inners, std::vector<Inner>{Inner{1}});
  EXPECT_EQ(s.size, (std::pair<std::uint32_t, std::uint32_t>{3, 4}));
  EXPECT_EQ(s.quality, GraphicsQuality::Ultra);
  EXPECT_EQ(s.elapsed, (record_json::Duration{2, 500000000}));  // nanoseconds carried into the seconds
  EXPECT_EQ(s.spare, 2.5f);
}

// The inputs name little more than the field being tested. That works because the first wrong
// value ends the read, and absent fields are not reported until the object closes:
// `{"ratio":"0.5"}` complains about ratio, not about the missing count.
TEST(RecordJson, RefusesWithTheMessageAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // For a wrong scalar the column is its last byte, counted from 1: in `{"count":-1}` the number
  // fills columns 10 and 11, so 11 is reported. A list or object of the wrong type is refused
  // before its bracket is consumed: in `{"label":[]}` the colon is at 9 and the bracket at 10. A
  // duplicate key is refused at its closing quote, before its value is looked at.
  const std::vector<Case> cases = {
      {"{\"count\":1,\"count\":1}", "duplicate field `count` at line 1 column 18"},
      {"{\n  \"count\": 1,\n  \"count\": 2\n}", "duplicate field `count` at line 3 column 9"},
      {"{}", "missing field `count` at line 1 column 2"},
      {"{\n}", "missing field `count` at line 2 column 1"},
      {"{\"count\":1.5}", "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
      {"{\"count\":5.0}", "invalid type: floating point `5.0`, expected u32 at line 1 column 12"},
      {"{\"count\":1e3}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 12"},
      {"{\"count\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {"{\"count\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {"{\"count\":\"5\"}", "invalid type: string \"5\", expected u32 at line 1 column 12"},
      {"{\"count\":null}", "invalid type: null, expected u32 at line 1 column 13"},
      {"{\"big\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
      {"{\"offset\":-9223372036854775809}",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 30"},
      {"{\"offset\":9223372036854775808}",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
      {"{\"ratio\":\"0.5\"}", "invalid type: string \"0.5\", expected f32 at line 1 column 14"},
      {"{\"flag\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {"{\"label\":[]}", "invalid type: sequence, expected a string at line 1 column 9"},
      {"{\"quality\":\"Low\"}", "unknown variant `Low`, expected one of `Medium`, `High`, `Ultra` at line 1 column 16"},
      {"{\"quality\":\"medium\"}",
       "unknown variant `medium`, expected one of `Medium`, `High`, `Ultra` at line 1 column 19"},
      {"{\"quality\":{\"High\":1}}", "invalid type: integer `1`, expected unit at line 1 column 20"},
      {"{\"inners\":[{\"byte\":256}]}", "invalid value: integer `256`, expected u8 at line 1 column 22"},
      {"{\"inners\":{}}", "invalid type: map, expected a sequence at line 1 column 10"},
      {"{\"size\":[1]}", "invalid length 1, expected a tuple of size 2 at line 1 column 11"},
      {"{\"size\":[1,2,3]}", "trailing characters at line 1 column 14"},
      {"{\"size\":[1,2,]}", "trailing comma at line 1 column 14"},
      {"{\"elapsed\":{\"secs\":18446744073709551615,\"nanos\":1000000000}}",
       "overflow deserializing Duration at line 1 column 59"},
      {"[1,2]", "invalid length 2, expected struct Sample with 13 elements at line 1 column 5"},
      {"\"Sample\"", "invalid type: string \"Sample\", expected struct Sample at line 1 column 8"},
      {"{\"count\" 1}", "expected `:` at line 1 column 10"},
      {"{\"count\":1", "EOF while parsing an object at line 1 column 10"},
      {"{\"label\":\"open", "EOF while parsing a string at line 1 column 14"},
      {"{\"count\":01}", "invalid number at line 1 column 11"},
      {"{count:1}", "key must be a string at line 1 column 2"},
  };
  // Size decides which message an integer gets. 9223372036854775808 still fits 64 unsigned bits
  // and so is an `invalid value` for i64, but 18446744073709551616 fits no 64-bit integer, is
  // taken as floating point and becomes an `invalid type`. In the Duration case, 1000000000
  // nanoseconds carry one second, which no longer fits on top of 2^64-1.
  for (const Case& c : cases) {
    EXPECT_EQ(refusal<Sample>(c.text), c.error) << c.text;
  }
}

TEST(RecordJson, RequiredOptionalMustBeNamedButMayBeNull) {
  EXPECT_EQ(refusal<Pinned>("{}"), "missing field `id` at line 1 column 2");
  EXPECT_FALSE(testing::read_or_fail<Pinned>("{\"id\":null}").id.has_value());
  EXPECT_EQ(testing::read_or_fail<Pinned>("{\"id\":3}").id, 3u);
}

TEST(RecordJson, RefusesTrailingTextButNotWhitespace) {
  const std::string text = to_json(sample());
  EXPECT_TRUE(from_json<Sample>(" \n\t" + text + " \r\n").has_value());
  // The space is at column size()+1 and the `x` at size()+2. size() counts bytes and the text
  // holds `é`, so columns are bytes too, not characters.
  EXPECT_EQ(refusal<Sample>(text + " x"), "trailing characters at line 1 column " + std::to_string(text.size() + 2));
  EXPECT_EQ(refusal<Sample>(text + text), "trailing characters at line 1 column " + std::to_string(text.size() + 1));
}

TEST(RecordJson, SkipsUnknownKeysWhateverTheyHold) {
  std::string text = to_json(sample());
  // Index 1 is just after the opening brace; the inserted text ends in a comma because the
  // record's own keys follow it.
  text.insert(1, "\"extra\":[{\"nested\":{\"a\":[1,2.5,\"x\",null,true]}}],");
  Sample expected = sample();
  expected.spare.reset();
  EXPECT_EQ(testing::read_or_fail<Sample>(text), expected);
}

TEST(RecordJson, DuplicateKeysAreRefusedEvenWithEqualValues) {
  std::string text = to_json(Sample{});
  text.insert(1, "\"flag\":false,");
  // positioned at the closing quote of the second key
  const std::size_t second = text.find("\"flag\"", 2);
  // The search from index 2 passes over the inserted key, which starts at index 1. `"flag"` is six
  // characters long, so its closing quote has index second+5 and column second+6.
  EXPECT_EQ(refusal<Sample>(text), "duplicate field `flag` at line 1 column " + std::to_string(second + 6));
}

TEST(RecordJson, ReadsThePositionalFormWithItsDefaults) {
  // twelve values: the defaulted last field may be cut off
  const std::string text = "[1,2,-3,0.5,1.5,\"l\",true,null,[],[7,8],\"Ultra\",{\"secs\":1,\"nanos\":2}]";
  // elapsed is an object inside the outer array here and `[1,2]` in the longer text below, so
  // named and positional forms can be mixed between levels.
  const Sample s = testing::read_or_fail<Sample>(text);
  EXPECT_EQ(s.offset, -3);
  EXPECT_EQ(s.quality, GraphicsQuality::Ultra);
  EXPECT_FALSE(s.spare.has_value());
  const std::string too_long = "[1,2,-3,0.5,1.5,\"l\",true,null,[],[7,8],\"Ultra\",[1,2],null,0]";
  // The thirteenth value, null, fills spare and the fourteenth is refused. rfind gives the index
  // of the comma, so the `0` is one index further and, counted from 1, at column +2.
  EXPECT_EQ(refusal<Sample>(too_long),
            "trailing characters at line 1 column " + std::to_string(too_long.rfind(",0]") + 2));
}

TEST(RecordJson, LimitsNesting) {
  // One brace and depth-1 brackets make `depth` open levels. For 128 the text is 9 + 127 + 127 + 1
  // = 264 bytes and is read to its end, so the refusal is about the missing count. For 129 the
  // last opening bracket stands at 9 + 128 = 137, and reading stops there.
  auto nested = [](int depth) {
    return "{\"extra\":" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  // the record's own object counts: 128 levels in all are read, the 129th is refused
  EXPECT_EQ(refusal<Sample>(nested(128)), "missing field `count` at line 1 column 264");
  EXPECT_EQ(refusal<Sample>(nested(129)), "recursion limit exceeded at line 1 column 137");
  // far deeper input is refused the same way instead of exhausting the stack
  EXPECT_EQ(refusal<Sample>("{\"extra\":" + std::string(100000, '[')), "recursion limit exceeded at line 1 column 137");
}

TEST(RecordJson, DurationCarriesNanosecondsIntoSeconds) {
  EXPECT_EQ(testing::read_or_fail<record_json::Duration>("{\"secs\":1,\"nanos\":1500000000}"),
            (record_json::Duration{2, 500000000}));
  EXPECT_EQ(testing::read_or_fail<record_json::Duration>("[3,4]"), (record_json::Duration{3, 4}));
  // nanos has no default: leaving it out is refused at the closing brace, not read as zero.
  EXPECT_EQ(refusal<record_json::Duration>("{\"secs\":1}"), "missing field `nanos` at line 1 column 10");
}

}  // namespace
}  // namespace orsane_highscore_api
