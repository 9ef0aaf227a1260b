/*
 * Computes the grid's per-frame constants and pass list and declares those passes in a render
 * graph. `update` requests the persistent buffers first, because whether each was kept decides
 * which clears `prepare_frame` asks for. It then copies the refreshed constants into the returned
 * resources and translates each described pass into builder calls. Between frames the grid itself
 * holds the constants, the frozen centre with its flag, and the three handles; buffer contents
 * live in the graph's persistent store.
 */
#include "tavik_gpu_hash_grid/gpu_hash_grid.hpp"

#include <cmath>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_gpu_hash_grid {

TAVIK_FEATURE_TOGGLE(kFreezeCenter, "5ffda77c2318c99a", false);
TAVIK_FEATURE_TOGGLE(kCenterOffset, "a601a5ed7e7a0492", 0.0f);
TAVIK_FEATURE_TOGGLE(kHashGridScaleA, "6fb861f16e1ea517", 0.032f);
TAVIK_FEATURE_TOGGLE(kHashGridScaleB, "aa0e8cf80a523edd", 0.032f);
TAVIK_FEATURE_TOGGLE(kHashGridCountA, "163b918b212641c6", 16u);
TAVIK_FEATURE_TOGGLE(kHashGridCountB, "9bf07710dc109a0b", 8u);
TAVIK_FEATURE_TOGGLE(kHashGridEntryBudget, "3934df776dc089cf", 262144u);
TAVIK_FEATURE_TOGGLE(kHashGridDebugFlag, "17cf05bbb1f8eba9", false);

namespace {

constexpr api::BufferCreateDesc kIndirectDesc{.location = api::MemoryLocation::GpuOnly,
                                              .usage = api::BufferUsage::IndirectArgs};
// Three group counts of one indirect dispatch.
constexpr std::uint64_t kIndirectArgsSize = 12;

}  // namespace

// The order matters: new buffers are cleared before the purge works on them, the tile index
// counters are reset before entries are listed again, and the indirect arguments are filled before
// the purge is dispatched from them. The three dispatches are the same on a first frame, where
// `PreviousTileIndex` has no buffer and is left for `update` to bind empty.
std::vector<GridPass> hash_grid_passes(const KeptBuffers& kept, std::uint32_t frame, bool freeze,
                                       std::uint32_t value_c) {
  const auto read = [](GridBuffer b) { return GridBinding{b, false}; };
  const auto write = [](GridBuffer b) { return GridBinding{b, true}; };
  std::vector<GridPass> passes;
  if (!kept.hash) passes.push_back({"Clear hash buffer", GridPassKind::ClearBuffer, {}, {write(GridBuffer::Hash)}, {}});
  if (!kept.decay_cell) {
    passes.push_back({"Clear cell decay buffer", GridPassKind::ClearBuffer, {}, {write(GridBuffer::DecayCell)}, {}});
  }
  passes.push_back(
      {"Clear hash grid counters", GridPassKind::Dispatch, "clear-counters", {write(GridBuffer::TileIndex)}, {}});
  passes.push_back(
      {"Fill purge entries indirect args",
       GridPassKind::Dispatch,
       "purge-entries-fill-indirect-args",
       {read(GridBuffer::PreviousTileIndex), write(GridBuffer::IndirectArgs), write(GridBuffer::KilledEntries)},
       {}});
  // A frozen grid still runs this pass and passes the flag on to the shader. Frame 2, not frozen,
  // with a limit of 8 gives the push constants {2, 0, 8}.
  passes.push_back({"Purge entries",
                    GridPassKind::DispatchIndirect,
                    "purge-entries",
                    {write(GridBuffer::Hash), write(GridBuffer::DecayCell), write(GridBuffer::TileIndex),
                     read(GridBuffer::PreviousTileIndex), write(GridBuffer::KilledEntries)},
                    {frame, freeze ? 1u : 0u, value_c}});
  return passes;
}

