#pragma once
// Building the JSON schema of a toggle value as one document: a named value
// type is defined once under the document's definitions ("/$defs" unless
// configured otherwise) and every use of it is a "$ref" to that definition.
// Forms of value types that want a definition provide
// `static Json json_schema(SchemaGenerator&)` beside the plain `json_schema()`
// and call `SchemaGenerator::definition`; all other forms are written in place
// as before. A generator set to inline every subschema writes the named types
// in place too. A generator is a short-lived local value.

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tavik_feature_toggles {

using Json = nlohmann::ordered_json;

template <typename T>
struct ToggleValue;

struct SchemaSettings {
  // JSON pointer of the definitions inside the document.
  std::string definitions_path = "/$defs";
  bool inline_subschemas = false;
};

class SchemaGenerator {
 public:
  explicit SchemaGenerator(SchemaSettings settings = {}) : settings_(std::move(settings)) {}

  // The schema of the type `type_path`: a reference to its definition under
  // `name`, made by `make(*this)` at its first use; or the schema itself when
  // inlining.
  template <typename Make>
  Json definition(std::string_view type_path, std::string_view name, Make&& make) {
    if (settings_.inline_subschemas) return make(*this);
    if (const auto known = names_.find(type_path); known != names_.end()) return reference(known->second);
    const std::string unique = unique_name(name);
    names_.emplace(std::string(type_path), unique);
    definitions_[unique] = Json::object();  // reserved before `make`, so a nested use refers to it
    Json schema = make(*this);
    definitions_[unique] = std::move(schema);
    return reference(unique);
  }

  // `root` with the definitions made so far placed at the definitions path.
  Json finish(Json root) const;

 private:
  Json reference(const std::string& name) const;
  std::string unique_name(std::string_view name) const;

  SchemaSettings settings_;
  std::map<std::string, std::string, std::less<>> names_;  // type path -> definition name
  Json definitions_ = Json::object();
};

template <typename T>
concept SchemaWithDefinitions = requires(SchemaGenerator& generator) {
  { ToggleValue<T>::json_schema(generator) } -> std::same_as<Json>;
};

// The schema of `T` within the document `generator` builds.
template <typename T>
Json schema_of(SchemaGenerator& generator) {
  if constexpr (SchemaWithDefinitions<T>) {
    return ToggleValue<T>::json_schema(generator);
  } else {
    return ToggleValue<T>::json_schema();
  }
}

// The whole schema document of `T`.
template <typename T>
Json schema_document(SchemaSettings settings = {}) {
  SchemaGenerator generator(std::move(settings));
  Json root = schema_of<T>(generator);
  return generator.finish(std::move(root));
}

}  // namespace tavik_feature_toggles
