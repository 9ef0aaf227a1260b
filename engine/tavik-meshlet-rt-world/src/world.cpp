/*
 * Connects the instance book, which does the bookkeeping, with the GPU buffers that the world
 * itself must keep alive. Adding, removing and refreshing instances is passed on to free functions
 * working on the book, after which the world adjusts its own buffer list to match. Replaced GPU
 * objects go into a queue stamped with a frame index and are freed once enough frames have passed.
 * Tier demand takes the opposite way, from read-back buffers to the CPU.
 */
#include "tavik_meshlet_rt_world/world.hpp"

#include <tavik_profiler/scope.hpp>

#include <algorithm>

namespace tavik_meshlet_rt_world {
namespace {

// A missing buffer and a read-back without contents both become an empty span, which
// latest_tier_demand skips.
std::span<const std::byte> completed_contents(const std::shared_ptr<api::Buffer>& buffer) {
  if (!buffer) return {};
  return buffer->readback_contents().value_or(std::span<const std::byte>{});
}

// The refresh's view of the world's sources: its skinned CLAS build goes to
// the batch of the frame counter's parity, and the address buffers it
// returns are kept alive by the world.
class ParityBatchSources final : public SkinnedRefreshSources {
 public:
  // Holds references only, so an object of this class must not outlive the call it is made for.
  ParityBatchSources(const SkinnedRefreshQueries& queries, SkinnedClasBuilder& builder,
                     std::array<SkinnedClasBatch, 2>& batches, std::vector<std::shared_ptr<api::Buffer>>& keep_alive,
                     DeferredReleases& deferred, std::uint64_t frame_index)
      : queries_(queries),
        builder_(builder),
        batches_(batches),
        keep_alive_(keep_alive),
        deferred_(deferred),
        frame_index_(frame_index) {}

  bool has_published_clusters(std::uint32_t mesh) const override { return queries_.has_published_clusters(mesh); }
  std::optional<SkinnedTierRefs> skinned_tier_refs(std::uint32_t mesh) const override {
    return queries_.skinned_tier_refs(mesh);
  }
  std::optional<MeshClusterRefs> mesh_cluster_refs(std::uint32_t mesh) const override {
    return queries_.mesh_cluster_refs(mesh);
  }
  std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint64_t frame) const override {
    return queries_.skinned_first_page(instance, frame);
  }
  std::array<std::array<float, 4>, 4> world_transform(std::uint64_t node) const override {
    return queries_.world_transform(node);
  }

  // Builds into the batch chosen by parity, which must be 0 or 1 because at() throws otherwise.
  // Replaced resources are queued under the frame the builder gave them, not under the current
  // one.
  std::vector<SkinnedClasBuilt> build_skinned_clas(std::span<const SkinnedClasRequest> requests,
                                                   std::uint32_t parity) override {
    std::vector<tavik_clas_composer::DeferredRelease> retired;
    const std::vector<SkinnedClasOutput> outputs =
        builder_.build_skinned_clas(requests, batches_.at(parity), retired, frame_index_);
    for (tavik_clas_composer::DeferredRelease& release : retired) {
      deferred_.push(release.frame, std::move(release.resources));
    }
    std::vector<SkinnedClasBuilt> built;
    built.reserve(outputs.size());
    for (const SkinnedClasOutput& output : outputs) {
      // An output without a buffer is still reported, with address 0, so the caller sees a result
      // for that instance.
      const std::uint64_t address = output.buffer ? output.buffer->gpu_va() : 0;
      built.push_back({output.instance, {address, output.first, output.count}});
      // The returned address does not own the memory, so the buffer is stored under its instance
      // id. Ids beyond the list are not stored.
      if (address != 0 && output.instance < keep_alive_.size()) keep_alive_[output.instance] = output.buffer;
    }
    return built;
  }

 private:
  const SkinnedRefreshQueries& queries_;
  SkinnedClasBuilder& builder_;
  std::array<SkinnedClasBatch, 2>& batches_;
  std::vector<std::shared_ptr<api::Buffer>>& keep_alive_;
  DeferredReleases& deferred_;
  std::uint64_t frame_index_;
};

}  // namespace

// Null objects are dropped here, so callers can retire the result of an exchange without testing
// it.
void DeferredReleases::push(std::uint64_t frame, std::shared_ptr<const void> object) {
  if (object) entries_.emplace_back(frame, std::move(object));
}

