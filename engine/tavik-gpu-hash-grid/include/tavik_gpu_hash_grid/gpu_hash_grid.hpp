#pragma once
// `GpuHashGrid`: a spatial hash grid kept on the GPU from frame to frame for
// a caching renderer (the global-illumination hash-grid cache, the radiance
// cache). Each frame the grid places its centre at the camera (optionally
// moved along the view axis, optionally frozen), clears buffers that are new,
// resets its counters and purges entries unused for too long; its owner then
// binds the frame's buffers and the 48-byte constants block into its own
// passes. Single owner, render thread; toggles are read at every update.
//
// The passes are described once (`hash_grid_passes`) and `GpuHashGrid::update`
// declares them in the frame's render graph. The grid's buffers are persistent
// graph buffers under three handles taken at creation, so the persistent store
// carries them from frame to frame; an update whose kept buffers do not match
// starts from cleared ones.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_gpu_hash_grid {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Freezes the grid centre where it is when switched on.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kFreezeCenter;
// Distance along the camera's view axis at which the centre is placed.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kCenterOffset;
// Registered for the toggle windows and files; no operation reads them.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kHashGridScaleA;
extern constinit const tavik_feature_toggles::FeatureToggle<float> kHashGridScaleB;
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kHashGridCountA;
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kHashGridCountB;
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kHashGridEntryBudget;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kHashGridDebugFlag;

struct GpuHashGridDesc {
  float scalar_a = 0;
  std::uint32_t count_a = 0;
  std::uint32_t count_b = 0;
  float scalar_b = 0;
  std::uint32_t value_c = 0;  // frames an entry may stay unused before it is purged
};

// The GPU-side constants record, twelve little-endian words.
struct GpuHashGridConstants {
  float scalar_a = 0;
  std::uint32_t count_b = 0;  // before count_a, unlike the description
  std::uint32_t count_a = 0;
  std::uint32_t frame = 0;
  float scalar_b = 0;
  std::array<float, 3> center{};
  std::uint32_t freeze = 0;
  std::uint32_t value_c = 0;
  std::uint32_t word10 = 0x40000000;
  std::uint32_t word11 = 0;
};
static_assert(sizeof(GpuHashGridConstants) == 48);

struct HashGridCamera {
  std::array<float, 3> position{};
  std::array<float, 3> view_axis{0, 0, 1};  // world-space z axis of the view, any length
};

// The buffers the grid's passes bind, by role.
enum class GridBuffer : std::uint8_t {
  Hash,
  DecayCell,
  TileIndex,
  PreviousTileIndex,  // absent on a grid's first frame: bound empty
  KilledEntries,
  IndirectArgs,
};

struct GridBinding {
  GridBuffer buffer = GridBuffer::Hash;
  bool write = false;
  friend bool operator==(const GridBinding&, const GridBinding&) = default;
};

enum class GridPassKind : std::uint8_t { ClearBuffer, Dispatch, DispatchIndirect };

struct GridPass {
  std::string_view name;
  GridPassKind kind = GridPassKind::Dispatch;
  std::string_view pipeline;  // empty for a clear
  std::vector<GridBinding> bindings;
  std::vector<std::uint32_t> push_constants;
};

// Which of the grid's kept buffers are reused this frame (the others are new).
struct KeptBuffers {
  bool hash = false;
  bool decay_cell = false;
  bool previous_tile_index = false;
};

std::vector<GridPass> hash_grid_passes(const KeptBuffers& kept, std::uint32_t frame, bool freeze,
                                       std::uint32_t value_c);

struct GpuHashGridResources {
  rg::RenderGraphBuffer hash_buffer;
  rg::RenderGraphBuffer decay_cell_buffer;
  rg::RenderGraphBuffer tile_index_buffer;
  rg::RenderGraphBuffer killed_entries_buffer;
  std::optional<rg::RenderGraphBuffer> previous_tile_index_buffer;  // absent on a grid's first frame
  GpuHashGridConstants constants;

  // Appends the grid's slots: the constants, then hash, decay, tile index
  // (written), previous tile index (written; empty when absent) and killed entries (written).
  rg::PassBuilder bind_to_pass(rg::PassBuilder builder) const;
};

class GpuHashGrid {
 public:
  // Takes the grid's three persistent handles from `store`; no GPU work.
  GpuHashGrid(rg::RenderGraphPersistentStore& store, const GpuHashGridDesc& desc);

  // Bytes of every grid buffer: 4 × count_a × count_b, the product in 32 bits.
  std::uint64_t buffer_size_in_bytes() const;

  // The CPU half of an update: frame, freeze flag and centre into the
  // constants, and the passes for the buffers kept.
  std::vector<GridPass> prepare_frame(const HashGridCamera& camera, std::uint32_t frame, const KeptBuffers& kept);

  // Prepares the frame and declares its passes in `graph`. At most once per
  // graph: the second request of a persistent handle stops the program.
  GpuHashGridResources update(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                              const HashGridCamera& camera, std::uint32_t frame);

  // Words 0 and 4 are the owner's to rewrite between frames.
  GpuHashGridConstants& constants() { return constants_; }
  const GpuHashGridConstants& constants() const { return constants_; }
  const GpuHashGridDesc& desc() const { return desc_; }
  bool center_frozen() const { return center_frozen_; }
  rg::RenderGraphPersistentHandle hash_buffer_handle() const { return hash_buffer_handle_; }
  rg::RenderGraphPersistentHandle decay_buffer_handle() const { return decay_buffer_handle_; }
  rg::RenderGraphPersistentHandle tile_index_handle() const { return tile_index_handle_; }

 private:
  bool center_frozen_ = false;
  std::array<float, 3> frozen_center_{};
  rg::RenderGraphPersistentHandle hash_buffer_handle_;
  rg::RenderGraphPersistentHandle decay_buffer_handle_;
  rg::RenderGraphPersistentHandle tile_index_handle_;
  GpuHashGridConstants constants_;
  GpuHashGridDesc desc_;
};

}  // namespace tavik_gpu_hash_grid
