/*
 * Derives all of a frame's sizes from the depth texture's extent, then records seven compute
 * passes whose results feed one another through graph textures and buffers. `plan_fog` does the
 * arithmetic, the `bind_*` helpers append fixed runs of slots, and `record_fog_frame` creates the
 * resources and chains the passes, with `VolumetricFog::render` as a thin wrapper over it. Nothing
 * in the fog object changes between frames: history travels through persistent textures found
 * again by the handles taken at construction. Bindings are positional, so the order of calls on a
 * pass builder is part of the contract with the kernels, and a pass has to be recorded after those
 * whose output it reads.
 */
#include "tavik_volumetric_fog/volumetric_fog.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "fog_frame.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_volumetric_fog {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

constexpr const char* kLogTarget = "tavik_volumetric_fog";

// Integer division rounding up: `ceil_div(1081, 8)` is 1088 / 8 = 136, and 0 gives 0. The divisor
// must not be zero, and `value + divisor - 1` must fit in 32 bits or it wraps.
std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }

using Camera = std::array<std::byte, 528>;

// The constant blocks of the passes; their layout is the kernels' `Bindings`.
struct RenderExtent {
  std::uint32_t width, height;
};
struct TileExtent {
  std::uint32_t width, height;
};
struct GridExtents {
  std::uint32_t width, height, x, y, z;
};
// The view without the frame counter, which is what the integration pass binds; the inject pass
// takes the longer `ViewBlock` that starts with the same bytes.
struct ShortViewBlock {
  Camera camera;
  Camera previous_camera;
  GridExtents extents;
};
struct ViewBlock {
  ShortViewBlock view;
  std::uint32_t frame_counter;
};
// These sizes prove that the compiler added no padding: 2 × 528 + 20 = 1076, and 4 more for the
// frame counter makes 1080. A new field has to keep the 4-byte packing and be added to the
// kernels' layout too.
static_assert(sizeof(GridExtents) == 20);
static_assert(sizeof(ShortViewBlock) == 1076);
static_assert(sizeof(ViewBlock) == 1080);

// `wanted` is of a separate enum whose formats need a support query before use, while `fallback`
// is taken without one. `name` serves only the warning.
struct TiledDepthFormat {
  api::MustQuerySupportFormat wanted;
  const char* name;
  api::TextureFormat fallback;
};

// The 32-bit format when the device can store to it, else its 16-bit sibling.
api::TextureFormat tiled_depth_format(const api::Device& device, const TiledDepthFormat& choice) {
  if (api::contains_all(device.must_query_format_support(choice.wanted), api::TextureFormatSupport::STORAGE)) {
    return api::TextureFormat::must_query_support(choice.wanted);
  }
  TAVIK_WARN(kLogTarget, "{} does not support the required feature FormatFeatureFlags(STORAGE).", choice.name);
  return choice.fallback;
}

// Also the check of the tile size: `record_fog_frame` calls it before it touches the graph, so an
// unsupported size stops the program with nothing recorded. The strings repeat entries of
// `kPassNames` and must change together with them.
const char* min_max_pass_name(std::uint32_t tile_size) {
  switch (tile_size) {
    case 4: return "Compute Tiled Depth Min/Max 4x4";
    case 8: return "Compute Tiled Depth Min/Max 8x8";
    case 16: return "Compute Tiled Depth Min/Max 16x16";
    default: tavik_panic("internal error: entered unreachable code");
  }
}

const char* min_max_kernel(std::uint32_t tile_size) {
  switch (tile_size) {
    case 4: return "depth-tiled-min-max-4px";
    case 8: return "depth-tiled-min-max-8px";
    case 16: return "depth-tiled-min-max-16px";
    default: tavik_panic("internal error: entered unreachable code");
  }
}

