// The JSON and YAML forms of the configuration, from one description per
// type: `Form<T>` reads T from a JSON value and from a YAML node and writes it
// back; a record is a table of `Field`s, a choice a table of names.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "names.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_nn/json_forms.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"

namespace tavik_nrc_config {
namespace {

using tavik_feature_toggles::YamlMappingEntries;
using tavik_feature_toggles::YamlNode;
using tavik_feature_toggles::YamlProperties;
using Status = std::expected<void, NrcConfigError>;
using Error = std::unexpected<NrcConfigError>;

// The limit on record mappings open at the same time in one YAML document. The 64th nested mapping
// is still read and the 65th is refused, which bounds the recursion of record_from_yaml.
constexpr std::size_t kMaxRecordDepth = 64;

// Errors made here carry no place in the text. The JSON readers return them as they are; on the
// YAML path a caller that knows the node adds the place through `located`.
Error fail(std::string message) { return Error(NrcConfigError{std::move(message)}); }

// Keeps the library's message and leaves it without a place, so a YAML caller can still add one.
Error from_nn(tavik_nn::JsonFormError error) { return fail(std::move(error.message)); }

// An error passes through several callers on its way up, and each may offer its own node. The flag
// lets just the first one, the innermost, append its place; without it a message would collect one
// place per level.
NrcConfigError located(NrcConfigError error, const YamlProperties& where) {
  if (!error.located) {
    error.message += tavik_feature_toggles::yaml_location(where);
    error.located = true;
  }
  return error;
}

Error fail_at(std::string message, const YamlProperties& where) {
  return Error(located(NrcConfigError{std::move(message)}, where));
}

// ---------------------------------------------------------------------------
// Messages

// The network library's readers name nodes and variants so; ours read alike.
std::string found(const Json& value) { return tavik_nn::describe_json_value(value); }

Error invalid_type(const Json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", found(value), expected));
}

// Compares length, then bytes: no trimming, no case folding.
std::expected<std::size_t, NrcConfigError> recognise(std::string_view name, std::span<const std::string_view> names) {
  // The position returned is what callers turn into an enumerator or compare with 0, so the order
  // of a name table is part of its meaning.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return fail(fmt::format("unknown variant `{}`, expected {}", name, tavik_nn::expected_variants(names)));
}

// ---------------------------------------------------------------------------
// Scalars, shared by both readers (YAML scalars resolve to JSON values first)

std::expected<float, NrcConfigError> read_f32(const Json& value) {
  auto read = tavik_nn::f32_from_json(value);
  if (!read) return from_nn(std::move(read.error()));
  return *read;
}

template <typename U>
std::expected<U, NrcConfigError> read_unsigned(const Json& value, std::string_view type) {
  // A tree built in code holds non-negative integers as signed ones too.
  const bool non_negative = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  // Three outcomes for u32: 7 is returned, -1 is an "invalid value" because it is an integer out
  // of range, and 1.5 or a string is an "invalid type".
  if (non_negative) {
    const auto number = value.get<std::uint64_t>();
    // Compared in 64 bits before the cast, so 4294967296 read as u32 is refused and does not wrap
    // to 0.
    if (number > std::numeric_limits<U>::max()) {
      return fail(fmt::format("invalid value: {}, expected {}", found(value), type));
    }
    return static_cast<U>(number);
  }
  if (value.is_number_integer()) return fail(fmt::format("invalid value: {}, expected {}", found(value), type));
  return invalid_type(value, type);
}

std::expected<bool, NrcConfigError> read_bool(const Json& value) {
  // Nothing is converted: 0, 1 and the string "true" are refused.
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

// A YAML node as the JSON value its scalar resolves to; collections become
// empty ones, which name themselves in messages.
Json yaml_scalar(const YamlNode& node) {
  // The null test comes first, so whatever counts as a YAML null does not reach the scalar rules
  // below.
  if (tavik_feature_toggles::is_yaml_null(node)) return Json(nullptr);
  if (node.is_sequence()) return Json::array();
  if (node.is_mapping()) return Json::object();
  // Quoted text stays a string whatever it looks like. A quoted "3" therefore fails as a number
  // with an invalid type, while a plain 3 is resolved to one.
  if (node.quoted) return Json(node.text);
  return tavik_feature_toggles::resolve_plain_scalar(node.text);
}

// ---------------------------------------------------------------------------
// Records

struct YamlReader {
  // How many record mappings are open right now. One reader is passed by reference through the
  // whole document, so nested records add to the same count.
  std::size_t depth = 0;
};

// One key of a record, with the functions that read its value into the record. They are plain
// function pointers, so the tables can be constexpr and need no allocation.
template <typename R>
struct Field {
  std::string_view key;
  Status (*from_json)(const Json&, R&);
  Status (*from_yaml)(const YamlNode&, R&, YamlReader&);
  // Given only for a key that may be absent: sets its default.
  void (*absent)(R&) = nullptr;
};

// Left without a definition on purpose of use: a field whose type has no specialisation below
// fails to compile.
template <typename T>
struct Form;

template <auto Member>
struct MemberOf;
// Splits a pointer to member into its record and value types. For
// &NrcBinsCreateinfo::num_training_bins, Record is NrcBinsCreateinfo and Type is std::uint64_t.
template <typename R, typename T, T R::* Member>
struct MemberOf<Member> {
  using Record = R;
  using Type = T;
};

// Builds a table entry from a pointer to member, so the right Form is picked by the member's own
// type. The member is a template argument and not a captured value, which is what lets the lambdas
// convert to function pointers. When a read fails the member keeps its former value.
template <auto Member>
constexpr Field<typename MemberOf<Member>::Record> field(std::string_view key,
                                                         void (*absent)(typename MemberOf<Member>::Record&) = nullptr) {
  using R = typename MemberOf<Member>::Record;
  using T = typename MemberOf<Member>::Type;
  return {key,
          [](const Json& value, R& record) -> Status {
            auto read = Form<T>::from_json(value);
            if (!read) return Error(std::move(read.error()));
            record.*Member = std::move(*read);
            return {};
          },
          [](const YamlNode& node, R& record, YamlReader& reader) -> Status {
            auto read = Form<T>::from_yaml(node, reader);
            // Scalar errors arrive here without a place and get that of the value's node. Errors
            // from nested records that already name a place pass unchanged.
            if (!read) return Error(located(std::move(read.error()), node.properties));
            record.*Member = std::move(*read);
            return {};
          },
          absent};
}

// Runs after all present keys have been read. With several required keys missing, the one named is
// the first in table order, whatever the order of the document.
template <typename R>
Status fill_absent(std::span<const Field<R>> fields, const std::vector<bool>& seen, R& record) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen[i]) continue;
    if (fields[i].absent == nullptr) return fail(fmt::format("missing field `{}`", fields[i].key));
    fields[i].absent(record);
  }
  return {};
}

