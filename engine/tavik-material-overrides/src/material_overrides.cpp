/*
 * Converts a list of material overrides to TOML text and back, and keeps that text in one file per
 * name. Writing goes from `to_toml` through a `Writer` that remembers the first bad value while it
 * builds the tables. Reading goes from `from_toml` down through `read_asset`, `read_override` and
 * `read_layer`, and stops at the first error. Both directions share the name tables, so a code and
 * its text stay paired. `save_toml` replaces the file through a partial file and a rename, and
 * `load_toml` bounds the size before parsing.
 */
#include "tavik_material_overrides/material_overrides.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/utf8.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"

namespace tavik_material_overrides {

namespace {

namespace api = tavik_material_api;

// The position of a name is the code stored in the record, and the name is what the file holds.
// Reordering the entries would make existing files load as another type.
constexpr std::array<std::string_view, api::kLayerTypeCount> kLayerTypeNames{
    "LambertianDiffuse", "GgxSpecularReflection", "GgxSpecularTransmission", "Skin"};
constexpr std::array<std::string_view, 2> kDiffusionProfileNames{"HumanSkin", "BlueAlienSkin"};
constexpr std::array<std::string_view, 2> kValueOrTextureNames{"Value", "Texture"};
constexpr std::array<std::string_view, api::kProceduralMaterialTypeCount> kProceduralMaterialNames{"Water"};

// --- writing ---------------------------------------------------------------

// The double nearest the f32's shortest decimal form, so the file holds
// 0.10000000000000001 for 0.1f rather than its binary value
// 0.10000000149011612; either reads back to the same f32.
double decimal_of(float value) {
  // The shortest form of an f32 needs at most a sign, nine digits, a point and an exponent, about
  // 15 characters, so the conversion cannot run out of room.
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  double out = 0;
  (void)std::from_chars(text.data(), written.ptr, out);
  return out;
}

// Builds the tables without stopping at a bad value: the first failure is kept in `error` and the
// rest is still assembled. A table is therefore usable just while `error` is empty, and `to_toml`
// checks that before it uses the result.
class Writer {
 public:
  std::optional<std::string> error;

  toml::table override_table(const MaterialOverride& o) {
    toml::table table;
    // Checked before `where_` is set, because error messages quote the name and must not carry
    // broken bytes. This is also why the message here leaves the name out.
    if (!tavik_foundation::is_valid_utf8(o.name)) {
      if (!error) error = "a material name is not UTF-8";
      return table;
    }
    where_ = o.name;
    table.insert("name", o.name);
    if (o.neural_material) {
      if (!tavik_foundation::is_valid_utf8(*o.neural_material)) fail("neural_material is not UTF-8");
      table.insert("neural_material", *o.neural_material);
    }
    if (o.layer_count) table.insert("layer_count", static_cast<std::int64_t>(*o.layer_count));
    put_vec3(table, "radiance", o.radiance);
    put_f32(table, "custom_grayscale", o.custom_grayscale);
    put_name(table, "custom_grayscale_value_or_texture", o.custom_grayscale_value_or_texture, kValueOrTextureNames);
    // An empty list gets no key and reads back as empty, since `read_override` leaves the list
    // alone without one.
    if (!o.layer.empty()) {
      toml::array layers;
      for (const LayerOverride& layer : o.layer) layers.push_back(layer_table(layer));
      table.insert("layer", std::move(layers));
    }
    if (o.procedural_material_type) {
      put_code(table, "procedural_material_type", *o.procedural_material_type, kProceduralMaterialNames);
    }
    return table;
  }

 private:
  toml::table layer_table(const LayerOverride& layer) {
    toml::table table;
    if (layer.layer_type) put_code(table, "layer_type", *layer.layer_type, kLayerTypeNames);
    put_f32(table, "ior", layer.ior);
    put_vec3(table, "base_color", layer.base_color);
    put_f32(table, "alpha", layer.alpha);
    if (layer.is_conductor) table.insert("is_conductor", *layer.is_conductor);
    if (layer.conductor_type) table.insert("conductor_type", std::string(api::variant_name(*layer.conductor_type)));
    put_f32(table, "roughness_factor", layer.roughness_factor);
    put_f32(table, "thickness", layer.thickness);
    put_name(table, "diffusion_profile_type", layer.diffusion_profile_type, kDiffusionProfileNames);
    put_name(table, "base_color_value_or_texture", layer.base_color_value_or_texture, kValueOrTextureNames);
    put_name(table, "metal_roughness_value_or_texture", layer.metal_roughness_value_or_texture, kValueOrTextureNames);
    return table;
  }

