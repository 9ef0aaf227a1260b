#pragma once
// `ClipmapCache`: the world-space irradiance cache of diffuse GI. Up to
// 65,535 entries are found through 14 nested cubic grids ("levels") that
// follow the camera; level l has cells `cell_size` × 2^l wide and every cell
// holds one 32-bit word naming the entry that serves it (0xffff: none).
//
// The host keeps only the level origins and the handles of the persistent
// buffers; everything else lives on the GPU. Each frame the levels move with
// the camera (`ClipmapCache::move_levels`) and the update passes are planned
// (`clipmap_update_plan`) from the settings read once (`ClipmapSettings`),
// so that all passes of one frame agree. Render thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_global_illumination/toggles.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_global_illumination {

namespace rg = tavik_render_graph;

inline constexpr std::uint32_t kClipmapLevelCount = 14;
// Also the "no entry" word of a clipmap cell.
inline constexpr std::uint32_t kClipmapEntryCount = 0xffff;
// Record words of the cache's binding run, present or not: the seven constant
// words and the seven buffers. `bind_to_pass` binds them as eight bindings (one
// constants block), an absent cache as this many empty slots, so consumers
// check the run with `bind_words_exactly`.
inline constexpr std::size_t kClipmapBindingSlots = 14;

// Slots of the scene's sets as the tracing kernels read them: the classical
// mesh bindings (the cluster world's take one fewer), the always-present mesh
// buffer bindings, the scene bindings and the sky. A set bound with another
// count would move every slot after it, so the passes check each one.
inline constexpr std::size_t kGeometryBindingSlots = 8;
inline constexpr std::size_t kClusterGeometryBindingSlots = 7;
inline constexpr std::size_t kMeshBufferBindingSlots = 3;
inline constexpr std::size_t kSceneBindingSlots = 1;
// The virtual-texturing set the ray kernels that light hits bind last: a
// constants block of four words, three buffers and 27 cache textures, or as
// many empty slots where nothing is virtual. Counted in words, as the block
// is one binding of four.
inline constexpr std::size_t kVirtualTextureBindingWords = 34;
inline constexpr std::size_t kSkyBindingSlots = 6;

using Int3 = std::array<std::int32_t, 3>;
using Float3 = std::array<float, 3>;

// The constants record every pass of the cache and every consumer binds.
struct ClipmapCacheConstants {
  float cell_size = 0;
  std::uint32_t resolution = 0;
  Float3 camera_position{};
  std::uint32_t frame_index = 0;
  std::uint32_t determinism_check = 0;
};
static_assert(sizeof(ClipmapCacheConstants) == 28);
static_assert(sizeof(ClipmapCacheConstants) / 4 + 7 == kClipmapBindingSlots);

struct ClipmapUpdateConstants {
  Float3 camera_position{};
  Float3 previous_camera_position{};
  std::uint32_t resolution = 0;
  float cell_size = 0;
  std::array<Int3, kClipmapLevelCount> scroll_offsets{};
};
static_assert(sizeof(ClipmapUpdateConstants) == 200);

struct ClipmapRayConstants {
  std::uint32_t ray_count = 0;  // rays per entry × 65,535, the most a launch holds
  std::uint32_t skip_shadow_mask = 0;
  float indirect_light_multiplier = 1;
  std::uint32_t rays_per_entry = 0;
  float one = 1;
};
static_assert(sizeof(ClipmapRayConstants) == 20);

struct ClipmapShadowMaskConstants {
  std::uint32_t entry_count = kClipmapEntryCount;
  std::uint32_t option = 0;
};
static_assert(sizeof(ClipmapShadowMaskConstants) == 8);

// Every setting the update uses, read once per frame.
struct ClipmapSettings {
  std::uint32_t resolution = 32;
  float cell_size = 0.16f;
  std::uint32_t diffuse_rays = 4;
  std::uint32_t validation_rays = 4;
  bool validation = true;
  bool trace_with_ray_query = true;
  GlobalIlluminationQualitySettings quality = GlobalIlluminationQualitySettings::High;
  bool skip_shadow_mask = true;
  bool shadow_mask_option = false;
  bool determinism_check = false;
  float indirect_light_multiplier = 1;
  // False on a device that traces neither inline nor by pipeline: the update
  // then records no pass that traces rays.
  bool can_trace = true;

  static ClipmapSettings from_toggles();
};

// Fits the tracing form to the device: on one that traces neither inline nor
// by pipeline, `can_trace` is false and a warning is logged once per process.
void fit_tracing_to_device(ClipmapSettings& settings, const tavik_render_backend_api::DeviceCapabilities& capabilities);

