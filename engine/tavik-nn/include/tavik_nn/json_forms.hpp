#pragma once
// The serialised forms of the network library's configuration values: the
// element-wise operations, the optimizer settings and the two positional
// encodings (latent grid and triangle wave), written as JSON values,
// read back from JSON value trees with the configuration reader's messages,
// and described by JSON Schema bodies. Readers take outside data: every wrong
// shape is an error value naming what was expected, never a stop. Pure
// functions, safe from any thread.

#include <nlohmann/json.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nn/optimizer.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_nn {

using Json = nlohmann::ordered_json;

struct JsonFormError {
  // "missing field `beta1`", "invalid type: sequence, expected struct variant", ...
  std::string message;
};

// How the messages name a node: "unit value", "sequence", "map",
// "string \"x\"", "boolean `true`", "integer `3`", "floating point `2.0`".
std::string describe_json_value(const Json& value);
// The accepted names of an unknown-variant message: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
std::string expected_variants(std::span<const std::string_view> names);
// Any number as the nearest f32 (beyond the float range an infinity of its
// sign); any other node is an invalid type.
std::expected<float, JsonFormError> f32_from_json(const Json& value);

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

// "dense", or {"hash": {"log2-hashmap-size": 19}}.
Json to_json(const GridType& type);
// The six keys in declaration order; a scale that is not finite is written as
// null, which the reader refuses.
Json to_json(const MultiResolutionLatentGridConfig& config);
// {"output-features": ..., "num-inputs": ...}.
Json to_json(const TriangleWaveEncoding& encoding);
std::expected<GridType, JsonFormError> grid_type_from_json(const Json& value);
// Only the form: whether the grid fits the layer's limits is
// `latent_grid_config_error`'s to say.
std::expected<MultiResolutionLatentGridConfig, JsonFormError> latent_grid_config_from_json(const Json& value);
std::expected<TriangleWaveEncoding, JsonFormError> triangle_wave_from_json(const Json& value);
Json grid_type_json_schema();
// The grid type's schema sits in place under "grid-type".
Json latent_grid_config_json_schema();
Json triangle_wave_json_schema();

}  // namespace tavik_nn