// `name` is the record's type name for messages; a struct variant (empty
// name) accepts only an object.
template <typename R>
std::expected<R, NrcConfigError> record_from_json(const Json& value, std::string_view name,
                                                  std::span<const Field<R>> fields, R record = R{}) {
  // One flag per field, at the same position as in `fields`; fill_absent relies on that match.
  std::vector<bool> seen(fields.size(), false);
  if (value.is_object()) {
    // Document order; the first failing value ends the read, unknown keys are passed over unexamined.
    for (const auto& [key, entry] : value.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key != fields[i].key) continue;
        // Values go into the record the caller passed in, so anything set there beforehand and not
        // named by a key survives the read.
        if (auto read = fields[i].from_json(entry, record); !read) return Error(std::move(read.error()));
        seen[i] = true;
      }
    }
    if (auto filled = fill_absent(fields, seen, record); !filled) return Error(std::move(filled.error()));
    return record;
  }
  // The array form takes values by position, so the order of a field table is part of the accepted
  // format. An empty name turns this form off, and an array then falls through to the type error.
  if (value.is_array() && !name.empty()) {
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Past the end of a short array each remaining field needs a default. For NrcBinsCreateinfo,
      // [4] reads the first value and then fails with "invalid length 1, expected struct
      // NrcBinsCreateinfo with 2 elements".
      if (i >= length) {
        if (fields[i].absent == nullptr) {
          return fail(
              fmt::format("invalid length {}, expected struct {} with {} elements", length, name, fields.size()));
        }
        fields[i].absent(record);
        continue;
      }
      if (auto read = fields[i].from_json(value[i], record); !read) return Error(std::move(read.error()));
    }
    // Surplus elements are looked at last, so a bad value at a known position is reported first.
    // [1, 2, 3] for a record of two fields fails here with length 3.
    if (length > fields.size()) return fail(fmt::format("invalid length {}, expected fewer elements in array", length));
    return record;
  }
  return invalid_type(value, name.empty() ? std::string("struct variant") : fmt::format("struct {}", name));
}

// A record as a mapping; a null reads as an empty mapping, so it fails on the
// first required key.
template <typename R>
std::expected<R, NrcConfigError> record_from_yaml(const YamlNode& node, std::span<const Field<R>> fields,
                                                  YamlReader& reader, R record = R{}) {
  std::vector<bool> seen(fields.size(), false);
  if (!tavik_feature_toggles::is_yaml_null(node)) {
    if (!node.is_mapping()) {
      return fail_at(fmt::format("expected a mapping start, found {}", tavik_feature_toggles::describe_yaml(node)),
                     node.properties);
    }
    // Tested before the count is raised and before any entry is read, so a mapping that is too
    // deep is refused at its own opening.
    if (reader.depth + 1 > kMaxRecordDepth) {
      return fail_at(fmt::format("nesting deeper than {} levels", kMaxRecordDepth), node.properties);
    }
    ++reader.depth;
    YamlMappingEntries entries(node);
    // The loop ends at the first empty entry. A key that matches no field falls through the inner
    // loop, and its value is not read.
    while (true) {
      auto entry = entries.next();
      // The entry reader's message is marked as located, so callers further up do not append a
      // second place.
      if (!entry) return Error(NrcConfigError{std::move(entry.error()), true});
      if (!*entry) break;
      const std::string& key = *(*entry)->key;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key != fields[i].key) continue;
        // The entries refuse a repeated key first; this stays as a second guard.
        if (seen[i]) return fail_at(fmt::format("duplicate field `{}`", key), *(*entry)->key_properties);
        if (auto read = fields[i].from_yaml(*(*entry)->value, record, reader); !read) {
          return Error(std::move(read.error()));
        }
        seen[i] = true;
      }
    }
    // Error returns above skip this step. The raised count is not used again, because the first
    // error ends the whole read and each document starts with a new reader.
    --reader.depth;
  }
  if (auto filled = fill_absent(fields, seen, record); !filled) {
    // A missing key has no node of its own, so the error gets the place of the record that lacks
    // it.
    return Error(located(std::move(filled.error()), node.properties));
  }
  return record;
}

