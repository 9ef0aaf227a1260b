#pragma once
// The procedural water normal map: a 256 × 256 `R8g8Unorm` texture with its
// full chain of nine mips, whose level 0 the "generate-water-normals" kernel
// rewrites every frame from six wave settings and the time, and whose other
// levels the single-pass downsampler averages from it. A material whose normal
// map is procedural reads it through its bindless handle.
//
// The kernel's waves: `complexity` octaves of 16 plane waves each, every one
// with a whole number of cycles along each axis of the tile, so the map
// tiles. Octave i is centred on (base cycles) · 2^i cycles, the base being
// max(1, floor(frequency · 32 + 0.5)); its waves point one into each sixteenth
// of the circle and reach within half an octave of that centre, and each
// starts at a phase of its own, so no two rows of the map repeat each other.
// The directions, lengths and phases come from a fixed hash of the wave's
// number. Each wave of octave i has the amplitude height · detail_weight^i / 16
// (the octave's waves together never rise above height · detail_weight^i) and
// travels with a phase speed of speed · sqrt(|k|) / 10 cycles a second, k its
// cycles across the tile. The slope g = roughness · ∇h over a tile of 32 units
// is eased to g / sqrt(1 + |g|² / s²), s = kMaxWaterSlope, so that no normal
// tilts further than atan(s) from straight up; the normal is
// normalize(−g, 1), its x and y stored as x · 0.5 + 0.5 in the two channels
// (z = sqrt(1 − x² − y²)).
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
// The kernel's wave model (see above).
inline constexpr std::uint32_t kMaxWaterOctaves = 6;
inline constexpr std::uint32_t kWaterWavesPerOctave = 16;
inline constexpr float kMaxWaterSlope = 0.35f;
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