rg::TextureDesc storage_desc(rg::TextureDimension dimension, api::TextureFormat format) {
  return rg::TextureDesc::create(dimension, format, api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
}

rg::RenderGraphBuffer frame_buffer(rg::RenderGraph& graph, const char* name, std::uint64_t size_in_bytes,
                                   api::BufferUsage usage) {
  return graph.create_buffer(name, size_in_bytes, {.location = api::MemoryLocation::GpuOnly, .usage = usage});
}

rg::PassBuilder bind_sky(const SkyBinding& sky, rg::PassBuilder builder) {
  if (!sky) return std::move(builder).bind_empty_n(kSkySlotCount);
  // The count has to be taken before the builder is moved into the callback. A sky that bound five
  // or seven slots would shift every later binding of the pass, so the difference is checked here.
  const std::size_t before = builder.record().bindings.size();
  rg::PassBuilder bound = sky(std::move(builder));
  TAVIK_ASSERT(bound.record().bindings.size() == before + kSkySlotCount, "assertion failed: the sky binds six slots");
  return bound;
}

// Both branches fill the same run of slots, four cascades and then the cascade buffer, so the
// bindings after them keep their places with or without shadow maps. Single null pointers are
// handed on to `read_optional` as they are.
rg::PassBuilder bind_shadow_maps(const std::optional<FogShadowMaps>& maps, rg::PassBuilder builder) {
  if (!maps) return std::move(builder).bind_empty_n(kShadowMapSlotCount);
  for (const rg::RenderGraphTexture* cascade : maps->cascades) builder = std::move(builder).read_optional(cascade);
  return std::move(builder).read_optional(maps->cascade_buffer);
}

rg::PassBuilder bind_blue_noise(const tavik_blue_noise::BlueNoiseGraphBuffers& noise, rg::PassBuilder builder) {
  return std::move(builder).read(noise.sobol).read(noise.scrambling).read(noise.ranking);
}

// The pointer refers into the given optional, so that optional must outlive its use; the history
// optionals passed here are locals of `record_fog_frame`.
template <class R>
const R* optional_ref(const std::optional<R>& resource) {
  return resource ? &*resource : nullptr;
}

}  // namespace

// Each boundary lies 2560^(1/64), about 1.13 times, further out than the one before. So s = 0
// gives 0.1 m, s = 32 about 5.06 m and s = 64 gives 256 m; the first slice is about 1.3 cm thick,
// the last about 30 m. Fractional `s` gives depths inside a slice.
float froxel_slice_depth(float s) {
  return kFroxelNearDepth * std::pow(kFroxelFarDepth / kFroxelNearDepth, s / static_cast<float>(kFroxelDepthSlices));
}

