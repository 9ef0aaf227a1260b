/*
 * Checks how two small settings types are read from JSON and how one of them is written. Tables
 * pair an input with its expected value, and an empty optional stands for a refusal.
 */
#include <gtest/gtest.h>

#include <orsane_highscore_api/setting_forms.hpp>

#include <limits>
#include <string>
#include <vector>

namespace orsane_highscore_api {
namespace {

TEST(ClientSettings, OfflineIsABooleanThatDefaultsToFalse) {
  struct Case {
    std::string_view json;
    std::optional<bool> offline;  // nothing: a read error
  };
  // The array form may leave the value out, so `[]` gives the default, but a second element is
  // refused.
  const std::vector<Case> cases{
      {"{}", false},
      {R"({"theme":{"a":[1,2]}})", false},
      {R"({"offline":true})", true},
      {"[true]", true},
      {"[]", false},
      {"[true,false]", std::nullopt},
      {R"({"offline":"true"})", std::nullopt},
      {R"({"offline":true,"offline":true})", std::nullopt},
      {R"({"offline":true} {})", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = ClientSettings::from_json(c.json);
    // A mismatch stops the test here, because the comparison below reads *c.offline, which is
    // valid only when it holds a value.
    ASSERT_EQ(read.has_value(), c.offline.has_value()) << c.json;
    if (read) {
      EXPECT_EQ(read->offline, *c.offline) << c.json;
    }
  }
}

TEST(BenchmarkDuration, EachCaseCarriesItsValue) {
  EXPECT_EQ(BenchmarkDuration::time_seconds(60.0F).to_json(), R"({"time-seconds":60.0})");
  EXPECT_EQ(BenchmarkDuration::recorded_frames(500).to_json(), R"({"recorded-frames":500})");
  // Infinity is written as null, and the table below refuses null, so such a duration cannot be
  // read back.
  EXPECT_EQ(BenchmarkDuration::time_seconds(std::numeric_limits<float>::infinity()).to_json(),
            R"({"time-seconds":null})");
  struct Case {
    std::string_view json;
    std::optional<BenchmarkDuration> expected;
  };
  // A whole number is accepted for the seconds, but 1.5 is not accepted as a frame count, whose
  // range ends at 2^32-1 = 4294967295. A bare case name without a value is refused too.
  const std::vector<Case> cases{
      {R"({"time-seconds":60})", BenchmarkDuration::time_seconds(60.0F)},
      {R"({"time-seconds":-2.5})", BenchmarkDuration::time_seconds(-2.5F)},
      {R"({"recorded-frames":0})", BenchmarkDuration::recorded_frames(0)},
      {R"({"recorded-frames":4294967295})", BenchmarkDuration::recorded_frames(4294967295U)},
      {R"({"recorded-frames":4294967296})", std::nullopt},
      {R"({"recorded-frames":-1})", std::nullopt},
      {R"({"recorded-frames":1.5})", std::nullopt},
      {R"({"time-seconds":null})", std::nullopt},
      {R"({"time-seconds":"60"})", std::nullopt},
      {R"("time-seconds")", std::nullopt},
      {R"({"minutes":1})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = BenchmarkDuration::from_json(c.json);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.json;
    if (read) {
      EXPECT_EQ(*read, *c.expected) << c.json;
    }
  }
}

}  // namespace
}  // namespace orsane_highscore_api
