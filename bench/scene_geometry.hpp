#pragma once
// The world's meshes and instances as the raw-Vulkan peers load them: each
// distinct streamed mesh's indices and positions read back from the GPU once
// (the streamer keeps no CPU copy), and every node with a mesh as its mesh,
// world transform and slot (the hierarchy's, or the GPU's of one frame); the
// mesh parts the world's raster lists hold for each node. Also the level of detail the engine's kernel picks for an
// instance (its CPU form) and a conservative frustum test of an instance's
// box. Render thread only.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "orsane_program/testing/world_geometry.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_scene_runtime/raster_world.hpp"
#include "tavik_scene_runtime/ray_traced_world.hpp"
#include "tavik_scene_runtime/world_lod_designation.hpp"
#include "tavik_scene_runtime_api/lod_table.hpp"

namespace tavik_bench {

struct SceneMesh {
  const tavik_model_streamer::mesh::StreamedMesh* streamed = nullptr;
  std::vector<std::uint32_t> indices;  // relative to each part's first vertex
  std::vector<float> positions;        // three a vertex
  std::vector<float> texcoords;        // the first texture coordinates, two a vertex; empty without
};

// A box in an instance's own space: its lowest and its highest corner.
struct LocalBox {
  std::array<float, 3> min{}, max{};
};

struct SceneInstance {
  std::uint32_t mesh = 0;  // into `SceneGeometry::meshes`
  std::uint32_t slot = 0;  // the node's slot
  glm::mat4 world_from_local{1.0F};
  std::optional<LocalBox> node_box{};  // the box the GPU holds for the node, once read
};

struct SceneGeometry {
  std::vector<SceneMesh> meshes;
  std::vector<SceneInstance> instances;
};

// Every instance of the world whose mesh has been composed.
inline SceneGeometry read_scene_geometry(tavik_render_backend_api::Device& device,
                                         const tavik_scene_runtime::world::World& world) {
  namespace api = tavik_render_backend_api;
  SceneGeometry geometry;
  std::map<const tavik_model_streamer::mesh::StreamedMesh*, std::uint32_t> mesh_of;
  std::vector<std::shared_ptr<api::Buffer>> copies;
  auto queue = device.graphics_queue();
  auto commands = queue->create_command_buffer();
  auto dma = commands->begin_dma();
  const auto copy = [&](const std::shared_ptr<api::Buffer>& source) {
    std::shared_ptr<api::Buffer> target;
    if (source != nullptr && source->size_in_bytes() > 0) {
      target = device.create_buffer("Peer mesh read-back", source->size_in_bytes(),
                                    {.location = api::MemoryLocation::GpuToCpu});
      dma->copy_buffer_to_buffer(source, target);
      dma->mark_buffer_for_readback(target);
    }
    copies.push_back(target);
  };
  for (const auto& instance : orsane_program::testing::world_mesh_instances(world)) {
    const auto [at, added] = mesh_of.try_emplace(instance.mesh, static_cast<std::uint32_t>(geometry.meshes.size()));
    if (added) {
      geometry.meshes.push_back({instance.mesh, {}, {}, {}});
      copy(instance.mesh->buffers.index);
      copy(instance.mesh->buffers.positions);
      copy(instance.mesh->buffers.texture_coordinates_0);
    }
    geometry.instances.push_back({at->second, instance.slot, glm::make_mat4(instance.world_from_local.data())});
  }
  commands->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(commands));
  queue->submit(std::move(list), {})->wait();
  const auto contents = [&](std::size_t i, auto& out) {
    if (copies[i] == nullptr) return;
    const auto bytes = copies[i]->readback_contents();
    if (!bytes) return;
    out.resize(bytes->size() / sizeof(out[0]));
    std::memcpy(out.data(), bytes->data(), out.size() * sizeof(out[0]));
  };
  for (std::size_t m = 0; m < geometry.meshes.size(); ++m) {
    contents(3 * m, geometry.meshes[m].indices);
    contents(3 * m + 1, geometry.meshes[m].positions);
    contents(3 * m + 2, geometry.meshes[m].texcoords);
  }
  return geometry;
}

