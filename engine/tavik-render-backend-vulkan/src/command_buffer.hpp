#pragma once
// The Vulkan `CommandBuffer`: one primary `VkCommandBuffer` with a command
// pool of its own, made and begun by `Queue::create_command_buffer`. Encoders
// handed back to its end operations are replayed into it (dma_replay.cpp,
// compute_replay.cpp) and kept, with every resource their packets reference,
// until the queue retires the submission; the pool, the command buffer and the
// linear allocator then go back to the queue. One owner at a time (the
// recording thread, then the queue); no locks.

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/command_packets.hpp>
#include <tavik_render_backend_api/device_removal_handler.hpp>
#include <tavik_render_backend_api/shader_logging.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "barriers.hpp"
#include "gpu_scopes.hpp"
#include "linear_allocator.hpp"
#include "resource_context.hpp"
#include "shader_log_buffer.hpp"

namespace tavik_render_backend_vulkan {

class Buffer;

inline constexpr std::string_view kCommandBufferLogTarget = "tavik_render_backend_vulkan::command_buffer";

class DescriptorPool;
class Framebuffer;
class Texture;

struct CommandBufferCreateInfo {
  ResourceContext resources;
  std::shared_ptr<DescriptorPool> descriptor_pool;  // its sets are bound at begin
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  std::unique_ptr<LinearAllocator> linear_allocator;
  // A completion buffer nothing else holds, to reuse when commands are tracked.
  std::shared_ptr<Buffer> completion_buffer;
  std::uint64_t serial = 0;
  VkQueueFlags queue_flags = 0;
  bool synchronization2 = false;
  bool mesh_shader = false;  // VK_EXT_mesh_shader enabled
  api::shader_logging::GpuLogInfo gpu_log_info;
  // The device's "Handle validation heap"; present when `gpu_resource_validation` is on.
  std::shared_ptr<Buffer> version_heap;
  // With `gpu_log_info.enable_timestamps`: scopes are timed with a pool of this many queries.
  std::uint32_t timestamp_queries = 4096;
  TimestampProperties timestamps;
};

class CommandBuffer;

// An open GPU scope; closing it (destruction) writes the scope's last timestamp.
class GpuScope {
 public:
  GpuScope() = default;
  GpuScope(CommandBuffer* owner, std::uint32_t end_query) : owner_(owner), end_query_(end_query) {}
  GpuScope(GpuScope&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), end_query_(other.end_query_) {}
  GpuScope& operator=(GpuScope&&) = delete;
  ~GpuScope();

 private:
  CommandBuffer* owner_ = nullptr;
  std::uint32_t end_query_ = 0;
};

class CommandBuffer final : public tavik_render_backend_api::CommandBuffer {
 public:
  // Records nothing; the queue calls `begin` next.
  explicit CommandBuffer(CommandBufferCreateInfo info);
  ~CommandBuffer() override;
  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;

  // "Vulkan CommandBuffer @ 0x…".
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

  // Starts recording, binds the bindless sets and, on compute-capable queues,
  // makes the timestamp profiler and the cleared shader log buffer. Called
  // once, right after construction.
  void begin();
  // Makes host reads of the recorded work visible, resolves the timestamps and
  // closes recording. Called once, by the queue's submission.
  void end();
  // Called at retirement: releases everything the recorded work referenced,
  // then resets the native command buffer and the linear allocator.
  void drop_keep_alive_list();
  void reset();

  // Opens a GPU scope: a tracked scope writes its command index into the
  // completion buffer first (with command tracking on); the scope is timed
  // with a profiler until its pool is used up.
  GpuScope begin_scope(std::string_view name, bool tracked);
  // A timestamp of a caller's query pool, written as the scopes' are.
  void write_timestamp(VkQueryPool pool, std::uint32_t query);
  // Records the write of `value` into the command completion buffer.
  void write_command_marker(std::uint32_t value);
  void flush_barriers();
  // For vendor libraries that record into this command buffer
  // (native_recording.hpp): a pending transition of `range` of `image`, all
  // commands on both sides; more accesses for the next global barrier's
  // destination; the bindless sets bound again after foreign work.
  void image_barrier(VkImage image, std::uint64_t src_access, VkImageLayout old_layout, std::uint64_t dst_access,
                     VkImageLayout new_layout, const VkImageSubresourceRange& range) {
    pending_.image_barriers.push_back(image_transition(image, range, old_layout, new_layout, src_access, dst_access));
  }
  void add_global_access(std::uint64_t dst_access) { pending_.dst_access |= dst_access; }
  void reapply_bindless_state() { apply_bindless_state(); }
  // Queues the first-use transitions of the textures a descriptor set binds.
  void transition_descriptor_set(const api::DescriptorSet* descriptor_set);
  // With debug names on: names the command buffer after the labelled set the
  // next draw or dispatch binds (command_label.hpp), or leaves it unnamed for
  // a set without a label, so a report made while recording names its pass.
  // `arguments` is the buffer an indirect dispatch reads its group counts from.
  void label_commands(const api::DescriptorSet* descriptor_set, const Buffer* arguments = nullptr);

