// The score service's submission summaries: score sets, invalidation reasons,
// identifiers and the all-or-nothing list of the user's submissions.

#include <gtest/gtest.h>

#include "orsane_highscore_api/submission_summary.hpp"
#include "python_json.hpp"

namespace orsane_highscore_api {
namespace {

using testing::read_or_fail;
using testing::refusal;

// Lowercase and hyphenated, the form `to_string` gives back, so the tests can compare against it
// directly.
constexpr std::string_view kRunId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A summary object with every member, with `extra` spliced in before the first.
std::string summary_json(std::string_view extra = "",
                         std::string_view scores = R"({"RayTracing":1200,"Rasterization":900})") {
  // `extra` has to bring its own trailing comma, as in `"scores":{},`, because the `id` member
  // follows it at once.
  return "{" + std::string(extra) + R"("id":{"$oid":"65f0c0ffee"},"cpu_name":"CPU","gpu_name":"GPU","scores":)" +
         std::string(scores) +
         R"(,"submit_time":"2024-05-01T12:00:00+02:00","run_time":"2024-05-01T09:59:00Z",)"
         R"("invalidation_reason":null,"variant":null,"run_id":")" +
         std::string(kRunId) + "\"}";
}

TEST(Scores, ReadsObjectsOfKnownKinds) {
  EXPECT_EQ(read_or_fail<Scores>(R"({"RayTracing":1200,"Rasterization":900})").values,
            (std::map<Score, std::uint32_t>{{Score::RayTracing, 1200}, {Score::Rasterization, 900}}));
  // An empty object is a valid set with no scores, not an error.
  EXPECT_TRUE(read_or_fail<Scores>("{}").values.empty());
  // A repeated kind is accepted and the later value wins, so 12 remains. The summary object, by
  // contrast, refuses a repeated member.
  EXPECT_EQ(read_or_fail<Scores>(R"({"Nrc":10,"Nrc":12})").values, (std::map<Score, std::uint32_t>{{Score::Nrc, 12}}));
  // 4294967295 is the largest value 32 bits hold; one more is refused in the test of refusals
  // below.
  EXPECT_EQ(read_or_fail<Scores>(R"({"Compute":4294967295})").values.at(Score::Compute), 4294967295u);
}

TEST(Scores, WritesEveryKindByNameAndReadsItBack) {
  Scores all;
  // The loop needs the enumerators to run from 0 without gaps and `UpscalerPerformance` to be the
  // last. Kind i gets i * 100, so the eleven kinds carry 0 to 1000 and a swapped name shows up in
  // the text. A kind added after the last one is not covered until this bound moves.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(Score::UpscalerPerformance); ++i) {
    all.values[static_cast<Score>(i)] = i * 100u;
  }
  const std::string json = all.to_json();
  EXPECT_EQ(json,
            R"({"RayTracing":0,"AccelerationStructureBuilds":100,"Rasterization":200,"Compute":300,"Workgraphs":400,)"
            R"("Nrc":500,"Driver":600,"Energy":700,"UpscalerImageQuality1":800,"UpscalerImageQuality2":900,)"
            R"("UpscalerPerformance":1000})");
  EXPECT_EQ(read_or_fail<Scores>(json), all);
  // Python's own encoding of what it read must give the same text, which ties the writer to that
  // spacing and member order.
  EXPECT_EQ(testing::python_read(json).reencoded, json);
  EXPECT_EQ(record_json::to_json(Score::Energy), R"("Energy")");
  // A kind also reads from the object form, with its name as the single key and null as the value.
  EXPECT_EQ(read_or_fail<Score>(R"({"Workgraphs":null})"), Score::Workgraphs);
}