// One mesh part the world's raster lists draw for a node: a part of its
// mesh's first level of detail, with its raster category (0 as authored, 1
// mirrored, 2 two-sided), its index range and its draw slot (the global
// mesh-part index the culling's commands name as their draw id); and, when
// the mesh's levels have the first's parts, the same part's ranges in the
// coarser levels (each the byte offset of its first index, its index count,
// its first vertex and its draw slot, level 1 first), which the culling
// draws at a node's designated level.
struct NodeRasterPart {
  std::uint32_t mesh = 0;  // into `SceneGeometry::meshes`
  std::uint32_t category = 0;
  bool cut_out = false;  // of the alpha-tested stage: its material's alpha test decides its texels
  std::uint32_t index_count = 0;
  std::uint32_t first_index = 0;  // into the mesh's indices
  std::int32_t vertex_offset = 0;
  std::uint32_t draw_slot = 0;
  std::vector<std::array<std::uint32_t, 4>> coarser_levels{};
};

// `part` as the culling draws it at level `lod`: the part's range of that
// level when the mesh has it, else the first level's.
inline NodeRasterPart part_at_level(const NodeRasterPart& part, std::uint32_t lod) {
  if (lod == 0 || lod > part.coarser_levels.size()) return part;
  const auto& [byte_offset, index_count, first_vertex, slot] = part.coarser_levels[lod - 1];
  return {part.mesh,
          part.category,
          part.cut_out,
          index_count,
          byte_offset / 4,
          static_cast<std::int32_t>(first_vertex),
          slot,
          {}};
}

// Per node slot, the parts of the raster stages `stages` that the raster
// world's lists hold for it, as the GPU-driven culling reads them: only
// entries with indices in the monolith, and only meshes `geometry` holds.
inline std::map<std::uint32_t, std::vector<NodeRasterPart>> raster_parts_by_node(
    const SceneGeometry& geometry, const tavik_scene_runtime::raster_world::RasterWorld& raster,
    std::span<const tavik_scene_runtime::raster_world::RasterStage> stages) {
  std::map<const tavik_model_streamer::mesh::MeshBuffers*, std::uint32_t> mesh_of;
  for (std::uint32_t m = 0; m < geometry.meshes.size(); ++m) mesh_of.emplace(&geometry.meshes[m].streamed->buffers, m);
  std::map<std::uint32_t, std::vector<NodeRasterPart>> parts;
  for (const tavik_scene_runtime::raster_world::RasterEntry& entry : raster.entries()) {
    if (!entry.monolith_index_offset) continue;
    for (const tavik_scene_runtime::raster_world::RasterGroup& group : entry.groups) {
      if (std::ranges::find(stages, static_cast<tavik_scene_runtime::raster_world::RasterStage>(group.stage)) ==
          stages.end()) {
        continue;
      }
      for (const tavik_scene_runtime::raster_world::RasterDraw& draw : group.draws) {
        const auto mesh = mesh_of.find(draw.mesh_buffers.get());
        if (mesh == mesh_of.end()) continue;
        // Within an entry, word 1 is the draw's first place in the entry's node slots.
        const std::uint32_t first = draw.push_constants[1];
        NodeRasterPart part{
            mesh->second,
            group.category,
            group.stage == static_cast<std::uint32_t>(tavik_scene_runtime::raster_world::RasterStage::AlphaTested),
            draw.index_count,
            draw.index_offset / 4,
            static_cast<std::int32_t>(draw.push_constants[2]),
            draw.push_constants[0]};
        // Word 0 is the part's global index; the entry's coarser slots hold the
        // same part of level l at (l - 1) * stride + the part's place in its level.
        const std::uint32_t stride = entry.lod_stride;
        if (stride > 0 && !entry.coarser_slots.empty() && entry.coarser_slots[0][3] >= stride) {
          const std::uint32_t in_level = draw.push_constants[0] - (entry.coarser_slots[0][3] - stride);
          for (std::size_t at = in_level; in_level < stride && at < entry.coarser_slots.size(); at += stride) {
            const auto& slot = entry.coarser_slots[at];
            part.coarser_levels.push_back(slot);
          }
        }
        for (std::uint32_t i = 0; i < draw.instance_count && first + i < entry.node_slots.size(); ++i) {
          parts[entry.node_slots[first + i][0]].push_back(part);
        }
      }
    }
  }
  return parts;
}

