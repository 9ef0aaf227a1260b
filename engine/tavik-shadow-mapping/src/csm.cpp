/*
 * Records the render-graph passes that turn the frame's depth into four cascade maps and then into
 * one screen-space shadow term. `record_cascades` comes first in both render overloads: it writes
 * the bounds, the cascade data and one light matrix per cascade, and creates the maps that the
 * rest of the frame fills. The overloads differ in where the draws come from: GPU culling into
 * buckets, or a ready command buffer that is drawn into the four maps alike. `resolve_shadows`
 * comes last, since it reads the maps and cascade data returned by an overload, and it needs the
 * same `inputs` depth and camera for the lookup to match. The methods are const: the component
 * keeps handles and settings, while buffers and textures belong to the graph passed in.
 */
#include "tavik_shadow_mapping/csm.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_shadow_mapping/culling.hpp"

namespace tavik_shadow_mapping {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace resolutions = tavik_gpu_shared::resolutions;
namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;

namespace {

// The maps are written as a depth attachment and later read by the resolve pass, so both usages
// are needed.
constexpr api::TextureUsage kShadowMapUsage = api::TextureUsage::SAMPLED | api::TextureUsage::DEPTH;
constexpr std::uint32_t kClearGroupSize = 64;
constexpr std::uint64_t kIndexedIndirectCommandSize = 24;

// Rounds up by testing the remainder, which cannot overflow near the top of the range as `a + b -
// 1` could. 1081 / 8 gives 135 with remainder 1, so 136; an `a` of 0 gives 0. `b` must not be 0.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// One thread per 4 × 4 pixel block, in groups of 8 × 8 threads.
std::uint32_t block_groups(std::uint32_t extent) { return ceil_div(ceil_div(extent, 4), 8); }

// No initial data is supplied here, so a pass has to write the buffer before another reads it.
// That is why the receiver mask gets a clear pass of its own.
rg::RenderGraphBuffer create_storage(rg::RenderGraph& graph, std::string name, std::uint64_t size) {
  return graph.create_buffer(std::move(name), size, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
}

// The unsigned minimum starts at all ones in the even words, the maximum at
// zero in the odd ones; uploaded fresh each frame rather than cleared by a pass.
std::array<std::uint32_t, kBoundsWords> initial_bounds() {
  std::array<std::uint32_t, kBoundsWords> words{};
  // The odd words keep the zero from the value initialisation. With 20 words the loop touches 0,
  // 2, up to 18, which makes ten minimum and maximum pairs.
  for (std::size_t i = 0; i < words.size(); i += 2) words[i] = 0xFFFFFFFFu;
  return words;
}

// Word 11 starts at byte 44 of the record. The record is a plain byte array, so the float is
// copied out rather than read through a cast pointer, which would break the aliasing rules.
float record_word_11(const CameraRecord& record) {
  float value = 0.0F;
  std::memcpy(&value, record.data() + 11 * 4, sizeof(value));
  return value;
}

// Draws the whole command list into one map without culling; the passes for the four cascades
// differ just in `map` and `world_to_clip`. The depth is cleared on load and stored for the
// resolve, while the second pair of operations discards, as a D32Float map has no stencil.
void add_raster_pass(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                     const ShadowCasterDraws& casters, const rg::RenderGraphTexture& map,
                     const rg::RenderGraphBuffer& world_to_clip) {
  rg::IndirectDrawEntry entry;
  entry.pipeline = shaders.get_pipeline_with_raster_permutation(kUnculledShadowsPipeline, 0);
  entry.argument_buffer = casters.commands.handle.current();
  entry.max_draw_count = casters.draw_count;
  rg::PassBuilder(graph, std::string(kRasterPass))
      .into_render_pass()
      .depth_stencil(map, api::LoadOp::Clear, api::StoreOp::Store, 0, api::LoadOp::Discard, api::StoreOp::Discard)
      .read(world_to_clip)
      .read(casters.positions)
      .read(casters.instances)
      .draw_indexed_indirect(rg::IndexFormat::U32, casters.indices, 0, {std::move(entry)});
}

}  // namespace

// The builder is taken by value and moved through each read, so the caller has to continue with
// the returned one.
rg::PassBuilder RasterShadowMaps::bind_to_pass(rg::PassBuilder pass) const {
  for (const rg::RenderGraphTexture& map : cascade_maps) pass = std::move(pass).read(map);
  return std::move(pass).read(cascade_data);
}

RasterShadows::RasterShadows(rg::RenderGraphPersistentStore& store, Resolution near_resolution,
                             Resolution far_resolution)
    // A zero side would make a texture no device can create; such a map is 1 texel wide instead.
    : near_cascade_resolution{std::max(near_resolution[0], 1u), std::max(near_resolution[1], 1u)},
      far_cascade_resolution{std::max(far_resolution[0], 1u), std::max(far_resolution[1], 1u)} {
  // The handles are taken once here rather than per frame, so that each cascade keeps the same
  // persistent texture identity in later graphs. `at` throws if the store returns fewer than four.
  const std::vector<rg::RenderGraphPersistentHandle> handles = store.allocate_persistent_handles(kCascadeCount);
  for (std::uint32_t i = 0; i < kCascadeCount; ++i) cascade_maps[i] = handles.at(i);
}

// Records three compute passes in dependency order: the first two write `bounds`, the third reads
// it and fills the cascade data and matrices. The returned frame holds exactly four maps and a set
// `cascade_data`, which `result` relies on.
RasterShadows::FrameCascades RasterShadows::record_cascades(rg::RenderGraph& graph,
                                                            const tavik_shader_database::ShaderPipelineSource& shaders,
                                                            const DirectionalShadowInputs& inputs) const {
  const auto [width, height] = resolutions::texture_resolution(inputs.depth.desc);
  FrameCascades frame{tavik_camera::Camera::gpu_constants(inputs.camera.current).to_bytes(), {}, {}, {}};
  const CameraRecord& camera = frame.camera;
  const float w_scale = record_word_11(camera);
  const float near_plane = inputs.camera.near_plane;

  const auto bounds_words = initial_bounds();
  rg::RenderGraphBuffer bounds =
      graph.create_buffer_from_data(std::string(kBoundsBufferName), api::MemoryLocation::GpuOnly,
                                    api::BufferUsage::Storage, std::span<const std::uint32_t>(bounds_words));

  // One group covers 8 × 8 texels, so a 1920 × 1080 depth takes 240 × 135 groups. Rounding up
  // keeps a partial last row or column covered.
  rg::PassBuilder(graph, std::string(kReduceMinMaxPass))
      .constants(ReduceMinMaxConstants{w_scale, 0, width, height})
      .read(inputs.depth)
      .write(bounds)
      .dispatch(shaders.get_pipeline(kReduceMinMaxPipeline), ceil_div(width, 8), ceil_div(height, 8), 1);

  // Filled by position, so the order must follow the struct. Mind the indices: element 1 of
  // `cascade_params` is the split blend (0.5 by default) and element 0 the maximum distance
  // (1000), and they go in with other fields between them.
  const ReduceCascadeBoundsConstants reduce{camera,     w_scale,           cascade_params[1], width, height,
                                            near_plane, cascade_params[0], kCascadeCount,     0};
  // This pass works on blocks of 4 × 4 pixels: 1920 × 1080 is 480 × 270 blocks, which makes 60 ×
  // 34 groups.
  tavik_sky::Sky::bind_resources(rg::PassBuilder(graph, std::string(kReducePass)).constants(reduce), inputs.sky)
      .read(inputs.depth)
      .write(bounds)
      .dispatch(shaders.get_pipeline(kReducePipeline), block_groups(width), block_groups(height), 1);

  frame.cascade_data = create_storage(graph, std::string(kCascadeDataName), kCascadeDataSize);
  for (std::uint32_t i = 0; i < kCascadeCount; ++i) {
    // 64 bytes hold one 4 × 4 float matrix. With a buffer per cascade, a raster pass binds just
    // its own matrix and needs no cascade index to find it.
    frame.world_to_clip[i] = create_storage(graph, fmt::format("Shadow WorldToClip cascade {} (SDSM)", i), 64);
  }
  // Assigned by name because the zero words between the fields are part of the layout; the
  // defaults leave them at 0.
  BuildCascadesConstants build;
  build.camera = camera;
  build.split_blend = cascade_params[1];
  build.near_plane = near_plane;
  build.max_distance = cascade_params[0];
  build.near_cascade_resolution = near_cascade_resolution;
  build.far_cascade_resolution = far_cascade_resolution;
  build.scene_bounds_min = inputs.scene_bounds_min;
  build.scene_bounds_max = inputs.scene_bounds_max;
  rg::PassBuilder build_pass = tavik_sky::Sky::bind_resources(
                                   rg::PassBuilder(graph, std::string(kBuildCascadesPass)).constants(build), inputs.sky)
                                   .read(bounds)
                                   .write(*frame.cascade_data);
  // The matrices follow the cascade data in cascade order, so write number i + 1 after it belongs
  // to cascade i.
  for (const auto& matrix : frame.world_to_clip) build_pass = std::move(build_pass).write(*matrix);
  // A single group at any screen size, because the input is the 20 bounds words and not the depth
  // texture.
  std::move(build_pass).dispatch(shaders.get_pipeline(kBuildCascadesPipeline), 1, 1, 1);

  for (std::uint32_t i = 0; i < kCascadeCount; ++i) {
    // Cascades 0 to 2 take the near resolution and cascade 3 the far one: for i = 2 the test is 3
    // < 4, for i = 3 it is 4 < 4 and fails.
    const Resolution size = i + 1 < kCascadeCount ? near_cascade_resolution : far_cascade_resolution;
    const rg::TextureDesc desc = rg::TextureDesc::create(rg::TextureDimension::d2(size[0], size[1]),
                                                         api::TextureFormat::D32Float, kShadowMapUsage);
    // Last frame's version is never read: every frame clears or redraws the map.
    frame.maps.push_back(
        graph.persistent_texture_with_history(cascade_maps[i], fmt::format("Shadow map cascade {}", i), desc).first);
  }
  return frame;
}

// Callable on an rvalue alone, since it moves the maps and cascade data out and leaves the frame
// spent. The light matrices are left behind: the raster passes use them, the resolve does not.
RasterShadowMaps RasterShadows::FrameCascades::result() && {
  return RasterShadowMaps{{std::move(maps[0]), std::move(maps[1]), std::move(maps[2]), std::move(maps[3])},
                          std::move(*cascade_data)};
}

namespace {

// Indexes `maps` without a check, so the span must hold four textures.
void clear_cascades(rg::RenderGraph& graph, std::span<const rg::RenderGraphTexture> maps) {
  for (std::uint32_t i = 0; i < kCascadeCount; ++i) {
    rg::PassBuilder(graph, std::string(kClearCascadePasses[i])).clear_texture(maps[i]);
  }
}

}  // namespace

RasterShadowMaps RasterShadows::render_directional_light_shadows_indirect(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    const tavik_rasterization::RasterPassInputs& passes, const DirectionalShadowInputs& inputs,
    bool permutation_select) const {
  TAVIK_CPU_MARKER("tavik_shadow_mapping::RasterShadows::render_directional_light_shadows_indirect");
  // Tested before anything is recorded, and before the reference below is taken from the optional.
  if (!passes.indirect) tavik_panic("Indirect rasterization bindings must exist");
  const mesh_bindings::IndirectRasterizationBindings& bindings = passes.indirect->get();
  FrameCascades frame = record_cascades(graph, shaders, inputs);
  // The cascades are recorded even without instances, because the returned maps must carry valid
  // cascade data for `resolve_shadows`. Culling and drawing are skipped.
  if (bindings.instance_count == 0) {
    clear_cascades(graph, frame.maps);
    return std::move(frame).result();
  }

  // Has to follow `record_cascades`, whose cascade data it reads, and precede the culling, which
  // tests casters against it. The culling gets a pointer to this local, so it must stay alive
  // through that call.
  const rg::RenderGraphBuffer mask =
      build_shadow_receiver_mask(graph, shaders, inputs.depth, frame.camera, *frame.cascade_data);
  // The order fixes the bucket numbers: opaque is stage 0 and cut-out stage 1, so cascade 1's
  // cut-out slot 0 is bucket 4 × 1 + 2 × 1 + 0 = 6.
  const culling::ShadowStages stages{{culling::raster_culling::StageEntry{kOpaqueShadowsPipeline},
                                      culling::raster_culling::StageEntry{kAlphaTestedShadowsPipeline}},
                                     permutation_select};
  const std::vector<culling::ShadowBucket> buckets = culling::prefix_sum_mesh_parts(
      graph, shaders, passes, *frame.cascade_data, kCascadeCount, {&mask, 3, 64.0F}, stages);
  const auto draw_count = static_cast<std::uint32_t>(bindings.draw_count);
  for (std::uint32_t i = 0; i < kCascadeCount; ++i) {
    // Four consecutive buckets belong to one cascade; cascade 2 gets buckets 8 to 11.
    const std::span<const culling::ShadowBucket> cascade = std::span(buckets).subspan(std::size_t{4} * i, 4);
    std::vector<rg::IndirectDrawEntry> entries;
    // Bound by non-const reference so that the entry can be completed and then moved out.
    // `bucket_index` is the position among the cascade's four buckets, not in this list: if
    // buckets 0 and 2 are filled, the draws carry 0 and 2, matching the slots bound below.
    for (culling::raster_culling::IndirectDraw& draw : culling::indirect_draw_list(cascade, draw_count)) {
      // The casters' shaders find the draw's per-draw data by its bucket
      // position; the cut-out fragment reads the material model in word 5.
      draw.entry.push_constants.assign(
          std::array<std::uint32_t, 6>{draw.bucket_index, draw_count, 0, 0, 0, cutout_material_model});
      entries.push_back(std::move(draw.entry));
    }
    // Empty means that no bucket has a pipeline and buffers, which is known while recording. Draws
    // that the GPU culls to nothing still go through the raster pass, whose load operation clears
    // the map.
    if (entries.empty()) {
      rg::PassBuilder(graph, std::string(kClearDepthPass)).clear_texture(frame.maps[i]);
      continue;
    }
    rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kRasterPass))
                               .read(*frame.world_to_clip[i])
                               .bind_expect(passes.mesh_bindings);
    pass = passes.scene->bind_to_pass(passes.scene_buffers->bind_to_pass(std::move(pass)));
    // Binds the per-draw data of the four buckets in bucket order, the order in which the pushed
    // `bucket_index` selects among them.
    culling::raster_culling::read_bucket_slots<4>(std::move(pass), cascade,
                                                  &culling::ShadowBucketBuffers::per_draw_data_compacted)
        .into_render_pass()
        .depth_stencil(frame.maps[i], api::LoadOp::Clear, api::StoreOp::Store, 0, api::LoadOp::Discard,
                       api::StoreOp::Discard)
        .draw_indexed_indirect(rg::IndexFormat::U32, bindings.monolith_index_buffer, 0, std::move(entries));
  }
  return std::move(frame).result();
}

