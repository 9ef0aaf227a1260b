#pragma once
// `RenderGraph`: the object in which one frame's GPU work is declared. The
// application makes a new graph every frame from the persistent store of the
// previous one; renderers create, import and carry resources in it and
// declare passes over them (pass_builders.hpp); compilation (compile.hpp)
// consumes it. A graph and the resource values it hands out are used on the
// render thread only and are valid for its frame.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_render_graph/toggles.hpp"

namespace tavik_render_graph {

struct ReadbackRequest {
  std::vector<RenderGraphHandle> buffers;
  std::vector<RenderGraphHandle> textures;
  std::uint64_t number = 0;
};

class RenderGraph {
 public:
  explicit RenderGraph(RenderGraphPersistentStore store);
  static RenderGraph new_with_frozen_history(RenderGraphPersistentStore store);
  // A graph after which nothing of the frames before it remains, as in the
  // first frame (a cut in what the camera shows): every persistent resource
  // is made anew (its flag says not reused) and no history is handed over.
  static RenderGraph new_starting_over(RenderGraphPersistentStore store);
  RenderGraph(RenderGraph&&) = default;
  RenderGraph& operator=(RenderGraph&&) = default;

  // Transient resources; each may get a default initialisation pass (toggles
  // "644297db4d1ca01d" and "df1961f4f979e2b8").
  RenderGraphBuffer create_buffer(DebugName name, std::uint64_t size_in_bytes, backend::BufferCreateDesc desc);
  RenderGraphTexture create_texture(DebugName name, const TextureDesc& desc);
  RenderGraphTexture create_texture_with_desc(DebugName name, TextureDimension dimension, backend::TextureFormat format,
                                              backend::TextureUsage usage);
  // A 2D sampled render target with one mip and no castable formats.
  RenderGraphTexture create_render_target(DebugName name, std::uint32_t width, std::uint32_t height,
                                          backend::TextureFormat format, backend::Msaa msaa,
                                          backend::ClearValue clear_value);
  RenderGraphTexture create_ui_present_output(std::uint32_t width, std::uint32_t height, backend::TextureFormat format);
  // Contents fixed at creation; no default initialisation pass.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  RenderGraphBuffer create_buffer_from_data(DebugName name, backend::MemoryLocation location,
                                            backend::BufferUsage usage, std::span<const T> elements) {
    const auto bytes = std::as_bytes(elements);
    return create_buffer_from_bytes(std::move(name), location, usage, {bytes.begin(), bytes.end()});
  }
  RenderGraphBuffer create_buffer_from_bytes(DebugName name, backend::MemoryLocation location,
                                             backend::BufferUsage usage, std::vector<std::byte> bytes);

  // Outside GPU objects taken into this frame; importing one object twice stops the program.
  RenderGraphBuffer import_buffer(const std::shared_ptr<backend::Buffer>& buffer);
  RenderGraphTexture import_texture(const std::shared_ptr<backend::Texture>& texture);
  MutRenderGraphHandle import_top_level(const std::shared_ptr<backend::TopLevelAccelerationStructure>& top_level);
  // A shader binding table built from the pipeline when the graph executes.
  MutRenderGraphHandle import_shared_resource(DebugName name, std::shared_ptr<backend::Pipeline> raytracing_pipeline,
                                              backend::ShaderBindingTableRecords records);

  // Inserts an entry under an index taken from the allocator and lists it under its label.
  void register_resource(std::uint32_t index, ResourceEntry entry);
  // The next index of the graph's allocator.
  std::uint32_t allocate_index() { return resource_counter_->fetch_add(1); }
  // Version 0 of `index` counts as produced by the producers of `sources`.
  void add_resource_sources(std::uint32_t index, std::vector<RenderGraphHandle> sources);

  // Requests the current contents through CPU-readable copies: a buffer in
  // GPU-only memory gets a "{name} Readback Buffer" and a "Copy Buffer to
  // Readback Buffer" pass, a buffer already in GPU-to-CPU memory is read as it
  // is, every texture is copied into a buffer of its mip 0 in the linear copy
  // layout (rows at 256-byte multiples, last row unpadded). Buffers in
  // CPU-to-GPU or unknown memory stop the program. Returns the read-back id.
  std::uint64_t enqueue_readback(std::span<const RenderGraphBuffer> buffers,
                                 std::span<const RenderGraphTexture> textures);
  // Requests the current contents of buffers that are already CPU-readable; returns the number to take them under
  // later.
  std::uint64_t readback(std::vector<RenderGraphBuffer> buffers, std::vector<RenderGraphTexture> textures);
  std::uint64_t readback_handles(std::vector<RenderGraphHandle> buffers, std::vector<RenderGraphHandle> textures);
  // Nothing while the number belongs to this graph's own requests.
  std::optional<ReadbackContents> take_readback(std::uint64_t number);