// The share of the texels of a `width` × `height` reversed-depth texture
// (one f32 a texel, rows `row_pitch` bytes apart) that hold a surface: depth
// above 0, the far plane the targets are cleared to. Rows past `texels` count
// as empty.
inline double covered_share(std::span<const std::byte> texels, std::size_t row_pitch, std::uint32_t width,
                            std::uint32_t height) {
  if (width == 0 || height == 0) return 0.0;
  std::uint64_t covered = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (row_pitch * y + std::size_t{width} * 4 > texels.size()) break;
    for (std::uint32_t x = 0; x < width; ++x) {
      float depth = 0.0F;
      std::memcpy(&depth, texels.data() + row_pitch * y + std::size_t{x} * 4, 4);
      covered += depth > 0.0F ? 1 : 0;
    }
  }
  return static_cast<double>(covered) / (static_cast<double>(width) * height);
}

// The bits set in `words` (whole 32-bit words; a trailing part is left out).
inline std::uint64_t set_bits(std::span<const std::byte> words) {
  std::uint64_t bits = 0;
  for (std::size_t at = 0; at + 4 <= words.size(); at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, words.data() + at, 4);
    bits += static_cast<std::uint64_t>(std::popcount(word));
  }
  return bits;
}

// A read-back buffer of `device` of `bytes`, filled by the copy `copy`
// records into it, submitted and waited for.
template <class Copy>
std::shared_ptr<tavik_render_backend_api::Buffer> copied_back(tavik_render_backend_api::Device& device,
                                                              std::uint64_t bytes, const Copy& copy) {
  namespace api = tavik_render_backend_api;
  auto target = device.create_buffer("Peer read-back", bytes, {.location = api::MemoryLocation::GpuToCpu});
  auto queue = device.graphics_queue();
  auto commands = queue->create_command_buffer();
  auto dma = commands->begin_dma();
  copy(*dma, target);
  dma->mark_buffer_for_readback(target);
  commands->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(commands));
  queue->submit(std::move(list), {})->wait();
  return target;
}

// What a GPU buffer of `device` holds, copied back and waited for; empty
// when it could not be read.
inline std::vector<std::byte> read_buffer(tavik_render_backend_api::Device& device,
                                          const std::shared_ptr<tavik_render_backend_api::Buffer>& source) {
  if (source == nullptr || source->size_in_bytes() == 0) return {};
  const auto target = copied_back(device, source->size_in_bytes(),
                                  [&](auto& dma, const auto& into) { dma.copy_buffer_to_buffer(source, into); });
  const auto bytes = target->readback_contents();
  if (!bytes) return {};
  return {bytes->begin(), bytes->end()};
}

// Places every instance of `geometry` as the engine draws and culls it: by
// the world transform the GPU holds for its slot (`transforms`, 64 bytes a
// slot, four columns of four f32), which node animations write on the GPU;
// an instance whose slot the buffer does not reach keeps its `hierarchy`
// placement (the hierarchy's own copy, one per instance). Returns how many
// instances the GPU puts elsewhere than the hierarchy does.
inline std::uint64_t place_by_gpu_transforms(SceneGeometry& geometry, std::span<const SceneInstance> hierarchy,
                                             std::span<const std::byte> transforms) {
  std::uint64_t moved = 0;
  for (std::size_t i = 0; i < geometry.instances.size() && i < hierarchy.size(); ++i) {
    SceneInstance& instance = geometry.instances[i];
    instance.world_from_local = hierarchy[i].world_from_local;
    if ((std::size_t{instance.slot} + 1) * 64 > transforms.size()) continue;
    std::memcpy(&instance.world_from_local[0][0], transforms.data() + std::size_t{instance.slot} * 64, 64);
    moved += instance.world_from_local != hierarchy[i].world_from_local ? 1 : 0;
  }
  return moved;
}

