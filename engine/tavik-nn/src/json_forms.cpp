/*
 * Converts activation, optimizer, latent grid and triangle wave settings between their C++ structs
 * and JSON, and builds JSON schemas for those forms. Reading rests on two shared steps:
 * name_alternative finds the variant that a string or single-key object names, and read_record
 * fills a struct from a table of Field entries, by key from an object or, for plain structs, by
 * position from an array. Failures come back as a JsonFormError inside std::expected, and the
 * first one met ends the read. Key arrays pair JSON names with members by index in reader, writer
 * and schema, so these three have to change together.
 */
#include "tavik_nn/json_forms.hpp"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace tavik_nn {

namespace {

using Error = std::unexpected<JsonFormError>;

// Returns the bare std::unexpected, which converts to a std::expected of whatever value type the
// caller returns, so one helper serves every reader here.
Error fail(std::string message) { return Error(JsonFormError{std::move(message)}); }

std::string found(const Json& value) { return describe_json_value(value); }

// Puts the kind and content of the offending value in the text: the string "a" read as a float
// gives `invalid type: string "a", expected f32`.
Error invalid_type(const Json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", found(value), expected));
}

std::expected<float, JsonFormError> read_f32(const Json& value) { return f32_from_json(value); }

std::expected<std::uint32_t, JsonFormError> read_u32(const Json& value) {
  // A tree built in code holds non-negative integers as signed ones too.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    // Widened to 64 bits first so that the range check sees the full number; narrowing straight
    // away would turn 4294967296 into 0.
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) {
      return fail(fmt::format("invalid value: integer `{}`, expected u32", number));
    }
    return static_cast<std::uint32_t>(number);
  }
  // Reached only by negative integers, since the branch above takes the others.
  if (value.is_number_integer()) return fail(fmt::format("invalid value: {}, expected u32", found(value)));
  return invalid_type(value, "u32");
}

std::expected<bool, JsonFormError> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

// One key of a record: its name, how its value is read into the record, and
// the value an absent key takes (nothing: the key is required).
template <class Record>
struct Field {
  // A view, not a copy: the name must outlive the table. The tables here use constexpr arrays and
  // string literals, which last for the whole program.
  std::string_view key;
  // Stores the value in the record and returns nothing, or returns the error and leaves the member
  // as it was.
  std::function<std::optional<JsonFormError>(const Json&, Record&)> read;
  // Left empty for a required key. read_record tests for that in the object form, but in the array
  // form it relies on its `required` argument and calls this without a test.
  std::function<void(Record&)> absent;
};

// The lambda captures the member pointer, not a record, so one table entry works on whichever
// record read_record passes in.
template <class Record>
Field<Record> f32_field(std::string_view key, float Record::* member) {
  return {key,
          [member](const Json& value, Record& record) -> std::optional<JsonFormError> {
            auto read = read_f32(value);
            if (!read) return read.error();
            record.*member = *read;
            return std::nullopt;
          },
          {}};
}

// Same scheme as f32_field, with the range and type rules of read_u32.
template <class Record>
Field<Record> u32_field(std::string_view key, std::uint32_t Record::* member) {
  return {key,
          [member](const Json& value, Record& record) -> std::optional<JsonFormError> {
            auto read = read_u32(value);
            if (!read) return read.error();
            record.*member = *read;
            return std::nullopt;
          },
          {}};
}

