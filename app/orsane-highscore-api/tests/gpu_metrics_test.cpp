/*
 * Checks the JSON form of single GPU samples and of the aggregate that holds a list of them plus
 * an average. A shared sample and its expected shape serve both the single and the aggregate
 * writing test. Written text goes through Python and back into a record, Python's own text is read
 * in looser spellings, and malformed samples must be refused with an exact message and position.
 * Absent readings are null throughout, which keeps them apart from a reading of zero.
 */
#include "orsane_highscore_api/gpu_metrics.hpp"

#include "python_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace orsane_highscore_api;
using orsane_highscore_api::testing::python_read;
using orsane_highscore_api::testing::python_write;
using orsane_highscore_api::testing::read_or_fail;
using orsane_highscore_api::testing::refusal;

// Belongs to busy_sample: the nulls are the three readings it leaves unset, so setting another
// reading there means changing this text as well. It is a constant of its own because the
// aggregate test looks for the same shape inside its list.
constexpr const char* kSampleShape =
    R"({"timestamp":{"duration":{"secs":int,"nanos":int}},"usage_percentage":float,"clock_speed_in_mhz":int,)"
    R"("vram_clock_speed_in_mhz":int,"power_usage_in_w":float,"board_power_usage_in_w":null,)"
    R"("total_energy_consumption_in_j":float,"soc_power_usage_in_w":null,"soc_total_energy_consumption_in_j":null,)"
    R"("voltage_in_mv":int,"vram_usage_in_mb":int,"fan_speed":{"Percent":int},"edge_temperature_in_c":float,)"
    R"("hotspot_temperature_in_c":float})";

GpuMetrics busy_sample() {
  GpuMetrics sample;
  sample.timestamp.duration = {3, 250'000'000};
  sample.usage_percentage = 98.0;
  sample.clock_speed_in_mhz = 2520;
  sample.vram_clock_speed_in_mhz = 10501;
  sample.power_usage_in_w = 287.4;
  sample.total_energy_consumption_in_j = 912.5;
  sample.voltage_in_mv = 1050;
  sample.vram_usage_in_mb = 6144;
  // Zero percent is a real reading and must be written as {"Percent":0}, not as null.
  sample.fan_speed = FanSpeed{FanSpeed::Unit::Percent, 0};
  sample.edge_temperature_in_c = 67.0;
  sample.hotspot_temperature_in_c = 81.0;
  return sample;
}

TEST(GpuMetricsJsonTest, WritesCompactKeysInOrderThatPythonReadsBack) {
  const GpuMetrics sample = busy_sample();
  const std::string json = sample.to_json();
  // Whole-number floats keep their ".0". Written as 98, usage_percentage would be an int to
  // Python, and the shape check would fail.
  EXPECT_EQ(json, R"({"timestamp":{"duration":{"secs":3,"nanos":250000000}},"usage_percentage":98.0,)"
                  R"("clock_speed_in_mhz":2520,"vram_clock_speed_in_mhz":10501,"power_usage_in_w":287.4,)"
                  R"("board_power_usage_in_w":null,"total_energy_consumption_in_j":912.5,"soc_power_usage_in_w":null,)"
                  R"("soc_total_energy_consumption_in_j":null,"voltage_in_mv":1050,"vram_usage_in_mb":6144,)"
                  R"("fan_speed":{"Percent":0},"edge_temperature_in_c":67.0,"hotspot_temperature_in_c":81.0})");
  const auto view = python_read(json);
  EXPECT_EQ(view.shape, kSampleShape);
  EXPECT_EQ(view.reencoded, json);
  EXPECT_TRUE(read_or_fail<GpuMetrics>(json) == sample);
}

TEST(GpuMetricsJsonTest, AbsentAndNonFiniteReadingsAreNullAndReadBackAbsent) {
  GpuMetrics sample;
  sample.timestamp.duration = {12, 0};
  // JSON has no spelling for NaN or infinity, so both are written as null and the distinction from
  // an absent reading is lost.
  sample.power_usage_in_w = std::numeric_limits<double>::quiet_NaN();
  sample.edge_temperature_in_c = std::numeric_limits<double>::infinity();
  const std::string json = sample.to_json();
  EXPECT_EQ(python_read(json).shape,
            R"({"timestamp":{"duration":{"secs":int,"nanos":int}},"usage_percentage":null,"clock_speed_in_mhz":null,)"
            R"("vram_clock_speed_in_mhz":null,"power_usage_in_w":null,"board_power_usage_in_w":null,)"
            R"("total_energy_consumption_in_j":null,"soc_power_usage_in_w":null,)"
            R"("soc_total_energy_consumption_in_j":null,"voltage_in_mv":null,"vram_usage_in_mb":null,)"
            R"("fan_speed":null,"edge_temperature_in_c":null,"hotspot_temperature_in_c":null})");
  // The text is compared with a fresh record that has just the timestamp. The sample itself could
  // not serve, since NaN never equals itself and the infinity comes back as absent.
  GpuMetrics expected;
  expected.timestamp = sample.timestamp;
  EXPECT_TRUE(read_or_fail<GpuMetrics>(json) == expected);
}

