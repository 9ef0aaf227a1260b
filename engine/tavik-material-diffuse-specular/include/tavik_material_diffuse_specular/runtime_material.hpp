#pragma once
// The diffuse-specular material model: every streamed material, whatever its
// layers, becomes one base colour, one specular lobe (roughness, conductor or
// dielectric, optional transmission) and an emitted radiance, packed into a
// 32-byte GPU record. The material database creates, overrides and packs
// these through `ops()`; render thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tavik_material_system/runtime_material.hpp"

namespace tavik_material_diffuse_specular {

using tavik_material_system::NormalMapSlot;
using tavik_material_system::StreamedMaterialAsset;
using tavik_material_system::TextureHandle;

inline constexpr std::string_view kDisplayName = "diffuse-specular BRDF";
inline constexpr std::uint32_t kRecordWords = 8;

struct RuntimeMaterial final : tavik_material_system::RuntimeMaterialModel {
  std::string name_;
  std::optional<std::string> neural_material_;
  std::array<float, 3> radiance_{};
  std::array<float, 3> base_color{};
  float alpha = 1.0f;
  bool is_conductor = false;
  float roughness_factor = 0.0f;
  std::optional<float> transmission_ior;
  std::optional<TextureHandle> base_color_texture;
  std::optional<TextureHandle> metallic_roughness_texture;
  NormalMapSlot normal_texture;
  std::optional<float> alpha_cutoff_threshold;
  std::uint8_t flags_ = 0;

  static RuntimeMaterial from_asset(const StreamedMaterialAsset& asset);

  const std::optional<std::string>& neural_material() const override { return neural_material_; }
  void set_neural_material(std::optional<std::string> name) override { neural_material_ = std::move(name); }
  std::array<float, 3> radiance() const override { return radiance_; }
  void set_radiance(const std::array<float, 3>& radiance) override { radiance_ = radiance; }
  bool is_emissive() const override { return radiance_[0] + radiance_[1] + radiance_[2] > 0.001f; }
  std::string_view name() const override { return name_; }
  std::vector<tavik_material_system::LabelledTexture> textures() const override;
  std::optional<tavik_material_system::MaterialOverride> to_override(const StreamedMaterialAsset& asset) const override;
  void apply_override(const std::optional<tavik_material_system::MaterialOverride>& material_override) override;
  bool is_opaque() const override;
  std::uint8_t flags() const override { return flags_; }
  std::uint32_t draw_inspector(const StreamedMaterialAsset& asset,
                               const tavik_material_system::InspectorTextures& textures = {}) override;
  tavik_material_system::MaterialModel model() const override {
    return tavik_material_system::MaterialModel::DiffuseSpecular;
  }
};

// Words 0-2 texture references, 3 colour bytes and alpha, 4 rgb9e5 radiance,
// 5 conductor bit and roughness, 6 IOR − 1, 7 texture extent.
using GpuMaterial = std::array<std::uint32_t, kRecordWords>;

GpuMaterial pack(const tavik_material_system::RuntimeMaterialModel& material,
                 const tavik_material_system::PackInputs& inputs, std::vector<TextureHandle>& unresolved);

// The model's row for the material database.
tavik_material_system::MaterialModelOps ops();

}  // namespace tavik_material_diffuse_specular
