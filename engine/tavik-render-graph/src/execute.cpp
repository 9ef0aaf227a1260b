/*
 * Runs a compiled render graph: creates the resources of each pass group, has the group recorded,
 * then frees what it no longer needs. The shared loop is CompiledRenderGraph::run, and the execute
 * variants differ in the callback they give it: one command buffer, a split after the first
 * indirect draw, or a submission per piece. State travels in the ResourceTable, indexed by graph
 * handle, and in the persistent store, which moves into the ExecutedRenderGraph and comes back
 * through release_store. The returned fence signal has to be submitted after the recorded work,
 * because the frame's readbacks are registered under its value.
 */
#include "tavik_render_graph/execute.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>

#include <algorithm>
#include <cstring>
#include <set>

#include "tavik_profiler/scope.hpp"
#include "tavik_render_graph/materialise.hpp"

namespace tavik_render_graph {

namespace {

// How many references to the resource's main object exist.
long holders(const RenderGraphResource& resource) {
  // A result of 1 means that the given resource is the sole holder. Two alternatives are structs,
  // so one shared pointer inside stands for the whole; the others are shared pointers themselves.
  return std::visit(
      [](const auto& object) -> long {
        using T = std::decay_t<decltype(object)>;
        if constexpr (std::is_same_v<T, BottomLevelResource>) {
          return object.acceleration_structure.use_count();
        } else if constexpr (std::is_same_v<T, backend::ShaderBindingTable>) {
          return object.buffer.use_count();
        } else {
          return object.use_count();
        }
      },
      resource);
}

// For conversions whose failure means that the graph itself is inconsistent: the error becomes a
// panic, so callers get a plain value.
template <class T>
T expect_type(std::expected<T, ResourceTypeError> converted) {
  if (!converted) TAVIK_PANIC("Unexpected resource type: {}", error_name(converted.error()));
  return std::move(*converted);
}

bool splits_after_indirect_draw(const backend::DriverInfo& info) {
  using Kind = backend::Vendor::Kind;
  return info.vendor.kind() == Kind::Intel || info.vendor.kind() == Kind::Brenhold;
}

// A piece of a pass (a band, a draw entry) with the pass's bindings and constants.
PassRecord piece_of(const PassRecord& pass, PassKind kind) {
  // Fields are copied by hand, so a field added to PassRecord must be added here or pieces lose
  // it. Reads and writes are repeated in full, giving each piece the same declared accesses as the
  // whole pass, and the pieces share one pass_index.
  PassRecord piece;
  piece.reads = pass.reads;
  piece.writes = pass.writes;
  piece.bindings = pass.bindings;
  piece.name = pass.name;
  piece.kind = std::move(kind);
  piece.push_constants = pass.push_constants;
  piece.pass_index = pass.pass_index;
  piece.root_marker = pass.root_marker;
  return piece;
}

// The pass as passes of one band of its groups each, when it is a dispatch of
// more than `max_groups` groups of a pipeline that may be banded; else the pass.
std::vector<PassRecord> pass_in_bands(PassRecord pass, std::uint64_t max_groups) {
  std::vector<PassRecord> bands;
  const auto* dispatch = std::get_if<pass_kind::Dispatch>(&pass.kind);
  // A dispatch that already has a base stays whole, as the bands' bases are counted from zero and
  // would replace it. The product is widened to 64 bits first: 2048 x 2048 x 1024 groups are 2^32,
  // which would wrap to 0 in 32 bits and look small enough.
  if (dispatch == nullptr || dispatch->base != std::array<std::uint32_t, 3>{} ||
      !dispatch->pipeline->dispatches_in_bands() ||
      std::uint64_t{dispatch->x} * dispatch->y * dispatch->z <= max_groups) {
    // `dispatch` points into `pass` and must not be used after this move.
    bands.push_back(std::move(pass));
    return bands;
  }
  for (const DispatchBand& band : dispatch_bands({dispatch->x, dispatch->y, dispatch->z}, max_groups)) {
    bands.push_back(piece_of(
        pass, pass_kind::Dispatch{dispatch->pipeline, band.groups[0], band.groups[1], band.groups[2], band.base}));
  }
  return bands;
}

// The attachments of piece `index` of `count` of a raster pass: a later piece
// loads what the one before stored, an earlier one stores what the next loads.
RasterState raster_of_piece(RasterState raster, std::size_t index, std::size_t count) {
  // Takes the operation by reference and changes the copy in `raster`. With three pieces, clear
  // and discard become clear/store, load/store and load/discard: the clear happens once, and the
  // contents survive until the last piece.
  const auto load = [&](backend::LoadOp& op) {
    if (index > 0) op = backend::LoadOp::Load;
  };
  // `None` stays: such an aspect is only read by the pass.
  const auto store = [&](backend::StoreOp& op) {
    if (index + 1 < count && op == backend::StoreOp::Discard) op = backend::StoreOp::Store;
  };
  for (RenderTargetAttachment& target : raster.render_targets) {
    load(target.load_op);
    store(target.store_op);
  }
  // A read-only depth attachment is loaded by every piece and written by none.
  if (raster.depth_stencil && raster.depth_stencil->flag == 0) {
    load(raster.depth_stencil->depth_load_op);
    store(raster.depth_stencil->depth_store_op);
    load(raster.depth_stencil->stencil_load_op);
    store(raster.depth_stencil->stencil_store_op);
  }
  return raster;
}

// The raster pass `pass` of indirect draws `kind` as passes of one draw entry each.
template <class Kind>
std::vector<PassRecord> pass_in_draw_entries(const PassRecord& pass, const Kind& kind) {
  std::vector<PassRecord> pieces;
  const std::size_t count = kind.entries.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Copies the whole kind and then narrows it to one entry, so pipeline state and other settings
    // carry over. Pieces keep the order of the entries, which the load and store chain depends on.
    Kind part = kind;
    part.raster = raster_of_piece(kind.raster, i, count);
    part.entries = {kind.entries[i]};
    pieces.push_back(piece_of(pass, std::move(part)));
  }
  return pieces;
}

// The pieces the pass goes to the queue in, and what they are.
std::pair<std::vector<PassRecord>, CompiledRenderGraph::Piece> pass_in_pieces(PassRecord pass,
                                                                              std::uint64_t max_groups) {
  using Piece = CompiledRenderGraph::Piece;
  // Passes with several indirect draw entries are split by entry; one entry falls through and
  // comes back from pass_in_bands as a whole pass. `draws` points into `pass`, so the pass is
  // copied from here and moved only further down.
  if (const auto* draws = std::get_if<pass_kind::DrawIndexedIndirect>(&pass.kind); draws && draws->entries.size() > 1) {
    return {pass_in_draw_entries(pass, *draws), Piece::DrawEntry};
  }
  if (const auto* draws = std::get_if<pass_kind::DispatchMeshIndirect>(&pass.kind);
      draws && draws->entries.size() > 1) {
    return {pass_in_draw_entries(pass, *draws), Piece::DrawEntry};
  }
  std::vector<PassRecord> bands = pass_in_bands(std::move(pass), max_groups);
  // The label follows the number of bands, so a dispatch within the limit is reported as a whole
  // pass.
  const Piece piece = bands.size() > 1 ? Piece::Band : Piece::WholePass;
  return {std::move(bands), piece};
}

// The bytes of one indexed indirect command: the draw's slot word, then the
// index count, instance count, first index, vertex offset and first instance.
constexpr std::uint64_t kIndexedIndirectRecordBytes = 24;

// Looks a buffer up by the handle's index; the version plays no part. An index out of range, an
// empty slot and a resource of another type all panic, so callers never have to test for an empty
// result.
std::shared_ptr<backend::Buffer> table_buffer(const ResourceTable& table, RenderGraphHandle handle) {
  if (handle.index >= table.size()) tavik_foundation::panic_index_out_of_bounds(handle.index, table.size());
  if (!table[handle.index].resource) TAVIK_PANIC("Resource {} is missing from the resource table.", handle.index);
  std::expected<std::shared_ptr<backend::Buffer>, ResourceTypeError> buffer = as_buffer(*table[handle.index].resource);
  if (!buffer) TAVIK_PANIC("Resource {} of an indirect draw: {}", handle.index, display_text(buffer.error()));
  return std::move(*buffer);
}

// The one indexed entry of `piece` when it may draw more than `most` draws.
const pass_kind::DrawIndexedIndirect* draws_in_runs(const PassRecord& piece, std::uint32_t most) {
  const auto* draws = std::get_if<pass_kind::DrawIndexedIndirect>(&piece.kind);
  // A limit of 0 switches the splitting into runs off. It also keeps the later division by the
  // limit from dividing by zero.
  if (draws == nullptr || draws->entries.size() != 1 || most == 0) return nullptr;
  // This compares the declared maximum, not the real count, so that the costly readback in
  // counted_draws is done just for entries that could exceed the limit.
  return draws->entries[0].max_draw_count > most ? draws : nullptr;
}

// The draws `entry` makes: the count the GPU wrote at its count offset in its
// count buffer (where the draw reads it), read back once the work submitted
// before is done, capped at its most draws; with no count buffer, its most.
std::uint32_t counted_draws(backend::Device& device, backend::Queue& queue, const ResourceTable& table,
                            const IndirectDrawEntry& entry,
                            const std::shared_ptr<const backend::FrameToken>& frame_token) {
  // Without a count buffer the number is known on the CPU, and the submission and wait below are
  // avoided.
  if (!entry.count_buffer) return entry.max_draw_count;
  const std::shared_ptr<backend::Buffer> readback = device.create_buffer(
      "indirect draw count readback", 4, {backend::MemoryLocation::GpuToCpu, backend::BufferUsage::Storage});
  std::vector<std::unique_ptr<backend::CommandBuffer>> command_buffer;
  command_buffer.push_back(queue.create_command_buffer());
  std::unique_ptr<backend::DmaCommandEncoder> dma = command_buffer.back()->begin_dma();
  dma->copy_buffer_to_buffer_range(table_buffer(table, *entry.count_buffer), entry.count_offset, readback, 0, 4);
  dma->mark_buffer_for_readback(readback);
  command_buffer.back()->end_dma(std::move(dma));
  // Blocks the CPU until the copy is done. The commands that write the count must have been
  // submitted to this queue before; recorded but unsubmitted work would not be seen.
  queue
      .submit(std::move(command_buffer),
              {.wait_fences = {}, .signal_fences = {}, .swapchain_sync = nullptr, .frame_token = frame_token})
      ->wait();
  const std::optional<std::span<const std::byte>> contents = readback->readback_contents();
  if (!contents || contents->size() < 4) TAVIK_PANIC("The count of indirect draws could not be read back");
  std::uint32_t count = 0;
  std::memcpy(&count, contents->data(), 4);
  // The GPU's count may exceed the entry's limit: a count of 900 with a maximum of 256 gives 256.
  return std::min(count, entry.max_draw_count);
}

}  // namespace