// Bytes of the double-buffered clipmap: one word per cell of the 14 levels.
std::uint64_t clipmap_buffer_size(std::uint32_t resolution);

// Origin of level `level` on one axis, in cells of that level: the camera
// lies in the cell with local index resolution / 2. Far or invalid positions
// saturate (NaN counts as 0) instead of overflowing.
std::int32_t level_origin(float position, float cell_size, std::uint32_t resolution, std::uint32_t level);

// Groups of "update-clipmap": cells in 4 × 4 × 4 groups, levels side by side along x.
std::array<std::uint32_t, 3> update_clipmap_groups(std::uint32_t resolution);

// The cells asked for are given their entries block by block, 256 clipmap
// words a block, in rows of 64 blocks: the block count, and the groups of the
// two kernels that run one group per block.
std::uint32_t asked_cell_blocks(std::uint32_t resolution);
std::array<std::uint32_t, 3> asked_cell_groups(std::uint32_t resolution);

enum class ClipmapRays : std::uint8_t { Validation, Diffuse };

ClipmapRayConstants ray_constants(ClipmapRays rays, const ClipmapSettings& settings);
// Name of a cache ray kernel, e.g. "trace-cache-validation-rays-medium-pipeline-lightbvh".
std::string ray_kernel_name(ClipmapRays rays, GlobalIlluminationQualitySettings quality, bool trace_with_ray_query,
                            bool light_bvh);

// The ray passes launch only the rays of the traced entries: "List traced
// cache entries" (one group) lists them and writes the launch sizes of both
// forms and both ray kinds into one argument buffer, three words each, at
// these byte offsets.
inline constexpr std::uint64_t kClipmapRayArgumentsBytes = 48;
std::uint64_t ray_arguments_offset(ClipmapRays rays, bool trace_with_ray_query);
// Words of the list: the count, then one entry index per traced entry.
inline constexpr std::uint64_t kClipmapTracedListBytes = (std::uint64_t{kClipmapEntryCount} + 1) * 4;

enum class ClipmapPassKind : std::uint8_t { Fill, Dispatch, DispatchIndirect, TraceRaysIndirect };

struct ClipmapPass {
  std::string_view name;
  ClipmapPassKind kind = ClipmapPassKind::Dispatch;
  std::string kernel;                     // empty for a fill
  std::array<std::uint32_t, 3> groups{};  // of a direct dispatch
  std::uint32_t fill_value = 0;
  std::uint64_t arguments_offset = 0;  // of a cache ray pass, in the ray argument buffer
  friend bool operator==(const ClipmapPass&, const ClipmapPass&) = default;
};

// Which persistent buffers were made this frame and so start from their
// initial contents.
struct ClipmapCreated {
  bool previous_clipmap = false;  // last frame's clipmap is handed on
  bool determinism_locations = true;
  bool lifetime = true;
  bool entry_origins = true;
  bool spherical_harmonics = true;
  bool allocation = true;
  bool cache_data = true;
  bool shadow_mask = true;
};

// The passes of one update in recording order.
std::vector<ClipmapPass> clipmap_update_plan(const ClipmapSettings& settings, const ClipmapCreated& created,
                                             bool light_bvh);

// The result of one update, valid for the frame's render graph.
struct ClipmapCacheResources {
  rg::RenderGraphBuffer allocation;
  rg::RenderGraphBuffer lifetime;
  rg::RenderGraphBuffer entry_origins;
  rg::RenderGraphBuffer cache_data;
  rg::RenderGraphBuffer shadow_mask;
  rg::RenderGraphBuffer spherical_harmonics;
  rg::RenderGraphBuffer clipmap;
  ClipmapCacheConstants constants;
  // This frame's list of traced entries and the ray passes' launch sizes;
  // absent when the cache traces no rays.
  std::optional<rg::RenderGraphBuffer> traced_entries;
  std::optional<rg::RenderGraphBuffer> ray_arguments;

  // The constants inline, then every buffer read-write.
  rg::PassBuilder bind_to_pass(rg::PassBuilder builder) const;
  // The seven buffers read-write, as the cache's own passes bind them.
  rg::PassBuilder bind_buffers(rg::PassBuilder builder) const;
};

// Consumers whose cache may be absent keep the places of later bindings.
rg::PassBuilder bind_clipmap_or_empty(rg::PassBuilder builder, const ClipmapCacheResources* cache);

// The two debug views of the cache, drawn through the camera: what the cache
// holds for the surface seen through every pixel.
inline constexpr std::string_view kClipmapViewKernel = "visualize-new-irradiance-cache-depth-project";