// Works from the front and stops at the first entry younger than kRetireFrames, so an entry waits
// for those queued before it. An entry's frame must not lie ahead of frame_index, or the unsigned
// difference wraps and the entry is released at once.
void DeferredReleases::release_retired(std::uint64_t frame_index) {
  while (!entries_.empty() && frame_index - entries_.front().first >= kRetireFrames) entries_.pop_front();
}

bool DeferredReleases::holds(const void* object) const {
  return std::ranges::any_of(entries_, [&](const auto& entry) { return entry.second.get() == object; });
}

MeshletRaytracedWorld::MeshletRaytracedWorld() = default;
MeshletRaytracedWorld::~MeshletRaytracedWorld() = default;

// Stamps the object with the current frame index, which update_tlas advances.
void MeshletRaytracedWorld::retire(std::shared_ptr<const void> object) {
  deferred_releases_.push(book_.frame_index, std::move(object));
}

void MeshletRaytracedWorld::add_instances(std::span<const InstanceEntry> entries, std::uint32_t mesh,
                                          MeshletInstanceState state, InstanceComposer& composer) {
  tavik_meshlet_rt_world::add_instances(book_, entries, mesh, state, composer);
  // Keeps one buffer entry per instance record, so an instance id indexes both lists.
  skinned_input_buffers_.resize(book_.refresh.instances.size());
  // Adding may reuse an id that had a skinned input before; if the book no longer has that input,
  // its buffer is retired here.
  for (const InstanceEntry& entry : entries) release_removed_input(entry.instance);
}

void MeshletRaytracedWorld::remove_instance(std::uint32_t instance) {
  tavik_meshlet_rt_world::remove_instance(book_, instance);
  release_removed_input(instance);
}

// The book notes the input buffer of a removed skinned instance; the world
// holds the buffer itself and retires it once no input points into it.
void MeshletRaytracedWorld::release_removed_input(std::uint32_t instance) {
  // The book's own notes are discarded, because the world retires the real buffer below.
  book_.deferred_releases.clear();
  if (instance >= skinned_input_buffers_.size() || !skinned_input_buffers_[instance]) return;
  const auto& inputs = book_.refresh.skinned_inputs;
  // An input still points into the buffer, so it has to stay.
  if (instance < inputs.size() && inputs[instance]) return;
  retire(std::exchange(skinned_input_buffers_[instance], nullptr));
}

// Gathers the contents of the read-back slots and lets the free functions pick the newest and
// reduce it per mesh. Returns an empty list until a first copy has been recorded.
std::vector<std::uint32_t> MeshletRaytracedWorld::collect_tier_demand() const {
  TAVIK_PROFILE_SCOPE("rt: mesh tier demand");
  if (!tier_demand_ring_.last_written) return {};
  std::array<std::span<const std::byte>, kTierReadbackSlots> contents;
  for (std::size_t slot = 0; slot < kTierReadbackSlots; ++slot) {
    contents[slot] = completed_contents(tier_demand_ring_.slots[slot]);
  }
  return tavik_meshlet_rt_world::collect_tier_demand(book_.staging.slots(),
                                                     latest_tier_demand(contents, *tier_demand_ring_.last_written));
}

void MeshletRaytracedWorld::patch_published_clas(InstanceComposer& composer) {
  TAVIK_PROFILE_SCOPE("rt: patch published clas");
  tavik_meshlet_rt_world::patch_published_clas(book_, composer);
}

// Refreshes the skinned instances through a short-lived adapter that stores new input buffers
// directly in the world's list. The frame counter passed in selects the batch; releases are
// stamped with the book's own frame index.
bool MeshletRaytracedWorld::update_skinned_instances(const SkinnedRefreshQueries& queries, SkinnedClasBuilder& builder,
                                                     const std::optional<TlasLodView>& view,
                                                     std::span<const WorldSphere> overrides,
                                                     std::uint64_t frame_counter) {
  ParityBatchSources sources(queries, builder, skinned_clas_batches_, skinned_input_buffers_, deferred_releases_,
                             book_.frame_index);
  const bool refreshed =
      tavik_meshlet_rt_world::update_skinned_instances(book_.refresh, sources, view, overrides, frame_counter);
  // An instance that lost its input this frame no longer needs its buffer:
  // the skinned batch of this frame leaves it out.
  const auto& inputs = book_.refresh.skinned_inputs;
  for (std::size_t i = 0; i < skinned_input_buffers_.size(); ++i) {
    if (i >= inputs.size() || !inputs[i]) skinned_input_buffers_[i].reset();
  }
  return refreshed;
}

}  // namespace tavik_meshlet_rt_world
