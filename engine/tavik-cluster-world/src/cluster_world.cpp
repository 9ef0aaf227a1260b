/*
 * Brings meshes and skinned instances into paged GPU cluster pools over a series of flushes.
 * Adding queues the work; a flush services residency, gives queued meshes their virtual ranges and
 * root pins, uploads the page table, then copies skinned instances whose mesh is fully mapped into
 * both skinned pools. Readback rings carry page requests, counters and ages from earlier flushes
 * into a later one, where residency takes them in. A mesh has no first page until a flush has
 * placed it, and the query methods report it as not ready until then.
 */
#include "tavik_cluster_world/cluster_world.hpp"

#include <fmt/format.h>
#include <tavik_foundation/log.hpp>
#include <tavik_profiler/scope.hpp>

#include <cstring>
#include <numeric>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_model_api/cluster_ref.hpp"

namespace tavik_cluster_world {

TAVIK_FEATURE_TOGGLE(kMeshletClusterPoolBudget, "176bcfa0628097c6", std::size_t{536870912});
TAVIK_FEATURE_TOGGLE(kMeshletSkinnedPoolBudget, "2935a6196186b7f9", std::size_t{26214400});
TAVIK_FEATURE_TOGGLE(kClusterPagingPurge, "40ee556e66908934", false);
TAVIK_FEATURE_TOGGLE(kClusterPageDebugTracking, "18797beea06d2a81", false);
TAVIK_FEATURE_TOGGLE(kClusterEvictionScan, "435834771e3317cd", true);
TAVIK_FEATURE_TOGGLE(kClusterPagingReserved, "0038a981d0af6fdf", 3000);

namespace {

namespace readback = tavik_gpu_shared::request_readback;

// Every buffer of the world: GPU-only storage.
constexpr api::BufferCreateDesc kFeedbackStorage{.location = api::MemoryLocation::GpuOnly,
                                                 .usage = api::BufferUsage::Storage};

// The zeros are built in host memory first, so a call briefly costs that many bytes on the CPU as
// well.
std::shared_ptr<api::Buffer> zeroed(api::Device& device, const char* name, std::uint64_t bytes) {
  const std::vector<std::byte> zeros(bytes, std::byte{0});
  return device.create_buffer_with_data(name, kFeedbackStorage, zeros);
}

// The mesh's cluster locators with their references rebased onto its first page.
std::shared_ptr<api::Buffer> create_cluster_refs(api::Device& device, std::uint32_t mesh, std::uint32_t first_page,
                                                 std::vector<ClusterLocator> locators) {
  std::vector<tavik_model_api::ClusterRef> local_refs;
  local_refs.reserve(locators.size());
  // Only element 3 of a locator is a reference. It is pulled out, rebased and written back, while
  // the rest of the locator is uploaded as it came.
  for (const ClusterLocator& locator : locators) local_refs.push_back(locator[3]);
  const std::vector<tavik_model_api::ClusterRef> global_refs =
      tavik_model_api::rebase_cluster_refs(local_refs, first_page);
  for (std::size_t i = 0; i < locators.size(); ++i) locators[i][3] = global_refs[i];
  return device.create_buffer_with_data(fmt::format("meshlet cluster refs[mesh {}]", mesh), kFeedbackStorage,
                                        std::as_bytes(std::span(locators)));
}

}  // namespace

// Each skinned pool gets the whole skinned budget, so the pair takes twice the toggle's value. The
// three buffers made here have fixed sizes; the stamps and use ages depend on the pool's tables
// and wait for size_feedback_buffers.
ClusterWorld::ClusterWorld(api::Device& device)
    : pool_(device, kMeshletClusterPoolBudget.get(), "Meshlet Cluster Pool"),
      skinned_pools_{
          ClusterPagePool(device, kMeshletSkinnedPoolBudget.get(), "Meshlet Skinned Cluster Pool 0", PoolKind::Skinned),
          ClusterPagePool(device, kMeshletSkinnedPoolBudget.get(), "Meshlet Skinned Cluster Pool 1",
                          PoolKind::Skinned)},
      residency_(pool_),
      requests_(zeroed(device, "cluster page requests", kPageRequestBytes)),
      request_count_(zeroed(device, "cluster page request count", kPageRequestCountBytes)),
      request_spheres_(zeroed(device, "cluster page request debug spheres", kPageRequestSphereBytes)) {}

void ClusterWorld::add_mesh(std::uint32_t mesh, std::uint32_t page_count, MeshStreamSource source,
                            std::uint32_t root_pages) {
  // The roots are the leading pages, cut to the mesh's size: 8 roots asked of a 3-page mesh give
  // 0, 1, 2.
  std::vector<std::uint32_t> prefix(std::min(root_pages, page_count));
  std::iota(prefix.begin(), prefix.end(), 0u);
  add_mesh(mesh, page_count, std::move(source), std::move(prefix));
}

void ClusterWorld::add_mesh(std::uint32_t mesh, std::uint32_t page_count, MeshStreamSource source,
                            std::vector<std::uint32_t> root_pages, std::vector<ClusterLocator> cluster_refs) {
  // The mesh id is the index. Widening it before the + 1 keeps the largest 32-bit id from wrapping
  // to a size of 0.
  if (meshes_.size() <= mesh) meshes_.resize(std::size_t{mesh} + 1);
  Mesh& entry = meshes_[mesh];
  // Placed again: the skinned instances hold the new range from its placing flush.
  if (entry.skinned_pinned) residency_.unpin_pages(mesh_range(mesh));
  // This overwrites the old range, so the unpin above has to run first, while mesh_range still
  // yields the pages that were pinned. The instance count is carried over, which lets
  // pin_skinned_pages pin the new range for instances that are already live.
  entry = {.first_page = kNoFirstPage,
           .page_count = page_count,
           .cluster_refs = nullptr,
           .skinned_instances = entry.skinned_instances};
  // Without pages or a source the mesh is never queued: it keeps kNoFirstPage, and skinned
  // instances of it go on waiting.
  if (page_count == 0 || !source.cid) return;
  // Roots are mesh-local page numbers and may arrive unsorted, repeated or out of range. With 4
  // pages, {3, 9, 1, 3} becomes {1, 3}; the sort is needed because unique only drops neighbouring
  // duplicates.
  std::erase_if(root_pages, [&](std::uint32_t page) { return page >= page_count; });
  std::sort(root_pages.begin(), root_pages.end());
  root_pages.erase(std::unique(root_pages.begin(), root_pages.end()), root_pages.end());
  pending_meshes_.push_back({mesh, page_count, std::move(source), std::move(root_pages), std::move(cluster_refs)});
}

void ClusterWorld::add_skinned_instance(std::uint32_t instance, std::uint32_t mesh, std::uint32_t page_count) {
  if (skinned_slots_.size() <= instance) skinned_slots_.resize(std::size_t{instance} + 1);
  // A reused instance id first gives up its old copies and its share in the old mesh's count;
  // otherwise that mesh would stay pinned for an instance that no longer uses it.
  if (skinned_slots_[instance].live) remove_skinned_instance(instance, skinned_slots_[instance].mesh);
  if (meshes_.size() <= mesh) meshes_.resize(std::size_t{mesh} + 1);
  skinned_slots_[instance] = {.live = true, .mesh = mesh};
  ++meshes_[mesh].skinned_instances;
  // Does nothing while the mesh is unplaced, so instances may be added ahead of their mesh; flush
  // tries again for each one still pending.
  pin_skinned_pages(mesh);
  pending_skinned_.push_back({instance, mesh, page_count});
}

void ClusterWorld::remove_skinned_instance(std::uint32_t instance, std::uint32_t mesh) {
  // Runs before the early return, so a queued copy is dropped whatever state the slot is in.
  std::erase_if(pending_skinned_, [&](const PendingSkinned& entry) { return entry.instance == instance; });
  if (instance >= skinned_slots_.size() || !skinned_slots_[instance].live) return;
  SkinnedSlot& slot = skinned_slots_[instance];
  // The instance's own mesh, whatever the caller names.
  mesh = slot.mesh;
  Mesh& owner = meshes_[mesh];
  // Only copy_skinned sets valid, after both copies, so an instance still waiting owns no pool
  // pages to give back.
  if (slot.valid) {
    skinned_pools_[0].free_range(slot.pool0_first, owner.page_count);
    skinned_pools_[1].free_range(slot.pool1_first, owner.page_count);
  }
  slot = {};
  // The pin is shared by all instances of the mesh. With two live, removing one leaves the count
  // at 1 and the pin in place; removing the second lifts it.
  if (--owner.skinned_instances == 0 && owner.skinned_pinned) {
    residency_.unpin_pages(mesh_range(mesh));
    owner.skinned_pinned = false;
  }
}

// Needs a placed mesh. Callers ensure this by testing first_page, or skinned_pinned, which is set
// only once a placed range has been pinned. First page 40 with 3 pages gives 40, 41, 42.
std::vector<std::uint32_t> ClusterWorld::mesh_range(std::uint32_t mesh) const {
  std::vector<std::uint32_t> pages(meshes_[mesh].page_count);
  std::iota(pages.begin(), pages.end(), meshes_[mesh].first_page);
  return pages;
}

// The pages stream in at the services after the pin; a refusal (the pin limit)
// is tried again at every flush the instance waits, and the pages then come
// only when the GPU asks for them.
void ClusterWorld::pin_skinned_pages(std::uint32_t mesh) {
  Mesh& entry = meshes_[mesh];
  // Makes repeated calls harmless: every waiting instance calls this at every flush, yet the mesh
  // is pinned once.
  if (entry.skinned_pinned || entry.skinned_instances == 0 || entry.first_page == kNoFirstPage ||
      entry.page_count == 0) {
    return;
  }
  if (residency_.pin_pages(mesh_range(mesh))) {
    entry.skinned_pinned = true;
    return;
  }
  // exchange returns the previous value, so the first refusal logs and later ones leave here.
  if (std::exchange(entry.skinned_pin_refusal_logged, true)) return;
  TAVIK_WARN(kWorldLogTarget,
             "cluster pin refused for the {} pages of skinned mesh {}; its skinned instances wait until the GPU asks "
             "for its pages",
             entry.page_count, mesh);
}

// Expects the mesh's range to be mapped in pool_, which flush tests before calling. False means
// the instance stays queued.
bool ClusterWorld::copy_skinned(api::CommandBuffer& command_buffer, PendingSkinned& entry) {
  const Mesh& mesh = meshes_[entry.mesh];
  // Both copies or neither: a pool that cannot take the mesh leaves the
  // instance pending until pages free up, and says so once, not at every
  // flush it waits.
  if (skinned_pools_[0].free_page_count() < entry.page_count ||
      skinned_pools_[1].free_page_count() < entry.page_count) {
    if (entry.refusal_logged) return false;
    entry.refusal_logged = true;
    TAVIK_WARN(kPoolLogTarget,
               "cluster page pool '{}' overflowed: {} physical pages, mesh needs {} more. Raise the budget or land "
               "demand-paging/eviction.",
               skinned_pools_[skinned_pools_[0].free_page_count() < entry.page_count ? 0 : 1].name(),
               skinned_pools_[0].page_count(), entry.page_count);
    return false;
  }
  const auto first0 = skinned_pools_[0].copy_pages_from(command_buffer, pool_, mesh.first_page, entry.page_count);
  const auto first1 = skinned_pools_[1].copy_pages_from(command_buffer, pool_, mesh.first_page, entry.page_count);
  SkinnedSlot& slot = skinned_slots_[entry.instance];
  // From here skinned_first_page answers for the instance, and removing it frees both ranges.
  slot.valid = true;
  slot.pool0_first = *first0;
  slot.pool1_first = *first1;
  return true;
}

ClusterFlushResult ClusterWorld::flush(api::Device& device, api::CommandBuffer& command_buffer,
                                       tavik_asset_streamer::StorageQueue& queue, const PagingFeedback& feedback,
                                       std::uint64_t now_us) {
  TAVIK_PROFILE_SCOPE("ClusterWorld::flush");
  ClusterFlushResult result;
  if (kClusterPagingPurge.get()) {
    // Cleared before the purge, so setting the toggle purges once rather than at every flush.
    kClusterPagingPurge.set(false);
    residency_.purge();
  }
  // Comes before the placing loop, so a mesh placed below gets its first service at the next
  // flush.
  residency_.service(command_buffer, queue, feedback, now_us);
  for (PendingMesh& pending : std::exchange(pending_meshes_, {})) {
    const std::uint32_t first = pool_.allocate_virtual(pending.page_count);
    residency_.set_mesh_pages(pending.mesh, first, pending.page_count, std::move(pending.source));
    if (!pending.root_pages.empty()) {
      std::vector<std::uint32_t> roots = pending.root_pages;
      // Pins take pool-wide page numbers: with first = 100, roots {0, 2} become {100, 102}.
      for (std::uint32_t& page : roots) page += first;
      if (!residency_.pin_pages(roots)) {
        TAVIK_WARN(kWorldLogTarget,
                   "cluster fallback pin refused for mesh {} ({} pages); its instances can draw nothing while its "
                   "roots are evicted",
                   pending.mesh, roots.size());
      }
    }
    // Publishes the placement. The skinned pin loop below depends on it, so an instance that was
    // waiting for this mesh can pin its pages in the same flush.
    meshes_[pending.mesh].first_page = first;
    if (!pending.cluster_refs.empty()) {
      meshes_[pending.mesh].cluster_refs = create_cluster_refs(device, pending.mesh, first, pending.cluster_refs);
    }
    result.meshes.push_back(pending.mesh);
  }
  for (const PendingSkinned& entry : pending_skinned_) pin_skinned_pages(entry.mesh);
  pool_.upload_page_table(command_buffer, device);
  std::vector<PendingSkinned> waiting;
  for (PendingSkinned& entry : std::exchange(pending_skinned_, {})) {
    // The copy takes the whole mesh, so a single unmapped page keeps the instance waiting.
    // copy_skinned runs only when this holds.
    const bool ready = entry.mesh < meshes_.size() && meshes_[entry.mesh].first_page != kNoFirstPage &&
                       pool_.is_range_mapped(meshes_[entry.mesh].first_page, entry.page_count);
    if (ready && copy_skinned(command_buffer, entry)) {
      result.instances.push_back(entry.instance);
    } else {
      // entry is a reference, so a refusal_logged set by copy_skinned travels into the next flush
      // and keeps the warning from repeating.
      waiting.push_back(entry);
    }
  }
  pending_skinned_ = std::move(waiting);
  // The skinned tables go up after the loop so that they include the ranges copied in this flush.
  skinned_pools_[0].upload_page_table(command_buffer, device);
  skinned_pools_[1].upload_page_table(command_buffer, device);
  return result;
}

PagingFeedback ClusterWorld::take_feedback() {
  PagingFeedback feedback;
  // A request slot and a counter slot are asked for together, so they
  // complete together: each request slot is cut to its own counter's count.
  std::vector<std::uint32_t> written;
  readback::collect_completed(count_ring_, [&](std::span<const std::uint32_t> words) {
    if (words.size() < kCutCounterWords) return;
    CutCounters counters{};
    std::copy_n(words.begin(), kCutCounterWords, counters.begin());
    written.push_back(counters[kRequested]);
    // With several completed slots the last one's counters win, while written keeps a count for
    // each, to be matched with the request slots below.
    feedback.counters = counters;
  });
  std::size_t slot = 0;
  readback::collect_completed(requests_ring_, [&](std::span<const std::uint32_t> words) {
    // A count of 5 keeps the first 5 words; a count larger than the buffer is cut to the words
    // present, and a slot without a counter keeps none.
    const std::size_t count = slot < written.size() ? std::min<std::size_t>(written[slot], words.size()) : 0;
    ++slot;
    feedback.request_slots.emplace_back(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count));
  });
  if (slot != 0) {
    // The ring counts the requests made before this flush's, one a flush:
    // the last slot used was asked for that many flushes before the previous one.
    feedback.readback_age = requests_ring_.last_latency_requests + 1;
    feedback.rb_ms = requests_ring_.last_latency_ms;
  }
  feedback.debug_tracking = kClusterPageDebugTracking.get();
  readback::collect_completed(spheres_ring_, [&](std::span<const std::uint32_t> words) {
    // The test sits inside the callback, so the ring is still collected while tracking is off.
    if (!feedback.debug_tracking) return;
    // A sphere is four words, 16 bytes, so 10 words give 2 spheres and the last 2 words are
    // ignored. Later slots overwrite earlier ones from index 0, and the list only grows.
    if (feedback.spheres.size() < words.size() / 4) feedback.spheres.resize(words.size() / 4);
    for (std::size_t i = 0; i < words.size() / 4; ++i) std::memcpy(feedback.spheres[i].data(), &words[i * 4], 16);
  });
  std::vector<std::uint32_t> ages;
  if (readback::collect_latest(use_ages_ring_, ages)) feedback.use_ages = std::move(ages);
  return feedback;
}

