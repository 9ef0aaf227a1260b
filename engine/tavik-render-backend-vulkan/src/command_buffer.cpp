/*
 * Records one Vulkan command buffer from `begin` to `end` and keeps the bookkeeping around it:
 * pending barriers, progress markers, timestamps, shader logging and debug labels. Work that needs
 * ordering adds its accesses to `pending_`, and `flush_barriers` turns them into a barrier before
 * the next command. `begin` sets up the optional tracker, profiler and shader log that
 * `begin_scope` later uses, and `end` resolves and publishes their results to the host. Afterwards
 * the queue can reclaim the native objects for reuse through `take_native_parts`, while the
 * destructor cleans up whatever was not taken.
 */
#include "command_buffer.hpp"

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/profiler.hpp>
#include <tavik_render_backend_api/acceleration_structure_encoder.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/profiling.hpp>
#include <tavik_render_backend_api/raytrace_encoder.hpp>
#include <tavik_render_backend_api/render_encoder.hpp>

#include "bindless_pool.hpp"
#include "buffer.hpp"
#include "render_pass.hpp"
#include "tavik_render_backend_vulkan/command_label.hpp"
#include "texture.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

using api::not_yet_implemented;
namespace removal = api::device_removal_handler;

namespace {

// Asked anew on each call rather than cached, and a level other than `Off` does not imply a
// tracker, as queues without compute get none. Callers therefore test `command_tracker_` as well.
removal::TdrLogLevel tdr_log_level() { return removal::kTdrLogging.get(); }

bool any_log_switch(const api::shader_logging::GpuLogInfo& info) {
  return info.enable_timestamps || info.needs_log_buffer();
}

}  // namespace

// Default-made scopes have no owner and close nothing. A timed scope writes its end query here, so
// it must be destroyed before `end` resolves the queries and while the command buffer still
// exists.
GpuScope::~GpuScope() {
  if (owner_ != nullptr) {
    owner_->profiler_->end_scope(owner_->command_buffer_, end_query_, *owner_->timestamp_writer_);
  }
}

// Only stores what it is given. `timestamp_writer_`, the tracker, the profiler and the shader log
// stay empty until `begin`, so nothing may be recorded before that call.
CommandBuffer::CommandBuffer(CommandBufferCreateInfo info)
    : resources_(std::move(info.resources)),
      descriptor_pool_(std::move(info.descriptor_pool)),
      command_pool_(info.command_pool),
      command_buffer_(info.command_buffer),
      linear_allocator_(std::move(info.linear_allocator)),
      reused_completion_buffer_(std::move(info.completion_buffer)),
      serial_(info.serial),
      queue_flags_(info.queue_flags),
      synchronization2_(info.synchronization2),
      mesh_shader_(info.mesh_shader),
      gpu_log_info_(info.gpu_log_info),
      timestamp_queries_(info.timestamp_queries),
      timestamps_(info.timestamps),
      version_heap_(std::move(info.version_heap)) {}

// The queue takes the native parts back before it lets a command buffer go;
// one dropped unsubmitted still owns its pool and destroys it.
CommandBuffer::~CommandBuffer() {
  if (!ended_) TAVIK_WARN(kCommandBufferLogTarget, "{} was not submitted!", debug_text());
  // Destroying a pool also frees the command buffers allocated from it, so the buffer needs no
  // call of its own. The handle is null once `take_native_parts` has run.
  if (command_pool_ != VK_NULL_HANDLE) vk().vkDestroyCommandPool(vk().device, command_pool_, nullptr);
  // An unsubmitted log buffer was never cleared by the GPU: its bytes are
  // whatever the memory held before and would decode as garbage.
  if (ended_ && command_tracker_ && shader_debug_) shader_debug_->decode(command_tracker_->tracked_commands);
}

std::string CommandBuffer::debug_text() const {
  return fmt::format("Vulkan CommandBuffer @ {}", static_cast<const void*>(command_buffer_));
}

