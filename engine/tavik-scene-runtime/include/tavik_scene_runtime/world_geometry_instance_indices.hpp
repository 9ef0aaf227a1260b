#pragma once
// Per-part bookkeeping of every mesh instance placed in the world: one
// geometry instance per mesh part, classified by a small flag set
// (`EMISSIVE` or `NON_EMISSIVE`). The renderer asks, per flag set, for the
// GPU list of (global mesh-part index, node index) pairs, their count and
// their primitive total; emissive light sampling is built on these answers.
//
// Owned by the `World`, which is its only mutator, on the render thread.
// Removal is driven by handles: dropping a `MeshInstanceHandle` (on any
// thread) sends its key to the store, and the instance leaves every answer at
// the next `update`. Internal inconsistencies (a stale key, a part past the
// mesh's part list, a primitive total that never existed) stop the program.

#include <tavik_foundation/channel.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavik_scene_runtime::world {

// A 32-bit flag set; bits other than the two named ones are carried along.
struct GeometryInstanceFlags {
  static constexpr std::uint32_t EMISSIVE = 0x1;
  static constexpr std::uint32_t NON_EMISSIVE = 0x2;

  std::uint32_t bits = 0;

  bool contains(GeometryInstanceFlags other) const { return (bits & other.bits) == other.bits; }
  GeometryInstanceFlags without(GeometryInstanceFlags other) const { return {bits & ~other.bits}; }
  // The named flags present, `EMISSIVE` first, then the unnamed rest as one part.
  std::vector<std::uint32_t> parts() const;
  friend bool operator==(GeometryInstanceFlags, GeometryInstanceFlags) = default;
};

// "GeometryInstanceFlags(EMISSIVE | NON_EMISSIVE | 0x10)"; the empty set is "GeometryInstanceFlags(0x0)".
std::string to_string(GeometryInstanceFlags flags);

// Generational slot-map key; a live key's version is never 0.
struct SlotKey {
  std::uint32_t index = 0;
  std::uint32_t version = 0;
  friend auto operator<=>(const SlotKey&, const SlotKey&) = default;
};
struct MeshInstanceKey : SlotKey {};
struct GeometryInstanceKey : SlotKey {};

// Moved, never copied; dropping it sends its key to its store.
template <class Key>
class InstanceHandle {
 public:
  InstanceHandle(Key key, tavik_foundation::Sender<Key> sender) : key_(key), senders_(1, std::move(sender)) {}
  InstanceHandle(InstanceHandle&& other) noexcept : key_(other.key_), senders_(std::move(other.senders_)) {
    other.senders_.clear();
  }
  InstanceHandle& operator=(InstanceHandle&& other) noexcept {
    if (this != &other) {
      release();
      key_ = other.key_;
      senders_ = std::move(other.senders_);
      other.senders_.clear();
    }
    return *this;
  }
  InstanceHandle(const InstanceHandle&) = delete;
  InstanceHandle& operator=(const InstanceHandle&) = delete;
  ~InstanceHandle() { release(); }

  Key key() const { return key_; }

 private:
  void release() {
    std::lock_guard lock(mutex_);
    // A store that no longer exists has nobody to tell.
    for (const auto& sender : senders_) (void)sender.send(key_);
    senders_.clear();
  }
  Key key_;
  std::mutex mutex_;
  std::vector<tavik_foundation::Sender<Key>> senders_;
};
using MeshInstanceHandle = InstanceHandle<MeshInstanceKey>;
using GeometryInstanceHandle = InstanceHandle<GeometryInstanceKey>;

struct GeometryRecord {
  std::uint64_t primitive_count = 0;
  std::uint32_t local_part_index = 0;
  std::uint32_t mesh_part_index = 0;
  std::uint32_t node_index = 0;
};

// One element of the "World Geometry instance indices ..." buffer (8 bytes).
struct GeometryInstanceIndex {
  std::uint32_t mesh_part_index = 0;
  std::uint32_t node_index = 0;
  friend bool operator==(const GeometryInstanceIndex&, const GeometryInstanceIndex&) = default;
};
static_assert(sizeof(GeometryInstanceIndex) == 8);

// One part of a mesh instance as the world describes it.
struct MeshPartInstance {
  std::uint32_t mesh_part_index = 0;
  std::uint32_t node_index = 0;
  GeometryInstanceFlags flags;
};