// ---------------------------------------------------------------------------
// Choices

enum class Content : std::uint8_t { None, Struct, Newtype };

// The named choice and its content node (nullptr for a bare name).
struct NamedChoice {
  // Position in the table of names the choice was read against.
  std::size_t index = 0;
  // Points into the JSON tree being read and owns nothing, so it must be used while that tree is
  // alive.
  const Json* content = nullptr;
};

// Accepts a bare name, or an object with one entry whose key is the name. `contents` runs parallel
// to `names` and says what may follow each name, so both spans must have the same length and
// order.
std::expected<NamedChoice, NrcConfigError> choice_from_json(const Json& value, std::span<const std::string_view> names,
                                                            std::span<const Content> contents) {
  if (value.is_string()) {
    auto index = recognise(value.get_ref<const std::string&>(), names);
    if (!index) return Error(std::move(index.error()));
    // A bare name carries no content, so it is enough for a Content::None choice alone. This is
    // also why callers may follow `content` without a null test for Struct and Newtype choices.
    if (contents[*index] == Content::Struct) return fail("invalid type: unit variant, expected struct variant");
    if (contents[*index] == Content::Newtype) return fail("invalid type: unit variant, expected newtype variant");
    return NamedChoice{*index, nullptr};
  }
  if (value.is_object()) {
    // An empty object and one with several entries get the same message. The check must come
    // before begin() is read.
    if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
    const auto entry = value.begin();
    auto index = recognise(entry.key(), names);
    if (!index) return Error(std::move(index.error()));
    // A name without content may still be written as a key, provided its value is null; this reads
    // the same as the bare string.
    if (contents[*index] == Content::None && !entry.value().is_null()) {
      return invalid_type(entry.value(), "unit variant");
    }
    return NamedChoice{*index, &entry.value()};
  }
  return invalid_type(value, "string or map");
}

struct YamlChoice {
  // Position in the table of names, as in NamedChoice.
  std::size_t index = 0;
  // Null for a bare scalar name, else the first entry's value inside the caller's node tree.
  const YamlNode* content = nullptr;
};

// The name of a choice in YAML: a scalar, or the key of a one-entry mapping
// whose value is the content. A second entry is refused by `finish_choice`,
// once the content has been read.
std::expected<YamlChoice, NrcConfigError> choice_from_yaml(const YamlNode& node,
                                                           std::span<const std::string_view> names,
                                                           std::span<const Content> contents) {
  if (node.is_scalar()) {
    // The text is compared as written, whatever its quoting or tag.
    auto index = recognise(node.text, names);
    if (!index) return Error(located(std::move(index.error()), node.properties));
    // The same rule as in the JSON reader: a bare name that needs content is refused here, so a
    // Struct or Newtype choice that comes back has a content node.
    if (contents[*index] == Content::Struct) {
      return fail_at("invalid type: unit variant, expected struct variant", node.properties);
    }
    if (contents[*index] == Content::Newtype) {
      return fail_at("invalid type: unit variant, expected newtype variant", node.properties);
    }
    return YamlChoice{*index, nullptr};
  }
  if (node.is_mapping()) {
    // front() on the keys and items below needs at least one entry.
    if (node.items.empty()) return fail_at("invalid value: map, expected map with a single key", node.properties);
    // Prefers the place of the key itself, so an unknown name is reported where it stands, and
    // falls back on the mapping when no key places were kept.
    const YamlProperties& key_properties = node.key_properties.empty() ? node.properties : node.key_properties.front();
    auto index = recognise(node.keys.front(), names);
    if (!index) return Error(located(std::move(index.error()), key_properties));
    const YamlNode& content = node.items.front();
    // For a choice without content, `dense:` with nothing after it is the same as a bare `dense`,
    // because a null content is let through.
    if (contents[*index] == Content::None && !tavik_feature_toggles::is_yaml_null(content)) {
      return fail_at(
          fmt::format("invalid type: {}, expected unit variant", tavik_feature_toggles::describe_yaml(content)),
          content.properties);
    }
    // Returns without looking at further entries. Each caller has to run finish_choice after the
    // content, or a second entry would be dropped without an error.
    return YamlChoice{*index, &content};
  }
  return fail_at(fmt::format("invalid type: {}, expected string or map", tavik_feature_toggles::describe_yaml(node)),
                 node.properties);
}

Status finish_choice(const YamlNode& node) {
  // A scalar or a one-entry mapping has nothing left to refuse, so callers can run this for both
  // ways of writing a choice.
  if (!node.is_mapping() || node.items.size() < 2) return {};
  // Points at the second key, the first text that does not belong, when its place is known.
  const YamlProperties& where = node.key_properties.size() > 1 ? node.key_properties[1] : node.properties;
  return fail_at(fmt::format("expected a mapping end, found another entry `{}`", node.keys[1]), where);
}

