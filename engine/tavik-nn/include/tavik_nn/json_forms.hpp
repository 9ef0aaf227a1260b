#pragma once
// The serialised forms of the network library's configuration values: the
// element-wise operations and the optimizer settings, written as JSON values,
// read back from JSON value trees with the configuration reader's messages,
// and described by JSON Schema bodies. Readers take outside data: every wrong
// shape is an error value naming what was expected, never a stop. Pure
// functions, safe from any thread.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

#include "tavik_nn/optimizer.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_nn {

using Json = nlohmann::ordered_json;

struct JsonFormError {
  // "missing field `beta1`", "invalid type: sequence, expected struct variant", ...
  std::string message;
};

// "ReLU", or {"LeakyReLU": {"alpha": 0.1}} for a variant with parameters.
Json to_json(const UnaryOp& op);
std::expected<UnaryOp, JsonFormError> unary_op_from_json(const Json& value);
// "oneOf": the parameterless names as one string enumeration, then one object
// per parameterised variant.
Json unary_op_json_schema();

Json to_json(const AdamOptimizerConfig& config);
Json to_json(const SGDOptimizerConfig& config);
// {"adam": {...}} or {"sgd": {...}}.
Json to_json(const OptimizerType& type);
std::expected<AdamOptimizerConfig, JsonFormError> adam_config_from_json(const Json& value);
std::expected<SGDOptimizerConfig, JsonFormError> sgd_config_from_json(const Json& value);
std::expected<OptimizerType, JsonFormError> optimizer_type_from_json(const Json& value);
Json adam_config_json_schema();
Json sgd_config_json_schema();
Json optimizer_type_json_schema();

}  // namespace tavik_nn
