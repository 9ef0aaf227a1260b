/*
 * Holds render-graph state that outlives a single frame: static and persistent resources, reuse
 * pools, upload buffers, shader binding tables and pending readbacks. Frames draw from the pools
 * and kept lists, and release_frame hands resources back, rotates the pools, ages the lists and
 * removes static resources whose handles were dropped. Whether something can be reused depends on
 * reference counts and, for upload buffers and readbacks, on how far the fence has got. A
 * mutex-guarded, process-wide inspection link lives beside the store, which takes a copy of it
 * when constructed.
 */
#include "tavik_render_graph/persistent_store.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <bit>
#include <mutex>

#include "tavik_render_graph/toggles.hpp"

namespace tavik_render_graph {

std::string RenderGraphPersistentHandle::debug_text() const {
  return fmt::format("RenderGraphPersistentHandle({})", key);
}

namespace {
std::mutex g_link_mutex;
// Created on first use, so it is ready even for a caller that runs during static initialisation.
// Callers must hold g_link_mutex.
std::shared_ptr<InspectionLink>& link_slot() {
  static std::shared_ptr<InspectionLink> slot;
  return slot;
}
}  // namespace

void set_inspection_link(std::shared_ptr<InspectionLink> link) {
  std::lock_guard lock(g_link_mutex);
  link_slot() = std::move(link);
}

void InspectionLink::publish_snapshot(std::string document) {
  {
    std::unique_lock lock(snapshot_mutex);
    snapshot = std::move(document);
  }
  // Lowers the countdown by one but stops at zero, where a plain decrement of the unsigned counter
  // would wrap. A failed exchange reloads remaining, so if two threads both see 1, one stores 0
  // and the other then reads 0 and leaves the loop.
  std::uint32_t remaining = activity_countdown.load();
  while (remaining > 0 && !activity_countdown.compare_exchange_weak(remaining, remaining - 1)) {
  }
}

// Returns a copy made under the shared lock, so readers do not block each other and a later
// publish cannot change what they hold.
std::optional<std::string> InspectionLink::current_snapshot() const {
  std::shared_lock lock(snapshot_mutex);
  return snapshot;
}

std::shared_ptr<InspectionLink> inspection_link() {
  std::lock_guard lock(g_link_mutex);
  return link_slot();
}

RenderGraphPersistentStore::RenderGraphPersistentStore(backend::Device& device)
    : RenderGraphPersistentStore(tavik_foundation::channel<RenderGraphStaticHandle>(), device) {}

// Both ends of one channel go into the store, so keys sent by the static handles it creates arrive
// at its own receiver. The inspection link is read once here; a later set_inspection_link does not
// change this copy.
RenderGraphPersistentStore::RenderGraphPersistentStore(tavik_foundation::Channel<RenderGraphStaticHandle> drops,
                                                       backend::Device& device)
    : static_drop_sender_(std::move(drops.sender)),
      static_drop_receiver_(std::move(drops.receiver)),
      fence_(device.create_fence("Render Graph Fence")),
      inspection_link_(inspection_link()) {}

// Hands out consecutive keys: with the counter at 7, a count of 3 gives 7, 8 and 9 and leaves the
// counter at 10.
std::vector<RenderGraphPersistentHandle> RenderGraphPersistentStore::allocate_persistent_handles(std::size_t count) {
  std::vector<RenderGraphPersistentHandle> handles;
  handles.reserve(count);
  for (std::size_t i = 0; i < count; ++i) handles.push_back({persistent_handle_counter_ + i});
  persistent_handle_counter_ += count;
  return handles;
}

std::shared_ptr<StaticRenderGraphBuffer> RenderGraphPersistentStore::create_static_buffer_bytes(
    DebugName name, backend::MemoryLocation location, backend::BufferUsage usage, std::vector<std::byte> bytes) {
  // Has to be read before bytes is moved into the shared vector below.
  const std::uint64_t size = bytes.size();
  // Reserves a key with no resource behind it yet. The description and data are filed under the
  // same key, and no backend buffer is created here.
  const RenderGraphStaticHandle key = static_resources_.insert(std::nullopt);
  const backend::BufferCreateDesc desc{location, usage};
  static_descriptions_.insert_at(
      key, BufferWithData{desc, std::make_shared<const std::vector<std::byte>>(std::move(bytes)), name});
  // The handle carries a sender for the drop channel. release_frame drains the other end and
  // removes the keys it finds there.
  return std::shared_ptr<StaticRenderGraphBuffer>(
      new StaticRenderGraphBuffer{static_drop_sender_, {std::move(name), size, desc}, key});
}

std::shared_ptr<StaticRenderGraphTexture> RenderGraphPersistentStore::create_static_texture(
    DebugName name, backend::TextureCreateDesc desc, std::span<const std::uint32_t> elements) {
  const auto bytes = std::as_bytes(elements);
  const RenderGraphStaticHandle key = static_resources_.insert(std::nullopt);
  // The elements are copied as raw bytes, four per element, so the caller's span need not outlive
  // this call.
  static_descriptions_.insert_at(
      key, TextureWithData{std::make_shared<const std::vector<std::byte>>(bytes.begin(), bytes.end()), name, desc});
  return std::shared_ptr<StaticRenderGraphTexture>(
      new StaticRenderGraphTexture{static_drop_sender_, std::move(desc), std::move(name), key});
}

// Matches location, usage and size exactly, so a larger buffer is never offered for a smaller
// request. This frame's pool is searched before the previous one, and null means nothing fitted or
// pooling is switched off.
std::shared_ptr<backend::Buffer> RenderGraphPersistentStore::take_buffer_from_pool(std::uint64_t size_in_bytes,
                                                                                   backend::MemoryLocation location,
                                                                                   backend::BufferUsage usage) {
  if (!kResourcePooling.get()) return nullptr;
  const BufferKey key{location, usage, size_in_bytes};
  for (BufferPool* pool : {&buffer_pool_, &buffer_pool_previous_}) {
    auto it = pool->find(key);
    // A key stays in the map after its last buffer is taken, so an empty list has to be treated
    // like a missing key.
    if (it == pool->end() || it->second.empty()) continue;
    std::shared_ptr<backend::Buffer> buffer = std::move(it->second.back());
    it->second.pop_back();
    return buffer;
  }
  return nullptr;
}

std::shared_ptr<backend::Texture> RenderGraphPersistentStore::take_texture_from_pool(
    const backend::TextureCreateDesc& desc) {
  if (!kResourcePooling.get()) return nullptr;
  for (TexturePool* pool : {&texture_pool_, &texture_pool_previous_}) {
    auto it = pool->find(desc);
    if (it == pool->end() || it->second.empty()) continue;
    std::shared_ptr<backend::Texture> texture = std::move(it->second.back());
    it->second.pop_back();
    return texture;
  }
  return nullptr;
}

void RenderGraphPersistentStore::return_buffer_to_pool(std::shared_ptr<backend::Buffer> buffer) {
  // With pooling off the buffer is not stored, and this reference is simply released.
  if (!kResourcePooling.get()) return;
  const backend::BufferCreateDesc desc = buffer->desc();
  buffer_pool_[BufferKey{desc.location, desc.usage, buffer->size_in_bytes()}].push_back(std::move(buffer));
}

void RenderGraphPersistentStore::return_texture_to_pool(std::shared_ptr<backend::Texture> texture) {
  if (!kResourcePooling.get()) return;
  const backend::TextureCreateDesc desc = texture->desc();
  texture_pool_[desc].push_back(std::move(texture));
}

// Of a shader binding table only the buffer is pooled. Kinds that match no branch are released
// when the parameter goes out of scope.
void RenderGraphPersistentStore::return_to_pool(RenderGraphResource resource) {
  if (auto* buffer = std::get_if<std::shared_ptr<backend::Buffer>>(&resource)) {
    return_buffer_to_pool(std::move(*buffer));
  } else if (auto* texture = std::get_if<std::shared_ptr<backend::Texture>>(&resource)) {
    return_texture_to_pool(std::move(*texture));
  } else if (auto* table = std::get_if<backend::ShaderBindingTable>(&resource)) {
    return_buffer_to_pool(std::move(table->buffer));
  }
}

// Rewrites a kept buffer in place when one of the same size, location and usage is free, and
// otherwise creates a new one.
std::shared_ptr<backend::Buffer> RenderGraphPersistentStore::buffer_with_data(backend::Device& device, DebugName name,
                                                                              const backend::BufferCreateDesc& desc,
                                                                              std::span<const std::byte> bytes) {
  // Execution takes its value once every resource is made: this frame signals the next one.
  const std::uint64_t execution = execution_counter_ + 1;
  const std::uint64_t finished = fence_->completed_value();
  for (KeptDataBuffer& kept : data_buffers_) {
    backend::Buffer& buffer = *kept.buffer;
    const backend::BufferCreateDesc kept_desc = buffer.desc();
    // A buffer stamped with execution 12 is skipped while the fence reports 11 and becomes
    // available at 12. The list's own reference counts as one, so a higher count means somebody
    // still holds it.
    if (kept.execution > finished || kept.buffer.use_count() > 1 || buffer.size_in_bytes() != bytes.size() ||
        kept_desc.location != desc.location || kept_desc.usage != desc.usage) {
      continue;
    }
    const std::span<std::byte> mapped = buffer.mapped_contents_unchecked();
    if (mapped.size() < bytes.size()) continue;
    std::ranges::copy(bytes, mapped.begin());
    buffer.set_debug_name(name.view());
    // Stamped with the coming execution, so a second request in the same frame cannot overwrite
    // this data, even if the first caller has already let go of the buffer.
    kept.execution = execution;
    kept.last_frame = released_frames_;
    return kept.buffer;
  }
  std::shared_ptr<backend::Buffer> buffer = device.create_buffer_with_data(name.view(), desc, bytes);
  // Memory the host cannot see could not be written again in place.
  if (buffer->mapped_contents_unchecked().size() >= bytes.size()) {
    data_buffers_.push_back({buffer, execution, released_frames_});
  }
  return buffer;
}

backend::ShaderBindingTable RenderGraphPersistentStore::shader_binding_table(backend::Device& device,
                                                                             const ShaderBindingTableDesc& desc) {
  const backend::ShaderBindingTableRecords& records = desc.records;
  for (KeptBindingTable& kept : binding_tables_) {
    // Compares the pipeline and all the records but not the name, so a table can be shared by
    // requests under different names.
    if (kept.pipeline == desc.raytracing_pipeline && kept.records.hit_group_entries == records.hit_group_entries &&
        kept.records.miss_entries == records.miss_entries &&
        kept.records.ray_generation_entry == records.ray_generation_entry) {
      kept.last_frame = released_frames_;
      return kept.table;
    }
  }
  // Stored entries always have a pipeline, so a request without one cannot match above and ends
  // here.
  if (!desc.raytracing_pipeline) tavik_foundation::panic_missing_value();
  backend::ShaderBindingTable table =
      device.create_shader_binding_table(desc.name.view(), *desc.raytracing_pipeline, records);
  binding_tables_.push_back({desc.raytracing_pipeline, records, table, released_frames_});
  return table;
}

void RenderGraphPersistentStore::insert(RenderGraphPersistentHandle handle, RenderGraphResource resource) {
  // Read before the resource is moved into the map.
  const RenderGraphResourceType type = resource_type(resource);
  if (type == RenderGraphResourceType::TopLevel || type == RenderGraphResourceType::ShaderBindingTable) {
    TAVIK_PANIC("Resources of this type are disallowed from the persistent store. {}",
                display_text(resource_type_error(type)));
  }
  // emplace does not replace an existing entry, so storing twice under one handle stops here and
  // the first resource is not lost unnoticed.
  if (!persistent_.emplace(handle, std::move(resource)).second) {
    TAVIK_PANIC(
        "Storing resource for handle {}, but a resource is already contained for it. This is indicate of a bug.",
        handle.debug_text());
  }
}

// Takes the entry out of the map, so a second take finds nothing and the handle can be stored
// under again.
std::optional<RenderGraphResource> RenderGraphPersistentStore::take_persistent(RenderGraphPersistentHandle handle) {
  auto it = persistent_.find(handle);
  if (it == persistent_.end()) return std::nullopt;
  auto node = persistent_.extract(it);
  return std::optional<RenderGraphResource>(std::in_place, std::move(node.mapped()));
}

void RenderGraphPersistentStore::pool_untaken_persistent() {
  for (auto& [handle, resource] : persistent_) return_to_pool(std::move(resource));
  persistent_.clear();
}

void RenderGraphPersistentStore::record_submitted_readback(std::uint64_t number, ReadbackContents contents,
                                                           std::uint64_t fence_value) {
  submitted_readbacks_[number] = {std::move(contents), fence_value};
}

// Null means the work has not finished and the entry stays for another try. With a fence value of
// 20, a completed value of 19 gives null and 20 gives the contents. Taking the same number again
// after that panics.
std::optional<ReadbackContents> RenderGraphPersistentStore::take_readback(std::uint64_t number) {
  auto it = submitted_readbacks_.find(number);
  if (it == submitted_readbacks_.end()) {
    tavik_panic("Attempting to take a readback that either has already been taken, or has not been submitted.");
  }
  if (fence_->completed_value() < it->second.second) return std::nullopt;
  ReadbackContents contents = std::move(it->second.first);
  submitted_readbacks_.erase(it);
  return contents;
}

// Here null can mean either an unknown number or a readback that is still pending.
std::optional<ReadbackContents> RenderGraphPersistentStore::try_take_readback(std::uint64_t number) {
  if (!submitted_readbacks_.contains(number)) return std::nullopt;
  return take_readback(number);
}

void RenderGraphPersistentStore::release_frame(ResourceTable& retrieved) {
  // Transients that lived to the frame's end (roots, outliving ones) are still
  // held by the commands that used them until those have run.
  constexpr std::uint64_t kHeldFrames = 4;
  // Kinds that are not counted report 0, which matches neither the pooling nor the holding test,
  // so they are just dropped.
  const auto holders = [](const RenderGraphResource& resource) -> long {
    if (const auto* buffer = std::get_if<std::shared_ptr<backend::Buffer>>(&resource)) return buffer->use_count();
    if (const auto* texture = std::get_if<std::shared_ptr<backend::Texture>>(&resource)) return texture->use_count();
    return 0;
  };
  // Earlier frames' leftovers are tried again first. A count of 1 means only this list still holds
  // the object, so it can be pooled. One held since frame 10 is given up at frame 14, which
  // releases just this reference.
  std::erase_if(held_transients_, [&](HeldTransient& held) {
    if (holders(held.resource) == 1) {
      return_to_pool(std::move(held.resource));
      return true;
    }
    return released_frames_ - held.frame >= kHeldFrames;
  });
  for (ResourceSlot& slot : retrieved) {
    // Slots owned elsewhere are skipped whole, so they keep their resource in the table.
    if (!slot.resource || slot.owned_elsewhere) continue;
    const long count = holders(*slot.resource);
    if (count == 1) {
      return_to_pool(std::move(*slot.resource));
    } else if (count > 1 && slot.pool_when_unheld) {
      held_transients_.push_back({std::move(*slot.resource), released_frames_});
    }
    slot.resource.reset();
  }
  // An object returned to a pool survives one further frame unless a transient resource takes it.
  texture_pool_previous_.clear();
  // The older pools must be emptied before the swap; the other way round, the objects just
  // returned would be destroyed. After the swap the current pools start out empty.
  buffer_pool_previous_.clear();
  std::swap(texture_pool_, texture_pool_previous_);
  std::swap(buffer_pool_, buffer_pool_previous_);
  ++released_frames_;
  // Measured after the counter has advanced: a table last used at 7 is kept at 9 and dropped at
  // 10. Upload buffers follow the same rule.
  std::erase_if(binding_tables_, [&](const KeptBindingTable& kept) { return released_frames_ - kept.last_frame > 2; });
  std::erase_if(data_buffers_, [&](const KeptDataBuffer& kept) { return released_frames_ - kept.last_frame > 2; });
  // Handles dropped since the last release wait in the channel until now. Each key must still be
  // known, and it leaves both containers together.
  for (const RenderGraphStaticHandle key : static_drop_receiver_.drain()) {
    if (!static_resources_.remove(key)) tavik_panic("Dropped static handle was not associated with a resource.");
    static_descriptions_.take(key);
  }
}

// Covers only some of the fields, so different descriptions may collide and TextureKeyEqual tells
// them apart. A field mixed in here must also be compared there, or equal keys could hash
// differently.
std::size_t RenderGraphPersistentStore::TextureKeyHash::operator()(const backend::TextureCreateDesc& desc) const {
  std::size_t hash = std::hash<std::uint64_t>()((std::uint64_t{desc.width} << 32) | desc.height);
  auto mix = [&](std::uint64_t value) {
    hash ^= std::hash<std::uint64_t>()(value) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  };
  mix(static_cast<std::uint64_t>(desc.format.kind()));
  mix(static_cast<std::uint64_t>(desc.usage));
  mix((std::uint64_t{desc.depth} << 32) | desc.mip_levels);
  mix(static_cast<std::uint64_t>(desc.texture_type));
  return hash;
}

bool RenderGraphPersistentStore::TextureKeyEqual::operator()(const backend::TextureCreateDesc& a,
                                                             const backend::TextureCreateDesc& b) const {
  // Clear values compare bit for bit, so -0.0 and 0.0 (or two NaNs) are told apart consistently.
  auto clear_bits = [](const backend::TextureCreateDesc& desc) {
    std::array<std::uint32_t, 5> bits{};
    if (!desc.clear_value) return bits;
    // The alternative's index plus one marks which kind of clear value is set, so an all-zero
    // colour still differs from having none, where all five words stay zero.
    bits[4] = static_cast<std::uint32_t>(desc.clear_value->index()) + 1;
    if (const auto* color = std::get_if<backend::ColorClearValue>(&*desc.clear_value)) {
      for (int i = 0; i < 4; ++i) bits[i] = std::bit_cast<std::uint32_t>(color->rgba[i]);
    } else {
      const auto& depth = std::get<backend::DepthClearValue>(*desc.clear_value);
      bits[0] = std::bit_cast<std::uint32_t>(depth.depth);
      bits[1] = depth.stencil;
    }
    return bits;
  };
  // A pooled texture stands in for a newly created one, so every property a request relies on has
  // to be part of this comparison.
  return a.texture_type == b.texture_type && a.location == b.location && a.usage == b.usage && a.format == b.format &&
         a.castable_formats == b.castable_formats && clear_bits(a) == clear_bits(b) && a.width == b.width &&
         a.height == b.height && a.depth == b.depth && a.mip_levels == b.mip_levels && a.msaa == b.msaa &&
         a.video_profile == b.video_profile;
}

}  // namespace tavik_render_graph
