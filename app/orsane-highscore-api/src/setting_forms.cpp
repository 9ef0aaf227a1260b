/*
 * Reads client settings and converts a benchmark duration to and from a JSON object with one key.
 * The key names the kind of duration and the value carries its amount in seconds or frames, as in
 * {"recorded-frames":600}. Writing and reading share one name table.
 */
#include "orsane_highscore_api/setting_forms.hpp"

#include <array>

namespace orsane_highscore_api {

std::expected<ClientSettings, record_json::ReadError> ClientSettings::from_json(std::string_view text) {
  return record_json::from_json<ClientSettings>(text);
}

std::string BenchmarkDuration::to_json() const { return record_json::to_json(*this); }

std::expected<BenchmarkDuration, record_json::ReadError> BenchmarkDuration::from_json(std::string_view text) {
  return record_json::from_json<BenchmarkDuration>(text);
}

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {
namespace {

// In the order of `BenchmarkDuration::Kind`.
constexpr std::array<std::string_view, 2> kDurationNames{"time-seconds", "recorded-frames"};

}  // namespace

void Codec<BenchmarkDuration>::write(Writer& w, const BenchmarkDuration& value) {
  w.begin_object();
  // The enum value is used directly as the index, so reordering Kind without the table would swap
  // the two names.
  w.key(kDurationNames[static_cast<std::size_t>(value.kind())]);
  if (value.kind() == BenchmarkDuration::Kind::TimeSeconds) {
    w.f32(value.seconds());
  } else {
    w.unsigned_integer(value.frames());
  }
  w.end_object();
}

BenchmarkDuration Codec<BenchmarkDuration>::read(Reader& r) {
  const VariantHead head = r.read_variant_head(kDurationNames);
  // Both cases carry a value, so the bare-name form is refused.
  Reader::require_payload(head);
  // Index 0 is "time-seconds". The payload has to be consumed before end_variant closes the form.
  const BenchmarkDuration value = head.index == 0 ? BenchmarkDuration::time_seconds(read_value<float>(r))
                                                  : BenchmarkDuration::recorded_frames(read_value<std::uint32_t>(r));
  r.end_variant(head);
  return value;
}

}  // namespace orsane_highscore_api::record_json