ResourceTable new_resource_table(std::size_t count) { return ResourceTable(count); }

// Fills one slot and decides who owns the object. `owned_elsewhere` keeps the free step in run
// from pooling an object that others still use, and `pool_when_unheld` marks transient objects
// that belong to the graph.
void create_resource_in_slot(ResourceTable& table, backend::Device& device, RenderGraphPersistentStore& store,
                             ResourceEntry entry, std::uint32_t index) {
  if (index >= table.size()) tavik_foundation::panic_index_out_of_bounds(index, table.size());
  // Transient objects come from the device or from the pool, which holds only
  // objects nobody else uses; persistent and static ones may have other holders.
  const bool from_outside =
      std::holds_alternative<PersistentEntry>(entry) || std::holds_alternative<StaticEntry>(entry);
  const bool transient =
      std::holds_alternative<TransientBuffer>(entry) || std::holds_alternative<TransientTexture>(entry);
  MaterialisedResource made = materialise_resource(std::move(entry), device, store, table);
  // `made` holds one reference itself, so a second one means another holder. A persistent buffer
  // with a count of 1 can be pooled when the graph frees it; with a count of 2 it is left to its
  // other holder.
  const bool shared = from_outside && holders(made.resource) > 1;
  const bool owned_elsewhere = made.owned_elsewhere || shared;
  table[index] = ResourceSlot{std::move(made.resource), owned_elsewhere, transient && !owned_elsewhere};
}

