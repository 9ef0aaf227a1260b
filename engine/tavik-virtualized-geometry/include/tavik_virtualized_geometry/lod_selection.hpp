#pragma once
// Cluster level-of-detail selection: a seed pass starts every instance's
// descent at its mesh's coarsest group, one select-lod pass per hierarchy
// level sends each cluster whose error shows on screen down to its finer
// group (ping-pong queues, each pass an indirect dispatch sized by the GPU
// from the previous level), and an emit pass writes the chosen clusters that
// lie in the culling frustum into the surviving list (those of water
// instances into the water list when water is drawn apart). The seed also
// keeps each instance's visibility history in "meshlet instance seed state"
// (persistent: bit i is set when the instance's root clusters touched the
// culling frustum i frames ago) and, for skinned instances, a world sphere
// around every vertex of their posed copy in "meshlet skinned posed bounds".
// The hierarchy layout is in shaders/meshlet_lod_common.glsl. Render thread;
// the CPU only sizes the buffers and fills the constants.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_virtualized_geometry/frame_services.hpp"

namespace tavik_virtualized_geometry {

namespace rg = tavik_render_graph;

// The children a group record may name (MESHLET_MAX_GROUP_CHILDREN).
inline constexpr std::uint32_t kMaxGroupChildren = 64;
// The cut's counter block (meshlet_lod_common.glsl): 24 words.
inline constexpr std::uint64_t kCutCounterBytes = 96;

// The values of the constant blocks that do not come from a buffer.
struct LodSelectionView {
  CullingView culling;            // may be a frozen copy
  float projection_scale = 0.0F;  // the live view's
  float near_distance = 0.01F;    // the live view's
  float lod_error_scale = 1.0F;   // the live view's meshlet-lod-error-scale
  float cluster_world_scale = 1.0F;
  std::uint32_t cluster_world_param = 0;
  bool page_streaming = false;
  bool water = false;
  float scene_param = 0.0F;
  std::uint32_t debug_instance = 0xFFFFFFFF;  // the raster world's debug selection, if enabled
  bool histogram_requested = false;
  // The frame's stamp in the page requests and use ages: the cluster world's flush count.
  std::uint32_t paging_stamp = 0;
  // Each page request also writes its cluster's world sphere (the cluster world's debug page tracking).
  bool debug_spheres = false;
};

// The error scale of the select-lod passes' LOD test: the live view's
// `lod_error_scale`, times the cluster world's (raised while its pool cannot
// hold the cut) when meshlet-adaptive-lod-scale is set.
float selection_error_scale(const LodSelectionView& view);
// The LOD test of the select-lod pass (meshletErrorShows): a cluster whose
// world error is `error` and whose sphere's nearest point lies `distance`
// away (never nearer than `near_distance`) goes down to its finer group when
// its error covers more than `error_scale` pixels.
bool cluster_error_shows(float error, float distance, float projection_scale, float near_distance, float error_scale);

// The cluster world's paging feedback buffers, imported into the frame's
// graph. With them the cut follows the page table: it descends into a finer
// group only when the pages of all its clusters are resident, draws the
// coarser cluster meanwhile, and asks for the missing pages; every page it
// visits gets the frame's stamp in its use age (bit 0 set when drawn). The
// count is cleared at the start of the cut.
struct PagingFeedbackBuffers {
  rg::RenderGraphBuffer requests;         // one entry per request: priority << 24 | virtual page
  rg::RenderGraphBuffer request_count;    // the cut's 24 counter words, word 0 entries written, word 1 pages demanded
  rg::RenderGraphBuffer request_stamps;   // per virtual page, the stamp of the frame that last asked
  rg::RenderGraphBuffer use_ages;         // per physical page, stamp << 1 | drawn
  rg::RenderGraphBuffer request_spheres;  // per request entry, its cluster's world sphere (16 bytes)
};

// The frame's skinned pool, from which the seed bounds each skinned
// instance's posed copy (meshlet_cluster_layout.glsl).
struct SkinnedPoses {
  const rg::RenderGraphBuffer* root_pages = nullptr;     // per instance, its copy's first page
  const rg::RenderGraphBuffer* slice_handles = nullptr;  // the pool's render handle per slice
  const rg::RenderGraphBuffer* page_table = nullptr;     // the pool's page table
  std::uint32_t slice_shift = 0;                         // the main pool's, which the skinned pools share
};

struct LodSelectionInputs {
  LodSelectionView view{};
  std::uint32_t instance_count = 0;     // N
  std::uint32_t cluster_capacity = 64;  // C, a multiple of 64
  std::uint32_t lod_level_count = 1;    // L
  std::uint32_t water_capacity = 1;     // W, the water list's entries with `view.water`
  rg::RenderGraphBuffer instance_descs;
  rg::RenderGraphBuffer cluster_descs;
  rg::RenderGraphBuffer cluster_roots;    // "world meshlet cluster roots", 4 words per mesh handle
  rg::RenderGraphBuffer group_records;    // "world meshlet group records"
  rg::RenderGraphBuffer group_children;   // "world meshlet group children"
  rg::RenderGraphBuffer root_groups;      // "world meshlet root groups"
  rg::RenderGraphBuffer node_transforms;  // the scene's object-to-world rows per node
  // Present with `paging`: the main pool's page table the draw reads too.
  const rg::RenderGraphBuffer* page_table = nullptr;
  // Present: pages stream on the cut's demand (the page-streaming flag).
  std::optional<PagingFeedbackBuffers> paging{};
  // Present: skinned instances are present; their posed copies are bounded.
  std::optional<SkinnedPoses> skinned{};
  // Present: the overflow counters, the posed bounds and, on its request, the
  // histogram are read back through it, and the seed state persists under
  // its handle (absent, the state lives one frame).
  InstanceStateReadbacks* readbacks = nullptr;
};

struct LodSelectionOutput {
  rg::RenderGraphBuffer surviving;              // 8 bytes per cluster: instance, cluster within the mesh
  rg::RenderGraphBuffer surviving_count;        // one u32
  rg::RenderGraphBuffer water_surviving;        // the water instances' clusters, as `surviving`
  rg::RenderGraphBuffer water_surviving_count;  // one u32
  rg::RenderGraphBuffer histogram;              // 64 bins of survivors per level, then a word per instance
  rg::RenderGraphBuffer overflow;               // refused seed/descend/surviving, then the three peaks
  rg::RenderGraphBuffer seed_state;             // one word per instance slot
  rg::RenderGraphBuffer skinned_posed_bounds;   // per instance: world centre, radius (zero: none)
};

inline constexpr std::size_t kSeedConstantsBytes = 164;
inline constexpr std::size_t kSelectConstantsBytes = 180;
std::array<std::byte, kSeedConstantsBytes> seed_constants(const LodSelectionView& view, std::uint32_t instance_count,
                                                          std::uint32_t cluster_capacity);
std::array<std::byte, kSelectConstantsBytes> select_constants(const LodSelectionView& view,
                                                              std::uint32_t cluster_capacity);

// Declares the buffers, clears, seed, L select-lod passes ("meshlet cluster
// select-lod lvl {i}", each followed by the clear of the queue it consumed)
// and the emit pass.
LodSelectionOutput update_instance_state(const LodSelectionInputs& inputs,
                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                         rg::RenderGraph& graph);

}  // namespace tavik_virtualized_geometry
