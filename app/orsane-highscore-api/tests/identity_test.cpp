// Identifiers, time stamps, versions, client identity and build information:
// the forms they are written in and the lenient forms they are read from.

#include <gtest/gtest.h>

#include <set>

#include "orsane_highscore_api/build_info.hpp"
#include "orsane_highscore_api/date_time.hpp"
#include "orsane_highscore_api/identity.hpp"
#include "orsane_highscore_api/uuid.hpp"
#include "python_json.hpp"

namespace orsane_highscore_api {
namespace {

using testing::read_or_fail;
using testing::refusal;

// The hyphenated lower-case form that to_string produces, used as the reference for the other
// spellings.
constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ReadsEveryAcceptedForm) {
  const Uuid expected = *Uuid::parse(kCanonical);
  // The first and last bytes match the first and last digit pairs of the text, so bytes are stored
  // in reading order without any swapping of groups.
  EXPECT_EQ(expected.bytes[0], 0x67);
  EXPECT_EQ(expected.bytes[15], 0xc8);
  // Case, hyphens, braces and the urn:uuid: prefix are matters of input only. Each form gives the
  // same bytes, and writing it returns the canonical text, so identifiers can be compared by value
  // whatever spelling they came in.
  for (const std::string_view form : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                                      "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                                      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    const auto parsed = Uuid::parse(form);
    ASSERT_TRUE(parsed.has_value()) << form << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << form;
    EXPECT_EQ(parsed->to_string(), kCanonical);
  }
}

TEST(Uuid, RefusesOtherTextsWithTheReason) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // Without hyphens the length is checked against 32; with them, the number of groups and the
  // length of each. The fifth case still has 32 digits, but a misplaced hyphen makes group 0 one
  // short. Groups count from 0, while character positions count from 1 and include the prefix: 9
  // characters of urn:uuid: plus 36 give 45. The accented letter is reported whole although it
  // takes two bytes in UTF-8.
  for (const Case& c : std::vector<Case>{
           {"", "invalid length: expected length 32 for simple format, found 0"},
           {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
           {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
           {"67e55044-10b1-426f-9247-bb680e5fe0c8-00", "invalid group count: expected 5, found 6"},
           {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
           {"67e55044-10b1-426f-9247-bb680e5fe0c8a", "invalid group length in group 4: expected 12, found 13"},
           {"67e55044-10b1-426f-9247-bb680e5fe0cg",
            "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 36"},
           {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cé",
            "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `é` at 45"},
       }) {
    const auto parsed = Uuid::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.reason) << c.text;
  }
}

TEST(Uuid, AllOnesIsWrittenInLowerCaseWithHyphensInPlace) {
  Uuid ones;
  ones.bytes.fill(0xFF);
  const std::string text = ones.to_string();
  EXPECT_EQ(text, "ffffffff-ffff-ffff-ffff-ffffffffffff");
  // The hyphens follow groups of 8, 4, 4 and 4 digits, and each earlier hyphen shifts the next by
  // one: 8, 8+1+4 = 13, then 18 and 23.
  for (std::size_t position : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[position], '-');
}

TEST(Uuid, RandomIdentifiersAreVersionFourAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid uuid = Uuid::random_v4();
    // The upper half of byte 6 holds the version and the top two bits of byte 8 the variant,
    // binary 10. In the canonical sample these bytes are 0x42 and 0x92, and the shifts give 4 and
    // 2. The other bits are random, so a repeat among 64 identifiers is practically impossible.
    EXPECT_EQ(uuid.bytes[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes[8] >> 6, 2);
    seen.insert(uuid.to_string());
  }
  EXPECT_EQ(seen.size(), 64u);
}

// The fraction has 0, 3, 6 or 9 digits, the shortest group of three that loses nothing: 1'000 ns
// needs six digits and gives .000001, while 120'000'000 ns gives .120 and keeps its trailing zero.
TEST(UtcDateTime, WritesAFractionOnlyWhenNeeded) {
  const UtcDateTime whole = UtcDateTime::from_civil(2025, 3, 7, 14, 5, 9);
  struct Case {
    std::uint32_t nanos;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0, "2025-03-07T14:05:09Z"},
                                         {500'000'000, "2025-03-07T14:05:09.500Z"},
                                         {1'000, "2025-03-07T14:05:09.000001Z"},
                                         {1, "2025-03-07T14:05:09.000000001Z"},
                                         {120'000'000, "2025-03-07T14:05:09.120Z"}}) {
    EXPECT_EQ((UtcDateTime{whole.seconds, c.nanos}).to_rfc3339(), c.text);
  }
  EXPECT_EQ(UtcDateTime{}.to_rfc3339(), "1970-01-01T00:00:00Z");
  // Seconds count from 1970 and may be negative, so -1 must roll back into the previous day and
  // year.
  EXPECT_EQ((UtcDateTime{-1, 0}).to_rfc3339(), "1969-12-31T23:59:59Z");
}

TEST(UtcDateTime, ReadsRfc3339Leniently) {
  const UtcDateTime ten_utc = UtcDateTime::from_civil(2024, 5, 1, 10, 0, 0);
  struct Case {
    std::string_view text;
    UtcDateTime value;
  };
  for (const Case& c : std::vector<Case>{
           {"2024-05-01T12:00:00+02:00", ten_utc},
           {"2024-05-01T10:00:00Z", ten_utc},
           {"2024-05-01 10:00:00.5z", UtcDateTime{ten_utc.seconds, 500'000'000}},
           {"2024-05-01T12:00:00+0200", ten_utc},
           {"2024-05-01t10:00:00 utc", ten_utc},
           {"2024-05-01T05:30:00-04:30", ten_utc},
           {"2024-05-01T05:30:00\u221204:30", ten_utc},
           {"2024-05-01T12:00:00+02 00", ten_utc},
           {"2024-05-01T10:00:00.1234567891Z", UtcDateTime{ten_utc.seconds, 123'456'789}},
           {"2024-05-01T00:30:00-23:59", UtcDateTime::from_civil(2024, 5, 2, 0, 29, 0)},
           {"2024-02-29T10:00:00Z", UtcDateTime::from_civil(2024, 2, 29, 10, 0, 0)},
       }) {
    const auto parsed = UtcDateTime::parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
}

TEST(UtcDateTime, RefusesWithTheReason) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The messages separate three kinds of bad value. A text that stops before its offset is a
  // premature end, so a time without a zone is never assumed to be UTC. A field outside its own
  // limits, such as month 13 or offset +24:00, is out of range. Fields that are each valid but
  // name no real day, such as 29 February 2023, give the "no possible date" message.
  for (const Case& c : std::vector<Case>{
           {"2024-05-01T12:00:00", "premature end of input"},
           {"2024-05-01", "premature end of input"},
           {"2024-05-01X12:00:00Z", "input contains invalid characters"},
           {"2024/05/01T12:00:00Z", "input contains invalid characters"},
           {"2024-05-01T12:00:00Z later", "trailing input"},
           {"2024-05-01T12:00:00+24:00", "input is out of range"},
           {"2024-05-01T12:00:00+02:60", "input is out of range"},
           {"2024-13-01T12:00:00Z", "input is out of range"},
           {"2024-05-01T24:00:00Z", "input is out of range"},
           {"2023-02-29T12:00:00Z", "no possible date and time matching input"},
           {"2024-02-30T12:00:00Z", "no possible date and time matching input"},
           {"", "premature end of input"},
       }) {
    const auto parsed = UtcDateTime::parse_rfc3339(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// Only the instant is kept: 16:05:09.5 at +02:00 is written as 14:05:09.500Z, and the original
// offset cannot be recovered.
TEST(UtcDateTime, OffsetInputIsWrittenBackInUtc) {
  const auto read = record_json::from_json<UtcDateTime>(R"("2025-03-07T16:05:09.5+02:00")");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(record_json::to_json(*read), R"("2025-03-07T14:05:09.500Z")");
  // The reason from the date parser is extended with the JSON position, here the closing quote in
  // column 12. A bare number fails earlier, on its type, before any date parsing.
  EXPECT_EQ(record_json::from_json<UtcDateTime>(R"("2025-03-07")").error().to_string(),
            "premature end of input at line 1 column 12");
  EXPECT_EQ(record_json::from_json<UtcDateTime>("20250307").error().to_string(),
            "invalid type: integer `20250307`, expected an RFC 3339 formatted date and time string at line 1 column 8");
}

TEST(ClientId, WrittenLowerCaseAndReadFromOtherForms) {
  // Python sends install_id first and in two unusual spellings. The record is still written with
  // session_id first and both identifiers in canonical form.
  const std::string written = testing::python_write(
      R"(print(json.dumps({"install_id": "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
                          "session_id": "ffffffffffffffffffffffffffffffff"})))");
  const ClientId id = read_or_fail<ClientId>(written);
  EXPECT_EQ(
      id.to_json(),
      R"({"session_id":"ffffffff-ffff-ffff-ffff-ffffffffffff","install_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})");
  EXPECT_EQ(testing::python_read(id.to_json()).shape, R"({"session_id":str,"install_id":str})");
}