RasterShadowMaps RasterShadows::render_directional_light_shadows_indirect(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    const std::optional<ShadowCasterDraws>& casters, const DirectionalShadowInputs& inputs) const {
  TAVIK_CPU_MARKER("tavik_shadow_mapping::RasterShadows::render_directional_light_shadows_indirect");
  TAVIK_ASSERT(casters.has_value(), "Indirect rasterization bindings must exist");
  FrameCascades frame = record_cascades(graph, shaders, inputs);
  // Either count at zero means there is nothing to draw. The maps must then be cleared, or the
  // resolve would read undefined or old depth.
  if (casters->instance_count != 0 && casters->draw_count != 0) {
    // Widened before multiplying: 200,000,000 draws need 4,800,000,000 bytes, which does not fit
    // in 32 bits.
    const std::uint64_t needed = std::uint64_t{casters->draw_count} * kIndexedIndirectCommandSize;
    // `draw_count` comes from the caller and bounds what the GPU reads from the command buffer, so
    // a buffer too small for it stops here. 1000 draws need 24,000 bytes.
    TAVIK_ASSERT(casters->commands.size_in_bytes() >= needed,
                 "{} shadow caster draws need {} bytes of commands; the buffer holds {}", casters->draw_count, needed,
                 casters->commands.size_in_bytes());
    build_shadow_receiver_mask(graph, shaders, inputs.depth, frame.camera, *frame.cascade_data);
    for (std::uint32_t i = 0; i < kCascadeCount; ++i)
      add_raster_pass(graph, shaders, *casters, frame.maps[i], *frame.world_to_clip[i]);
  } else {
    clear_cascades(graph, frame.maps);
  }
  return std::move(frame).result();
}

