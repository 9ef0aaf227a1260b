/*
 * Turns a streamed layered material into an editable runtime copy, and packs that copy into the
 * words of a GPU record. from_asset builds the copy, to_override records how it differs from the
 * asset, and apply_override replays such a record onto a fresh copy. pack reads the material
 * without changing it, choosing between texture references and plain values slot by slot. The
 * function table returned by ops exposes creation and packing to the material system. Since layers
 * has a fixed length, counts from outside data are cut to kMaxLayers before they are stored.
 */
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"

#include <algorithm>
#include <cmath>

#include "tavik_foundation/panic.hpp"
#include "tavik_material_api/toggles.hpp"
#include "tavik_material_system/packing.hpp"

namespace tavik_material_weidlich_wilkie {

namespace ms = tavik_material_system;
using ms::LayerOverride;
using ms::MaterialOverride;
using tavik_material_api::ValueOrTexture;

namespace {

// Set in a packed word when its low 24 bits are a texture reference and not a plain value, so
// plain values must leave bit 31 clear.
constexpr std::uint32_t kTextureBit = 0x80000000u;
constexpr std::uint32_t kNoTexture = 0xFFFFFFFFu;

// Word 3 holds the packed default cutoff of 0.8 (0xCC) with zero layer types and flags, and word 4
// holds the extent word of a material without textures.
constexpr GpuMaterial kDefaultRecord{0, 0, 0, 0x000000CC, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::uint8_t code(LayerType type) { return static_cast<std::uint8_t>(type); }

// A NaN differs from everything, even another NaN, so a NaN field is always reported as changed.
bool floats_differ(float a, float b) { return a != b || std::isnan(a) || std::isnan(b); }
bool colors_differ(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  return floats_differ(a[0], b[0]) || floats_differ(a[1], b[1]) || floats_differ(a[2], b[2]);
}
// Used as the test for emission. Components of opposite sign cancel, so (1, -1, 0) counts as no
// radiance.
float sum(const std::array<float, 3>& c) { return c[0] + c[1] + c[2]; }

RuntimeMaterialLayer build_layer(const tavik_material_streamer::StreamedMaterialLayer& layer) {
  RuntimeMaterialLayer out;
  out.base_color = {layer.base_color[0], layer.base_color[1], layer.base_color[2]};
  out.alpha = layer.base_color[3];
  out.base_color_texture = layer.base_color_texture;
  out.conductor_type = layer.conductor_type;
  out.is_conductor = layer.is_conductor;
  out.thickness = ms::thickness(layer);
  out.refract_ior = ms::ior(layer);
  out.layer_type = static_cast<LayerType>(layer.layer_type);
  out.diffusion_profile_type = layer.diffusion_profile_type;
  // The layered texture wins when both are present; the plain one is only the fallback.
  out.metallic_roughness_texture = layer.layered_metallic_roughness_texture ? layer.layered_metallic_roughness_texture
                                                                            : layer.metallic_roughness_texture;
  out.roughness_factor = ms::roughness_factor(layer);
  if (const std::optional<float> roughness = tavik_material_api::kRoughnessOverride.get()) {
    // The texture has to go as well, because pack writes a usable texture reference in place of
    // the factor and would hide the override.
    out.metallic_roughness_texture.reset();
    out.roughness_factor = *roughness;
  }
  return out;
}

// The low 24 bits of a texture reference under the texture bit; 0 while it is not usable.
std::uint32_t flagged_reference(std::uint32_t reference) {
  // Reference 42 becomes 0x8000002A; bits 24 to 30 stay clear for whatever the caller packs there.
  return reference == kNoTexture ? 0u : kTextureBit | (reference & 0xFFFFFFu);
}

}  // namespace

RuntimeMaterial RuntimeMaterial::from_asset(const StreamedMaterialAsset& asset) {
  RuntimeMaterial m;
  m.name_ = asset.name;
  m.alpha_cutoff_threshold = asset.alpha_cutoff_threshold;
  m.radiance_ = asset.radiance;
  m.custom_grayscale_value = ms::custom_grayscale(asset);
  // A streamed count is outside data: past four it would index layers the record does not have.
  m.num_layers = std::min(ms::layer_count(asset), kMaxLayers);
  m.flags_ = ms::material_flags_of(asset);
  m.occlusion_texture = asset.occlusion_texture;
  m.radiance_texture = asset.radiance_texture;
  if (asset.normal_texture) m.normal_texture = {NormalMapSlot::Kind::Texture, asset.normal_texture};
  // All four layers are filled whatever num_layers says, since pack encodes all four and a later
  // edit may raise the count.
  for (std::uint32_t i = 0; i < kMaxLayers; ++i) m.layers[i] = build_layer(asset.layers[i]);
  // Only the base layer may start out as a conductor, and the next line takes the flag from a skin
  // base too.
  for (std::uint32_t i = 1; i < kMaxLayers; ++i) m.layers[i].is_conductor = false;
  if (m.layers[0].layer_type == LayerType::Skin) m.layers[0].is_conductor = false;
  return m;
}

void RuntimeMaterial::set_radiance(const std::array<float, 3>& radiance) {
  radiance_ = radiance;
  // Positive radiance turns the material into a pure emitter. Setting black afterwards does not
  // bring the old layer count back.
  if (sum(radiance_) > 0.0f) num_layers = 0;
}

// Requires the layer count itself to be 0, so a material that has both layers and radiance is not
// emissive here, although pack writes a zero count for it.
bool RuntimeMaterial::is_emissive() const { return num_layers == 0 && sum(radiance_) > 0.001f; }

bool RuntimeMaterial::is_opaque() const {
  // Only the base layer's type matters; transmission in a coating layer does not change the
  // answer.
  return (flags_ & (ms::material_flags::kAlphaTested | ms::material_flags::kAlphaBlended)) == 0 &&
         layers[0].layer_type != LayerType::GgxSpecularTransmission;
}

std::vector<ms::LabelledTexture> RuntimeMaterial::textures() const {
  std::vector<ms::LabelledTexture> out;
  // Slots without a texture are listed too, with an empty handle, so four layers give 4 * 2 + 2 =
  // 10 entries.
  for (std::uint32_t i = 0; i < std::min(num_layers, kMaxLayers); ++i) {
    out.push_back({"base color (layer " + std::to_string(i) + ")", layers[i].base_color_texture});
    out.push_back({"metal/roughness (layer " + std::to_string(i) + ")", layers[i].metallic_roughness_texture});
  }
  std::optional<TextureHandle> normal;
  // A procedural normal map has no handle to show, so its entry stays empty.
  if (normal_texture.kind == NormalMapSlot::Kind::Texture) normal = normal_texture.texture;
  out.push_back({"normal", normal});
  out.push_back({"occlusion", occlusion_texture});
  return out;
}

// Collects the fields that differ from the asset and returns nothing when none do. Unchanged
// fields are left empty, which apply_override reads as "keep the current value".
std::optional<MaterialOverride> RuntimeMaterial::to_override(const StreamedMaterialAsset& asset) const {
  MaterialOverride out;
  out.name = asset.name;
  bool differs = false;
  if (num_layers != ms::layer_count(asset)) {
    out.layer_count = num_layers;
    differs = true;
  }
  if (colors_differ(radiance_, asset.radiance)) {
    out.radiance = radiance_;
    differs = true;
  }
  // Never reset inside the loop. Walking from the top layer down, the first difference switches it
  // on, and every lower layer then gets an entry even if unchanged. If only layer 1 differs,
  // layers 3 and 2 are skipped while 1 and 0 are stored, so an entry's list position remains its
  // layer index.
  bool layers_differ = false;
  std::vector<LayerOverride> entries;
  for (int i = static_cast<int>(kMaxLayers) - 1; i >= 0; --i) {
    const RuntimeMaterialLayer& mine = layers[static_cast<std::size_t>(i)];
    const auto& theirs = asset.layers[static_cast<std::size_t>(i)];
    LayerOverride entry;
    const auto note = [&](bool changed, auto& field, auto value) {
      if (!changed) return;
      field = value;
      layers_differ = true;
    };
    note(code(mine.layer_type) != theirs.layer_type, entry.layer_type, code(mine.layer_type));
    note(floats_differ(mine.refract_ior, ms::ior(theirs)), entry.ior, mine.refract_ior);
    note(colors_differ(mine.base_color, {theirs.base_color[0], theirs.base_color[1], theirs.base_color[2]}),
         entry.base_color, mine.base_color);
    note(mine.is_conductor != theirs.is_conductor, entry.is_conductor, mine.is_conductor);
    note(mine.conductor_type != theirs.conductor_type, entry.conductor_type, mine.conductor_type);
    note(mine.diffusion_profile_type != theirs.diffusion_profile_type, entry.diffusion_profile_type,
         mine.diffusion_profile_type);
    note(floats_differ(mine.roughness_factor, ms::roughness_factor(theirs)), entry.roughness_factor,
         mine.roughness_factor);
    note(floats_differ(mine.alpha, theirs.base_color[3]), entry.alpha, mine.alpha);
    note(floats_differ(mine.thickness, ms::thickness(theirs)), entry.thickness, mine.thickness);
    if (!layers_differ) continue;
    // These two choices describe the asset's textures, not the edited layer's, and do not count as
    // differences.
    entry.base_color_value_or_texture = theirs.base_color_texture ? ValueOrTexture::Texture : ValueOrTexture::Value;
    entry.metal_roughness_value_or_texture =
        theirs.metallic_roughness_texture || theirs.layered_metallic_roughness_texture ? ValueOrTexture::Texture
                                                                                       : ValueOrTexture::Value;
    entries.push_back(entry);
  }
  differs = differs || layers_differ;
  // Entries were gathered from the highest layer down; apply_override expects entry 0 to be layer
  // 0.
  std::ranges::reverse(entries);
  out.layer = std::move(entries);
  // Not compared with the asset: having a neural material is enough to produce an override.
  if (neural_material_) {
    out.neural_material = neural_material_;
    differs = true;
  }
  if (floats_differ(custom_grayscale_value, ms::custom_grayscale(asset))) {
    out.custom_grayscale = custom_grayscale_value;
    differs = true;
  }
  // Taken from the current material, and written without marking a difference, so it only travels
  // along with some other change.
  out.custom_grayscale_value_or_texture = occlusion_texture ? ValueOrTexture::Texture : ValueOrTexture::Value;
  if (!differs) return std::nullopt;
  return out;
}

void RuntimeMaterial::apply_override(const std::optional<MaterialOverride>& material_override) {
  if (!material_override) return;
  const MaterialOverride& o = *material_override;
  // The first neural material stays; a later override does not replace it.
  if (!neural_material_ && o.neural_material) neural_material_ = o.neural_material;
  // The file is outside data: a count past four would index layers the record does not have.
  if (o.layer_count) num_layers = std::min(*o.layer_count, kMaxLayers);
  // Assigned directly and not through set_radiance, which would reset the layer count just
  // applied.
  if (o.radiance) radiance_ = *o.radiance;
  // Only Value acts here. It drops the texture so that pack falls through to the grayscale;
  // Texture cannot restore one that is absent.
  if (o.custom_grayscale_value_or_texture == ValueOrTexture::Value) occlusion_texture.reset();
  if (o.procedural_material_type) {
    normal_texture = {NormalMapSlot::Kind::Procedural, std::nullopt};
    // Clears bits 0, 2 and 5, then sets bit 5: 0x2D & 0xDA is 0x08, and the result is 0x28.
    flags_ = static_cast<std::uint8_t>((flags_ & 0xDA) | 0x20);
  }
  if (o.custom_grayscale) custom_grayscale_value = *o.custom_grayscale;
  // While the global roughness override is active, stored factors are skipped so they cannot undo
  // what build_layer set.
  const bool roughness_locked = tavik_material_api::kRoughnessOverride.get().has_value();
  for (std::size_t i = 0; i < std::min<std::size_t>(o.layer.size(), kMaxLayers); ++i) {
    const LayerOverride& entry = o.layer[i];
    RuntimeMaterialLayer& layer = layers[i];
    // An out-of-range type is ignored and the layer keeps the one it has.
    if (entry.layer_type && *entry.layer_type < tavik_material_api::kLayerTypeCount) {
      layer.layer_type = static_cast<LayerType>(*entry.layer_type);
    }
    if (entry.ior) layer.refract_ior = *entry.ior;
    if (entry.base_color) layer.base_color = *entry.base_color;
    if (entry.is_conductor) layer.is_conductor = *entry.is_conductor;
    if (entry.conductor_type) layer.conductor_type = *entry.conductor_type;
    if (entry.diffusion_profile_type) layer.diffusion_profile_type = *entry.diffusion_profile_type;
    if (entry.thickness) layer.thickness = *entry.thickness;
    if (entry.roughness_factor && !roughness_locked) layer.roughness_factor = *entry.roughness_factor;
    // Alpha matters for the base layer alone, as pack writes 255 for the others.
    if (entry.alpha && i == 0) layer.alpha = *entry.alpha;
    if (entry.base_color_value_or_texture == ValueOrTexture::Value) layer.base_color_texture.reset();
    if (entry.metal_roughness_value_or_texture == ValueOrTexture::Value) layer.metallic_roughness_texture.reset();
  }
}

// Encodes the material as five shared words followed by three words per layer. The material must
// be a RuntimeMaterial of this model with at most four layers; otherwise the program stops.
GpuMaterial pack(const ms::RuntimeMaterialModel& material, const ms::PackInputs& inputs,
                 std::vector<TextureHandle>& unresolved) {
  const auto* m = dynamic_cast<const RuntimeMaterial*>(&material);
  if (m == nullptr) tavik_panic("the Weidlich-Wilkie packer was given a material of another model");
  TAVIK_ASSERT(m->num_layers <= kMaxLayers, "a layered material uses at most four layers, not {}", m->num_layers);
  std::array<std::uint32_t, kMaxLayers> color_refs{};
  std::array<std::uint32_t, kMaxLayers> roughness_refs{};
  // Layers past num_layers are resolved as well, because their words are also written.
  for (std::uint32_t i = 0; i < kMaxLayers; ++i) {
    color_refs[i] = ms::resolve_texture_ref(inputs, m->layers[i].base_color_texture, unresolved);
    roughness_refs[i] = ms::resolve_texture_ref(inputs, m->layers[i].metallic_roughness_texture, unresolved);
  }
  const std::uint32_t normal_ref = ms::resolve_normal_texture_ref(inputs, m->normal_texture, unresolved);
  const std::uint32_t occlusion_ref = ms::resolve_texture_ref(inputs, m->occlusion_texture, unresolved);

  GpuMaterial w{};
  w[0] = ms::pack_rgb9e5(m->radiance_[0], m->radiance_[1], m->radiance_[2]);
  // Radiance takes precedence over layers. The count sits in bits 24 to 30, between the 24-bit
  // normal map reference and its texture bit.
  const std::uint32_t layer_bits = sum(m->radiance_) > 0.0f ? 0u : (m->num_layers & 0x7Fu) << 24;
  w[1] = flagged_reference(normal_ref) | layer_bits;
  // Decided by the presence of the texture, not by whether it resolved: an unusable one packs as
  // 0, not as the grayscale.
  if (m->occlusion_texture) {
    w[2] = flagged_reference(occlusion_ref);
  } else {
    w[2] = ms::unorm_byte(std::clamp(m->custom_grayscale_value, 0.0f, 1.0f));
  }
  // The mantissa form keeps a threshold of 1 as 255 instead of its fraction 0, which would test nothing away.
  w[3] = ms::mantissa8(std::max(m->alpha_cutoff_threshold.value_or(kDefaultAlphaCutoff), 0.0f));
  // Three bits per layer at bits 8, 11, 14 and 17, which ends just below the flags at bit 20.
  for (std::uint32_t i = 0; i < kMaxLayers; ++i) w[3] |= (code(m->layers[i].layer_type) & 0x7u) << (8 + 3 * i);
  w[3] |= std::uint32_t{m->flags_} << 20;

  ms::TextureExtent extent;
  for (const RuntimeMaterialLayer& layer : m->layers) {
    ms::visit_extent(inputs, layer.base_color_texture, extent);
    ms::visit_extent(inputs, layer.metallic_roughness_texture, extent);
  }
  ms::visit_normal_extent(inputs, m->normal_texture, extent);
  ms::visit_extent(inputs, m->occlusion_texture, extent);
  w[4] = extent.word();

  std::array<std::uint32_t, kMaxLayers> ior9{};
  // Must run from the top layer down: far_side reads ior9 of the layer above, which would still be
  // 0 in the other direction.
  for (int i = static_cast<int>(kMaxLayers) - 1; i >= 0; --i) {
    const auto index = static_cast<std::uint32_t>(i);
    const RuntimeMaterialLayer& layer = m->layers[index];
    // A transmissive base takes its index from layer 1, whatever the layer count is.
    const float ior = index == 0 && layer.layer_type == LayerType::GgxSpecularTransmission ? m->layers[1].refract_ior
                                                                                           : layer.refract_ior;
    ior9[index] = ms::quantize_unorm(ior, 0.0f, 10.0f, 0, 9);
    // The far side is quantized again from the neighbour's 9-bit value, which can lose one more
    // step: 1.235 gives 63, then 62. The topmost used layer borders on an index of 1.0, packed as
    // 51.
    const std::uint32_t far_side =
        index + 1 < m->num_layers
            ? ms::quantize_unorm(static_cast<float>(ior9[index + 1]) / 511.0f * 10.0f, 0.0f, 10.0f, 9, 9)
            : ms::quantize_unorm(1.0f, 0.0f, 10.0f, 9, 9);
    const std::uint32_t alpha =
        index == 0 && (m->flags_ & ms::material_flags::kAlphaBlended) ? ms::unorm_byte(layer.alpha) : 255u;
    // The profile and the conductor type share the top six bits; only a skin base stores its
    // profile there.
    const std::uint32_t top = index == 0 && layer.layer_type == LayerType::Skin
                                  ? static_cast<std::uint32_t>(layer.diffusion_profile_type)
                                  : static_cast<std::uint32_t>(layer.conductor_type);

    // Seven bits from bit 24, so 15 becomes 127 and bit 31 stays free for the texture bit.
    const std::uint32_t thickness7 = ms::quantize_unorm(layer.thickness, 0.0f, 15.0f, 24, 7);
    std::uint32_t a = thickness7;
    // Unlike occlusion, an unresolved colour texture falls back to the layer's own colour: (0.5,
    // 0.25, 1) packs as 0xFF4080.
    if (color_refs[index] != kNoTexture) {
      a |= kTextureBit | (color_refs[index] & 0xFFFFFFu);
    } else {
      a |= ms::mantissa8(layer.base_color[0]) | ms::mantissa8(layer.base_color[1]) << 8 |
           ms::mantissa8(layer.base_color[2]) << 16;
    }
    const std::uint32_t b = ior9[index] | far_side | alpha << 18 | (top & 0x3Fu) << 26;
    // A reference takes the whole word; otherwise bit 0 is the conductor flag and the 23-bit
    // roughness starts at bit 1.
    const std::uint32_t c = roughness_refs[index] != kNoTexture
                                ? kTextureBit | (roughness_refs[index] & 0xFFFFFFu)
                                : (layer.is_conductor ? 1u : 0u) | ms::mantissa23(layer.roughness_factor) << 1;
    // Layer 3 ends at word 16, the last of the record.
    w[5 + 3 * index] = a;
    w[6 + 3 * index] = b;
    w[7 + 3 * index] = c;
  }
  return w;
}

ms::MaterialModelOps ops() {
  return {
      .model = ms::MaterialModel::WeidlichWilkie,
      .record_words = kRecordWords,
      .create = [](const StreamedMaterialAsset& asset) -> std::unique_ptr<ms::RuntimeMaterialModel> {
        return std::make_unique<RuntimeMaterial>(RuntimeMaterial::from_asset(asset));
      },
      .pack =
          [](const ms::RuntimeMaterialModel& material, const ms::PackInputs& inputs,
             std::vector<TextureHandle>& unresolved, std::span<std::uint32_t> record) {
            // Copies without a size check, so the caller's span must hold at least record_words
            // words.
            std::ranges::copy(pack(material, inputs, unresolved), record.begin());
          },
      .default_record = kDefaultRecord,
  };
}

}  // namespace tavik_material_weidlich_wilkie