void return_resource_to_pool(RenderGraphPersistentStore& store, RenderGraphResource resource) {
  store.return_to_pool(std::move(resource));
}

// Returns the buffers in the order of the handles. Texture readbacks come through here as well, so
// their handles must name the buffers that the texels were copied to. A missing resource or one
// that is not a buffer panics.
std::vector<std::shared_ptr<backend::Buffer>> resolve_readback_buffers(std::span<const RenderGraphHandle> handles,
                                                                       const ResourceTable& table) {
  std::vector<std::shared_ptr<backend::Buffer>> buffers;
  buffers.reserve(handles.size());
  for (const RenderGraphHandle& handle : handles) {
    std::optional<RenderGraphResource> resource = resource_entry(table, handle.index);
    if (!resource) tavik_panic("No retrieved resource found");
    buffers.push_back(expect_type(as_buffer(std::move(*resource))));
  }
  return buffers;
}

// Calls `record_group` once per pass group, in order, when the group's resources are in the table.
// It uses up the graph: entries, passes and store are moved out, hence the && qualifier. Whatever
// is needed from the passes has to be read before.
template <class Recorder>
ExecutionResult CompiledRenderGraph::run(backend::Device& device, Recorder&& record_group) && {
  poll_tolmar_readbacks(store);
  std::optional<std::vector<DebugPassGroupInfo>> pass_group_infos;
  // Taken now because the loop below moves the entries and passes out of the groups.
  if (store.link() && store.link()->snapshot_requested()) pass_group_infos = debug_pass_groups();

  // Persistent resources that nobody took, and those the graph left untouched, go back to the pool
  // before the first slot is filled, so that they are there when transient resources ask for
  // objects.
  store.pool_untaken_persistent();
  for (RenderGraphResource& resource : untouched_persistent) return_resource_to_pool(store, std::move(resource));
  untouched_persistent.clear();

  // One slot per handle index given out so far, empty until a group creates its resource.
  ResourceTable table = new_resource_table(resource_counter->load());
  for (std::size_t g = 0; g < pass_groups.size(); ++g) {
    PassGroup& group = pass_groups[g];
    {
      TAVIK_PROFILE_SCOPE("RenderGraph - Execute resource allocations");
      for (auto& [index, entry] : group.resources_to_create) {
        create_resource_in_slot(table, device, store, std::move(entry), index);
      }
    }
    // Recording sits between creation and freeing. An object freed after group 0 can be handed out
    // again for a resource of group 1, but never for another one of group 0, whose passes may
    // still be using it.
    record_group(table, std::move(group.passes));
    {
      TAVIK_PROFILE_SCOPE("RenderGraph - Execute resource frees");
      for (const std::uint32_t index : group.resources_to_free) {
        if (index >= table.size()) tavik_foundation::panic_index_out_of_bounds(index, table.size());
        ResourceSlot& slot = table[index];
        if (!slot.resource) tavik_panic("Failed to find mapping of used resource.");
        // The slot keeps its reference: recorded commands and later look-ups stay valid.
        if (!slot.owned_elsewhere) return_resource_to_pool(store, *slot.resource);
        // The object is now in the pool or belongs to someone else, so the slot must not offer it
        // to the pool a second time.
        slot.pool_when_unheld = false;
      }
    }
  }
  // Roots that no group creates still get their slots, before the exports and readbacks below look
  // resources up.
  for (auto& [index, entry] : unscheduled_roots) create_resource_in_slot(table, device, store, std::move(entry), index);

  store.static_resources().for_each([&](RenderGraphStaticHandle key, std::optional<RenderGraphResource>& value) {
    // Fills just those static entries that have neither a value nor a description. For these the
    // graph must hold a handle and a created resource, otherwise it panics.
    if (value || store.static_descriptions().get(key) != nullptr) return;
    const auto handle = static_handles.find(key);
    if (handle == static_handles.end()) tavik_panic("A static resource used by this frame has no graph handle.");
    std::optional<RenderGraphResource> created = resource_entry(table, handle->second.index());
    if (!created) tavik_panic("A static resource used by this frame was never created.");
    value = std::move(created);
    table[handle->second.index()].pool_when_unheld = false;  // the store keeps it
  });

  for (const auto& [handle, index] : persistent_outputs) {
    // An output whose slot is empty is skipped without an error, and nothing is inserted for it.
    if (std::optional<RenderGraphResource> output = resource_entry(table, index)) {
      store.insert(handle, std::move(*output));
      table[index].pool_when_unheld = false;  // the next frame takes it
    }
  }

  // One value serves the whole run: readbacks are recorded under it and the returned signal
  // carries it. If the signal were submitted ahead of the recorded commands, a readback could
  // count as finished while its copy is still pending.
  const std::uint64_t value = store.next_execution_value();
  {
    TAVIK_PROFILE_SCOPE("Submit enqueued readbacks to persistent store");
    for (const ReadbackRequest& request : readbacks) {
      ReadbackContents contents{resolve_readback_buffers(request.buffers, table),
                                resolve_readback_buffers(request.textures, table)};
      store.record_submitted_readback(request.number, std::move(contents), value);
    }
  }
  publish_tolmar_snapshot(store, debug_resources, std::move(pass_group_infos));

  // Must be built before the return statement moves the store, since it reads the fence from
  // there.
  RenderGraphFenceSignal signal{store.fence(), value};
  return ExecutionResult{
      ExecutedRenderGraph(std::move(store), std::move(table), std::move(debug_resources), debug_composer_output,
                          std::move(resource_counter), std::move(static_handles)),
      std::move(signal)};
}

