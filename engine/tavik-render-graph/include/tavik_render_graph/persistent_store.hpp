#pragma once
// `RenderGraphPersistentStore`: everything of the render graph that outlives a
// frame — resources carried under a `RenderGraphPersistentHandle`, static
// resources, pools of GPU buffers and textures that transient resources reuse,
// submitted readbacks and the "Render Graph Fence". It is moved into each
// frame's graph, travels through compilation and execution, and is handed back
// at the end of the frame. Render thread only, except that static resource
// values may be released on any thread (they send their key on a channel).

#include <tavik_foundation/channel.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tavik_render_graph/compile_scratch.hpp"
#include "tavik_render_graph/handle.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_render_graph {

struct RenderGraphPersistentHandle {
  std::uint64_t key = 0;
  friend constexpr bool operator==(const RenderGraphPersistentHandle&, const RenderGraphPersistentHandle&) = default;
  friend constexpr auto operator<=>(const RenderGraphPersistentHandle&, const RenderGraphPersistentHandle&) = default;
  // "RenderGraphPersistentHandle(7)".
  std::string debug_text() const;
};

struct RenderGraphStaticHandle {
  std::uint32_t generation = 0;
  std::uint32_t slot = 0;
  friend constexpr bool operator==(const RenderGraphStaticHandle&, const RenderGraphStaticHandle&) = default;
  friend constexpr auto operator<=>(const RenderGraphStaticHandle&, const RenderGraphStaticHandle&) = default;
};

// A buffer made once from data and shared by the graphs of many frames. When
// the last holder releases it, its key travels back to the store, which frees
// the GPU object at the end of the next frame.
struct StaticRenderGraphBuffer {
  tavik_foundation::Sender<RenderGraphStaticHandle> drop_sender;
  RenderGraphBufferMetaData meta_data;
  RenderGraphStaticHandle static_handle;
  ~StaticRenderGraphBuffer() { (void)drop_sender.send(static_handle); }
};
struct StaticRenderGraphTexture {
  tavik_foundation::Sender<RenderGraphStaticHandle> drop_sender;
  backend::TextureCreateDesc desc;
  DebugName name;
  RenderGraphStaticHandle static_handle;
  ~StaticRenderGraphTexture() { (void)drop_sender.send(static_handle); }
};

// Generational slots: a key is valid while its generation matches the slot's.
template <class T>
class SlotTable {
 public:
  RenderGraphStaticHandle insert(T value);
  // Puts `value` under a key the table handed out (replacing what is there).
  void insert_at(RenderGraphStaticHandle key, T value);
  T* get(RenderGraphStaticHandle key);
  // Frees the slot and advances its generation.
  std::optional<T> remove(RenderGraphStaticHandle key);
  // Empties the slot and keeps its generation (the key stays reserved).
  std::optional<T> take(RenderGraphStaticHandle key) {
    T* value = get(key);
    if (value == nullptr) return std::nullopt;
    std::optional<T> out(std::move(*value));
    slots_[key.slot].value.reset();
    return out;
  }
  template <class F>
  void for_each(F&& f) {
    for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
      if (slots_[slot].value) f(RenderGraphStaticHandle{slots_[slot].generation, slot}, *slots_[slot].value);
    }
  }

 private:
  struct Slot {
    std::uint32_t generation = 0;
    std::optional<T> value;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
};

// Read-back GPU buffers of one request: the copies of its buffers and textures.
struct ReadbackContents {
  std::vector<std::shared_ptr<backend::Buffer>> buffers;
  std::vector<std::shared_ptr<backend::Buffer>> textures;
};

// How a texture's read-back bytes are laid out, known only once the graph has
// resolved the requested name: the writer on the other side needs it to decode them.
struct InspectionTextureLayout {
  backend::TextureFormat format;
  std::uint32_t width = 0, height = 0, depth = 0;
  std::uint32_t bytes_per_block = 0;
  std::uint32_t row_pitch = 0;
  std::uint8_t extra = 0;
};

