/*
 * Turns streamed layers into one flat material, applies and exports overrides, and packs the
 * result into the words of the GPU record. `from_asset` picks which layer supplies the specular
 * lobe, `apply_override` then changes the material, and `to_override` compares its current state
 * with the asset to find what differs. `pack` reads the finished fields without changing them.
 * `ops` hands creation and packing to the material database as callbacks, so the concrete type
 * stays behind its base class.
 */
#include "tavik_material_diffuse_specular/runtime_material.hpp"

#include <algorithm>

#include "tavik_foundation/panic.hpp"
#include "tavik_material_api/toggles.hpp"
#include "tavik_material_system/packing.hpp"

namespace tavik_material_diffuse_specular {

namespace ms = tavik_material_system;
using ms::LayerOverride;
using ms::LayerType;
using ms::MaterialOverride;

namespace {

constexpr std::uint8_t code(LayerType type) { return static_cast<std::uint8_t>(type); }

// All-ones texture words and extent match what `pack` writes for a material without textures. The
// rest reads as black, alpha 0, no emission and an IOR of 1.
constexpr GpuMaterial kDefaultRecord{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0xFFFFFFFF};

std::array<float, 3> rgb(const std::array<float, 4>& color) { return {color[0], color[1], color[2]}; }

}  // namespace

RuntimeMaterial RuntimeMaterial::from_asset(const StreamedMaterialAsset& asset) {
  RuntimeMaterial m;
  m.name_ = asset.name;
  const auto& layer0 = asset.layers[0];
  const auto& layer1 = asset.layers[1];
  const std::uint32_t layers = ms::layer_count(asset);
  // Chooses the source of the specular lobe. A reflection layer on top supplies it itself, a lone
  // Lambertian layer counts as fully rough, and other stacks read the second layer: diffuse with
  // roughness 0.25 under a coat of 0.75 gives 0.75. The conductor flag is taken over just from a
  // reflection layer.
  if (layers == 0) {
    m.roughness_factor = 0.0f;
  } else if (layer0.layer_type == code(LayerType::GgxSpecularReflection)) {
    m.roughness_factor = ms::roughness_factor(layer0);
    m.metallic_roughness_texture = layer0.metallic_roughness_texture;
    m.is_conductor = layer0.is_conductor;
  } else if (layers == 1 && layer0.layer_type == code(LayerType::LambertianDiffuse)) {
    m.roughness_factor = 1.0f;
  } else {
    m.roughness_factor = ms::roughness_factor(layer1);
    m.metallic_roughness_texture = layer1.metallic_roughness_texture;
  }
  // The toggle fixes the roughness of the material, so the texture has to go as well; otherwise
  // the record would still refer to it.
  if (const std::optional<float> roughness = tavik_material_api::kRoughnessOverride.get()) {
    m.metallic_roughness_texture.reset();
    m.roughness_factor = *roughness;
  }
  const bool transmits = layer0.layer_type == code(LayerType::GgxSpecularTransmission);
  if (transmits) m.transmission_ior = ms::ior(layer1);
  m.base_color = rgb(layer0.base_color);
  m.alpha = layer0.base_color[3];
  m.base_color_texture = layer0.base_color_texture;
  m.radiance_ = asset.radiance;
  m.alpha_cutoff_threshold = asset.alpha_cutoff_threshold;
  m.flags_ = ms::material_flags_of(asset);
  if (asset.normal_texture) m.normal_texture = {NormalMapSlot::Kind::Texture, asset.normal_texture};
  if (transmits) m.is_conductor = false;
  return m;
}

std::vector<ms::LabelledTexture> RuntimeMaterial::textures() const {
  std::optional<TextureHandle> normal;
  // A procedural normal has no texture to list, so its entry stays empty while the list keeps its
  // three labels.
  if (normal_texture.kind == NormalMapSlot::Kind::Texture) normal = normal_texture.texture;
  return {{"base color", base_color_texture}, {"metal/roughness", metallic_roughness_texture}, {"normal", normal}};
}

bool RuntimeMaterial::is_opaque() const {
  return (flags_ & (ms::material_flags::kAlphaTested | ms::material_flags::kAlphaBlended)) == 0 &&
         !transmission_ior.has_value();
}

std::optional<MaterialOverride> RuntimeMaterial::to_override(const StreamedMaterialAsset& asset) const {
  bool differs = false;
  const auto& layer0 = asset.layers[0];
  MaterialOverride out;
  out.name = asset.name;
  if (radiance_ != asset.radiance) {
    out.radiance = radiance_;
    differs = true;
  }
  LayerOverride first;
  LayerOverride second;
  if (base_color != rgb(layer0.base_color)) {
    first.base_color = base_color;
    differs = true;
  }
  if (transmission_ior) {
    // The IOR goes where applying reads it back, with the second layer that holds it in the asset.
    if (*transmission_ior != ms::ior(asset.layers[1])) {
      second.ior = *transmission_ior;
      differs = true;
    }
    if (layer0.layer_type != code(LayerType::GgxSpecularTransmission)) {
      first.layer_type = code(LayerType::GgxSpecularTransmission);
      differs = true;
    }
  }
  if (is_conductor != layer0.is_conductor) {
    first.is_conductor = is_conductor;
    differs = true;
  }
  if (roughness_factor != ms::roughness_factor(layer0)) {
    second.roughness_factor = roughness_factor;
    differs = true;
  }
  if (neural_material_) {
    out.neural_material = neural_material_;
    differs = true;
  }
  if (!differs) return std::nullopt;
  // Both entries go out together even if one is blank, because `apply_override` finds IOR and
  // roughness by position in the second.
  out.layer = {first, second};
  return out;
}

void RuntimeMaterial::apply_override(const std::optional<MaterialOverride>& material_override) {
  if (!material_override) return;
  const MaterialOverride& o = *material_override;
  // A neural material already set on this material wins over the one in the override.
  if (!neural_material_ && o.neural_material) neural_material_ = o.neural_material;
  if (o.radiance) radiance_ = *o.radiance;
  // Must follow the line above: an override with radiance {4, 4, 4} and a layer count of 2 ends
  // with no emission.
  if (o.layer_count && *o.layer_count != 0) radiance_ = {0.0f, 0.0f, 0.0f};
  if (o.procedural_material_type) normal_texture = {NormalMapSlot::Kind::Procedural, std::nullopt};
  if (o.layer.empty()) {
    transmission_ior.reset();
    return;
  }
  const LayerOverride& first = o.layer[0];
  if (first.base_color) base_color = *first.base_color;
  if (first.alpha) alpha = *first.alpha;
  if (first.is_conductor) is_conductor = *first.is_conductor;
  if (!first.layer_type) {
    transmission_ior.reset();
  } else if (*first.layer_type == code(LayerType::GgxSpecularTransmission)) {
    // With one entry there is no second layer to hold an IOR, so 1.5 is used and the conductor
    // flag stays as it was.
    if (o.layer.size() == 1) {
      transmission_ior = 1.5f;
      return;
    }
    transmission_ior = o.layer[1].ior.value_or(1.5f);
    is_conductor = false;
  }
  // While the roughness toggle is set, the value taken in `from_asset` stands and the override's
  // is ignored.
  if (o.layer.size() >= 2 && !tavik_material_api::kRoughnessOverride.get() && o.layer[1].roughness_factor) {
    roughness_factor = *o.layer[1].roughness_factor;
  }
}

GpuMaterial pack(const ms::RuntimeMaterialModel& material, const ms::PackInputs& inputs,
                 std::vector<TextureHandle>& unresolved) {
  // `ops` passes materials by base class, so the cast checks that this one belongs to the model
  // before its fields are read.
  const auto* m = dynamic_cast<const RuntimeMaterial*>(&material);
  if (m == nullptr) tavik_panic("the diffuse-specular packer was given a material of another model");
  GpuMaterial w{};
  w[0] = ms::resolve_texture_ref(inputs, m->base_color_texture, unresolved);
  w[1] = ms::resolve_texture_ref(inputs, m->metallic_roughness_texture, unresolved);
  w[2] = ms::resolve_normal_texture_ref(inputs, m->normal_texture, unresolved);
  w[3] = ms::unorm_byte(m->base_color[0]) | ms::unorm_byte(m->base_color[1]) << 8 |
         ms::unorm_byte(m->base_color[2]) << 16 | ms::unorm_byte(m->alpha) << 24;
  w[4] = ms::pack_rgb9e5(m->radiance_[0], m->radiance_[1], m->radiance_[2]);
  // Bit 0 is the conductor flag and the roughness mantissa sits above it: 0.5 gives 0x400000,
  // shifted to 0x800000, and a conductor makes it 0x800001.
  w[5] = (m->is_conductor ? 1u : 0u) | ms::mantissa23(m->roughness_factor) << 1;
  // The record keeps IOR − 1 in [0, 1): an IOR of 2 or more reads as just under 2, not as its fraction.
  w[6] = ms::mantissa16(std::max(m->transmission_ior.value_or(1.0f) - 1.0f, 0.0f)) << 16;
  ms::TextureExtent extent;
  ms::visit_extent(inputs, m->base_color_texture, extent);
  ms::visit_extent(inputs, m->metallic_roughness_texture, extent);
  ms::visit_normal_extent(inputs, m->normal_texture, extent);
  w[7] = extent.word();
  return w;
}

ms::MaterialModelOps ops() {
  return {
      .model = ms::MaterialModel::DiffuseSpecular,
      .record_words = kRecordWords,
      .create = [](const StreamedMaterialAsset& asset) -> std::unique_ptr<ms::RuntimeMaterialModel> {
        return std::make_unique<RuntimeMaterial>(RuntimeMaterial::from_asset(asset));
      },
      .pack =
          [](const ms::RuntimeMaterialModel& material, const ms::PackInputs& inputs,
             std::vector<TextureHandle>& unresolved, std::span<std::uint32_t> record) {
            // Copies eight words without a bounds check, so `record` must have room for
            // `kRecordWords`.
            std::ranges::copy(pack(material, inputs, unresolved), record.begin());
          },
      .default_record = kDefaultRecord,
  };
}

}  // namespace tavik_material_diffuse_specular