// The messages are compared whole, positions included, so a change in when a value is checked
// breaks these cases just as a change of wording does.
TEST(Scores, Refusals) {
  const std::string kinds =
      "expected one of `RayTracing`, `AccelerationStructureBuilds`, `Rasterization`, `Compute`, `Workgraphs`, `Nrc`, "
      "`Driver`, `Energy`, `UpscalerImageQuality1`, `UpscalerImageQuality2`, `UpscalerPerformance`";
  struct Case {
    std::string text;
    std::string error;
  };
  // In `{"Compute":4294967296}` the number ends at column 21 and the error names 22, the brace.
  // `1e3` is refused although it is a whole number, because the exponent makes it floating point.
  // An array in place of the object fails at column 0, before its bracket is consumed.
  for (const Case& c : std::vector<Case>{
           // conversion happens once the whole object is read: the position is its closing brace
           {R"({"NRC":5})", "unknown variant `NRC`, " + kinds + " at line 1 column 9"},
           {R"({"Raytracing":5})", "unknown variant `Raytracing`, " + kinds + " at line 1 column 16"},
           {R"({"Compute":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
           {R"({"Compute":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
           {R"({"Compute":12.5})", "invalid type: floating point `12.5`, expected u32 at line 1 column 16"},
           {R"({"Compute":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 15"},
           {R"({"Compute":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 15"},
           {R"({"Compute":null})", "invalid type: null, expected u32 at line 1 column 16"},
           {R"({"Compute":[1]})", "invalid type: sequence, expected u32 at line 1 column 15"},
           {"[]", "invalid type: sequence, expected struct Scores at line 1 column 0"},
           // a syntax error anywhere in the object wins over a bad kind before it
           {R"({"Bogus":1,"Compute":})", "expected value at line 1 column 22"},
       }) {
    EXPECT_EQ(refusal<Scores>(c.text), c.error) << c.text;
  }
}

// A reason without a payload reads from its bare name or from an object holding null; one with a
// payload uses the object form. An empty string still counts as a payload.
TEST(InvalidationReason, FormsOfEachReason) {
  using Kind = InvalidationReason::Kind;
  struct Case {
    std::string text;
    Kind kind;
    std::string detail;
  };
  for (const Case& c : std::vector<Case>{
           {R"("Deprecated")", Kind::Deprecated, ""},
           {R"({"Deprecated":null})", Kind::Deprecated, ""},
           {R"("BrenholdRayTracingNoHits")", Kind::BrenholdRayTracingNoHits, ""},
           {R"({"Manual":"cheated \"a bit\""})", Kind::Manual, "cheated \"a bit\""},
           {R"({"ServerValidationError":""})", Kind::ServerValidationError, ""},
           {R"({"InvalidExecutableName":"x.exe"})", Kind::InvalidExecutableName, "x.exe"},
           {R"({"KnownDriverIssue":"IntelRendering"})", Kind::KnownDriverIssue, "IntelRendering"},
           {R"({"KnownDriverIssue":{"NvidiaWorkGraph":null}})", Kind::KnownDriverIssue, "NvidiaWorkGraph"},
       }) {
    const InvalidationReason reason = read_or_fail<InvalidationReason>(c.text);
    EXPECT_EQ(reason.kind, c.kind) << c.text;
    // A driver issue is kept in `driver_issue` as a value of its own type, the other payloads in
    // `text`. Writing it gives a quoted name, hence the quotes put around `detail`. Reasons
    // without a payload leave `text` empty.
    if (c.kind == Kind::KnownDriverIssue) {
      EXPECT_EQ(record_json::to_json(reason.driver_issue), "\"" + c.detail + "\"");
    } else {
      EXPECT_EQ(reason.text, c.detail);
    }
  }
}

TEST(InvalidationReason, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The first two cases name a reason that needs a payload but bring none, and at the top level
  // that message carries no position. For `AmdRendering` the list of accepted names is that of the
  // driver issues, since the outer name has already matched; column 34 is the closing quote of the
  // inner name.
  for (const Case& c : std::vector<Case>{
           {R"("Manual")", "invalid type: unit variant, expected newtype variant"},
           {R"("KnownDriverIssue")", "invalid type: unit variant, expected newtype variant"},
           {R"({"Manual":null})", "invalid type: null, expected a string at line 1 column 14"},
           {R"({"KnownDriverIssue":"AmdRendering"})",
            "unknown variant `AmdRendering`, expected `NvidiaWorkGraph` or `IntelRendering` at line 1 column 34"},
           {R"("userBanned")",
            "unknown variant `userBanned`, expected one of `KnownDriverIssue`, `Manual`, `UserBanned`, `Deprecated`, "
            "`UnlistedVersion`, `ExternallyLoadedFeatures`, `PrivateBenchmarkMode`, `ServerValidationError`, "
            "`InvalidExecutableName`, `TextureFilteringLodBiasChanged`, `AATransparencySupersamplingChanged`, "
            "`DlssPresetOverridden`, `DlssQualityModeOverridden`, `TilingGpuRasterizationScore`, "
            "`RasterizationScoreChange`, `BrenholdRayTracingNoHits` at line 1 column 12"},
           {"3", "expected value at line 1 column 1"},
       }) {
    EXPECT_EQ(refusal<InvalidationReason>(c.text), c.error) << c.text;
  }
}