// A choice's content that is a record of its own keys or a whole record.
template <typename T>
std::expected<T, NrcConfigError> content_from_yaml(const YamlNode& node, const YamlChoice& choice, YamlReader& reader) {
  // Follows `content` without a test, so the choice must be one declared as Struct or Newtype.
  auto read = Form<T>::from_yaml(*choice.content, reader);
  if (!read) return Error(located(std::move(read.error()), choice.content->properties));
  // Comes after the content, so a fault inside the first entry is reported before the presence of
  // a second one, in the order of the text.
  if (auto finished = finish_choice(node); !finished) return Error(std::move(finished.error()));
  return read;
}

// ---------------------------------------------------------------------------
// Forms of the leaves

template <>
struct Form<float> {
  static std::expected<float, NrcConfigError> from_json(const Json& value) { return read_f32(value); }
  static std::expected<float, NrcConfigError> from_yaml(const YamlNode& node, YamlReader&) {
    // The node is first resolved to a JSON value, so both formats share one float rule and one set
    // of messages.
    return read_f32(yaml_scalar(node));
  }
};

template <>
struct Form<std::uint32_t> {
  static std::expected<std::uint32_t, NrcConfigError> from_json(const Json& value) {
    return read_unsigned<std::uint32_t>(value, "u32");
  }
  static std::expected<std::uint32_t, NrcConfigError> from_yaml(const YamlNode& node, YamlReader&) {
    // Goes through the JSON reader after resolving the scalar, so the range check is the same in
    // both formats.
    return from_json(yaml_scalar(node));
  }
};

template <>
struct Form<std::uint64_t> {
  static std::expected<std::uint64_t, NrcConfigError> from_json(const Json& value) {
    return read_unsigned<std::uint64_t>(value, "u64");
  }
  static std::expected<std::uint64_t, NrcConfigError> from_yaml(const YamlNode& node, YamlReader&) {
    return from_json(yaml_scalar(node));
  }
};

template <>
struct Form<bool> {
  static std::expected<bool, NrcConfigError> from_json(const Json& value) { return read_bool(value); }
  static std::expected<bool, NrcConfigError> from_yaml(const YamlNode& node, YamlReader&) {
    return read_bool(yaml_scalar(node));
  }
};

// Choices without content; the enumerators count from 0 in the names' order.
template <typename E, std::size_t N>
struct UnitChoiceForm {
  // Value-initialised to zeros, which is Content::None because None is the first enumerator.
  // Reordering Content would change what every choice without content accepts.
  static constexpr std::array<Content, N> kContents{};

  static std::expected<E, NrcConfigError> from_json(const Json& value) {
    // The names come from the specialisation that derives from this template. They are looked up
    // when the function is instantiated, by which time Form<E> is complete.
    auto choice = choice_from_json(value, Form<E>::kNames, kContents);
    if (!choice) return Error(std::move(choice.error()));
    // The cast is valid because recognise returns a position below N, and the enumerators are
    // numbered 0 to N - 1.
    return static_cast<E>(choice->index);
  }
  static std::expected<E, NrcConfigError> from_yaml(const YamlNode& node, YamlReader&) {
    auto choice = choice_from_yaml(node, Form<E>::kNames, kContents);
    if (!choice) return Error(std::move(choice.error()));
    if (auto finished = finish_choice(node); !finished) return Error(std::move(finished.error()));
    return static_cast<E>(choice->index);
  }
  static Json to_json(E value) {
    const auto index = static_cast<std::size_t>(value);
    // Guards the table access below against a value outside the enumeration, such as one cast from
    // an integer.
    TAVIK_ASSERT(index < N, "choice {} of an enumeration of {}", index, N);
    return std::string(Form<E>::kNames[index]);
  }
};

// The specialisations from here on each tie an enumeration to its names. A new enumerator needs
// its name at the position of its number and a larger count in both places, or names and values
// drift apart.
template <>
struct Form<NrcAuxiliaryEncodingType> : UnitChoiceForm<NrcAuxiliaryEncodingType, 3> {
  static constexpr std::array<std::string_view, 3> kNames = names::kAuxiliaryEncoding;
};
template <>
struct Form<NrcOutputActivation> : UnitChoiceForm<NrcOutputActivation, 2> {
  static constexpr std::array<std::string_view, 2> kNames = names::kOutputActivation;
};
template <>
struct Form<NrcLossOp> : UnitChoiceForm<NrcLossOp, 4> {
  static constexpr std::array<std::string_view, 4> kNames = names::kLoss;
};
template <>
struct Form<NrcFactorizationType> : UnitChoiceForm<NrcFactorizationType, 3> {
  static constexpr std::array<std::string_view, 3> kNames = names::kFactorization;
};
template <>
struct Form<NrcOutputTransformType> : UnitChoiceForm<NrcOutputTransformType, 2> {
  static constexpr std::array<std::string_view, 2> kNames = names::kOutputTransform;
};
template <>
struct Form<MlpExecutionMode> : UnitChoiceForm<MlpExecutionMode, 3> {
  static constexpr std::array<std::string_view, 3> kNames = names::kExecutionMode;
};

// ---------------------------------------------------------------------------
// The network library's records: JSON through its own forms, YAML here

void decoupled_by_default(AdamOptimizerConfig& config) { config.decoupled_weight_decay = true; }