// The clear has to come first: cells keep the smallest depth they see, so they must start at 1.0,
// and cells without a receiver keep that value.
rg::RenderGraphBuffer build_shadow_receiver_mask(rg::RenderGraph& graph,
                                                 const tavik_shader_database::ShaderPipelineSource& shaders,
                                                 const rg::RenderGraphTexture& depth, const CameraRecord& camera,
                                                 const rg::RenderGraphBuffer& cascade_data) {
  rg::RenderGraphBuffer mask =
      create_storage(graph, std::string(kReceiverMaskName), std::uint64_t{kReceiverMaskWords} * 4);
  // 12,288 words at 64 per group make 192 groups.
  rg::PassBuilder(graph, std::string(kClearReceiverMaskPass))
      .constants(ClearConstants{kReceiverMaskWords, kReceiverMaskClearValue})
      .write(mask)
      .dispatch(shaders.get_pipeline(kComputeClearPipeline), ceil_div(kReceiverMaskWords, kClearGroupSize), 1, 1);
  const std::uint32_t width = depth.desc.width;
  const std::uint32_t height = depth.desc.height;
  rg::PassBuilder(graph, std::string(kBuildReceiverMaskPass))
      .constants(ReceiverMaskConstants{camera, width, height})
      .read(depth)
      .read(cascade_data)
      .write(mask)
      .dispatch(shaders.get_pipeline(kReceiverMaskPipeline), block_groups(width), block_groups(height), 1);
  return mask;
}

