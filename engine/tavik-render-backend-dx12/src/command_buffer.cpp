/*
 * Records one Direct3D 12 command list by replaying packets that encoders collected. Beginning a
 * pass only creates an encoder; ending it walks the packets, and those that use resources queue
 * the states they need, flush the barriers and then record their command. Draws and dispatches
 * also get a descriptor table of their own, built from their descriptor set. Scopes around the
 * work write timestamps and completion markers. end() returns resources to the common state,
 * resolves the timestamps and closes the list. take_entry() then hands the list back and frees
 * what the recording held.
 */
#include "command_buffer.hpp"

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_render_backend_api/acceleration_structure_encoder.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/profiling.hpp>
#include <tavik_render_backend_api/raytrace_encoder.hpp>
#include <tavik_render_backend_api/render_encoder.hpp>
#include <tavik_render_backend_api/shader_logging.hpp>

#include <tavik_foundation/panic.hpp>

#include <cstring>
#include <type_traits>

#include "buffer.hpp"
#include "descriptor_pool.hpp"
#include "pipeline.hpp"
#include "query_pool.hpp"
#include "render_pass.hpp"
#include "texture.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// Covers all subresources at once, which matches the tracking in resource_states_: one state per
// resource, not per mip or layer.
D3D12_RESOURCE_BARRIER transition_barrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                          D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  return barrier;
}

// The index-buffer view's format; Direct3D 12 has no 8-bit indices.
DXGI_FORMAT index_view_format(api::IndexFormat format) {
  if (format == api::IndexFormat::Uint8) {
    tavik_panic("D3D12_INDEX_BUFFER_VIEW does not accept an 8-bit format; use a 16/32-bit index format for IBV draws");
  }
  return format == api::IndexFormat::Uint16 ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R32_UINT;
}

// Ends an encoder whose work this device cannot replay.
template <typename Encoder>
void drop_unsupported(std::unique_ptr<Encoder> encoder, std::string_view feature) {
  // An encoder without packets loses nothing when dropped, so it is marked submitted but not
  // logged.
  if (encoder == nullptr) return;
  encoder->mark_submitted();
  if (!encoder->packets().empty()) log_unsupported(feature);
}

}  // namespace

// Commands are recorded from the constructor on, so the entry's list has to be open when it
// arrives. A null completion_buffer leaves tracker_ empty and turns completion markers off.
CommandBuffer::CommandBuffer(CommandListEntry entry, D3D12_COMMAND_LIST_TYPE type, std::uint64_t id,
                             std::shared_ptr<DescriptorPool> descriptor_pool,
                             std::shared_ptr<DeviceRemovalHandler> device_removal_handler,
                             std::shared_ptr<api::Buffer> completion_buffer, std::shared_ptr<const Buffer> marker_table)
    : entry_(std::move(entry)),
      type_(type),
      id_(id),
      descriptor_pool_(std::move(descriptor_pool)),
      device_removal_handler_(std::move(device_removal_handler)),
      marker_table_(std::move(marker_table)) {
  // Copy lists take no descriptor heaps.
  if (type_ != D3D12_COMMAND_LIST_TYPE_COPY) {
    // Set once here because Direct3D 12 wants the heaps in place before a root descriptor table
    // points into them, and changing them later would invalidate the tables.
    ID3D12DescriptorHeap* heaps[] = {descriptor_pool_->heap(), descriptor_pool_->sampler_heap()};
    entry_.list->SetDescriptorHeaps(2, heaps);
  }
  check(entry_.list->GetDevice(IID_ID3D12Device, device_.put()), "Command list device: {}");
  if (type_ != D3D12_COMMAND_LIST_TYPE_COPY && api::shader_logging::kShaderLogging.get().enable_timestamps) {
    // The heap stays with the pool entry; a toggle change takes effect for new entries.
    if (entry_.timestamps == nullptr) {
      entry_.timestamps = std::make_shared<QueryPool>(device_.get(), api::QueryType::Timestamp,
                                                      api::profiling::kTimestampQueriesPerCommandBuffer.get());
    }
    timestamps_ = entry_.timestamps;
  }
  if (completion_buffer != nullptr) {
    const std::uint32_t not_started = api::device_removal_handler::kMarkerNotStarted;
    // Written by the CPU before the list can run, so a list that never starts still reads as not
    // started, whatever an earlier use left in the buffer.
    std::memcpy(completion_buffer->mapped_contents().data(), &not_started, sizeof not_started);
    tracker_ = api::device_removal_handler::CommandTracker::create(std::move(completion_buffer));
  }
}

// Does nothing more when take_entry() has already run, because both releases empty their lists.
CommandBuffer::~CommandBuffer() {
  release_table_blocks();
  release_descriptor_data();
}

// Gives back the descriptor tables, which may be overwritten for another command buffer from here
// on, so the GPU must have finished reading them. The empty block list makes the next
// write_dispatch_table() acquire a block first.
void CommandBuffer::release_table_blocks() {
  for (const std::uint32_t block : table_blocks_) descriptor_pool_->release_table_block(block);
  table_blocks_.clear();
  tables_used_in_last_block_ = 0;
}

void CommandBuffer::begin_scope(std::string_view name, bool forced) {
  // Every call pushes an entry, even for a nameless or untimed scope, so that end_scope() can pop
  // one without knowing which kind it closes.
  std::optional<std::uint32_t>& end_query = open_scope_ends_.emplace_back();
  // A forced scope goes on without timestamps and can still write a completion marker; an unforced
  // one is neither timed nor tracked when timestamps are off.
  if (name.empty() || (!forced && timestamps_ == nullptr)) return;
  if (timestamps_ != nullptr) {
    // A scope that does not fit is not timed: no query is written past the heap.
    if (timestamps_used_ + 2 < timestamps_->query_count()) {
      // A scope takes two neighbouring queries, the even one now and the odd one at its end: the
      // third timed scope uses 4 and 5. Names are appended only for timed scopes, so name n,
      // counted from 0, belongs to queries 2n and 2n + 1.
      entry_.list->EndQuery(timestamps_->native(), D3D12_QUERY_TYPE_TIMESTAMP, timestamps_used_);
      end_query = timestamps_used_ + 1;
      timestamps_used_ += 2;
      timed_scope_names_.emplace_back(name);
    } else {
      TAVIK_ERROR(kLogTarget, "Exceeding queries, totalling `{}`, please increase `NUM_QUERIES_PER_PROFILING_POOL`",
                  timestamps_used_ + 2);
    }
  }
  if (!tracker_) return;
  // The scope itself goes on past this limit; only its marker is left out.
  if (tracker_->tracked_commands.size() >= kMarkerTableIndices) {
    log_unsupported("more tracked commands per command buffer than the marker table holds");
    return;
  }
  write_completion_marker(tracker_->track_command(std::string(name)));
}