// The box the engine culls `instance` by and designates its level by: its
// node's box as the GPU holds it, else its mesh's.
inline LocalBox instance_box(const SceneGeometry& geometry, const SceneInstance& instance) {
  if (instance.node_box) return *instance.node_box;
  const auto& box = geometry.meshes[instance.mesh].streamed->bounding_box;
  return {{box.min[0], box.min[1], box.min[2]}, {box.max[0], box.max[1], box.max[2]}};
}

// Gives every instance of `geometry` the box the GPU holds for its node slot
// (`boxes`, 24 bytes a slot: the lowest corner, then the highest, three f32
// each), which can reach past its mesh's; an instance whose slot the buffer
// does not reach keeps its mesh's.
inline void take_node_boxes(SceneGeometry& geometry, std::span<const std::byte> boxes) {
  for (SceneInstance& instance : geometry.instances) {
    instance.node_box.reset();
    if ((std::size_t{instance.slot} + 1) * 24 > boxes.size()) continue;
    LocalBox& box = instance.node_box.emplace();
    std::memcpy(box.min.data(), boxes.data() + std::size_t{instance.slot} * 24, 12);
    std::memcpy(box.max.data(), boxes.data() + std::size_t{instance.slot} * 24 + 12, 12);
  }
}

// The instances of a top level's instance records (64 bytes each, the
// bottom level's address in the last eight) that name a bottom level: an
// instance without one is inactive and traces as nothing.
inline std::uint64_t active_instances(std::span<const std::byte> records) {
  std::uint64_t active = 0;
  for (std::size_t at = 0; at + 64 <= records.size(); at += 64) {
    std::uint64_t reference = 0;
    std::memcpy(&reference, records.data() + at + 56, 8);
    active += reference != 0 ? 1 : 0;
  }
  return active;
}

// The camera as the world's level-of-detail selection sees it.
inline tavik_scene_runtime::world::LodConstants lod_constants_of(const tavik_camera::Camera& camera) {
  const float vertical = glm::radians(camera.vertical_fov_degrees);
  const float horizontal = 2.0F * std::atan(camera.aspect_ratio * std::tan(vertical / 2.0F));
  const glm::vec4 eye = camera.current.position;
  return tavik_scene_runtime::world::lod_constants({1, horizontal, vertical, {eye.x, eye.y, eye.z}});
}

// The level of detail the engine's kernel designates for `instance`. A mesh
// stores per level the size below which the next level is taken; the rule
// reads per level the size from which that level is taken (0 for the first),
// as the world's level-of-detail table gives the kernel.
inline std::uint32_t designated_lod(const SceneGeometry& geometry, const SceneInstance& instance,
                                    const tavik_scene_runtime::world::LodConstants& constants) {
  const auto& mesh = *geometry.meshes[instance.mesh].streamed;
  const LocalBox box = instance_box(geometry, instance);
  const auto levels = static_cast<std::uint32_t>(mesh.num_mesh_parts_per_lod.size());
  const std::vector<std::uint32_t> table = tavik_scene_runtime_api::build_lod_table(
      mesh.lod_activation_screen_sizes, mesh.num_mesh_parts_per_lod, levels, 0, 0);
  std::vector<float> activation(levels);
  for (std::uint32_t level = 0; level < levels; ++level) activation[level] = std::bit_cast<float>(table[3 + 3 * level]);
  std::array<float, 16> world{};
  std::memcpy(world.data(), glm::value_ptr(instance.world_from_local), sizeof(world));
  return tavik_scene_runtime::world::designated_lod(
      activation, {box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]}, world, constants,
      instance.slot, {});
}