  // The first problem wins; a later one in the same or another override does not replace it.
  void fail(std::string_view what) {
    if (!error) error = fmt::format("material `{}`: {}", where_, what);
  }

  // Returns a number even after a failure, so the callers need no error path of their own.
  double finite(std::string_view key, float value) {
    if (!std::isfinite(value)) fail(fmt::format("{} is not a finite number", key));
    return decimal_of(value);
  }
  void put_f32(toml::table& table, std::string_view key, std::optional<float> value) {
    if (value) table.insert(key, finite(key, *value));
  }
  void put_vec3(toml::table& table, std::string_view key, const std::optional<std::array<float, 3>>& value) {
    if (!value) return;
    table.insert(key, toml::array{finite(key, (*value)[0]), finite(key, (*value)[1]), finite(key, (*value)[2])});
  }
  template <std::size_t N>
  void put_code(toml::table& table, std::string_view key, std::uint8_t code,
                const std::array<std::string_view, N>& names) {
    // Guards the array access. Codes run from 0 to N − 1, so with the two diffusion profiles a
    // code of 2 fails instead of reading past the table.
    if (code >= N) {
      fail(fmt::format("{} has no name for code {}", key, code));
      return;
    }
    table.insert(key, std::string(names[code]));
  }
  // The cast relies on the enumerators being numbered in the order of `names`.
  template <class Enum, std::size_t N>
  void put_name(toml::table& table, std::string_view key, std::optional<Enum> value,
                const std::array<std::string_view, N>& names) {
    if (value) put_code(table, key, static_cast<std::uint8_t>(*value), names);
  }

  std::string where_;
};

// --- reading ---------------------------------------------------------------

struct ReadError {
  // Each level puts its place in front as the error travels up, for example: material `paint`:
  // layer 1: `ior` must be a number, not a string.
  std::string message;
};

template <class T>
using Read = std::expected<T, ReadError>;

std::string_view type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    default: return "a date or time";
  }
}

ReadError wrong_type(std::string_view key, std::string_view wanted, const toml::node& node) {
  return {fmt::format("`{}` must be {}, not {}", key, wanted, type_name(node))};
}

// Takes integers too, so `ior = 2` is read like `ior = 2.0`.
Read<float> read_f32(std::string_view key, const toml::node& node) {
  double value = 0;
  if (const auto* f = node.as_floating_point()) {
    value = f->get();
  } else if (const auto* i = node.as_integer()) {
    value = static_cast<double>(i->get());
  } else {
    return std::unexpected(wrong_type(key, "a number", node));
  }
  // Checked before the cast, since converting a double outside the range of float is undefined. A
  // value of 1e39 is refused here, and so are inf and nan, which TOML allows.
  if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max()) {
    return std::unexpected(ReadError{fmt::format("`{}` must be a finite 32-bit float", key)});
  }
  return static_cast<float>(value);
}

Read<std::array<float, 3>> read_vec3(std::string_view key, const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return std::unexpected(wrong_type(key, "an array of three numbers", node));
  // The size must be known before the loop, which dereferences entries 0 to 2 unchecked.
  if (array->size() != 3) {
    return std::unexpected(ReadError{fmt::format("`{}` must hold three numbers, not {}", key, array->size())});
  }
  std::array<float, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = read_f32(key, *array->get(i));
    if (!value) return std::unexpected(value.error());
    out[i] = *value;
  }
  return out;
}

Read<std::string> read_string(std::string_view key, const toml::node& node) {
  const auto* text = node.as_string();
  if (text == nullptr) return std::unexpected(wrong_type(key, "a string", node));
  // Counts bytes, not characters: 1024 pass and 1025 are refused. Enumeration names come through
  // here as well.
  if (text->get().size() > kMaxNameBytes) {
    return std::unexpected(ReadError{fmt::format("`{}` is longer than {} bytes", key, kMaxNameBytes)});
  }
  return text->get();
}

