#include "geometry.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tavik_foundation/panic.hpp"
#include "tavik_mesh/meshopt_allocator.hpp"
#include "tavik_model_api/cluster_pages.hpp"
#include "tavik_model_api/cluster_ref.hpp"
#include "tavik_model_api/packed_pages.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"

namespace tavik_scene_cook {
namespace {

namespace vg = tavik_virtualized_geometry;

constexpr float kGeometryPi = std::numbers::pi_v<float>;

Vec3 normalized(const Vec3& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length == 0.0f) return {0.0f, 1.0f, 0.0f};
  return {v[0] / length, v[1] / length, v[2] / length};
}

// Rings from pole to pole, `segments` + 1 vertices each so the seam carries
// both texture-coordinate ends. `shape(v, u)` gives position and normal.
template <class Shape>
MeshSurface make_lathe(std::uint32_t rings, std::uint32_t segments, Shape&& shape) {
  MeshSurface surface;
  for (std::uint32_t r = 0; r <= rings; ++r) {
    const float v = static_cast<float>(r) / static_cast<float>(rings);
    for (std::uint32_t s = 0; s <= segments; ++s) {
      const float u = static_cast<float>(s) / static_cast<float>(segments);
      const auto [position, normal] = shape(v, u);
      surface.positions.push_back(position);
      surface.normals.push_back(normal);
      surface.uvs.push_back({u, v});
    }
  }
  const std::uint32_t row = segments + 1;
  for (std::uint32_t r = 0; r < rings; ++r) {
    for (std::uint32_t s = 0; s < segments; ++s) {
      const std::uint32_t a = r * row + s;
      const std::uint32_t b = a + row;
      surface.indices.insert(surface.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return surface;
}

std::uint32_t snorm10(float value) {
  const float clamped = std::clamp(value, -1.0f, 1.0f);
  const auto scaled = static_cast<std::int32_t>(std::lround(clamped * 511.0f));
  return static_cast<std::uint32_t>(scaled) & 0x3FFu;
}

template <class T>
tavik_archive::Block write_plain(tavik_archive::Writer& writer, const std::vector<T>& values) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(values.data());
  return writer.write_bytes(tavik_archive::ByteSpan(data, values.size() * sizeof(T)), values.size());
}

}  // namespace

MeshSurface make_grid(float size, std::uint32_t cells, float (*height)(float x, float z)) {
  MeshSurface surface;
  const float step = size / static_cast<float>(cells);
  const float half = size * 0.5f;
  for (std::uint32_t j = 0; j <= cells; ++j) {
    for (std::uint32_t i = 0; i <= cells; ++i) {
      const float x = static_cast<float>(i) * step - half;
      const float z = static_cast<float>(j) * step - half;
      const float y = height ? height(x, z) : 0.0f;
      surface.positions.push_back({x, y, z});
      if (height) {
        const float dx = height(x + 0.01f, z) - height(x - 0.01f, z);
        const float dz = height(x, z + 0.01f) - height(x, z - 0.01f);
        surface.normals.push_back(normalized({-dx / 0.02f, 1.0f, -dz / 0.02f}));
      } else {
        surface.normals.push_back({0.0f, 1.0f, 0.0f});
      }
      surface.uvs.push_back(
          {static_cast<float>(i) / static_cast<float>(cells), static_cast<float>(j) / static_cast<float>(cells)});
    }
  }
  const std::uint32_t row = cells + 1;
  for (std::uint32_t j = 0; j < cells; ++j) {
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint32_t a = j * row + i;
      const std::uint32_t b = a + row;
      surface.indices.insert(surface.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return surface;
}

MeshSurface make_sphere(float radius, std::uint32_t rings, std::uint32_t segments, float stretch_top) {
  return make_lathe(rings, segments, [&](float v, float u) {
    const float theta = v * kGeometryPi;
    const float phi = u * 2.0f * kGeometryPi;
    const Vec3 direction{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
    const float stretch = direction[1] > 0.0f ? stretch_top : 1.0f;
    const Vec3 position{direction[0] * radius, direction[1] * radius * stretch, direction[2] * radius};
    // The normal of an ellipsoid: the direction scaled by the inverse stretch.
    const Vec3 normal = normalized({direction[0], direction[1] / stretch, direction[2]});
    return std::pair{position, normal};
  });
}

MeshSurface make_arm(float length, float radius, std::uint32_t rings, std::uint32_t segments) {
  MeshSurface surface = make_lathe(rings, segments, [&](float v, float u) {
    const float phi = u * 2.0f * kGeometryPi;
    const Vec3 around{std::cos(phi), 0.0f, std::sin(phi)};
    // Rounded ends: the radius narrows over the first and last tenth.
    const float end = std::min(v, 1.0f - v) * 10.0f;
    const float r = radius * std::sqrt(std::min(1.0f, end * (2.0f - std::min(end, 1.0f))));
    const Vec3 position{around[0] * r, v * length, around[2] * r};
    return std::pair{position, normalized(around)};
  });
  for (const Vec3& position : surface.positions) {
    // Blend from the upper arm (bone 0) to the forearm (bone 1) around the elbow.
    const float t = std::clamp((position[1] / length - 0.4f) / 0.2f, 0.0f, 1.0f);
    surface.joints.push_back({0, 1, 0, 0});
    surface.weights.push_back({1.0f - t, t, 0.0f, 0.0f});
  }
  return surface;
}

std::uint32_t pack_unit_vector(const Vec3& v, float w) {
  const std::uint32_t sign = w < 0.0f ? 3u : 1u;  // -1 and +1 in two's-complement 2 bits
  return snorm10(v[0]) | (snorm10(v[1]) << 10) | (snorm10(v[2]) << 20) | (sign << 30);
}

std::uint32_t pack_bytes(const std::array<std::uint8_t, 4>& bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

std::uint32_t pack_weights(const std::array<float, 4>& weights) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(std::lround(std::clamp(weights[i], 0.0f, 1.0f) * 255.0f));
  }
  return pack_bytes(bytes);
}

LodChain build_lods(const MeshSurface& surface, std::uint32_t max_lods) {
  tavik_mesh::install_meshopt_allocator();
  LodChain chain;
  std::vector<std::uint32_t> level(surface.indices.size());
  meshopt_optimizeVertexCache(level.data(), surface.indices.data(), surface.indices.size(), surface.positions.size());
  float screen_size = 1.0f;
  for (std::uint32_t lod = 0; lod < max_lods && !level.empty(); ++lod) {
    chain.first_index.push_back(static_cast<std::uint32_t>(chain.indices.size()));
    chain.index_count.push_back(static_cast<std::uint32_t>(level.size()));
    chain.screen_sizes.push_back(screen_size);
    chain.indices.insert(chain.indices.end(), level.begin(), level.end());

    const std::size_t target = (level.size() / 6) * 3;
    if (target < 3 * 8) break;
    std::vector<std::uint32_t> next(level.size());
    float error = 0.0f;
    next.resize(meshopt_simplify(next.data(), level.data(), level.size(), surface.positions[0].data(),
                                 surface.positions.size(), sizeof(Vec3), target, 0.05f, 0, &error));
    // Stop where the simplifier can no longer make a real step down.
    if (next.empty() || next.size() * 10 > level.size() * 9) break;
    meshopt_optimizeVertexCache(next.data(), next.data(), next.size(), surface.positions.size());
    level = std::move(next);
    screen_size *= 0.5f;
  }
  return chain;
}

ClusterBuild build_clusters(const MeshSurface& surface, const std::vector<std::uint32_t>& lod0_indices) {
  constexpr std::size_t kMaxVertices = 64;
  constexpr std::size_t kMaxTriangles = 124;
  tavik_mesh::install_meshopt_allocator();
  const std::size_t bound = meshopt_buildMeshletsBound(lod0_indices.size(), kMaxVertices, kMaxTriangles);
  std::vector<meshopt_Meshlet> meshlets(bound);
  std::vector<std::uint32_t> vertices(bound * kMaxVertices);
  std::vector<std::uint8_t> triangles(bound * kMaxTriangles * 3);
  meshlets.resize(meshopt_buildMeshlets(meshlets.data(), vertices.data(), triangles.data(), lod0_indices.data(),
                                        lod0_indices.size(), surface.positions[0].data(), surface.positions.size(),
                                        sizeof(Vec3), kMaxVertices, kMaxTriangles, 0.25f));
  if (meshlets.empty()) ::tavik_panic("a mesh of the default scene has no clusters");
  const meshopt_Meshlet& last = meshlets.back();
  vertices.resize(last.vertex_offset + last.vertex_count);
  triangles.resize(last.triangle_offset + ((last.triangle_count * 3 + 3) & ~3u));

  const auto count = static_cast<std::uint32_t>(meshlets.size());
  std::vector<meshopt_Bounds> bounds;
  std::vector<vg::ClusterSource> sources;
  for (const meshopt_Meshlet& m : meshlets) {
    const meshopt_Bounds& b = bounds.emplace_back(
        meshopt_computeMeshletBounds(&vertices[m.vertex_offset], &triangles[m.triangle_offset], m.triangle_count,
                                     surface.positions[0].data(), surface.positions.size(), sizeof(Vec3)));
    // Clusters of level 0 carry no simplification error and have no finer group.
    sources.push_back({.first_vertex = m.vertex_offset,
                       .vertex_count = m.vertex_count,
                       .first_triangle_byte = m.triangle_offset,
                       .triangle_count = m.triangle_count,
                       .sphere = {b.center[0], b.center[1], b.center[2], b.radius}});
  }
  // The pages hold positions and triangle words as the cluster kernels read them.
  auto packed = vg::pack_clusters({surface.positions, vertices, triangles, sources});
  if (!packed) TAVIK_PANIC("a mesh of the default scene does not pack: {}", format_as(packed.error()));
  const std::uint32_t groups = packed->page_count;

  std::vector<tavik_model_api::ClusterRecord> records;
  std::vector<std::array<std::uint8_t, 72>> clusters_meta;
  std::vector<std::uint32_t> cluster_refs;
  std::vector<std::array<std::uint32_t, 3>> leaves;
  std::uint32_t slot = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const meshopt_Meshlet& m = meshlets[i];
    const meshopt_Bounds& b = bounds[i];
    const std::uint32_t* desc = &packed->descs[std::size_t{i} * vg::kClusterDescWords];
    // A reference names the data page the cluster lies in and its place among the page's clusters.
    const std::uint32_t page = desc[0];
    slot = i > 0 && page == packed->descs[std::size_t{i - 1} * vg::kClusterDescWords] ? slot + 1 : 0;
    const tavik_model_api::ClusterRef ref = tavik_model_api::make_cluster_ref(page, slot);

    tavik_model_api::ClusterRecord record;
    record.cluster_ref = ref;
    const float sphere[4] = {b.center[0], b.center[1], b.center[2], b.radius};
    std::memcpy(record.bounds.data(), sphere, sizeof(sphere));
    record.error = 0;
    record.group = page;
    record.child_group = tavik_model_api::kNoChildGroup;
    records.push_back(record);

    // Leading word: vertex count, then triangle count; centre; radius and error; cone; and where the
    // cluster lies: page within the mesh, byte offset, counts and level as its descriptor's first words.
    std::array<std::uint8_t, 72> cluster{};
    const std::uint32_t leading = m.vertex_count | (m.triangle_count << 8);
    std::memcpy(&cluster[0], &leading, 4);
    std::memcpy(&cluster[4], b.center, 12);
    std::memcpy(&cluster[16], &b.radius, 4);
    const float cone[8] = {b.cone_apex[0], b.cone_apex[1], b.cone_apex[2], b.cone_cutoff,
                           b.cone_axis[0], b.cone_axis[1], b.cone_axis[2], 0.0f};
    std::memcpy(&cluster[24], cone, sizeof(cone));
    std::memcpy(&cluster[56], desc, 16);
    clusters_meta.push_back(cluster);
    cluster_refs.push_back(ref);
    leaves.push_back({i, page, ref});
  }
  // The runtime's packing rule: each group one slot run in one page. Checked
  // here so a scene that breaks it is never stored.
  const tavik_model_api::ClusterGroupTable table = tavik_model_api::ClusterGroupTable::build(records);
  if (table.group_count() != groups) ::tavik_panic("cluster groups of the default scene do not match pages");

  std::vector<std::uint32_t> roots(groups);
  for (std::uint32_t g = 0; g < groups; ++g) roots[g] = g;
  const std::vector<std::uint32_t> child_offsets(groups + 1, 0);

  ClusterBuild build;
  build.cluster_count = count;
  build.page_count = groups;
  {
    tavik_archive::Writer writer;
    const tavik_archive::Block blocks[] = {
        write_plain(writer, roots),         write_plain(writer, roots),
        write_plain(writer, clusters_meta), write_plain(writer, cluster_refs),
        write_plain(writer, leaves),        write_plain(writer, std::vector<std::uint32_t>{}),
        write_plain(writer, child_offsets)};
    tavik_archive::Record root(writer, 128);
    root.put_u32(0, count);
    root.put_u32(4, groups);
    root.put_u32(8, groups);
    for (std::size_t i = 0; i < 7; ++i) root.put_list(12 + 16 * i, blocks[i]);
    root.put_u32(124, static_cast<std::uint32_t>(kMaxTriangles));
    root.commit();
    build.metadata = std::move(writer).finish();
  }
  {
    std::vector<std::uint8_t> record_bytes;
    for (const tavik_model_api::ClusterRecord& r : records) {
      std::array<std::uint8_t, tavik_model_api::kClusterPageRecordSize> bytes{};
      std::memcpy(&bytes[0], &r.cluster_ref, 4);
      std::memcpy(&bytes[4], r.bounds.data(), 16);
      std::memcpy(&bytes[20], &r.error, 2);
      std::memcpy(&bytes[22], &r.group, 4);
      std::memcpy(&bytes[26], &r.child_group, 4);
      record_bytes.insert(record_bytes.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint32_t> no_children;
    build.pages = tavik_model_api::write_cluster_pages(
        {.records = record_bytes,
         .child_offsets = child_offsets,
         .children = no_children,
         .descs = packed->descs,
         .pages = {reinterpret_cast<const std::uint8_t*>(packed->pages.data()), packed->pages.size()},
         .page_count = groups,
         .cluster_count = count});
  }
  return build;
}

}  // namespace tavik_scene_cook
