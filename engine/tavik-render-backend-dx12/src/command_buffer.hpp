#pragma once
// `CommandBuffer`: one open ID3D12GraphicsCommandList on its own allocator,
// taken from and given back to its queue's pool. Compute encoders are
// replayed at `end_compute`: each dispatch binds the shared root signature,
// the replay constants (the descriptor set's handle, then the push constants)
// and a dispatch table read from the set's image: word i, when it is the
// handle of a live buffer or texture, puts that resource's SRV at t<i> and,
// for a read-write handle, its UAV at u<i>; every other register holds a null
// view, so a stale or foreign word reaches nothing. A sequential encoder puts
// a UAV barrier between dispatches. Per-frame descriptor data
// (`allocate_descriptor_data`) is copied into the 5 MiB upload buffer of the
// pool entry at 16-byte steps, each block with a raw view of its own; the
// views are freed and the buffer rewound when the queue retires the
// submission. A block past the end of the buffer ends the program. The tables come
// from blocks of the descriptor pool held until the queue retires the
// submission.
//
// Textures and GPU-only buffers carry a state through the list: each packet
// asks for the state its use needs (copy source, copy destination, unordered
// access, shader resource), the transitions a packet needs go out as one
// batched barrier before it, and `end` returns every resource to the common
// state the next list starts from.
// With timestamps on (the shader-logging toggle's "enable-timestamps") and
// outside copy lists, every named replay scope is timed by a pair of
// timestamp queries on the command buffer's own heap (the toggle
// "6ff7fc682384194d" queries); `end` resolves the used ones into the
// "Internal query result buffer", which the queue reads at retirement.
//
// Render encoders (direct lists only) are replayed at `end_render`: the
// colour targets go to the render-target state and are bound, a depth-stencil
// attachment to the depth-write state (depth-read for a read-only stencil)
// through its writable view, `Clear` loads clear each to its texture's clear
// value, the viewport and scissor cover
// the pass, and draws bind like dispatches plus the pipeline's topology.
//
// DMA encoders are replayed into the list at `end_dma` (copies between buffers and between buffers and
// textures, read-back marks, keep-alives); the recorded encoders and every
// object their packets reference stay alive until the queue retires the
// submission. Replays this device cannot do answer with the one-time "not
// supported by this device" log and record nothing. One owner at a time.
//
// With `tdr-logging` on, every named replay scope is a tracked command whose
// index the GPU writes into the command buffer's completion buffer when it
// reaches the scope, and `end` writes 0xFFFFFFFF after all work; the
// implementation has no immediate buffer writes, so each marker is a 4-byte
// copy from the device's table of marker values.

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "descriptor_pool.hpp"
#include "native.hpp"
#include "render_pass.hpp"

namespace tavik_render_backend_dx12 {

class Buffer;

// The upload buffer of each pool entry that per-frame descriptor data is
// copied into, every block with a raw view of its own.
inline constexpr std::uint64_t kLinearAllocatorBytes = 5 * 1024 * 1024;

// Word i of the marker table holds i; the word after the last index holds the
// completed value. Scopes past the last index are not tracked.
inline constexpr std::uint32_t kMarkerTableIndices = 16384;

// The native objects of one command buffer, recycled by the queue.
struct CommandListEntry {
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  std::shared_ptr<Buffer> linear_buffer;        // made at the entry's first descriptor data
  std::shared_ptr<class QueryPool> timestamps;  // the profiling heap, made when first timed
};

class CommandBuffer final : public api::CommandBuffer {
 public:
  // `completion_buffer` (4 bytes, GpuToCpu) and `marker_table` are null without tracking.
  // A copy list (`D3D12_COMMAND_LIST_TYPE_COPY`) replays copies, read-back
  // marks and timestamps only; compute work and fills on it are dropped with
  // the one-time "not supported" log.
  CommandBuffer(CommandListEntry entry, D3D12_COMMAND_LIST_TYPE type, std::uint64_t id,
                std::shared_ptr<DescriptorPool> descriptor_pool,
                std::shared_ptr<DeviceRemovalHandler> device_removal_handler,
                std::shared_ptr<api::Buffer> completion_buffer, std::shared_ptr<const Buffer> marker_table);
  ~CommandBuffer() override;
  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;