// Lets the GPU write `value` into the completion buffer by copying the matching word of the marker
// table: value 3 copies the four bytes at offset 12. The completed value is mapped to slot
// kMarkerTableIndices, just after the indices. Each marker overwrites the last one at offset 0, so
// the buffer shows the latest marker the GPU copied.
void CommandBuffer::write_completion_marker(std::uint32_t value) {
  const std::uint32_t word = value == api::device_removal_handler::kMarkerCompleted ? kMarkerTableIndices : value;
  const auto& completion = api::downcast<Buffer>(*tracker_->command_completion_buffer);
  // Copies to one destination are unordered without a barrier: a round trip
  // through the copy-source state orders this marker after the previous one.
  if (marker_written_) {
    // The pair ends where it began, in the copy-destination state, so the next marker can assume
    // that state without looking it up.
    transition(completion.native(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
    transition(completion.native(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COPY_DEST);
  }
  marker_written_ = true;
  entry_.list->CopyBufferRegion(completion.native(), 0, marker_table_->native(), std::uint64_t{word} * 4, 4);
}

void CommandBuffer::write_timestamp(const api::TimestampPacket& packet) {
  const auto& pool = api::downcast<QueryPool>(*packet.query_pool);
  TAVIK_ASSERT(packet.index < pool.query_count(), "timestamp query {} of {}", packet.index, pool.query_count());
  // A timestamp has no begin: Direct3D 12 records it with EndQuery alone.
  entry_.list->EndQuery(pool.native(), D3D12_QUERY_TYPE_TIMESTAMP, packet.index);
}

void CommandBuffer::end_scope() {
  TAVIK_ASSERT(!open_scope_ends_.empty(), "a scope closed that was never opened");
  // The end query was reserved when the scope opened, so a nested scope closes on its own slot
  // however many others were opened in between.
  const std::optional<std::uint32_t> end_query = open_scope_ends_.back();
  open_scope_ends_.pop_back();
  if (end_query) entry_.list->EndQuery(timestamps_->native(), D3D12_QUERY_TYPE_TIMESTAMP, *end_query);
}

std::string CommandBuffer::debug_text() const { return fmt::format("CommandBuffer {{ id: {} }}", id_); }

std::unique_ptr<api::RenderCommandEncoder> CommandBuffer::begin_render(const api::RenderPassBeginInfo& info) {
  return std::make_unique<api::RenderCommandEncoder>(info);
}
// Sets up the targets, replays the packets inside the scope that setup_render_pass() opened, and
// closes that scope. When setup returns false no scope was opened, so the dropping path must not
// close one.
void CommandBuffer::end_render(std::unique_ptr<api::RenderCommandEncoder> encoder) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_dx12::CommandBuffer::end_render");
  TAVIK_ASSERT(encoder != nullptr);
  if (type_ != D3D12_COMMAND_LIST_TYPE_DIRECT) {
    drop_unsupported(std::move(encoder), "render passes outside the direct queue");
    return;
  }
  if (!setup_render_pass(encoder->render_pass_begin_info())) {
    drop_unsupported(std::move(encoder), "render targets without a render-target view");
    return;
  }
  for (const api::RenderPacket& packet : encoder->packets()) replay(packet);
  end_scope();
  encoder->mark_submitted();
  // A Direct3D 12 list takes no references to what it uses. The packets hold them, so the encoder
  // is kept until take_entry() or destruction.
  keep_alive_.push_back(std::shared_ptr<api::RenderCommandEncoder>(std::move(encoder)));
}

// Binds the pass's targets, applies `Clear` loads and sets viewport and scissor to the full area.
// False means a target has no render-target view; this is found before begin_scope(), and barriers
// already queued for earlier targets stay pending until the next flush.
bool CommandBuffer::setup_render_pass(const api::RenderPassBeginInfo& info) {
  const auto* pass = info.render_pass != nullptr ? &api::downcast<RenderPass>(*info.render_pass) : nullptr;
  std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> targets;
  for (const auto& texture : info.render_targets) {
    const auto& native = api::downcast<Texture>(*texture);
    if (!native.rtv()) return false;
    require_state(native.native(), D3D12_RESOURCE_STATE_RENDER_TARGET);
    targets.push_back(*native.rtv());
  }
  const std::optional<DepthStencilBinding> depth_stencil =
      info.depth_stencil_state ? bind_depth_stencil(*info.depth_stencil_state, pass) : std::nullopt;
  // The targets must be in their new states before the clears and draws that follow, and one flush
  // batches them all.
  flush_barriers();
  begin_scope(info.name);
  entry_.list->OMSetRenderTargets(static_cast<UINT>(targets.size()), targets.data(), FALSE,
                                  depth_stencil ? &depth_stencil->view : nullptr);
  // This device has no native passes: a `Clear` load is a clear to the
  // texture's clear value; stores need nothing.
  if (depth_stencil && depth_stencil->clear_flags != 0) {
    entry_.list->ClearDepthStencilView(depth_stencil->view, depth_stencil->clear_flags, depth_stencil->clear.depth,
                                       depth_stencil->clear.stencil, 0, nullptr);
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Without a pass, or for targets beyond its description, nothing is cleared and the old
    // contents stay.
    if (pass == nullptr || i >= pass->desc().render_targets.size() ||
        pass->desc().render_targets[i].load_op != api::LoadOp::Clear) {
      continue;
    }
    api::ColorClearValue clear;
    const auto& value = info.render_targets[i]->desc().clear_value;
    if (value && std::holds_alternative<api::ColorClearValue>(*value)) clear = std::get<api::ColorClearValue>(*value);
    entry_.list->ClearRenderTargetView(targets[i], clear.rgba, 0, nullptr);
  }
  const D3D12_VIEWPORT viewport{0, 0, static_cast<float>(info.width), static_cast<float>(info.height), 0, 1};
  entry_.list->RSSetViewports(1, &viewport);
  const D3D12_RECT full{0, 0, static_cast<LONG>(info.width), static_cast<LONG>(info.height)};
  entry_.list->RSSetScissorRects(1, &full);
  return true;
}

// Checks the state against the pass, queues the texture's barrier and returns the view with the
// aspects to clear. It clears nothing itself, because the queued barrier has yet to be flushed by
// setup_render_pass().
std::optional<CommandBuffer::DepthStencilBinding> CommandBuffer::bind_depth_stencil(const api::DepthStencilState& state,
                                                                                    const RenderPass* pass) {
  if (pass == nullptr || !pass->desc().depth_stencil_target) tavik_panic("No depth stencil render pass description!");
  const api::DepthStencilTargetDesc& target = *pass->desc().depth_stencil_target;
  TAVIK_ASSERT(state.attachment != nullptr, "a depth-stencil state without its texture");
  const auto& texture = api::downcast<Texture>(*state.attachment);
  if (!texture.dsv()) tavik_panic("Invalid depth stencil set in dx12 render pass description.");
  const bool read_only_stencil = state.mode == api::DepthStencilMode::StencilReadOnly;
  if (read_only_stencil && !texture.dsv_read_only_stencil()) {
    tavik_panic("Attempting to read Stencil Buffer on Texture without TextureUsage::STENCIL.");
  }
  // An aspect the texture lacks is neither loaded nor stored.
  const bool depth = api::contains_any(texture.desc().usage, api::TextureUsage::DEPTH);
  const bool stencil = api::contains_any(texture.desc().usage, api::TextureUsage::STENCIL);
  if (!depth) {
    TAVIK_ASSERT_EQ(target.depth_load_op, api::LoadOp::Discard);
    TAVIK_ASSERT_EQ(target.depth_store_op, api::StoreOp::Discard);
  }
  if (!stencil) {
    TAVIK_ASSERT_EQ(target.stencil_load_op, api::LoadOp::Discard);
    TAVIK_ASSERT_EQ(target.stencil_store_op, api::StoreOp::Discard);
  }
  require_state(texture.native(),
                read_only_stencil ? D3D12_RESOURCE_STATE_DEPTH_READ : D3D12_RESOURCE_STATE_DEPTH_WRITE);
  // Without native passes the writable view is bound in both modes.
  DepthStencilBinding binding{*texture.dsv(), {}, {}};
  if (target.depth_load_op == api::LoadOp::Clear) binding.clear_flags |= D3D12_CLEAR_FLAG_DEPTH;
  if (target.stencil_load_op == api::LoadOp::Clear) binding.clear_flags |= D3D12_CLEAR_FLAG_STENCIL;
  const auto& value = texture.desc().clear_value;
  if (value && std::holds_alternative<api::DepthClearValue>(*value)) {
    binding.clear = std::get<api::DepthClearValue>(*value);
  } else {
    // Without a depth clear value there is nothing to clear to, so a `Clear` load is dropped for
    // both aspects.
    binding.clear_flags = {};
  }
  return binding;
}

void CommandBuffer::replay(const api::RenderPacket& packet) {
  std::visit(
      [this](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, api::render_packet::Draw>) {
          // False means no descriptor table was free; the draw is left out and the remaining
          // packets still replay.
          if (!bind_pipeline(p.pipeline, p.descriptor_set.get(), p.push_constants, true)) return;
          entry_.list->DrawInstanced(p.vertex_count, p.instance_count, 0, 0);
        } else if constexpr (std::is_same_v<P, api::render_packet::DrawIndexed>) {
          const DXGI_FORMAT index_format = index_view_format(p.index_type);
          const auto& indices = api::downcast<Buffer>(*p.index_buffer);
          // The offset is compared first so that the subtraction in the assertion cannot wrap. Six
          // 16-bit indices at offset 12 need 12 bytes there, so a buffer of 24 bytes just passes.
          const std::uint64_t index_size = index_format == DXGI_FORMAT_R16_UINT ? 2 : 4;
          // The view covers what the draw reads and stays inside the buffer.
          TAVIK_ASSERT(p.index_offset <= indices.size_in_bytes() &&
                           std::uint64_t{p.index_count} * index_size <= indices.size_in_bytes() - p.index_offset,
                       "{} indices at {} past the end of `{}`", p.index_count, p.index_offset, indices.name());
          // Queued before bind_pipeline(), which flushes; a state asked for after it would miss
          // this draw.
          require_state(indices, D3D12_RESOURCE_STATE_INDEX_BUFFER);
          if (!bind_pipeline(p.pipeline, p.descriptor_set.get(), p.push_constants, true)) return;
          const D3D12_INDEX_BUFFER_VIEW view{indices.native()->GetGPUVirtualAddress() + p.index_offset,
                                             static_cast<UINT>(std::uint64_t{p.index_count} * index_size),
                                             index_format};
          entry_.list->IASetIndexBuffer(&view);
          entry_.list->DrawIndexedInstanced(p.index_count, p.instance_count, 0, 0, 0);
        } else if constexpr (std::is_same_v<P, api::render_packet::DrawIndexedIndirect>) {
          const DXGI_FORMAT index_format = index_view_format(p.index_format);
          const auto& indices = api::downcast<Buffer>(*p.index_buffer);
          const auto& arguments = api::downcast<Buffer>(*p.indirect_buffer);
          TAVIK_ASSERT(p.index_offset_in_bytes <= indices.size_in_bytes(), "indices at {} past the end of `{}`",
                       p.index_offset_in_bytes, indices.name());
          TAVIK_ASSERT(p.indirect_offset_in_bytes <= arguments.size_in_bytes() &&
                           std::uint64_t{p.max_draw_count} * sizeof(api::IndirectDrawIndexedArgsExt) <=
                               arguments.size_in_bytes() - p.indirect_offset_in_bytes,
                       "{} indirect draws at {} do not fit in `{}`", p.max_draw_count, p.indirect_offset_in_bytes,
                       arguments.name());
          require_state(indices, D3D12_RESOURCE_STATE_INDEX_BUFFER);
          require_state(arguments, D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT);
          const Buffer* count = p.count_buffer != nullptr ? &api::downcast<Buffer>(*p.count_buffer) : nullptr;
          if (count != nullptr) require_state(*count, D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT);
          if (!bind_pipeline(p.pipeline, p.descriptor_set.get(), p.push_constants, true)) return;
          // The index counts live in GPU memory and are unknown here, so the view runs from the
          // offset to the end of the buffer.
          const D3D12_INDEX_BUFFER_VIEW view{indices.native()->GetGPUVirtualAddress() + p.index_offset_in_bytes,
                                             static_cast<UINT>(indices.size_in_bytes() - p.index_offset_in_bytes),
                                             index_format};
          entry_.list->IASetIndexBuffer(&view);
          log_unsupported("draw ids of indirect draws");
          // The arguments begin kDrawIndexedArgumentsOffset bytes into a record, and the
          // signature's stride takes the GPU from one record to the next. With a count buffer the
          // GPU draws the smaller of its count and max_draw_count; without one it draws
          // max_draw_count.
          entry_.list->ExecuteIndirect(descriptor_pool_->draw_indexed_signature(), p.max_draw_count, arguments.native(),
                                       p.indirect_offset_in_bytes + DescriptorPool::kDrawIndexedArgumentsOffset,
                                       count != nullptr ? count->native() : nullptr, p.count_offset_in_bytes);
        } else if constexpr (std::is_same_v<P, api::render_packet::Scissor>) {
          // Edges, not sizes: x 10 with width 100 gives right 110, which is itself excluded. The
          // rectangle holds until the next scissor packet or render pass.
          const D3D12_RECT rect{static_cast<LONG>(p.x), static_cast<LONG>(p.y), static_cast<LONG>(p.x + p.width),
                                static_cast<LONG>(p.y + p.height)};
          entry_.list->RSSetScissorRects(1, &rect);
        } else if constexpr (std::is_same_v<P, api::render_packet::SetStencilReference>) {
          entry_.list->OMSetStencilRef(p.value);
        } else if constexpr (std::is_same_v<P, api::TimestampPacket>) {
          write_timestamp(p);
        } else {
          log_unsupported(fmt::format("render packet {}", api::packet_name(api::RenderPacket(p))));
        }
      },
      packet);
}
std::unique_ptr<api::ComputeCommandEncoder> CommandBuffer::begin_compute() {
  return std::make_unique<api::ComputeCommandEncoder>(false);
}
std::unique_ptr<api::ComputeCommandEncoder> CommandBuffer::begin_parallel_compute() {
  return std::make_unique<api::ComputeCommandEncoder>(true);
}
// Replays each packet in a scope of its own, unlike a render pass, which has one scope for all its
// draws.
void CommandBuffer::end_compute(std::unique_ptr<api::ComputeCommandEncoder> encoder) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_dx12::CommandBuffer::end_compute");
  TAVIK_ASSERT(encoder != nullptr);
  if (type_ == D3D12_COMMAND_LIST_TYPE_COPY) {
    drop_unsupported(std::move(encoder), "compute work on the DMA queue");
    return;
  }
  bool first_dispatch = true;
  for (const api::ComputePacket& packet : encoder->packets()) {
    const bool dispatch = !std::holds_alternative<api::compute_packet::Timestamp>(packet);
    // Each dispatch of a sequential encoder sees the writes of the one before.
    if (dispatch && !first_dispatch && !encoder->parallel()) {
      // A barrier with no resource named waits for all unordered accesses. The state tracker
      // cannot do this, since a resource that stays in the unordered-access state gets no
      // transition.
      D3D12_RESOURCE_BARRIER barrier{};
      barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
      entry_.list->ResourceBarrier(1, &barrier);
    }
    // Cleared by the first packet that is not a timestamp: the order timestamp, dispatch,
    // timestamp, dispatch gets one barrier, before the second dispatch.
    first_dispatch = first_dispatch && !dispatch;
    begin_scope(api::replay_scope_name(packet));
    replay(packet);
    end_scope();
  }
  encoder->mark_submitted();
  keep_alive_.push_back(std::shared_ptr<api::ComputeCommandEncoder>(std::move(encoder)));
}

