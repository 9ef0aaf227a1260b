#pragma once
// What a build says about itself: its version and the source tree it came from.
// The application fills a `BuildInfo` and hands it to engine creation, which
// attaches its JSON form to crash reports. `Version` is also the version the
// graphics back ends report for drivers. Plain values; no shared state. JSON is
// only declared here: the callers of `to_json` include <nlohmann/json.hpp>.

#include <fmt/core.h>

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <string>

namespace tavik_build_info {

// Why one part of a version text could not be read; `cause` is the number
// parser's own message.
enum class VersionErrorKind : std::uint8_t { InvalidData, InvalidInput };

struct VersionPartError {
  VersionErrorKind kind;
  std::string cause;
};

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  // The version this engine's builds record.
  static constexpr Version default_engine() { return Version{0, 1, 0}; }
  static VersionPartError part_error(VersionErrorKind kind, std::string cause) {
    return VersionPartError{kind, std::move(cause)};
  }

  friend constexpr auto operator<=>(const Version&, const Version&) = default;
};

// {"major": .., "minor": .., "patch": ..}, as build information and driver records write it.
void to_json(nlohmann::ordered_json& json, const Version& version);

struct BuildInfo {
  Version version;
  std::string datetime;
  std::string commit;
  std::string commit_datetime;
  std::string branch;
  std::string author;
  std::string profile;
  std::string build_environment;
  bool has_uncommitted_changes = false;

  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

// The JSON object of a build, members in declaration order (not sorted).
nlohmann::ordered_json to_json(const BuildInfo& info);

}  // namespace tavik_build_info

// "major.minor.patch", e.g. "0.1.0".
template <>
struct fmt::formatter<tavik_build_info::Version> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const tavik_build_info::Version& v, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}.{}.{}", v.major, v.minor, v.patch);
  }
};