void CommandBuffer::begin() {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_vulkan::CommandBuffer::begin");
  const VkCommandBufferBeginInfo info{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                      .pNext = nullptr,
                                      .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
                                      .pInheritanceInfo = nullptr};
  if (const VkResult result = vk().vkBeginCommandBuffer(command_buffer_, &info); result != VK_SUCCESS) {
    vulkan_call_failed("vkBeginCommandBuffer", result);
  }
  // Bindings do not carry over from an earlier recording, so the bindless sets are bound again for
  // each one.
  apply_bindless_state();
  timestamp_writer_.emplace(resources_, timestamps_, timestamp_queries_);
  // Queues without compute stop here with no tracker, profiler or shader log; the later methods
  // test for each of them.
  if ((queue_flags_ & VK_QUEUE_COMPUTE_BIT) == 0) return;
  if (tdr_log_level() != removal::TdrLogLevel::Off || any_log_switch(gpu_log_info_)) {
    // A completion buffer handed over from an earlier command buffer is used again; otherwise a
    // new one is made with room for a single 32-bit marker.
    std::shared_ptr<Buffer> completion = std::move(reused_completion_buffer_);
    if (completion == nullptr) {
      completion =
          Buffer::create(resources_, removal::kVkCompletionBufferName, 4,
                         {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::WriteImmediateBuffer});
    }
    // Written by the CPU while recording, so that a marker left by the buffer's previous use is
    // not taken for progress of this one.
    completion->mapped_words_mut()[0] = removal::kMarkerNotStarted;
    command_tracker_ = removal::CommandTracker::create(std::move(completion));
    if (gpu_log_info_.enable_timestamps) {
      profiler_.emplace(resources_, timestamps_, timestamp_queries_, command_buffer_);
    }
  }
  // `needs_log_buffer` also satisfies the condition above, so a shader log is always accompanied
  // by a tracker. `begin_scope` and the destructor rely on that pairing.
  if (gpu_log_info_.needs_log_buffer()) {
    shader_debug_.emplace(resources_, gpu_log_info_);
    // The flush leaves the fill as the source side of the next barrier, which
    // every dispatch flushes before it runs.
    pending_.dst_access |= VK_ACCESS_2_TRANSFER_WRITE_BIT;
    flush_barriers();
    shader_debug_->record_clear(vk(), command_buffer_);
  }
}

// Vulkan keeps descriptor bindings per bind point, so the same sets are bound once for each kind
// of pipeline the queue can run. Ray tracing is bound only if the device reports a shader group
// alignment, since its bind point belongs to an extension.
void CommandBuffer::apply_bindless_state() {
  if (descriptor_pool_ == nullptr) return;
  const auto sets = descriptor_pool_->descriptor_sets();
  const auto bind = [&](VkPipelineBindPoint point) {
    vk().vkCmdBindDescriptorSets(command_buffer_, point, descriptor_pool_->pipeline_layout(), 0,
                                 static_cast<std::uint32_t>(sets.size()), sets.data(), 0, nullptr);
  };
  if ((queue_flags_ & VK_QUEUE_GRAPHICS_BIT) != 0) bind(VK_PIPELINE_BIND_POINT_GRAPHICS);
  if ((queue_flags_ & VK_QUEUE_COMPUTE_BIT) != 0) {
    bind(VK_PIPELINE_BIND_POINT_COMPUTE);
    if (resources_.shader_group_base_alignment) bind(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR);
  }
}