// Fills a default Record from an object or an array. The order of `fields` is the array layout,
// and `required` counts the leading entries an array must supply. Entries from that index on need
// an `absent` function, because calling an empty std::function throws. So optional fields belong
// at the end of the table, and `required` must agree with which entries have `absent` set.
template <class Record>
std::expected<Record, JsonFormError> read_record(const Json& value, std::string_view name,
                                                 const std::vector<Field<Record>>& fields, std::size_t required,
                                                 bool accept_array = true) {
  Record record{};
  // Tracks keys by field index, so the pass after the loop can tell a missing key from one whose
  // value happens to equal the default.
  std::vector<bool> seen(fields.size(), false);
  if (value.is_object()) {
    // Document order; unknown keys are passed over unexamined.
    for (const auto& [key, entry] : value.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key != fields[i].key) continue;
        // Stops at the first bad value; the half-filled record is discarded, and a missing key
        // elsewhere goes unreported.
        if (auto error = fields[i].read(entry, record)) return Error(*error);
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) continue;
      // Checked in table order, so with several required keys missing the error names the first of
      // them in the table, whatever the order in the JSON.
      if (!fields[i].absent) return fail(fmt::format("missing field `{}`", fields[i].key));
      fields[i].absent(record);
    }
    return record;
  }
  if (value.is_array() && accept_array) {
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // With the Adam table (8 fields, 7 required), an array of 7 takes the default for the last
      // field, while an array of 6 fails at index 6 with "invalid length 6, expected struct
      // AdamOptimizerConfig with 8 elements".
      if (i >= length) {
        if (i < required) {
          return fail(
              fmt::format("invalid length {}, expected struct {} with {} elements", length, name, fields.size()));
        }
        fields[i].absent(record);
        continue;
      }
      if (auto error = fields[i].read(value[i], record)) return Error(*error);
    }
    // Tested after the elements are read, so a bad value among the expected positions is reported
    // ahead of the excess length.
    if (length > fields.size()) return fail(fmt::format("invalid length {}, expected fewer elements in array", length));
    return record;
  }
  return invalid_type(value, accept_array ? fmt::format("struct {}", name) : "struct variant");
}

std::string variant_list(const std::vector<std::string_view>& names) { return expected_variants(names); }

// What may follow a variant's name: None stands alone, Struct needs an object of named fields, and
// Newtype hands its content whole to another record reader, which may accept an array as well.
enum class Content : std::uint8_t { None, Struct, Newtype };

// The alternative a string or one-entry object names, and its content node
// (null for a bare string).
struct NamedAlternative {
  std::size_t index = 0;
  // Borrowed from the JSON passed to name_alternative, so it is valid only while that value lives
  // and stays unmodified.
  const Json* content = nullptr;
};

// Resolves the variant but does not read its fields. `names` and `contents` run in parallel, and
// the returned index refers to both. Callers may dereference `content` for Struct and Newtype
// without a null check, because a bare string naming either of those is refused here.
std::expected<NamedAlternative, JsonFormError> name_alternative(const Json& value,
                                                                const std::vector<std::string_view>& names,
                                                                const std::vector<Content>& contents) {
  const auto find = [&](const std::string& name) -> std::expected<std::size_t, JsonFormError> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    // For the name "foo" against dense and hash this reads "unknown variant `foo`, expected
    // `dense` or `hash`".
    return fail(fmt::format("unknown variant `{}`, expected {}", name, variant_list(names)));
  };
  if (value.is_string()) {
    auto index = find(value.get<std::string>());
    if (!index) return Error(index.error());
    if (contents[*index] == Content::Struct) return fail("invalid type: unit variant, expected struct variant");
    if (contents[*index] == Content::Newtype) return fail("invalid type: unit variant, expected newtype variant");
    return NamedAlternative{*index, nullptr};
  }
  if (value.is_object()) {
    // The key is the variant name, so an empty object names nothing and two keys would be
    // ambiguous.
    if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
    const auto entry = value.items().begin();
    auto index = find(entry.key());
    if (!index) return Error(index.error());
    const Json& content = entry.value();
    // A variant without content may also be written as an object holding null: {"dense": null}
    // means the same as "dense", while {"dense": 1} is an error.
    if (contents[*index] == Content::None && !content.is_null()) return invalid_type(content, "unit variant");
    return NamedAlternative{*index, &content};
  }
  return invalid_type(value, "string or map");
}