template <>
struct Form<AdamOptimizerConfig> {
  // Seven keys are required; the last may be left out and then reads as true. The table serves
  // YAML alone, since JSON optimizers are read by the network library, so a new key has to be
  // known to both.
  static constexpr std::array<Field<AdamOptimizerConfig>, 8> kFields{
      field<&AdamOptimizerConfig::learning_rate>("learning-rate"),
      field<&AdamOptimizerConfig::beta1>("beta1"),
      field<&AdamOptimizerConfig::beta2>("beta2"),
      field<&AdamOptimizerConfig::epsilon>("epsilon"),
      field<&AdamOptimizerConfig::weight_decay>("weight-decay"),
      field<&AdamOptimizerConfig::gradient_scaling_factor>("gradient-scaling-factor"),
      field<&AdamOptimizerConfig::gradient_clipping_magnitude>("gradient-clipping-magnitude"),
      field<&AdamOptimizerConfig::decoupled_weight_decay>("decoupled-weight-decay", decoupled_by_default)};
  static std::expected<AdamOptimizerConfig, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    return record_from_yaml<AdamOptimizerConfig>(node, kFields, reader);
  }
};

template <>
struct Form<SGDOptimizerConfig> {
  // Without a default function on any entry, all five keys have to be present.
  static constexpr std::array<Field<SGDOptimizerConfig>, 5> kFields{
      field<&SGDOptimizerConfig::learning_rate>("learning-rate"), field<&SGDOptimizerConfig::momentum>("momentum"),
      field<&SGDOptimizerConfig::dampening>("dampening"), field<&SGDOptimizerConfig::weight_decay>("weight-decay"),
      field<&SGDOptimizerConfig::gradient_scaling_factor>("gradient-scaling-factor")};
  static std::expected<SGDOptimizerConfig, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    return record_from_yaml<SGDOptimizerConfig>(node, kFields, reader);
  }
};

template <>
struct Form<OptimizerType> {
  // Position 0 selects the Adam reader and position 1 the SGD reader in from_yaml, so the order
  // here cannot change alone.
  static constexpr std::array<std::string_view, 2> kNames{"adam", "sgd"};
  // Both names need a record after them; a bare `adam` is refused as a unit variant.
  static constexpr std::array<Content, 2> kContents{Content::Newtype, Content::Newtype};
  static std::expected<OptimizerType, NrcConfigError> from_json(const Json& value) {
    auto read = tavik_nn::optimizer_type_from_json(value);
    if (!read) return from_nn(std::move(read.error()));
    return *read;
  }
  static std::expected<OptimizerType, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    auto choice = choice_from_yaml(node, kNames, kContents);
    if (!choice) return Error(std::move(choice.error()));
    // content_from_yaml also runs finish_choice, so neither branch has to do it.
    if (choice->index == 0) return content_from_yaml<AdamOptimizerConfig>(node, *choice, reader);
    return content_from_yaml<SGDOptimizerConfig>(node, *choice, reader);
  }
  static Json to_json(const OptimizerType& value) { return tavik_nn::to_json(value); }
};

template <>
struct Form<GridType> {
  static constexpr std::array<std::string_view, 2> kNames{"dense", "hash"};
  // `dense` stands alone, while `hash` takes a mapping with its one key, for example `hash:
  // {log2-hashmap-size: 19}`.
  static constexpr std::array<Content, 2> kContents{Content::None, Content::Struct};
  static constexpr std::array<Field<GridType>, 1> kHashFields{field<&GridType::log2_hashmap_size>("log2-hashmap-size")};
  static std::expected<GridType, NrcConfigError> from_json(const Json& value) {
    auto read = tavik_nn::grid_type_from_json(value);
    if (!read) return from_nn(std::move(read.error()));
    return *read;
  }
  static std::expected<GridType, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    auto choice = choice_from_yaml(node, kNames, kContents);
    if (!choice) return Error(std::move(choice.error()));
    if (choice->index == 0) {
      // Needed even without content: `dense:` may be written as a mapping, and that mapping could
      // hold a second entry.
      if (auto finished = finish_choice(node); !finished) return Error(std::move(finished.error()));
      return GridType::dense();
    }
    // Reading starts from a hash grid because the table sets the size alone and not the kind. The
    // 0 does not survive a successful read, since the key is required.
    auto hash = record_from_yaml<GridType>(*choice->content, kHashFields, reader, GridType::hash(0));
    if (!hash) return Error(located(std::move(hash.error()), choice->content->properties));
    if (auto finished = finish_choice(node); !finished) return Error(std::move(finished.error()));
    return hash;
  }
};

template <>
struct Form<MultiResolutionLatentGridConfig> {
  using G = MultiResolutionLatentGridConfig;
  // YAML keys of the grid, all required. JSON is read by the network library instead, so the two
  // sets of keys have to agree.
  static constexpr std::array<Field<G>, 6> kFields{field<&G::dims>("dims"),
                                                   field<&G::n_levels>("n-levels"),
                                                   field<&G::n_features_per_level>("n-features-per-level"),
                                                   field<&G::base_resolution>("base-resolution"),
                                                   field<&G::per_level_scale>("per-level-scale"),
                                                   field<&G::grid_type>("grid-type")};
  static std::expected<G, NrcConfigError> from_json(const Json& value) {
    auto read = tavik_nn::latent_grid_config_from_json(value);
    if (!read) return from_nn(std::move(read.error()));
    return *read;
  }
  static std::expected<G, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    return record_from_yaml<G>(node, kFields, reader);
  }
};