// The mesh's per-part primitive counts (one per part, in part order), or
// null while the mesh is not loaded. `mesh` identifies the streamed mesh.
class MeshPartCounts {
 public:
  virtual ~MeshPartCounts() = default;
  virtual const std::vector<std::uint64_t>* part_primitive_counts(std::uint64_t mesh) const = 0;
};

class WorldGeometryInstanceIndices {
 public:
  WorldGeometryInstanceIndices();

  GeometryInstanceHandle insert_geometry(GeometryInstanceFlags flags, std::uint32_t mesh_part_index,
                                         std::uint32_t node_index, std::uint64_t primitive_count,
                                         std::uint32_t local_part_index);
  // Without `existing`: registers a new instance and returns its handle. With
  // it: re-flags the common prefix of the parts and the instance's geometry.
  // `mesh_share` is kept with the instance until it is removed.
  std::optional<MeshInstanceHandle> insert_or_update_mesh_instance(std::optional<MeshInstanceKey> existing,
                                                                   std::vector<MeshPartInstance> parts,
                                                                   std::uint64_t mesh,
                                                                   std::shared_ptr<const void> mesh_share,
                                                                   const MeshPartCounts& store);
  // One instance per node index, each with `part_flags.size()` parts numbered
  // from `first_mesh_part`; the handles in node order.
  std::vector<MeshInstanceHandle> insert_mesh_instances(std::span<const std::uint32_t> node_indices,
                                                        std::span<const GeometryInstanceFlags> part_flags,
                                                        std::uint32_t first_mesh_part, std::uint64_t mesh,
                                                        const std::shared_ptr<const void>& mesh_share,
                                                        const MeshPartCounts& store);
  void set_mesh_instance_flags(MeshInstanceKey key, GeometryInstanceFlags flags, const MeshPartCounts& store);
  void set_geometry_flags(GeometryInstanceKey key, GeometryInstanceFlags flags, std::uint64_t primitive_count);

  std::vector<GeometryInstanceFlags> mesh_instance_geometry_flags(MeshInstanceKey key) const;
  std::set<GeometryInstanceKey> geometries_with_flags(GeometryInstanceFlags flags) const;
  std::vector<GeometryRecord> geometry_records_with_flags(GeometryInstanceFlags flags) const;
  std::uint64_t geometry_count(GeometryInstanceFlags flags) const;
  std::uint64_t primitive_count(GeometryInstanceFlags flags) const;
  // Null when no geometry carries the flags; the same buffer object until the membership changes.
  std::shared_ptr<tavik_render_backend_api::Buffer> instance_indices_buffer(GeometryInstanceFlags flags,
                                                                            tavik_render_backend_api::Device& device);

  // Applies the removals queued by dropped handles.
  void update(const MeshPartCounts& store);

 private:
  struct MeshInstanceRecord {
    std::vector<GeometryInstanceHandle> geometries;
    std::uint64_t mesh = 0;
    std::shared_ptr<const void> mesh_share;
  };
  template <class Value>
  struct SlotMap {
    struct Slot {
      std::uint32_t version = 0;  // odd-free: 0 only before first use
      std::optional<Value> value;
    };
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free;
    SlotKey insert(Value value);
    Value* get(SlotKey key);
    const Value* get(SlotKey key) const;
    std::optional<Value> remove(SlotKey key);
  };

  const std::vector<std::uint64_t>& part_counts(std::uint64_t mesh, const MeshPartCounts& store) const;
  void subtract_total(std::uint32_t part, std::uint64_t count);
  void drop_cached_buffers_touching(std::uint32_t part);

  SlotMap<GeometryRecord> geometries_;
  SlotMap<MeshInstanceRecord> mesh_instances_;
  std::map<GeometryInstanceKey, GeometryInstanceFlags> geometry_flags_;
  std::unordered_map<std::uint32_t, std::uint64_t> primitive_totals_;
  // Sets, not lists: a streamed-in world re-flags and removes instances by
  // the hundred thousand, and each must leave its flags' members in log time.
  std::unordered_map<std::uint32_t, std::set<GeometryInstanceKey>> flag_members_;
  std::unordered_map<std::uint32_t, std::shared_ptr<tavik_render_backend_api::Buffer>> cached_buffers_;
  tavik_foundation::Channel<MeshInstanceKey> mesh_instance_channel_;
  tavik_foundation::Channel<GeometryInstanceKey> geometry_channel_;
};

}  // namespace tavik_scene_runtime::world