struct ClipmapVisualizationConstants {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mode = 0;  // 0 the cached irradiance, 1 the votes
  std::uint32_t zero = 0;
  Float3 camera_position{};
  std::array<float, 16> matrix{};  // column-major: a pixel's clip position to the world
};
static_assert(sizeof(ClipmapVisualizationConstants) == 92);

struct ClipmapViewInputs {
  const rg::RenderGraphTexture* view_texture = nullptr;  // the frame's depth; its size is the views'
  const rg::RenderGraphTexture* shading_normals = nullptr;
  const rg::RenderGraphTexture* diffuse_result = nullptr;  // only orders the views after the diffuse passes
  std::array<float, 16> matrix{};
  Float3 camera_position{};
};

// Records "Visualize Irradiance Cache" and "Visualize Irradiance votes" and
// returns their textures, the cache view first.
std::vector<rg::RenderGraphTexture> visualize_clipmap(rg::RenderGraph& graph,
                                                      const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                      const ClipmapCacheResources& cache,
                                                      const ClipmapViewInputs& inputs);

// What the cache's tracing passes take from the scene. Each binder appends
// its own slots; the light binder appends the bindings of the light sampling
// in use, and the update keeps the place of the other one with empty slots.
// The material-model word of a scene whose records the kernels cannot read:
// its hits reflect as grey diffuse and emit nothing.
inline constexpr std::uint32_t kGiNoMaterialModel = 0xFFFFFFFFu;

struct ClipmapSceneInputs {
  using Binder = std::function<rg::PassBuilder(rg::PassBuilder)>;
  const rg::MutRenderGraphHandle* tlas = nullptr;
  bool cluster_world = false;  // meshlet geometry: the tracing kernels' MeshletRendering form
  bool light_bvh = false;      // the light BVH instead of the light CDF
  Binder geometry;
  Binder mesh;
  Binder scene;
  Binder sky;
  Binder lights;
  // The virtual-texturing set (kVirtualTextureBindingWords), which the rays
  // read virtual maps through; absent, they read them as white.
  Binder virtual_textures{};
  // The device the frame runs on, which fits the tracing form; without it the
  // toggle is taken as it stands (recording tests).
  const tavik_render_backend_api::DeviceCapabilities* capabilities = nullptr;
  // The model of the scene slot's material records, which the cache's rays
  // read their hits' albedo and emission from; pushed as the ray passes' one
  // push-constant word.
  std::uint32_t material_model = kGiNoMaterialModel;
};

class ClipmapCache {
 public:
  // Takes eight consecutive persistent handles, the clipmap's first.
  explicit ClipmapCache(rg::RenderGraphPersistentStore& store);

  // Records the camera and frame and moves every level so that the camera
  // stays in its middle cell; the previous origins keep the last ones.
  void move_levels(const Float3& camera_position, std::uint32_t frame_index, const ClipmapSettings& settings);
  // Per level: the move of the last `move_levels`, in cells (wrapping).
  std::array<Int3, kClipmapLevelCount> scroll_offsets() const;
  ClipmapCacheConstants constants(const ClipmapSettings& settings) const;
  ClipmapUpdateConstants update_constants(const ClipmapSettings& settings) const;
  // Ends an update: the next one sees this camera as the previous.
  void finish_update() { previous_camera_position_ = camera_position_; }

  // Moves the levels and records this frame's buffers and passes. At most
  // once per graph: a second request of the persistent handles stops the program.
  ClipmapCacheResources update(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                               const Float3& camera_position, std::uint32_t frame_index,
                               tavik_render_backend_api_types::ShaderFeatureFlags features,
                               const ClipmapSceneInputs& scene);

  const std::array<Int3, kClipmapLevelCount>& origins() const { return origins_; }
  const std::array<Int3, kClipmapLevelCount>& previous_origins() const { return previous_origins_; }

  rg::RenderGraphPersistentHandle clipmap_handle;
  rg::RenderGraphPersistentHandle lifetime_handle;
  rg::RenderGraphPersistentHandle entry_origins_handle;
  rg::RenderGraphPersistentHandle allocation_handle;
  rg::RenderGraphPersistentHandle cache_data_handle;
  rg::RenderGraphPersistentHandle shadow_mask_handle;
  rg::RenderGraphPersistentHandle spherical_harmonics_handle;
  rg::RenderGraphPersistentHandle determinism_locations_handle;

 private:
  std::array<Int3, kClipmapLevelCount> origins_{};
  std::array<Int3, kClipmapLevelCount> previous_origins_{};
  Float3 camera_position_{};
  std::uint32_t frame_index_ = 0;
  Float3 previous_camera_position_{};
};

}  // namespace tavik_global_illumination