void ClusterWorld::size_feedback_buffers(api::Device& device) {
  // One 32-bit stamp per virtual page: 1000 entries need 4000 bytes. The minimum of one entry
  // avoids an empty buffer. When the table outgrows the buffer, the replacement starts from zero
  // and old stamps are not carried over.
  const std::uint64_t stamps = std::max<std::uint64_t>(pool_.table().entries.size(), 1) * 4;
  if (!request_stamps_ || request_stamps_->size_in_bytes() < stamps) {
    request_stamps_ = zeroed(device, "cluster page request stamps", stamps);
  }
  // Holds one word per physical page, and is created once rather than grown with the virtual
  // table.
  if (!use_ages_)
    use_ages_ = zeroed(device, "cluster page use ages", std::uint64_t{std::max(pool_.page_count(), 1u)} * 4);
}

// Requests and their count are asked for in the same pass, because take_feedback pairs their slots
// by position. size_feedback_buffers has to come first, since it creates use_ages_.
void ClusterWorld::request_feedback(api::Device& device, api::CommandBuffer& command_buffer) {
  auto dma = command_buffer.begin_dma();
  readback::request(requests_ring_, device, *dma, requests_);
  readback::request(count_ring_, device, *dma, request_count_);
  readback::request(use_ages_ring_, device, *dma, use_ages_);
  readback::request(spheres_ring_, device, *dma, request_spheres_);
  command_buffer.end_dma(std::move(dma));
}

