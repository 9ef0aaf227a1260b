/*
 * Turns handles reserved in a persistent store into one frame's cache and records the compute
 * passes that maintain it. The constructor reserves the handles; `create_buffers` resolves them to
 * graph buffers, zeroes those that are new, updates the grid, and then records prepare, clear,
 * propagate and resolve in that order. Prepare comes first because it writes the three argument
 * buffers from which the other passes take their group counts. Consumers bind the returned
 * `HashGridCache` through the same helper as those passes, so both see one slot layout.
 */
#include "tavik_radiance_cache/radiance_cache.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_radiance_cache/toggles.hpp"

namespace tavik_radiance_cache {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// Three 32-bit group counts (x, y, z), the layout an indirect dispatch reads.
constexpr std::uint64_t kIndirectArgsBytes = 12;

// Zeroes the buffer only if the store had none to reuse. The clear is recorded here, before the
// upkeep passes, so their kernels start from zeros and not from undefined memory.
rg::RenderGraphBuffer kept_buffer(rg::RenderGraph& graph, rg::RenderGraphPersistentHandle handle, const char* name,
                                  std::uint64_t size, std::string_view clear_pass) {
  auto [buffer, reused] =
      graph.persistent_buffer(handle, name, size, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage);
  if (!reused) rg::PassBuilder(graph, std::string(clear_pass)).clear_buffer(buffer, 0);
  // A structured binding is not moved implicitly on return; without the move this would copy.
  return std::move(buffer);
}

// The buffers and constants every pass but the clear binds after the grid.
rg::PassBuilder bind_cache(const HashGridCache& cache, rg::PassBuilder builder) {
  // The order is the kernels' binding layout. Extra bindings must be appended by the caller after
  // these, as the prepare pass does with its argument buffers.
  return cache.grid_frame.bind_to_pass(std::move(builder))
      .write(cache.radiance_data)
      .write(cache.path_data)
      .write(cache.path_lengths)
      .constants(cache.path_capacity)
      .constants(cache.bounce_count);
}

}  // namespace

// Filled by position, so the order must follow the fields of the struct.
RadianceCacheSettings RadianceCacheSettings::from_toggles() {
  return {kGridFloatA.get(), kGridCountA.get(), kGridCountB.get(), kGridFloatB.get()};
}

rg::PassBuilder HashGridCache::bind_to_pass(rg::PassBuilder builder) const {
  return bind_cache(*this, std::move(builder));
}

RadianceCache::RadianceCache(rg::RenderGraphPersistentStore& store, const RadianceCacheCreateInfo& info)
    : grid(store, {info.grid_float_a, info.grid_count_a, info.grid_count_b, info.grid_float_b, info.max_entry_age}),
      path_capacity(info.path_capacity) {
  // `grid` is declared before the handles and built in the initializer list, so its own handles
  // are already taken here.
  const auto handles = store.allocate_persistent_handles(3);
  radiance_data_handle = handles.at(0);
  path_data_handle = handles.at(1);
  path_length_handle = handles.at(2);
}

HashGridCache RadianceCache::create_buffers(rg::RenderGraph& graph,
                                            const tavik_shader_database::ShaderPipelineSource& shaders,
                                            const tavik_gpu_hash_grid::HashGridCamera& camera, std::uint32_t frame) {
  TAVIK_CPU_MARKER("tavik_radiance_cache::RadianceCache::create_buffers");
  // The product is held in 32 bits; the byte size below widens to 64. With the default counts:
  // 524288 × 16 = 8388608 slots, 134217728 bytes of radiance data.
  const std::uint32_t slots = grid.desc().count_a * grid.desc().count_b;
  const std::uint32_t bounces = kBounceCount.get();
  rg::RenderGraphBuffer radiance = kept_buffer(graph, radiance_data_handle, "Radiance cache radiance data buffer",
                                               kSlotRecordBytes * slots, kClearRadiancePassName);
  // A buffer cannot be empty: a cache without paths keeps one unused record.
  rg::RenderGraphBuffer paths =
      kept_buffer(graph, path_data_handle, "Radiance cache path data buffer",
                  kPathRecordBytes * std::max<std::uint64_t>(path_capacity, 1), kClearPathsPassName);
  // The extra 4 bytes keep this buffer non-empty at capacity 0, so it needs no `max`: 3 paths take
  // 100 bytes, none take 4.
  rg::RenderGraphBuffer lengths = kept_buffer(graph, path_length_handle, "Radiance cache path data buffer",
                                              kPathLengthRecordBytes * path_capacity + 4, kClearLengthsPassName);

  // Set before `update`, whose result carries the constants the passes bind. The cast keeps the
  // float's bit pattern in an integer word: 2.0 becomes 0x40000000, not 2.
  grid.constants().word10 = std::bit_cast<std::uint32_t>(kGridFloatC.get());
  grid.constants().scalar_a = kGridFloatA.get();
  grid.constants().scalar_b = kGridFloatB.get();
  tavik_gpu_hash_grid::GpuHashGridResources grid_frame = grid.update(graph, shaders, camera, frame);

  const api::BufferCreateDesc indirect{api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs};
  rg::RenderGraphBuffer clear_args =
      graph.create_buffer("Clear radiance cache stale entry indirect args", kIndirectArgsBytes, indirect);
  rg::RenderGraphBuffer propagate_args =
      graph.create_buffer("Radiance cache propagate light indirect args", kIndirectArgsBytes, indirect);
  rg::RenderGraphBuffer resolve_args =
      graph.create_buffer("Radiance cache resolve indirect args", kIndirectArgsBytes, indirect);

  // The local buffers are moved from here on; use the members of `cache`.
  HashGridCache cache{std::move(grid_frame), std::move(radiance), std::move(paths),
                      std::move(lengths),    path_capacity,       bounces};
  bind_cache(cache, rg::PassBuilder(graph, std::string(kPreparePassName)))
      .write(clear_args)
      .write(propagate_args)
      .write(resolve_args)
      .dispatch(shaders.get_pipeline(kPreparePipeline), 1, 1, 1);
  // Binds the grid and the radiance data alone, without paths or counts. It must precede the
  // propagate pass, or new light would be added to what a purged slot still held.
  cache.grid_frame.bind_to_pass(rg::PassBuilder(graph, std::string(kClearStalePassName)))
      .write(cache.radiance_data)
      .dispatch_indirect(shaders.get_pipeline(kClearStalePipeline), clear_args, 0);
  bind_cache(cache, rg::PassBuilder(graph, std::string(kPropagatePassName)))
      .dispatch_indirect(shaders.get_pipeline(kPropagatePipeline), propagate_args, 0);
  bind_cache(cache, rg::PassBuilder(graph, std::string(kResolvePassName)))
      .dispatch_indirect(shaders.get_pipeline(kResolvePipeline), resolve_args, 0);
  cache.bounce_count = kBounceCount.get();
  return cache;
}

}  // namespace tavik_radiance_cache