void CommandBuffer::replay(const api::ComputePacket& packet) {
  std::visit(
      [this](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, api::compute_packet::Dispatch>) {
          if (!bind_for_dispatch(p.pipeline, p.descriptor_set.get(), p.push_constants)) return;
          entry_.list->Dispatch(p.x, p.y, p.z);
        } else if constexpr (std::is_same_v<P, api::compute_packet::DispatchIndirect>) {
          const auto& arguments = api::downcast<Buffer>(*p.indirect_buffer);
          // Three 32-bit group counts take 12 bytes, so in a 256-byte buffer 244 is the last
          // offset that passes.
          TAVIK_ASSERT(p.offset <= arguments.size_in_bytes() &&
                           arguments.size_in_bytes() - p.offset >= sizeof(D3D12_DISPATCH_ARGUMENTS),
                       "indirect dispatch arguments at {} past the end of `{}`", p.offset, arguments.name());
          require_state(arguments, D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT);
          if (!bind_for_dispatch(p.pipeline, p.descriptor_set.get(), p.push_constants)) return;
          entry_.list->ExecuteIndirect(descriptor_pool_->dispatch_signature(), 1, arguments.native(), p.offset, nullptr,
                                       0);
        } else if constexpr (std::is_same_v<P, api::TimestampPacket>) {
          write_timestamp(p);
        } else {
          log_unsupported(fmt::format("compute packet {}", api::packet_name(api::ComputePacket(p))));
        }
      },
      packet);
}