// Collects what earlier flushes asked for, runs the flush with it, then asks for new readbacks.
// Sizing comes after the inner flush so that the stamps match the page table as newly placed
// meshes leave it.
ClusterFlushResult ClusterWorld::flush(api::Device& device, api::CommandBuffer& command_buffer,
                                       tavik_asset_streamer::StorageQueue& queue, std::uint64_t now_us) {
  const PagingFeedback feedback = take_feedback();
  ClusterFlushResult result = flush(device, command_buffer, queue, feedback, now_us);
  size_feedback_buffers(device);
  request_feedback(device, command_buffer);
  return result;
}

// Empty until size_feedback_buffers has made both buffers. Fetch the bindings again after a flush,
// as the stamps buffer may have been replaced by a larger one.
std::optional<ClusterPagingBindings> ClusterWorld::gpu_bindings() const {
  if (!request_stamps_ || !use_ages_) return std::nullopt;
  return ClusterPagingBindings{.requests = requests_,
                               .request_count = request_count_,
                               .request_stamps = request_stamps_,
                               .use_ages = use_ages_,
                               .request_spheres = request_spheres_,
                               .use_stamp = residency_.flush_count(),
                               .debug_spheres = kClusterPageDebugTracking.get()};
}

std::pair<bool, std::uint32_t> ClusterWorld::mesh_pages_resident(std::uint32_t mesh) const {
  if (mesh >= meshes_.size()) return {false, kNoFirstPage};
  const Mesh& entry = meshes_[mesh];
  // A mesh with no pages counts as not resident, rather than as trivially complete.
  if (entry.first_page == kNoFirstPage || entry.page_count == 0) return {false, entry.first_page};
  return {pool_.is_range_mapped(entry.first_page, entry.page_count), entry.first_page};
}

