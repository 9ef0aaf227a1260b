#pragma once
// The CPU bookkeeping of meshlet (cluster) rasterization: one record per mesh
// with meshlet data, one record per placed instance of such a mesh, the GPU
// arrays of instance descriptors and skinned root pages indexed by instance
// record, and the counters from which virtualized geometry sizes its passes.
// The cluster world owns the clusters; this world registers meshes and
// instances with it (`ClusterRegistry`) and mirrors the placement it reports
// at each flush. Instance record indices are stable for the world's life: a
// detached key keeps its index and gets it back when attached again.
// Render thread only; the statistics are atomics for readers elsewhere.

#include <tavik_cluster_world/cluster_page_residency.hpp>
#include <tavik_cluster_world/cluster_world.hpp>
#include <tavik_gpu_shared/retained_gpu_array.hpp>
#include <tavik_model_streamer/mesh.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavik_scene_runtime/hierarchy.hpp"

namespace tavik_scene_runtime::meshlet_raster_world {

using hierarchy::MeshKey;
using hierarchy::NodeHandle;
using hierarchy::NodeHandleHash;
using MeshletMeshHandle = std::uint32_t;

inline constexpr std::uint32_t kNoCluster = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoRootPage = 0xFFFFFFFF;
inline constexpr std::uint32_t kLevelBuckets = 32;
// Each GPU array reserves the reservation toggle's value times this many elements.
inline constexpr std::uint64_t kReservationUnit = 8192;

namespace instance_flag {
inline constexpr std::uint32_t kSkinned = 1;
inline constexpr std::uint32_t kWater = 2;
inline constexpr std::uint32_t kCutOut = 4;  // texels tested against the material's alpha
}  // namespace instance_flag

// "meshlet instance descs": one per instance record index.
struct InstanceDesc {
  std::uint32_t node_index = 0;
  MeshletMeshHandle mesh = 0;
  std::uint32_t flags = 0;
  std::uint32_t mesh_database_value = 0;
  std::uint32_t first_cluster = kNoCluster;
  friend constexpr bool operator==(const InstanceDesc&, const InstanceDesc&) = default;
};
static_assert(sizeof(InstanceDesc) == 20);
inline constexpr InstanceDesc kReleasedDesc{0, 0xFFFFFFFF, 0, 0, 0};

struct MeshletWorldError {
  enum class Kind { EmptyMesh, HandleOutOfRange, Limit };
  Kind kind = Kind::EmptyMesh;
  std::string mesh_name;         // EmptyMesh
  MeshletMeshHandle handle = 0;  // HandleOutOfRange
  std::string limit;             // Limit: the refusal as logged
  friend bool operator==(const MeshletWorldError&, const MeshletWorldError&) = default;
};
// "mesh {} is empty — refusing to upload", "mesh handle {} is out of range", or the limit's text.
std::string format_as(const MeshletWorldError& error);

// The skin data a skinned mesh's runtime data carries: the animated copy
// (the mesh database's animated mesh buffers) the animation composer poses
// it through, by which cluster skinning finds the instance's skeleton.
struct MeshletSkinData {
  std::uint32_t animated_mesh = 0;
  friend bool operator==(const MeshletSkinData&, const MeshletSkinData&) = default;
};

// What an attach reads of a mesh: its streamed mesh and its runtime data.
struct MeshletMeshSource {
  MeshKey key;
  std::string name;
  std::uint64_t asset = 0;  // meshes of one asset share their cluster data
  tavik_model_streamer::mesh::MeshType type = tavik_model_streamer::mesh::MeshType::Default;
  bool cut_out = false;  // its first part's material is alpha tested
  bool has_meshlet_data = false;
  std::uint32_t meshlet_count = 0;
  std::uint32_t level_count = 0;
  std::uint32_t skinned_cluster_count = 0;
  std::uint64_t vertex_count = 0;
  std::uint64_t triangle_count = 0;
  bool tangents = false;
  std::uint32_t mesh_database_value = 0;
  bool skinning = false;                             // the mesh is skinned
  std::shared_ptr<const MeshletSkinData> skin_data;  // the runtime data's skin data, if it carries any
  // Its cooked cluster pages, which the cluster world streams on the cut's
  // demand; the pages of `cluster_root_pages` (counted from the mesh's first)
  // stay resident as the mesh's fallback.
  std::uint32_t cluster_page_count = 0;
  std::vector<std::uint32_t> cluster_root_pages;
  tavik_cluster_world::MeshStreamSource cluster_pages;
  // The locators the skinned CLAS batch finds the mesh's traced clusters by.
  std::vector<tavik_cluster_world::ClusterLocator> cluster_refs;
};

// The cluster world's record of a registered mesh.
struct ClusterMeshRecord {
  std::uint32_t first_cluster = kNoCluster;  // until the cluster world places the clusters
  std::uint32_t cluster_count = 0;
  std::uint32_t level_count = 0;
  std::uint32_t mesh_database_value = 0;
};

// The cluster world as this world drives it.
class ClusterRegistry {
 public:
  virtual ~ClusterRegistry() = default;
  // `shares` names the earlier mesh of the same asset whose cluster data it reuses.
  virtual void register_mesh(MeshletMeshHandle handle, const MeshletMeshSource& mesh,
                             std::optional<MeshletMeshHandle> shares) = 0;
  virtual ClusterMeshRecord mesh_record(MeshletMeshHandle handle) const = 0;
  virtual void request_skinned_pages(std::uint32_t instance, MeshletMeshHandle mesh,
                                     std::uint32_t skinned_cluster_count) = 0;
  virtual void release_skinned_pages(std::uint32_t instance) = 0;
  // Where the instance's posed clusters start in the two skinned pools, once allocated.
  virtual std::optional<std::array<std::uint32_t, 2>> skinned_page_offsets(std::uint32_t instance) const = 0;
};

// What a cluster world flush reports.
struct ClusterFlushReport {
  std::vector<MeshletMeshHandle> meshes;  // whose cluster placement changed
  std::vector<std::uint32_t> instances;   // whose skinned pages changed
};

struct MeshletRasterCounters {
  std::array<std::uint32_t, kLevelBuckets> instances_per_level{};
  std::uint32_t flushed_descriptor_count = 0;
  std::uint64_t cluster_total = 0;
  std::uint64_t water_cluster_total = 0;
  std::uint32_t water_instances = 0;
  std::uint32_t attached_instances = 0;
  friend constexpr bool operator==(const MeshletRasterCounters&, const MeshletRasterCounters&) = default;
};

struct MeshletRasterStatistics {
  std::atomic<std::uint64_t> meshes_registered{0};
  std::atomic<std::uint64_t> instance_records_created{0};
  std::atomic<std::uint64_t> meshlets_registered{0};
  std::atomic<std::uint64_t> triangles_registered{0};
};

class MeshletRasterWorld {
 public:
  // The three GPU arrays reserve `reservation_units` x 8192 elements (the
  // reservation toggle's value, read by the caller once).
  explicit MeshletRasterWorld(std::uint32_t reservation_units);