bool CommandBuffer::bind_for_dispatch(const std::shared_ptr<api::Pipeline>& pipeline,
                                      const api::DescriptorSet* descriptor_set,
                                      const api::PushConstants& push_constants) {
  return bind_pipeline(pipeline, descriptor_set, push_constants, false);
}

// Queues the state each resource of the set needs; nothing is recorded until the caller flushes.
// Buffers in host-visible memory pass through untouched, because their state is fixed.
void CommandBuffer::require_set_states(const api::DescriptorSet* descriptor_set, bool graphics) {
  if (descriptor_set == nullptr) return;
  // The set does not say which resources the kernel writes: every GPU-only
  // buffer it holds is made ready for unordered access.
  for (const auto& resource : descriptor_set->bindings()) {
    if (const auto* buffer = std::get_if<std::shared_ptr<api::Buffer>>(&resource)) {
      require_state(api::downcast<Buffer>(**buffer), D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    } else if (const auto* texture = std::get_if<std::shared_ptr<api::Texture>>(&resource)) {
      const auto& native = api::downcast<Texture>(**texture);
      const bool storage = api::contains_any(native.desc().usage, api::TextureUsage::STORAGE);
      // A draw's pixel shader reads too, not only the stages before it.
      const D3D12_RESOURCE_STATES read =
          graphics ? D3D12_RESOURCE_STATE_ALL_SHADER_RESOURCE : D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
      require_state(native.native(), storage ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS : read);
    }
  }
}

// Graphics and compute have separate root signatures in a command list, hence one flag each. The
// signature and the sampler table in slot 3 are bound once and stay for the whole list; slot 2
// changes with every draw.
void CommandBuffer::bind_graphics_root(D3D12_GPU_DESCRIPTOR_HANDLE table) {
  if (!graphics_root_signature_bound_) {
    entry_.list->SetGraphicsRootSignature(descriptor_pool_->root_signature());
    entry_.list->SetGraphicsRootDescriptorTable(3, descriptor_pool_->sampler_table());
    graphics_root_signature_bound_ = true;
  }
  entry_.list->SetGraphicsRootDescriptorTable(2, table);
}

// Prepares the list for one draw or dispatch: table, states, barriers, then pipeline and root
// arguments. The table comes first because it is the step that can return false, and at that point
// this method has queued no barrier and changed no binding. Callers queue the states of their own
// buffers before calling, since the flush here covers those too.
bool CommandBuffer::bind_pipeline(const std::shared_ptr<api::Pipeline>& pipeline,
                                  const api::DescriptorSet* descriptor_set, const api::PushConstants& push_constants,
                                  bool graphics) {
  TAVIK_ASSERT(pipeline != nullptr, "dispatch or draw without a pipeline");
  const auto table = write_dispatch_table(descriptor_set);
  if (!table) return false;
  require_set_states(descriptor_set, graphics);
  flush_barriers();
  const auto& native = api::downcast<Pipeline>(*pipeline);
  TAVIK_ASSERT(native.is_graphics() == graphics, "pipeline `{}` is not a {} pipeline", native.name(),
               graphics ? "graphics" : "compute");
  const api::ReplayConstants constants = api::replay_constants(descriptor_set, push_constants);
  if (graphics) {
    bind_graphics_root(*table);
    entry_.list->SetPipelineState(native.native());
    entry_.list->IASetPrimitiveTopology(*native.topology());
    entry_.list->SetGraphicsRoot32BitConstants(0, static_cast<UINT>(constants.size()), constants.data(), 0);
  } else {
    if (!root_signature_bound_) {
      entry_.list->SetComputeRootSignature(descriptor_pool_->root_signature());
      entry_.list->SetComputeRootDescriptorTable(3, descriptor_pool_->sampler_table());
      root_signature_bound_ = true;
    }
    // The list holds a single current pipeline shared by draws and dispatches, so it is set every
    // time and not remembered like the root signature.
    entry_.list->SetPipelineState(native.native());
    entry_.list->SetComputeRoot32BitConstants(0, static_cast<UINT>(constants.size()), constants.data(), 0);
    entry_.list->SetComputeRootDescriptorTable(2, *table);
  }
  return true;
}

// Builds a fresh table for one draw or dispatch and returns its GPU address, or none when the pool
// has no block left. A table is not reused within a list: the GPU reads descriptors when it
// executes, so rewriting one would change earlier draws. Word i of the set's image supplies both
// halves, its read view at i and its writable view at kDispatchTableSrvs + i.
std::optional<D3D12_GPU_DESCRIPTOR_HANDLE> CommandBuffer::write_dispatch_table(
    const api::DescriptorSet* descriptor_set) {
  if (table_blocks_.empty() || tables_used_in_last_block_ == kDispatchTablesPerBlock) {
    const auto block = descriptor_pool_->acquire_table_block();
    if (!block) {
      TAVIK_ERROR(kLogTarget, "dispatch skipped: every dispatch table is in use by work in flight");
      return std::nullopt;
    }
    table_blocks_.push_back(*block);
    tables_used_in_last_block_ = 0;
  }
  // Tables lie back to back in a block: the third one starts two table lengths after the block's
  // first descriptor.
  const std::uint32_t first = table_blocks_.back() + tables_used_in_last_block_++ * kDispatchTableDescriptors;
  const std::span<const std::byte> image =
      descriptor_set != nullptr ? descriptor_set_image(*descriptor_set) : std::span<const std::byte>();
  constexpr auto kType = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  for (std::uint32_t i = 0; i < kDispatchTableSrvs; ++i) {
    std::uint32_t word = api::RenderResourceHandle::kInvalid;
    // The image may be shorter than the table. With 8 bytes, words 0 and 1 are read and word 2
    // would need 12, so it stays invalid and gets null descriptors.
    if (image.size() >= (i + 1) * 4) std::memcpy(&word, image.data() + i * 4, 4);
    const auto handle = api::RenderResourceHandle::from_raw(word);
    const std::uint32_t tag = (word >> 23) & 3;
    // A handle the pool no longer reports as live, or one with another tag, gets null descriptors
    // rather than whatever now occupies its slot.
    const bool resource = handle.is_valid() &&
                          (tag == static_cast<std::uint32_t>(api::RenderResourceTag::Buffer) ||
                           tag == static_cast<std::uint32_t>(api::RenderResourceTag::Texture)) &&
                          descriptor_pool_->is_live(handle.index(), handle.version());
    // Texture pairs always hold a UAV (a null one without storage); buffers
    // only behind read-write handles.
    const bool writable = resource && (handle.access_type() == api::AccessType::ReadWrite ||
                                       tag == static_cast<std::uint32_t>(api::RenderResourceTag::Texture));
    // Every slot is written, since tables are recycled and an untouched slot would still hold a
    // descriptor of an earlier table. The source is the CPU-only heap, as Direct3D 12 forbids
    // copying out of a shader-visible one.
    device_->CopyDescriptorsSimple(
        1, descriptor_pool_->cpu_handle(first + i),
        resource ? descriptor_pool_->cpu_only_handle(handle.index()) : descriptor_pool_->null_srv(), kType);
    device_->CopyDescriptorsSimple(
        1, descriptor_pool_->cpu_handle(first + kDispatchTableSrvs + i),
        writable ? descriptor_pool_->cpu_only_handle(handle.index() + 1) : descriptor_pool_->null_uav(), kType);
  }
  return descriptor_pool_->gpu_handle(first);
}
std::unique_ptr<api::DmaCommandEncoder> CommandBuffer::begin_dma() {
  return std::make_unique<api::DmaCommandEncoder>();
}
std::unique_ptr<api::DmaCommandEncoder> CommandBuffer::begin_parallel_dma(const api::ParallelDmaDesc& desc) {
  return std::make_unique<api::DmaCommandEncoder>(desc);
}
std::unique_ptr<api::AccelerationStructureCommandEncoder> CommandBuffer::begin_acceleration_structure() {
  return std::make_unique<api::AccelerationStructureCommandEncoder>();
}
void CommandBuffer::end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) {
  drop_unsupported(std::move(encoder), "acceleration structures");
}
std::unique_ptr<api::RaytraceCommandEncoder> CommandBuffer::begin_raytrace() {
  return std::make_unique<api::RaytraceCommandEncoder>(false);
}
std::unique_ptr<api::RaytraceCommandEncoder> CommandBuffer::begin_parallel_raytrace() {
  return std::make_unique<api::RaytraceCommandEncoder>(true);
}
void CommandBuffer::end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder> encoder) {
  drop_unsupported(std::move(encoder), "ray tracing");
}

