#pragma once
// The two read-only views of the whole registry that leave the process: the
// inspection server's description of every toggle (identifier, sort of value,
// the choices of an enumeration, current value), and the current values of all
// toggles that the crash report attaches as "feature_toggles.json". Values of
// secret toggles appear as "[redacted]" in both.
//
// Thread safety: both walks hold the registry lock for their whole duration
// and take each toggle's read lock inside it; callable from any thread, also
// from a panic hook on the thread that panicked.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_feature_toggles/registry.hpp"

namespace tavik_feature_toggles {

inline constexpr std::string_view kFeatureTogglesAttachmentName = "feature_toggles.json";
inline constexpr std::string_view kFeatureTogglesAttachmentContentType = "text/json";

// Seed of the retail label in `FeatureValue::description`.
inline constexpr std::uint64_t kRetailLabelSeed = 0x7461'7669'6b72'6c62;

struct FeatureValue {
  std::string identifier;
  std::string name;                  // the identifier as well: toggles have no other name
  std::string description;           // "(retail: <label>) " + the toggle's description
  std::string ty;                    // a scalar type name, or "enum"
  std::vector<std::string> options;  // the choices of an enumeration, in schema order
  Json value;

  // {"identifier", "name", "description", "ty", "value", "options"} in this
  // order; "options" only when not empty.
  Json to_json() const;
};

// Nothing for a toggle whose value cannot be shown: neither a scalar or text
// type nor an enumeration whose schema lists string choices.
std::optional<FeatureValue> describe_feature_toggle(const DynFeatureToggle& toggle);

// Every describable toggle, in identifier order.
std::vector<FeatureValue> feature_value_list(const FeatureToggleRegistry& registry = global_feature_toggle_registry());

// The inspection server's answer: the list as one compact JSON array.
std::string feature_value_list_json(const FeatureToggleRegistry& registry = global_feature_toggle_registry());

// The content of "feature_toggles.json": one compact JSON object, identifier ->
// current value, identifiers in byte order ("{}" with no toggles).
std::string list_feature_toggles(const FeatureToggleRegistry& registry = global_feature_toggle_registry());

}  // namespace tavik_feature_toggles
