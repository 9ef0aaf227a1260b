#pragma once
// The sizing of the CDF hierarchy over emissive triangles and of the
// mesh-light CDF that feeds it. The CPU never reads GPU counts: every buffer
// of a frame's hierarchy is sized here from upper bounds (the cluster size N
// and the triangle count t), and the GPU sizes each CDF's work through its
// indirect arguments. The pass list of one build is described once
// (`cdf_hierarchy_passes`) so that its names, pipelines and dispatches can be
// checked without a device.
//
// Pure functions; `max_triangles_per_cdf` reads its toggle under the toggle's
// lock and may be called from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_light_sampling {

// 5739b20f02888700, retail 1000000: N, the most triangles one leaf CDF covers.
extern constinit const tavik_feature_toggles::FeatureToggle<tavik_feature_toggles::Usize> kMaxTrianglesPerCdf;

inline constexpr std::size_t kDefaultMaxTrianglesPerCdf = 1000000;
// Both the leaf trees and the mesh-light tree reduce 32 entries per group.
inline constexpr std::uint32_t kCdfWaveSize = 32;
// The size of one triangle light (cdf_hierarchy.glsl): corner, edges,
// luminance and radiance.
inline constexpr std::uint64_t kTriangleLightBytes = 32;

// N from its toggle. A 0 sizes nothing (ceil(t / 0)), so it acts as the
// default and is reported once per run.
std::size_t max_triangles_per_cdf();

// The three u32 of the "CDF Hierarchy Constants Buffer", written by the GPU.
struct CdfHierarchyConstants {
  std::uint32_t _max_triangles_per_cdf = 0;
  std::uint32_t _num_triangles = 0;
  std::uint32_t _cdf_count = 0;
  friend bool operator==(const CdfHierarchyConstants&, const CdfHierarchyConstants&) = default;
};
static_assert(sizeof(CdfHierarchyConstants) == 12);

// One mesh light: a mesh part placed at a node.
struct GeometryInstanceIndices {
  std::uint32_t mesh_part_index = 0;
  std::uint32_t node_index = 0;
  friend bool operator==(const GeometryInstanceIndices&, const GeometryInstanceIndices&) = default;
};
static_assert(sizeof(GeometryInstanceIndices) == 8);

struct IndirectDispatchArgs {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  friend bool operator==(const IndirectDispatchArgs&, const IndirectDispatchArgs&) = default;
};
static_assert(sizeof(IndirectDispatchArgs) == 12);

struct CdfHierarchySizes {
  std::uint64_t max_triangles_per_cdf = 0;  // N
  std::uint64_t num_triangles = 0;          // t
  std::uint64_t leaf_cdf_count = 0;         // u = ceil(t / N)
  std::uint64_t cdf_count = 0;              // C: u + 1 with a top CDF when u >= 2, else 1
  std::uint32_t groups = 0;                 // g0 = ceil(N / 32)
  std::uint32_t levels = 0;                 // K
  std::uint64_t tree_words = 0;             // Wtree, floats per CDF
  std::uint64_t atomic_words = 0;           // Watom, counters per CDF
  friend bool operator==(const CdfHierarchySizes&, const CdfHierarchySizes&) = default;
};

// `max_triangles_per_cdf` must not be 0.
CdfHierarchySizes plan_cdf_hierarchy(std::uint64_t max_triangles_per_cdf, std::uint64_t num_triangles);

// Uploaded to both mesh-light passes.
struct MeshLightCdfConstants {
  std::uint32_t num_mesh_lights = 0;
  std::uint32_t reserved = 0;
  std::uint32_t num_thread_groups = 0;
  std::uint32_t tree_depth = 0;
  std::array<std::uint32_t, 32> level_offsets{};
  friend bool operator==(const MeshLightCdfConstants&, const MeshLightCdfConstants&) = default;
};
static_assert(sizeof(MeshLightCdfConstants) == 144);

struct MeshLightCdfSizes {
  MeshLightCdfConstants constants;
  std::uint32_t atomic_count = 0;  // A
  std::uint32_t tree_words = 0;    // T
  friend bool operator==(const MeshLightCdfSizes&, const MeshLightCdfSizes&) = default;
};

// n mesh lights reduced with fan-out f (the hierarchy passes 32); f must not be 0.
MeshLightCdfSizes plan_mesh_light_cdf(std::uint32_t num_mesh_lights, std::uint32_t fan_out);

// Where the emissive triangles come from in one build.
enum class CdfSource : std::uint8_t {
  Clusters,    // the emissive cluster work list, resolved on the GPU
  MeshLights,  // whole emissive mesh instances through the mesh-light CDF
  Nothing,     // no source: the set-up pass alone, the CDF passes stay out
  // Triangle lights already in a buffer, as the cluster resolve leaves them:
  // the cluster source's passes without the resolve.
  TriangleLights,
};

// One pass of a build as recorded, in order. A pass without a pipeline fills
// its buffer with zeros; an indirect pass reads its group counts from "Per CDF
// indirect args" at `indirect_offset`.
struct CdfPass {
  std::string name;
  std::string_view pipeline;
  std::uint32_t permutation = 0;  // 32 for the cluster source's tree generation
  std::vector<std::uint32_t> push_constants;
  std::array<std::uint32_t, 3> groups{0, 1, 1};
  std::optional<std::uint64_t> indirect_offset;

  static CdfPass fill(std::string name) { return CdfPass{std::move(name), {}, 0, {}, {0, 1, 1}, std::nullopt}; }
  static CdfPass direct(std::string name, std::string_view pipeline, std::uint32_t groups,
                        std::vector<std::uint32_t> push_constants = {}) {
    return CdfPass{std::move(name), pipeline, 0, std::move(push_constants), {groups, 1, 1}, std::nullopt};
  }
  static CdfPass indirect(std::string name, std::string_view pipeline, std::uint32_t permutation,
                          std::vector<std::uint32_t> push_constants, std::uint64_t offset) {
    return CdfPass{std::move(name), pipeline, permutation, std::move(push_constants), {0, 1, 1}, offset};
  }
  friend bool operator==(const CdfPass&, const CdfPass&) = default;
};

struct CdfBuildPlan {
  CdfHierarchySizes sizes;
  CdfSource source = CdfSource::Nothing;
  std::uint32_t num_mesh_lights = 0;  // m for mesh lights; 1 for clusters with triangles
  std::optional<MeshLightCdfSizes> mesh_light_cdf;
  bool runs_cdf_passes = false;
};

// `num_mesh_lights` is capped at N; a mesh-light source with no light is no source.
CdfBuildPlan plan_cdf_build(std::uint64_t max_triangles_per_cdf, std::uint64_t num_triangles, CdfSource source,
                            std::uint32_t num_mesh_lights);

std::vector<CdfPass> cdf_hierarchy_passes(const CdfBuildPlan& plan, std::uint32_t num_work_items);

}  // namespace tavik_light_sampling