void CommandBuffer::end() {
  TAVIK_ASSERT(!ended_);
  // The handler learns of the tracker and serial before submission, so a device loss can be
  // matched to this command buffer's commands.
  if (command_tracker_ && tdr_log_level() != removal::TdrLogLevel::Off) {
    resources_.device_removal_handler->register_command_buffer(*command_tracker_, serial_);
  }
  if (profiler_) {
    // The result copy is a transfer write: it must wait for the work before
    // it, which may still read memory the new result buffer now occupies.
    pending_.dst_access |= VK_ACCESS_2_TRANSFER_WRITE_BIT;
    flush_barriers();
    profiler_->resolve_timestamp_queries(command_buffer_);
    timestamp_results_ = profiler_->results();
    if (timestamp_results_ != nullptr) {
      // The copy above is a transfer write the host reads after completion.
      readback_buffers_.push_back(timestamp_results_);
    }
  }
  // Comes after the query copy, so the completed marker is the last write recorded and follows all
  // other work.
  if (tdr_log_level() != removal::TdrLogLevel::Off) write_command_marker(removal::kMarkerCompleted);
  // Markers, query results and read-back copies become visible to the host.
  pending_.src_access |= VK_ACCESS_2_TRANSFER_WRITE_BIT;
  pending_.dst_access |= VK_ACCESS_2_HOST_READ_BIT;
  flush_barriers();
  // Reports made at submission are about the whole command buffer, not the last pass it recorded.
  label_commands(nullptr);
  if (const VkResult result = vk().vkEndCommandBuffer(command_buffer_); result != VK_SUCCESS) {
    resources_.device_removal_handler->on_device_removed();
    TAVIK_PANIC("Command buffer end failed: {}", result_name(result));
  }
  ended_ = true;
}

// Releases the references that keep recorded resources alive, so the GPU must have finished with
// them. `timestamp_results_` is a separate reference and stays, which lets `timed_scope_times`
// still read it afterwards.
void CommandBuffer::drop_keep_alive_list() {
  keep_alive_.clear();
  framebuffers_.clear();
  readback_buffers_.clear();
  dispatched_.clear();
}

// Must run before `take_native_parts`, which moves the allocator out and nulls the handle, and
// only once the GPU has finished with the command buffer. The linear allocator is reset as well,
// so handles from `allocate_descriptor_data` end here.
void CommandBuffer::reset() {
  if (const VkResult result = vk().vkResetCommandBuffer(command_buffer_, VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT);
      result != VK_SUCCESS) {
    vulkan_call_failed("vkResetCommandBuffer", result);
  }
  if (linear_allocator_ != nullptr) linear_allocator_->reset();
}

// Hands over the pool and clears the handles so that the destructor does not destroy it. The
// completion buffer is shared rather than moved: the tracker keeps its reference, and the entry is
// null if no tracker was made.
CommandBuffer::NativeParts CommandBuffer::take_native_parts() {
  NativeParts parts{command_pool_, command_buffer_, std::move(linear_allocator_), nullptr};
  if (command_tracker_) {
    parts.completion_buffer = std::static_pointer_cast<Buffer>(command_tracker_->command_completion_buffer);
  }
  command_pool_ = VK_NULL_HANDLE;
  command_buffer_ = VK_NULL_HANDLE;
  return parts;
}

// Empty when nothing was timed or when the results cannot be read back.
std::vector<ScopeTime> CommandBuffer::timed_scope_times() const {
  if (timestamp_results_ == nullptr) return {};
  const auto contents = timestamp_results_->readback_contents();
  if (!contents) return {};
  return scope_times(*contents, timestamps_);
}

void CommandBuffer::write_command_marker(std::uint32_t value) {
  const bool full = tdr_log_level() == removal::TdrLogLevel::Full;
  // The marker buffer is reachable through the bindless table, so earlier
  // shader work (and the previous marker) may have touched it: order the write
  // after them in every mode, not only with full logging.
  if (!full && !command_tracker_) return;
  // With full logging but no tracker the barrier is still flushed and only the write is left out.
  // The update below is a transfer command, which Vulkan forbids inside a render pass, so markers
  // have to be written outside of one.
  pending_.dst_access |= VK_ACCESS_2_TRANSFER_WRITE_BIT;
  flush_barriers();
  if (!command_tracker_) return;
  const auto& completion = api::downcast<Buffer>(*command_tracker_->command_completion_buffer);
  vk().vkCmdUpdateBuffer(command_buffer_, completion.handle(), 0, 4, &value);
  // Makes the next barrier wait for this write. Full logging also adds the host as a reader, so
  // the marker becomes visible at that barrier instead of only at the end of the command buffer.
  pending_.src_access |= VK_ACCESS_2_TRANSFER_WRITE_BIT;
  if (full) pending_.dst_access |= VK_ACCESS_2_HOST_READ_BIT;
}

