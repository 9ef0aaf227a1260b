#include "tavik_gpu_hash_grid/gpu_hash_grid.hpp"

#include <cmath>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"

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

constexpr api::BufferCreateDesc kGridDesc{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
constexpr api::BufferCreateDesc kIndirectDesc{.location = api::MemoryLocation::GpuOnly,
                                              .usage = api::BufferUsage::IndirectArgs};
constexpr std::uint64_t kIndirectArgsSize = 12;

bool matches(const std::shared_ptr<api::Buffer>& buffer, std::uint64_t size) {
  return buffer != nullptr && buffer->size_in_bytes() == size && buffer->desc() == kGridDesc;
}

}  // namespace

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
  passes.push_back({"Fill purge entries indirect args",
                    GridPassKind::Dispatch,
                    "purge-entries-fill-indirect-args",
                    {read(GridBuffer::PreviousTileIndex), write(GridBuffer::IndirectArgs),
                     write(GridBuffer::KilledEntries)},
                    {}});
  passes.push_back({"Purge entries",
                    GridPassKind::DispatchIndirect,
                    "purge-entries",
                    {write(GridBuffer::Hash), write(GridBuffer::DecayCell), write(GridBuffer::TileIndex),
                     read(GridBuffer::PreviousTileIndex), write(GridBuffer::KilledEntries)},
                    {frame, freeze ? 1u : 0u, value_c}});
  return passes;
}

api::DescriptorSetBuilder GpuHashGridResources::bind_to(api::DescriptorSetBuilder builder,
                                                        std::uint32_t first_slot) const {
  return std::move(builder)
      .bind_constants(first_slot, constants)
      .bind_rw_buffer(first_slot + 1, hash_buffer)
      .bind_rw_buffer(first_slot + 2, decay_cell_buffer)
      .bind_rw_buffer(first_slot + 3, tile_index_buffer)
      .bind_optional_buffer(first_slot + 4, previous_tile_index_buffer)
      .bind_rw_buffer(first_slot + 5, killed_entries_buffer);
}

GpuHashGrid::GpuHashGrid(const GpuHashGridDesc& desc) : desc_(desc) {
  constants_.scalar_a = desc.scalar_a;
  constants_.count_b = desc.count_b;
  constants_.count_a = desc.count_a;
  constants_.scalar_b = desc.scalar_b;
  constants_.freeze = kFreezeCenter.get() ? 1 : 0;
  constants_.value_c = desc.value_c;
}

std::uint64_t GpuHashGrid::buffer_size_in_bytes() const {
  return 4ull * static_cast<std::uint32_t>(desc_.count_a * desc_.count_b);
}

std::vector<GridPass> GpuHashGrid::prepare_frame(const HashGridCamera& camera, std::uint32_t frame,
                                                 const KeptBuffers& kept) {
  constants_.frame = frame;
  const bool freeze = kFreezeCenter.get();
  constants_.freeze = freeze ? 1 : 0;
  const auto& axis = camera.view_axis;
  const float inverse_length = 1.0f / std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const auto moved = [&] {
    const float offset = kCenterOffset.get();
    std::array<float, 3> centre{};
    for (int i = 0; i < 3; ++i) centre[i] = camera.position[i] + axis[i] * inverse_length * offset;
    return centre;
  };
  if (freeze) {
    if (!center_frozen_) {
      frozen_center_ = moved();
      center_frozen_ = true;
    }
    constants_.center = frozen_center_;
  } else {
    center_frozen_ = false;
    constants_.center = moved();
  }
  return hash_grid_passes(kept, frame, freeze, desc_.value_c);
}

GpuHashGridResources GpuHashGrid::update(api::Device& device, api::CommandBuffer& command_buffer,
                                         const tavik_shader_database::ShaderPipelineSource& pipelines,
                                         const HashGridCamera& camera, std::uint32_t frame) {
  const std::uint64_t size = buffer_size_in_bytes();
  const std::size_t previous = current_tile_;
  const std::size_t current = current_tile_ ^ 1;
  const KeptBuffers kept{.hash = matches(hash_, size),
                         .decay_cell = matches(decay_cell_, size),
                         .previous_tile_index = tile_written_ && matches(tile_index_[previous], size)};
  const std::vector<GridPass> passes = prepare_frame(camera, frame, kept);

  if (!kept.hash) hash_ = device.create_buffer("Hash grid: hash buffer", size, kGridDesc);
  if (!kept.decay_cell) decay_cell_ = device.create_buffer("Hash grid: decay cell buffer", size, kGridDesc);
  if (!matches(tile_index_[current], size)) {
    tile_index_[current] = device.create_buffer("Hash grid: packed tile index buffer", size, kGridDesc);
  }
  GpuHashGridResources resources{
      .hash_buffer = hash_,
      .decay_cell_buffer = decay_cell_,
      .tile_index_buffer = tile_index_[current],
      .killed_entries_buffer = device.create_buffer("Per-frame killed entries buffer", size, kGridDesc),
      .previous_tile_index_buffer = kept.previous_tile_index ? tile_index_[previous] : nullptr,
      .constants = constants_,
  };
  const auto indirect_args = device.create_buffer("Purge entries indirect args", kIndirectArgsSize, kIndirectDesc);
  const auto buffer_of = [&](GridBuffer role) -> std::shared_ptr<api::Buffer> {
    switch (role) {
      case GridBuffer::Hash: return resources.hash_buffer;
      case GridBuffer::DecayCell: return resources.decay_cell_buffer;
      case GridBuffer::TileIndex: return resources.tile_index_buffer;
      case GridBuffer::PreviousTileIndex: return resources.previous_tile_index_buffer;
      case GridBuffer::KilledEntries: return resources.killed_entries_buffer;
      case GridBuffer::IndirectArgs: return indirect_args;
    }
    tavik_foundation::panic_missing_value();
  };

  for (const GridPass& pass : passes) {
    if (pass.kind == GridPassKind::ClearBuffer) {
      auto dma = command_buffer.begin_dma();
      dma->fill_buffer(buffer_of(pass.bindings[0].buffer), 0);
      command_buffer.end_dma(std::move(dma));
      continue;
    }
    const auto pipeline = pipelines.get_pipeline(pass.pipeline);
    api::DescriptorSetBuilder builder(pipeline);
    for (std::uint32_t slot = 0; slot < pass.bindings.size(); ++slot) {
      const GridBinding& binding = pass.bindings[slot];
      auto buffer = buffer_of(binding.buffer);
      if (buffer == nullptr) {
        builder = std::move(builder).bind_optional_buffer(slot, nullptr);
      } else if (binding.write) {
        builder = std::move(builder).bind_rw_buffer(slot, std::move(buffer));
      } else {
        builder = std::move(builder).bind_buffer(slot, std::move(buffer));
      }
    }
    const auto set = api::DescriptorSet::create(std::move(builder), command_buffer);
    auto compute = command_buffer.begin_compute();
    if (pass.kind == GridPassKind::Dispatch) {
      compute->dispatch(pipeline, set, 1, 1, 1, pass.push_constants);
    } else {
      compute->dispatch_indirect(pipeline, set, indirect_args, 0, pass.push_constants);
    }
    command_buffer.end_compute(std::move(compute));
  }
  current_tile_ = current;
  tile_written_ = true;
  return resources;
}

}  // namespace tavik_gpu_hash_grid
