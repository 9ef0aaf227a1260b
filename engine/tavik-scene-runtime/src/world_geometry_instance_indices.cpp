/*
 * Keeps the records of mesh instances and their geometries, and groups the geometries by flag so
 * that a GPU buffer of instance indices can be built for a flag set. Adding a geometry or changing
 * its flags updates three tables together: its flags, the members per flag and the primitive
 * totals per flag; cached buffers touched by the change are dropped. Callers own instances through
 * handles, whose keys return over channels. update() drains those channels and undoes the
 * bookkeeping, so it must be called regularly for released instances to disappear.
 */
#include "tavik_scene_runtime/world_geometry_instance_indices.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tavik_scene_runtime::world {

namespace api = tavik_render_backend_api;

namespace {
constexpr std::uint32_t kNamedFlags = GeometryInstanceFlags::EMISSIVE | GeometryInstanceFlags::NON_EMISSIVE;
}  // namespace

// Splits the bits into the units used as keys in the member and total tables. Bits without a name
// stay together as one unit: unnamed 0x10 and 0x20 come out as a single 0x30. No bits give an
// empty list.
std::vector<std::uint32_t> GeometryInstanceFlags::parts() const {
  std::vector<std::uint32_t> out;
  if (bits & EMISSIVE) out.push_back(EMISSIVE);
  if (bits & NON_EMISSIVE) out.push_back(NON_EMISSIVE);
  if (const std::uint32_t rest = bits & ~kNamedFlags; rest != 0) out.push_back(rest);
  return out;
}

std::string to_string(GeometryInstanceFlags flags) {
  std::string names;
  auto append = [&](std::string_view text) {
    if (!names.empty()) names += " | ";
    names += text;
  };
  if (flags.bits & GeometryInstanceFlags::EMISSIVE) append("EMISSIVE");
  if (flags.bits & GeometryInstanceFlags::NON_EMISSIVE) append("NON_EMISSIVE");
  const std::uint32_t rest = flags.bits & ~kNamedFlags;
  // An empty set still prints something, namely "0x0", instead of empty parentheses.
  if (rest != 0 || flags.bits == 0) append(fmt::format("0x{:x}", rest));
  return "GeometryInstanceFlags(" + names + ")";
}

// Reuses the slot freed last before growing the list. Raising the version makes keys to the
// earlier occupant stale: if it had version 3, the new one gets 4 and a key holding 3 no longer
// matches. At the 32-bit maximum the version goes on at 1, because get() rejects 0.
template <class Value>
SlotKey WorldGeometryInstanceIndices::SlotMap<Value>::insert(Value value) {
  std::uint32_t index;
  if (!free.empty()) {
    index = free.back();
    free.pop_back();
  } else {
    index = static_cast<std::uint32_t>(slots.size());
    slots.emplace_back();
  }
  Slot& slot = slots[index];
  slot.version = slot.version == 0xFFFFFFFFu ? 1u : slot.version + 1u;
  slot.value.emplace(std::move(value));
  return {index, slot.version};
}

template <class Value>
Value* WorldGeometryInstanceIndices::SlotMap<Value>::get(SlotKey key) {
  if (key.index >= slots.size() || key.version == 0) return nullptr;
  Slot& slot = slots[key.index];
  // Both tests are needed: remove() empties the value but leaves the version, so until the slot is
  // reused an old key still matches by version alone.
  return slot.version == key.version && slot.value ? &*slot.value : nullptr;
}

template <class Value>
const Value* WorldGeometryInstanceIndices::SlotMap<Value>::get(SlotKey key) const {
  // Casting const away is sound because the other overload modifies nothing; the result becomes
  // const again on return.
  return const_cast<SlotMap*>(this)->get(key);
}

// Hands the value to the caller instead of destroying it in place, which update() uses to keep
// removed records around. A second removal with the same key finds nothing, so an index cannot
// enter the free list twice.
template <class Value>
std::optional<Value> WorldGeometryInstanceIndices::SlotMap<Value>::remove(SlotKey key) {
  Value* found = get(key);
  if (found == nullptr) return std::nullopt;
  std::optional<Value> out(std::move(*found));
  slots[key.index].value.reset();
  free.push_back(key.index);
  return out;
}

// The handles given out carry a sender of these channels, and update() reads the receivers.
WorldGeometryInstanceIndices::WorldGeometryInstanceIndices()
    : mesh_instance_channel_(tavik_foundation::channel<MeshInstanceKey>()),
      geometry_channel_(tavik_foundation::channel<GeometryInstanceKey>()) {}