std::uint32_t ceil_to_u32(float value) {
  const float rounded = std::ceil(value);
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // up here.
  if (!(rounded > 0.0f)) return 0;
  // 4294967040 is 2^32 − 256, the largest 32-bit float below 2^32. Any float above it is out of
  // range for the cast, which would be undefined behaviour.
  if (rounded > 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// A partly covered tile at the right or bottom edge counts as a whole one: 1080 rows in tiles of
// 16 give 67.5, hence 68.
Extent2d tile_extent(Extent2d render, std::uint32_t tile_size) {
  const auto tile = static_cast<float>(tile_size);
  return {ceil_to_u32(static_cast<float>(render.width) / tile), ceil_to_u32(static_cast<float>(render.height) / tile)};
}

FroxelGridExtent froxel_grid_extent(Extent2d render) {
  return {ceil_to_u32(static_cast<float>(render.width) * 0.125f),
          ceil_to_u32(static_cast<float>(render.height) * 0.125f), kFroxelDepthSlices};
}

// For 1920 × 1080 and tiles of 8: 240 × 135 tiles, a grid of 240 × 135 × 64, 30 × 17 grid groups,
// 2,073,600 froxels, 24,883,200 bytes of ids and 8,294,400 bytes of blur results. `tile_size` must
// not be zero, since `ceil_div` divides by it.
FogPlan plan_fog(Extent2d render, std::uint32_t tile_size) {
  FogPlan plan;
  plan.tiles = tile_extent(render, tile_size);
  plan.grid = froxel_grid_extent(render);
  plan.min_max_groups = {ceil_div(render.width, tile_size), ceil_div(render.height, tile_size), 1};
  plan.dilate_groups = {ceil_div(render.width, 8), ceil_div(render.height, 8), 1};
  // One group stands for 8 × 8 froxel columns. The count in depth is 1, so the number of slices
  // does not change the dispatch.
  plan.grid_groups = {ceil_div(plan.grid.x, 8), ceil_div(plan.grid.y, 8), 1};
  // Widening the first factor makes the whole product 64-bit; the byte sizes derived from it
  // inherit that.
  plan.froxel_count = std::uint64_t{plan.grid.x} * plan.grid.y * plan.grid.z;
  plan.id_list_size_in_bytes = plan.froxel_count * 12;
  plan.blur_results_size_in_bytes = plan.froxel_count * 4;
  return plan;
}

// 10 + 3 + 4 slots must equal `kOutputSlotCount`, because `bind_no_fog` leaves that many empty in
// the same place. A binding added here needs the constant raised as well.
rg::PassBuilder VolumetricFogOutput::bind_resources(rg::PassBuilder builder) const {
  return std::move(builder)
      .constants(parameters)
      .constants(x)
      .constants(y)
      .constants(z)
      .read(density)
      .read(shadow)
      .read(transmittance)
      .read(scattered_light);
}

rg::PassBuilder bind_no_fog(rg::PassBuilder builder) { return std::move(builder).bind_empty_n(kOutputSlotCount); }

// With the counter at 7 the fog takes handles 7 to 10 and leaves it at 11, so another user of the
// same counter gets different ones. The tile size is stored unchecked; a bad one is caught at the
// first `render`.
VolumetricFog::VolumetricFog(std::uint64_t& persistent_handle_counter, std::uint32_t tile_size,
                             const VolumetricFogParameters& parameters)
    : tile_size_(tile_size), parameters_(parameters) {
  const std::uint64_t first = persistent_handle_counter;
  persistent_handle_counter += 4;
  handles_ = {{first}, {first + 1}, {first + 2}, {first + 3}};
}

VolumetricFogOutput VolumetricFog::render(rg::RenderGraph& graph,
                                          const tavik_shader_database::ShaderPipelineSource& shaders,
                                          const api::Device& device, const VolumetricFogInputs& inputs) const {
  return record_fog_frame(*this, graph, shaders, device, inputs).output;
}

FogFrame record_fog_frame(const VolumetricFog& fog, rg::RenderGraph& graph,
                          const tavik_shader_database::ShaderPipelineSource& shaders, const api::Device& device,
                          const VolumetricFogInputs& inputs) {
  TAVIK_ASSERT(inputs.depth != nullptr && inputs.blue_noise != nullptr,
               "assertion failed: the fog is given the scene depth and the blue noise");
  const std::uint32_t tile_size = fog.tile_size();
  const char* min_max_pass = min_max_pass_name(tile_size);
  const auto [width, height] = tavik_gpu_shared::resolutions::texture_resolution(inputs.depth->desc);
  const FogPlan plan = plan_fog({width, height}, tile_size);
  const FogPersistentHandles& handles = fog.handles();
  const VolumetricFogParameters& parameters = fog.parameters();

  // Support is queried anew on every call, which is why the fallback's warning repeats each frame.
  // Minimum and maximum need two channels, the dilated depth one.
  const api::TextureFormat min_max_format = tiled_depth_format(
      device, {api::MustQuerySupportFormat::R32g32Sfloat, "R32g32Sfloat", api::TextureFormat::R16g16Sfloat});
  const api::TextureFormat dilated_format =
      tiled_depth_format(device, {api::MustQuerySupportFormat::R32Sfloat, "R32Sfloat", api::TextureFormat::R16Sfloat});

  const rg::TextureDimension tiles = rg::TextureDimension::d2(plan.tiles.width, plan.tiles.height);
  // The second value is an optional holding last frame's texture; when it is empty, the inject
  // pass gets a null pointer for it.
  auto [min_max, previous_min_max] = graph.persistent_texture_with_history(handles.min_max, "Depth Tiled Min/Max",
                                                                           storage_desc(tiles, min_max_format));
  auto [dilated, previous_dilated] = graph.persistent_texture_with_history(handles.dilated, "Dilated Tiled Depth",
                                                                           storage_desc(tiles, dilated_format));

  const RenderExtent render_extent{width, height};
  const TileExtent tile_extent_block{plan.tiles.width, plan.tiles.height};
  rg::PassBuilder(graph, min_max_pass)
      .constants(render_extent)
      .constants(tile_extent_block)
      .read(*inputs.depth)
      .write(min_max)
      .dispatch(shaders.get_pipeline(min_max_kernel(tile_size)), plan.min_max_groups[0], plan.min_max_groups[1], 1);

  rg::PassBuilder(graph, "Compute Dilated Tiled Depth")
      .read(min_max)
      .write(dilated)
      .constants(tile_extent_block)
      .dispatch(shaders.get_pipeline("dilate-depth-tiled"), plan.dilate_groups[0], plan.dilate_groups[1], 1);

  const FroxelGridExtent& grid = plan.grid;
  const rg::TextureDimension volume = rg::TextureDimension::d3(grid.x, grid.y, grid.z);
  auto [density, previous_density] = graph.persistent_texture_with_history(
      handles.density, "Froxel Grid - Density", storage_desc(volume, api::TextureFormat::R16Sfloat));
  auto [shadow, previous_shadow] = graph.persistent_texture_with_history(
      handles.shadow, "Froxel Grid - Shadow", storage_desc(volume, api::TextureFormat::R8Unorm));
  // The counter is created afresh with zero each frame, so froxels listed in an earlier frame are
  // never counted again.
  const std::uint32_t zero = 0;
  rg::RenderGraphBuffer counter =
      graph.create_buffer_from_data("Froxels to blur Atomic Counter", api::MemoryLocation::GpuOnly,
                                    api::BufferUsage::Storage, std::span<const std::uint32_t>(&zero, 1));
  // Sized for the worst case, in which every froxel of the grid came into view at once, so a full
  // list still fits.
  rg::RenderGraphBuffer ids =
      frame_buffer(graph, "Froxels ids to blur", plan.id_list_size_in_bytes, api::BufferUsage::Storage);
  const rg::RenderGraphBuffer blur_results =
      frame_buffer(graph, "Froxels blur results", plan.blur_results_size_in_bytes, api::BufferUsage::Storage);
  const rg::RenderGraphTexture last_depth_ids =
      graph.create_texture("Froxel Grid - Last depth IDs",
                           storage_desc(rg::TextureDimension::d2(grid.x, grid.y), api::TextureFormat::R8Uint));

  const GridExtents grid_extents{width, height, grid.x, grid.y, grid.z};
  const ShortViewBlock short_view{inputs.camera, inputs.previous_camera, grid_extents};
  const ViewBlock view{short_view, inputs.frame_counter};

  rg::PassBuilder inject =
      rg::PassBuilder(graph, "Froxel - Inject Depth and Shadows").constants(view).constants(parameters);
  inject = bind_sky(inputs.sky, std::move(inject));
  inject = bind_blue_noise(*inputs.blue_noise, std::move(inject));
  inject = bind_shadow_maps(inputs.shadow_maps, std::move(inject));
  // The run of calls fixes the slots. Each history read of density and shadow stands just before
  // the write of its new texture. The counter, ids and last depth ids written here are what the
  // blur passes work from.
  std::move(inject)
      .read(dilated)
      .read_optional(optional_ref(previous_min_max))
      .read_optional(optional_ref(previous_dilated))
      .read_optional(optional_ref(previous_density))
      .write(density)
      .read_optional(optional_ref(previous_shadow))
      .write(shadow)
      .write(counter)
      .write(ids)
      .write(last_depth_ids)
      .dispatch(shaders.get_pipeline("froxel-inject-density-and-shadows"), plan.grid_groups[0], plan.grid_groups[1], 1);

  // Twelve bytes are the three u32 group counts of one indirect dispatch. At `kBlurGroupSize`
  // froxels per group, 130 listed froxels need 3 groups. The filling pass has to come before both
  // passes that dispatch from this buffer.
  rg::RenderGraphBuffer dispatch_args =
      frame_buffer(graph, "Froxel blur dispatch args", 12, api::BufferUsage::IndirectArgs);
  rg::PassBuilder(graph, "Froxel - Fill indirect args for blur")
      .read(counter)
      .write(dispatch_args)
      .dispatch(shaders.get_pipeline("froxel-dispatch-args"), 1, 1, 1);

  // The blur reads `shadow` but writes to a separate buffer, so no froxel can pick up a neighbour
  // that is already blurred. Only the next pass puts the results back.
  rg::PassBuilder(graph, "Froxel - Blur revealed froxels")
      .constants(grid_extents)
      .read(counter)
      .read(ids)
      .read(shadow)
      .read(last_depth_ids)
      .write(blur_results)
      .dispatch_indirect(shaders.get_pipeline("blur-revealed-froxels"), dispatch_args, 0);

  // Runs with the same arguments as the blur, and so with the same number of groups over the same
  // list. It writes into the persistent shadow texture, so next frame's history contains the
  // blurred values.
  rg::PassBuilder(graph, "Froxel - composite blurred froxels")
      .constants(grid_extents)
      .read(counter)
      .read(ids)
      .read(blur_results)
      .write(shadow)
      .dispatch_indirect(shaders.get_pipeline("froxel-composite-revealed-froxels"), dispatch_args, 0);

  // Transmittance and scattered light are ordinary per-frame textures without history; they are
  // rebuilt from density and shadow every time.
  rg::RenderGraphTexture transmittance =
      graph.create_texture("Froxel Grid - Transmittance", storage_desc(volume, api::TextureFormat::R16g16b16a16Sfloat));
  rg::RenderGraphTexture scattered_light = graph.create_texture(
      "Froxel Grid - ScatteredLight", storage_desc(volume, api::TextureFormat::R16g16b16a16Sfloat));
  rg::PassBuilder integrate =
      rg::PassBuilder(graph, "Froxel - Transmittance And Scattered Light").constants(short_view).constants(parameters);
  // The sky callback runs a second time in the frame, so it must be callable repeatedly and not
  // give away what it captured.
  integrate = bind_sky(inputs.sky, std::move(integrate));
  // Recorded after the composite pass so that `shadow` is read with the blurred froxels in place.
  std::move(integrate)
      .read(dilated)
      .read(density)
      .read(shadow)
      .write(transmittance)
      .write(scattered_light)
      .dispatch(shaders.get_pipeline("froxel-transmittance-and-scattered-light"), plan.grid_groups[0],
                plan.grid_groups[1], 1);

  // The handles are moved out only now, after the last pass that binds them. The parameters are
  // copied along, so the compositing pass uses the same values as the kernels did.
  return {VolumetricFogOutput{std::move(density), std::move(shadow), std::move(transmittance),
                              std::move(scattered_light), parameters, grid.x, grid.y, grid.z},
          std::move(counter), std::move(ids), std::move(dispatch_args)};
}

}  // namespace tavik_volumetric_fog