  // Attaches `nodes` as instances of `mesh`; a null mesh (no runtime data or
  // streamed mesh yet) and meshes of other types than Default and Water attach
  // nothing and succeed. A mesh without meshlet data is logged once by name.
  std::expected<void, MeshletWorldError> attach_instances(ClusterRegistry& clusters, std::span<const NodeHandle> nodes,
                                                          const MeshletMeshSource* mesh);
  std::optional<std::uint32_t> instance_index(NodeHandle node) const;
  bool is_attached(std::uint32_t instance) const;
  bool is_skinned(std::uint32_t instance) const;
  // The skin data of an attached skinned instance; null for any other.
  const MeshletSkinData* skin_data(std::uint32_t instance) const;
  // The mesh of an attached instance.
  std::optional<MeshletMeshHandle> mesh_of(std::uint32_t instance) const;
  // Whether the mesh is skinned (it has skinning and its runtime data skin
  // data), whichever of its placements was attached first.
  bool mesh_skinned(MeshletMeshHandle mesh) const { return mesh < meshes_.size() && meshes_[mesh].skinned; }
  void detach_instance(ClusterRegistry& clusters, NodeHandle node);

  // Mirrors what the cluster world's flush reported into the descriptors and
  // skinned root pages; returns the descriptor array length.
  std::uint32_t apply_cluster_flush(const ClusterRegistry& clusters, const ClusterFlushReport& report);
  // Records the copies of the three arrays' changed ranges.
  void upload(tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer);

  // The largest level count among attached instances, at least 1.
  std::uint32_t descend_level_count() const;

  using DescArray = tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<InstanceDesc>;
  using PageArray = tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<std::uint32_t>;
  const DescArray& instance_descs() const { return descs_; }
  const PageArray& skinned_root_pages(std::size_t pool) const { return root_pages_[pool]; }
  const MeshletRasterCounters& counters() const { return counters_; }
  const MeshletRasterStatistics& statistics() const { return statistics_; }
  std::size_t mesh_count() const { return meshes_.size(); }
  // The instance record indices attached to `mesh`, in attach order.
  std::span<const std::uint32_t> mesh_instances(MeshletMeshHandle mesh) const;

 private:
  struct MeshRecord {
    std::string name;
    std::uint32_t skinned_cluster_count = 0;
    bool skinned = false;
    std::vector<std::uint32_t> instances;
  };
  struct InstanceRecord {
    NodeHandle key;
    std::shared_ptr<const MeshletSkinData> skin_data;
    MeshletMeshHandle mesh = 0;
    bool skinned = false;
    std::uint8_t water = 0;  // 2 while detached
  };
  struct Mirror {
    InstanceDesc desc;  // its first four values
    std::uint32_t cluster_count = 0;
    std::uint32_t level_count = 0;
    std::uint8_t water = 0;  // 2 once released
  };
  struct MeshKeyHash {
    std::size_t operator()(MeshKey key) const noexcept { return (std::size_t{key.version} << 32) ^ key.index; }
  };

  MeshletMeshHandle register_mesh(ClusterRegistry& clusters, const MeshletMeshSource& mesh);
  void release_instance(std::uint32_t index);

  std::uint64_t reservation_;
  std::unordered_map<MeshKey, MeshletMeshHandle, MeshKeyHash> mesh_keys_;
  std::unordered_set<std::string> warned_names_;
  std::unordered_map<std::uint64_t, MeshletMeshHandle> assets_;
  std::unordered_map<NodeHandle, std::uint32_t, NodeHandleHash> instances_;
  std::vector<MeshRecord> meshes_;
  std::vector<InstanceRecord> records_;
  std::vector<Mirror> mirror_;
  DescArray descs_;
  std::array<PageArray, 2> root_pages_;
  MeshletRasterCounters counters_;
  MeshletRasterStatistics statistics_;
};

}  // namespace tavik_scene_runtime::meshlet_raster_world