// Position matters: the field table, to_json and the schema all index this array, and it also
// fixes the element order of the array form. The one optional key stays last so that the first
// seven are the required ones.
constexpr std::array<std::string_view, 8> kAdamKeys = {"learning-rate",
                                                       "beta1",
                                                       "beta2",
                                                       "epsilon",
                                                       "weight-decay",
                                                       "gradient-scaling-factor",
                                                       "gradient-clipping-magnitude",
                                                       "decoupled-weight-decay"};
// All five are required; the order is again that of the array form, so [0.1, 0.9, 0, 0, 1] sets
// the learning rate to 0.1 and the momentum to 0.9.
constexpr std::array<std::string_view, 5> kSgdKeys = {"learning-rate", "momentum", "dampening", "weight-decay",
                                                      "gradient-scaling-factor"};

std::vector<Field<AdamOptimizerConfig>> adam_fields() {
  using A = AdamOptimizerConfig;
  std::vector<Field<A>> fields = {
      f32_field<A>(kAdamKeys[0], &A::learning_rate),
      f32_field<A>(kAdamKeys[1], &A::beta1),
      f32_field<A>(kAdamKeys[2], &A::beta2),
      f32_field<A>(kAdamKeys[3], &A::epsilon),
      f32_field<A>(kAdamKeys[4], &A::weight_decay),
      f32_field<A>(kAdamKeys[5], &A::gradient_scaling_factor),
      f32_field<A>(kAdamKeys[6], &A::gradient_clipping_magnitude),
  };
  // Written out by hand because this is the one Adam key with a fallback. An absent key means
  // true, which has to agree with the "default" in adam_config_json_schema.
  fields.push_back({kAdamKeys[7],
                    [](const Json& value, A& record) -> std::optional<JsonFormError> {
                      auto read = read_bool(value);
                      if (!read) return read.error();
                      record.decoupled_weight_decay = *read;
                      return std::nullopt;
                    },
                    [](A& record) { record.decoupled_weight_decay = true; }});
  return fields;
}

std::vector<Field<SGDOptimizerConfig>> sgd_fields() {
  using S = SGDOptimizerConfig;
  return {f32_field<S>(kSgdKeys[0], &S::learning_rate), f32_field<S>(kSgdKeys[1], &S::momentum),
          f32_field<S>(kSgdKeys[2], &S::dampening), f32_field<S>(kSgdKeys[3], &S::weight_decay),
          f32_field<S>(kSgdKeys[4], &S::gradient_scaling_factor)};
}

// Indexes 0 to 3 are unsigned integers, 4 is a float and 5 a nested grid type;
// latent_grid_config_json_schema relies on this grouping in its loop.
constexpr std::array<std::string_view, 6> kLatentGridKeys = {
    "dims", "n-levels", "n-features-per-level", "base-resolution", "per-level-scale", "grid-type"};
constexpr std::array<std::string_view, 2> kTriangleWaveKeys = {"output-features", "num-inputs"};
constexpr std::string_view kHashKey = "log2-hashmap-size";

std::vector<Field<MultiResolutionLatentGridConfig>> latent_grid_fields() {
  using G = MultiResolutionLatentGridConfig;
  std::vector<Field<G>> fields = {
      u32_field<G>(kLatentGridKeys[0], &G::dims),
      u32_field<G>(kLatentGridKeys[1], &G::n_levels),
      u32_field<G>(kLatentGridKeys[2], &G::n_features_per_level),
      u32_field<G>(kLatentGridKeys[3], &G::base_resolution),
      f32_field<G>(kLatentGridKeys[4], &G::per_level_scale),
  };
  // The nested value goes through grid_type_from_json, whose error is passed up unchanged, without
  // the name of the enclosing key.
  fields.push_back({kLatentGridKeys[5],
                    [](const Json& value, G& record) -> std::optional<JsonFormError> {
                      auto read = grid_type_from_json(value);
                      if (!read) return read.error();
                      record.grid_type = *read;
                      return std::nullopt;
                    },
                    {}});
  return fields;
}

