#pragma once
// The layered Weidlich-Wilkie material model: a base layer (diffuse, glossy,
// transmissive or skin) under up to three coatings, each with its colour,
// roughness, index of refraction and thickness, packed into a 68-byte GPU
// record. The material database creates, overrides and packs these through
// `ops()`; render thread only.
//
// A material never uses more than four layers: a streamed layer count or an
// override's count above four reads as four, and override entries past the
// fourth layer are ignored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tavik_material_api/conductors.hpp"
#include "tavik_material_api/diffusion_profile.hpp"
#include "tavik_material_system/runtime_material.hpp"

namespace tavik_material_weidlich_wilkie {

using tavik_material_api::ConductorType;
using tavik_material_api::DiffusionProfileType;
using tavik_material_system::LayerType;
using tavik_material_system::NormalMapSlot;
using tavik_material_system::StreamedMaterialAsset;
using tavik_material_system::TextureHandle;

inline constexpr std::string_view kDisplayName = "Layered Materials - Weidlich Wilkie";
inline constexpr std::uint32_t kRecordWords = 17;
inline constexpr std::uint32_t kMaxLayers = 4;
inline constexpr float kDefaultAlphaCutoff = 0.8f;

struct RuntimeMaterialLayer {
  std::array<float, 3> base_color{};
  float alpha = 1.0f;
  ConductorType conductor_type{};
  bool is_conductor = false;
  float roughness_factor = 0.0f;
  float thickness = 0.0f;
  float refract_ior = 1.0f;
  std::optional<TextureHandle> base_color_texture;
  std::optional<TextureHandle> metallic_roughness_texture;
  LayerType layer_type = LayerType::LambertianDiffuse;
  DiffusionProfileType diffusion_profile_type{};
};

struct RuntimeMaterial final : tavik_material_system::RuntimeMaterialModel {
  std::string name_;
  std::optional<std::string> neural_material_;
  std::array<float, 3> radiance_{};
  NormalMapSlot normal_texture;
  std::optional<TextureHandle> occlusion_texture;
  float custom_grayscale_value = 0.0f;
  std::optional<TextureHandle> radiance_texture;  // kept alive with the material, not packed
  std::optional<float> alpha_cutoff_threshold;
  std::uint32_t num_layers = 0;
  std::array<RuntimeMaterialLayer, kMaxLayers> layers{};
  std::uint8_t flags_ = 0;

  static RuntimeMaterial from_asset(const StreamedMaterialAsset& asset);

  const std::optional<std::string>& neural_material() const override { return neural_material_; }
  void set_neural_material(std::optional<std::string> name) override { neural_material_ = std::move(name); }
  std::array<float, 3> radiance() const override { return radiance_; }
  // A positive radiance makes the material a pure emitter.
  void set_radiance(const std::array<float, 3>& radiance) override;
  bool is_emissive() const override;
  std::string_view name() const override { return name_; }
  std::vector<tavik_material_system::LabelledTexture> textures() const override;
  std::optional<tavik_material_system::MaterialOverride> to_override(const StreamedMaterialAsset& asset) const override;
  void apply_override(const std::optional<tavik_material_system::MaterialOverride>& material_override) override;
  bool is_opaque() const override;
  std::uint8_t flags() const override { return flags_; }
  std::uint32_t draw_inspector(const StreamedMaterialAsset& asset,
                               const tavik_material_system::InspectorTextures& textures = {}) override;
  // One layer's editor; `index` above 3 ends the program.
  bool draw_layer_inspector(std::size_t index, std::uint8_t asset_flags,
                            const tavik_material_system::InspectorTextures& textures = {});
  tavik_material_system::MaterialModel model() const override {
    return tavik_material_system::MaterialModel::WeidlichWilkie;
  }
};

// Word 0 radiance, 1 normal map and layer count, 2 occlusion, 3 alpha cutoff,
// layer types and flags, 4 texture extent, then words A, B, C per layer.
using GpuMaterial = std::array<std::uint32_t, kRecordWords>;

GpuMaterial pack(const tavik_material_system::RuntimeMaterialModel& material,
                 const tavik_material_system::PackInputs& inputs, std::vector<TextureHandle>& unresolved);

tavik_material_system::MaterialModelOps ops();

}  // namespace tavik_material_weidlich_wilkie