// The inspection server's reply end; it receives the readback number and the
// record to answer from once the readback completes. A texture read-back also
// carries its layout.
struct InspectionReadbackAnswer {
  std::uint64_t readback_number = 0;
  std::vector<std::byte> contents;
  std::optional<InspectionTextureLayout> texture;
};
using InspectionReplyHandle = tavik_foundation::Sender<InspectionReadbackAnswer>;

struct InspectionBufferRequest {
  InspectionReplyHandle reply;
  std::string name;
  std::optional<std::uint32_t> version;
};
struct InspectionTextureRequest {
  InspectionReplyHandle reply;
  std::string name;
  std::optional<std::uint32_t> version;
  std::uint8_t extra = 0;  // passed through to the answer
};
using InspectionReadbackRequest = std::variant<InspectionBufferRequest, InspectionTextureRequest>;

struct PendingBufferReadback {
  InspectionReplyHandle reply;
  std::string name;
  std::uint64_t readback_number = 0;
};
struct PendingTextureReadback {
  InspectionReplyHandle reply;
  std::string name;
  backend::TextureFormat format;
  std::uint64_t readback_number = 0;
  std::uint32_t width = 0, height = 0, depth = 0;
  std::uint32_t bytes_per_block = 0;
  std::uint32_t row_pitch = 0;
  std::uint8_t extra = 0;
};
using PendingInspectionReadback = std::variant<PendingBufferReadback, PendingTextureReadback>;

// The inspection server's end inside the engine: the request channel it fills
// and the count of frames it still wants snapshots for.
struct InspectionLink {
  explicit InspectionLink(tavik_foundation::Receiver<InspectionReadbackRequest> requests)
      : requests(std::move(requests)) {}
  tavik_foundation::Receiver<InspectionReadbackRequest> requests;
  // Executions that shall still publish a snapshot.
  std::atomic<std::uint32_t> activity_countdown{0};
  // The last published snapshot (a JSON document), guarded by `snapshot_mutex`.
  mutable std::shared_mutex snapshot_mutex;
  std::optional<std::string> snapshot;

  static constexpr std::uint32_t kSnapshotFrames = 120;
  void request_snapshot() { activity_countdown.store(kSnapshotFrames); }
  bool snapshot_requested() const { return activity_countdown.load() != 0; }
  // Replaces the snapshot, then counts one publishing execution off.
  void publish_snapshot(std::string document);
  std::optional<std::string> current_snapshot() const;
};
// The process-wide slot engine start-up fills; stores take a reference when created.
void set_inspection_link(std::shared_ptr<InspectionLink> link);
std::shared_ptr<InspectionLink> inspection_link();

class RenderGraphPersistentStore {
 public:
  explicit RenderGraphPersistentStore(backend::Device& device);
  RenderGraphPersistentStore(RenderGraphPersistentStore&&) = default;
  RenderGraphPersistentStore& operator=(RenderGraphPersistentStore&&) = default;

  // The search text of the render-passes window; it travels with the store from frame to frame.
  std::string pass_search;

  // Keys c, c+1, ..., c+n-1 where c is the counter; the counter advances by n.
  std::vector<RenderGraphPersistentHandle> allocate_persistent_handles(std::size_t count);

  template <class T>
    requires std::is_trivially_copyable_v<T>
  std::shared_ptr<StaticRenderGraphBuffer> create_static_buffer(DebugName name, backend::MemoryLocation location,
                                                                backend::BufferUsage usage,
                                                                std::span<const T> elements) {
    const auto bytes = std::as_bytes(elements);
    return create_static_buffer_bytes(std::move(name), location, usage, {bytes.begin(), bytes.end()});
  }
  std::shared_ptr<StaticRenderGraphBuffer> create_static_buffer_bytes(DebugName name, backend::MemoryLocation location,
                                                                      backend::BufferUsage usage,
                                                                      std::vector<std::byte> bytes);
  std::shared_ptr<StaticRenderGraphTexture> create_static_texture(DebugName name, backend::TextureCreateDesc desc,
                                                                  std::span<const std::uint32_t> elements);

