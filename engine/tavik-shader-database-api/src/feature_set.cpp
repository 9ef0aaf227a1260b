#include "tavik_shader_database_api/feature_set.hpp"

#include <utility>

namespace tavik_shader_database_api {

std::string feature_set_text(ShaderFeatureFlags features) {
  const std::uint32_t bits = std::to_underlying(features);
  if (bits == 0) return "base";
  std::string text;
  std::uint32_t named = 0;
  for (const FeatureName& name : kFeatureNames) {
    const std::uint32_t flag = std::to_underlying(name.flag);
    named |= flag;
    if ((bits & flag) == 0) continue;
    if (!text.empty()) text += '+';
    text += name.printed;
  }
  if ((bits & ~named) != 0) {
    if (!text.empty()) text += '+';
    text += "UNKNOWN";
  }
  return text;
}

std::string feature_set_list_text(std::span<const ShaderFeatureFlags> sets) {
  std::string text = "[";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (i != 0) text += ", ";
    text += '"' + feature_set_text(sets[i]) + '"';
  }
  return text + "]";
}

}  // namespace tavik_shader_database_api