// Copies the bytes into a block of the entry's upload buffer and returns a read-only handle to a
// raw view of it. Blocks are handed out front to back and not freed one by one;
// release_descriptor_data() rewinds them together. 20 bytes take a 32-byte block of 8 elements,
// and a block at offset 32 starts at element 8.
api::RenderResourceHandle CommandBuffer::allocate_descriptor_data(std::span<const std::byte> bytes) {
  // Raw views start at 16-byte boundaries; an empty block still takes one so
  // that its one-word view stays inside the buffer.
  const std::uint64_t block = std::max<std::uint64_t>((bytes.size() + 15) / 16 * 16, 16);
  // A block may end exactly at the end of the buffer.
  if (linear_offset_ + block > kLinearAllocatorBytes) {
    tavik_panic(
        "Linear Allocator Size is too small for the allocations being performed. Please increment "
        "EPHEMERAL_LINEAR_ALLOCATOR_SIZE_IN_BYTES");
  }
  // Created on first use and stored in the entry, so a later command buffer given that entry can
  // use it again.
  if (entry_.linear_buffer == nullptr) {
    entry_.linear_buffer =
        std::make_shared<Buffer>(device_.get(), descriptor_pool_, "Linear Allocator Backing Buffer",
                                 kLinearAllocatorBytes, api::BufferCreateDesc{api::MemoryLocation::CpuToGpu});
  }
  // Taken before linear_offset_ moves, so a refusal uses up no space.
  const auto views = descriptor_pool_->allocate_pair();
  if (!views) {
    TAVIK_ERROR(kLogTarget, "descriptor data refused: the bindless heap is full");
    return {};
  }
  Buffer& backing = *entry_.linear_buffer;
  const std::uint64_t offset = linear_offset_;
  linear_offset_ += block;
  // Only the requested bytes, without padding, which is the length write_dispatch_table() later
  // reads words from.
  const std::span<std::byte> target = backing.mapped_contents_unchecked().subspan(offset, bytes.size());
  std::copy(bytes.begin(), bytes.end(), target.begin());
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.Format = DXGI_FORMAT_R32_TYPELESS;
  srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  srv.Buffer.FirstElement = offset / 4;
  srv.Buffer.NumElements = static_cast<UINT>(block / 4);
  srv.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
  device_->CreateShaderResourceView(backing.native(), &srv, descriptor_pool_->cpu_handle(views->index));
  device_->CreateShaderResourceView(backing.native(), &srv, descriptor_pool_->cpu_only_handle(views->index));
  descriptor_data_views_.push_back(*views);
  // Keyed by the slot of the view so that descriptor_set_image() can find the bytes again from the
  // handle alone.
  descriptor_data_[views->index] = target;
  return render_handle(*views, api::RenderResourceTag::Buffer, api::AccessType::ReadOnly);
}

