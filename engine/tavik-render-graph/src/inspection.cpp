/*
 * Serves debugging requests for the contents of render graph resources by adding copy passes to
 * the graph under construction. A request names a resource; the name is resolved to an index and
 * version, the entry at that index yields a byte size, and a copy into a CPU-visible buffer is
 * recorded together with a readback request. The number returned for that readback is stored with
 * the request's reply so the data can be matched up later. Requests drained from the link end up
 * in the store's pending list, while the buffer inspector keeps its progress in its own request
 * state.
 */
#include "tavik_render_graph/inspection.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <cctype>

namespace tavik_render_graph {

namespace {

// Folds case byte by byte, so characters encoded in several bytes are not folded as units.
std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower has undefined behaviour for negative
  // values other than EOF, which a plain char can hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Panics both for an index past the end and for an empty slot. The result refers into the graph's
// own table, so finish using it before adding resources to the graph, which could move or replace
// entries.
const ResourceEntry& entry_of(const RenderGraph& graph, std::uint32_t index) {
  const auto& resources = graph.resources();
  if (index >= resources.size() || !resources[index]) tavik_panic("no entry found for key");
  return *resources[index];
}

// Covers the three entry kinds that already hold a real resource before the graph runs. Null means
// the entry only describes something still to be created, so callers must test the pointer.
const RenderGraphResource* stored_resource(const ResourceEntry& entry) {
  if (const auto* e = std::get_if<PersistentEntry>(&entry)) return &e->resource;
  if (const auto* e = std::get_if<StaticEntry>(&entry)) return &e->resource;
  if (const auto* e = std::get_if<ImportedEntry>(&entry)) return &e->resource;
  return nullptr;
}

// Size of a buffer-like entry for the inspection server: transient and data
// buffers and stored buffers; nothing for every other kind.
std::optional<std::uint64_t> inspection_buffer_size(const ResourceEntry& entry) {
  if (const auto* e = std::get_if<TransientBuffer>(&entry)) return e->size_in_bytes;
  if (const auto* e = std::get_if<BufferWithData>(&entry)) return e->contents->size();
  if (const RenderGraphResource* stored = stored_resource(entry)) {
    if (const auto* buffer = std::get_if<std::shared_ptr<backend::Buffer>>(stored)) return (*buffer)->size_in_bytes();
  }
  return std::nullopt;
}

// Hands back a copy of the description, so callers may keep using it after they have added further
// resources to the graph.
std::optional<backend::TextureCreateDesc> inspection_texture_desc(const ResourceEntry& entry) {
  if (const auto* e = std::get_if<TransientTexture>(&entry)) return e->desc;
  if (const auto* e = std::get_if<TextureWithData>(&entry)) return e->desc;
  if (const RenderGraphResource* stored = stored_resource(entry)) {
    if (const auto* texture = std::get_if<std::shared_ptr<backend::Texture>>(stored)) return (*texture)->desc();
  }
  return std::nullopt;
}

// Adds the readback buffer, the copy pass and the readback request; returns the readback number.
std::uint64_t add_copy_readback(RenderGraph& graph, DebugName buffer_name, DebugName pass_name, std::uint64_t size,
                                RenderGraphHandle source, bool from_texture) {
  // The copy target lives in GpuToCpu memory and must be at least as large as the source data,
  // which is why callers work out the size first.
  RenderGraphBuffer buffer = graph.create_buffer(std::move(buffer_name), size,
                                                 {backend::MemoryLocation::GpuToCpu, backend::BufferUsage::Storage});
  if (from_texture) {
    PassBuilder(graph, std::move(pass_name)).copy_texture_to_buffer_raw(source, buffer);
  } else {
    PassBuilder(graph, std::move(pass_name)).copy_buffer_to_buffer_raw(source, buffer);
  }
  // The handle is read only now, after the copy pass was added, so that a version bump made by
  // that pass is included in the readback.
  return graph.readback_handles({buffer.handle.current()}, {});
}

}  // namespace

// Looks for an exact label first and only then for a case-insensitive substring. With labels
// "Blurred depth" and "Depth", the name "Depth" finds the second one exactly, while "depth" falls
// through to the scan and gets "Blurred depth", which sorts first. An empty result means that
// neither search matched.
std::optional<RenderGraphHandle> resolve_inspection_name(const RenderGraph& graph, std::string_view name,
                                                         std::optional<std::uint32_t> version) {
  const auto& labels = graph.resource_debug_name_to_index_map();
  std::optional<std::uint32_t> index;
  if (auto it = labels.find(std::string(name)); it != labels.end()) {
    index = it->second;
  } else {
    const std::string wanted = lower(name);
    // The map is ordered by label, so the first match is the same on every run.
    for (const auto& [label, candidate] : labels) {
      if (lower(label).find(wanted) != std::string::npos) {
        index = candidate;
        break;
      }
    }
  }
  if (!index) return std::nullopt;
  // A caller's version is used as given, without comparing it with the versions in the graph.
  // Otherwise the newest one is chosen, and a resource that no pass writes stays at version 0.
  std::uint32_t resolved_version = 0;
  if (version) {
    resolved_version = *version;
  } else {
    for (const PassRecord& pass : graph.passes()) {
      for (const RenderGraphHandle& write : pass.writes) {
        // Passes record the version they found before writing, so the contents they produce carry
        // the next number. Recorded writes at versions 0 and 1 therefore resolve to version 2.
        if (write.index == *index) resolved_version = std::max(resolved_version, write.version + 1);
      }
    }
  }
  TAVIK_INFO(kCompileLogTarget, "Tolmar resolve '{}' -> index={}, version={}", name, *index, resolved_version);
  return RenderGraphHandle{*index, resolved_version};
}

// Owns the request. If the name is unknown or the entry is no buffer, the function logs a warning
// and returns, and the request is destroyed with its reply unused.
void add_inspection_buffer_readback(RenderGraph& graph, InspectionBufferRequest request) {
  const auto handle = resolve_inspection_name(graph, request.name, request.version);
  if (!handle) {
    TAVIK_WARN(kCompileLogTarget, "Tolmar readback: buffer '{}' not found in render graph", request.name);
    return;
  }
  const ResourceEntry& entry = entry_of(graph, handle->index);
  // The size is copied out of the entry here because the copy pass below adds a buffer to the
  // graph, after which the entry reference should not be used.
  const std::optional<std::uint64_t> size = inspection_buffer_size(entry);
  if (!size) {
    TAVIK_WARN(kCompileLogTarget, "Tolmar readback: '{}' is not a buffer (type: {})", request.name,
               debug_text(resource_type(entry)));
    return;
  }
  const std::uint64_t number = add_copy_readback(graph, fmt::format("Tolmar Readback: {}", request.name),
                                                 "Tolmar buffer readback copy pass", *size, *handle, false);
  // The name is moved only at this point, since the buffer label above was still formatted from
  // it.
  graph.store().pending_inspection_readbacks().push_back(
      PendingBufferReadback{std::move(request.reply), std::move(request.name), number});
}

void add_inspection_texture_readback(RenderGraph& graph, InspectionTextureRequest request) {
  const auto handle = resolve_inspection_name(graph, request.name, request.version);
  if (!handle) {
    TAVIK_WARN(kCompileLogTarget, "Tolmar readback: texture '{}' not found in render graph", request.name);
    return;
  }
  const ResourceEntry& entry = entry_of(graph, handle->index);
  const std::optional<backend::TextureCreateDesc> desc = inspection_texture_desc(entry);
  if (!desc) {
    TAVIK_WARN(kCompileLogTarget, "Tolmar readback: '{}' is not a texture (type: {})", request.name,
               debug_text(resource_type(entry)));
    return;
  }
  const std::uint64_t number =
      add_copy_readback(graph, fmt::format("Tolmar Readback: {}", request.name), "Tolmar texture readback copy pass",
                        desc->size_in_bytes(), *handle, true);
  // The readback arrives as flat bytes, so the pending record carries the format, extents, block
  // size and aligned row pitch needed to find each row again.
  graph.store().pending_inspection_readbacks().push_back(
      PendingTextureReadback{std::move(request.reply), std::move(request.name), desc->format, number, desc->width,
                             desc->height, desc->depth, desc->format.block_size_in_bytes(),
                             static_cast<std::uint32_t>(desc->format.aligned_row_pitch(desc->width)), request.extra});
}

void drain_inspection_requests(RenderGraph& graph) {
  // Holding a shared pointer of our own keeps the link alive for the whole loop.
  const std::shared_ptr<InspectionLink> link = graph.store().link();
  if (!link) return;
  for (InspectionReadbackRequest& request : link->requests.drain()) {
    if (auto* buffer = std::get_if<InspectionBufferRequest>(&request)) {
      add_inspection_buffer_readback(graph, std::move(*buffer));
    } else {
      // Anything that is not a buffer request is taken to be a texture request. A third kind in
      // the variant would make std::get throw, so it needs its own branch.
      add_inspection_texture_readback(graph, std::get<InspectionTextureRequest>(std::move(request)));
    }
  }
}

// Acts only in the Requested state and leaves it on each path, for NotFound or Pending, so calling
// it again does not add a second copy for the same request.
void add_buffer_inspector_readback(RenderGraph& graph, DebugComposerHooks& debug_composer) {
  BufferInspectorRequest& request = debug_composer.buffer_inspector();
  if (request.state != BufferInspectorRequest::State::Requested) return;
  const std::optional<RenderGraphHandle> handle = debug_composer.copy_debug_texture(request.name, graph);
  if (!handle) {
    request.state = BufferInspectorRequest::State::NotFound;
    return;
  }
  const ResourceEntry& entry = entry_of(graph, handle->index);
  std::optional<std::uint64_t> size = inspection_buffer_size(entry);
  // Acceleration structures and shader binding tables are not plain buffers, so their size comes
  // from the buffer behind them. This applies only to stored resources; entries still to be
  // created have no such buffer yet.
  if (const RenderGraphResource* stored = stored_resource(entry); !size && stored != nullptr) {
    if (const auto* blas = std::get_if<BottomLevelResource>(stored)) {
      size = blas->acceleration_structure->buffer()->size_in_bytes();
    } else if (const auto* tlas = std::get_if<std::shared_ptr<backend::TopLevelAccelerationStructure>>(stored)) {
      size = (*tlas)->buffer()->size_in_bytes();
    } else if (const auto* table = std::get_if<backend::ShaderBindingTable>(stored)) {
      size = table->buffer->size_in_bytes();
    }
  }
  // The inspector offers only buffer-like resources; anything else is reported as not found.
  if (!size) {
    request.state = BufferInspectorRequest::State::NotFound;
    return;
  }
  // The number is stored before the state becomes Pending, so a Pending request has a readback
  // number to look up.
  request.readback_number = add_copy_readback(graph, "Buffer inspector readback buffer",
                                              "Buffer inspector readback copy pass", *size, *handle, false);
  request.state = BufferInspectorRequest::State::Pending;
}

}  // namespace tavik_render_graph
