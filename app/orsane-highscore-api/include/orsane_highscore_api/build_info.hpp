#pragma once
// The build that made a run, as the run record carries it under "build_info":
// the engine's own `BuildInfo` (version, build and commit times, commit,
// branch, author, profile, build environment, uncommitted changes). The texts
// are fixed at build time and copied, never parsed.

#include <expected>
#include <string>
#include <string_view>

#include <tavik_build_info/build_info.hpp>

#include "orsane_highscore_api/identity.hpp"
#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

using tavik_build_info::BuildInfo;

std::string build_info_to_json(const BuildInfo& info);
std::expected<BuildInfo, record_json::ReadError> build_info_from_json(std::string_view text);

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct RecordTraits<tavik_build_info::BuildInfo> {
  using B = tavik_build_info::BuildInfo;
  static constexpr std::string_view name = "BuildInfo";
  static constexpr auto fields = std::make_tuple(
      field("version", &B::version), field("datetime", &B::datetime), field("commit", &B::commit),
      field("commit_datetime", &B::commit_datetime), field("branch", &B::branch), field("author", &B::author),
      field("profile", &B::profile), field("build_environment", &B::build_environment),
      field("has_uncommitted_changes", &B::has_uncommitted_changes).or_default());
};

}  // namespace orsane_highscore_api::record_json