template <std::size_t N>
Read<std::uint8_t> read_code(std::string_view key, const toml::node& node,
                             const std::array<std::string_view, N>& names) {
  auto text = read_string(key, node);
  if (!text) return std::unexpected(text.error());
  // The match is exact, including case, and its index becomes the code: `GgxSpecularReflection`
  // gives 1.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == *text) return static_cast<std::uint8_t>(i);
  }
  return std::unexpected(ReadError{fmt::format("`{}` has no variant \"{}\"", key, *text)});
}

template <class Enum, std::size_t N>
Read<Enum> read_enum(std::string_view key, const toml::node& node, const std::array<std::string_view, N>& names) {
  auto code = read_code(key, node, names);
  if (!code) return std::unexpected(code.error());
  return static_cast<Enum>(*code);
}

Read<bool> read_bool(std::string_view key, const toml::node& node) {
  const auto* value = node.as_boolean();
  if (value == nullptr) return std::unexpected(wrong_type(key, "a boolean", node));
  return value->get();
}

Read<std::uint32_t> read_u32(std::string_view key, const toml::node& node) {
  const auto* value = node.as_integer();
  if (value == nullptr) return std::unexpected(wrong_type(key, "an integer", node));
  // The value is a signed 64-bit integer, so −1 and 4294967296 both arrive intact and are refused
  // rather than wrapped.
  if (value->get() < 0 || value->get() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ReadError{fmt::format("`{}` must be an integer from 0 to 4294967295", key)});
  }
  return static_cast<std::uint32_t>(value->get());
}

// Sets `field` from `read` and answers its error, for each key of a table.
template <class T, class Reader>
std::optional<ReadError> assign(std::optional<T>& field, Reader&& read) {
  // On an error the field keeps its old value. On success it is filled even when the value is 0 or
  // false, which differs from an absent key.
  auto value = read();
  if (!value) return value.error();
  field = std::move(*value);
  return std::nullopt;
}

// Walks the keys that are present instead of looking up the known ones, so a misspelt key is
// reported rather than dropped. Absent keys leave their fields empty, and the parser has already
// refused duplicate keys.
Read<LayerOverride> read_layer(const toml::table& table) {
  LayerOverride layer;
  for (auto&& [key_name, entry] : table) {
    // Named once, so the readers' lambdas capture a plain reference.
    const toml::node& node = entry;
    const std::string_view key = key_name.str();
    std::optional<ReadError> error;
    if (key == "layer_type") {
      error = assign(layer.layer_type, [&] { return read_code(key, node, kLayerTypeNames); });
    } else if (key == "ior") {
      error = assign(layer.ior, [&] { return read_f32(key, node); });
    } else if (key == "base_color") {
      error = assign(layer.base_color, [&] { return read_vec3(key, node); });
    } else if (key == "alpha") {
      error = assign(layer.alpha, [&] { return read_f32(key, node); });
    } else if (key == "is_conductor") {
      error = assign(layer.is_conductor, [&] { return read_bool(key, node); });
    } else if (key == "conductor_type") {
      // The return type is spelled out because the branches return a value and an error, from
      // which no single type can be deduced.
      error = assign(layer.conductor_type, [&]() -> Read<api::ConductorType> {
        auto text = read_string(key, node);
        if (!text) return std::unexpected(text.error());
        if (const auto conductor = api::conductor_from_variant_name(*text)) return *conductor;
        return std::unexpected(ReadError{fmt::format("`{}` has no variant \"{}\"", key, *text)});
      });
    } else if (key == "roughness_factor") {
      error = assign(layer.roughness_factor, [&] { return read_f32(key, node); });
    } else if (key == "thickness") {
      error = assign(layer.thickness, [&] { return read_f32(key, node); });
    } else if (key == "diffusion_profile_type") {
      error = assign(layer.diffusion_profile_type,
                     [&] { return read_enum<api::DiffusionProfileType>(key, node, kDiffusionProfileNames); });
    } else if (key == "base_color_value_or_texture") {
      error = assign(layer.base_color_value_or_texture,
                     [&] { return read_enum<api::ValueOrTexture>(key, node, kValueOrTextureNames); });
    } else if (key == "metal_roughness_value_or_texture") {
      error = assign(layer.metal_roughness_value_or_texture,
                     [&] { return read_enum<api::ValueOrTexture>(key, node, kValueOrTextureNames); });
    } else {
      error = ReadError{fmt::format("unknown key `{}`", key)};
    }
    if (error) return std::unexpected(std::move(*error));
  }
  return layer;
}

