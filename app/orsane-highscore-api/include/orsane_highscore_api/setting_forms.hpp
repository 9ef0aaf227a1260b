#pragma once
// Value forms of two settings that travel as JSON: the user's client settings
// ("client-settings.json") and the benchmark-duration override of the runner's
// development setting. Read strictly by the record codec; a failed read changes
// nothing. Plain values.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

struct ClientSettings {
  bool offline = false;  // run without the score service

  // The whole document; an object (unknown keys skipped) or a one-element array.
  static std::expected<ClientSettings, record_json::ReadError> from_json(std::string_view text);
  friend bool operator==(const ClientSettings&, const ClientSettings&) = default;
};

// How long a benchmark runs: seconds of simulated time, or a count of recorded frames.
class BenchmarkDuration {
 public:
  enum class Kind : std::uint8_t { TimeSeconds, RecordedFrames };

  static BenchmarkDuration time_seconds(float seconds) { return BenchmarkDuration(Kind::TimeSeconds, seconds, 0); }
  static BenchmarkDuration recorded_frames(std::uint32_t frames) {
    return BenchmarkDuration(Kind::RecordedFrames, 0.0F, frames);
  }

  Kind kind() const { return kind_; }
  float seconds() const { return seconds_; }        // meaningful for TimeSeconds
  std::uint32_t frames() const { return frames_; }  // meaningful for RecordedFrames

  // {"time-seconds":60.0} or {"recorded-frames":500}; a non-finite time is written null.
  std::string to_json() const;
  static std::expected<BenchmarkDuration, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const BenchmarkDuration&, const BenchmarkDuration&) = default;

 private:
  BenchmarkDuration(Kind kind, float seconds, std::uint32_t frames) : kind_(kind), seconds_(seconds), frames_(frames) {}

  Kind kind_;
  float seconds_;
  std::uint32_t frames_;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct RecordTraits<ClientSettings> {
  static constexpr std::string_view name = "ClientSettings";
  static constexpr auto fields = std::make_tuple(field("offline", &ClientSettings::offline).or_default());
};

template <>
struct Codec<BenchmarkDuration> {
  static void write(Writer& w, const BenchmarkDuration& value);
  static BenchmarkDuration read(Reader& r);
};

}  // namespace orsane_highscore_api::record_json
