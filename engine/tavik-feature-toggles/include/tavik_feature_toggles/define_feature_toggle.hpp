#pragma once
// What a unit that defines feature toggles includes: the declaration macros
// (`TAVIK_FEATURE_TOGGLE` and its secret and local-only forms, see
// development_feature_toggle.hpp) and the members of `DevelopmentFeatureToggle`
// that convert values to and from JSON and YAML. Only the defining unit
// constructs a toggle, so only it instantiates these members (the toggle's
// vtable); the readers of toggles include development_feature_toggle.hpp alone
// and need no JSON. Tests that build toggles of their own include it too.

#include <nlohmann/json.hpp>

#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/form_definitions.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_feature_toggles/schema_generator.hpp"
#include "tavik_feature_toggles/yaml_tree.hpp"

namespace tavik_feature_toggles {

namespace detail {
template <typename T>
struct ToggleMemberDefinitions {};
}  // namespace detail

template <ToggleValueType T>
std::expected<void, FeatureToggleError> DevelopmentFeatureToggle<T>::set_from_yaml(std::string_view text) {
  auto document = parse_yaml_document(text);
  if (!document) return std::unexpected(FeatureToggleError(FeatureToggleError::Kind::YamlError, document.error()));
  auto value = ToggleValue<T>::from_yaml(*document);
  if (!value) return std::unexpected(FeatureToggleError(FeatureToggleError::Kind::YamlError, value.error()));
  store(std::move(*value));
  return {};
}

template <ToggleValueType T>
std::expected<void, FeatureToggleError> DevelopmentFeatureToggle<T>::set_from_json(Json json) {
  auto value = ToggleValue<T>::from_json(json);
  if (!value) return std::unexpected(FeatureToggleError(FeatureToggleError::Kind::JsonError, value.error()));
  store(std::move(*value));
  return {};
}

template <ToggleValueType T>
std::expected<bool, FeatureToggleError> DevelopmentFeatureToggle<T>::set_from_json_if_unchanged(Json json) {
  auto value = ToggleValue<T>::from_json(json);
  if (!value) return std::unexpected(FeatureToggleError(FeatureToggleError::Kind::JsonError, value.error()));
  return set_if_unchanged(std::move(*value));
}

template <ToggleValueType T>
Json DevelopmentFeatureToggle<T>::current_json() const {
  std::shared_lock lock(mutex_);
  return ToggleValue<T>::to_json(current_);
}

template <ToggleValueType T>
Json DevelopmentFeatureToggle<T>::retail_json() const {
  return ToggleValue<T>::to_json(retail_);
}

template <ToggleValueType T>
Json DevelopmentFeatureToggle<T>::json_schema() const {
  return schema_document<T>();
}

}  // namespace tavik_feature_toggles

// Defines the toggle `name`, declared before as
// `extern constinit const tavik_feature_toggles::FeatureToggle<T> name;`, with
// its identifier and retail value (the arguments of `T{...}`). Use it once, in
// a .cpp, in the namespace of the declaration.
#define TAVIK_FEATURE_TOGGLE(name, id, ...) \
  TAVIK_DETAIL_FEATURE_TOGGLE(name, id, ::tavik_feature_toggles::Visibility::Listed __VA_OPT__(, ) __VA_ARGS__)

// As TAVIK_FEATURE_TOGGLE, for a value that must never appear in clear in the
// listing or the crash report (keys, passwords).
#define TAVIK_SECRET_FEATURE_TOGGLE(name, id, ...) \
  TAVIK_DETAIL_FEATURE_TOGGLE(name, id, ::tavik_feature_toggles::Visibility::Secret __VA_OPT__(, ) __VA_ARGS__)

// As TAVIK_FEATURE_TOGGLE, for a value only the local "dev.yaml" may change.
#define TAVIK_LOCAL_FEATURE_TOGGLE(name, id, ...) \
  TAVIK_DETAIL_FEATURE_TOGGLE(name, id, ::tavik_feature_toggles::Visibility::LocalOnly __VA_OPT__(, ) __VA_ARGS__)

#define TAVIK_DETAIL_FEATURE_TOGGLE(name, id, visibility, ...)                                                \
  namespace {                                                                                                 \
  ::tavik_feature_toggles::DevelopmentFeatureToggle<::tavik_feature_toggles::toggle_value_t<decltype(name)>>& \
      tavik_feature_toggle_##name() {                                                                         \
    using Value = ::tavik_feature_toggles::toggle_value_t<decltype(name)>;                                    \
    static auto* const toggle =                                                                               \
        new ::tavik_feature_toggles::DevelopmentFeatureToggle<Value>(Value{__VA_ARGS__}, id, "", visibility); \
    return *toggle;                                                                                           \
  }                                                                                                           \
  [[maybe_unused]] const bool tavik_feature_toggle_registered_##name =                                        \
      (::tavik_feature_toggles::register_feature_toggle(tavik_feature_toggle_##name()), true);                \
  }                                                                                                           \
  constinit const ::std::remove_cvref_t<decltype(name)> name { &tavik_feature_toggle_##name }