// Returns the store's own list by reference, and panics if the store has no counts for the mesh.
// The callers therefore need the mesh loaded when adding, re-flagging or removing an instance.
const std::vector<std::uint64_t>& WorldGeometryInstanceIndices::part_counts(std::uint64_t mesh,
                                                                            const MeshPartCounts& store) const {
  const auto* counts = store.part_primitive_counts(mesh);
  if (counts == nullptr) tavik_panic("the streamed mesh of a mesh instance is not loaded");
  return *counts;
}

namespace {
std::uint64_t part_count_at(const std::vector<std::uint64_t>& counts, std::size_t part) {
  if (part >= counts.size()) tavik_foundation::panic_index_out_of_bounds(part, counts.size());
  return counts[part];
}
}  // namespace

// The count must be the one added earlier, as the total is unsigned and has no other check. The
// entry stays in the table when it reaches 0, so a missing entry means the flag was never added.
void WorldGeometryInstanceIndices::subtract_total(std::uint32_t part, std::uint64_t count) {
  const auto total = primitive_totals_.find(part);
  if (total == primitive_totals_.end()) {
    tavik_panic("The primitive count for this flag can not be removed because it has never been added.");
  }
  total->second -= count;
}

// A cached list is stale as soon as any of its flags gains or loses a member,
// whether it was requested for that one flag or for several together.
void WorldGeometryInstanceIndices::drop_cached_buffers_touching(std::uint32_t part) {
  std::erase_if(cached_buffers_, [part](const auto& entry) { return (entry.first & part) != 0; });
}

GeometryInstanceHandle WorldGeometryInstanceIndices::insert_geometry(GeometryInstanceFlags flags,
                                                                     std::uint32_t mesh_part_index,
                                                                     std::uint32_t node_index,
                                                                     std::uint64_t primitive_count,
                                                                     std::uint32_t local_part_index) {
  // The record keeps two part indices: the local one counts within the mesh instance, the other is
  // the index that goes into the GPU buffer.
  const SlotKey slot = geometries_.insert({primitive_count, local_part_index, mesh_part_index, node_index});
  const GeometryInstanceKey key{slot};
  // Without any bits the loop does not run, so the geometry gets a record but no entry in
  // geometry_flags_. update() skips such geometries, while re-flagging them or reading their flags
  // panics.
  for (const std::uint32_t part : flags.parts()) {
    geometry_flags_[key] = flags;
    primitive_totals_[part] += primitive_count;
    flag_members_[part].insert(key);
    drop_cached_buffers_touching(part);
  }
  return GeometryInstanceHandle(key, geometry_channel_.sender);
}

// Without an existing key this creates the instance and returns the handle that owns it. With one
// it changes flags in place and returns nothing, as the caller already has the handle.
std::optional<MeshInstanceHandle> WorldGeometryInstanceIndices::insert_or_update_mesh_instance(
    std::optional<MeshInstanceKey> existing, std::vector<MeshPartInstance> parts, std::uint64_t mesh,
    std::shared_ptr<const void> mesh_share, const MeshPartCounts& store) {
  const auto& counts = part_counts(mesh, store);
  if (!existing) {
    // The record holds on to mesh_share for as long as it exists, including its last stretch
    // inside update(), where the mesh's counts are needed once more.
    MeshInstanceRecord record{{}, mesh, std::move(mesh_share)};
    record.geometries.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      record.geometries.push_back(insert_geometry(parts[i].flags, parts[i].mesh_part_index, parts[i].node_index,
                                                  part_count_at(counts, i), static_cast<std::uint32_t>(i)));
    }
    const MeshInstanceKey key{mesh_instances_.insert(std::move(record))};
    return MeshInstanceHandle(key, mesh_instance_channel_.sender);
  }
  MeshInstanceRecord* record = mesh_instances_.get(*existing);
  if (record == nullptr) tavik_panic("a mesh instance key that is not live was used");
  // Just the parts present on both sides are re-flagged: 3 new parts against 2 stored geometries
  // change the first 2.
  const std::size_t common = std::min(parts.size(), record->geometries.size());
  for (std::size_t i = 0; i < common; ++i) {
    set_geometry_flags(record->geometries[i].key(), parts[i].flags, part_count_at(counts, i));
  }
  return std::nullopt;
}