Read<std::vector<LayerOverride>> read_layers(const toml::node& node) {
  const auto* array = node.as_array();
  // Plain values mixed into the array are refused here, which makes `as_table()` in the loop
  // non-null. An empty array does not count as an array of tables either.
  if (array == nullptr || !array->is_array_of_tables()) {
    return std::unexpected(ReadError{"`layer` must be an array of tables"});
  }
  std::vector<LayerOverride> layers;
  // Six tables give the first four as the result, yet an unknown key in the sixth still refuses
  // the file.
  for (std::size_t i = 0; i < array->size(); ++i) {
    // Checked all the same, so a damaged file is not half read.
    auto layer = read_layer(*array->get(i)->as_table());
    if (!layer) return std::unexpected(ReadError{fmt::format("layer {}: {}", i, layer.error().message)});
    if (layers.size() < kMaxLayers) layers.push_back(std::move(*layer));
  }
  return layers;
}

Read<MaterialOverride> read_override(const toml::table& table) {
  MaterialOverride o;
  // Looked up ahead of the loop so that an error in another key can name the material, wherever
  // `name` stands in the table.
  const toml::node* name = table.get("name");
  if (name == nullptr) return std::unexpected(ReadError{"an override has no `name`"});
  auto name_text = read_string("name", *name);
  if (!name_text) return std::unexpected(name_text.error());
  o.name = std::move(*name_text);
  const auto in_override = [&](ReadError error) {
    return std::unexpected(ReadError{fmt::format("material `{}`: {}", o.name, error.message)});
  };
  for (auto&& [key_name, entry] : table) {
    // Named once, so the readers' lambdas capture a plain reference.
    const toml::node& node = entry;
    const std::string_view key = key_name.str();
    std::optional<ReadError> error;
    if (key == "name") {
      // Already read above, but it needs its own branch or it would end as an unknown key.
      continue;
    } else if (key == "neural_material") {
      error = assign(o.neural_material, [&] { return read_string(key, node); });
    } else if (key == "layer_count") {
      error = assign(o.layer_count, [&] { return read_u32(key, node); });
    } else if (key == "radiance") {
      error = assign(o.radiance, [&] { return read_vec3(key, node); });
    } else if (key == "custom_grayscale") {
      error = assign(o.custom_grayscale, [&] { return read_f32(key, node); });
    } else if (key == "custom_grayscale_value_or_texture") {
      error = assign(o.custom_grayscale_value_or_texture,
                     [&] { return read_enum<api::ValueOrTexture>(key, node, kValueOrTextureNames); });
    } else if (key == "layer") {
      auto layers = read_layers(node);
      // Not passed through `assign`, because `o.layer` is a plain vector and not an optional.
      if (layers) {
        o.layer = std::move(*layers);
      } else {
        error = layers.error();
      }
    } else if (key == "procedural_material_type") {
      error = assign(o.procedural_material_type, [&] { return read_code(key, node, kProceduralMaterialNames); });
    } else {
      error = ReadError{fmt::format("unknown key `{}`", key)};
    }
    if (error) return in_override(std::move(*error));
  }
  return o;
}

// Accepts one top-level key. An empty document has none and gives an empty asset, the counterpart
// of what `to_toml` writes for an empty list.
Read<MaterialOverridesAsset> read_asset(const toml::table& root) {
  MaterialOverridesAsset asset;
  for (auto&& [key_name, node] : root) {
    if (key_name.str() != "material_override") {
      return std::unexpected(ReadError{fmt::format("unknown key `{}`", key_name.str())});
    }
    const auto* array = node.as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      return std::unexpected(ReadError{"`material_override` must be an array of tables"});
    }
    if (array->size() > kMaxOverrides) {
      return std::unexpected(ReadError{fmt::format("more than {} overrides", kMaxOverrides)});
    }
    for (const toml::node& entry : *array) {
      auto o = read_override(*entry.as_table());
      // One bad override refuses the whole file; those read before it are dropped with `asset`.
      if (!o) return std::unexpected(o.error());
      asset.material_override.push_back(std::move(*o));
    }
  }
  return asset;
}

}  // namespace

std::expected<std::string, std::string> to_toml(const MaterialOverridesAsset& asset) {
  // An empty array would not pass `read_asset` as an array of tables, so no key is written at all.
  if (asset.material_override.empty()) return std::string();
  Writer writer;
  toml::array overrides;
  for (const MaterialOverride& o : asset.material_override) overrides.push_back(writer.override_table(o));
  if (writer.error) return std::unexpected(*writer.error);
  toml::table root;
  root.insert("material_override", std::move(overrides));
  std::ostringstream text;
  text << root << '\n';
  return text.str();
}