ExecutionResult CompiledRenderGraph::execute(backend::Device& device, backend::CommandBuffer& command_buffer) && {
  TAVIK_PROFILE_SCOPE("tavik_render_graph::execute::CompiledRenderGraph::execute");
  return std::move(*this).run(device, [&](const ResourceTable& table, std::vector<PassRecord> passes) {
    record_group_to_command_buffer(device, command_buffer, table, std::move(passes));
  });
}

std::shared_ptr<backend::Fence> CompiledRenderGraph::submit(
    const RenderGraphFenceSignal& signal, std::vector<std::unique_ptr<backend::CommandBuffer>> command_buffers,
    backend::Queue& queue, backend::SubmitDesc desc, std::optional<ExtraCommandBuffers> extra) {
  TAVIK_PROFILE_SCOPE("Submit command buffers to queue");
  // The graph's own signal is added to those the caller asked for. This is what lets the frame's
  // readbacks be recognised as finished.
  desc.signal_fences.emplace_back(signal.fence, signal.value);
  if (extra) {
    TAVIK_PROFILE_SCOPE("Chaining command buffers");
    std::vector<std::unique_ptr<backend::CommandBuffer>> chained;
    chained.reserve(extra->leading.size() + command_buffers.size() + extra->trailing.size());
    // The order is the execution order: leading buffers, then the graph's, then trailing ones. All
    // go in one submission, so the fence signals cover the trailing buffers too.
    for (auto* list : {&extra->leading, &command_buffers, &extra->trailing}) {
      for (auto& command_buffer : *list) chained.push_back(std::move(command_buffer));
    }
    command_buffers = std::move(chained);
  }
  TAVIK_PROFILE_SCOPE("Queue submit");
  // The queue locks itself for the duration of the submission.
  return queue.submit(std::move(command_buffers), desc);
}