// The slot order is a contract with the owner's shader, whose binding struct must start with the
// same members in the same order. The owner can append its own bindings to the returned builder.
rg::PassBuilder GpuHashGridResources::bind_to_pass(rg::PassBuilder builder) const {
  builder =
      std::move(builder).constants(constants).write(hash_buffer).write(decay_cell_buffer).write(tile_index_buffer);
  // An absent history still takes up a slot, so the killed entries stay in the same place on every
  // frame.
  builder = previous_tile_index_buffer ? std::move(builder).write(*previous_tile_index_buffer)
                                       : std::move(builder).bind_empty();
  return std::move(builder).write(killed_entries_buffer);
}

GpuHashGrid::GpuHashGrid(rg::RenderGraphPersistentStore& store, const GpuHashGridDesc& desc) : desc_(desc) {
  const std::vector<rg::RenderGraphPersistentHandle> handles = store.allocate_persistent_handles(3);
  hash_buffer_handle_ = handles[0];
  decay_buffer_handle_ = handles[1];
  tile_index_handle_ = handles[2];
  constants_.scalar_a = desc.scalar_a;
  constants_.count_b = desc.count_b;
  constants_.count_a = desc.count_a;
  constants_.scalar_b = desc.scalar_b;
  // Only a starting value: `prepare_frame` reads the toggle again and overwrites it.
  constants_.freeze = kFreezeCenter.get() ? 1 : 0;
  constants_.value_c = desc.value_c;
}

std::uint64_t GpuHashGrid::buffer_size_in_bytes() const {
  // The product wraps to 32 bits before it is widened: 1024 × 512 gives 524288 entries and 2097152
  // bytes, while 65536 × 65536 would give 0.
  return 4ull * static_cast<std::uint32_t>(desc_.count_a * desc_.count_b);
}

std::vector<GridPass> GpuHashGrid::prepare_frame(const HashGridCamera& camera, std::uint32_t frame,
                                                 const KeptBuffers& kept) {
  // Only the frame, freeze flag and centre are rewritten here, so what the owner stored in words 0
  // and 4 survives.
  constants_.frame = frame;
  const bool freeze = kFreezeCenter.get();
  constants_.freeze = freeze ? 1 : 0;
  const auto& axis = camera.view_axis;
  // Scales the axis to unit length, so the offset is a world-space distance: axis {0, 0, 5} with
  // offset 2 moves the centre by {0, 0, 2}. The axis must not be zero, since that makes the centre
  // NaN even at offset 0.
  const float inverse_length = 1.0f / std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const auto moved = [&] {
    const float offset = kCenterOffset.get();
    std::array<float, 3> centre{};
    for (int i = 0; i < 3; ++i) centre[i] = camera.position[i] + axis[i] * inverse_length * offset;
    return centre;
  };
  if (freeze) {
    // The centre is captured on the first frozen frame, offset included; later camera or offset
    // changes do not move it until the toggle is switched off.
    if (!center_frozen_) {
      frozen_center_ = moved();
      center_frozen_ = true;
    }
    constants_.center = frozen_center_;
  } else {
    // Dropping the flag makes the next freeze capture a new centre.
    center_frozen_ = false;
    constants_.center = moved();
  }
  // The purge limit comes from the description, so changing `value_c` in the constants does not
  // affect the purge.
  return hash_grid_passes(kept, frame, freeze, desc_.value_c);
}