// Frees the views and rewinds the upload buffer, so the next block overwrites the first one. The
// GPU must be done with both, and handles given out earlier no longer lead to their bytes.
void CommandBuffer::release_descriptor_data() {
  for (const DescriptorPair views : descriptor_data_views_) descriptor_pool_->free_pair(views);
  descriptor_data_views_.clear();
  descriptor_data_.clear();
  linear_offset_ = 0;
}

// Gives the CPU's view of the words behind a descriptor set. A set held in a buffer is read
// through its mapping, which is empty for a GPU-only buffer and then yields only null descriptors;
// a set from allocate_descriptor_data() is looked up by slot and must come from this command
// buffer.
std::span<const std::byte> CommandBuffer::descriptor_set_image(const api::DescriptorSet& descriptor_set) const {
  if (const auto* buffer = std::get_if<std::shared_ptr<api::Buffer>>(&descriptor_set.inner())) {
    return api::downcast<Buffer>(**buffer).mapped_contents_unchecked();
  }
  const auto handle = std::get<api::RenderResourceHandle>(descriptor_set.inner());
  const auto found = descriptor_data_.find(handle.index());
  TAVIK_ASSERT(found != descriptor_data_.end(), "descriptor set of another command buffer");
  return found->second;
}

// Runs on the copy queue as well; packets that a copy list cannot take, such as fills, clears and
// resolves, are refused one by one in replay().
void CommandBuffer::end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_dx12::CommandBuffer::end_dma");
  TAVIK_ASSERT(encoder != nullptr);
  for (const api::DmaPacket& packet : encoder->packets()) {
    begin_scope(api::replay_scope_name(packet));
    replay(packet);
    end_scope();
  }
  encoder->mark_submitted();
  keep_alive_.push_back(std::shared_ptr<api::DmaCommandEncoder>(std::move(encoder)));
}

void CommandBuffer::replay(const api::DmaPacket& packet) {
  std::visit(
      [this](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, api::dma_packet::CopyBufferToBuffer>) {
          const auto& src = api::downcast<Buffer>(*p.src);
          const auto& dst = api::downcast<Buffer>(*p.dst);
          TAVIK_ASSERT(p.src_offset_in_bytes + p.size_in_bytes <= src.size_in_bytes() &&
                           p.dst_offset_in_bytes + p.size_in_bytes <= dst.size_in_bytes(),
                       "buffer copy out of bounds");
          // These calls change only default-heap buffers; an upload source and a read-back
          // destination are created in states that already allow the copy.
          require_state(src, D3D12_RESOURCE_STATE_COPY_SOURCE);
          require_state(dst, D3D12_RESOURCE_STATE_COPY_DEST);
          flush_barriers();
          entry_.list->CopyBufferRegion(dst.native(), p.dst_offset_in_bytes, src.native(), p.src_offset_in_bytes,
                                        p.size_in_bytes);
        } else if constexpr (std::is_same_v<P, api::dma_packet::CopyBufferToTexture>) {
          TAVIK_ASSERT_EQ(p.texture_copy_desc.buffer_offset_in_bytes, 0u);
          copy_buffer_to_texture(api::downcast<Buffer>(*p.src), api::downcast<Texture>(*p.dst));
        } else if constexpr (std::is_same_v<P, api::dma_packet::CopyTextureToBuffer>) {
          TAVIK_ASSERT_EQ(p.texture_copy_desc.buffer_offset_in_bytes, 0u);
          copy_texture_to_buffer(api::downcast<Texture>(*p.src), api::downcast<Buffer>(*p.dst));
        } else if constexpr (std::is_same_v<P, api::dma_packet::CopyBufferToTextureSubresource>) {
          copy_subresource(api::downcast<Buffer>(*p.src), api::downcast<Texture>(*p.dst), p.subresource_desc,
                           CopyDirection::ToTexture);
        } else if constexpr (std::is_same_v<P, api::dma_packet::CopyTextureSubresourceToBuffer>) {
          copy_subresource(api::downcast<Buffer>(*p.dst), api::downcast<Texture>(*p.src), p.subresource_desc,
                           CopyDirection::ToBuffer);
        } else if constexpr (std::is_same_v<P, api::dma_packet::Fill>) {
          fill(api::downcast<Buffer>(*p.buffer), p.data);
        } else if constexpr (std::is_same_v<P, api::dma_packet::Clear>) {
          clear_texture(api::downcast<Texture>(*p.texture));
        } else if constexpr (std::is_same_v<P, api::dma_packet::FinalBlit>) {
          const auto& src = api::downcast<Texture>(*p.src);
          const auto& dst = api::downcast<Texture>(*p.dst);
          // A whole-resource copy: Direct3D 12 copies between equal extents only.
          TAVIK_ASSERT(src.desc().width == dst.desc().width && src.desc().height == dst.desc().height,
                       "FinalBlit `{}` ({}x{}) and `{}` ({}x{}) must have identical dimensions", src.name(),
                       src.desc().width, src.desc().height, dst.name(), dst.desc().width, dst.desc().height);
          require_state(src.native(), D3D12_RESOURCE_STATE_COPY_SOURCE);
          require_state(dst.native(), D3D12_RESOURCE_STATE_COPY_DEST);
          flush_barriers();
          entry_.list->CopyResource(dst.native(), src.native());
        } else if constexpr (std::is_same_v<P, api::dma_packet::MsaaResolve>) {
          const auto& src = api::downcast<Texture>(*p.src);
          const auto& dst = api::downcast<Texture>(*p.dst);
          // Tested before any state is queued, so a refused resolve leaves no barriers behind.
          // Otherwise only subresource 0 is resolved, in the destination's format.
          if (type_ == D3D12_COMMAND_LIST_TYPE_COPY) {
            log_unsupported("multisample resolves on the DMA queue");
            return;
          }
          require_state(src.native(), D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
          require_state(dst.native(), D3D12_RESOURCE_STATE_RESOLVE_DEST);
          flush_barriers();
          entry_.list->ResolveSubresource(dst.native(), 0, src.native(), 0, to_dxgi_format(dst.desc().format));
        } else if constexpr (std::is_same_v<P, api::dma_packet::MarkBufferForReadback>) {
          // Records no command. The buffer is only listed here, and take_entry() clears the list,
          // so it has to be read before that.
          readback_buffers_.push_back(p.dst);
        } else if constexpr (std::is_same_v<P, api::TimestampPacket>) {
          write_timestamp(p);
        } else if constexpr (std::is_same_v<P, api::dma_packet::ResolveQueryPoolSegment>) {
          const auto& pool = api::downcast<QueryPool>(*p.pool);
          const auto& buffer = api::downcast<Buffer>(*p.buffer);
          // A reversed range would wrap here, but the assertion below rejects it before count is
          // used. Each timestamp takes 8 bytes: start 4 and end 10 at offset 16 fill bytes 16 up
          // to 64.
          const std::uint32_t count = p.resolve_range.end - p.resolve_range.start;
          require_state(buffer, D3D12_RESOURCE_STATE_COPY_DEST);
          flush_barriers();
          TAVIK_ASSERT(p.resolve_range.start <= p.resolve_range.end && p.resolve_range.end <= pool.query_count() &&
                           p.buffer_offset_in_bytes % 8 == 0 &&
                           p.buffer_offset_in_bytes + std::uint64_t{count} * 8 <= buffer.size_in_bytes(),
                       "query resolve out of bounds");
          entry_.list->ResolveQueryData(pool.native(), D3D12_QUERY_TYPE_TIMESTAMP, p.resolve_range.start, count,
                                        buffer.native(), p.buffer_offset_in_bytes);
        } else if constexpr (std::is_same_v<P, api::dma_packet::ResetQueryPool>) {
          // Direct3D 12 timestamp queries need no reset before they are written again.
        } else if constexpr (std::is_same_v<P, api::dma_packet::ManuallyKeepAlive>) {
          // The encoder itself is kept alive, and with it this packet's resource.
        } else {
          log_unsupported(fmt::format("DMA packet {}", api::packet_name(api::DmaPacket(p))));
        }
      },
      packet);
}