// Resolves either straight into the full-size result, or into a half-size texture that a second
// pass upsamples. Both ways return a texture of the depth's size named `kResultName`.
rg::RenderGraphTexture RasterShadows::resolve_shadows(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders, const RasterShadowMaps& maps,
    const DirectionalShadowInputs& inputs, const rg::RenderGraphTexture& gbuffer_input, bool half_resolution) const {
  TAVIK_CPU_MARKER("tavik_shadow_mapping::RasterShadows::resolve_shadows");
  const auto [width, height] = resolutions::texture_resolution(inputs.depth.desc);
  const tavik_camera::CameraGpuConstants camera = tavik_camera::Camera::gpu_constants(inputs.camera.current);
  const std::uint32_t divisor = half_resolution ? 2 : 1;
  const auto result_desc = [](std::uint32_t w, std::uint32_t h) {
    return rg::TextureDesc::create(rg::TextureDimension::d2(w, h), api::TextureFormat::R16Unorm,
                                   api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE);
  };
  // Rounded up so that an odd last column or row still has a texel: a width of 1921 resolves at
  // 961, not 960.
  const std::uint32_t resolve_width = ceil_div(width, divisor);
  const std::uint32_t resolve_height = ceil_div(height, divisor);
  // The half-size texture takes its own name, leaving `kResultName` for the upsampled one created
  // later.
  rg::RenderGraphTexture resolved = graph.create_texture(std::string(half_resolution ? kHalfResultName : kResultName),
                                                         result_desc(resolve_width, resolve_height));

  ResolveConstants constants;
  // The size comes from the destination, 16 floats or 64 bytes, so `clip_to_world` must be a
  // tightly packed 4 × 4 float matrix.
  std::memcpy(constants.clip_to_world.data(), &camera.clip_to_world, sizeof(constants.clip_to_world));
  // The full depth size even at half resolution; the kernel is given `divisor` to relate its
  // smaller grid to it.
  constants.width = width;
  constants.height = height;
  constants.near_cascade_resolution = near_cascade_resolution;
  constants.far_cascade_resolution = far_cascade_resolution;
  constants.resolve_params = resolve_params;
  constants.resolve_option = resolve_option;
  constants.clip_to_view_w_scale = record_word_11(camera.to_bytes());
  constants.divisor = divisor;
  // The cascade data is read before the maps here, the reverse of `bind_to_pass`, so that helper
  // cannot simply be swapped in.
  rg::PassBuilder resolve =
      tavik_sky::Sky::bind_resources(rg::PassBuilder(graph, std::string(kResolvePass)).constants(constants), inputs.sky)
          .read(maps.cascade_data);
  for (const rg::RenderGraphTexture& map : maps.cascade_maps) resolve = std::move(resolve).read(map);
  // The group count follows the resolve size rather than the depth size: at half resolution 1920 ×
  // 1080 becomes 960 × 540 and takes 120 × 68 groups.
  std::move(resolve)
      .read(inputs.depth)
      .read(gbuffer_input)
      .write(resolved)
      .dispatch(shaders.get_pipeline(kResolvePipeline), ceil_div(resolve_width, 8), ceil_div(resolve_height, 8), 1);
  if (!half_resolution) return resolved;

  rg::RenderGraphTexture full = graph.create_texture(std::string(kResultName), result_desc(width, height));
  // The scale of 2 has to agree with the `divisor` used for the half-size resolve. Width and
  // height are those of the output, so the dispatch covers the full depth size.
  rg::PassBuilder(graph, std::string(kUpsamplePass))
      .constants(UpsampleConstants{width, height, 2, 0.02F})
      .read(resolved)
      .read(inputs.depth)
      .write(full)
      .dispatch(shaders.get_pipeline(kUpsamplePipeline), ceil_div(width, 8), ceil_div(height, 8), 1);
  return full;
}

}  // namespace tavik_shadow_mapping