// The layer has no default constructor, so the keys land in a plain pair first.
struct TriangleWaveKeys {
  // Starting value for the reader alone: both keys are required, so a missing one is an error and
  // this 0 does not stand in for it.
  std::uint32_t output_features = 0;
  std::uint32_t num_inputs = 0;
};

template <>
struct Form<TriangleWaveEncoding> {
  static constexpr std::array<Field<TriangleWaveKeys>, 2> kFields{
      field<&TriangleWaveKeys::output_features>("output-features"), field<&TriangleWaveKeys::num_inputs>("num-inputs")};
  static std::expected<TriangleWaveEncoding, NrcConfigError> from_json(const Json& value) {
    auto read = tavik_nn::triangle_wave_from_json(value);
    if (!read) return from_nn(std::move(read.error()));
    return *read;
  }
  static std::expected<TriangleWaveEncoding, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    auto keys = record_from_yaml<TriangleWaveKeys>(node, kFields, reader);
    if (!keys) return Error(std::move(keys.error()));
    // The layer is built after both keys have been read, so a failed read does not reach its
    // constructor.
    return TriangleWaveEncoding(keys->output_features, keys->num_inputs);
  }
};

template <>
struct Form<UnaryOp> {
  // The parameter tables differ by kind. They write into the same UnaryOp fields, and `parameters`
  // decides which of them apply.
  static constexpr std::array<Field<UnaryOp>, 1> kAlpha{field<&UnaryOp::alpha>("alpha")};
  static constexpr std::array<Field<UnaryOp>, 2> kAlphaBeta{field<&UnaryOp::alpha>("alpha"),
                                                            field<&UnaryOp::beta>("beta")};
  static constexpr std::array<Field<UnaryOp>, 1> kApproximate{field<&UnaryOp::approximate>("approximate")};

  // Puts the name of the enumerator with value i at position i, which lets from_yaml cast a
  // position back to a kind. The names are the variant names, so "Exp" and not
  // "Unary::Exponential". The views are kept after the temporary UnaryOp is gone, so variant_name
  // has to return text that outlives it.
  static std::array<std::string_view, tavik_nn::kUnaryKindCount> names() {
    std::array<std::string_view, tavik_nn::kUnaryKindCount> names{};
    for (std::uint32_t i = 0; i < tavik_nn::kUnaryKindCount; ++i) {
      names[i] = UnaryOp(static_cast<tavik_nn::UnaryKind>(i)).variant_name();
    }
    return names;
  }
  // An empty span means that the kind takes no parameters and is written as a bare name. A new
  // kind with parameters needs a case here, or its YAML form refuses them.
  static std::span<const Field<UnaryOp>> parameters(tavik_nn::UnaryKind kind) {
    switch (kind) {
      case tavik_nn::UnaryKind::LeakyReLU:
      case tavik_nn::UnaryKind::Celu:
      case tavik_nn::UnaryKind::Elu: return kAlpha;
      case tavik_nn::UnaryKind::Gelu: return kApproximate;
      case tavik_nn::UnaryKind::HardSigmoid: return kAlphaBeta;
      default: return {};
    }
  }
  static std::expected<UnaryOp, NrcConfigError> from_json(const Json& value) {
    auto read = tavik_nn::unary_op_from_json(value);
    if (!read) return from_nn(std::move(read.error()));
    return *read;
  }
  static std::expected<UnaryOp, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    // Built once, on the first call; the language makes the initialisation of a local static safe
    // between threads.
    static const auto kNames = names();
    std::array<Content, tavik_nn::kUnaryKindCount> contents{};
    // Whether a name needs content is derived from its parameter table, so the two cannot
    // disagree. LeakyReLU becomes Struct, ReLU stays None.
    for (std::uint32_t i = 0; i < tavik_nn::kUnaryKindCount; ++i) {
      if (!parameters(static_cast<tavik_nn::UnaryKind>(i)).empty()) contents[i] = Content::Struct;
    }
    auto choice = choice_from_yaml(node, kNames, contents);
    if (!choice) return Error(std::move(choice.error()));
    // Fixes the kind before any parameter is read.
    const UnaryOp op(static_cast<tavik_nn::UnaryKind>(choice->index));
    if (contents[choice->index] == Content::None) {
      if (auto finished = finish_choice(node); !finished) return Error(std::move(finished.error()));
      return op;
    }
    // `op` is the starting record because the tables hold parameters and no kind. A default
    // UnaryOp here would lose the kind just recognised.
    auto read = record_from_yaml<UnaryOp>(*choice->content, parameters(op.kind), reader, op);
    if (!read) return Error(located(std::move(read.error()), choice->content->properties));
    if (auto finished = finish_choice(node); !finished) return Error(std::move(finished.error()));
    return read;
  }
};

// ---------------------------------------------------------------------------
// The cache's records

