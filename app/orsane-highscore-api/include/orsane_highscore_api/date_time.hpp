#pragma once
// Instants in UTC with nanosecond precision, as run records and the score
// service's submission summaries carry them: written as RFC 3339 with "Z",
// read leniently from RFC 3339 with any offset. Plain values.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

struct UtcDateTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // below one second

  static UtcDateTime now();
  // Calendar fields in UTC; nothing is range-checked beyond what the calendar needs.
  static UtcDateTime from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                unsigned second, std::uint32_t nanos = 0);

  // Leniently read RFC 3339: "T", "t" or a space between date and time; an
  // optional fraction; "Z", "z", "UTC" (any case) or ±hh[:]mm with a magnitude
  // below 24 hours. The error is one of "input contains invalid characters",
  // "premature end of input", "trailing input", "input is out of range",
  // "no possible date and time matching input".
  static std::expected<UtcDateTime, std::string> parse_rfc3339(std::string_view text);

  // "2025-03-07T14:05:09Z"; a fraction only when not zero: 3 digits for whole
  // milliseconds, else 6 for whole microseconds, else 9.
  std::string to_rfc3339() const;

  friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct Codec<UtcDateTime> {
  static void write(Writer& w, const UtcDateTime& value) { w.string(value.to_rfc3339()); }
  static UtcDateTime read(Reader& r);
};

}  // namespace orsane_highscore_api::record_json
