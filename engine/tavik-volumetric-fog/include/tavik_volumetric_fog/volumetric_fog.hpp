#pragma once
// `VolumetricFog`: froxel-based volumetric fog for the hybrid frame renderer.
// Once per frame `render` records seven compute passes into the frame's graph:
// the scene depth reduced to per-tile minimum/maximum depths and dilated; a
// camera-aligned froxel grid (8 × 8 pixel columns, 64 depth slices) filled
// with density and shadow, listing the froxels that came into view since the
// last frame; the blur of exactly those froxels through an indirect dispatch
// sized on the GPU; and the integration of transmittance and in-scattered
// light through the grid. The compositing pass binds the result
// (`VolumetricFogOutput::bind_resources`, 17 slots).
//
// The fog is lit by the sky's sun and by the mean radiance of the sky's
// cubemap (black in the physically based mode, which has none). Each froxel's
// density is sampled at a depth in its slice that the blue noise moves from
// frame to frame; the history blends the frames over the slice.
//
// The fog owns four persistent textures (density, shadow, tiled min/max and
// dilated depth) whose previous frame's contents feed the next one; a change
// of render resolution drops that history. Render thread only. A tile size
// other than 4, 8 or 16 stops the program; a device without storage support
// for the 32-bit tiled-depth formats gets 16-bit ones and a warning per frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_volumetric_fog {

inline constexpr std::uint32_t kFroxelSize = 8;          // pixels per froxel column, each direction
inline constexpr std::uint32_t kFroxelDepthSlices = 64;  // slices per column
inline constexpr std::uint32_t kDefaultTileSize = 8;
inline constexpr std::uint32_t kBlurGroupSize = 64;  // listed froxels per group of the blur passes
inline constexpr std::uint32_t kOutputSlotCount = 17;
inline constexpr std::uint32_t kSkySlotCount = 6;
inline constexpr std::uint32_t kShadowMapSlotCount = 5;

// Slice boundaries lie at view depths near × (far / near)^(s / 64), s = 0 .. 64:
// thin slices close to the camera, where fog detail is seen.
inline constexpr float kFroxelNearDepth = 0.1f;   // metres
inline constexpr float kFroxelFarDepth = 256.0f;  // metres
// View depth of slice boundary `s` (0 .. 64); the kernels use the same formula.
float froxel_slice_depth(float s);

// Eight floats and eight zero bytes, handed unchanged to the inject and integrate kernels.
struct VolumetricFogParameters {
  float extinction = 0.025f;           // per metre at height 0
  float height_falloff = 0.0f;         // per metre of height above 0
  float scattering = 0.025f;           // per metre at height 0
  float ambient_extinction = 0.0001f;  // per metre everywhere
  std::array<float, 3> albedo = {0.85f, 0.85f, 0.85f};
  float anisotropy = 0.0f;  // of the Henyey-Greenstein phase function
  std::array<std::uint8_t, 8> reserved = {};
};
static_assert(sizeof(VolumetricFogParameters) == 40);

struct Extent2d {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Extent2d&, const Extent2d&) = default;
};
struct FroxelGridExtent {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  friend bool operator==(const FroxelGridExtent&, const FroxelGridExtent&) = default;
};

// ceil(value) in 32-bit float, to u32 saturating: negative or NaN gives 0, above 4294967040.0 the largest u32.
std::uint32_t ceil_to_u32(float value);
// ceil(W / tile) × ceil(H / tile), in 32-bit float.
Extent2d tile_extent(Extent2d render, std::uint32_t tile_size);
// ceil(W × 0.125) × ceil(H × 0.125) × 64, in 32-bit float.
FroxelGridExtent froxel_grid_extent(Extent2d render);

// The sizes one frame's passes use, from the render extent and the tile size.
struct FogPlan {
  Extent2d tiles;
  FroxelGridExtent grid;
  std::array<std::uint32_t, 3> min_max_groups;  // pass 1
  std::array<std::uint32_t, 3> dilate_groups;   // pass 2: the render extent over 8, not the tile extent
  std::array<std::uint32_t, 3> grid_groups;     // passes 3 and 7
  std::uint64_t froxel_count = 0;
  std::uint64_t id_list_size_in_bytes = 0;       // three u32 per froxel
  std::uint64_t blur_results_size_in_bytes = 0;  // one u32 per froxel
  friend bool operator==(const FogPlan&, const FogPlan&) = default;
};
FogPlan plan_fog(Extent2d render, std::uint32_t tile_size);

// The directional shadow maps: four cascade textures and the cascade buffer.
struct FogShadowMaps {
  std::array<const tavik_render_graph::RenderGraphTexture*, 4> cascades = {};
  const tavik_render_graph::RenderGraphBuffer* cascade_buffer = nullptr;
};

// Appends the sky's six slots to a pass; the renderer gives the sky's own
// binding here. Absent: six empty slots.
using SkyBinding = std::function<tavik_render_graph::PassBuilder(tavik_render_graph::PassBuilder)>;

struct VolumetricFogInputs {
  SkyBinding sky;
  // The inject pass reads them with `frame_counter` as the sample index.
  const tavik_blue_noise::BlueNoiseGraphBuffers* blue_noise = nullptr;
  // At render resolution, two-dimensional.
  const tavik_render_graph::RenderGraphTexture* depth = nullptr;
  std::optional<FogShadowMaps> shadow_maps;
  // The 528-byte GPU camera records of this frame and of the previous one.
  std::array<std::byte, 528> camera = {};
  std::array<std::byte, 528> previous_camera = {};
  std::uint32_t frame_counter = 0;
};

struct VolumetricFogOutput {
  tavik_render_graph::RenderGraphTexture density;
  tavik_render_graph::RenderGraphTexture shadow;
  tavik_render_graph::RenderGraphTexture transmittance;
  tavik_render_graph::RenderGraphTexture scattered_light;
  VolumetricFogParameters parameters;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;

  // The parameter block (10 slots), X, Y and Z as three constant blocks, then
  // reads of density, shadow, transmittance and scattered light: 17 slots.
  tavik_render_graph::PassBuilder bind_resources(tavik_render_graph::PassBuilder builder) const;
};

// What the compositing pass binds in place of the fog when there is none.
tavik_render_graph::PassBuilder bind_no_fog(tavik_render_graph::PassBuilder builder);

// The persistent handles of the four history textures: `first` to `first + 3`.
struct FogPersistentHandles {
  tavik_render_graph::RenderGraphPersistentHandle density;
  tavik_render_graph::RenderGraphPersistentHandle shadow;
  tavik_render_graph::RenderGraphPersistentHandle min_max;
  tavik_render_graph::RenderGraphPersistentHandle dilated;
};

class VolumetricFog {
 public:
  // Takes four consecutive handles from the renderer's counter, which advances by 4.
  // The program keeps the default parameters; tests give others to see what the kernels make of them.
  explicit VolumetricFog(std::uint64_t& persistent_handle_counter, std::uint32_t tile_size = kDefaultTileSize,
                         const VolumetricFogParameters& parameters = {});

  VolumetricFogOutput render(tavik_render_graph::RenderGraph& graph,
                             const tavik_shader_database::ShaderPipelineSource& shaders,
                             const tavik_render_backend_api::Device& device, const VolumetricFogInputs& inputs) const;

  std::uint32_t tile_size() const { return tile_size_; }
  const VolumetricFogParameters& parameters() const { return parameters_; }
  const FogPersistentHandles& handles() const { return handles_; }

 private:
  std::uint32_t tile_size_;
  VolumetricFogParameters parameters_;
  FogPersistentHandles handles_;
};

}  // namespace tavik_volumetric_fog