// Records a barrier at once and leaves resource_states_ alone. Used on a tracked resource it would
// make the tracked state stale, so it suits only resources outside the tracker, such as the
// completion buffer.
void CommandBuffer::transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
  const D3D12_RESOURCE_BARRIER barrier = transition_barrier(resource, before, after);
  entry_.list->ResourceBarrier(1, &barrier);
}

void CommandBuffer::copy_buffer_to_texture(const Buffer& buffer, const Texture& texture) {
  TAVIK_ASSERT(buffer.size_in_bytes() >= texture.desc().size_in_bytes(), "buffer smaller than the texture's image");
  const auto footprints = linear_footprints(texture.desc());
  require_state(buffer, D3D12_RESOURCE_STATE_COPY_SOURCE);
  flush_barriers();
  require_state(texture.native(), D3D12_RESOURCE_STATE_COPY_DEST);
  flush_barriers();
  // One index serves both sides: it picks the footprint in the buffer, and subresource_index()
  // turns it into the texture's own subresource number.
  for (std::uint32_t subresource = 0; subresource < footprints.size(); ++subresource) {
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = texture.native();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    dst.SubresourceIndex = subresource_index(subresource, texture);
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = buffer.native();
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    src.PlacedFootprint = footprints[subresource];
    entry_.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  }
}

// Mirrors copy_buffer_to_texture() with source and destination exchanged. Both take their layout
// from linear_footprints(), so a buffer filled here can be copied back into a texture of the same
// description.
void CommandBuffer::copy_texture_to_buffer(const Texture& texture, const Buffer& buffer) {
  TAVIK_ASSERT(buffer.size_in_bytes() >= texture.desc().size_in_bytes(), "buffer smaller than the texture's image");
  const auto footprints = linear_footprints(texture.desc());
  require_state(buffer, D3D12_RESOURCE_STATE_COPY_DEST);
  flush_barriers();
  require_state(texture.native(), D3D12_RESOURCE_STATE_COPY_SOURCE);
  flush_barriers();
  for (std::uint32_t subresource = 0; subresource < footprints.size(); ++subresource) {
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = texture.native();
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    src.SubresourceIndex = subresource_index(subresource, texture);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = buffer.native();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint = footprints[subresource];
    entry_.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  }
}

// Copies the same box for each requested layer, with the layers one after another in the buffer.
// The checks run first, even for an empty box, which then returns without queuing a barrier.
void CommandBuffer::copy_subresource(const Buffer& buffer, const Texture& texture,
                                     const api::TextureSubresourceCopyDesc& desc, CopyDirection direction) {
  const api::TextureCreateDesc& texture_desc = texture.desc();
  api::require_copy_box_inside_texture(texture, desc);
  TAVIK_ASSERT(desc.first_layer + desc.layer_count <= texture_desc.array_layers(), "layers {}..{} of {}",
               desc.first_layer, desc.first_layer + desc.layer_count, texture_desc.array_layers());
  TAVIK_ASSERT(desc.buffer_offset_in_bytes + api::subresource_copy_footprint_in_bytes(desc, texture_desc.format) <=
                   buffer.size_in_bytes(),
               "subresource copy past the end of buffer `{}`", buffer.name());
  const api::TextureBox& box = desc.texture_box;
  if (box.right == box.left || box.bottom == box.top || box.back == box.front) return;
  const std::uint64_t row_pitch = api::subresource_copy_row_pitch_in_bytes(desc, texture_desc.format);
  const std::uint32_t block = texture_desc.format.compressed_format() ? 4u : 1u;
  const std::uint32_t height = box.bottom - box.top;
  // Block-compressed rows hold four lines each, rounded up: height 10 gives 3 rows, and with a row
  // pitch of 256 and depth 1 a layer takes 768 bytes. The third layer then starts 1536 bytes after
  // the first.
  const std::uint64_t layer_stride = row_pitch * ((height + block - 1) / block) * (box.back - box.front);
  const D3D12_RESOURCE_STATES copy_state =
      direction == CopyDirection::ToTexture ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE;
  require_state(buffer, direction == CopyDirection::ToTexture ? D3D12_RESOURCE_STATE_COPY_SOURCE
                                                              : D3D12_RESOURCE_STATE_COPY_DEST);
  require_state(texture.native(), copy_state);
  flush_barriers();
  for (std::uint32_t i = 0; i < desc.layer_count; ++i) {
    const std::uint32_t layer = desc.first_layer + i;
    D3D12_TEXTURE_COPY_LOCATION image{};
    image.pResource = texture.native();
    image.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    // Direct3D 12 counts mips first, then layers, then planes. With 5 mips and 6 layers, mip 2 of
    // layer 3 in plane 1 is 2 + 15 + 30 = 47.
    image.SubresourceIndex = desc.mip_level + layer * texture_desc.mip_levels +
                             desc.plane * texture_desc.mip_levels * texture_desc.array_layers();
    D3D12_TEXTURE_COPY_LOCATION rows{};
    rows.pResource = buffer.native();
    rows.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    rows.PlacedFootprint.Offset = desc.buffer_offset_in_bytes + i * layer_stride;
    rows.PlacedFootprint.Footprint.Format = to_dxgi_format(texture_desc.format);
    rows.PlacedFootprint.Footprint.Width = box.right - box.left;
    rows.PlacedFootprint.Footprint.Height = height;
    rows.PlacedFootprint.Footprint.Depth = box.back - box.front;
    rows.PlacedFootprint.Footprint.RowPitch = static_cast<UINT>(row_pitch);
    if (direction == CopyDirection::ToTexture) {
      // The footprint already has the size of the box, so no source box is passed; the other
      // direction has to cut the box out of the full subresource.
      entry_.list->CopyTextureRegion(&image, box.left, box.top, box.front, &rows, nullptr);
    } else {
      const D3D12_BOX region{box.left, box.top, box.front, box.right, box.bottom, box.back};
      entry_.list->CopyTextureRegion(&rows, 0, 0, 0, &image, &region);
    }
  }
}

