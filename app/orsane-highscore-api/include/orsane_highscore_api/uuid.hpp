#pragma once
// 128-bit identifiers of runs, sessions and installations. Written as the
// 36-character lower-case hyphenated text; read leniently from the forms the
// score service and older clients use (32 digits, braces, "urn:uuid:", either
// letter case). Plain values, safe to copy between threads.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A random version-4 identifier from the system's random source.
  static Uuid random_v4();
  // The reason starts without the "UUID parsing failed: " prefix that readers add,
  // e.g. "invalid group count: expected 5, found 3".
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct Codec<Uuid> {
  static void write(Writer& w, const Uuid& value) { w.string(value.to_string()); }
  static Uuid read(Reader& r);
};

}  // namespace orsane_highscore_api::record_json
