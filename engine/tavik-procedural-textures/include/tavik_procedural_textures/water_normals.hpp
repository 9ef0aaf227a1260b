#pragma once
// The procedural water normal map: a 256 × 256 `R8g8Unorm` texture with its
// full chain of nine mips, whose level 0 the "generate-water-normals" kernel
// rewrites every frame from six wave settings and the time, and whose other
// levels the single-pass downsampler averages from it. A material whose normal
// map is procedural reads it through its bindless handle.
//
// The kernel's waves: `complexity` octaves, each a sine wave along its own
// integer direction with a whole number of cycles across the tile, so the map
// tiles. Octave i has (base cycles) · 2^i cycles, the base being
// max(1, round(frequency · 32)), the amplitude height · detail_weight^i, and
// it travels with a phase speed of speed · sqrt(cycles) / 10 cycles a second.
// The normal is normalize(−roughness · ∇h, 1) over a tile of 32 units; its x
// and y are stored as x · 0.5 + 0.5 in the two channels (z = sqrt(1 − x² − y²)).
//
// Render thread only; the settings are feature toggles, each read under its
// own lock, and may be changed from any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_single_pass_downsample/single_pass_downsample.hpp"

namespace tavik_procedural_textures {

namespace api = tavik_render_backend_api;

extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kWaterWaveComplexity;  // 2fdcecff61f8f64b
extern constinit const tavik_feature_toggles::FeatureToggle<float> kWaterDetailWeight;            // 1364b64b16a4d48d
extern constinit const tavik_feature_toggles::FeatureToggle<float> kWaterWaveFrequency;           // f4b1241de4ea9f79
extern constinit const tavik_feature_toggles::FeatureToggle<float> kWaterWaveHeight;              // 5d41f62569b5b12f
extern constinit const tavik_feature_toggles::FeatureToggle<float> kWaterWaveRoughness;           // 8e1ac66d1f0185cb
extern constinit const tavik_feature_toggles::FeatureToggle<float> kWaterWaveSpeed;               // 983f6d3cff56b45f

inline constexpr const char* kWaterNormalsName = "Procedural water normals";
inline constexpr const char* kWaterNormalsPipeline = "generate-water-normals";
inline constexpr std::uint32_t kWaterNormalsSize = 256;
inline constexpr std::uint32_t kWaterNormalsMips = 9;
// The kernel's octaves have these directions, in this order.
inline constexpr std::uint32_t kMaxWaterWaves = 6;
inline constexpr std::array<std::array<std::int32_t, 2>, kMaxWaterWaves> kWaterWaveDirections{
    {{1, 0}, {0, 1}, {1, 1}, {-1, 2}, {2, -1}, {-3, 1}}};
inline constexpr float kWaterTileLength = 32.0f;

// The kernel's constant block (binding 0), in this order.
struct WaterWaveConstants {
  std::uint32_t complexity = 0;
  float height = 0;
  float roughness = 0;
  float speed = 0;
  float frequency = 0;
  float detail_weight = 0;
  friend bool operator==(const WaterWaveConstants&, const WaterWaveConstants&) = default;
};
static_assert(sizeof(WaterWaveConstants) == 24);

// The six settings as they stand now.
WaterWaveConstants water_wave_settings();

// The text of "Copy as YAML": six lines "key: value\n", values in their
// type's default text form.
std::string water_wave_settings_yaml(const WaterWaveConstants& settings);

api::TextureCreateDesc water_normals_desc();

class ProceduralTextures {
 public:
  // Creates the texture on the first call (kept afterwards), records the
  // kernel's dispatch on `compute` and the mip chain after it; the
  // downsampler's counter fill goes into `dma`, which the caller submits
  // first. Without a copy encoder the mips keep their previous contents.
  void generate_water_normals(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                              api::DmaCommandEncoder* dma, api::ComputeCommandEncoder& compute, float time_seconds);

  // The texture's bindless index, or 0xFFFFFFFF before the first generation.
  std::uint32_t water_normals_handle() const;
  const std::shared_ptr<api::Texture>& water_normals() const { return water_normals_; }

 private:
  std::shared_ptr<api::Texture> water_normals_;
  std::shared_ptr<api::DescriptorSet> water_normals_set_;
  tavik_single_pass_downsample::ImmediateDownsampleState water_normals_mips_;
};

}  // namespace tavik_procedural_textures