SubmittedExecution CompiledRenderGraph::execute_and_submit(backend::Device& device, backend::Queue& queue,
                                                           backend::SubmitDesc desc,
                                                           std::optional<ExtraCommandBuffers> extra) && {
  TAVIK_PROFILE_SCOPE("tavik_render_graph::execute::CompiledRenderGraph::execute_and_submit");
  std::unique_ptr<backend::CommandBuffer> command_buffer = queue.create_command_buffer();
  // Records everything into the one command buffer; nothing reaches the queue until submit below,
  // which needs the signal that this call returns.
  ExecutionResult result = std::move(*this).execute(device, *command_buffer);
  std::vector<std::unique_ptr<backend::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  std::shared_ptr<backend::Fence> fence =
      submit(result.signal, std::move(list), queue, std::move(desc), std::move(extra));
  return {std::move(result.executed), std::move(fence)};
}

// Splits at most once, after the first group that contains an indirect draw. If groups 1 and 3 of
// 0 to 3 have one, the buffers hold groups 0 to 1 and 2 to 3. On drivers that need no split there
// is a single buffer.
SplitExecution CompiledRenderGraph::indirect_draw_sync_workaround_execute(backend::Device& device,
                                                                          backend::Queue& queue) && {
  TAVIK_PROFILE_SCOPE("tavik_render_graph::execute::CompiledRenderGraph::indirect_draw_sync_workaround_execute");
  bool split_pending = splits_after_indirect_draw(device.driver_info());
  std::vector<std::unique_ptr<backend::CommandBuffer>> finished;
  std::unique_ptr<backend::CommandBuffer> current = queue.create_command_buffer();
  ExecutionResult result =
      std::move(*this).run(device, [&](const ResourceTable& table, std::vector<PassRecord> passes) {
        // The callback runs while a group is being recorded, so the buffer can be exchanged only
        // between groups, never in the middle of one.
        const bool indirect = record_group_to_command_buffer(device, *current, table, std::move(passes));
        if (split_pending && indirect) {
          finished.push_back(std::move(current));
          current = queue.create_command_buffer();
          split_pending = false;
        }
      });
  // Pushed in any case, so the list has one or two buffers; the second holds no passes when the
  // indirect draw was in the last group.
  finished.push_back(std::move(current));
  return {std::move(result.executed), std::move(result.signal), std::move(finished)};
}

SubmittedExecution CompiledRenderGraph::indirect_draw_sync_workaround_execute_and_submit(
    backend::Device& device, backend::Queue& queue, backend::SubmitDesc desc,
    std::optional<ExtraCommandBuffers> extra) && {
  TAVIK_PROFILE_SCOPE(
      "tavik_render_graph::execute::CompiledRenderGraph::indirect_draw_sync_workaround_execute_and_submit");
  SplitExecution result = std::move(*this).indirect_draw_sync_workaround_execute(device, queue);
  std::shared_ptr<backend::Fence> fence =
      submit(result.signal, std::move(result.command_buffers), queue, std::move(desc), std::move(extra));
  return {std::move(result.executed), std::move(fence)};
}

