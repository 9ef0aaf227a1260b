/*
 * Records the resources and passes of a frame: creating or importing a resource takes an index,
 * registers an entry under it and returns a handle, and passes refer to resources by index and
 * version. Creation can also append a clearing pass, depending on toggles. Objects kept between
 * frames are taken from the persistent store, compared with the requested description and marked
 * as outputs for the next frame. Readback requests get their numbers from the store and wait in
 * the graph. A separate check walks the recorded passes for reads that no ordinary pass wrote.
 */
#include "tavik_render_graph/render_graph.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/default_buffer_init.hpp>

namespace tavik_render_graph {

namespace {
// unwritten_reads recognises the clear pass by this name, so an ordinary pass recorded under the
// same name would count as initialisation too.
constexpr std::string_view kDefaultTextureClearPassName = "Default Texture Clear Pass";
}  // namespace

RenderGraph::RenderGraph(RenderGraphPersistentStore store)
    : store_(std::move(store)), resource_counter_(std::make_shared<std::atomic<std::uint32_t>>(0)) {
  // A frame usually looks like the last one: reserve its lists once instead of growing them.
  passes_.reserve(store_.compile_scratch().last_pass_count);
  resources_.reserve(store_.compile_scratch().last_resource_count);
}

// The flag makes the two history methods carry the previous resource forward instead of the
// current one, so successive frozen frames keep the same history.
RenderGraph RenderGraph::new_with_frozen_history(RenderGraphPersistentStore store) {
  RenderGraph graph(std::move(store));
  graph.freeze_history_ = true;
  return graph;
}

// The flag makes previous_buffer and previous_texture report nothing, so persistent resources are
// created anew even when last frame's object would match.
RenderGraph RenderGraph::new_starting_over(RenderGraphPersistentStore store) {
  RenderGraph graph(std::move(store));
  graph.start_over_ = true;
  return graph;
}

// The entry is registered before the fill pass is built, because that pass refers to the buffer's
// index. The metadata keeps its own copy of name and description, so readback need not look up the
// entry.
RenderGraphBuffer RenderGraph::create_buffer(DebugName name, std::uint64_t size_in_bytes,
                                             backend::BufferCreateDesc desc) {
  const std::uint32_t index = allocate_index();
  register_resource(index, TransientBuffer{desc, size_in_bytes, name});
  RenderGraphBuffer buffer{
      std::make_unique<RenderGraphBufferMetaData>(RenderGraphBufferMetaData{std::move(name), size_in_bytes, desc}),
      MutRenderGraphHandle(index)};
  // The back end's rule for which fill a new buffer gets; the toggle is read once per creation.
  if (const auto fill = backend::default_buffer_initialization_pass(kDefaultBufferFill.get())) {
    // The fill counts as initialisation, not as a real write: unwritten_reads still lists a buffer
    // that has only this pass behind its reader.
    PassBuilder(*this, DebugName::borrowed(backend::kDefaultBufferInitializationPassName))
        .clear_buffer(buffer, fill->value);
  }
  return buffer;
}

RenderGraphTexture RenderGraph::create_texture(DebugName name, const TextureDesc& desc) {
  backend::TextureCreateDesc create_desc = desc.to_create_desc();
  backend::require_valid_texture_desc(name.view(), create_desc);
  const std::uint32_t index = allocate_index();
  register_resource(index, TransientTexture{name, create_desc});
  RenderGraphTexture texture{std::move(create_desc), std::move(name), MutRenderGraphHandle(index)};
  if (kDefaultTextureClear.get()) {
    PassBuilder(*this, DebugName::borrowed(kDefaultTextureClearPassName)).clear_texture_unchecked(texture);
  }
  return texture;
}

RenderGraphTexture RenderGraph::create_texture_with_desc(DebugName name, TextureDimension dimension,
                                                         backend::TextureFormat format, backend::TextureUsage usage) {
  return create_texture(std::move(name), TextureDesc::create(dimension, format, usage));
}

// Takes the clear value from the caller, where the TextureDesc factories derive it from the
// format. The texture has one mip level.
RenderGraphTexture RenderGraph::create_render_target(DebugName name, std::uint32_t width, std::uint32_t height,
                                                     backend::TextureFormat format, backend::Msaa msaa,
                                                     backend::ClearValue clear_value) {
  TextureDesc desc{{},
                   TextureDimension::d2(width, height),
                   format,
                   clear_value,
                   backend::TextureUsage::SAMPLED | backend::TextureUsage::RENDER_TARGET,
                   1,
                   msaa};
  return create_texture(std::move(name), desc);
}

RenderGraphTexture RenderGraph::create_ui_present_output(std::uint32_t width, std::uint32_t height,
                                                         backend::TextureFormat format) {
  return create_texture("Benchmark UI present output",
                        TextureDesc::simple(TextureDimension::d2(width, height), format));
}

RenderGraphBuffer RenderGraph::create_buffer_from_bytes(DebugName name, backend::MemoryLocation location,
                                                        backend::BufferUsage usage, std::vector<std::byte> bytes) {
  const std::uint32_t index = allocate_index();
  // Must be read before the bytes are moved into the entry below.
  const std::uint64_t size = bytes.size();
  const backend::BufferCreateDesc desc{location, usage};
  // No fill pass is added, whatever the toggle says, because the contents come with the entry.
  register_resource(index,
                    BufferWithData{desc, std::make_shared<const std::vector<std::byte>>(std::move(bytes)), name});
  return RenderGraphBuffer{
      std::make_unique<RenderGraphBufferMetaData>(RenderGraphBufferMetaData{std::move(name), size, desc}),
      MutRenderGraphHandle(index)};
}

namespace {
// Buffers, textures and top-level structures share one set keyed by raw render handle, so a second
// import of the same object in this graph panics.
void insert_imported(std::unordered_set<std::uint32_t>& imported, backend::RenderResourceHandle handle,
                     const std::string& debug_form) {
  if (!imported.insert(handle.raw()).second) {
    TAVIK_PANIC("Importing resources to the rendergraph twice results in undefined behavior: {}", debug_form);
  }
}
}  // namespace

// The placeholder name goes only into the handle's metadata. The entry's label is built from the
// object, so an unnamed 256-byte buffer is registered as "Unnamed Buffer (imported) - Size: 256
// bytes".
RenderGraphBuffer RenderGraph::import_buffer(const std::shared_ptr<backend::Buffer>& buffer) {
  const std::uint32_t index = allocate_index();
  register_resource(index, ImportedEntry{buffer});
  insert_imported(imported_, buffer->render_handle(), buffer->debug_text());
  std::string name = buffer->name().empty() ? std::string("<untitled buffer>") : std::string(buffer->name());
  return RenderGraphBuffer{std::make_unique<RenderGraphBufferMetaData>(
                               RenderGraphBufferMetaData{std::move(name), buffer->size_in_bytes(), buffer->desc()}),
                           MutRenderGraphHandle(index)};
}

RenderGraphTexture RenderGraph::import_texture(const std::shared_ptr<backend::Texture>& texture) {
  const std::uint32_t index = allocate_index();
  register_resource(index, ImportedEntry{texture});
  insert_imported(imported_, texture->render_handle(), texture->debug_text());
  std::string name = texture->name().empty() ? std::string("<untitled texture>") : std::string(texture->name());
  return RenderGraphTexture{texture->desc(), std::move(name), MutRenderGraphHandle(index)};
}

MutRenderGraphHandle RenderGraph::import_top_level(
    const std::shared_ptr<backend::TopLevelAccelerationStructure>& top_level) {
  const std::uint32_t index = allocate_index();
  register_resource(index, ImportedEntry{top_level});
  insert_imported(imported_, top_level->render_handle(), top_level->debug_text());
  return MutRenderGraphHandle(index);
}

// Registers a shader binding table description, a pipeline with its records, rather than an
// existing object, so the double-import set is not consulted.
MutRenderGraphHandle RenderGraph::import_shared_resource(DebugName name,
                                                         std::shared_ptr<backend::Pipeline> raytracing_pipeline,
                                                         backend::ShaderBindingTableRecords records) {
  const std::uint32_t index = allocate_index();
  register_resource(index, ShaderBindingTableDesc{std::move(raytracing_pipeline), std::move(name), std::move(records)});
  return MutRenderGraphHandle(index);
}

// Labels need not be unique. If a second 64-byte buffer named "Lights" arrives, the label "Lights
// - Size: 64 bytes" moves to the newer index and both entries stay. Registering the same index
// again under the same label fails the assertion.
void RenderGraph::register_resource(std::uint32_t index, ResourceEntry entry) {
  auto [it, inserted] = resource_debug_name_to_index_map_.try_emplace(debug_label(entry), index);
  if (!inserted) {
    TAVIK_ASSERT(it->second != index, "assertion failed: duplicate != resource_index");
    it->second = index;
  }
  // Growth must reach the index itself, not just add a slot. With 4 slots, index 4 gives max(5, 8)
  // = 8 and index 9 gives max(10, 8) = 10. Unused slots stay empty, so readers must test them.
  if (index >= resources_.size()) resources_.resize(std::max<std::size_t>(index + 1, resources_.size() * 2));
  resources_[index] = std::move(entry);
}

void RenderGraph::add_resource_sources(std::uint32_t index, std::vector<RenderGraphHandle> sources) {
  auto& list = resource_sources_[index];
  list.insert(list.end(), sources.begin(), sources.end());
}

void RenderGraph::append_pass(PassRecord record) {
  // Taken before the push, so it equals the pass's position in passes_, starting at 0.
  record.pass_index = passes_.size();
  passes_.push_back(std::move(record));
}

// Records each handle's current version at the time of the call and adds no copy pass, unlike
// enqueue_readback.
std::uint64_t RenderGraph::readback(std::vector<RenderGraphBuffer> buffers, std::vector<RenderGraphTexture> textures) {
  std::vector<RenderGraphHandle> buffer_handles;
  buffer_handles.reserve(buffers.size());
  for (const RenderGraphBuffer& buffer : buffers) buffer_handles.push_back(buffer.handle.current());
  std::vector<RenderGraphHandle> texture_handles;
  texture_handles.reserve(textures.size());
  for (const RenderGraphTexture& texture : textures) texture_handles.push_back(texture.handle.current());
  return readback_handles(std::move(buffer_handles), std::move(texture_handles));
}

// Requests the readback only from GpuToCpu buffers. A buffer already there is used directly, a
// GpuOnly buffer or a texture gets a new buffer and a copy pass, and the other two locations
// panic. The handle lists keep the input order.
std::uint64_t RenderGraph::enqueue_readback(std::span<const RenderGraphBuffer> buffers,
                                            std::span<const RenderGraphTexture> textures) {
  std::vector<RenderGraphHandle> buffer_copies;
  buffer_copies.reserve(buffers.size());
  for (const RenderGraphBuffer& source : buffers) {
    switch (source.meta_data->desc.location) {
      case backend::MemoryLocation::Unknown:
        tavik_panic("Render Graph does not know what to do with MemoryLocation::Unknown.");
      case backend::MemoryLocation::CpuToGpu: tavik_panic("Reading back a CpuToGpu buffer?!");
      case backend::MemoryLocation::GpuToCpu: buffer_copies.push_back(source.handle.current()); break;
      case backend::MemoryLocation::GpuOnly: {
        RenderGraphBuffer copy = create_buffer(fmt::format("{} Readback Buffer", source.name()), source.size_in_bytes(),
                                               {backend::MemoryLocation::GpuToCpu, source.meta_data->desc.usage});
        PassBuilder(*this, "Copy Buffer to Readback Buffer").copy_buffer_to_buffer(source, copy);
        // Read after the copy pass is built, so the request names the version that stands once the
        // copy is recorded.
        buffer_copies.push_back(copy.handle.current());
        break;
      }
    }
  }
  std::vector<RenderGraphHandle> texture_copies;
  texture_copies.reserve(textures.size());
  for (const RenderGraphTexture& source : textures) {
    RenderGraphBuffer copy =
        create_buffer(fmt::format("{} Readback Buffer", source.name.view()), source.desc.mip_level_size_in_bytes(0),
                      {backend::MemoryLocation::GpuToCpu, backend::BufferUsage::Storage});
    PassBuilder(*this, "Copy Texture to Readback Buffer").copy_texture_to_buffer(source, copy);
    texture_copies.push_back(copy.handle.current());
  }
  return readback_handles(std::move(buffer_copies), std::move(texture_copies));
}

std::uint64_t RenderGraph::readback_handles(std::vector<RenderGraphHandle> buffers,
                                            std::vector<RenderGraphHandle> textures) {
  const std::uint64_t number = store_.take_readback_number();
  readbacks_.push_back({std::move(buffers), std::move(textures), number});
  return number;
}

std::optional<ReadbackContents> RenderGraph::take_readback(std::uint64_t number) {
  // A number still listed in this graph returns nothing without asking the store; any other number
  // is passed on to it.
  for (const ReadbackRequest& request : readbacks_) {
    if (request.number == number) return std::nullopt;
  }
  return store_.take_readback(number);
}

// The first request for a key takes an index and later ones return the same handle. No entry is
// registered here, so the slot for that index may be empty.
const MutRenderGraphHandle& RenderGraph::static_resource_handle(RenderGraphStaticHandle key) {
  auto it = static_handles_.find(key);
  if (it == static_handles_.end()) it = static_handles_.emplace(key, MutRenderGraphHandle(allocate_index())).first;
  return it->second;
}

// --- Persistent resources ---------------------------------------------------

std::optional<RenderGraphResource> RenderGraph::take_last_frame(RenderGraphPersistentHandle handle, DebugName name,
                                                                RenderGraphResourceType wanted, std::uint32_t& index) {
  // With nothing stored, index is left unwritten, so callers may use it only with a result. An
  // object of the wrong kind under this handle panics, naming the kind found.
  std::optional<RenderGraphResource> resource = store_.take_persistent(handle);
  if (!resource) return std::nullopt;
  if (resource_type(*resource) != wanted) {
    TAVIK_PANIC("Resource found in persistent store is not a {}. {}",
                wanted == RenderGraphResourceType::Buffer ? "buffer" : "texture",
                display_text(resource_type_error(resource_type(*resource))));
  }
  if (auto* buffer = std::get_if<std::shared_ptr<backend::Buffer>>(&*resource)) (*buffer)->set_debug_name(name.view());
  if (auto* texture = std::get_if<std::shared_ptr<backend::Texture>>(&*resource)) {
    (*texture)->set_debug_name(name.view());
  }
  // Registered before the caller compares descriptions, so even a rejected object has an entry in
  // this graph.
  index = allocate_index();
  register_resource(index, PersistentEntry{std::move(name), *resource});
  return resource;
}

// Size and description must both match exactly: a 1024-byte buffer is not reused for a request of
// 512 or 2048 bytes. The rejected object keeps its own index, and the caller gets nothing.
std::optional<RenderGraphBuffer> RenderGraph::previous_buffer(RenderGraphPersistentHandle handle, DebugName name,
                                                              std::uint64_t size_in_bytes,
                                                              backend::BufferCreateDesc desc) {
  std::uint32_t index = 0;
  auto resource = take_last_frame(handle, name, RenderGraphResourceType::Buffer, index);
  // Taken all the same, so that last frame's object goes back to the pools.
  if (!resource || start_over_) return std::nullopt;
  const auto& buffer = std::get<std::shared_ptr<backend::Buffer>>(*resource);
  if (buffer->size_in_bytes() != size_in_bytes || !(buffer->desc() == desc)) return std::nullopt;
  return RenderGraphBuffer{std::make_unique<RenderGraphBufferMetaData>(
                               RenderGraphBufferMetaData{std::move(name), buffer->size_in_bytes(), buffer->desc()}),
                           MutRenderGraphHandle(index)};
}

std::optional<RenderGraphTexture> RenderGraph::previous_texture(RenderGraphPersistentHandle handle, DebugName name,
                                                                const backend::TextureCreateDesc& desc) {
  std::uint32_t index = 0;
  auto resource = take_last_frame(handle, name, RenderGraphResourceType::Texture, index);
  if (!resource || start_over_) return std::nullopt;
  const auto& texture = std::get<std::shared_ptr<backend::Texture>>(*resource);
  // The whole creation description is compared, so a changed width, for example, gives up the
  // history.
  if (!(texture->desc() == desc)) return std::nullopt;
  return RenderGraphTexture{texture->desc(), std::move(name), MutRenderGraphHandle(index)};
}

// The flag is true when last frame's buffer is reused and false when the buffer is new and holds
// no history. Either way it becomes the output for this handle, so a second call with the same
// handle panics in mark_persistent_output.
std::pair<RenderGraphBuffer, bool> RenderGraph::persistent_buffer(RenderGraphPersistentHandle handle, DebugName name,
                                                                  std::uint64_t size_in_bytes,
                                                                  backend::MemoryLocation location,
                                                                  backend::BufferUsage usage) {
  const backend::BufferCreateDesc desc{location, usage};
  std::optional<RenderGraphBuffer> previous = previous_buffer(handle, name, size_in_bytes, desc);
  const bool reused = previous.has_value();
  RenderGraphBuffer buffer = reused ? std::move(*previous) : create_buffer(std::move(name), size_in_bytes, desc);
  mark_persistent_output(handle, buffer.handle.index());
  return {std::move(buffer), reused};
}

std::pair<RenderGraphTexture, bool> RenderGraph::persistent_texture(RenderGraphPersistentHandle handle, DebugName name,
                                                                    const TextureDesc& desc) {
  std::optional<RenderGraphTexture> previous = previous_texture(handle, name, desc.to_create_desc());
  const bool reused = previous.has_value();
  RenderGraphTexture texture = reused ? std::move(*previous) : create_texture(std::move(name), desc);
  mark_persistent_output(handle, texture.handle.index());
  return {std::move(texture), reused};
}

// The buffer made here as "Current X" is kept under the handle, and the next frame takes it out
// and renames it "Previous X". There is no previous buffer when nothing was stored, the size or
// description changed, or the graph starts over, unless the debug fallback supplies a new one.
std::pair<RenderGraphBuffer, std::optional<RenderGraphBuffer>> RenderGraph::persistent_buffer_with_history(
    RenderGraphPersistentHandle handle, std::string_view name, std::uint64_t size_in_bytes,
    backend::MemoryLocation location, backend::BufferUsage usage) {
  const backend::BufferCreateDesc desc{location, usage};
  std::optional<RenderGraphBuffer> previous =
      previous_buffer(handle, fmt::format("Previous {}", name), size_in_bytes, desc);
  if (!previous && kHistoryDebugFallback.get()) {
    previous = create_buffer(fmt::format("Previous {} (Debug Fallback)", name), size_in_bytes, desc);
  }
  RenderGraphBuffer current = create_buffer(fmt::format("Current {}", name), size_in_bytes, desc);
  if (previous) history_links_[previous->handle.index()] = current.handle.index();
  // When frozen, the previous buffer is kept again and the current one's contents do not become
  // history. With no previous buffer the current one is marked, which gives later frames something
  // to hold. A debug fallback counts as previous here.
  const bool carry_previous = freeze_history_ && previous.has_value();
  mark_persistent_output(handle, carry_previous ? previous->handle.index() : current.handle.index());
  return {std::move(current), std::move(previous)};
}

// Follows persistent_buffer_with_history, with the texture description deciding whether history is
// reused.
std::pair<RenderGraphTexture, std::optional<RenderGraphTexture>> RenderGraph::persistent_texture_with_history(
    RenderGraphPersistentHandle handle, std::string_view name, const TextureDesc& desc) {
  std::optional<RenderGraphTexture> previous =
      previous_texture(handle, fmt::format("Previous {}", name), desc.to_create_desc());
  if (!previous && kHistoryDebugFallback.get()) {
    previous = create_texture(fmt::format("Previous {} (Debug Fallback)", name), desc);
  }
  RenderGraphTexture current = create_texture(fmt::format("Current {}", name), desc);
  if (previous) history_links_[previous->handle.index()] = current.handle.index();
  const bool carry_previous = freeze_history_ && previous.has_value();
  mark_persistent_output(handle, carry_previous ? previous->handle.index() : current.handle.index());
  return {std::move(current), std::move(previous)};
}

// Keeps handles and indices one to one. Marking index 5 under handle A and then under B hits the
// first panic; marking 5 and then 6 under A hits the second.
void RenderGraph::mark_persistent_output(RenderGraphPersistentHandle handle, std::uint32_t index) {
  if (!persistent_marked_.insert(index).second)
    tavik_panic("mark_persistent_output called twice on the same resource.");
  if (!persistent_outputs_.emplace(handle, index).second) {
    tavik_panic("mark_persistent_output called twice on the same RenderGraphPersistentHandle.");
  }
}

// Lists each transient resource once, in the order of the first read whose version no ordinary
// pass had written. A write recorded after the read does not help, since passes are walked in
// order. Imported resources and buffers created with bytes are skipped, as their contents do not
// depend on a pass.
std::vector<std::uint32_t> unwritten_reads(const RenderGraph& graph) {
  // The pass that produced each written version of each resource.
  std::map<RenderGraphHandle, std::string_view> producers;
  const std::vector<std::optional<ResourceEntry>>& resources = graph.resources();
  // A persistent texture made this frame is read as the history it starts; its readers are told it is new.
  std::set<std::uint32_t> persistent;
  for (const auto& [handle, index] : graph.persistent_outputs()) persistent.insert(index);
  // The range and the slot are tested first, because an index can be taken without registering an
  // entry.
  const auto transient = [&](std::uint32_t index) {
    return index < resources.size() && resources[index] && !persistent.contains(index) &&
           (std::holds_alternative<TransientBuffer>(*resources[index]) ||
            std::holds_alternative<TransientTexture>(*resources[index]));
  };
  const auto initialisation = [](std::string_view pass) {
    return pass == backend::kDefaultBufferInitializationPassName || pass == kDefaultTextureClearPassName;
  };
  std::vector<std::uint32_t> unwritten;
  std::set<std::uint32_t> listed;
  for (const PassRecord& pass : graph.passes()) {
    for (const RenderGraphHandle& read : pass.reads) {
      if (!transient(read.index) || listed.contains(read.index)) continue;
      const auto producer = producers.find(read);
      // If only the default clear produced version 1, a read of version 1 is listed. An ordinary
      // pass writing next produces version 2, and reading that is accepted.
      if (producer != producers.end() && !initialisation(producer->second)) continue;
      listed.insert(read.index);
      unwritten.push_back(read.index);
    }
    for (const RenderGraphHandle& write : pass.writes) {
      // A write names the version it starts from and produces the next: writing {7, 0} records the
      // pass under {7, 1}. Recording follows the read check, so a pass cannot satisfy its own
      // read.
      producers[{write.index, write.version + 1}] = pass.name.view();
    }
  }
  return unwritten;
}

}  // namespace tavik_render_graph
