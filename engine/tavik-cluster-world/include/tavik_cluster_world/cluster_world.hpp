#pragma once
// `ClusterWorld`: the GPU-side home of a world's meshlet cluster pages. It
// owns the main cluster page pool, whose pages the residency service streams
// in on demand and evicts, and the two skinned pools that receive whole-mesh
// copies of main-pool pages for skinned instances (one pool for even, one for
// odd frames of the skinned refresh). `flush` runs once per frame: the
// residency service, pending mesh registrations and skinned copies, and the
// page-table uploads. Render thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_cluster_world/cluster_page_residency.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/value_forms.hpp"
#include "tavik_gpu_shared/request_readback.hpp"

namespace tavik_cluster_world {

namespace toggles = tavik_feature_toggles;

// Budget in bytes of "Meshlet Cluster Pool" (`meshlet-cluster-pool-budget-bytes`).
extern constinit const toggles::FeatureToggle<toggles::Usize> kMeshletClusterPoolBudget;  // 176bcfa0628097c6
// Budget in bytes of each skinned pool.
extern constinit const toggles::FeatureToggle<toggles::Usize> kMeshletSkinnedPoolBudget;  // 2935a6196186b7f9
// Purge request: the residency service sets it back to false and purges.
extern constinit const toggles::FeatureToggle<bool> kClusterPagingPurge;  // 40ee556e66908934
// Debug page tracking.
extern constinit const toggles::FeatureToggle<bool> kClusterPageDebugTracking;       // 18797beea06d2a81
extern constinit const toggles::FeatureToggle<bool> kClusterEvictionScan;            // 435834771e3317cd
extern constinit const toggles::FeatureToggle<std::int64_t> kClusterPagingReserved;  // 0038a981d0af6fdf

inline constexpr std::uint32_t kNoFirstPage = 0xFFFFFFFF;

// The buffers the GPU's cluster cut writes its paging feedback into. Pages
// it needs but finds unmapped go to `requests` (one entry each: priority in
// bits 24-31, virtual page in bits 0-23) and are counted in `request_count`
// (word 0 entries written, word 1 demanded; the whole block of 24 words is
// the cut's counters, `CutCounter`); `request_stamps` holds, per
// virtual page, the stamp of the last frame that requested it, so that a page
// is written once a frame; `use_ages` holds, per physical page of the main
// pool, the stamp of the last frame that touched it shifted left by one, bit
// 0 set when it was drawn. The stamp is `use_stamp`, the flush count. With
// `debug_spheres` (the debug-tracking setting) the cut writes the world
// sphere of the cluster behind request entry i to entry i of
// `request_spheres`.
struct ClusterPagingBindings {
  std::shared_ptr<api::Buffer> requests;
  std::shared_ptr<api::Buffer> request_count;
  std::shared_ptr<api::Buffer> request_stamps;
  std::shared_ptr<api::Buffer> use_ages;
  std::shared_ptr<api::Buffer> request_spheres;
  std::uint32_t use_stamp = 0;
  bool debug_spheres = false;
};

inline constexpr std::uint64_t kPageRequestBytes = 65536;
inline constexpr std::uint64_t kPageRequestCountBytes = 96;
inline constexpr std::uint64_t kPageRequestSphereBytes = 262144;

// One cluster of a mesh as the skinned CLAS fill kernel finds it in the
// mesh's pages (a page carries no directory of its clusters): its page
// counted from the mesh's first page, the byte offset of its data in that
// page, its vertex count (bits 0-15) and triangle count (bits 16-31), and its
// reference, mesh-relative when handed in and global in the buffer.
using ClusterLocator = std::array<std::uint32_t, 4>;

// A mesh's "meshlet cluster refs[mesh {}]" buffer (one `ClusterLocator` per
// cluster, references global) and the first page its references are rebased by.
struct MeshClusterRefs {
  std::shared_ptr<api::Buffer> buffer;
  std::uint32_t first_page = kNoFirstPage;
};

struct ClusterFlushResult {
  std::vector<std::uint32_t> meshes;     // got their pages this flush
  std::vector<std::uint32_t> instances;  // skinned instances that got their copies this flush
};

class ClusterWorld {
 public:
  explicit ClusterWorld(api::Device& device);

  // A mesh whose `page_count` stored pages stream from `source`; the first
  // `root_pages` of them are pinned as its root fallback. Pages are assigned
  // at the next flush. A mesh without pages or without a source gets none.
  void add_mesh(std::uint32_t mesh, std::uint32_t page_count, MeshStreamSource source, std::uint32_t root_pages);
  // The same with the pinned pages named (counted from the mesh's first page):
  // the pages its root clusters lie in, wherever they are stored. With
  // `cluster_refs`, the flush that places the mesh also makes its "meshlet
  // cluster refs[mesh {}]" buffer; a reference whose global page passes 24
  // bits then ends the program.
  void add_mesh(std::uint32_t mesh, std::uint32_t page_count, MeshStreamSource source,
                std::vector<std::uint32_t> root_pages, std::vector<ClusterLocator> cluster_refs = {});
  // A skinned instance gets its copies once all its mesh's pages are mapped:
  // while a mesh has skinned instances, its whole range is pinned (from the
  // flush that places it), so the pages stream in without GPU demand and stay.
  // Adding an instance again replaces its earlier entry. The pins go with the
  // mesh's last skinned instance.
  void add_skinned_instance(std::uint32_t instance, std::uint32_t mesh, std::uint32_t page_count);
  void remove_skinned_instance(std::uint32_t instance, std::uint32_t mesh);