// A float as the exact double it widens to; null when it is not finite.
Json f32_value(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr); }

// Index i holds the name of the kind with enum value i, which lets unary_op_from_json cast a found
// index straight back to UnaryKind. This needs the kinds to be numbered from 0 without gaps up to
// kUnaryKindCount.
std::vector<std::string_view> unary_names() {
  std::vector<std::string_view> names;
  for (std::uint32_t i = 0; i < kUnaryKindCount; ++i)
    names.push_back(UnaryOp(static_cast<UnaryKind>(i)).variant_name());
  return names;
}

// Decides whether a kind is read as a bare name or as an object with fields. A new kind with
// parameters needs an entry here as well as in to_json, unary_op_from_json and
// unary_op_json_schema, which spell out their cases separately.
bool has_parameters(UnaryKind kind) {
  return kind == UnaryKind::LeakyReLU || kind == UnaryKind::Celu || kind == UnaryKind::Elu || kind == UnaryKind::Gelu ||
         kind == UnaryKind::HardSigmoid;
}

Json f32_schema() { return Json{{"type", "number"}, {"format", "float"}}; }
// Carries no "maximum", so the upper limit is expressed by the format alone; read_u32 enforces it.
Json u32_schema() { return Json{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}; }

// Leaves additionalProperties unset, in line with read_record, which skips unknown keys.
Json object_schema(Json properties, const std::vector<std::string_view>& required) {
  Json schema = Json::object();
  schema["type"] = "object";
  Json names = Json::array();
  for (const std::string_view key : required) names.push_back(key);
  schema["required"] = std::move(names);
  schema["properties"] = std::move(properties);
  return schema;
}

// Describes a variant with content. Closing the object to other keys matches name_alternative,
// which refuses an object of any size but one.
Json single_key_schema(std::string_view key, Json content) {
  Json properties = Json::object();
  properties[std::string(key)] = std::move(content);
  Json schema = object_schema(std::move(properties), {key});
  schema["additionalProperties"] = false;
  return schema;
}

}  // namespace

// Takes integers as well as floats, and reads 1e39 as infinity and -1e39 as negative infinity
// instead of failing. Null is refused, although f32_value writes it for a float that is not
// finite.
std::expected<float, JsonFormError> f32_from_json(const Json& value) {
  if (!value.is_number()) return invalid_type(value, "f32");
  // Converting a double beyond the float range is undefined behaviour; such a
  // number reads as an infinity of its sign.
  const double number = value.get<double>();
  // A double that is already infinite skips this branch, since the cast below carries infinities
  // over; NaN fails the comparison and is cast too.
  if (std::abs(number) > static_cast<double>(std::numeric_limits<float>::max()) && std::isfinite(number)) {
    return number > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(number);
}

// Supplies the "found" half of error texts, so it describes the JSON type as well as the value.
// Arrays and objects are named by kind only, which keeps large input out of the message.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "unit value";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::string: return fmt::format("string {:?}", value.get<std::string>());
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // Plain `{}` would print 3.0 as "3", which looks like an integer in a message about types,
      // so integral values keep one decimal. The bound stops large numbers from being written out
      // digit by digit: 1e20 takes the other branch and prints as 1e+20.
      if (std::isfinite(number) && number == std::floor(number) && std::abs(number) < 1e16) {
        return fmt::format("floating point `{:.1f}`", number);
      }
      return fmt::format("floating point `{}`", number);
    }
    default: return "value";
  }
}

// One name gives `a`, two give `a` or `b`, and three give "one of `a`, `b`, `c`".
std::string expected_variants(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) text += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return text;
}

