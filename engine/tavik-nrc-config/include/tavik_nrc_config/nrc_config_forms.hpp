#pragma once
// The written forms of `NrcConfig`: a JSON value tree (the toggle's value as
// "dev.yaml", the asset server and the listing carry it), YAML documents (a
// toggle set from text), and the JSON Schema (draft 2020-12) that describes
// it. Both readers take outside data: every wrong shape ends in an error
// value naming the key, variant or expectation concerned, never a stop; the
// first error ends the read and nothing partly read is returned. Keys a record
// does not know are skipped with their values.
//
// Pure functions, safe from any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tavik_feature_toggles/schema_generator.hpp"
#include "tavik_feature_toggles/yaml_tree.hpp"
#include "tavik_nrc_config/nrc_config.hpp"

namespace tavik_nrc_config {

using Json = nlohmann::ordered_json;

struct NrcConfigError {
  // "missing field `dims`", "invalid length 6, expected struct AdamOptimizerConfig with 8 elements", ...;
  // YAML messages end with where in the text the fault is.
  std::string message;
  // The message already names its place in the text (YAML only).
  bool located = false;
};

// Every key in declared order; a float that is not finite is written as null
// (which no reader accepts). Cannot fail.
Json to_json(const NrcConfig& config);
Json to_json(const NrcSettings& settings);

// A record comes from an object, or from an array of its values in key order;
// a choice from a string or a one-entry object.
std::expected<NrcConfig, NrcConfigError> nrc_config_from_json(const Json& value);

// One YAML document (see `tavik_feature_toggles::parse_yaml_document`): records
// only as mappings (a null reads as an empty one), merge keys honoured, a key
// repeated in one mapping refused.
std::expected<NrcConfig, NrcConfigError> nrc_config_from_yaml(const tavik_feature_toggles::YamlNode& document);

// The description of `NrcConfig`; every named type below it becomes a
// definition of `generator` at its first use.
Json nrc_config_json_schema(tavik_feature_toggles::SchemaGenerator& generator);

// The limits a cache can run within, checked before values from outside reach
// one: 1 to 16 bins, latent-grid levels 1 to 31 within the grid's limits,
// `dims` 3, at most 5 hidden layers of 16, 32 or 64, decays in [0, 1). The
// error names the key and its limit. `high` is always within them.
std::expected<void, NrcConfigError> check_nrc_config_limits(const NrcConfig& config);
// The bins also have to fit the samples one frame's training paths give.
std::expected<void, NrcConfigError> check_training_bins(const NrcBinsCreateinfo& bins, std::uint64_t training_capacity);

}  // namespace tavik_nrc_config
