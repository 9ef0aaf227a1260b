/*
 * Defines the six wave toggles with their default values and records the GPU work that turns them
 * into the water normal map. Each generation reads the toggles afresh into the constant block,
 * dispatches the kernel for level 0 and then lets the downsampler fill the smaller levels. The
 * texture, the descriptor set and the downsampler's state stay in the object, to be used again by
 * the next call.
 */
#include "tavik_procedural_textures/water_normals.hpp"

#include <fmt/format.h>

#include <bit>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_single_pass_downsample/single_pass_downsample.hpp"

namespace tavik_procedural_textures {

// With these defaults the base is floor(0.2 · 32 + 0.5) = 6 cycles, so the three octaves are
// centred on 6, 12 and 24 cycles across the tile.
TAVIK_FEATURE_TOGGLE(kWaterWaveComplexity, "2fdcecff61f8f64b", 3u);
TAVIK_FEATURE_TOGGLE(kWaterDetailWeight, "1364b64b16a4d48d", 0.25f);
TAVIK_FEATURE_TOGGLE(kWaterWaveFrequency, "f4b1241de4ea9f79", 0.2f);
TAVIK_FEATURE_TOGGLE(kWaterWaveHeight, "5d41f62569b5b12f", 0.15f);
TAVIK_FEATURE_TOGGLE(kWaterWaveRoughness, "8e1ac66d1f0185cb", 2.0f);
TAVIK_FEATURE_TOGGLE(kWaterWaveSpeed, "983f6d3cff56b45f", 1.5f);

// The toggles are read one after another, so a change from another thread midway can give a mix of
// old and new values.
WaterWaveConstants water_wave_settings() {
  return {.complexity = kWaterWaveComplexity.get(),
          .height = kWaterWaveHeight.get(),
          .roughness = kWaterWaveRoughness.get(),
          .speed = kWaterWaveSpeed.get(),
          .frequency = kWaterWaveFrequency.get(),
          .detail_weight = kWaterDetailWeight.get()};
}

// The lines are not in the order of the struct's fields: detail weight comes second. The arguments
// must follow the text, since two swapped floats would still compile.
std::string water_wave_settings_yaml(const WaterWaveConstants& settings) {
  return fmt::format(
      "water-wave-complexity: {}\nwater-detail-weight: {}\nwater-wave-height: {}\nwater-wave-roughness: {}\n"
      "water-wave-speed: {}\nwater-wave-frequency: {}\n",
      settings.complexity, settings.detail_weight, settings.height, settings.roughness, settings.speed,
      settings.frequency);
}

api::TextureCreateDesc water_normals_desc() {
  api::TextureCreateDesc desc;
  desc.texture_type = api::TextureType::Type2d;
  desc.location = api::MemoryLocation::GpuOnly;
  desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
  desc.format = api::TextureFormat::R8g8Unorm;
  desc.clear_value = api::ColorClearValue{};
  desc.width = kWaterNormalsSize;
  desc.height = kWaterNormalsSize;
  desc.mip_levels = kWaterNormalsMips;
  return desc;
}

void ProceduralTextures::generate_water_normals(api::Device& device,
                                                const tavik_shader_database::ShaderPipelineSource& shaders,
                                                api::DmaCommandEncoder* dma, api::ComputeCommandEncoder& compute,
                                                float time_seconds) {
  TAVIK_PROFILE_SCOPE("generate_water_normals");
  if (!water_normals_) water_normals_ = device.create_texture(kWaterNormalsName, water_normals_desc());
  const std::shared_ptr<api::Pipeline> pipeline = shaders.get_pipeline(kWaterNormalsPipeline);
  water_normals_set_ = api::DescriptorSet::create_named_or_reuse(
      api::DescriptorSetBuilder(pipeline)
          .bind_constants(0, water_wave_settings())
          .bind_rw_texture_mip(1, water_normals_, 0),  // the kernel writes level 0
      device, water_normals_set_);
  // The push constants are 32-bit words, so the time travels as its raw bits: 1.0f is sent as
  // 0x3F800000.
  const std::array<std::uint32_t, 2> push{std::bit_cast<std::uint32_t>(time_seconds), kWaterNormalsSize};
  // 256 / 8 gives 32 groups along each axis, which covers the map exactly when a group is 8 × 8
  // texels.
  compute.dispatch(pipeline, water_normals_set_, kWaterNormalsSize / 8, kWaterNormalsSize / 8, 1, push);
  if (dma == nullptr) return;
  const auto mips = tavik_single_pass_downsample::SinglePassDownsample::downsample_immediate(
      device, shaders, *dma, compute, water_normals_, 0, 0, water_normals_mips_);
  TAVIK_ASSERT(mips.has_value(), "the water normal map has a storage mip chain");
}

std::uint32_t ProceduralTextures::water_normals_handle() const {
  return water_normals_ ? water_normals_->render_handle().index() : 0xFFFFFFFFu;
}

}  // namespace tavik_procedural_textures
