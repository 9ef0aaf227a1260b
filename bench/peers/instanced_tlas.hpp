#pragma once
// A top-level structure over a level selection, through the engine's device
// API: one bottom-level structure per selected (mesh, level), shared by every
// instance that takes it, and one instance record per selected instance with
// its node's transform, its node slot as custom index and the world's mask of
// its category; along the selection's order. Built as the world builds its
// structures (fast trace), every geometry opaque: a floor over it traces no
// cut-out test. Render thread only.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "level_selection.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_backend_api/queue.hpp"

namespace tavik_bench {

// The structures and every buffer they were built from, which must outlive them.
struct InstancedTlas {
  std::vector<std::shared_ptr<tavik_render_backend_api::Buffer>> buffers;
  std::vector<std::shared_ptr<tavik_render_backend_api::BottomLevelAccelerationStructure>> blases;  // a level each
  std::shared_ptr<tavik_render_backend_api::TopLevelAccelerationStructure> tlas;
  std::uint64_t instances = 0;
};

// Builds the structures of `selection` over `geometry`'s positions on the
// graphics queue and waits for them; the bottom levels in batches whose
// scratch stays within `batch_scratch` bytes (a larger one alone).
inline InstancedTlas build_instanced_tlas(tavik_render_backend_api::Device& device, const SceneGeometry& geometry,
                                          const LevelSelection& selection, std::string_view label,
                                          std::uint64_t batch_scratch = 64ULL << 20) {
  namespace api = tavik_render_backend_api;
  const std::string name(label);
  InstancedTlas built;
  const auto upload = [&](const std::string& what, std::span<const std::byte> bytes) {
    built.buffers.push_back(
        device.create_buffer_with_data(name + " " + what, {.location = api::MemoryLocation::CpuToGpu}, bytes));
    return built.buffers.back();
  };
  const auto gpu_buffer = [&](const std::string& what, std::uint64_t size, api::BufferUsage usage) {
    built.buffers.push_back(
        device.create_buffer(name + " " + what, size, {.location = api::MemoryLocation::GpuOnly, .usage = usage}));
    return built.buffers.back();
  };
  const auto submit = [&](const auto& record) {
    auto queue = device.graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    auto encoder = command_buffer->begin_acceleration_structure();
    record(*encoder);
    command_buffer->end_acceleration_structure(std::move(encoder));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {})->wait();
  };
  std::vector<std::shared_ptr<api::Buffer>> positions(geometry.meshes.size());
  std::vector<api::BottomLevelBuildRequest> batch;
  std::uint64_t scratch_bytes = 0;
  const auto flush = [&] {
    if (batch.empty()) return;
    // The builds share the scratch buffer, each its own aligned range.
    const auto scratch =
        device.create_buffer(name + " scratch", scratch_bytes,
                             {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::ScratchBuild});
    submit([&](auto& encoder) { encoder.build_bottom_levels(batch, scratch); });
    batch.clear();
    scratch_bytes = 0;
  };
  for (const SelectedLevel& level : selection.levels) {
    const SceneMesh& mesh = geometry.meshes[level.mesh];
    if (level.indices.empty()) {
      built.blases.emplace_back();
      continue;
    }
    if (positions[level.mesh] == nullptr) {
      positions[level.mesh] = upload("positions", std::as_bytes(std::span(mesh.positions)));
    }
    api::TriangleGeometryCreateDesc desc;
    desc.vertex_count = mesh.positions.size() / 3;
    desc.index_format = api::IndexFormat::Uint32;
    desc.index_count = level.indices.size();
    const std::vector<std::shared_ptr<api::Geometry>> geometries{device.create_triangle_geometry(
        name + " level", positions[level.mesh], upload("indices", std::as_bytes(std::span(level.indices))), nullptr,
        desc, nullptr)};
    const auto info = device.create_bottom_level_build_info(api::BuildFlags::FAST_TRACE, geometries, false);
    const std::uint64_t scratch = info->build_sizes().scratch_size_in_bytes + 256;
    if (scratch_bytes > 0 && scratch_bytes + scratch > batch_scratch) flush();
    auto blas = device.create_bottom_level_acceleration_structure(
        name + " blas", gpu_buffer("blas", info->build_sizes().acceleration_structure_size_in_bytes,
                                   api::BufferUsage::AccelerationStructure));
    batch.push_back({blas, info});
    scratch_bytes += scratch;
    built.blases.push_back(std::move(blas));
  }
  flush();
  std::vector<api::TlasInstance> records;
  records.reserve(selection.instances.size());
  for (const SelectedInstance& instance : selection.instances) {
    const auto& blas = built.blases.at(instance.level);
    if (blas == nullptr) continue;
    // As the world's records: no triangle culling.
    records.push_back(api::TlasInstance::make(instance.placed.rows, instance.slot, instance.placed.mask, 0, 0x01,
                                              blas->gpu_address(false)));
  }
  built.instances = records.size();
  if (records.empty()) return built;
  const auto tlas_info = device.create_top_level_build_info(api::BuildFlags::FAST_TRACE,
                                                            upload("instances", std::as_bytes(std::span(records))),
                                                            static_cast<std::uint32_t>(records.size()), false);
  built.tlas = device.create_top_level_acceleration_structure(
      name + " tlas", gpu_buffer("tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
                                 api::BufferUsage::AccelerationStructure));
  const auto scratch =
      gpu_buffer("scratch", tlas_info->build_sizes().scratch_size_in_bytes, api::BufferUsage::ScratchBuild);
  submit([&](auto& encoder) { encoder.build_top_level({built.tlas, tlas_info}, scratch); });
  return built;
}

}  // namespace tavik_bench