// The indices of `geometry`'s instances along the Morton curve through their
// world boxes' centres (an affine transform takes a box's centre to its
// placed box's centre), the order the world's top level takes them in.
inline std::vector<std::uint32_t> spatial_instance_order(const SceneGeometry& geometry) {
  std::vector<std::array<float, 3>> centres;
  centres.reserve(geometry.instances.size());
  for (const SceneInstance& instance : geometry.instances) {
    const auto& box = geometry.meshes[instance.mesh].streamed->bounding_box;
    const glm::vec4 local{(box.min[0] + box.max[0]) / 2, (box.min[1] + box.max[1]) / 2, (box.min[2] + box.max[2]) / 2,
                          1.0F};
    const glm::vec4 placed = instance.world_from_local * local;
    centres.push_back({placed.x, placed.y, placed.z});
  }
  return tavik_scene_runtime::ray_traced_world::spatial_order(centres);
}

// False only when the instance's box lies wholly outside one plane of the
// reversed-depth, infinite frustum of `world_to_clip` (0 <= z <= w).
inline bool in_frustum(const SceneGeometry& geometry, const SceneInstance& instance, const glm::mat4& world_to_clip) {
  const LocalBox box = instance_box(geometry, instance);
  const glm::mat4 to_clip = world_to_clip * instance.world_from_local;
  std::array<int, 5> outside{};  // x > w, x < -w, y > w, y < -w, z > w (before the near plane)
  for (int corner = 0; corner < 8; ++corner) {
    const glm::vec4 local{(corner & 1) != 0 ? box.max[0] : box.min[0], (corner & 2) != 0 ? box.max[1] : box.min[1],
                          (corner & 4) != 0 ? box.max[2] : box.min[2], 1.0F};
    const glm::vec4 c = to_clip * local;
    outside[0] += c.x > c.w ? 1 : 0;
    outside[1] += c.x < -c.w ? 1 : 0;
    outside[2] += c.y > c.w ? 1 : 0;
    outside[3] += c.y < -c.w ? 1 : 0;
    outside[4] += c.z > c.w ? 1 : 0;
  }
  for (const int count : outside) {
    if (count == 8) return false;
  }
  return true;
}

// The texels a box covers on a reversed-depth target as the occlusion test
// bounds them, columns and rows [lo, hi] (rows from the top), and the box's
// nearest (largest) depth.
struct BoxFootprint {
  glm::ivec2 lo{0}, hi{-1};
  float nearest = 0.0F;
};

// Whether every texel of the footprint holds a surface nearer than the box
// (one f32 a texel, rows `row_pitch` bytes apart): what a depth pyramid of
// full resolution, read at every texel, would hide.
inline bool hidden_at_full_resolution(std::span<const std::byte> depth, std::size_t row_pitch, const BoxFootprint& f) {
  if (f.lo.x > f.hi.x || f.lo.y > f.hi.y) return false;
  for (int y = f.lo.y; y <= f.hi.y; ++y) {
    for (int x = f.lo.x; x <= f.hi.x; ++x) {
      float d = 0.0F;
      const std::size_t at = row_pitch * y + std::size_t(x) * 4;
      if (at + 4 > depth.size()) return false;
      std::memcpy(&d, depth.data() + at, 4);
      if (!(f.nearest < d)) return false;
    }
  }
  return true;
}