// Kinds with parameters become a single-key object such as {"Elu": {"alpha": 1.0}}; the rest
// become just their name. Both are forms that unary_op_from_json accepts, and only the members the
// kind uses are written.
Json to_json(const UnaryOp& op) {
  const std::string name(op.variant_name());
  switch (op.kind) {
    case UnaryKind::LeakyReLU:
    case UnaryKind::Celu:
    case UnaryKind::Elu: return Json{{name, Json{{"alpha", f32_value(op.alpha)}}}};
    case UnaryKind::Gelu: return Json{{name, Json{{"approximate", op.approximate}}}};
    case UnaryKind::HardSigmoid:
      return Json{{name, Json{{"alpha", f32_value(op.alpha)}, {"beta", f32_value(op.beta)}}}};
    default: return name;
  }
}

// Picks the kind first, then builds a field table for that kind alone. A parameter of another kind
// therefore counts as an unknown key and is ignored, as with "beta" under "Elu".
std::expected<UnaryOp, JsonFormError> unary_op_from_json(const Json& value) {
  const std::vector<std::string_view> names = unary_names();
  std::vector<Content> contents;
  for (std::uint32_t i = 0; i < kUnaryKindCount; ++i) {
    contents.push_back(has_parameters(static_cast<UnaryKind>(i)) ? Content::Struct : Content::None);
  }
  auto named = name_alternative(value, names, contents);
  if (!named) return Error(named.error());
  UnaryOp op(static_cast<UnaryKind>(named->index));
  if (contents[named->index] == Content::None) return op;
  std::vector<Field<UnaryOp>> fields;
  if (op.kind == UnaryKind::Gelu) {
    fields.push_back({"approximate",
                      [](const Json& content, UnaryOp& record) -> std::optional<JsonFormError> {
                        auto read = read_u32(content);
                        if (!read) return read.error();
                        record.approximate = *read;
                        return std::nullopt;
                      },
                      {}});
  } else {
    fields.push_back(f32_field<UnaryOp>("alpha", &UnaryOp::alpha));
    if (op.kind == UnaryKind::HardSigmoid) fields.push_back(f32_field<UnaryOp>("beta", &UnaryOp::beta));
  }
  // The record name can be empty because it appears only in errors of the array form, which is
  // switched off here; the fields of a variant must be given by key.
  auto read = read_record<UnaryOp>(*named->content, "", fields, fields.size(), false);
  if (!read) return Error(read.error());
  // read_record starts from a default UnaryOp and sets just the listed members, so the kind has to
  // be put back or the result would carry the default one.
  read->kind = op.kind;
  return *read;
}

Json unary_op_json_schema() {
  Json plain = Json::array();
  std::vector<Json> parameterised;
  for (std::uint32_t i = 0; i < kUnaryKindCount; ++i) {
    const UnaryOp op(static_cast<UnaryKind>(i));
    if (!has_parameters(op.kind)) plain.push_back(op.variant_name());
  }
  Json one_of = Json::array();
  // Kinds without parameters share one string enum, while the others get a single-key object
  // schema each.
  one_of.push_back(Json{{"type", "string"}, {"enum", std::move(plain)}});
  const auto alpha_only = [] { return object_schema(Json{{"alpha", f32_schema()}}, {"alpha"}); };
  one_of.push_back(single_key_schema("LeakyReLU", alpha_only()));
  one_of.push_back(single_key_schema("Celu", alpha_only()));
  one_of.push_back(single_key_schema("Elu", alpha_only()));
  one_of.push_back(single_key_schema("Gelu", object_schema(Json{{"approximate", u32_schema()}}, {"approximate"})));
  one_of.push_back(single_key_schema(
      "HardSigmoid", object_schema(Json{{"alpha", f32_schema()}, {"beta", f32_schema()}}, {"alpha", "beta"})));
  return Json{{"oneOf", std::move(one_of)}};
}

