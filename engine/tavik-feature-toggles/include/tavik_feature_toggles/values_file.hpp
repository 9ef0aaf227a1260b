#pragma once
// Toggle values by identifier, from "dev.yaml" in the per-user data directory
// (read once at start-up) and from the asset server's answer, applied to the
// registry. Problems are logged (target `tavik_feature_toggles`) and never stop
// the program: an unknown identifier or a refused value skips that entry only.
//
// Thread safety: reading touches no shared state; applying takes the registry
// lock per entry (then the toggle's own lock inside it).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tavik_feature_toggles/registry.hpp"

namespace tavik_feature_toggles {

// Identifier -> the value as one compact JSON text. Applied in key order.
using FeatureToggleValues = std::map<std::string, std::string>;

inline constexpr std::string_view kValuesFileName = "dev.yaml";

// Reads a values document: one YAML mapping from identifier to any YAML value.
// A key given twice warns "Duplicate feature toggle <key> found in `dev.yaml`"
// and the later value wins. Errors carry the reader's message.
std::expected<FeatureToggleValues, std::string> parse_feature_toggle_values(std::string_view yaml_text);

// Reads the values file at `path`: empty when it is missing, unreadable, not
// UTF-8 or empty (nothing logged); logs "Loaded YAML from FS at <path>" when
// it has content, and "Failed to parse <path>: <error>" when that content is not
// a YAML mapping.
FeatureToggleValues load_values_file(const std::filesystem::path& path);

// "dev.yaml" in the per-user data directory.
std::filesystem::path dev_yaml_path();
FeatureToggleValues load_dev_yaml();

// Where a set of values comes from: the local "dev.yaml", or a remote peer
// (the asset server), which may not change local-only toggles.
enum class ValuesSource { Local, Remote };

// Sets every entry through the toggle's `set_from_json`; a key that is no
// registered identifier names the toggle whose identifier is its hash
// (`feature_toggle_id`). Warns "Invalid feature
// toggle <key>" for an unregistered key, "Invalid feature toggle value <text>"
// for a value that is not JSON or is refused, and "Feature toggle <key> can
// only be set in dev.yaml" for a local-only toggle in remote values.
void apply_feature_toggle_values(FeatureToggleValues values,
                                 FeatureToggleRegistry& registry = global_feature_toggle_registry(),
                                 ValuesSource source = ValuesSource::Local);

// Start-up: loads and applies "dev.yaml"; true when the file supplied at least
// one entry, accepted or not.
bool load_development_feature_toggles();

}  // namespace tavik_feature_toggles
