/*
 * Lets a toggle hold a `Namespace` by passing its value to the library's own readers. JSON goes
 * straight to `namespace_from_json`, while the toggles' YAML tree is first rebuilt as yaml-cpp
 * nodes for `namespace_from_yaml`. Both results pass through `form_result`, which keeps an error's
 * message and drops its kind.
 */
#include "tavik_kesh/namespace_toggle_value.hpp"

#include <yaml-cpp/yaml.h>

#include <utility>

namespace {

using tavik_feature_toggles::FormResult;
using tavik_feature_toggles::YamlNode;
using tavik_kesh::Namespace;

// The toggles' YAML tree as a yaml-cpp node, keeping repeated keys so that the
// reader can refuse them. The tree is depth-limited when it is read.
YAML::Node to_yaml_cpp(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::Null: return YAML::Node(YAML::NodeType::Null);
    case YamlNode::Kind::Scalar: return YAML::Node(node.text);
    case YamlNode::Kind::Sequence: {
      YAML::Node sequence(YAML::NodeType::Sequence);
      for (const YamlNode& item : node.items) sequence.push_back(to_yaml_cpp(item));
      return sequence;
    }
    case YamlNode::Kind::Mapping: {
      YAML::Node mapping(YAML::NodeType::Map);
      // `keys` and `items` run in parallel. `force_insert` appends without looking the key up,
      // whereas assigning through `mapping[key]` would let a second `org` overwrite the first.
      for (std::size_t i = 0; i < node.items.size(); ++i)
        mapping.force_insert(node.keys[i], to_yaml_cpp(node.items[i]));
      return mapping;
    }
  }
  return YAML::Node(YAML::NodeType::Null);
}

FormResult<Namespace> form_result(std::expected<Namespace, tavik_kesh::ReadError> read) {
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

}  // namespace

FormResult<Namespace> tavik_feature_toggles::ToggleValue<Namespace>::from_json(const Json& json) {
  return form_result(tavik_kesh::namespace_from_json(json));
}

FormResult<Namespace> tavik_feature_toggles::ToggleValue<Namespace>::from_yaml(const YamlNode& node) {
  // Covers `to_yaml_cpp`, which runs before `namespace_from_yaml` enters its own try block.
  try {
    return form_result(tavik_kesh::namespace_from_yaml(to_yaml_cpp(node)));
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}