  // Names of the timed scopes, in the order they were opened.
  const std::vector<std::string>& timed_scope_names() const { return timed_scope_names_; }
  // After completion: the time of every timed scope on the GPU clock.
  std::vector<ScopeTime> timed_scope_times() const;
  const std::vector<std::shared_ptr<api::Buffer>>& readback_buffers() const { return readback_buffers_; }
  // The compute pipelines that keep their shader (pipeline.hpp), in the order
  // of their dispatches, repeats included.
  const std::vector<std::shared_ptr<api::Pipeline>>& dispatched_pipelines() const { return dispatched_; }
  // Present on compute-capable queues when tracking or any GPU log switch is on.
  const std::optional<api::device_removal_handler::CommandTracker>& command_tracker() const { return command_tracker_; }
  // Present on compute-capable queues when any shader message kind is on.
  const std::optional<ShaderDebugState>& shader_debug() const { return shader_debug_; }
  VkCommandBuffer handle() const { return command_buffer_; }
  std::uint64_t serial() const { return serial_; }
  bool ended() const { return ended_; }
  // Gives the pool, the command buffer and the linear allocator back to the
  // queue; the command buffer is unusable afterwards.
  struct NativeParts {
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    std::unique_ptr<LinearAllocator> linear_allocator;
    std::shared_ptr<Buffer> completion_buffer;  // absent without command tracking
  };
  NativeParts take_native_parts();

 private:
  friend class GpuScope;
  friend class ShaderDispatcher;  // records whole passes through the pass set-up and the keep-alive list
  const DeviceFunctions& vk() const { return *resources_.device; }
  void apply_bindless_state();
  void queue_transition(Texture& texture, VkImageLayout old_layout, VkImageLayout new_layout, std::uint64_t src_access,
                        std::uint64_t dst_access);
  void replay_dma_packet(const api::DmaPacket& packet, bool parallel);
  // render_replay.cpp: one barrier batch, a framebuffer of this pass instance,
  // the pass begun with a Y-flipped full-target viewport; and its end, whose
  // transitions back join the next batch.
  void setup_render_pass(const api::RenderPassBeginInfo& info);
  void tear_down_render_pass(const api::RenderPassBeginInfo& info);
  void replay_render_packet(const api::RenderPacket& packet);
  void replay_compute_packet(const api::ComputePacket& packet);
  void push_constants(const api::DescriptorSet* descriptor_set, const api::PushConstants& push_constants,
                      const Buffer* arguments = nullptr);
  // acceleration_structure_replay.cpp and raytrace_replay.cpp.
  void replay_acceleration_structure_packet(const api::AccelerationStructurePacket& packet);
  void replay_raytrace_packet(const api::RaytracePacket& packet);
  // Words 7-9 of the push-constant block for a tracked scope.
  void push_shader_log_constants(std::uint32_t command_index);

  ResourceContext resources_;
  std::shared_ptr<DescriptorPool> descriptor_pool_;
  VkCommandPool command_pool_ = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer_ = VK_NULL_HANDLE;
  std::unique_ptr<LinearAllocator> linear_allocator_;
  std::shared_ptr<Buffer> reused_completion_buffer_;  // taken at begin
  std::uint64_t serial_ = 0;
  VkQueueFlags queue_flags_ = 0;
  bool synchronization2_ = false;
  bool mesh_shader_ = false;
  api::shader_logging::GpuLogInfo gpu_log_info_;
  std::uint32_t timestamp_queries_ = 0;
  TimestampProperties timestamps_;

  // Consumed encoders; each keeps the resources its packets name alive.
  std::vector<std::unique_ptr<api::BackendObject>> keep_alive_;
  std::vector<std::shared_ptr<api::Buffer>> readback_buffers_;
  std::vector<std::shared_ptr<api::Pipeline>> dispatched_;
  // One per render pass instance; destroyed with the keep-alive list.
  std::vector<std::unique_ptr<Framebuffer>> framebuffers_;
  PendingBarriers pending_;
  std::optional<api::device_removal_handler::CommandTracker> command_tracker_;
  std::optional<TimestampWriter> timestamp_writer_;  // made at begin
  std::optional<CommandBufferProfiler> profiler_;
  std::optional<ShaderDebugState> shader_debug_;
  std::shared_ptr<Buffer> version_heap_;
  std::shared_ptr<Buffer> timestamp_results_;
  std::vector<std::string> timed_scope_names_;
  // The command buffer's current debug name (empty: unnamed).
  std::string command_label_;
  // With debug names on: whether draws or dispatches were recorded since the
  // last barrier, and the resources they bind, each with whether any of them
  // binds it in a read-write form.
  bool unordered_work_ = false;
  std::unordered_map<const void*, bool> unordered_bound_;
  // With debug names on, the debug names of the open render pass's attachments.
  std::vector<std::string> attachment_names_;
  // While a render pass is open: one of its attachments is in the bindless
  // sampled-image array, so each draw first waits for the attachment writes.
  bool sampled_attachments_ = false;
  bool ended_ = false;
};

}  // namespace tavik_render_backend_vulkan
