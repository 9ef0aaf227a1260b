/*
 * Answers the render graph inspection routes from a parsed JSON snapshot that it never changes.
 * render_graph_route picks a handler by path; the handlers read the snapshot through the tolerant
 * accessors at the top, so a malformed snapshot yields empty or smaller results. Lookups by name
 * prefer an exact, case-sensitive match and fall back to a case-insensitive substring match.
 * Passes point at resources by position in the "resources" array, which is what the dependency
 * route relies on.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "tavik_tolmar_server/handlers.hpp"

namespace tavik_tolmar_server::handlers {
namespace {

// The snapshot comes from another component: members of an unexpected type
// count as absent rather than failing the route.
const Json& member(const Json& object, std::string_view name) {
  // Static, because the function returns a reference; a local null would be gone by the time the
  // caller reads it. A reference to a found member lives as long as the snapshot.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

// Falls back to an empty array, so callers can loop or take size() without checking the type
// first.
const Json& list_member(const Json& object, std::string_view name) {
  static const Json kEmpty = Json::array();
  const Json& value = member(object, name);
  return value.is_array() ? value : kEmpty;
}

std::string text_member(const Json& object, std::string_view name) {
  const Json& value = member(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// A missing or non-boolean flag counts as not stripped, so such a resource is listed and counted
// as active.
bool stripped(const Json& resource) {
  const Json& value = member(resource, "stripped");
  return value.is_boolean() && value.get<bool>();
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 127 have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An empty search text is found in every name, even in the empty string that stands for a missing
// name.
bool contains(std::string_view name, std::string_view search) {
  return lower(name).find(lower(search)) != std::string::npos;
}

Json render_graph_routes_error_document(std::string text) {
  Json out = Json::object();
  out["error"] = std::move(text);
  return out;
}

// The group index is the position in "pass_groups"; it tells apart passes of the same name in
// different groups.
Json pass_reference(std::size_t group, const Json& pass) {
  Json out = Json::object();
  out["group_index"] = group;
  out["pass"] = pass;
  return out;
}

// One match is returned as the bare object, several as an array, so clients of the by-name routes
// must handle both shapes. Callers answer 404 before getting here with no match.
Json one_or_list(std::vector<Json> matches) {
  if (matches.size() == 1) return std::move(matches.front());
  Json list = Json::array();
  for (Json& m : matches) list.push_back(std::move(m));
  return list;
}

// Totals include stripped resources, while the counts per type leave them out. With 5 resources of
// which 2 are stripped, active is 3, stripped is 5 - 3 = 2, and the type counts add up to 3.
Reply summary(const Json& snapshot) {
  const Json& resources = list_member(snapshot, "resources");
  const Json& groups = list_member(snapshot, "pass_groups");
  std::size_t active = 0, passes = 0;
  Json types = Json::object();
  for (const Json& resource : resources) {
    if (stripped(resource)) continue;
    ++active;
    const Json& type = member(resource, "resource_type");
    const std::string name = type.is_string() ? type.get<std::string>() : "Unknown";
    // The entry must hold a number before the next line reads it: indexing a new key gives null,
    // and get on null throws.
    if (!types.contains(name)) types[name] = 0;
    types[name] = types[name].get<std::uint64_t>() + 1;
  }
  for (const Json& group : groups) passes += list_member(group, "passes").size();
  Json out = Json::object();
  out["total_resources"] = resources.size();
  out["active_resources"] = active;
  out["stripped_resources"] = resources.size() - active;
  out["total_passes"] = passes;
  out["pass_groups"] = groups.size();
  out["resource_types"] = std::move(types);
  return respond_json(200, out);
}

// The filters combine, so a resource must pass each one given. The name search matches a
// substring, but the type must match in full, both ignoring case. Stripped resources appear only
// when include_stripped is exactly "true".
Reply resource_list(std::string_view query, const Json& snapshot) {
  const std::optional<std::string> search = query_value(query, "search");
  const std::optional<std::string> filter_type = query_value(query, "filter_type");
  const bool include_stripped = query_value(query, "include_stripped") == "true";
  Json out = Json::array();
  for (const Json& resource : list_member(snapshot, "resources")) {
    if (search && !contains(text_member(resource, "name"), *search)) continue;
    if (filter_type && lower(text_member(resource, "resource_type")) != lower(*filter_type)) continue;
    if (!include_stripped && stripped(resource)) continue;
    out.push_back(resource);
  }
  return respond_json(200, out);
}

// Two passes over the list, so that an exact name wins wherever it stands. With "DepthPyramid"
// listed before "Depth", asking for "Depth" returns the second alone. If several share the exact
// name, the first is returned.
Reply resource_by_name(const std::string& name, const Json& snapshot) {
  std::vector<Json> matches;
  for (const Json& resource : list_member(snapshot, "resources")) {
    if (text_member(resource, "name") == name) return respond_json(200, resource);
  }
  for (const Json& resource : list_member(snapshot, "resources")) {
    if (contains(text_member(resource, "name"), name)) matches.push_back(resource);
  }
  if (matches.empty())
    return respond_json(404, render_graph_routes_error_document(fmt::format("No resource matching '{}'", name)));
  return respond_json(200, one_or_list(std::move(matches)));
}

Reply pass_list(std::string_view query, const Json& snapshot) {
  const std::optional<std::string> search = query_value(query, "search");
  // Without a search the groups are returned whole, nested as in the snapshot; with one, the
  // result is a flat list of passes, each with its group index.
  if (!search) return respond_json(200, list_member(snapshot, "pass_groups"));
  Json out = Json::array();
  const Json& groups = list_member(snapshot, "pass_groups");
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const Json& pass : list_member(groups[g], "passes")) {
      if (contains(text_member(pass, "name"), *search)) out.push_back(pass_reference(g, pass));
    }
  }
  return respond_json(200, out);
}

Reply pass_by_name(const std::string& name, const Json& snapshot) {
  std::vector<Json> matches;
  const Json& groups = list_member(snapshot, "pass_groups");
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const Json& pass : list_member(groups[g], "passes")) {
      const std::string pass_name = text_member(pass, "name");
      // An exact match returns at once and discards the partial matches gathered so far, so one
      // loop is enough here.
      if (pass_name == name) return respond_json(200, pass_reference(g, pass));
      if (contains(pass_name, name)) matches.push_back(pass_reference(g, pass));
    }
  }
  if (matches.empty())
    return respond_json(404, render_graph_routes_error_document(fmt::format("No pass matching '{}'", name)));
  return respond_json(200, one_or_list(std::move(matches)));
}

bool uses(const Json& pass, std::string_view list, std::size_t index) {
  for (const Json& ref : list_member(pass, list)) {
    const Json& i = member(ref, "index");
    if (i.is_number_unsigned() && i.get<std::uint64_t>() == index) return true;
    // The JSON library keeps signed and unsigned integers apart, and is_number_integer is true for
    // both. The sign is tested before the cast, so an index of -1 cannot wrap round to a huge
    // position.
    if (i.is_number_integer() && !i.is_number_unsigned() && i.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(i.get<std::int64_t>()) == index) {
      return true;
    }
  }
  return false;
}

// Needs a single resource: the first with the exact name, or else the one partial match. No match
// and several matches both give 404, since readers and writers of different resources must not be
// mixed.
Reply dependencies(const std::string& name, const Json& snapshot) {
  const Json& resources = list_member(snapshot, "resources");
  const Json* resolved = nullptr;
  for (const Json& resource : resources) {
    if (text_member(resource, "name") == name) {
      resolved = &resource;
      break;
    }
  }
  if (resolved == nullptr) {
    std::size_t count = 0;
    for (const Json& resource : resources) {
      if (contains(text_member(resource, "name"), name)) {
        resolved = &resource;
        ++count;
      }
    }
    if (count != 1)
      return respond_json(404,
                          render_graph_routes_error_document(fmt::format("No unique resource matching '{}'", name)));
  }
  const std::string resolved_name = text_member(*resolved, "name");
  // Recovers the position that passes refer to. The search needs no bound because the resolved
  // resource is itself in the list. It also stops at the right entry: an exact match was the first
  // of its name, and a namesake of a partial match would have raised the count to 2.
  std::size_t index = 0;
  while (text_member(resources[index], "name") != resolved_name) ++index;
  Json readers = Json::array(), writers = Json::array();
  const Json& groups = list_member(snapshot, "pass_groups");
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const Json& pass : list_member(groups[g], "passes")) {
      Json use = Json::object();
      use["group_index"] = g;
      use["pass_name"] = text_member(pass, "name");
      // Copied rather than moved, because a pass that both reads and writes the resource goes into
      // both lists.
      if (uses(pass, "reads", index)) readers.push_back(use);
      if (uses(pass, "writes", index)) writers.push_back(use);
    }
  }
  Json out = Json::object();
  out["resource"] = *resolved;
  out["readers"] = std::move(readers);
  out["writers"] = std::move(writers);
  return respond_json(200, out);
}

}  // namespace

// The bare list paths lack the trailing slash that the prefixes end in, so the two forms cannot be
// confused. A path that fits none of the tests gets the summary, not an error.
Reply render_graph_route(std::string_view path, std::string_view query, const Json& snapshot) {
  constexpr std::string_view kResources = "/api/render-graph/resources/";
  constexpr std::string_view kPasses = "/api/render-graph/passes/";
  constexpr std::string_view kDependencies = "/api/render-graph/dependencies/";
  if (path == "/api/render-graph/resources") return resource_list(query, snapshot);
  if (path.starts_with(kResources)) return resource_by_name(path_parameter(path.substr(kResources.size())), snapshot);
  if (path == "/api/render-graph/passes") return pass_list(query, snapshot);
  if (path.starts_with(kPasses)) return pass_by_name(path_parameter(path.substr(kPasses.size())), snapshot);
  if (path.starts_with(kDependencies)) return dependencies(path_parameter(path.substr(kDependencies.size())), snapshot);
  return summary(snapshot);
}

}  // namespace tavik_tolmar_server::handlers