TEST(SubmissionSummary, ReadsEveryMember) {
  const SubmissionSummary summary = read_or_fail<SubmissionSummary>(summary_json());
  EXPECT_EQ(summary.id.oid, "65f0c0ffee");
  EXPECT_EQ(summary.cpu_name, "CPU");
  EXPECT_EQ(summary.gpu_name, "GPU");
  EXPECT_EQ(summary.scores.values.size(), 2u);
  // The offset is taken off when reading: 12:00 at +02:00 becomes 10:00 UTC.
  EXPECT_EQ(summary.submit_time, UtcDateTime::from_civil(2024, 5, 1, 10, 0, 0));
  EXPECT_EQ(summary.run_time, UtcDateTime::from_civil(2024, 5, 1, 9, 59, 0));
  // `invalidation_reason` and `variant` are null in the text, while the explanation is left out
  // altogether; both read as no value.
  EXPECT_FALSE(summary.invalidation_reason.has_value());
  EXPECT_FALSE(summary.invalidation_reason_explanation.has_value());
  EXPECT_FALSE(summary.variant.has_value());
  EXPECT_EQ(summary.run_id.to_string(), kRunId);

  // an unknown key holding an object is skipped
  EXPECT_EQ(read_or_fail<SubmissionSummary>(summary_json(R"("meta":{"a":[{"b":1}]},)")), summary);
}

// One text from `json.dumps` covers the looser forms together: members in another order, line
// breaks from `indent=1`, a UUID in capitals without hyphens, an `id` given as a one-element
// array, and times with a space or a small `t`, ending in a small `z` or in `UTC`.
TEST(SubmissionSummary, ReadsWhatPythonWrites) {
  const std::string text = testing::python_write(R"(print(json.dumps([{
      "variant": "Nrc", "run_id": "67E5504410B1426F9247BB680E5FE0C8", "invalidation_reason_explanation": "old build",
      "invalidation_reason": {"ServerValidationError": "scores differ"}, "run_time": "2024-05-01 09:59:00.25z",
      "submit_time": "2024-05-01t12:00:00 UTC", "scores": {"Energy": 87}, "gpu_name": "G\u00e9", "cpu_name": "",
      "id": ["abc"]}], indent=1)))");
  const auto list = SubmissionSummary::list_from_json(text);
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 1u);
  const SubmissionSummary& summary = list->front();
  EXPECT_EQ(summary.id.oid, "abc");
  EXPECT_EQ(summary.gpu_name, "Gé");
  EXPECT_EQ(summary.variant, BenchmarkKind::Nrc);
  EXPECT_EQ(summary.run_id.to_string(), kRunId);
  // The fraction is kept as nanoseconds beside the whole seconds, so .25 becomes 250,000,000.
  EXPECT_EQ(summary.run_time, (UtcDateTime{UtcDateTime::from_civil(2024, 5, 1, 9, 59, 0).seconds, 250'000'000}));
  ASSERT_TRUE(summary.invalidation_reason.has_value());
  EXPECT_EQ(summary.invalidation_reason->kind, InvalidationReason::Kind::ServerValidationError);
  EXPECT_EQ(summary.invalidation_reason->text, "scores differ");
  EXPECT_EQ(summary.invalidation_reason_explanation, "old build");
}

// The array form goes by position, with `variant` as the tenth value, which may be left off. Eight
// values end before `run_id` and are refused, with a message that still speaks of ten elements.
TEST(SubmissionSummary, ArrayFormNeedsNineValues) {
  // The closing bracket is left off so that each case can add a tenth value, surplus values or
  // just the end.
  const std::string nine = R"([["id"],"CPU","GPU",{},"2024-05-01T10:00:00Z","2024-05-01T10:00:00Z",null,null,")" +
                           std::string(kRunId) + "\"";
  EXPECT_FALSE(read_or_fail<SubmissionSummary>(nine + "]").variant.has_value());
  EXPECT_EQ(read_or_fail<SubmissionSummary>(nine + ",\"Upscaling\"]").variant, BenchmarkKind::Upscaling);
  EXPECT_EQ(
      refusal<SubmissionSummary>(R"([["id"],"CPU","GPU",{},"2024-05-01T10:00:00Z","2024-05-01T10:00:00Z",null,null])"),
      "invalid length 8, expected struct SubmissionSummary with 10 elements at line 1 column 79");
  // `nine` is 117 characters long, so `,null,` ends at column 123 and both this error and the next
  // point at the character after it: a further value is surplus, while a bracket makes the comma
  // the error.
  EXPECT_EQ(refusal<SubmissionSummary>(nine + ",null,1]"), "trailing characters at line 1 column 124");
  EXPECT_EQ(refusal<SubmissionSummary>(nine + ",null,]"), "trailing comma at line 1 column 124");
}