// A depth pyramid as the engine builds it from a depth target: level 0 half
// its extent, each texel the farthest (smallest reversed) depth of its 2×2
// footprint in the level above, a level's last row or column also holding an
// odd last one of the level above; from a `width` × `height` target of one
// f32 a texel, rows `row_pitch` bytes apart.
struct CpuPyramid {
  std::vector<glm::ivec2> extents;
  std::vector<std::vector<float>> levels;
  float at(int level, int x, int y) const { return levels[level][std::size_t(y) * extents[level].x + x]; }
};
inline CpuPyramid cpu_pyramid(std::span<const std::byte> depth, std::size_t row_pitch, std::uint32_t width,
                              std::uint32_t height) {
  CpuPyramid p;
  glm::ivec2 source(width, height);
  std::vector<float> above(std::size_t{width} * height, 0.0F);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (row_pitch * y + x * 4 + 4 <= depth.size())
        std::memcpy(&above[y * width + x], depth.data() + row_pitch * y + x * 4, 4);
    }
  }
  while (source.x > 1 || source.y > 1) {
    const glm::ivec2 extent = glm::max(source / 2, glm::ivec2(1));
    std::vector<float> level(std::size_t(extent.x) * extent.y);
    for (int y = 0; y < extent.y; ++y) {
      for (int x = 0; x < extent.x; ++x) {
        float m = 1e30F;
        const int wide = x == extent.x - 1 ? 3 : 2;
        const int high = y == extent.y - 1 ? 3 : 2;
        for (int dy = 0; dy < high; ++dy) {
          for (int dx = 0; dx < wide; ++dx) {
            const int sx = std::min(2 * x + dx, source.x - 1);
            const int sy = std::min(2 * y + dy, source.y - 1);
            m = std::min(m, above[std::size_t(sy) * source.x + sx]);
          }
        }
        level[std::size_t(y) * extent.x + x] = m;
      }
    }
    p.extents.push_back(extent);
    p.levels.push_back(level);
    above = std::move(level);
    source = extent;
  }
  return p;
}
// Whether the engine's occlusion test (depth_pyramid_test.glsl) hides the
// box of footprint `f` on pyramid `p`: the finest level at which the
// footprint spans at most `kPyramidReadsPerAxis` texels each way, every one
// of them nearer than the box; a texel past a level's last is read there.
// Where those do not hide it, the culling looks again at the finest level
// spanning at most `kPyramidFineReadsPerAxis` texels each way.
inline constexpr int kPyramidReadsPerAxis = 4;
inline constexpr int kPyramidFineReadsPerAxis = 16;
// The finest level of `p` at which `f` spans at most `reads` texels each
// way, or -1.
inline int cpu_pyramid_level(const CpuPyramid& p, const BoxFootprint& f, int reads) {
  const glm::ivec2 first = f.lo / 2, last = f.hi / 2;
  for (int level = 0; level < int(p.levels.size()); ++level) {
    const glm::ivec2 a = glm::min(first >> level, p.extents[level] - 1);
    const glm::ivec2 b = glm::min(last >> level, p.extents[level] - 1);
    if (b.x - a.x < reads && b.y - a.y < reads) return level;
  }
  return -1;
}
// Whether every texel of `f` at `level` lies nearer than the box.
inline bool cpu_pyramid_level_hides(const CpuPyramid& p, const BoxFootprint& f, int level) {
  if (level < 0) return false;
  const glm::ivec2 a = glm::min((f.lo / 2) >> level, p.extents[level] - 1);
  const glm::ivec2 b = glm::min((f.hi / 2) >> level, p.extents[level] - 1);
  for (int y = a.y; y <= b.y; ++y) {
    for (int x = a.x; x <= b.x; ++x) {
      if (!(f.nearest < p.at(level, x, y))) return false;
    }
  }
  return true;
}
inline bool cpu_pyramid_hides(const CpuPyramid& p, const BoxFootprint& f) {
  if (f.lo.x > f.hi.x || f.lo.y > f.hi.y) return false;
  const int coarse = cpu_pyramid_level(p, f, kPyramidReadsPerAxis);
  if (cpu_pyramid_level_hides(p, f, coarse)) return true;
  const int fine = cpu_pyramid_level(p, f, kPyramidFineReadsPerAxis);
  return fine < coarse && cpu_pyramid_level_hides(p, f, fine);
}

