/*
 * Stores material overrides as fixed-size records in an archive, checks such records and reads
 * them back. Each optional value takes a tag byte, 1 when present, with the value directly behind
 * it, so fields sit at unaligned offsets. Writing puts texts and layer records out of line first
 * and the override records after them, which refer back to that data. Checking has to come before
 * loading, because the loader follows positions and casts codes without testing them. The byte
 * offsets are repeated in the writing, checking and reading code and must change together, along
 * with the archived sizes in the header.
 */
#include "tavik_material_api/material_override.hpp"

#include <fmt/format.h>

#include <string_view>

#include "tavik_asset_ref/archived_asset_ref.hpp"

namespace tavik_material_api {
namespace {

using tavik_archive::ByteSpan;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::load_f32;
using tavik_archive::load_u32;
using tavik_archive::load_u8;
using tavik_archive::Record;
using tavik_archive::Validator;

constexpr std::string_view kLayer = "ArchivedLayerOverride";
constexpr std::string_view kOverride = "ArchivedMaterialOverride";

// --- writing ---------------------------------------------------------------

void put_code(Record& record, std::size_t at, std::optional<std::uint8_t> code) {
  // An absent value leaves the record's bytes untouched here, tag included; the reader takes any
  // tag other than 1 as absent.
  if (!code) return;
  record.put_u8(at, 1);
  record.put_u8(at + 1, *code);
}

// Brings the typed enumerations to the one-byte form that put_code stores, keeping absence as
// absence.
template <class Enum>
std::optional<std::uint8_t> code_of(std::optional<Enum> value) {
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

void put_f32(Record& record, std::size_t at, std::optional<float> value) {
  if (!value) return;
  record.put_u8(at, 1);
  record.put_f32(at + 1, *value);
}

// Takes 13 bytes when present: the tag, then three floats at 1, 5 and 9 from the start of the
// field.
void put_vec3(Record& record, std::size_t at, const std::optional<std::array<float, 3>>& value) {
  if (!value) return;
  record.put_u8(at, 1);
  for (std::size_t i = 0; i < 3; ++i) record.put_f32(at + 1 + 4 * i, (*value)[i]);
}

// Each offset is the previous one plus the previous field's size: 2 bytes for a code, 5 for a
// float, 13 for a colour. So base_color at 7 ends at 20, where alpha begins, and the last code at
// 43 ends at 45, the archived layer size.
void put_layer(Record& record, std::size_t at, const LayerOverride& layer) {
  put_code(record, at + 0, layer.layer_type);
  put_f32(record, at + 2, layer.ior);
  put_vec3(record, at + 7, layer.base_color);
  put_f32(record, at + 20, layer.alpha);
  // The inner flag becomes a code of 0 or 1, so a present false stays distinct from an absent
  // value.
  put_code(record, at + 25,
           layer.is_conductor ? std::optional<std::uint8_t>(*layer.is_conductor ? 1 : 0) : std::nullopt);
  put_code(record, at + 27, code_of(layer.conductor_type));
  put_f32(record, at + 29, layer.roughness_factor);
  put_f32(record, at + 34, layer.thickness);
  put_code(record, at + 39, code_of(layer.diffusion_profile_type));
  put_code(record, at + 41, code_of(layer.base_color_value_or_texture));
  put_code(record, at + 43, code_of(layer.metal_roughness_value_or_texture));
}

// --- reading ---------------------------------------------------------------

bool present(ByteSpan bytes, std::uint64_t at) { return load_u8(bytes, at) == 1; }

std::optional<std::uint8_t> load_code(ByteSpan bytes, std::uint64_t at) {
  if (!present(bytes, at)) return std::nullopt;
  return load_u8(bytes, at + 1);
}

// The cast accepts whatever byte is stored. Only the earlier check with the matching code count
// keeps the result within the enumerators.
template <class Enum>
std::optional<Enum> load_enum(ByteSpan bytes, std::uint64_t at) {
  const auto code = load_code(bytes, at);
  if (!code) return std::nullopt;
  return static_cast<Enum>(*code);
}

std::optional<float> load_opt_f32(ByteSpan bytes, std::uint64_t at) {
  if (!present(bytes, at)) return std::nullopt;
  return load_f32(bytes, at + 1);
}

std::optional<std::array<float, 3>> load_vec3(ByteSpan bytes, std::uint64_t at) {
  if (!present(bytes, at)) return std::nullopt;
  return std::array<float, 3>{load_f32(bytes, at + 1), load_f32(bytes, at + 5), load_f32(bytes, at + 9)};
}

LayerOverride load_layer(ByteSpan bytes, std::uint64_t at) {
  LayerOverride layer;
  layer.layer_type = load_code(bytes, at + 0);
  layer.ior = load_opt_f32(bytes, at + 2);
  layer.base_color = load_vec3(bytes, at + 7);
  layer.alpha = load_opt_f32(bytes, at + 20);
  // Assigned only when the tag is present, so an absent flag stays empty instead of turning into
  // false.
  if (const auto flag = load_code(bytes, at + 25)) layer.is_conductor = *flag == 1;
  layer.conductor_type = load_enum<ConductorType>(bytes, at + 27);
  layer.roughness_factor = load_opt_f32(bytes, at + 29);
  layer.thickness = load_opt_f32(bytes, at + 34);
  layer.diffusion_profile_type = load_enum<DiffusionProfileType>(bytes, at + 39);
  layer.base_color_value_or_texture = load_enum<ValueOrTexture>(bytes, at + 41);
  layer.metal_roughness_value_or_texture = load_enum<ValueOrTexture>(bytes, at + 43);
  return layer;
}

// --- checking --------------------------------------------------------------

Check in_some(Check check) { return in_field(std::move(check), "ArchivedOption", "Some"); }

// An optional value without out-of-line data: its tag, and when present, `value`.
Check check_option(Validator& validator, std::uint64_t at, const tavik_asset_ref::ValueCheck& value) {
  return tavik_asset_ref::check_optional(validator, at, value);
}

// For values whose every bit pattern is accepted, such as floats and counts: the inner check does
// nothing, which leaves just the option itself to be checked.
Check plain(Validator& validator, std::uint64_t at) {
  return check_option(validator, at, [](Validator&, std::uint64_t) { return Check{}; });
}

// For one-byte codes, which must lie below `count`. With a count of 2, codes 0 and 1 pass and 2 is
// refused; the failure is then wrapped as lying inside the option's present case.
Check coded(Validator& validator, std::uint64_t at, std::uint8_t count, std::string_view type) {
  return check_option(validator, at,
                      [&](Validator& v, std::uint64_t value) { return in_some(v.tag(value, count, type)); });
}

Check check_layer(Validator& validator, std::uint64_t at) {
  struct Field {
    std::string_view name;
    std::size_t offset;
    std::uint8_t codes;  // 0 for a plain value
    std::string_view type;
  };
  // The offsets mirror put_layer and load_layer. The literal counts of 2 stand for the enumerators
  // of their types, so a new diffusion profile, for example, needs a higher count here before
  // archives that use it pass the check.
  static constexpr Field kFields[] = {
      {"layer_type", 0, kLayerTypeCount, "ArchivedLayerType"},
      {"ior", 2, 0, ""},
      {"base_color", 7, 0, ""},
      {"alpha", 20, 0, ""},
      {"is_conductor", 25, 2, "bool"},
      {"conductor_type", 27, kConductorCount, "ArchivedConductorType"},
      {"roughness_factor", 29, 0, ""},
      {"thickness", 34, 0, ""},
      {"diffusion_profile_type", 39, 2, "ArchivedDiffusionProfileType"},
      {"base_color_value_or_texture", 41, 2, "ArchivedValueOrTexture"},
      {"metal_roughness_value_or_texture", 43, 2, "ArchivedValueOrTexture"},
  };
  // Fields are checked in table order and the first failure ends the check, so one layer reports
  // at most one field.
  for (const Field& field : kFields) {
    Check checked = field.codes == 0 ? plain(validator, at + field.offset)
                                     : coded(validator, at + field.offset, field.codes, field.type);
    if (!checked) return in_field(std::move(checked), kLayer, field.name);
  }
  return {};
}

Check in_element(Check check, std::uint64_t index) {
  return in_field(std::move(check), "ArchivedVec", fmt::format("{}", index));
}

// Follows the record's layout: name at 0, neural_material at 16, layer_count at 33, radiance at
// 38, the grayscale pair at 51 and 56, the layer list at 58 and the last code at 74. Stops at the
// first failure and wraps it with the field's name.
Check check_override(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  if (auto c = validator.text(at, limit); !c) return in_field(std::move(c), kOverride, "name");
  auto neural = check_option(validator, at + 16,
                             [limit](Validator& v, std::uint64_t value) { return in_some(v.text(value, limit)); });
  if (!neural) return in_field(std::move(neural), kOverride, "neural_material");
  if (auto c = plain(validator, at + 33); !c) return in_field(std::move(c), kOverride, "layer_count");
  if (auto c = plain(validator, at + 38); !c) return in_field(std::move(c), kOverride, "radiance");
  if (auto c = plain(validator, at + 51); !c) return in_field(std::move(c), kOverride, "custom_grayscale");
  if (auto c = coded(validator, at + 56, 2, "ArchivedValueOrTexture"); !c) {
    return in_field(std::move(c), kOverride, "custom_grayscale_value_or_texture");
  }
  std::uint64_t index = 0;
  // A failure gathers its path from the inside out. A bad alpha in the third layer is wrapped
  // first with the layer record and "alpha", then with element 2 of the list, and below with the
  // "layer" field. Layer records hold no out-of-line data, so the callback ignores its second
  // argument.
  auto layers = validator.list(at + 58, kArchivedLayerOverrideSize, limit, [&](std::uint64_t position, std::uint64_t) {
    return in_element(check_layer(validator, position), index++);
  });
  // The list check yields more than pass or fail, so only its error is carried over into a Check.
  if (!layers) return in_field(std::unexpected(std::move(layers.error())), kOverride, "layer");
  if (auto c = coded(validator, at + 74, kProceduralMaterialTypeCount, "ArchivedProceduralMaterialType"); !c) {
    return in_field(std::move(c), kOverride, "procedural_material_type");
  }
  return {};
}

}  // namespace

tavik_archive::Block write_material_overrides(tavik_archive::Writer& writer,
                                              std::span<const MaterialOverride> overrides) {
  // Carries the places of one override's out-of-line data from the first pass to the second, where
  // the record that refers to them is written. Entries are matched to overrides by index.
  struct Prepared {
    tavik_archive::PreparedText name;
    std::optional<tavik_archive::PreparedText> neural;
    tavik_archive::Block layers;
  };
  std::vector<Prepared> prepared;
  for (const MaterialOverride& item : overrides) {
    Prepared p{writer.prepare_text(item.name), std::nullopt, {}};
    if (item.neural_material) p.neural = writer.prepare_text(*item.neural_material);
    // Taken after the texts are prepared and before the first layer record, so that it marks where
    // the layers start. Nothing else may be written until the loop ends, as the loader finds layer
    // j at this position plus 45 * j.
    p.layers.position = writer.position();
    p.layers.count = item.layer.size();
    for (const LayerOverride& layer : item.layer) {
      Record record(writer, kArchivedLayerOverrideSize);
      put_layer(record, 0, layer);
      record.commit();
    }
    prepared.push_back(p);
  }
  // All out-of-line data is done by now, so the override records follow one another without gaps,
  // as the loader's fixed stride of 76 bytes requires. No overrides give a block with count 0.
  const tavik_archive::Block block{writer.position(), overrides.size()};
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    const MaterialOverride& item = overrides[i];
    Record record(writer, kArchivedMaterialOverrideSize);
    record.put_text(0, prepared[i].name);
    if (prepared[i].neural) {
      record.put_u8(16, 1);
      record.put_text(17, *prepared[i].neural);
    }
    // Stored as its own value, not derived from the layer list, whose length is kept separately in
    // the list field.
    if (item.layer_count) {
      record.put_u8(33, 1);
      record.put_u32(34, *item.layer_count);
    }
    put_vec3(record, 38, item.radiance);
    put_f32(record, 51, item.custom_grayscale);
    put_code(record, 56, code_of(item.custom_grayscale_value_or_texture));
    record.put_list(58, prepared[i].layers);
    put_code(record, 74, item.procedural_material_type);
    record.commit();
  }
  return block;
}

tavik_archive::Check check_material_overrides(tavik_archive::Validator& validator, std::uint64_t at,
                                              std::uint64_t limit) {
  std::uint64_t index = 0;
  auto list =
      validator.list(at, kArchivedMaterialOverrideSize, limit, [&](std::uint64_t position, std::uint64_t inner) {
        return in_element(check_override(validator, position, inner), index++);
      });
  if (!list) return std::unexpected(std::move(list.error()));
  return {};
}

// Does no checking of its own, so the list field must have passed check_material_overrides first.
// Texts are copied into strings, so the returned overrides don't refer to the archive's bytes.
std::vector<MaterialOverride> load_material_overrides(tavik_archive::ByteSpan bytes, std::uint64_t at) {
  const tavik_archive::Block list = tavik_archive::load_list(bytes, at);
  std::vector<MaterialOverride> overrides;
  for (std::uint64_t i = 0; i < list.count; ++i) {
    const std::uint64_t base = list.position + i * kArchivedMaterialOverrideSize;
    MaterialOverride item;
    item.name = std::string(tavik_archive::load_text(bytes, base));
    // The text reference starts right behind its tag, at the odd offset 17, just as the writer
    // placed it.
    if (present(bytes, base + 16)) item.neural_material = std::string(tavik_archive::load_text(bytes, base + 17));
    if (present(bytes, base + 33)) item.layer_count = load_u32(bytes, base + 34);
    item.radiance = load_vec3(bytes, base + 38);
    item.custom_grayscale = load_opt_f32(bytes, base + 51);
    item.custom_grayscale_value_or_texture = load_enum<ValueOrTexture>(bytes, base + 56);
    const tavik_archive::Block layers = tavik_archive::load_list(bytes, base + 58);
    for (std::uint64_t j = 0; j < layers.count; ++j) {
      item.layer.push_back(load_layer(bytes, layers.position + j * kArchivedLayerOverrideSize));
    }
    item.procedural_material_type = load_code(bytes, base + 74);
    overrides.push_back(std::move(item));
  }
  return overrides;
}

}  // namespace tavik_material_api