// Records and submits while the graph runs, in pieces of up to `groups_per_piece` groups or
// `draws_per_piece` indexed indirect draws where a pass can be divided. `after_piece` is called on
// this thread after each submission and may wait on the fence to pace the work. The submissions
// here carry no signal fences, so the returned signal is still for the caller to submit
// afterwards.
ExecutionResult CompiledRenderGraph::execute_in_pieces(
    backend::Device& device, backend::Queue& queue, const std::shared_ptr<const backend::FrameToken>& frame_token,
    const std::function<void(backend::Fence& submitted, Piece piece)>& after_piece, std::uint64_t groups_per_piece,
    std::uint32_t draws_per_piece) && {
  TAVIK_PROFILE_SCOPE("tavik_render_graph::execute::CompiledRenderGraph::execute_in_pieces");
  return std::move(*this).run(device, [&](const ResourceTable& table, std::vector<PassRecord> passes) {
    // `command_buffer` may already hold the copies the piece draws from.
    const auto submit_piece = [&](std::unique_ptr<backend::CommandBuffer> command_buffer, const ResourceTable& from,
                                  PassRecord piece, Piece kind) {
      // The piece is recorded as a group of its own, so its resource accesses are ordered against
      // the pieces before it.
      std::vector<PassRecord> alone;
      alone.push_back(std::move(piece));
      record_group_to_command_buffer(device, *command_buffer, from, std::move(alone));
      std::vector<std::unique_ptr<backend::CommandBuffer>> list;
      list.push_back(std::move(command_buffer));
      const std::shared_ptr<backend::Fence> fence =
          queue.submit(std::move(list),
                       {.wait_fences = {}, .signal_fences = {}, .swapchain_sync = nullptr, .frame_token = frame_token});
      after_piece(*fence, kind);
    };
    // The passes of a group are unordered among themselves: recorded
    // apart, each is only ordered after the one before as well.
    for (PassRecord& pass : passes) {
      auto [pieces, kind] = pass_in_pieces(std::move(pass), groups_per_piece);
      for (PassRecord& piece : pieces) {
        const pass_kind::DrawIndexedIndirect* draws = draws_in_runs(piece, draws_per_piece);
        // May wait for the GPU. Earlier pieces are already submitted at this point, so a count
        // written by an earlier pass is finished when it is read.
        const std::uint32_t total =
            draws != nullptr ? counted_draws(device, queue, table, draws->entries[0], frame_token) : 0;
        // A count of 0 also takes this path: the piece is still submitted, so the pass's clears
        // and stores happen even with nothing to draw.
        if (draws == nullptr || total <= draws_per_piece) {
          submit_piece(queue.create_command_buffer(), table, std::move(piece), kind);
          continue;
        }
        // Run r draws a copy of commands [r * most, r * most + its draws) of
        // those from the entry's argument offset, in a buffer of its own that
        // a slot past the table's names.
        const IndirectDrawEntry& entry = draws->entries[0];
        const std::shared_ptr<backend::Buffer> commands = table_buffer(table, entry.argument_buffer);
        // Rounds up: 10 draws at 4 per piece give (10 + 3) / 4 = 3 runs, starting at draws 0, 4
        // and 8 with 4, 4 and 2 draws. Their copies are 96, 96 and 48 bytes long.
        const std::uint32_t runs = (total + draws_per_piece - 1) / draws_per_piece;
        // The run buffers need slots that a handle can name, but `table` is const and shared with
        // the graph, so they are appended to a copy. Existing indices stay valid in it.
        ResourceTable with_runs = table;
        for (std::uint32_t r = 0; r < runs; ++r) {
          const std::uint32_t first = r * draws_per_piece;
          const std::uint32_t count = std::min(draws_per_piece, total - first);
          const std::uint64_t bytes = std::uint64_t{count} * kIndexedIndirectRecordBytes;
          std::shared_ptr<backend::Buffer> run_commands = device.create_buffer(
              "indirect draw run", bytes, {backend::MemoryLocation::GpuOnly, backend::BufferUsage::IndirectArgs});
          std::unique_ptr<backend::CommandBuffer> command_buffer = queue.create_command_buffer();
          std::unique_ptr<backend::DmaCommandEncoder> dma = command_buffer->begin_dma();
          // The source offset is in bytes: the run that starts at draw 8 reads from the entry's
          // offset + 8 * 24 = 192. The copy comes first in the command buffer that the run is then
          // recorded into.
          dma->copy_buffer_to_buffer_range(commands,
                                           entry.argument_offset + std::uint64_t{first} * kIndexedIndirectRecordBytes,
                                           run_commands, 0, bytes);
          // `with_runs` goes away when this pass piece is finished on the CPU, which may be before
          // the GPU has read the commands, so the recording has to hold the buffer as well.
          dma->keep_alive(run_commands);
          command_buffer->end_dma(std::move(dma));
          with_runs.push_back(ResourceSlot{.resource = RenderGraphResource(std::move(run_commands))});
          pass_kind::DrawIndexedIndirect part = *draws;
          // Works on top of a split by entries: entry 0 of 2 arrives as clear/store, and its runs
          // become clear/store first and load/store after that.
          part.raster = raster_of_piece(draws->raster, r, runs);
          IndirectDrawEntry& run_entry = part.entries[0];
          // The handle names the slot just appended: with 40 slots in the table, run 0 uses index
          // 40 and run 1 uses 41.
          run_entry.argument_buffer = {static_cast<std::uint32_t>(with_runs.size() - 1), 0};
          run_entry.argument_offset = 0;
          // The count is already known here. Keeping the count buffer would apply the full count
          // to this run, whose buffer holds `count` commands and no more.
          run_entry.count_buffer.reset();
          run_entry.max_draw_count = count;
          submit_piece(std::move(command_buffer), with_runs, piece_of(piece, std::move(part)), Piece::DrawRun);
        }
      }
    }
  });
}