  // The frame's handle of a static resource; the first use takes a new index.
  const MutRenderGraphHandle& static_resource_handle(RenderGraphStaticHandle key);

  // Resources carried from frame to frame (the flag says whether last frame's object is reused).
  std::pair<RenderGraphBuffer, bool> persistent_buffer(RenderGraphPersistentHandle handle, DebugName name,
                                                       std::uint64_t size_in_bytes, backend::MemoryLocation location,
                                                       backend::BufferUsage usage);
  std::pair<RenderGraphTexture, bool> persistent_texture(RenderGraphPersistentHandle handle, DebugName name,
                                                         const TextureDesc& desc);
  std::pair<RenderGraphBuffer, std::optional<RenderGraphBuffer>> persistent_buffer_with_history(
      RenderGraphPersistentHandle handle, std::string_view name, std::uint64_t size_in_bytes,
      backend::MemoryLocation location, backend::BufferUsage usage);
  std::pair<RenderGraphTexture, std::optional<RenderGraphTexture>> persistent_texture_with_history(
      RenderGraphPersistentHandle handle, std::string_view name, const TextureDesc& desc);
  // The resource at `index` is stored under `handle` at the end of the frame.
  void mark_persistent_output(RenderGraphPersistentHandle handle, std::uint32_t index);

  RenderGraphPersistentStore& store() { return store_; }
  const std::vector<PassRecord>& passes() const { return passes_; }
  void append_pass(PassRecord record);
  const std::vector<ReadbackRequest>& readbacks() const { return readbacks_; }
  // Resource entries by index; an index without entry holds nothing.
  const std::vector<std::optional<ResourceEntry>>& resources() const { return resources_; }
  const std::map<std::string, std::uint32_t>& resource_debug_name_to_index_map() const {
    return resource_debug_name_to_index_map_;
  }
  std::uint32_t resource_count() const { return resource_counter_->load(); }
  bool freeze_history() const { return freeze_history_; }
  const std::unordered_map<std::uint32_t, std::uint32_t>& history_links() const { return history_links_; }
  const std::map<RenderGraphPersistentHandle, std::uint32_t>& persistent_outputs() const { return persistent_outputs_; }

 private:
  friend class RenderGraphCompiler;

  std::optional<RenderGraphResource> take_last_frame(RenderGraphPersistentHandle handle, DebugName name,
                                                     RenderGraphResourceType wanted, std::uint32_t& index);
  std::optional<RenderGraphBuffer> previous_buffer(RenderGraphPersistentHandle handle, DebugName name,
                                                   std::uint64_t size_in_bytes, backend::BufferCreateDesc desc);
  std::optional<RenderGraphTexture> previous_texture(RenderGraphPersistentHandle handle, DebugName name,
                                                     const backend::TextureCreateDesc& desc);

  RenderGraphPersistentStore store_;
  std::vector<PassRecord> passes_;
  std::vector<ReadbackRequest> readbacks_;
  std::shared_ptr<std::atomic<std::uint32_t>> resource_counter_;
  // Ordered by label so that searches over it are deterministic.
  std::map<std::string, std::uint32_t> resource_debug_name_to_index_map_;
  std::map<RenderGraphStaticHandle, MutRenderGraphHandle> static_handles_;
  std::unordered_map<std::uint32_t, std::vector<RenderGraphHandle>> resource_sources_;
  std::vector<std::optional<ResourceEntry>> resources_;
  std::unordered_set<std::uint32_t> imported_;
  std::unordered_map<std::uint32_t, std::uint32_t> history_links_;
  std::map<RenderGraphPersistentHandle, std::uint32_t> persistent_outputs_;
  std::unordered_set<std::uint32_t> persistent_marked_;
  bool freeze_history_ = false;
  bool start_over_ = false;
};

// The indices of the transient resources some pass reads although no pass
// but their default initialisation wrote them before, each once in the order
// first read: such a read sees a clear or a pooled object's old contents,
// never a result. Resources made with data, persistent (also those made this
// frame), static and imported ones are written before the frame.
std::vector<std::uint32_t> unwritten_reads(const RenderGraph& graph);

}  // namespace tavik_render_graph