GpuScope CommandBuffer::begin_scope(std::string_view name, bool tracked) {
  if (!api::profiling::gpu_scope_opens(tracked)) return {};
  // Tracking and timing are independent. With device-removal logging off but shader logging on,
  // the command still gets an index, which is pushed to the shaders so that their output can be
  // assigned to it, while no marker is written.
  if (tracked && command_tracker_) {
    const std::uint32_t index = command_tracker_->track_command(std::string(name));
    if (tdr_log_level() != removal::TdrLogLevel::Off) write_command_marker(index);
    if (shader_debug_) push_shader_log_constants(index);
  }
  if (!profiler_) return {};
  const std::optional<std::uint32_t> end_query = profiler_->start_scope(command_buffer_, *timestamp_writer_);
  // Without a start query there is nothing to close, so an empty scope is returned and no name is
  // stored; names are thus added only for scopes that were really timed.
  if (!end_query) return {};
  timed_scope_names_.emplace_back(name);
  return GpuScope(this, *end_query);
}

void CommandBuffer::write_timestamp(VkQueryPool pool, std::uint32_t query) {
  timestamp_writer_->write(command_buffer_, pool, query);
}

void CommandBuffer::push_shader_log_constants(std::uint32_t command_index) {
  const Buffer* version_heap = nullptr;
  if (gpu_log_info_.gpu_resource_validation) {
    TAVIK_ASSERT(version_heap_ != nullptr, "GPU resource validation is on but the command buffer has no version heap");
    version_heap = version_heap_.get();
  }
  shader_debug_->push_scope_constants(vk(), command_buffer_, descriptor_pool_->pipeline_layout(), command_index,
                                      version_heap);
}

// Recording a barrier starts a new group of ordered work, so the list of resources in use since
// the last one is dropped. With nothing pending the list stays, because earlier work may still
// overlap what follows. The qualified call reaches the free function that this member's name
// hides.
void CommandBuffer::flush_barriers() {
  if (!pending_.empty()) {
    unordered_work_ = false;
    unordered_bound_.clear();
  }
  tavik_render_backend_vulkan::flush_barriers(vk(), command_buffer_, pending_, synchronization2_,
                                              tdr_log_level() == removal::TdrLogLevel::Full);
}

// Only queues the image barrier; the layout changes when the next `flush_barriers` records it, so
// that has to happen before the texture is used.
void CommandBuffer::queue_transition(Texture& texture, VkImageLayout old_layout, VkImageLayout new_layout,
                                     std::uint64_t src_access, std::uint64_t dst_access) {
  pending_.image_barriers.push_back(
      image_transition(texture.image(), texture.subresource_range(), old_layout, new_layout, src_access, dst_access));
}

void CommandBuffer::transition_descriptor_set(const api::DescriptorSet* descriptor_set) {
  if (descriptor_set == nullptr) return;
  for (const api::KeepAliveResource& resource : descriptor_set->bindings()) {
    const auto* texture = std::get_if<std::shared_ptr<api::Texture>>(&resource);
    // Only images have layouts, so buffers in the set need nothing here.
    if (texture == nullptr) continue;
    auto& vk_texture = api::downcast<Texture>(**texture);
    const VkImageLayout before = vk_texture.layout_before_use();
    // A texture already in its steady layout adds no barrier, which keeps repeated uses of the
    // same set from splitting up work that could overlap.
    if (before != vk_texture.steady_layout()) {
      queue_transition(vk_texture, before, vk_texture.steady_layout(), 0,
                       VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);
    }
  }
}