// Takes pool-wide page numbers, not mesh-local ones; an empty span gives true.
bool ClusterWorld::pages_resident(std::span<const std::uint32_t> pages) const {
  return std::all_of(pages.begin(), pages.end(), [&](std::uint32_t page) { return pool_.lookup(page).has_value(); });
}

// The references in the buffer are already rebased onto first_page, so the two belong together. A
// mesh added without locators has no buffer and yields nothing.
std::optional<MeshClusterRefs> ClusterWorld::mesh_cluster_refs(std::uint32_t mesh) const {
  if (mesh >= meshes_.size() || !meshes_[mesh].cluster_refs || meshes_[mesh].first_page == kNoFirstPage) {
    return std::nullopt;
  }
  return MeshClusterRefs{.buffer = meshes_[mesh].cluster_refs, .first_page = meshes_[mesh].first_page};
}

// Even frames read pool 0 and odd frames pool 1, so frame 7 gives pool1_first. Both pools are
// filled in the same flush, so either parity has an answer as soon as the instance is valid.
std::optional<std::uint32_t> ClusterWorld::skinned_first_page(std::uint32_t instance, std::uint64_t frame) const {
  if (instance >= skinned_slots_.size() || !skinned_slots_[instance].valid) return std::nullopt;
  return frame % 2 == 0 ? skinned_slots_[instance].pool0_first : skinned_slots_[instance].pool1_first;
}

}  // namespace tavik_cluster_world