// What the cut-out test of a material slot reads from the layered material
// model's records (68 bytes a slot): its top layer's colour map (a texture
// reference: the bindless index, bit 23 set for a virtual map), that layer's
// alpha factor and the slot's alpha cutoff, quantised as stored. None past
// the records' end.
struct CutOutMaterial {
  std::optional<std::uint32_t> map;  // none without a colour map: the factor alone decides
  float alpha_factor = 1.0F;
  float alpha_cutoff = 0.0F;
  bool virtual_map() const { return map && (*map & 0x800000U) != 0; }
};
inline constexpr std::size_t kLayeredMaterialRecordBytes = 68;
inline std::optional<CutOutMaterial> cut_out_material(std::span<const std::byte> records, std::uint32_t slot) {
  const std::size_t at = std::size_t{slot} * kLayeredMaterialRecordBytes;
  if (at + kLayeredMaterialRecordBytes > records.size()) return std::nullopt;
  const auto word = [&](std::size_t offset) {
    std::uint32_t w = 0;
    std::memcpy(&w, records.data() + at + offset, 4);
    return w;
  };
  CutOutMaterial material;
  material.alpha_cutoff = static_cast<float>(word(12) & 0xFFU) / 256.0F;
  const std::uint32_t colour = word(20);
  if ((colour & 0x80000000U) != 0) material.map = colour & 0xFFFFFFU;
  material.alpha_factor = static_cast<float>((word(24) >> 18) & 0xFFU) / 255.0F;
  return material;
}

// Level 0 of a GPU texture of `device` as read back (rows of blocks
// `row_pitch` bytes apart, as the engine's copies lay them out); empty when it
// could not be read.
struct TextureLevel {
  std::vector<std::byte> bytes;
  std::uint64_t row_pitch = 0;
};
inline TextureLevel read_texture_level0(tavik_render_backend_api::Device& device,
                                        const std::shared_ptr<tavik_render_backend_api::Texture>& source) {
  if (source == nullptr) return {};
  const tavik_render_backend_api::TextureCreateDesc& desc = source->desc();
  const auto target = copied_back(device, desc.size_in_bytes(),
                                  [&](auto& dma, const auto& into) { dma.copy_texture_to_buffer(source, into); });
  const auto bytes = target->readback_contents();
  const std::uint64_t level_bytes = desc.mip_level_size_in_bytes(0);
  if (!bytes || bytes->size() < level_bytes) return {};
  return {{bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(level_bytes)},
          desc.format.aligned_row_pitch(desc.width)};
}

// How far the nodes a peer's rendering shows, and the texels it covers, lie
// from a frame's, each given as the texels every node owns: the nodes only
// one of them shows and the texels those own there, each side's covered
// texels. They agree within `texel_tolerance` (a share of the frame's
// covered texels) when the texels of the nodes shown by one only are at most
// that share, and so is the difference of their covered texels; and within
// `node_tolerance` when the counts of nodes they show differ by at most that
// share of the frame's. A node that one of them shows at a few texels more
// (a leaf swaying, a sub-texel jitter) weighs little by its texels, and
// another takes its place in the count; nodes a wrong peer hides whole (seen
// only through the gaps of cut-out leaves) change the count.
struct VisibleSetComparison {
  std::uint64_t frame_nodes = 0, peer_nodes = 0;
  std::uint64_t only_frame = 0, only_peer = 0;
  std::uint64_t only_frame_texels = 0, only_peer_texels = 0;
  std::uint64_t frame_texels = 0, peer_texels = 0;
  bool agree(double texel_tolerance, double node_tolerance) const {
    const double apart = static_cast<double>(only_frame_texels + only_peer_texels);
    const double texels = std::abs(static_cast<double>(frame_texels) - static_cast<double>(peer_texels));
    const double bound = texel_tolerance * static_cast<double>(frame_texels);
    const double nodes = std::abs(static_cast<double>(frame_nodes) - static_cast<double>(peer_nodes));
    return apart <= bound && texels <= bound && nodes <= node_tolerance * static_cast<double>(frame_nodes);
  }
};
inline VisibleSetComparison compare_visible_sets(const std::map<std::uint32_t, std::uint64_t>& frame,
                                                 const std::map<std::uint32_t, std::uint64_t>& peer) {
  VisibleSetComparison c{frame.size(), peer.size()};
  for (const auto& [node, texels] : frame) {
    c.frame_texels += texels;
    if (peer.contains(node)) continue;
    ++c.only_frame;
    c.only_frame_texels += texels;
  }
  for (const auto& [node, texels] : peer) {
    c.peer_texels += texels;
    if (frame.contains(node)) continue;
    ++c.only_peer;
    c.only_peer_texels += texels;
  }
  return c;
}

}  // namespace tavik_bench