  ClusterFlushResult flush(api::Device& device, api::CommandBuffer& command_buffer,
                           tavik_asset_streamer::StorageQueue& queue, const PagingFeedback& feedback,
                           std::uint64_t now_us);
  // The frame's flush: the feedback is what the GPU's cut wrote in earlier
  // frames, taken from the read-backs that have completed (none is waited
  // for), and the flush then asks for read-backs of what the cut wrote since.
  ClusterFlushResult flush(api::Device& device, api::CommandBuffer& command_buffer,
                           tavik_asset_streamer::StorageQueue& queue, std::uint64_t now_us);
  // Absent before the first flush.
  std::optional<ClusterPagingBindings> gpu_bindings() const;

  // (resident, first page): resident when the mesh has pages and all are mapped.
  std::pair<bool, std::uint32_t> mesh_pages_resident(std::uint32_t mesh) const;
  bool pages_resident(std::span<const std::uint32_t> pages) const;
  // Once the mesh is placed and was handed its cluster references.
  std::optional<MeshClusterRefs> mesh_cluster_refs(std::uint32_t mesh) const;
  // Whether every mesh handed in has its pages placed and every root page it
  // pinned is mapped: until then its instances draw nothing at all.
  bool roots_resident() const { return pending_meshes_.empty() && residency_.pin_fetch().empty(); }
  // The skinned copy a frame reads: pool 0 on even frames, pool 1 on odd ones.
  std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint64_t frame) const;

  ClusterPagePool& pool() { return pool_; }
  const ClusterPagePool& pool() const { return pool_; }
  const ClusterPagePool& skinned_pool(std::size_t index) const { return skinned_pools_[index]; }
  const ClusterPageResidency& residency() const { return residency_; }
  std::uint32_t flush_count() const { return residency_.flush_count(); }
  float lod_error_scale() const { return residency_.lod_error_scale(); }

 private:
  struct Mesh {
    std::uint32_t first_page = kNoFirstPage;
    std::uint32_t page_count = 0;
    std::shared_ptr<api::Buffer> cluster_refs;
    std::uint32_t skinned_instances = 0;
    bool skinned_pinned = false;
    bool skinned_pin_refusal_logged = false;
  };
  struct PendingMesh {
    std::uint32_t mesh;
    std::uint32_t page_count;
    MeshStreamSource source;
    std::vector<std::uint32_t> root_pages;
    std::vector<ClusterLocator> cluster_refs;
  };
  struct PendingSkinned {
    std::uint32_t instance;
    std::uint32_t mesh;
    std::uint32_t page_count;
    bool refusal_logged = false;  // a copy the pools cannot take is logged once
  };
  struct SkinnedSlot {
    bool live = false;  // added and not yet removed
    std::uint32_t mesh = 0;
    bool valid = false;  // its copies are made
    std::uint32_t pool0_first = 0;
    std::uint32_t pool1_first = 0;
  };

  bool copy_skinned(api::CommandBuffer& command_buffer, PendingSkinned& entry);
  std::vector<std::uint32_t> mesh_range(std::uint32_t mesh) const;
  void pin_skinned_pages(std::uint32_t mesh);
  PagingFeedback take_feedback();
  void size_feedback_buffers(api::Device& device);
  void request_feedback(api::Device& device, api::CommandBuffer& command_buffer);

  ClusterPagePool pool_;
  std::array<ClusterPagePool, 2> skinned_pools_;
  ClusterPageResidency residency_;
  std::vector<Mesh> meshes_;
  std::vector<PendingMesh> pending_meshes_;
  std::vector<PendingSkinned> pending_skinned_;
  std::vector<SkinnedSlot> skinned_slots_;
  std::shared_ptr<api::Buffer> requests_;
  std::shared_ptr<api::Buffer> request_count_;
  std::shared_ptr<api::Buffer> request_stamps_;
  std::shared_ptr<api::Buffer> use_ages_;
  std::shared_ptr<api::Buffer> request_spheres_;
  tavik_gpu_shared::request_readback::ReadbackRing requests_ring_{"cluster page requests"};
  tavik_gpu_shared::request_readback::ReadbackRing count_ring_{"cluster page request count"};
  tavik_gpu_shared::request_readback::ReadbackRing use_ages_ring_{"cluster page use ages"};
  tavik_gpu_shared::request_readback::ReadbackRing spheres_ring_{"cluster page request spheres"};
};

}  // namespace tavik_cluster_world
