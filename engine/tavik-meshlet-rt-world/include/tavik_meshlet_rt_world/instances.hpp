#pragma once
// The meshlet ray-traced world's instance bookkeeping around the TLAS update:
// instances added and removed as nodes with meshlet meshes come and go, and
// the instances of meshes whose CLASes were published queued again, so that
// the TLAS update stages them or re-points them at the new structures.
// Render thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "tavik_meshlet_rt_world/skinned_refresh.hpp"
#include "tavik_meshlet_rt_world/static_staging.hpp"

namespace tavik_meshlet_rt_world {

struct InstanceEntry {
  std::uint64_t node = 0;
  std::uint32_t instance = 0;
};

// What adding and re-queuing instances ask of the CLAS composer and the asset database.
class InstanceComposer {
 public:
  virtual ~InstanceComposer() = default;
  virtual void register_mesh(std::uint32_t mesh) = 0;
  // The streamed mesh's category value; none while the mesh composer does not
  // know the mesh or its asset is not loaded.
  virtual std::optional<std::uint32_t> mesh_category(std::uint32_t mesh) const = 0;
  virtual bool has_published_clusters(std::uint32_t mesh) const = 0;
  virtual std::vector<std::uint64_t> take_published_meshes() = 0;
  virtual std::vector<std::uint64_t> take_tier_refs_changed() = 0;
};

// A cluster-BLAS input buffer released once frame `frame` has retired.
struct DeferredInputRelease {
  std::uint64_t buffer = 0;
  std::uint64_t frame = 0;
  bool operator==(const DeferredInputRelease&) const = default;
};

struct MeshletInstanceBook {
  SkinnedRefreshState refresh;  // the instances, the skinned set and tables, the change flags
  std::map<std::uint32_t, std::vector<std::uint32_t>> mesh_instances;
  std::set<std::uint32_t> pending_static;
  std::vector<std::uint32_t> pending_meshes;
  std::vector<DeferredInputRelease> deferred_releases;
  std::uint64_t frame_index = 0;
  RetainedStaticStaging staging;
};

// The TLAS instance mask of a category value (taken modulo 8): 1, 2, 4, 8, 1
// for 0 to 4. The other values have no mask of their own and take 1, as do
// meshes without a category: a mask of 0 would hide the instance from every ray.
std::uint8_t instance_mask(std::optional<std::uint32_t> category);

void add_instances(MeshletInstanceBook& book, std::span<const InstanceEntry> entries, std::uint32_t mesh,
                   MeshletInstanceState state, InstanceComposer& composer);
void remove_instance(MeshletInstanceBook& book, std::uint32_t instance);
void patch_published_clas(MeshletInstanceBook& book, InstanceComposer& composer);

}  // namespace tavik_meshlet_rt_world