GpuHashGridResources GpuHashGrid::update(rg::RenderGraph& graph,
                                         const tavik_shader_database::ShaderPipelineSource& pipelines,
                                         const HashGridCamera& camera, std::uint32_t frame) {
  const std::uint64_t size = buffer_size_in_bytes();
  constexpr auto kGpuOnly = api::MemoryLocation::GpuOnly;
  constexpr auto kStorage = api::BufferUsage::Storage;
  auto [hash, hash_kept] =
      graph.persistent_buffer(hash_buffer_handle_, "Hash grid: hash buffer", size, kGpuOnly, kStorage);
  auto [decay, decay_kept] =
      graph.persistent_buffer(decay_buffer_handle_, "Hash grid: decay cell buffer", size, kGpuOnly, kStorage);
  // Last frame's list comes back as the history while this frame writes a different buffer, which
  // lets the purge read one and fill the other.
  auto [tile_index, previous_tile_index] = graph.persistent_buffer_with_history(
      tile_index_handle_, "Hash grid: packed tile index buffer", size, kGpuOnly, kStorage);
  const std::vector<GridPass> passes = prepare_frame(
      camera, frame,
      {.hash = hash_kept, .decay_cell = decay_kept, .previous_tile_index = previous_tile_index.has_value()});

  // Lives only in this graph and is not part of the returned resources; the fill pass writes it
  // and the purge dispatch consumes it.
  rg::RenderGraphBuffer indirect_args =
      graph.create_buffer("Purge entries indirect args", kIndirectArgsSize, kIndirectDesc);
  // Must follow `prepare_frame`, as the constants are copied here; later edits to the grid's
  // constants do not reach this frame's resources.
  GpuHashGridResources resources{
      .hash_buffer = std::move(hash),
      .decay_cell_buffer = std::move(decay),
      .tile_index_buffer = std::move(tile_index),
      .killed_entries_buffer = graph.create_buffer("Per-frame killed entries buffer", size, {kGpuOnly, kStorage}),
      .previous_tile_index_buffer = std::move(previous_tile_index),
      .constants = constants_,
  };
  // Returns null only for a missing history. The pointers refer to locals of this call, so they
  // must not be kept.
  const auto buffer_of = [&](GridBuffer role) -> const rg::RenderGraphBuffer* {
    switch (role) {
      case GridBuffer::Hash: return &resources.hash_buffer;
      case GridBuffer::DecayCell: return &resources.decay_cell_buffer;
      case GridBuffer::TileIndex: return &resources.tile_index_buffer;
      case GridBuffer::PreviousTileIndex:
        return resources.previous_tile_index_buffer ? &*resources.previous_tile_index_buffer : nullptr;
      case GridBuffer::KilledEntries: return &resources.killed_entries_buffer;
      case GridBuffer::IndirectArgs: return &indirect_args;
    }
    tavik_foundation::panic_missing_value();
  };

  for (const GridPass& pass : passes) {
    rg::PassBuilder builder(graph, rg::DebugName::borrowed(pass.name));
    if (pass.kind == GridPassKind::ClearBuffer) {
      // The dereference relies on clear passes binding only the hash or decay buffer, which are
      // never null. A clear has no pipeline, so the rest of the loop is skipped.
      std::move(builder).clear_buffer(*buffer_of(pass.bindings[0].buffer), 0);
      continue;
    }
    for (const GridBinding& binding : pass.bindings) {
      const rg::RenderGraphBuffer* buffer = buffer_of(binding.buffer);
      if (buffer == nullptr) {
        // Skipping the binding instead would shift the ones after it into the wrong slots.
        builder = std::move(builder).bind_empty();
      } else if (binding.write) {
        builder = std::move(builder).write(*buffer);
      } else {
        builder = std::move(builder).read(*buffer);
      }
    }
    if (!pass.push_constants.empty()) builder = std::move(builder).push_constants(pass.push_constants);
    const auto pipeline = pipelines.get_pipeline(pass.pipeline);
    if (pass.kind == GridPassKind::Dispatch) {
      std::move(builder).dispatch(pipeline, 1, 1, 1);
    } else {
      // The group counts are read from offset 0 of the buffer the fill pass wrote.
      std::move(builder).dispatch_indirect(pipeline, indirect_args, 0);
    }
  }
  return resources;
}

}  // namespace tavik_gpu_hash_grid