TEST(SubmissionSummary, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // This is 19 characters long, so what a case adds starts at column 20. A case can test one bad
  // value without the other members, because that value ends the reading before missing members
  // are looked for.
  const std::string head = R"({"id":{"$oid":"x"},)";
  // The columns show when each check runs. The second `scores` key ends at column 82 and is
  // refused before its value is read. A missing field is found at the closing brace, and where
  // several are missing the first in member order is named, as with `gpu_name`. A time without an
  // offset counts as cut short.
  for (const Case& c : std::vector<Case>{
           {summary_json(R"("scores":{},)"), "duplicate field `scores` at line 1 column 82"},
           {summary_json("", "[]"), "invalid type: sequence, expected struct Scores at line 1 column 71"},
           {R"({"id":"x"})", "invalid type: string \"x\", expected struct ObjectId at line 1 column 9"},
           {R"({"id":[]})", "invalid length 0, expected struct ObjectId with 1 element at line 1 column 8"},
           {R"({"id":{"$oid":"a","$oid":"b"}})", "duplicate field `$oid` at line 1 column 24"},
           {R"({"id":{}})", "missing field `$oid` at line 1 column 8"},
           {head + R"("cpu_name":null})", "invalid type: null, expected a string at line 1 column 34"},
           {head + R"("cpu_name":"c"})", "missing field `gpu_name` at line 1 column 34"},
           {head + R"("submit_time":"2024-05-01T12:00:00"})", "premature end of input at line 1 column 54"},
           {head + R"("submit_time":1})",
            "invalid type: integer `1`, expected an RFC 3339 formatted date and time string at line 1 column 34"},
           {head + R"("run_id":""})",
            "UUID parsing failed: invalid length: expected length 32 for simple format, found 0 at line 1 column 30"},
           {head + R"("run_id":null})", "invalid type: null, expected a UUID string at line 1 column 32"},
           {head + R"("variant":"Nrcc"})",
            "unknown variant `Nrcc`, expected one of `RayTracingInline`, `RayTracingPipeline`, `PathTracingInline`, "
            "`PathTracingPipeline`, `PathTracingWorkGraph`, `Nrc`, `Upscaling`, `UpscalingBrenholdToggleMode`, "
            "`UpscalingBrenholdBackToBack`, `UpscalingBrenholdPowerEfficiency`, `UpscalingBrenholdImageQuality` at "
            "line 1 column 35"},
           {"\"summary\"", "invalid type: string \"summary\", expected struct SubmissionSummary at line 1 column 9"},
       }) {
    EXPECT_EQ(refusal<SubmissionSummary>(c.text), c.error) << c.text;
  }
}

// One bad summary fails the whole list; the caller gets an error instead of a shortened list.
TEST(SubmissionSummary, ListIsAllOrNothing) {
  const auto empty = SubmissionSummary::list_from_json(" [ ] \n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(SubmissionSummary::list_from_json("[]x").error().to_string(), "trailing characters at line 1 column 3");

  const std::string good = summary_json();
  const auto two = SubmissionSummary::list_from_json("[" + good + ",\n" + good + "]");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 2u);

  std::string bad = good;
  // The five characters replaced include both quotes, so a bare null is left and the text stays
  // valid JSON.
  bad.replace(bad.find("\"GPU\""), 5, "null");
  EXPECT_EQ(SubmissionSummary::list_from_json("[" + good + ",\n" + bad + "]").error().to_string(),
            "invalid type: null, expected a string at line 2 column 60");
  // The wrong outer type is refused before the brace is consumed, hence column 0. In the depth
  // case below, ten characters and 126 accepted brackets put the refused bracket at column 137.
  EXPECT_EQ(SubmissionSummary::list_from_json("{}").error().to_string(),
            "invalid type: map, expected a sequence at line 1 column 0");
  // 128 levels are read (list, summary, then 126 arrays under an unknown key); the next is refused
  EXPECT_EQ(SubmissionSummary::list_from_json("[{\"extra\":" + std::string(200, '[')).error().to_string(),
            "recursion limit exceeded at line 1 column 137");
}

}  // namespace
}  // namespace orsane_highscore_api