TEST(ClientId, Refusals) {
  EXPECT_EQ(refusal<ClientId>(R"({"install_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"),
            "missing field `session_id` at line 1 column 53");
  // The UUID parser's own reason is kept and prefixed. Both identifiers are empty, but reading
  // stops at the first, so the column is that of session_id.
  EXPECT_EQ(refusal<ClientId>(R"({"session_id":"","install_id":""})"),
            "UUID parsing failed: invalid length: expected length 32 for simple format, found 0 at line 1 column 16");
  EXPECT_EQ(refusal<ClientId>(R"({"session_id":7})"),
            "invalid type: integer `7`, expected a UUID string at line 1 column 15");
}

TEST(IdentityRecords, LuidPciAddressAndVersion) {
  EXPECT_EQ(record_json::to_json(read_or_fail<Luid>(R"({"luid":[0,0,0,0,0,0,0,0]})")), R"({"luid":[0,0,0,0,0,0,0,0]})");
  EXPECT_EQ(read_or_fail<Luid>(R"({"luid":[212,94,1,0,0,0,0,255]})").luid[0], 212);
  // The eight elements are exact and each must fit a byte. Seven are refused at the closing
  // bracket, and 256 is refused at its last digit because it is one above the limit.
  EXPECT_EQ(refusal<Luid>(R"({"luid":[1,2,3,4,5,6,7]})"),
            "invalid length 7, expected an array of length 8 at line 1 column 23");
  EXPECT_EQ(refusal<Luid>(R"({"luid":[1,2,3,4,5,6,7,256]})"),
            "invalid value: integer `256`, expected u8 at line 1 column 26");
  EXPECT_EQ(refusal<PciAddress>(R"({"domain":0,"bus":-1,"device":0,"function":0})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 20");
  EXPECT_EQ(record_json::to_json(PciAddress{0, 1, 0, 0}), R"({"domain":0,"bus":1,"device":0,"function":0})");

  // a fourth key is dropped, not kept
  const Version version = read_or_fail<Version>(R"({"major":1,"minor":4,"patch":0,"build":77})");
  EXPECT_EQ(record_json::to_json(version), R"({"major":1,"minor":4,"patch":0})");
  EXPECT_EQ(refusal<Version>(R"({"major":1,"minor":4.5,"patch":0})"),
            "invalid type: floating point `4.5`, expected u32 at line 1 column 22");
  EXPECT_EQ(refusal<Version>(R"({"major":1,"minor":4})"), "missing field `patch` at line 1 column 21");
}

// Apart from the version and the flag, the members are adjacent strings, so two swapped
// initializers would still compile; their distinct values let the written text reveal it. The
// dates are kept as plain text, not as UtcDateTime. The flag is true because false is what a
// missing key gives, and a lost value would otherwise go unnoticed.
BuildInfo sample_build() {
  return BuildInfo{Version{1, 4, 2},
                   "Fri, 07 Mar 2025 14:05:09 +0100",
                   "0123456789abcdef",
                   "Thu, 06 Mar 2025 10:00:00 +0100",
                   "main",
                   "Dev <dev@example.com>",
                   "release",
                   "ci-linux",
                   true};
}

TEST(BuildInfo, WrittenInKeyOrderAndReadBack) {
  const std::string json = build_info_to_json(sample_build());
  EXPECT_EQ(json, R"({"version":{"major":1,"minor":4,"patch":2},"datetime":"Fri, 07 Mar 2025 14:05:09 +0100",)"
                  R"("commit":"0123456789abcdef","commit_datetime":"Thu, 06 Mar 2025 10:00:00 +0100","branch":"main",)"
                  R"("author":"Dev <dev@example.com>","profile":"release","build_environment":"ci-linux",)"
                  R"("has_uncommitted_changes":true})");
  EXPECT_EQ(testing::python_read(json).shape,
            R"({"version":{"major":int,"minor":int,"patch":int},"datetime":str,"commit":str,"commit_datetime":str,)"
            R"("branch":str,"author":str,"profile":str,"build_environment":str,"has_uncommitted_changes":bool})");
  const auto back = build_info_from_json(json);
  ASSERT_TRUE(back.has_value());
  // The two records are compared through their written text, which covers each member that the
  // expected JSON above lists.
  EXPECT_EQ(build_info_to_json(*back), json);
}

TEST(BuildInfo, UncommittedChangesDefaultsOnlyWhenMissing) {
  std::string json = build_info_to_json(sample_build());
  // Cuts the text just before the comma of the last member and closes the object again, leaving
  // valid JSON that lacks only this key.
  const std::string without = json.substr(0, json.find(",\"has_uncommitted_changes\"")) + "}";
  const auto read = build_info_from_json(without);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_uncommitted_changes);
  EXPECT_NE(build_info_to_json(*read).find("\"has_uncommitted_changes\":false}"), std::string::npos);

  // Absent and null are different here: a missing flag reads as false, but null is refused as not
  // being a boolean.
  const std::string with_null = without.substr(0, without.size() - 1) + ",\"has_uncommitted_changes\":null}";
  EXPECT_EQ(build_info_from_json(with_null).error().message, "invalid type: null, expected a boolean");

  // the first missing key in key order is named, even when later ones are missing too
  EXPECT_EQ(build_info_from_json(R"({"version":{"major":1,"minor":0,"patch":0},"datetime":"d"})").error().message,
            "missing field `commit`");
  // In the array form the first element must itself be a version record, so a string there fails
  // on its type before the array's length matters.
  EXPECT_EQ(build_info_from_json(R"(["v"])").error().to_string(),
            "invalid type: string \"v\", expected struct Version at line 1 column 4");
  // Three elements are too few for the nine members. The error points at the closing bracket: 1
  // character, 31 for the version, 8 for the two strings with their commas, and the bracket itself
  // make column 41.
  EXPECT_EQ(build_info_from_json(R"([{"major":1,"minor":0,"patch":0},"a","b"])").error().to_string(),
            "invalid length 3, expected struct BuildInfo with 9 elements at line 1 column 41");
}

}  // namespace
}  // namespace orsane_highscore_api