std::expected<MaterialOverridesAsset, std::string> from_toml(std::string_view text) {
  // The bound comes before the parser, so its work and memory are limited by `kMaxFileBytes`.
  if (text.size() > kMaxFileBytes) {
    return std::unexpected(
        fmt::format("the material overrides are {} bytes, more than the {} allowed", text.size(), kMaxFileBytes));
  }
  toml::table root;
  // The parser reports errors by exception; here that becomes an error value that keeps the
  // position in the text.
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(fmt::format("the material overrides are not TOML: {} (line {}, column {})",
                                       error.description(), error.source().begin.line, error.source().begin.column));
  }
  auto asset = read_asset(root);
  if (!asset) return std::unexpected(fmt::format("invalid material overrides: {}", asset.error().message));
  return std::move(*asset);
}

std::filesystem::path overrides_path(std::string_view name) {
  return tavik_local_persistent_data::directory() / "models" / "material_overrides" /
         (tavik_local_persistent_data::sanitize_component(name) + ".toml");
}

void MaterialOverridesAsset::save_toml(std::string_view name, const MaterialOverridesAsset& asset) {
  const std::filesystem::path path = overrides_path(name);
  // Serialised before the disk is touched, so a record that cannot be written leaves the earlier
  // file as it was.
  const auto text = to_toml(asset);
  if (!text) {
    TAVIK_ERROR(kLogTarget, "failed to serialize override data into TOML format: {}", text.error());
    return;
  }
  std::error_code created;
  std::filesystem::create_directories(path.parent_path(), created);
  if (created) {
    TAVIK_ERROR(kLogTarget, "Failed to create path for material overrides a {}: {}", path.string(), created.message());
  }
  // Written beside the file and renamed over it, so a failed write never leaves half a file.
  std::filesystem::path partial = path;
  // The partial file lies in the same folder, so the rename does not have to cross file systems.
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text->data(), static_cast<std::streamsize>(text->size()));
    // Closing flushes the buffer, so the check must follow it. A failed open or write leaves the
    // stream in a failed state too, and this one test covers all three.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      TAVIK_ERROR(kLogTarget, "failed to write material overrides to {}: {}", path.string(),
                  "the file could not be written");
      return;
    }
  }
  std::error_code renamed;
  // The block above has closed the stream, and renaming replaces an earlier file of that name.
  std::filesystem::rename(partial, path, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    TAVIK_ERROR(kLogTarget, "failed to write material overrides to {}: {}", path.string(), renamed.message());
    return;
  }
  TAVIK_INFO(kLogTarget, "Material overrides saved to file: {}.", path.string());
}

std::expected<MaterialOverridesAsset, std::string> load_toml(std::string_view name) {
  const std::filesystem::path path = overrides_path(name);
  std::error_code status;
  if (!std::filesystem::exists(path, status)) return MaterialOverridesAsset{};
  const std::uintmax_t size = std::filesystem::file_size(path, status);
  // A size that cannot be queried is no refusal yet: the read below is bounded and `from_toml`
  // checks the length again.
  if (!status && size > kMaxFileBytes) {
    return std::unexpected(fmt::format("{}: the material overrides are {} bytes, more than the {} allowed",
                                       path.string(), size, kMaxFileBytes));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("failed to open material overrides {}", path.string()));
  // One byte past the limit is enough to refuse an oversized file without reading it whole.
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eof and fail in normal use, so `bad()` is what marks a
  // real read error.
  if (in.bad()) return std::unexpected(fmt::format("failed to read material overrides {}", path.string()));
  // Cuts off the unused rest of the buffer; left in, its zero bytes would reach the parser as
  // text.
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto asset = from_toml(text);
  if (!asset) return std::unexpected(fmt::format("{}: {}", path.string(), asset.error()));
  return asset;
}

std::string scene_overrides_name(std::size_t model_count, const std::optional<std::string>& single_model_name) {
  if (model_count != 1) return "overrides";
  // The fallback is for an absent name; a name that is present but empty is returned as it is.
  return single_model_name.value_or("unnamed_model");
}

}  // namespace tavik_material_overrides
