#pragma once
// GPU telemetry of a run: one `GpuMetrics` per sample taken by the metrics
// collection thread, gathered with the run's average power into the
// `AggregatedGpuMetrics` that the run record carries under "metrics". Plain
// values; every reading but the time stamp may be absent.

#include <orsane_highscore_api/record_json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_highscore_api {

// Time of a sample on its source's clock; samples of one run share the clock,
// so differences are elapsed times.
struct Timestamp {
  record_json::Duration duration;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct FanSpeed {
  enum class Unit : std::uint8_t { Rpm, Percent };
  Unit unit = Unit::Rpm;
  std::uint32_t value = 0;
  friend bool operator==(const FanSpeed&, const FanSpeed&) = default;
};

struct GpuMetrics {
  Timestamp timestamp;
  std::optional<double> usage_percentage;
  std::optional<std::uint32_t> clock_speed_in_mhz;
  std::optional<std::uint32_t> vram_clock_speed_in_mhz;
  std::optional<double> power_usage_in_w;
  std::optional<double> board_power_usage_in_w;
  std::optional<double> total_energy_consumption_in_j;
  std::optional<double> soc_power_usage_in_w;
  std::optional<double> soc_total_energy_consumption_in_j;
  std::optional<std::uint32_t> voltage_in_mv;
  std::optional<std::uint32_t> vram_usage_in_mb;
  std::optional<FanSpeed> fan_speed;
  std::optional<double> edge_temperature_in_c;
  std::optional<double> hotspot_temperature_in_c;

  // A non-finite reading is written as null and so reads back as absent.
  std::string to_json() const;
  static std::expected<GpuMetrics, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const GpuMetrics&, const GpuMetrics&) = default;
};

struct AggregatedGpuMetrics {
  std::vector<GpuMetrics> metrics;  // in the order they were taken
  std::optional<float> average_power_consumption_in_w;

  std::string to_json() const;
  static std::expected<AggregatedGpuMetrics, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const AggregatedGpuMetrics&, const AggregatedGpuMetrics&) = default;
};

// Descriptions for the record codec.
namespace record_json {

template <>
struct RecordTraits<Timestamp> {
  static constexpr std::string_view name = "Timestamp";
  static constexpr auto fields = std::make_tuple(field("duration", &Timestamp::duration));
};

// {"Rpm":n} or {"Percent":n}; the bare names are refused because both carry data.
template <>
struct Codec<FanSpeed> {
  static void write(Writer& writer, const FanSpeed& speed);
  static FanSpeed read(Reader& reader);
};

template <>
struct RecordTraits<GpuMetrics> {
  using T = GpuMetrics;
  static constexpr std::string_view name = "GpuMetrics";
  static constexpr auto fields = std::make_tuple(
      field("timestamp", &T::timestamp), field("usage_percentage", &T::usage_percentage),
      field("clock_speed_in_mhz", &T::clock_speed_in_mhz),
      field("vram_clock_speed_in_mhz", &T::vram_clock_speed_in_mhz), field("power_usage_in_w", &T::power_usage_in_w),
      field("board_power_usage_in_w", &T::board_power_usage_in_w),
      field("total_energy_consumption_in_j", &T::total_energy_consumption_in_j),
      field("soc_power_usage_in_w", &T::soc_power_usage_in_w),
      field("soc_total_energy_consumption_in_j", &T::soc_total_energy_consumption_in_j),
      field("voltage_in_mv", &T::voltage_in_mv), field("vram_usage_in_mb", &T::vram_usage_in_mb),
      field("fan_speed", &T::fan_speed), field("edge_temperature_in_c", &T::edge_temperature_in_c),
      field("hotspot_temperature_in_c", &T::hotspot_temperature_in_c));
};

template <>
struct RecordTraits<AggregatedGpuMetrics> {
  using T = AggregatedGpuMetrics;
  static constexpr std::string_view name = "AggregatedGpuMetrics";
  static constexpr auto fields = std::make_tuple(
      field("metrics", &T::metrics), field("average_power_consumption_in_w", &T::average_power_consumption_in_w));
};

}  // namespace record_json
}  // namespace orsane_highscore_api