// Lists the compute pipelines of direct and indirect dispatches, each once and in order of first
// use. It has to be called before the graph is executed, because run moves the passes out of the
// groups.
std::vector<std::shared_ptr<backend::Pipeline>> CompiledRenderGraph::dispatched_pipelines() const {
  std::vector<std::shared_ptr<backend::Pipeline>> pipelines;
  std::set<const backend::Pipeline*> seen;
  for (const PassGroup& group : pass_groups) {
    for (const PassRecord& pass : group.passes) {
      const std::shared_ptr<backend::Pipeline>* pipeline = nullptr;
      if (const auto* dispatch = std::get_if<pass_kind::Dispatch>(&pass.kind)) pipeline = &dispatch->pipeline;
      if (const auto* indirect = std::get_if<pass_kind::DispatchIndirect>(&pass.kind)) pipeline = &indirect->pipeline;
      // Pipelines are told apart by address, so two objects with equal contents are both listed.
      if (pipeline != nullptr && seen.insert(pipeline->get()).second) pipelines.push_back(*pipeline);
    }
  }
  return pipelines;
}

// Submits recorded buffers one by one in their order, with `last` true for the final one; an empty
// list makes no call. No signal fence is attached, so the graph's own signal remains for the
// caller to submit.
void CompiledRenderGraph::submit_pieces(std::vector<std::unique_ptr<backend::CommandBuffer>> pieces,
                                        backend::Queue& queue,
                                        const std::shared_ptr<const backend::FrameToken>& frame_token,
                                        const std::function<void(backend::Fence& submitted, bool last)>& after_piece) {
  TAVIK_PROFILE_SCOPE("Submit command buffers to queue one at a time");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::vector<std::unique_ptr<backend::CommandBuffer>> piece;
    piece.push_back(std::move(pieces[i]));
    const std::shared_ptr<backend::Fence> fence =
        queue.submit(std::move(piece),
                     {.wait_fences = {}, .signal_fences = {}, .swapchain_sync = nullptr, .frame_token = frame_token});
    after_piece(*fence, i + 1 == pieces.size());
  }
}

ExecutedRenderGraph::ExecutedRenderGraph(RenderGraphPersistentStore store, ResourceTable resources,
                                         std::vector<DebugResourceRow> resource_infos,
                                         std::optional<RenderGraphHandle> debug_output,
                                         std::shared_ptr<std::atomic<std::uint32_t>> resource_counter,
                                         std::map<RenderGraphStaticHandle, MutRenderGraphHandle> static_handles)
    : store_(std::move(store)),
      resources_(std::move(resources)),
      resource_infos_(std::move(resource_infos)),
      debug_composer_output_(debug_output),
      resource_counter_(std::move(resource_counter)),
      static_handles_(std::move(static_handles)) {}

// Returns null when the graph has no resource in that slot, so callers must test the result. A
// resource of the wrong type panics instead.
std::shared_ptr<backend::Buffer> ExecutedRenderGraph::get_buffer(const RenderGraphBuffer& buffer) const {
  std::optional<RenderGraphResource> resource = resource_entry(resources_, buffer.handle.index());
  if (!resource) return nullptr;
  return expect_type(as_buffer(std::move(*resource)));
}

std::shared_ptr<backend::Texture> ExecutedRenderGraph::get_texture(const RenderGraphTexture& texture) const {
  std::optional<RenderGraphResource> resource = resource_entry(resources_, texture.handle.index());
  if (!resource) return nullptr;
  return expect_type(as_texture(std::move(*resource)));
}

std::shared_ptr<backend::Texture> ExecutedRenderGraph::debug_composer_texture() const {
  if (!debug_composer_output_) return nullptr;
  std::optional<RenderGraphResource> resource = resource_entry(resources_, debug_composer_output_->index);
  if (!resource) return nullptr;
  return expect_type(as_texture(std::move(*resource)));
}

// Hands the table to the store before giving the store up, so that the frame's objects can be
// dealt with while their slot flags are still at hand. The executed graph has no usable store
// afterwards.
RenderGraphPersistentStore ExecutedRenderGraph::release_store() && {
  TAVIK_PROFILE_SCOPE("tavik_render_graph::execute::ExecutedRenderGraph::release_store");
  store_.release_frame(resources_);
  return std::move(store_);
}