  // Pools are last in, first out; while toggle "a03be519bf6efb41" is false they hold nothing.
  std::shared_ptr<backend::Buffer> take_buffer_from_pool(std::uint64_t size_in_bytes, backend::MemoryLocation location,
                                                         backend::BufferUsage usage);
  std::shared_ptr<backend::Texture> take_texture_from_pool(const backend::TextureCreateDesc& desc);
  void return_buffer_to_pool(std::shared_ptr<backend::Buffer> buffer);
  void return_texture_to_pool(std::shared_ptr<backend::Texture> texture);
  // Acceleration structures are released rather than pooled.
  void return_to_pool(RenderGraphResource resource);

  // A buffer holding `bytes`: an earlier frame's object of the same
  // location, usage and size whose frames the GPU has finished and nobody
  // else holds, written through its mapping; a new one when none is free or
  // the memory is not host-visible. The store keeps a mapped one while a
  // frame among the last two took it; it never goes to the transient pools.
  std::shared_ptr<backend::Buffer> buffer_with_data(backend::Device& device, DebugName name,
                                                    const backend::BufferCreateDesc& desc,
                                                    std::span<const std::byte> bytes);

  // The table of `desc`'s pipeline and records: made on its first use and
  // kept while a frame among the last two asks for it, since a pipeline's
  // group handles never change. The store owns it; it never goes to a pool.
  backend::ShaderBindingTable shader_binding_table(backend::Device& device, const ShaderBindingTableDesc& desc);

  // Stores a persistent output after execution; top-level structures and
  // shader binding tables are refused, as is a handle already filled.
  void insert(RenderGraphPersistentHandle handle, RenderGraphResource resource);
  // Removes and returns last frame's resource under the handle.
  std::optional<RenderGraphResource> take_persistent(RenderGraphPersistentHandle handle);
  // Start of execution: every persistent resource no graph took this frame goes to the pools.
  void pool_untaken_persistent();

  // Execution records a submitted readback with the fence value of its submission.
  void record_submitted_readback(std::uint64_t number, ReadbackContents contents, std::uint64_t fence_value);
  // Nothing while the GPU has not reached the submission; stops for an unknown number.
  std::optional<ReadbackContents> take_readback(std::uint64_t number);
  // As `take_readback`, but an unknown number gives nothing.
  std::optional<ReadbackContents> try_take_readback(std::uint64_t number);
  std::uint64_t take_readback_number() { return readback_counter_++; }
  std::size_t submitted_readback_count() const { return submitted_readbacks_.size(); }
  // Every execution takes the next value (the first is 1); its submission signals the fence with it.
  std::uint64_t next_execution_value() { return ++execution_counter_; }
  std::uint64_t execution_counter() const { return execution_counter_; }
  std::uint64_t readback_counter() const { return readback_counter_; }

  // The end of a frame, once execution is done with `retrieved`: unshared
  // transient objects go to the pools, the older pool generation is released
  // and the generations swap, and dropped static resources are freed. A
  // transient still held (by the frame's commands in flight, or by a caller)
  // goes to the pools at a later frame's end, once nothing else holds it; one
  // still held after a few frames is let go.
  void release_frame(ResourceTable& retrieved);

  // Static tables (filled by compilation and execution).
  SlotTable<std::optional<RenderGraphResource>>& static_resources() { return static_resources_; }
  SlotTable<ResourceEntry>& static_descriptions() { return static_descriptions_; }

  const std::shared_ptr<backend::Fence>& fence() const { return fence_; }
  const std::shared_ptr<InspectionLink>& link() const { return inspection_link_; }
  void set_link(std::shared_ptr<InspectionLink> link) { inspection_link_ = std::move(link); }
  std::vector<PendingInspectionReadback>& pending_inspection_readbacks() { return pending_inspection_readbacks_; }
  std::size_t persistent_count() const { return persistent_.size(); }
  CompileScratch& compile_scratch() { return compile_scratch_; }

 private:
  RenderGraphPersistentStore(tavik_foundation::Channel<RenderGraphStaticHandle> drops, backend::Device& device);

