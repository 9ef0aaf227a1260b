#pragma once
// Level-of-detail tier plans of meshlet meshes for cluster acceleration
// structures. A mesh's clusters form a level-of-detail graph; a plan cuts it at
// up to sixteen power-of-two error thresholds (tiers, finest first) and records,
// per tier, the cut clusters, their count per level and the mesh-relative pages
// holding them. Plans are computed once per mesh, on the render thread, and are
// immutable afterwards; the only GPU objects they hold are the streamed
// buffers of a mesh's opacity micromaps.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavik_render_backend_api/opacity_micromap.hpp"

namespace tavik_clas_composer {

namespace api = tavik_render_backend_api;

inline constexpr std::uint32_t kMaxTiers = 16;

// One cluster of the mesh's level-of-detail graph, as the plan reads it.
struct ClusterNode {
  std::array<float, 3> center{};
  float radius = 0.0f;
  float error = 0.0f;  // widened from the record's 16-bit float
  std::uint8_t level = 0;
  std::uint32_t cluster_ref = 0;  // mesh-relative: page << 8 | cluster in page
  std::vector<std::uint32_t> children;
};

// What a CLAS build needs of one cluster.
struct ClusterBuildInfo {
  std::uint32_t vertex_count = 0;
  std::uint32_t index_count = 0;
  std::uint32_t cluster_ref = 0;
  std::uint32_t cluster_flags = 0;
  // Byte offset of the cluster's data (positions, then one word per
  // triangle) in its page: word 1 of the cluster's descriptor.
  std::uint32_t page_offset = 0;
  bool operator==(const ClusterBuildInfo&) const = default;
};

struct Sphere {
  std::array<float, 3> center{};
  float radius = 0.0f;
};

struct TierCut {
  std::vector<std::uint32_t> cut;     // cluster indices, ascending
  std::vector<std::uint32_t> levels;  // count of cut clusters per cluster level
  std::vector<std::uint32_t> pages;   // mesh-relative pages, ascending, unique
};

// A mesh's opacity micromaps, as streamed: what the micromap array is built
// from, and the micromap index buffer its clusters' triangles read through.
struct ClusterMicromaps {
  api::OpacityMicromapInputDesc input;  // usage counts, packed opacity data, per-micromap descriptors
  std::shared_ptr<api::Buffer> index_buffer;
  // Per plan cluster, where its triangles' micromap indices start, in
  // indices; empty when every cluster starts at the first.
  std::vector<std::uint32_t> index_offsets;
  std::uint32_t index_format = 0;  // 0, 1, 2, 3: 32-, 16-, 8-bit indices, none
};

// Bytes of one micromap index for `ClusterMicromaps::index_format` 0 to 3 (0 beyond).
constexpr std::uint32_t micromap_index_size(std::uint32_t index_format) {
  constexpr std::uint32_t kSizes[] = {4, 2, 1, 0};
  return index_format < 4 ? kSizes[index_format] : 0;
}

struct ClasTierPlan {
  std::vector<ClusterBuildInfo> clusters;
  std::shared_ptr<const ClusterMicromaps> micromaps;  // null without opacity micromaps
  std::optional<std::vector<TierCut>> tiers;          // absent without a usable error range
  std::int32_t finest_exponent = 0;                   // tier t cuts at 2^(finest_exponent + t)
  Sphere root_sphere;
  Sphere bounds;
  bool skinned = false;

  std::uint32_t cluster_count() const { return static_cast<std::uint32_t>(clusters.size()); }
  std::uint32_t tier_count() const { return tiers ? static_cast<std::uint32_t>(tiers->size()) : 0; }
};

// The exponents of the finest and coarsest thresholds for qualifying errors in
// [e_min, e_max]: lo = floor(log2(e_min)) - 1, hi = ceil(log2(e_max)), with at
// most sixteen tiers (lo >= hi - 15).
struct ExponentRange {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
};
ExponentRange tier_exponent_range(float e_min, float e_max);

// The cut of the graph at `threshold`: from the roots, a cluster is taken when
// its error is at most the threshold or it has no finer level, else its
// children are visited. Each cluster is visited once.
std::vector<std::uint32_t> cut_at(std::span<const ClusterNode> clusters, std::span<const std::uint32_t> roots,
                                  float threshold);

// The tier plan of a mesh (`name` only for the debug messages).
ClasTierPlan plan_tiers(std::span<const ClusterNode> clusters, std::span<const std::uint32_t> roots,
                        std::span<const ClusterBuildInfo> build_infos, bool skinned, std::string_view name);

// First triangle of each cluster: exclusive prefix sum of index_count / 3.
std::vector<std::uint32_t> cluster_triangle_offsets(std::span<const ClusterBuildInfo> clusters);

}  // namespace tavik_clas_composer