// Builds one object with the arrays "resources" and "pass_groups". The ordered JSON type keeps
// keys in the order they are inserted, and the output is compact, without line breaks.
std::string inspection_snapshot_json(std::span<const DebugResourceRow> resources,
                                     std::span<const DebugPassGroupInfo> pass_groups) {
  using Json = nlohmann::ordered_json;
  Json resource_list = Json::array();
  for (const DebugResourceRow& row : resources) {
    resource_list.push_back(Json{{"name", row.label},
                                 {"final_version", row.final_version},
                                 {"stripped", row.stripped != 0},
                                 {"resource_type", std::string(debug_text(row.type))}});
  }
  const auto handle_list = [](const std::vector<DebugHandleRef>& handles) {
    Json list = Json::array();
    for (const DebugHandleRef& h : handles) list.push_back(Json{{"index", h.index}, {"version", h.version}});
    return list;
  };
  Json group_list = Json::array();
  for (const DebugPassGroupInfo& group : pass_groups) {
    Json passes = Json::array();
    for (const DebugPassInfo& pass : group.passes) {
      passes.push_back(Json{{"name", pass.name},
                            {"pass_index", pass.pass_index},
                            {"reads", handle_list(pass.reads)},
                            {"writes", handle_list(pass.writes)}});
    }
    group_list.push_back(Json{{"passes", std::move(passes)},
                              {"resource_creation_count", group.resource_creation_count},
                              {"resource_free_count", group.resource_free_count}});
  }
  Json document = Json::object();
  document["resources"] = std::move(resource_list);
  document["pass_groups"] = std::move(group_list);
  // Labels are the graph's own texts; a malformed byte is replaced rather than failing the frame.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void publish_tolmar_snapshot(const RenderGraphPersistentStore& store, std::span<const DebugResourceRow> resources,
                             std::optional<std::vector<DebugPassGroupInfo>> pass_groups) {
  TAVIK_PROFILE_SCOPE("tavik_render_graph::execute::publish_tolmar_snapshot");
  const std::shared_ptr<InspectionLink>& link = store.link();
  // The request is tested again here, after run tested it at its start. If it came in between, no
  // group list was taken, and the snapshot is published with an empty "pass_groups" array.
  if (!link || !link->snapshot_requested()) return;
  const std::vector<DebugPassGroupInfo> none;
  link->publish_snapshot(inspection_snapshot_json(resources, pass_groups ? *pass_groups : none));
}

void poll_tolmar_readbacks(RenderGraphPersistentStore& store) {
  std::vector<PendingInspectionReadback>& pending = store.pending_inspection_readbacks();
  if (pending.empty()) return;
  // The list is emptied first so that unfinished entries can be appended to it again during the
  // loop, in their old order. Walking `pending` itself while adding to it would invalidate the
  // iteration.
  std::vector<PendingInspectionReadback> taken = std::move(pending);
  pending.clear();
  TAVIK_INFO(kExecuteLogTarget,
             "Tolmar readback: resolving {} pending readbacks (fence completed: {}, submitted count: {})", taken.size(),
             store.fence()->completed_value(), store.submitted_readback_count());
  for (PendingInspectionReadback& entry : taken) {
    const std::uint64_t number = std::visit([](const auto& e) { return e.readback_number; }, entry);
    std::optional<ReadbackContents> finished = store.try_take_readback(number);
    if (!finished) {
      // Not finished yet: the entry waits for the next poll, which happens at the start of the
      // next run.
      pending.push_back(std::move(entry));
      continue;
    }
    std::vector<std::byte> bytes;
    // Takes the first buffer alone. A readback without buffers is still answered, with no bytes,
    // so that the requester is not left waiting.
    if (!finished->buffers.empty()) {
      const std::span<const std::byte> mapped = finished->buffers.front()->mapped_contents_unchecked();
      // The bytes are copied because the buffer is let go at the end of this round, while the
      // answer travels on to the requester.
      bytes.assign(mapped.begin(), mapped.end());
    }
    // The requester may have given up waiting; its closed channel is not an error of the frame.
    InspectionReadbackAnswer answer{number, std::move(bytes), std::nullopt};
    // Texture bytes are meaningless without their layout, so the format, size and row pitch saved
    // with the request go along. For buffers the field stays empty.
    if (const auto* texture = std::get_if<PendingTextureReadback>(&entry)) {
      answer.texture =
          InspectionTextureLayout{texture->format,          texture->width,     texture->height, texture->depth,
                                  texture->bytes_per_block, texture->row_pitch, texture->extra};
    }
    std::visit([&](auto& e) { (void)e.reply.send(std::move(answer)); }, entry);
  }
}

}  // namespace tavik_render_graph
