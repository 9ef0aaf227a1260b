/*
 * Converts fan speeds and two GPU metrics records to and from JSON. A fan speed becomes an object
 * whose single key names the unit, so the number does not travel without it.
 */
#include <orsane_highscore_api/gpu_metrics.hpp>

#include <array>

namespace orsane_highscore_api {
namespace record_json {
namespace {
// The order must match FanSpeed::Unit, because writing and reading cast between the unit and a
// position here. A value of 1200 in the first unit is written as {"Rpm":1200}.
constexpr std::array<std::string_view, 2> kFanSpeedNames = {"Rpm", "Percent"};
}  // namespace

void Codec<FanSpeed>::write(Writer& writer, const FanSpeed& speed) {
  writer.begin_object();
  writer.key(kFanSpeedNames[static_cast<std::size_t>(speed.unit)]);
  writer.unsigned_integer(speed.value);
  writer.end_object();
}

FanSpeed Codec<FanSpeed>::read(Reader& reader) {
  const VariantHead head = reader.read_variant_head(kFanSpeedNames);
  Reader::require_payload(head);
  const FanSpeed speed{static_cast<FanSpeed::Unit>(head.index), read_value<std::uint32_t>(reader)};
  reader.end_variant(head);
  return speed;
}

}  // namespace record_json

std::string GpuMetrics::to_json() const { return record_json::to_json(*this); }
std::expected<GpuMetrics, record_json::ReadError> GpuMetrics::from_json(std::string_view text) {
  return record_json::from_json<GpuMetrics>(text);
}

std::string AggregatedGpuMetrics::to_json() const { return record_json::to_json(*this); }
std::expected<AggregatedGpuMetrics, record_json::ReadError> AggregatedGpuMetrics::from_json(std::string_view text) {
  return record_json::from_json<AggregatedGpuMetrics>(text);
}

}  // namespace orsane_highscore_api