template <>
struct Form<NrcPositionalEncodingType> {
  // Same order as the alternatives of NrcPositionalEncodingType: 0 is the grid, 1 the triangle
  // wave.
  static constexpr std::array<std::string_view, 2> kNames{"latent-grid", "triangle-wave"};
  static constexpr std::array<Content, 2> kContents{Content::Newtype, Content::Newtype};
  static std::expected<NrcPositionalEncodingType, NrcConfigError> from_json(const Json& value) {
    auto choice = choice_from_json(value, kNames, kContents);
    if (!choice) return Error(std::move(choice.error()));
    // `content` is not null here, because both names are declared Newtype and choice_from_json
    // refuses them as bare strings.
    if (choice->index == 0) return Form<MultiResolutionLatentGridConfig>::from_json(*choice->content);
    auto wave = Form<TriangleWaveEncoding>::from_json(*choice->content);
    if (!wave) return Error(std::move(wave.error()));
    // Names the alternative by index, so the second alternative is built directly from the layer
    // that was read.
    return NrcPositionalEncodingType(std::in_place_index<1>, *wave);
  }
  static std::expected<NrcPositionalEncodingType, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    auto choice = choice_from_yaml(node, kNames, kContents);
    if (!choice) return Error(std::move(choice.error()));
    if (choice->index == 0) return content_from_yaml<MultiResolutionLatentGridConfig>(node, *choice, reader);
    auto wave = content_from_yaml<TriangleWaveEncoding>(node, *choice, reader);
    if (!wave) return Error(std::move(wave.error()));
    return NrcPositionalEncodingType(std::in_place_index<1>, *wave);
  }
  static Json to_json(const NrcPositionalEncodingType& value) {
    if (const auto* grid = std::get_if<MultiResolutionLatentGridConfig>(&value)) {
      // A list with one pair of a string and a value becomes a JSON object with one key, the same
      // shape choice_from_json takes apart.
      return Json{{"latent-grid", tavik_nn::to_json(*grid)}};
    }
    return Json{{"triangle-wave", tavik_nn::to_json(std::get<TriangleWaveEncoding>(value))}};
  }
};

// Supplies both readers to any record whose Form has a kName and a kFields table. Those tables sit
// in the deriving specialisation and are found when the functions are instantiated.
template <typename R>
struct RecordForm {
  static std::expected<R, NrcConfigError> from_json(const Json& value) {
    return record_from_json<R>(value, Form<R>::kName, Form<R>::kFields);
  }
  static std::expected<R, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    return record_from_yaml<R>(node, Form<R>::kFields, reader);
  }
};

template <>
struct Form<NrcBinsCreateinfo> : RecordForm<NrcBinsCreateinfo> {
  // Appears in error messages and, because it is not empty, also lets the record be written as a
  // JSON array.
  static constexpr std::string_view kName = "NrcBinsCreateinfo";
  static constexpr std::array<Field<NrcBinsCreateinfo>, 2> kFields{
      field<&NrcBinsCreateinfo::num_training_bins>("num-training-bins"),
      field<&NrcBinsCreateinfo::training_bins_size>("training-bins-size")};
};

template <>
struct Form<NrcRadianceOpCreateInfo> : RecordForm<NrcRadianceOpCreateInfo> {
  static constexpr std::string_view kName = "NrcRadianceOpCreateInfo";
  // The keys run opposite to the members of the struct, whose order the GPU operator depends on.
  // An array form therefore gives the factorization first, and to_json writes the keys in this
  // order too.
  static constexpr std::array<Field<NrcRadianceOpCreateInfo>, 2> kFields{
      field<&NrcRadianceOpCreateInfo::factorization_type>("factorization-type"),
      field<&NrcRadianceOpCreateInfo::output_transform_type>("output-transform-type")};
};

template <>
struct Form<NrcMlpDesc> : RecordForm<NrcMlpDesc> {
  static constexpr std::string_view kName = "NrcMlpDesc";
  // The execution path and the pipelines have no entry. A key for them inside this record is
  // skipped as unknown, and the member defaults stay.
  static constexpr std::array<Field<NrcMlpDesc>, 4> kFields{field<&NrcMlpDesc::hidden_layers>("hidden-layers"),
                                                            field<&NrcMlpDesc::hidden_features>("hidden-features"),
                                                            field<&NrcMlpDesc::hidden_activation>("hidden-activation"),
                                                            field<&NrcMlpDesc::output_activation>("output-activation")};
};

template <>
struct Form<NrcSettings> : RecordForm<NrcSettings> {
  using S = NrcSettings;
  static constexpr std::string_view kName = "NrcSettings";
  // All twelve keys are required. The order also fixes the array form, and to_json lists the same
  // keys by hand, so a new setting has to be added in both places.
  static constexpr std::array<Field<S>, 12> kFields{
      field<&S::positional_encoding>("positional-encoding"),
      field<&S::auxiliary_encoding>("auxiliary-encoding"),
      field<&S::mlp>("mlp"),
      field<&S::radiance>("radiance"),
      field<&S::loss>("loss"),
      field<&S::network_optimizer>("network-optimizer"),
      field<&S::encoder_optimizer>("encoder-optimizer"),
      field<&S::network_ema_decay>("network-ema-decay"),
      field<&S::encoder_ema_decay>("encoder-ema-decay"),
      field<&S::self_training_dropout_rate>("self-training-dropout-rate"),
      field<&S::training_path_percentage_per_dimension>("training-path-percentage-per-dimension"),
      field<&S::training_bins>("training-bins")};
};