Json to_json(const AdamOptimizerConfig& config) {
  return Json{{kAdamKeys[0], f32_value(config.learning_rate)},
              {kAdamKeys[1], f32_value(config.beta1)},
              {kAdamKeys[2], f32_value(config.beta2)},
              {kAdamKeys[3], f32_value(config.epsilon)},
              {kAdamKeys[4], f32_value(config.weight_decay)},
              {kAdamKeys[5], f32_value(config.gradient_scaling_factor)},
              {kAdamKeys[6], f32_value(config.gradient_clipping_magnitude)},
              {kAdamKeys[7], config.decoupled_weight_decay}};
}

Json to_json(const SGDOptimizerConfig& config) {
  return Json{{kSgdKeys[0], f32_value(config.learning_rate)},
              {kSgdKeys[1], f32_value(config.momentum)},
              {kSgdKeys[2], f32_value(config.dampening)},
              {kSgdKeys[3], f32_value(config.weight_decay)},
              {kSgdKeys[4], f32_value(config.gradient_scaling_factor)}};
}

Json to_json(const OptimizerType& type) {
  if (const auto* adam = std::get_if<AdamOptimizerConfig>(&type)) return Json{{"adam", to_json(*adam)}};
  // std::get throws if the variant holds anything else, so a further optimizer alternative needs
  // its own branch before this line.
  return Json{{"sgd", to_json(std::get<SGDOptimizerConfig>(type))}};
}

// The 7 leaves the eighth field, decoupled-weight-decay, optional in the array form; its `absent`
// function does the same for the object form.
std::expected<AdamOptimizerConfig, JsonFormError> adam_config_from_json(const Json& value) {
  return read_record<AdamOptimizerConfig>(value, "AdamOptimizerConfig", adam_fields(), 7);
}

std::expected<SGDOptimizerConfig, JsonFormError> sgd_config_from_json(const Json& value) {
  return read_record<SGDOptimizerConfig>(value, "SGDOptimizerConfig", sgd_fields(), 5);
}

std::expected<OptimizerType, JsonFormError> optimizer_type_from_json(const Json& value) {
  // The order of the names fixes the meaning of the index below: 0 is adam, 1 is sgd. Newtype lets
  // the content be an object or an array, so {"sgd": [0.1, 0.9, 0, 0, 1]} is accepted.
  auto named = name_alternative(value, {"adam", "sgd"}, {Content::Newtype, Content::Newtype});
  if (!named) return Error(named.error());
  if (named->index == 0) {
    auto adam = adam_config_from_json(*named->content);
    if (!adam) return Error(adam.error());
    return *adam;
  }
  auto sgd = sgd_config_from_json(*named->content);
  if (!sgd) return Error(sgd.error());
  return *sgd;
}

Json adam_config_json_schema() {
  Json properties = Json::object();
  for (std::size_t i = 0; i < 7; ++i) properties[std::string(kAdamKeys[i])] = f32_schema();
  properties["gradient-clipping-magnitude"]["description"] = "When not 0, clips the gradients within this magnitude.";
  properties["decoupled-weight-decay"] =
      Json{{"description", "Setting this to `true` equals using `AdamW` instead of regular Adam."},
           {"default", true},
           {"type", "boolean"}};
  // Lists the first seven keys as required, the same split that adam_config_from_json passes to
  // read_record.
  return object_schema(std::move(properties), {kAdamKeys.begin(), kAdamKeys.begin() + 7});
}

Json sgd_config_json_schema() {
  Json properties = Json::object();
  for (const std::string_view key : kSgdKeys) properties[std::string(key)] = f32_schema();
  return object_schema(std::move(properties), {kSgdKeys.begin(), kSgdKeys.end()});
}

Json optimizer_type_json_schema() {
  return Json{{"oneOf", Json::array({single_key_schema("adam", adam_config_json_schema()),
                                     single_key_schema("sgd", sgd_config_json_schema())})}};
}

Json to_json(const GridType& type) {
  // The table size is written for hash grids only; a dense grid drops whatever log2_hashmap_size
  // holds.
  if (type.kind == GridType::Kind::Dense) return "dense";
  return Json{{"hash", Json{{kHashKey, type.log2_hashmap_size}}}};
}

