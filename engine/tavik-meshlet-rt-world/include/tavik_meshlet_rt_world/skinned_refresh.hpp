#pragma once
// The per-frame refresh of the meshlet ray-traced world's skinned instances:
// each live skinned instance whose mesh has published CLASes, cluster
// references and a posed copy in this frame's skinned pool gets its tier
// chosen (with the hysteresis of the tier it had last frame) and a skinned
// CLAS request; one skinned CLAS build serves all requests, and its
// per-instance address ranges become the instances' cluster-BLAS inputs. An
// instance without them this frame has no input and is left out of the
// skinned batch. Render thread only.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "tavik_meshlet_rt_world/instance_tier.hpp"

namespace tavik_meshlet_rt_world {

enum class MeshletInstanceState : std::uint8_t { Removed, Static, Skinned };

struct MeshletInstance {
  std::uint64_t node = 0;
  std::uint32_t mesh = 0;
  std::uint8_t mask = 1;
  MeshletInstanceState state = MeshletInstanceState::Removed;
};

// Where an instance's CLAS addresses are: `buffer` names the destination
// address buffer (0: none), `offset` in 8-byte references.
struct SkinnedClusterBlasInput {
  std::uint64_t buffer = 0;
  std::uint32_t offset = 0;
  std::uint32_t cluster_count = 0;
  bool operator==(const SkinnedClusterBlasInput&) const = default;
};

// A mesh's "meshlet cluster refs" buffer (bindless handle) and its first main-pool page.
struct MeshClusterRefs {
  std::uint32_t buffer = 0;
  std::uint32_t first_page = 0;
  bool operator==(const MeshClusterRefs&) const = default;
};

// What the composer knows of a mesh's skinned tiers.
struct SkinnedTierRefs {
  std::uint32_t tier_count = 0;
  std::int32_t base_tier = 0;
  std::array<float, 3> root_center{};
  float root_radius = 0.0f;
};

struct SkinnedClasRequest {
  std::uint32_t has_tier = 0;
  std::uint32_t tier_index = 0;
  MeshClusterRefs cluster_refs;
  std::uint64_t instance = 0;
  std::uint32_t mesh = 0;
  std::uint32_t first_page = 0;  // the instance's first page in this frame's skinned pool
  bool operator==(const SkinnedClasRequest&) const = default;
};

struct SkinnedClasBuilt {
  std::uint64_t instance = 0;
  SkinnedClusterBlasInput input;  // buffer 0: not built
};

// What the world update tells the refresh: the composer, the cluster world and the hierarchy.
class SkinnedRefreshQueries {
 public:
  virtual ~SkinnedRefreshQueries() = default;
  virtual bool has_published_clusters(std::uint32_t mesh) const = 0;
  virtual std::optional<SkinnedTierRefs> skinned_tier_refs(std::uint32_t mesh) const = 0;
  virtual std::optional<MeshClusterRefs> mesh_cluster_refs(std::uint32_t mesh) const = 0;
  virtual std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint64_t frame) const = 0;
  virtual std::array<std::array<float, 4>, 4> world_transform(std::uint64_t node) const = 0;
};

// The queries and the composer's skinned CLAS build.
class SkinnedRefreshSources : public SkinnedRefreshQueries {
 public:
  // Builds the frame's skinned batch in the state of `parity` (the frame counter's).
  virtual std::vector<SkinnedClasBuilt> build_skinned_clas(std::span<const SkinnedClasRequest> requests,
                                                           std::uint32_t parity) = 0;
};

inline constexpr std::uint8_t kChangeInstances = 1u << 0;
inline constexpr std::uint8_t kChangeSkinned = 1u << 2;

struct SkinnedRefreshState {
  std::vector<MeshletInstance> instances;
  std::set<std::uint32_t> skinned_instances;
  std::vector<std::optional<SkinnedClusterBlasInput>> skinned_inputs;  // grown with `instances`
  std::map<std::uint32_t, std::int32_t> skinned_tiers;                 // the last refresh's tier
  std::map<std::uint32_t, std::array<std::uint32_t, 6>> skinned_tier_records;
  std::uint8_t change_flags = 0;
  bool skinned_batch_rebuild = false;
};

// `overrides`: world spheres by instance index (a radius of 0 or less is none).
// Returns whether any skinned instance was refreshed.
bool update_skinned_instances(SkinnedRefreshState& state, SkinnedRefreshSources& sources,
                              const std::optional<TlasLodView>& view, std::span<const WorldSphere> overrides,
                              std::uint64_t frame_counter);

}  // namespace tavik_meshlet_rt_world
