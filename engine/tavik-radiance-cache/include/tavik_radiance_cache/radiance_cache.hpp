#pragma once
// `RadianceCache`: world-space light cached in the slots of a GPU hash grid.
// Path tracers record paths into the cache's path buffers (through
// `HashGridCache::bind_to_pass`); every frame `create_buffers` runs four
// passes that size their dispatches on the device, clear the slots the grid
// purged, splat the light of the paths recorded in the previous frame into
// the slots of the cells their vertices fall in, and let well-sampled slots
// forget. Later passes of the frame read the cache through the same binding.
// The records the kernels share are in shaders/radiance_cache.glsl.
//
// Render thread only; one owner creates the cache and drives it once per frame.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_gpu_hash_grid/gpu_hash_grid.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_radiance_cache {

inline constexpr std::uint64_t kSlotRecordBytes = 16;
inline constexpr std::uint64_t kPathRecordBytes = 96;
inline constexpr std::uint64_t kPathLengthRecordBytes = 32;
// The slots a `HashGridCache` takes in a pass, and the empty slots a consumer without one binds instead.
inline constexpr std::size_t kBindingSlots = 22;

inline constexpr std::string_view kPreparePassName = "Radiance cache - Prepare radiance cache args";
inline constexpr std::string_view kClearStalePassName = "Radiance cache - clear stale data";
inline constexpr std::string_view kPropagatePassName = "Radiance cache - propagate light";
inline constexpr std::string_view kResolvePassName = "Radiance cache - resolve cache";
inline constexpr std::string_view kPreparePipeline = "prepare-cache-indirect-args";
inline constexpr std::string_view kClearStalePipeline = "clear-stale-data";
inline constexpr std::string_view kPropagatePipeline = "propagate-light";
inline constexpr std::string_view kResolvePipeline = "resolve-cache";
inline constexpr std::string_view kClearRadiancePassName = "Clear radiance cache radiance data buffer";
inline constexpr std::string_view kClearPathsPassName = "Clear radiance cache path vertices buffer";
inline constexpr std::string_view kClearLengthsPassName = "Clear radiance cache path length buffer";
// Every pass the cache records and every pipeline it dispatches, for the workload-bucket tables.
inline constexpr std::array<std::string_view, 7> kPassNames{
    kClearRadiancePassName, kClearPathsPassName, kClearLengthsPassName, kPreparePassName,
    kClearStalePassName,    kPropagatePassName,  kResolvePassName};
inline constexpr std::array<std::string_view, 4> kPipelineNames{kPreparePipeline, kClearStalePipeline,
                                                                kPropagatePipeline, kResolvePipeline};

struct RadianceCacheCreateInfo {
  float grid_float_a = 0.0F;  // the cell size
  std::uint32_t grid_count_a = 0;
  std::uint32_t grid_count_b = 0;  // the grid has count_a × count_b slots
  float grid_float_b = 0.0F;
  std::uint32_t max_entry_age = 0;  // frames a slot may stay unused before the grid purges it
  std::uint32_t path_capacity = 0;
};

// The create information the toggles give; owners choose the age and the capacity.
struct RadianceCacheSettings {
  float grid_float_a = 0.0F;
  std::uint32_t grid_count_a = 0;
  std::uint32_t grid_count_b = 0;
  float grid_float_b = 0.0F;

  static RadianceCacheSettings from_toggles();
};

// One frame's cache, valid for the graph of that frame.
struct HashGridCache {
  tavik_gpu_hash_grid::GpuHashGridResources grid_frame;
  tavik_render_graph::RenderGraphBuffer radiance_data;
  tavik_render_graph::RenderGraphBuffer path_data;
  tavik_render_graph::RenderGraphBuffer path_lengths;
  std::uint32_t path_capacity = 0;
  std::uint32_t bounce_count = 0;

  // The grid's slots, the three buffers (written), the capacity and the bounce count: 22 slots.
  tavik_render_graph::PassBuilder bind_to_pass(tavik_render_graph::PassBuilder builder) const;
};

class RadianceCache {
 public:
  // Takes the grid's three persistent handles, then three of its own; no GPU work.
  RadianceCache(tavik_render_graph::RenderGraphPersistentStore& store, const RadianceCacheCreateInfo& info);

  // The frame's upkeep passes; before any pass of the frame that records or reads.
  HashGridCache create_buffers(tavik_render_graph::RenderGraph& graph,
                               const tavik_shader_database::ShaderPipelineSource& shaders,
                               const tavik_gpu_hash_grid::HashGridCamera& camera, std::uint32_t frame);

  tavik_gpu_hash_grid::GpuHashGrid grid;
  tavik_render_graph::RenderGraphPersistentHandle radiance_data_handle;
  tavik_render_graph::RenderGraphPersistentHandle path_data_handle;
  tavik_render_graph::RenderGraphPersistentHandle path_length_handle;
  std::uint32_t path_capacity = 0;
};

}  // namespace tavik_radiance_cache
