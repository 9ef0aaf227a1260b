#include "tavik_feature_toggles/schema_generator.hpp"

#include <fmt/format.h>

namespace tavik_feature_toggles {

Json SchemaGenerator::finish(Json root) const {
  if (definitions_.empty()) return root;
  root[Json::json_pointer(settings_.definitions_path)] = definitions_;
  return root;
}

Json SchemaGenerator::reference(const std::string& name) const {
  return Json{{"$ref", fmt::format("#{}/{}", settings_.definitions_path, name)}};
}

std::string SchemaGenerator::unique_name(std::string_view name) const {
  std::string candidate(name);
  for (int suffix = 2; definitions_.contains(candidate); ++suffix) candidate = fmt::format("{}{}", name, suffix);
  return candidate;
}

}  // namespace tavik_feature_toggles
