// The configuration's JSON Schema: every named type becomes one definition of
// the generator at its first use and is referred to from everywhere else; the
// numeric leaves are written in place.

#include <span>
#include <string_view>

#include "names.hpp"
#include "tavik_nn/json_forms.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"

namespace tavik_nrc_config {
namespace {

using tavik_feature_toggles::SchemaGenerator;

constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

Json float_leaf() { return Json{{"type", "number"}, {"format", "float"}}; }
// The upper bound is carried by the format name alone, which validators of this draft treat as a
// note by default. 4294967296 can therefore pass here while the reader refuses it as a u32.
Json uint32_leaf() { return Json{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}; }
// For the training bins, which the reader takes as u64 where the network's sizes are u32; the
// minimum of 0 rules out -1, as the reader does.
Json uint_leaf() { return Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}; }

// Works on its own copy and replaces a description already there. It is also applied to what a
// named definition returns; this draft allows a description beside a reference.
Json described(Json schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

// Keeps the order of the arrays in names.hpp. The reader is wider than this list: it also takes a
// name mapped to null, such as {"OneBlob": null}.
Json name_list(std::span<const std::string_view> names) {
  Json list = Json::array();
  for (const std::string_view name : names) list.push_back(name);
  return Json{{"type", "string"}, {"enum", std::move(list)}};
}

// Properties in declaration order, every key required, other keys allowed.
Json record(std::initializer_list<std::pair<std::string_view, Json>> properties) {
  // Relies on Json keeping keys in the order of insertion; with a sorting object type the
  // properties would lose their declared order.
  Json object = Json::object();
  Json required = Json::array();
  for (const auto& [key, schema] : properties) {
    // The elements of an initializer_list are const, so each schema is copied here even when the
    // caller moved it into its pair.
    object[std::string(key)] = schema;
    required.push_back(key);
  }
  return Json{{"type", "object"}, {"properties", std::move(object)}, {"required", std::move(required)}};
}

// One alternative of a choice with content: an object holding only the choice's name.
Json single_key(std::string_view name, Json content) {
  // The required name together with the ban on other keys means exactly one key. Alternatives
  // built this way exclude each other under oneOf: an object with both "adam" and "sgd" matches
  // neither, and the reader likewise refuses a choice with two keys.
  return Json{{"type", "object"},
              {"properties", Json{{std::string(name), std::move(content)}}},
              {"required", Json::array({name})},
              {"additionalProperties", false}};
}

// The named types pass through here. `make` gets the generator that the definition hands to it,
// and nested types are to be defined through that one, which is why the builders below use `inner`
// and not `g`.
template <typename Make>
Json named(SchemaGenerator& generator, std::string_view identity, std::string_view name, Make make) {
  return generator.definition(identity, name, [&](SchemaGenerator& inner) { return make(inner); });
}

// Used by the high preset alone; custom settings have no key for the mode.
Json execution_mode(SchemaGenerator& g) {
  return named(g, "tavik_nrc::nrc_mlp::MlpExecutionMode", "MlpExecutionMode", [](SchemaGenerator&) {
    return described(name_list(names::kExecutionMode), "A fused MLP path, see [`NrcMlpDesc::execution_mode`].");
  });
}

Json grid_type(SchemaGenerator& g) {
  return named(g, "tavik_nn::nn::latent_grid::GridType", "GridType",
               [](SchemaGenerator&) { return tavik_nn::grid_type_json_schema(); });
}

Json latent_grid(SchemaGenerator& g) {
  return named(g, "tavik_nn::nn::latent_grid::MultiResolutionLatentGridConfig", "MultiResolutionLatentGridConfig",
               [](SchemaGenerator& inner) {
                 Json schema = tavik_nn::latent_grid_config_json_schema();
                 // Replaces the grid type within the schema from tavik_nn by the named definition.
                 // Assigning to an existing key keeps its place among the properties, so the order
                 // does not change.
                 schema["properties"]["grid-type"] = grid_type(inner);
                 return schema;
               });
}

Json triangle_wave(SchemaGenerator& g) {
  return named(g, "tavik_nn::nn::triangle_wave_encoding::TriangleWaveEncoding", "TriangleWaveEncoding",
               [](SchemaGenerator&) { return tavik_nn::triangle_wave_json_schema(); });
}

Json positional_encoding(SchemaGenerator& g) {
  return named(g, "tavik_nrc::nrc_operator::NrcPositionalEncodingType", "NrcPositionalEncodingType",
               [](SchemaGenerator& inner) {
                 // latent_grid finishes, GridType included, before triangle_wave is reached, so
                 // the definitions follow the order of the alternatives.
                 Json grid = single_key("latent-grid", latent_grid(inner));
                 Json wave = single_key("triangle-wave", triangle_wave(inner));
                 return Json{{"oneOf", Json::array({std::move(grid), std::move(wave)})}};
               });
}

Json auxiliary_encoding(SchemaGenerator& g) {
  return named(g, "tavik_nrc::NrcAuxiliaryEncodingType", "NrcAuxiliaryEncodingType",
               [](SchemaGenerator&) { return name_list(names::kAuxiliaryEncoding); });
}

Json unary_op(SchemaGenerator& g) {
  return named(g, "tavik_nn::operation::unary::UnaryOp", "UnaryOp",
               [](SchemaGenerator&) { return tavik_nn::unary_op_json_schema(); });
}

// Spelled differently from the hidden activation: the reader wants `no-op` here and refuses
// `NoOp`, so the two cannot share a definition.
Json output_activation(SchemaGenerator& g) {
  return named(g, "tavik_nrc::nrc_operator::NrcOutputActivation", "NrcOutputActivation",
               [](SchemaGenerator&) { return name_list(names::kOutputActivation); });
}

Json mlp(SchemaGenerator& g) {
  // Describes the network's shape and activations only. NrcMlpDesc also has an execution mode and
  // kernel lists, but custom settings resolve to scalar with those lists cleared, so no key is
  // offered for them.
  return named(g, "tavik_nrc::nrc_mlp::NrcMlpDesc", "NrcMlpDesc", [](SchemaGenerator& inner) {
    Json activation = unary_op(inner);
    Json output = output_activation(inner);
    return record({{"hidden-layers", uint32_leaf()},
                   {"hidden-features", uint32_leaf()},
                   {"hidden-activation", std::move(activation)},
                   {"output-activation", std::move(output)}});
  });
}

Json radiance(SchemaGenerator& g) {
  return named(g, "tavik_nrc::nrc_radiance_operation::NrcRadianceOpCreateInfo", "NrcRadianceOpCreateInfo",
               [](SchemaGenerator& inner) {
                 // Factorization comes first among the keys, although the C++ record declares the
                 // output transform first, as the initialiser in high_preset_settings shows. The
                 // written JSON uses this same key order.
                 Json factorization =
                     named(inner, "tavik_nrc::nrc_radiance_operation::NrcFactorizationType", "NrcFactorizationType",
                           [](SchemaGenerator&) { return name_list(names::kFactorization); });
                 Json transform =
                     named(inner, "tavik_nrc::nrc_radiance_operation::NrcOutputTransformType", "NrcOutputTransformType",
                           [](SchemaGenerator&) { return name_list(names::kOutputTransform); });
                 return record({{"factorization-type", std::move(factorization)},
                                {"output-transform-type", std::move(transform)}});
               });
}

Json loss(SchemaGenerator& g) {
  return named(g, "tavik_nrc::nrc_loss_operation::NrcLossOp", "NrcLossOp",
               [](SchemaGenerator&) { return name_list(names::kLoss); });
}

Json optimizer(SchemaGenerator& g) {
  return named(g, "tavik_nn::optimizer::OptimizerType", "OptimizerType", [](SchemaGenerator& inner) {
    // Both alternatives are defined whichever one a configuration uses, Adam before SGD.
    Json adam = named(inner, "tavik_nn::optimizer::adam::AdamOptimizerConfig", "AdamOptimizerConfig",
                      [](SchemaGenerator&) { return tavik_nn::adam_config_json_schema(); });
    Json sgd = named(inner, "tavik_nn::optimizer::sgd::SGDOptimizerConfig", "SGDOptimizerConfig",
                     [](SchemaGenerator&) { return tavik_nn::sgd_config_json_schema(); });
    return Json{{"oneOf", Json::array({single_key("adam", std::move(adam)), single_key("sgd", std::move(sgd))})}};
  });
}

Json bins(SchemaGenerator& g) {
  return named(g, "tavik_nrc::NrcBinsCreateinfo", "NrcBinsCreateinfo", [](SchemaGenerator&) {
    return record({{"num-training-bins", uint_leaf()}, {"training-bins-size", uint_leaf()}});
  });
}

// The order of the twelve keys is part of the format: the reader also accepts custom settings as a
// plain array, matched by position. Moving or inserting a key changes the meaning of such arrays,
// so the writer, the reader and this record have to change together.
Json settings(SchemaGenerator& g) {
  return named(g, "tavik_nrc::nrc_config::NrcSettings", "NrcSettings", [](SchemaGenerator& inner) {
    // Each reference is made in key order, which fixes the order of the definitions.
    Json positional = positional_encoding(inner);
    Json auxiliary = auxiliary_encoding(inner);
    Json network = mlp(inner);
    Json radiance_op = radiance(inner);
    Json loss_op = loss(inner);
    Json network_optimizer = optimizer(inner);
    // The type is already defined by the call above, so this one yields a second reference to it
    // and adds no definition.
    Json encoder_optimizer = optimizer(inner);
    Json training_bins = bins(inner);
    return described(
        record({{"positional-encoding", std::move(positional)},
                {"auxiliary-encoding", std::move(auxiliary)},
                {"mlp", std::move(network)},
                {"radiance", std::move(radiance_op)},
                {"loss", std::move(loss_op)},
                {"network-optimizer", std::move(network_optimizer)},
                {"encoder-optimizer", std::move(encoder_optimizer)},
                {"network-ema-decay", float_leaf()},
                {"encoder-ema-decay", float_leaf()},
                {"self-training-dropout-rate",
                 described(float_leaf(), "Ratio of self training samples that is discarded.")},
                {"training-path-percentage-per-dimension",
                 described(float_leaf(),
                           "Training paths per dimension relative to the inference resolution. The default trains on\n"
                           "1/64 of the paths: 1/8 in x and 1/8 in y.")},
                {"training-bins", std::move(training_bins)}}),
        "Every NRC option that is not derived from the renderer (resolution, bounces, inference mode).");
  });
}

}  // namespace

// The root is written in place and carries no definitions itself; they collect in `generator`,
// which the caller needs to complete the schema.
Json nrc_config_json_schema(SchemaGenerator& generator) {
  // Made before the custom settings, so MlpExecutionMode is the first definition this function
  // asks for. The record leaves other keys allowed, as the reader does: {"high":
  // {"execution-mode": "scalar", "extra": [1]}} is accepted by both.
  Json high = record({{"execution-mode", described(execution_mode(generator),
                                                   "The fused MLP path to run, which the device must support")}});
  Json custom = settings(generator);
  // Both alternatives are objects, so the bare string "high" matches neither, in line with the
  // reader, which refuses it for want of content.
  return Json{{"$schema", kMetaSchema},
              {"title", "NrcConfig"},
              {"oneOf", Json::array({described(single_key("high", std::move(high)),
                                               "Preset: cartesian encoding, four hidden layers of 32 and 8 outputs."),
                                     described(single_key("custom", std::move(custom)),
                                               "Every setting chosen by hand, on the scalar paths.")})}};
}

}  // namespace tavik_nrc_config
