#pragma once
// Procedural meshes of the default scene and what the cook derives from them:
// packed vertex streams, levels of detail made by simplification, and meshlet
// clusters with their metadata and bulk pages. Deterministic: the same call
// gives the same bytes in every run of a build (no threads, no unordered
// containers, no clocks or random numbers).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavik_archive/archive.hpp"

namespace tavik_scene_cook {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;

// Triangles of one mesh, before packing.
struct MeshSurface {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> indices;
  // Skinned meshes only: up to four bones and weights (summing to 1) per vertex.
  std::vector<std::array<std::uint8_t, 4>> joints;
  std::vector<std::array<float, 4>> weights;
};

// A flat square of `size` metres in the x-z plane, centred on the origin,
// with `cells` x `cells` quads; `height` raises each vertex (terrain).
MeshSurface make_grid(float size, std::uint32_t cells, float (*height)(float x, float z));
// A UV sphere of `radius`, stretched by `stretch_top` above the equator (1: a
// sphere, more: an egg).
MeshSurface make_sphere(float radius, std::uint32_t rings, std::uint32_t segments, float stretch_top);
// A capsule-like arm along +y of `length`, skinned to two bones that meet at
// half its length.
MeshSurface make_arm(float length, float radius, std::uint32_t rings, std::uint32_t segments);

// Unit vectors in 10:10:10:2 signed normalised form (x in the low bits; the
// top two bits hold `w`, +1 or -1, the tangent's handedness).
std::uint32_t pack_unit_vector(const Vec3& v, float w);
// Four bytes, the first in the low bits.
std::uint32_t pack_bytes(const std::array<std::uint8_t, 4>& bytes);
// Four weights in [0, 1] as unsigned normalised bytes.
std::uint32_t pack_weights(const std::array<float, 4>& weights);

// Levels of detail, each about half the triangles of the one before while
// the simplifier stays within its error bound and every island of the mesh
// (a trunk, a branch, a card) keeps at least half its surface, at most
// `max_lods` of them.
struct LodChain {
  std::vector<std::uint32_t> indices;  // every level back to back
  std::vector<std::uint32_t> first_index;
  std::vector<std::uint32_t> index_count;
  // Entry k: the share of the view's solid angle the mesh's bounding sphere
  // covers below which level k + 1 is taken (its deviation from the mesh is
  // then under half a pixel of a 1920 x 1080 view,
  // by the simplifier's estimate); 0 for the last level.
  std::vector<float> screen_sizes;
};
LodChain build_lods(const MeshSurface& surface, std::uint32_t max_lods);

// Meshlet clusters and their level-of-detail tree (cluster_hierarchy.hpp):
// the cluster metadata object's payload and the bulk pages
// (`tavik_model_api/cluster_pages.hpp`): the clusters of every level packed
// into 128 KiB pages as the cluster kernels read them, with their
// descriptors, the group table's records and each group's clusters, a
// group's clusters one slot run in one page. A skinned surface's pages also
// carry each cluster vertex's joints and weights.
struct ClusterBuild {
  tavik_archive::Bytes metadata;
  tavik_archive::Bytes pages;
  std::uint32_t cluster_count = 0;
  std::uint32_t page_count = 0;
  std::uint32_t root_group = 0;
};
ClusterBuild build_clusters(const MeshSurface& surface, const std::vector<std::uint32_t>& lod0_indices);

}  // namespace tavik_scene_cook
