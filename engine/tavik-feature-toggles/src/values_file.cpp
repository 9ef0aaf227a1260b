#include "tavik_feature_toggles/values_file.hpp"

#include <optional>

#include "json_text.hpp"
#include "tavik_feature_toggles/value_forms.hpp"
#include "tavik_feature_toggles/yaml_tree.hpp"
#include "tavik_foundation/file_read.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/utf8.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"

namespace tavik_feature_toggles {
namespace {

// The records of loading and applying values share one target, so a log filter
// can single them out (for example "tavik_feature_toggles::development_feature_toggle=off").
constexpr std::string_view kLogTarget = "tavik_feature_toggles::development_feature_toggle";

}  // namespace

std::expected<FeatureToggleValues, std::string> parse_feature_toggle_values(std::string_view yaml_text) {
  auto document = parse_yaml_document(yaml_text);
  if (!document) return std::unexpected(std::move(document.error()));
  // A document of comments only holds nothing to apply.
  if (document->is_null()) return FeatureToggleValues{};
  if (!document->is_mapping()) return std::unexpected(invalid_type(*document, "a map of feature toggle values"));

  FeatureToggleValues values;
  for (std::size_t i = 0; i < document->items.size(); ++i) {
    const std::string& key = document->keys[i];
    auto value = yaml_to_json(document->items[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    if (values.contains(key)) TAVIK_WARN(kLogTarget, "Duplicate feature toggle {} found in `dev.yaml`", key);
    values[key] = detail::compact_json(*value);
  }
  return values;
}

FeatureToggleValues load_values_file(const std::filesystem::path& path) {
  // The parser refuses text past its limit with its own message; the read
  // stops files far past it (a sparse file, a growing one) before they are read whole.
  const auto text = tavik_foundation::read_regular_file(path, 2 * kMaxYamlBytes);
  if (!text) {
    if (text.error().kind != tavik_foundation::FileReadError::Kind::Missing) {
      TAVIK_ERROR(kLogTarget, "Failed to read {}: {}; its values are ignored", path.string(), text.error().text);
    }
    return {};
  }
  if (text->empty()) return {};
  if (!tavik_foundation::is_valid_utf8(*text)) {
    TAVIK_ERROR(kLogTarget, "Failed to parse {}: the text is not valid UTF-8; its values are ignored", path.string());
    return {};
  }
  TAVIK_INFO(kLogTarget, "Loaded YAML from FS at {}", path.string());
  auto values = parse_feature_toggle_values(*text);
  if (!values) {
    TAVIK_ERROR(kLogTarget, "Failed to parse {}: {}", path.string(), values.error());
    return {};
  }
  return std::move(*values);
}

std::filesystem::path dev_yaml_path() { return tavik_local_persistent_data::directory() / kValuesFileName; }

FeatureToggleValues load_dev_yaml() { return load_values_file(dev_yaml_path()); }

void apply_feature_toggle_values(FeatureToggleValues values, FeatureToggleRegistry& registry, ValuesSource source) {
  enum class Outcome { Applied, UnknownToggle, Refused, LocalOnly };
  for (auto& [key, text] : values) {
    // Parsed before any lock is taken, so a slow or failing parse blocks nobody.
    std::optional<Json> json = detail::parse_json_value(text);
    bool secret = false;
    // A toggle is named by its identifier or by the name it was hashed from
    // (the key settings texts such as the camera's "Copy as YAML" write).
    const bool known_id = registry.with_toggle(key, [](const DynFeatureToggle* toggle) { return toggle != nullptr; });
    const std::string id = known_id ? key : feature_toggle_id(key);
    const Outcome outcome = registry.with_toggle(id, [&](DynFeatureToggle* toggle) {
      if (toggle == nullptr) return Outcome::UnknownToggle;
      secret = toggle->visibility() == Visibility::Secret;
      if (source == ValuesSource::Remote && toggle->visibility() == Visibility::LocalOnly) return Outcome::LocalOnly;
      if (!json || !toggle->set_from_json(std::move(*json))) return Outcome::Refused;
      return Outcome::Applied;
    });
    if (outcome == Outcome::UnknownToggle) {
      TAVIK_WARN(kLogTarget, "Invalid feature toggle {}", key);
    } else if (outcome == Outcome::LocalOnly) {
      TAVIK_WARN(kLogTarget, "Feature toggle {} can only be set in dev.yaml", key);
    } else if (outcome == Outcome::Refused) {
      TAVIK_WARN(kLogTarget, "Invalid feature toggle value {}", secret ? std::string(detail::kRedacted) : text);
    }
  }
}

bool load_development_feature_toggles() {
  FeatureToggleValues values = load_dev_yaml();
  const bool supplied = !values.empty();
  apply_feature_toggle_values(std::move(values));
  return supplied;
}

}  // namespace tavik_feature_toggles