// To the texture's clear value: a depth clear through its depth-stencil view,
// a colour clear through its render-target view. Textures with neither (a
// colour clear of a storage texture) need the compute clear, which runs DXIL.
void CommandBuffer::clear_texture(const Texture& texture) {
  if (type_ == D3D12_COMMAND_LIST_TYPE_COPY) {
    log_unsupported("texture clears on the DMA queue");
    return;
  }
  const auto& value = texture.desc().clear_value;
  if (value && std::holds_alternative<api::DepthClearValue>(*value)) {
    if (!texture.dsv()) tavik_panic("Invalid depth stencil view set in dx12 clear DSV.");
    const auto& depth = std::get<api::DepthClearValue>(*value);
    // A format without stencil has no stencil to clear.
    const bool stencil = to_dxgi_format(texture.desc().format) == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
    require_state(texture.native(), D3D12_RESOURCE_STATE_DEPTH_WRITE);
    flush_barriers();
    entry_.list->ClearDepthStencilView(
        *texture.dsv(), stencil ? D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL : D3D12_CLEAR_FLAG_DEPTH,
        depth.depth, depth.stencil, 0, nullptr);
    return;
  }
  if (!texture.rtv()) {
    log_unsupported("compute texture clears");
    return;
  }
  api::ColorClearValue color;
  // Without a clear value the default-constructed colour is used, as in setup_render_pass().
  if (value) color = std::get<api::ColorClearValue>(*value);
  require_state(texture.native(), D3D12_RESOURCE_STATE_RENDER_TARGET);
  flush_barriers();
  entry_.list->ClearRenderTargetView(*texture.rtv(), color.rgba, 0, nullptr);
}

// Writes the value to each whole 32-bit word of the buffer through its unordered-access view; the
// view of a 10-byte buffer covers 8 bytes, so the last 2 keep their contents. Buffers under four
// bytes have no view and fail the assertion.
void CommandBuffer::fill(const Buffer& buffer, std::uint32_t value) {
  if (type_ == D3D12_COMMAND_LIST_TYPE_COPY) {
    log_unsupported("buffer fills on the DMA queue");
    return;
  }
  // A UAV clear needs a writable view, which only default-heap buffers have.
  if (buffer.desc().location != api::MemoryLocation::GpuOnly &&
      buffer.desc().location != api::MemoryLocation::Unknown) {
    log_unsupported("filling a host-visible buffer on the GPU");
    return;
  }
  TAVIK_ASSERT(buffer.views().has_value(), "buffer `{}` has no view to fill", buffer.name());
  const std::uint32_t uav = buffer.views()->index + 1;
  require_state(buffer, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  flush_barriers();
  const UINT values[4] = {value, value, value, value};
  // Direct3D 12 asks for the view twice: a GPU handle in the bound shader-visible heap, and a CPU
  // handle from a heap that is not shader visible.
  entry_.list->ClearUnorderedAccessViewUint(descriptor_pool_->gpu_handle(uav), descriptor_pool_->cpu_only_handle(uav),
                                            buffer.native(), values, 0, nullptr);
  // Later packets of the list read or copy what the clear wrote.
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  barrier.UAV.pResource = buffer.native();
  entry_.list->ResourceBarrier(1, &barrier);
}

// Upload and read-back resources may not leave the state they were created in, so requests for
// them are ignored. Buffers of location Unknown live in the default heap and are tracked like
// GpuOnly ones.
void CommandBuffer::require_state(const Buffer& buffer, D3D12_RESOURCE_STATES state) {
  const auto location = buffer.desc().location;
  if (location != api::MemoryLocation::GpuOnly && location != api::MemoryLocation::Unknown) return;
  require_state(buffer.native(), state);
}

// A resource seen for the first time is taken to be in the common state, where end() leaves it
// after each list. Changes are queued in order: a buffer copied to and then used by a shader goes
// from common to copy destination, then from copy destination to unordered access. Asking for the
// current state queues nothing, so writes that must be ordered within one state need an explicit
// barrier.
void CommandBuffer::require_state(ID3D12Resource* resource, D3D12_RESOURCE_STATES state) {
  auto [entry, inserted] = resource_states_.try_emplace(resource, D3D12_RESOURCE_STATE_COMMON);
  if (entry->second == state) return;
  pending_barriers_.push_back(transition_barrier(resource, entry->second, state));
  entry->second = state;
}

// Has to run after the last require_state() and before the command that depends on it. Several
// changes go out in one call, and with nothing queued no call is made.
void CommandBuffer::flush_barriers() {
  if (pending_barriers_.empty()) return;
  entry_.list->ResourceBarrier(static_cast<UINT>(pending_barriers_.size()), pending_barriers_.data());
  pending_barriers_.clear();
}

// Finishes the recording. Open scopes have to be closed first, because all reserved queries are
// resolved, the end ones included.
void CommandBuffer::end() {
  // The next list, and the queue's own copies, find every buffer in the common state.
  for (const auto& [resource, state] : resource_states_) {
    if (state != D3D12_RESOURCE_STATE_COMMON) {
      pending_barriers_.push_back(transition_barrier(resource, state, D3D12_RESOURCE_STATE_COMMON));
    }
  }
  resource_states_.clear();
  flush_barriers();
  if (timestamps_used_ > 0) {
    // Eight bytes per query: three timed scopes use six queries and get a 48-byte buffer. A list
    // without timed scopes gets none.
    timestamp_results_ = std::make_shared<Buffer>(
        device_.get(), descriptor_pool_, "Internal query result buffer", std::uint64_t{timestamps_used_} * 8,
        api::BufferCreateDesc{api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
    entry_.list->ResolveQueryData(timestamps_->native(), D3D12_QUERY_TYPE_TIMESTAMP, 0, timestamps_used_,
                                  timestamp_results_->native(), 0);
  }
  if (tracker_) write_completion_marker(api::device_removal_handler::kMarkerCompleted);
  check(entry_.list->Close(), "Command list close: {}", device_removal_handler_.get());
}

// Ends the use of this object and passes the list on with its linear buffer and timestamp heap.
// The GPU may read what is released here until the list has finished, so this call has to come
// after that. No recording may follow, as entry_ is left moved from.
CommandListEntry CommandBuffer::take_entry() {
  release_table_blocks();
  release_descriptor_data();
  keep_alive_.clear();
  readback_buffers_.clear();
  return std::move(entry_);
}

}  // namespace tavik_render_backend_dx12