// Creates one mesh instance per node with one geometry per entry of part_flags. With 2 nodes, 3
// flags and first_mesh_part 40 this gives 6 geometries, where each node gets parts 40, 41, 42 with
// local indices 0, 1, 2. Handles come back in the order of node_indices.
std::vector<MeshInstanceHandle> WorldGeometryInstanceIndices::insert_mesh_instances(
    std::span<const std::uint32_t> node_indices, std::span<const GeometryInstanceFlags> part_flags,
    std::uint32_t first_mesh_part, std::uint64_t mesh, const std::shared_ptr<const void>& mesh_share,
    const MeshPartCounts& store) {
  const auto& counts = part_counts(mesh, store);
  // An upper bound, since insert() takes freed slots first; it saves repeated reallocation inside
  // the loops.
  geometries_.slots.reserve(geometries_.slots.size() + node_indices.size() * part_flags.size());
  mesh_instances_.slots.reserve(mesh_instances_.slots.size() + node_indices.size());
  std::vector<MeshInstanceHandle> handles;
  handles.reserve(node_indices.size());
  for (const std::uint32_t node : node_indices) {
    MeshInstanceRecord record{{}, mesh, mesh_share};
    record.geometries.reserve(part_flags.size());
    for (std::size_t j = 0; j < part_flags.size(); ++j) {
      record.geometries.push_back(insert_geometry(part_flags[j], first_mesh_part + static_cast<std::uint32_t>(j), node,
                                                  part_count_at(counts, j), static_cast<std::uint32_t>(j)));
    }
    handles.emplace_back(MeshInstanceKey{mesh_instances_.insert(std::move(record))}, mesh_instance_channel_.sender);
  }
  return handles;
}

void WorldGeometryInstanceIndices::set_mesh_instance_flags(MeshInstanceKey key, GeometryInstanceFlags flags,
                                                           const MeshPartCounts& store) {
  MeshInstanceRecord* record = mesh_instances_.get(key);
  if (record == nullptr) tavik_panic("a mesh instance key that is not live was used");
  const auto& counts = part_counts(record->mesh, store);
  for (std::size_t i = 0; i < record->geometries.size(); ++i) {
    set_geometry_flags(record->geometries[i].key(), flags, part_count_at(counts, i));
  }
}

// Works on the difference between old and new flags. Going from EMISSIVE to both named flags gains
// NON_EMISSIVE and loses nothing, so the EMISSIVE total stays as it is. Setting the same flags
// again leaves totals, members and cached buffers alone.
void WorldGeometryInstanceIndices::set_geometry_flags(GeometryInstanceKey key, GeometryInstanceFlags flags,
                                                      std::uint64_t primitive_count) {
  const auto found = geometry_flags_.find(key);
  if (found == geometry_flags_.end()) tavik_panic("a geometry instance without flags was re-flagged");
  const GeometryInstanceFlags old = found->second;
  found->second = flags;
  const auto lost = old.without(flags).parts();
  const auto gained = flags.without(old).parts();
  for (const std::uint32_t part : lost) subtract_total(part, primitive_count);
  for (const std::uint32_t part : gained) primitive_totals_[part] += primitive_count;
  if (geometries_.get(key) == nullptr) tavik_panic("a geometry instance key that is not live was used");
  for (const std::uint32_t part : lost) {
    if (auto members = flag_members_.find(part); members != flag_members_.end()) members->second.erase(key);
    drop_cached_buffers_touching(part);
  }
  for (const std::uint32_t part : gained) {
    flag_members_[part].insert(key);
    drop_cached_buffers_touching(part);
  }
}

std::vector<GeometryInstanceFlags> WorldGeometryInstanceIndices::mesh_instance_geometry_flags(
    MeshInstanceKey key) const {
  const MeshInstanceRecord* record = mesh_instances_.get(key);
  if (record == nullptr) tavik_panic("a mesh instance key that is not live was used");
  std::vector<GeometryInstanceFlags> out;
  out.reserve(record->geometries.size());
  // The result follows the order of the instance's parts, so index i belongs to local part i.
  for (const auto& geometry : record->geometries) {
    const auto found = geometry_flags_.find(geometry.key());
    if (found == geometry_flags_.end()) tavik_panic("a geometry instance without flags was read");
    out.push_back(found->second);
  }
  return out;
}