  std::string debug_text() const override;
  std::unique_ptr<api::RenderCommandEncoder> begin_render(const api::RenderPassBeginInfo& info) override;
  void end_render(std::unique_ptr<api::RenderCommandEncoder> encoder) override;
  std::unique_ptr<api::ComputeCommandEncoder> begin_compute() override;
  std::unique_ptr<api::ComputeCommandEncoder> begin_parallel_compute() override;
  void end_compute(std::unique_ptr<api::ComputeCommandEncoder> encoder) override;
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override;
  std::unique_ptr<api::DmaCommandEncoder> begin_parallel_dma(const api::ParallelDmaDesc& desc) override;
  void end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) override;
  std::unique_ptr<api::AccelerationStructureCommandEncoder> begin_acceleration_structure() override;
  void end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) override;
  std::unique_ptr<api::RaytraceCommandEncoder> begin_raytrace() override;
  std::unique_ptr<api::RaytraceCommandEncoder> begin_parallel_raytrace() override;
  void end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder> encoder) override;
  api::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte> bytes) override;

  // Writes the completed marker and closes the list; "Command list close: {}" on failure.
  void end();
  std::uint64_t id() const { return id_; }
  // The tracked commands and completion buffer; empty without tracking.
  const std::optional<api::device_removal_handler::CommandTracker>& tracker() const { return tracker_; }
  ID3D12GraphicsCommandList* list() const { return entry_.list.get(); }
  // The timed scopes' names in opening order and the resolved ticks (begin
  // and end per scope); null without timed scopes.
  const std::vector<std::string>& timed_scope_names() const { return timed_scope_names_; }
  const std::shared_ptr<Buffer>& timestamp_results() const { return timestamp_results_; }
  // The buffers DMA packets marked for read-back, in marking order.
  const std::vector<std::shared_ptr<api::Buffer>>& readback_buffers() const { return readback_buffers_; }
  // Hands the native objects back for recycling and drops the keep-alive list.
  CommandListEntry take_entry();

 private:
  void replay(const api::DmaPacket& packet);
  void replay(const api::ComputePacket& packet);
  // Binds the pipeline, the constants and a table of the set's resources;
  // false when no table is left, after logging it.
  bool bind_for_dispatch(const std::shared_ptr<api::Pipeline>& pipeline, const api::DescriptorSet* descriptor_set,
                         const api::PushConstants& push_constants);
  // Binds for a draw (`graphics`) or a dispatch; false when no table is left.
  bool bind_pipeline(const std::shared_ptr<api::Pipeline>& pipeline, const api::DescriptorSet* descriptor_set,
                     const api::PushConstants& push_constants, bool graphics);
  // Queues the states the resources of `descriptor_set` need for a draw
  // (`graphics`) or a dispatch.
  void require_set_states(const api::DescriptorSet* descriptor_set, bool graphics);
  // Binds the shared root signature and its sampler table once per list, then `table`.
  void bind_graphics_root(D3D12_GPU_DESCRIPTOR_HANDLE table);
  void replay(const api::RenderPacket& packet);
  // Transitions and binds the pass's targets, opens its forced scope (closed
  // by the caller with `end_scope`), clears what loads with `Clear` and sets
  // the viewport and scissor over the pass. Queued barriers go out first.
  // False, with nothing recorded, when a target has no render-target view.
  bool setup_render_pass(const api::RenderPassBeginInfo& info);
  std::optional<D3D12_GPU_DESCRIPTOR_HANDLE> write_dispatch_table(const api::DescriptorSet* descriptor_set);
  void release_table_blocks();
  // The image of a set: its named buffer's bytes, or this command buffer's
  // descriptor data.
  std::span<const std::byte> descriptor_set_image(const api::DescriptorSet& descriptor_set) const;
  void release_descriptor_data();
  void copy_buffer_to_texture(const Buffer& buffer, const class Texture& texture);
  void copy_texture_to_buffer(const class Texture& texture, const Buffer& buffer);
  // One box of one mip over `layer_count` layers (and one plane) between the
  // texture and the buffer's rows at `subresource_copy_row_pitch_in_bytes`.
  enum class CopyDirection : std::uint8_t { ToTexture, ToBuffer };
  void copy_subresource(const Buffer& buffer, const class Texture& texture, const api::TextureSubresourceCopyDesc& desc,
                        CopyDirection direction);
  void fill(const Buffer& buffer, std::uint32_t value);
  void clear_texture(const class Texture& texture);
  // Tracks the named scope, records its marker and its begin timestamp;
  // `end_scope` writes the end timestamp of the innermost open scope. Scopes
  // nest. An unforced scope is opened only while scopes are timed, so the
  // finer scopes inside a pass cost nothing otherwise.
  void begin_scope(std::string_view name, bool forced = true);
  void end_scope();
  void write_timestamp(const api::TimestampPacket& packet);
  void write_completion_marker(std::uint32_t value);
  void transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after);
  // Queues the transition of a GPU-only buffer to `state` (nothing for
  // buffers in host-visible heaps, whose state is fixed).
  void require_state(const Buffer& buffer, D3D12_RESOURCE_STATES state);
  // Queues the transition of a texture or GPU-only buffer (all subresources).
  void require_state(ID3D12Resource* resource, D3D12_RESOURCE_STATES state);
  // The depth-stencil view a pass binds and the clear its load operations ask for.
  struct DepthStencilBinding {
    D3D12_CPU_DESCRIPTOR_HANDLE view{};
    D3D12_CLEAR_FLAGS clear_flags{};
    api::DepthClearValue clear{};
  };
  std::optional<DepthStencilBinding> bind_depth_stencil(const api::DepthStencilState& state, const RenderPass* pass);
  // Records the queued transitions as one barrier.
  void flush_barriers();

  CommandListEntry entry_;
  D3D12_COMMAND_LIST_TYPE type_;
  std::uint64_t id_;
  std::shared_ptr<DescriptorPool> descriptor_pool_;
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler_;
  std::optional<api::device_removal_handler::CommandTracker> tracker_;
  std::shared_ptr<const Buffer> marker_table_;
  bool marker_written_ = false;
  ComPtr<ID3D12Device> device_;
  std::unordered_map<ID3D12Resource*, D3D12_RESOURCE_STATES> resource_states_;  // absent: common
  std::vector<D3D12_RESOURCE_BARRIER> pending_barriers_;
  bool root_signature_bound_ = false;
  bool graphics_root_signature_bound_ = false;
  std::vector<std::uint32_t> table_blocks_;  // first heap index of each block taken
  std::uint32_t tables_used_in_last_block_ = 0;
  std::uint64_t linear_offset_ = 0;  // bytes of the entry's linear buffer handed out
  std::vector<DescriptorPair> descriptor_data_views_;
  std::unordered_map<std::uint32_t, std::span<const std::byte>> descriptor_data_;  // by view index
  std::shared_ptr<class QueryPool> timestamps_;                                    // null without profiling
  std::uint32_t timestamps_used_ = 0;
  std::vector<std::optional<std::uint32_t>> open_scope_ends_;  // per open scope, its end query when timed
  std::vector<std::string> timed_scope_names_;
  std::shared_ptr<Buffer> timestamp_results_;
  std::vector<std::shared_ptr<void>> keep_alive_;
  std::vector<std::shared_ptr<api::Buffer>> readback_buffers_;

  friend class ShaderDispatcher;  // records whole passes through the pass set-up and the keep-alive list
};

}  // namespace tavik_render_backend_dx12