TEST(GpuMetricsJsonTest, AggregateWritesItsAverageAsThe32BitShortestText) {
  AggregatedGpuMetrics empty;
  // An empty list is written as [] and an unset average as null, so both keys stay present.
  EXPECT_EQ(empty.to_json(), R"({"metrics":[],"average_power_consumption_in_w":null})");

  // The average is a 32-bit float. Widened to double, 41.3f is about 41.29999924, so the text 41.3
  // comes out only if the shortest form is chosen for 32 bits. The second, empty sample covers the
  // separator between list elements.
  AggregatedGpuMetrics run{{busy_sample(), GpuMetrics{}}, 41.3f};
  const std::string json = run.to_json();
  EXPECT_TRUE(json.ends_with(R"(],"average_power_consumption_in_w":41.3})")) << json;
  const auto view = python_read(json);
  EXPECT_EQ(view.reencoded, json);
  // Appended rather than added: g++ 12 misreads `std::string(...) + ...` here as
  // an out-of-bounds copy (-Warray-bounds) with the tests' precompiled header.
  std::string first_metric = R"({"metrics":[)";
  first_metric.append(kSampleShape).append(",{");
  EXPECT_TRUE(view.shape.starts_with(first_metric)) << view.shape;
  EXPECT_TRUE(view.shape.ends_with(R"(],"average_power_consumption_in_w":float})")) << view.shape;
  EXPECT_TRUE(read_or_fail<AggregatedGpuMetrics>(json) == run);
}

TEST(GpuMetricsJsonTest, ReadsWhatPythonWrites) {
  // Keys out of order, unknown keys with nested values, indentation, nanoseconds
  // carried into the seconds, and the two fan-speed forms.
  const std::string json = python_write(R"PY(
sample = {
    "fan_speed": {"Rpm": 1800},
    "vendor_extra": {"nested": [1, {"deep": [None, True]}]},
    "timestamp": {"duration": {"nanos": 1500000000, "secs": 12}},
    "usage_percentage": 100,
    "clock_speed_in_mhz": 4294967295,
    "soc_power_usage_in_w": None,
}
print(json.dumps({"average_power_consumption_in_w": 0.1, "metrics": [sample, {"timestamp": {"duration": [1, 2]},
                  "fan_speed": {"Percent": 45}}]}, indent=2))
)PY");
  const auto run = read_or_fail<AggregatedGpuMetrics>(json);
  ASSERT_EQ(run.metrics.size(), 2u);
  GpuMetrics first;
  // 12 s and 1500000000 ns carry one second over, giving 13 s and 500000000 ns.
  first.timestamp.duration = {13, 500'000'000};
  // Python wrote the integer 100; a float field takes it, while an integer field refuses 2.5 in
  // the cases below.
  first.usage_percentage = 100.0;
  first.clock_speed_in_mhz = 4294967295u;
  first.fan_speed = FanSpeed{FanSpeed::Unit::Rpm, 1800};
  EXPECT_TRUE(run.metrics[0] == first);
  GpuMetrics second;
  // The duration was given as the array [1, 2], which is read as seconds, then nanoseconds.
  second.timestamp.duration = {1, 2};
  second.fan_speed = FanSpeed{FanSpeed::Unit::Percent, 45};
  EXPECT_TRUE(run.metrics[1] == second);
  // The expected value needs the f suffix: 0.1f and the double 0.1 are different numbers, and the
  // field holds 32 bits.
  EXPECT_EQ(run.average_power_consumption_in_w, 0.1f);
}

TEST(GpuMetricsJsonTest, RefusesMalformedSamples) {
  // The columns show when a fault is noticed. A missing field is reported at the closing brace of
  // its object, such as column 15 for the inner {}, and a duplicate at the end of the second key,
  // before its value. The duration overflow is found at its closing brace, as seconds and
  // nanoseconds may come in either order and must both be known before the carry.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"usage_percentage":1.0})", "missing field `timestamp` at line 1 column 24"},
      {R"({"timestamp":{}})", "missing field `duration` at line 1 column 15"},
      {R"({"timestamp":{"duration":{"secs":1,"nanos":0}},"voltage_in_mv":1,"voltage_in_mv":2})",
       "duplicate field `voltage_in_mv` at line 1 column 80"},
      {R"({"timestamp":{"duration":{"secs":1,"nanos":0}},"clock_speed_in_mhz":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 70"},
      {R"({"timestamp":{"duration":{"secs":1,"nanos":0}},"clock_speed_in_mhz":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 78"},
      {R"({"timestamp":{"duration":{"secs":1,"nanos":0}},"clock_speed_in_mhz":2.5})",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 71"},
      {R"({"timestamp":{"duration":{"secs":1,"nanos":0}},"fan_speed":"Rpm"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 65"},
      {R"({"timestamp":{"duration":{"secs":1,"nanos":0}},"fan_speed":{"rpm":1800}})",
       "unknown variant `rpm`, expected `Rpm` or `Percent` at line 1 column 65"},
      {R"({"timestamp":{"duration":{"secs":18446744073709551615,"nanos":1000000000}}})",
       "overflow deserializing Duration at line 1 column 73"},
  };
  for (const auto& [json, message] : cases) EXPECT_EQ(refusal<GpuMetrics>(json), message) << json;
  // The list may be empty but not absent, whereas the average may be left out. Column 36 is the
  // closing brace.
  EXPECT_EQ(refusal<AggregatedGpuMetrics>(R"({"average_power_consumption_in_w":1})"),
            "missing field `metrics` at line 1 column 36");
}

}  // namespace
