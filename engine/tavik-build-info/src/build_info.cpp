/*
 * Writes versions and build records as JSON objects whose members keep the order of the
 * assignments, so reordering these lines changes the output text.
 */
#include "tavik_build_info/build_info.hpp"

#include <nlohmann/json.hpp>

namespace tavik_build_info {

void to_json(nlohmann::ordered_json& json, const Version& version) {
  json = nlohmann::ordered_json::object();
  json["major"] = version.major;
  json["minor"] = version.minor;
  json["patch"] = version.patch;
}

nlohmann::ordered_json to_json(const BuildInfo& info) {
  nlohmann::ordered_json json;
  // The assignment finds the `Version` overload above by argument-dependent lookup; the null
  // `json` becomes an object at this first key.
  json["version"] = info.version;
  json["datetime"] = info.datetime;
  json["commit"] = info.commit;
  json["commit_datetime"] = info.commit_datetime;
  json["branch"] = info.branch;
  json["author"] = info.author;
  json["profile"] = info.profile;
  json["build_environment"] = info.build_environment;
  json["has_uncommitted_changes"] = info.has_uncommitted_changes;
  return json;
}

}  // namespace tavik_build_info