template <>
struct Form<NrcConfig> {
  static constexpr std::array<std::string_view, 2> kNames{"high", "custom"};
  // `high` takes a mapping of its own keys and `custom` a whole NrcSettings record, so neither can
  // be written as a bare name.
  static constexpr std::array<Content, 2> kContents{Content::Struct, Content::Newtype};
  static constexpr std::array<Field<NrcHighPreset>, 1> kHighFields{
      field<&NrcHighPreset::execution_mode>("execution-mode")};

  static std::expected<NrcConfig, NrcConfigError> from_json(const Json& value) {
    auto choice = choice_from_json(value, kNames, kContents);
    if (!choice) return Error(std::move(choice.error()));
    if (choice->index == 0) {
      // The empty name marks a struct variant: the content must be an object, and an array is
      // refused where NrcSettings would accept one.
      auto high = record_from_json<NrcHighPreset>(*choice->content, "", kHighFields);
      if (!high) return Error(std::move(high.error()));
      return NrcConfig{*high};
    }
    auto custom = Form<NrcSettings>::from_json(*choice->content);
    if (!custom) return Error(std::move(custom.error()));
    return NrcConfig::custom(std::move(*custom));
  }
  static std::expected<NrcConfig, NrcConfigError> from_yaml(const YamlNode& node, YamlReader& reader) {
    auto choice = choice_from_yaml(node, kNames, kContents);
    if (!choice) return Error(std::move(choice.error()));
    if (choice->index == 0) {
      // `high:` with nothing after it reads as an empty mapping and fails with "missing field
      // `execution-mode`", while a bare `high` has already been refused by choice_from_yaml.
      auto high = record_from_yaml<NrcHighPreset>(*choice->content, kHighFields, reader);
      if (!high) return Error(located(std::move(high.error()), choice->content->properties));
      // Run by hand here, because this branch reads its record directly and not through
      // content_from_yaml.
      if (auto finished = finish_choice(node); !finished) return Error(std::move(finished.error()));
      return NrcConfig{*high};
    }
    auto custom = content_from_yaml<NrcSettings>(node, *choice, reader);
    if (!custom) return Error(std::move(custom.error()));
    return NrcConfig::custom(std::move(*custom));
  }
};

// A float as the exact double it widens to; null when it is not finite.
Json f32_value(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr); }

// Writes the four keys of the kFields table, in that order. The execution mode, `sequential` and
// the pipelines are left out, so a written and reread record comes back with their defaults.
Json to_json(const NrcMlpDesc& mlp) {
  return Json{{"hidden-layers", mlp.hidden_layers},
              {"hidden-features", mlp.hidden_features},
              {"hidden-activation", tavik_nn::to_json(mlp.hidden_activation)},
              {"output-activation", Form<NrcOutputActivation>::to_json(mlp.output_activation)}};
}

}  // namespace

Json to_json(const NrcSettings& settings) {
  // Json is the ordered variant of the library's type, so the keys stay in the order listed here.
  // They have to match the kFields table of NrcSettings by name, because the reader refuses a
  // record in which one is missing.
  return Json{
      {"positional-encoding", Form<NrcPositionalEncodingType>::to_json(settings.positional_encoding)},
      {"auxiliary-encoding", Form<NrcAuxiliaryEncodingType>::to_json(settings.auxiliary_encoding)},
      {"mlp", to_json(settings.mlp)},
      {"radiance",
       Json{{"factorization-type", Form<NrcFactorizationType>::to_json(settings.radiance.factorization_type)},
            {"output-transform-type", Form<NrcOutputTransformType>::to_json(settings.radiance.output_transform_type)}}},
      {"loss", Form<NrcLossOp>::to_json(settings.loss)},
      {"network-optimizer", Form<OptimizerType>::to_json(settings.network_optimizer)},
      {"encoder-optimizer", Form<OptimizerType>::to_json(settings.encoder_optimizer)},
      {"network-ema-decay", f32_value(settings.network_ema_decay)},
      {"encoder-ema-decay", f32_value(settings.encoder_ema_decay)},
      {"self-training-dropout-rate", f32_value(settings.self_training_dropout_rate)},
      {"training-path-percentage-per-dimension", f32_value(settings.training_path_percentage_per_dimension)},
      {"training-bins", Json{{"num-training-bins", settings.training_bins.num_training_bins},
                             {"training-bins-size", settings.training_bins.training_bins_size}}}};
}

Json to_json(const NrcConfig& config) {
  if (const auto* high = std::get_if<NrcHighPreset>(&config.choice)) {
    // The execution mode is written for `high`, unlike for a custom network, so the chosen path
    // survives a round trip.
    return Json{{"high", Json{{"execution-mode", Form<MlpExecutionMode>::to_json(high->execution_mode)}}}};
  }
  // std::get is sure to succeed, because the other of the two alternatives was handled above.
  return Json{{"custom", to_json(std::get<NrcSettings>(config.choice))}};
}

std::expected<NrcConfig, NrcConfigError> nrc_config_from_json(const Json& value) {
  return Form<NrcConfig>::from_json(value);
}

std::expected<NrcConfig, NrcConfigError> nrc_config_from_yaml(const YamlNode& document) {
  // A new reader for each document, so the depth starts at 0 and nothing carries over from an
  // earlier read that failed halfway.
  YamlReader reader;
  return Form<NrcConfig>::from_yaml(document, reader);
}

}  // namespace tavik_nrc_config