Json to_json(const MultiResolutionLatentGridConfig& config) {
  return Json{{kLatentGridKeys[0], config.dims},
              {kLatentGridKeys[1], config.n_levels},
              {kLatentGridKeys[2], config.n_features_per_level},
              {kLatentGridKeys[3], config.base_resolution},
              {kLatentGridKeys[4], f32_value(config.per_level_scale)},
              {kLatentGridKeys[5], to_json(config.grid_type)}};
}

Json to_json(const TriangleWaveEncoding& encoding) {
  return Json{{kTriangleWaveKeys[0], encoding.output_features}, {kTriangleWaveKeys[1], encoding.num_inputs}};
}

// Accepts "dense" or an object such as {"hash": {"log2-hashmap-size": 19}}; a bare "hash" fails
// because its size would be missing.
std::expected<GridType, JsonFormError> grid_type_from_json(const Json& value) {
  auto named = name_alternative(value, {"dense", "hash"}, {Content::None, Content::Struct});
  if (!named) return Error(named.error());
  if (named->index == 0) return GridType::dense();
  const std::vector<Field<GridType>> fields = {u32_field<GridType>(kHashKey, &GridType::log2_hashmap_size)};
  auto read = read_record<GridType>(*named->content, "", fields, fields.size(), false);
  if (!read) return Error(read.error());
  // Rebuilt through the factory because the record read above is a default GridType with only its
  // size filled in, so its kind was never set from the input.
  return GridType::hash(read->log2_hashmap_size);
}

// Checks types and presence, not whether the grid can be built: 0 levels or 40 levels parse
// without error, and latent_grid_config_error is what rejects them.
std::expected<MultiResolutionLatentGridConfig, JsonFormError> latent_grid_config_from_json(const Json& value) {
  return read_record<MultiResolutionLatentGridConfig>(value, "MultiResolutionLatentGridConfig", latent_grid_fields(),
                                                      kLatentGridKeys.size());
}

std::expected<TriangleWaveEncoding, JsonFormError> triangle_wave_from_json(const Json& value) {
  // The layer has no default constructor, so the keys land in a plain pair first.
  struct Keys {
    std::uint32_t output_features = 0;
    std::uint32_t num_inputs = 0;
  };
  const std::vector<Field<Keys>> fields = {u32_field<Keys>(kTriangleWaveKeys[0], &Keys::output_features),
                                           u32_field<Keys>(kTriangleWaveKeys[1], &Keys::num_inputs)};
  auto read = read_record<Keys>(value, "TriangleWaveEncoding", fields, fields.size());
  if (!read) return Error(read.error());
  return TriangleWaveEncoding(read->output_features, read->num_inputs);
}

Json grid_type_json_schema() {
  return Json{
      {"oneOf", Json::array({Json{{"type", "string"}, {"enum", Json::array({"dense"})}},
                             single_key_schema("hash", object_schema(Json{{kHashKey, u32_schema()}}, {kHashKey}))})}};
}

Json latent_grid_config_json_schema() {
  Json properties = Json::object();
  for (std::size_t i = 0; i < 4; ++i) properties[std::string(kLatentGridKeys[i])] = u32_schema();
  properties[std::string(kLatentGridKeys[4])] = f32_schema();
  properties[std::string(kLatentGridKeys[5])] = grid_type_json_schema();
  return object_schema(std::move(properties), {kLatentGridKeys.begin(), kLatentGridKeys.end()});
}

Json triangle_wave_json_schema() {
  Json properties = Json::object();
  for (const std::string_view key : kTriangleWaveKeys) properties[std::string(key)] = u32_schema();
  return object_schema(std::move(properties), {kTriangleWaveKeys.begin(), kTriangleWaveKeys.end()});
}

}  // namespace tavik_nn