// Collects into a set, so a geometry that carries several of the requested flags appears once, and
// geometry_count() counts it once.
std::set<GeometryInstanceKey> WorldGeometryInstanceIndices::geometries_with_flags(GeometryInstanceFlags flags) const {
  std::set<GeometryInstanceKey> out;
  for (const std::uint32_t part : flags.parts()) {
    if (const auto members = flag_members_.find(part); members != flag_members_.end()) {
      out.insert(members->second.begin(), members->second.end());
    }
  }
  return out;
}

// Follows the key order of the set, so the same members give the same record order. Members must
// have live records, which holds because update() drops memberships before the records go.
std::vector<GeometryRecord> WorldGeometryInstanceIndices::geometry_records_with_flags(
    GeometryInstanceFlags flags) const {
  std::vector<GeometryRecord> out;
  for (const GeometryInstanceKey key : geometries_with_flags(flags)) {
    const GeometryRecord* record = geometries_.get(key);
    if (record == nullptr) tavik_panic("a geometry instance key that is not live was used");
    out.push_back(*record);
  }
  return out;
}

std::uint64_t WorldGeometryInstanceIndices::geometry_count(GeometryInstanceFlags flags) const {
  return geometries_with_flags(flags).size();
}

// Adds up running totals without visiting geometries; a flag nobody has used yet contributes
// nothing.
std::uint64_t WorldGeometryInstanceIndices::primitive_count(GeometryInstanceFlags flags) const {
  std::uint64_t total = 0;
  for (const std::uint32_t part : flags.parts()) {
    if (const auto found = primitive_totals_.find(part); found != primitive_totals_.end()) total += found->second;
  }
  return total;
}

std::shared_ptr<api::Buffer> WorldGeometryInstanceIndices::instance_indices_buffer(GeometryInstanceFlags flags,
                                                                                   api::Device& device) {
  const auto records = geometry_records_with_flags(flags);
  // With no matching geometry the answer is null rather than an empty buffer, and nothing is
  // cached.
  if (records.empty()) return nullptr;
  // The cache key is the exact combination of bits, so a request for one flag and a request for
  // two have separate buffers. drop_cached_buffers_touching() removes outdated entries; callers
  // that still share such a buffer keep it alive.
  if (const auto cached = cached_buffers_.find(flags.bits); cached != cached_buffers_.end()) return cached->second;
  std::vector<GeometryInstanceIndex> entries;
  entries.reserve(records.size());
  for (const GeometryRecord& record : records) entries.push_back({record.mesh_part_index, record.node_index});
  auto buffer =
      device.create_buffer_with_data("World Geometry instance indices " + to_string(flags),
                                     {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage},
                                     std::as_bytes(std::span(entries)));
  cached_buffers_[flags.bits] = buffer;
  return buffer;
}

void WorldGeometryInstanceIndices::update(const MeshPartCounts& store) {
  TAVIK_PROFILE_SCOPE("WorldGeometryInstanceIndices::update");
  // Holds the removed records until the function ends, so their geometry handles stay valid while
  // the tables are cleaned up.
  std::vector<MeshInstanceRecord> removed;
  for (const MeshInstanceKey key : mesh_instance_channel_.receiver.drain()) {
    // A key that is no longer live is passed over silently.
    if (auto record = mesh_instances_.remove(key)) removed.push_back(std::move(*record));
  }
  // These keys come from handles dropped earlier, not from the records taken out just above. Their
  // flags and memberships were cleared in the update that removed the mesh instance.
  for (const GeometryInstanceKey key : geometry_channel_.receiver.drain()) geometries_.remove(key);

  for (MeshInstanceRecord& record : removed) {
    const auto& counts = part_counts(record.mesh, store);
    for (std::size_t i = 0; i < record.geometries.size(); ++i) {
      const GeometryInstanceKey key = record.geometries[i].key();
      const auto found = geometry_flags_.find(key);
      if (found == geometry_flags_.end()) continue;
      // Copied before the erase, which invalidates the iterator; the loop below still needs the
      // flags to find the totals and members.
      const GeometryInstanceFlags flags = found->second;
      geometry_flags_.erase(found);
      const std::uint64_t count = part_count_at(counts, i);
      for (const std::uint32_t part : flags.parts()) {
        subtract_total(part, count);
        drop_cached_buffers_touching(part);
        if (auto members = flag_members_.find(part); members != flag_members_.end()) members->second.erase(key);
      }
      std::erase_if(cached_buffers_, [&](const auto& entry) { return flags.contains({entry.first}); });
    }
    // Dropping the record sends its geometry keys; their records go at the next update.
  }
}

}  // namespace tavik_scene_runtime::world