  struct BufferKey {
    backend::MemoryLocation location;
    backend::BufferUsage usage;
    std::uint64_t size_in_bytes;
    friend bool operator==(const BufferKey&, const BufferKey&) = default;
    friend auto operator<=>(const BufferKey&, const BufferKey&) = default;
  };
  struct TextureKeyHash {
    std::size_t operator()(const backend::TextureCreateDesc& desc) const;
  };
  struct TextureKeyEqual {
    bool operator()(const backend::TextureCreateDesc& a, const backend::TextureCreateDesc& b) const;
  };
  using TexturePool = std::unordered_map<backend::TextureCreateDesc, std::vector<std::shared_ptr<backend::Texture>>,
                                         TextureKeyHash, TextureKeyEqual>;
  using BufferPool = std::map<BufferKey, std::vector<std::shared_ptr<backend::Buffer>>>;

  struct KeptDataBuffer {
    std::shared_ptr<backend::Buffer> buffer;
    std::uint64_t execution = 0;   // the value the last frame that wrote it signals
    std::uint64_t last_frame = 0;  // `released_frames_` then
  };
  struct KeptBindingTable {
    std::shared_ptr<backend::Pipeline> pipeline;
    backend::ShaderBindingTableRecords records;
    backend::ShaderBindingTable table;
    std::uint64_t last_frame = 0;  // `released_frames_` when a frame last asked for it
  };

  tavik_foundation::Sender<RenderGraphStaticHandle> static_drop_sender_;
  tavik_foundation::Receiver<RenderGraphStaticHandle> static_drop_receiver_;
  SlotTable<std::optional<RenderGraphResource>> static_resources_;
  SlotTable<ResourceEntry> static_descriptions_;
  std::vector<PendingInspectionReadback> pending_inspection_readbacks_;
  std::map<RenderGraphPersistentHandle, RenderGraphResource> persistent_;
  std::vector<KeptBindingTable> binding_tables_;
  std::vector<KeptDataBuffer> data_buffers_;
  struct HeldTransient {
    RenderGraphResource resource;
    std::uint64_t frame = 0;  // `released_frames_` when its frame ended
  };
  std::vector<HeldTransient> held_transients_;
  std::uint64_t released_frames_ = 0;
  TexturePool texture_pool_;
  TexturePool texture_pool_previous_;
  BufferPool buffer_pool_;
  BufferPool buffer_pool_previous_;
  std::map<std::uint64_t, std::pair<ReadbackContents, std::uint64_t>> submitted_readbacks_;
  std::shared_ptr<backend::Fence> fence_;
  std::uint64_t persistent_handle_counter_ = 0;
  std::uint64_t readback_counter_ = 0;
  std::uint64_t execution_counter_ = 0;
  std::shared_ptr<InspectionLink> inspection_link_;
  CompileScratch compile_scratch_;
};

template <class T>
RenderGraphStaticHandle SlotTable<T>::insert(T value) {
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  slots_[slot].value.emplace(std::move(value));
  return {slots_[slot].generation, slot};
}

template <class T>
void SlotTable<T>::insert_at(RenderGraphStaticHandle key, T value) {
  if (key.slot >= slots_.size()) slots_.resize(key.slot + 1);
  slots_[key.slot].generation = key.generation;
  slots_[key.slot].value.emplace(std::move(value));
}

template <class T>
T* SlotTable<T>::get(RenderGraphStaticHandle key) {
  if (key.slot >= slots_.size()) return nullptr;
  Slot& slot = slots_[key.slot];
  if (slot.generation != key.generation || !slot.value) return nullptr;
  return &*slot.value;
}

template <class T>
std::optional<T> SlotTable<T>::remove(RenderGraphStaticHandle key) {
  if (get(key) == nullptr) return std::nullopt;
  Slot& slot = slots_[key.slot];
  std::optional<T> value = std::move(slot.value);
  slot.value.reset();
  ++slot.generation;
  free_.push_back(key.slot);
  return value;
}

}  // namespace tavik_render_graph