void CommandBuffer::label_commands(const api::DescriptorSet* descriptor_set, const Buffer* arguments) {
  if (!resources_.debug_names) return;
  // Debug name, object and read-write form of each bound buffer and texture.
  // Objects, not names, tell what is shared: distinct resources may share a name.
  struct Bound {
    std::string name;
    const void* object;
    bool written;
  };
  std::vector<Bound> bound;
  if (descriptor_set != nullptr) {
    const std::vector<bool>& writable = descriptor_set->writable();
    for (std::size_t i = 0; i < descriptor_set->bindings().size(); ++i) {
      const api::KeepAliveResource& resource = descriptor_set->bindings()[i];
      const bool written = i < writable.size() && writable[i];
      if (const auto* buffer = std::get_if<std::shared_ptr<api::Buffer>>(&resource)) {
        bound.push_back({api::downcast<Buffer>(**buffer).debug_name(), buffer->get(), written});
      } else if (const auto* texture = std::get_if<std::shared_ptr<api::Texture>>(&resource)) {
        bound.push_back({api::downcast<Texture>(**texture).debug_name(), texture->get(), written});
      }
    }
  }
  const std::size_t bound_count = bound.size();
  // The argument buffer joins the sharing check as a read but is left out of the bound names,
  // which stop at `bound_count`. The cast to `api::Buffer` yields the same pointer type as the
  // set's entries, so one buffer compares equal in both roles.
  if (arguments != nullptr) {
    bound.push_back({arguments->debug_name(), static_cast<const api::Buffer*>(arguments), false});
  }
  std::string label;
  if (descriptor_set != nullptr && !descriptor_set->label().empty()) {
    CommandLabel parts{descriptor_set->label(), {}, unordered_work_, {}, attachment_names_};
    for (std::size_t i = 0; i < bound.size(); ++i) {
      if (i < bound_count) parts.bound.push_back(bound[i].name);
      const auto earlier = unordered_bound_.find(bound[i].object);
      // Two reads do not conflict; a resource counts as shared if this command or an earlier one
      // since the last barrier writes it. A buffer written by one dispatch and read by the next is
      // listed, one read by both is not.
      if (earlier != unordered_bound_.end() && (bound[i].written || earlier->second)) {
        parts.shared.push_back(bound[i].name);
      }
    }
    label = command_label_text(parts);
  }
  unordered_work_ = true;
  // Runs after the check, so a resource bound twice in one set is not reported against itself. The
  // OR keeps an earlier write on record when a later command only reads.
  for (const Bound& entry : bound) unordered_bound_[entry.object] |= entry.written;
  // Skips the naming call when the text is unchanged, as with repeated dispatches of one set.
  if (label == command_label_) return;
  command_label_ = std::move(label);
  set_object_name(resources_, VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<std::uint64_t>(command_buffer_),
                  command_label_);
}

api::RenderResourceHandle CommandBuffer::allocate_descriptor_data(std::span<const std::byte> bytes) {
  // Also fails after `take_native_parts`, which moves the allocator out.
  TAVIK_ASSERT(linear_allocator_ != nullptr, "the command buffer has no linear allocator");
  return linear_allocator_->allocate(bytes);
}

// ---- Encoders ----

std::unique_ptr<api::ComputeCommandEncoder> CommandBuffer::begin_compute() {
  // The encoder receives no reference to this command buffer, so creating one records nothing
  // here. The flag separates the serial form from the parallel one below.
  return std::make_unique<api::ComputeCommandEncoder>(false);
}
std::unique_ptr<api::ComputeCommandEncoder> CommandBuffer::begin_parallel_compute() {
  return std::make_unique<api::ComputeCommandEncoder>(true);
}
std::unique_ptr<api::DmaCommandEncoder> CommandBuffer::begin_dma() {
  return std::make_unique<api::DmaCommandEncoder>();
}
std::unique_ptr<api::DmaCommandEncoder> CommandBuffer::begin_parallel_dma(const api::ParallelDmaDesc& desc) {
  return std::make_unique<api::DmaCommandEncoder>(desc);
}

// Render passes are recorded by render_replay.cpp; acceleration structures
// by acceleration_structure_replay.cpp and ray tracing by raytrace_replay.cpp.

}  // namespace tavik_render_backend_vulkan
