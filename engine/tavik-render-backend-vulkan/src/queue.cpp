/*
 * Lends out command buffers, submits them in order on a `VkQueue`, and takes their parts back once
 * the GPU has finished. Each submission becomes an in-flight record carrying its fence value;
 * later calls poll the fence, recycle finished records into the free lists that
 * `create_command_buffer` draws from, and file their scope timings per frame until
 * `take_profiling_results` collects them. `mutex_` guards this state. Where both locks are held,
 * `mutex_` is taken before the lock of the `VkQueue`, and that order must be kept to avoid a
 * deadlock.
 */
#include "queue.hpp"

#include "bindless_pool.hpp"
#include "swapchain_sync.hpp"

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_profiler/profiler.hpp>
#include <tavik_render_backend_api/profiling.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik_render_backend_vulkan {
namespace {

// Ticks times nanoseconds per tick, saturated to the unsigned 64-bit range.
std::uint64_t ticks_to_nanoseconds(std::uint64_t ticks, float period) {
  const double nanoseconds = static_cast<double>(ticks) * static_cast<double>(period);
  // Written as a negation so that NaN gives 0 too. With a period of 10, 1000 ticks give 10000 ns.
  if (!(nanoseconds > 0.0)) return 0;
  // The bound is 2^64, which a double holds exactly while 2^64 - 1 does not; converting a value at
  // or above it to the integer type would be undefined behaviour.
  if (nanoseconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(nanoseconds);
}

// Reads one clock. The Vulkan result goes back through `result`, so that each caller decides
// whether a failure is fatal; the reported deviation is dropped.
std::optional<std::uint64_t> read_calibrated_timestamp(const DeviceFunctions& device, VkTimeDomainEXT domain,
                                                       VkResult& result) {
  const VkCalibratedTimestampInfoEXT info{
      .sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, .pNext = nullptr, .timeDomain = domain};
  std::uint64_t timestamp = 0;
  std::uint64_t max_deviation = 0;
  result = device.vkGetCalibratedTimestampsEXT(device.device, 1, &info, &timestamp, &max_deviation);
  if (result != VK_SUCCESS) return std::nullopt;
  return timestamp;
}

}  // namespace

// The order of the tests matters because families combine flags: graphics with compute and
// transfer is the "Graphics queue", compute with transfer the "Async compute queue", and only a
// family with neither graphics, compute nor video decode reaches "Dma queue". The results are
// string literals, so the view kept in `debug_name_` stays valid.
std::string_view queue_debug_name(VkQueueFlags flags) {
  if ((flags & VK_QUEUE_COMPUTE_BIT) != 0) {
    return (flags & VK_QUEUE_GRAPHICS_BIT) != 0 ? "Graphics queue" : "Async compute queue";
  }
  if ((flags & VK_QUEUE_GRAPHICS_BIT) != 0) return "Pure graphics queue";
  if ((flags & VK_QUEUE_VIDEO_DECODE_BIT_KHR) != 0) return "Video decode queue";
  if ((flags & VK_QUEUE_TRANSFER_BIT) != 0) return "Dma queue";
  return "Pure graphics queue";
}

std::uint64_t signalled_value(const tavik_render_backend_api::Fence& fence) {
  return tavik_render_backend_api::downcast<Fence>(fence).value();
}

// `info` is moved from first, so the later initialisers read `info_`. This relies on `info_` being
// declared before `debug_name_` and `fence_` in the class.
Queue::Queue(QueueCreateInfo info, std::optional<SharedResourceUploader> uploader, std::shared_ptr<Queue> upload_queue)
    : info_(std::move(info)),
      debug_name_(queue_debug_name(info_.family_properties.queueFlags)),
      uploader_(std::move(uploader)),
      upload_queue_(std::move(upload_queue)),
      fence_(std::make_shared<Fence>("Queue submit drop fence", info_.device, info_.device_removal_handler)) {}

// Recycling puts the command pools of in-flight work into the free list, so one loop afterwards
// destroys them all. The wait has to come first, since Vulkan forbids destroying a pool whose
// command buffer is still pending.
Queue::~Queue() {
  std::lock_guard lock(mutex_);
  while (!in_flight_.empty()) {
    fence_->wait();
    recycle(in_flight_.front());
    in_flight_.pop_front();
  }
  // Destroying a pool also frees the command buffer allocated from it.
  for (const auto& [pool, command_buffer] : free_command_buffers_) {
    info_.device->vkDestroyCommandPool(info_.device->device, pool, nullptr);
  }
}

// Each command buffer has a pool of its own. Vulkan requires a pool to be externally synchronised,
// even while recording, so separate pools let several threads record at the same time.
std::unique_ptr<tavik_render_backend_api::CommandBuffer> Queue::create_command_buffer() {
  std::lock_guard lock(mutex_);
  const DeviceFunctions& vk = *info_.device;
  std::pair<VkCommandPool, VkCommandBuffer> native{VK_NULL_HANDLE, VK_NULL_HANDLE};
  if (!free_command_buffers_.empty()) {
    native = free_command_buffers_.back();
    free_command_buffers_.pop_back();
  } else {
    const VkCommandPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                            .pNext = nullptr,
                                            .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
                                            .queueFamilyIndex = info_.family_index};
    if (const VkResult result = vk.vkCreateCommandPool(vk.device, &pool_info, nullptr, &native.first);
        result != VK_SUCCESS) {
      vulkan_call_failed("vkCreateCommandPool", result);
    }
    const VkCommandBufferAllocateInfo allocate_info{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                                    .pNext = nullptr,
                                                    .commandPool = native.first,
                                                    .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                                    .commandBufferCount = 1};
    if (const VkResult result = vk.vkAllocateCommandBuffers(vk.device, &allocate_info, &native.second);
        result != VK_SUCCESS) {
      // Nothing else owns the new pool yet, so it is destroyed before the failure is reported.
      vk.vkDestroyCommandPool(vk.device, native.first, nullptr);
      vulkan_call_failed("vkAllocateCommandBuffers", result);
    }
  }
  std::unique_ptr<LinearAllocator> allocator;
  if (!free_linear_allocators_.empty()) {
    allocator = std::move(free_linear_allocators_.back());
    // Without bindless sets and with no recycled allocator, the command buffer gets a null one.
    free_linear_allocators_.pop_back();
  } else if (info_.resources.bindless != nullptr) {
    allocator = std::make_unique<LinearAllocator>(info_.resources, info_.limits.minStorageBufferOffsetAlignment);
  }
  std::shared_ptr<Buffer> completion;
  // A count of 1 means that the list is the sole owner. Copies are made from the list only under
  // `mutex_`, so no new holder can appear between the test and the move. When each buffer is still
  // held elsewhere, `completion` stays null.
  const auto unheld =
      std::ranges::find_if(completion_buffers_, [](const auto& buffer) { return buffer.use_count() == 1; });
  if (unheld != completion_buffers_.end()) {
    completion = std::move(*unheld);
    completion_buffers_.erase(unheld);
  }
  auto command_buffer = std::make_unique<CommandBuffer>(CommandBufferCreateInfo{
      .resources = info_.resources,
      .descriptor_pool = info_.descriptor_pool,
      .command_pool = native.first,
      .command_buffer = native.second,
      .linear_allocator = std::move(allocator),
      .completion_buffer = std::move(completion),
      .serial = next_serial_++,
      .queue_flags = info_.family_properties.queueFlags,
      .synchronization2 = info_.synchronization2,
      .mesh_shader = info_.mesh_shader,
      .gpu_log_info = info_.gpu_log_info,
      .version_heap = info_.version_heap,
      .timestamp_queries = tavik_render_backend_api::profiling::kTimestampQueriesPerCommandBuffer.get(),
      .timestamps = info_.timestamps,
  });
  // The command buffer is handed out already recording; `submit` ends it.
  command_buffer->begin();
  return command_buffer;
}

// The two clocks are read back to back, GPU first, to keep the gap between them small. Without the
// extension each call logs an error and returns zeros, and the submission still goes ahead.
Queue::SubmitTimes Queue::pair_clocks() const {
  if (!info_.calibrated_timestamps) {
    TAVIK_ERROR(kQueueLogTarget, "We have no way of correlating GPU timestamps with the CPU timeline");
    return {};
  }
  VkResult result = VK_SUCCESS;
  const auto ticks = read_calibrated_timestamp(*info_.device, VK_TIME_DOMAIN_DEVICE_EXT, result);
  if (!ticks) vulkan_call_failed("vkGetCalibratedTimestampsEXT", result);
  return {ticks_to_nanoseconds(*ticks, info_.limits.timestampPeriod),
          static_cast<std::uint64_t>(tavik_profiler::clock_ns())};
}

void Queue::run_submit(const VkSubmitInfo& info) {
  VkResult result = VK_SUCCESS;
  {
    // Held for the Vulkan call alone, so it is already released when the removal handler runs. No
    // `VkFence` is passed, as completion is tracked by the timeline semaphores in the submit info.
    std::lock_guard vk_queue_lock(info_.vk_queue->mutex);
    result = info_.device->vkQueueSubmit(info_.vk_queue->queue, 1, &info, VK_NULL_HANDLE);
  }
  if (result != VK_SUCCESS) {
    if (result == VK_ERROR_DEVICE_LOST) info_.device_removal_handler->on_device_removed();
    TAVIK_PANIC("Queue submit failed: {}", result_name(result));
  }
  info_.device_removal_handler->prune();
}

// Holds `mutex_` throughout, so fence values are given out in the order in which batches reach
// `vkQueueSubmit` and `in_flight_` stays sorted by them. Finished work is retired first, which
// makes its parts available to the next `create_command_buffer`.
std::shared_ptr<tavik_render_backend_api::Fence> Queue::submit(
    std::vector<std::unique_ptr<tavik_render_backend_api::CommandBuffer>> command_buffers,
    const tavik_render_backend_api::SubmitDesc& desc) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_vulkan::Queue::submit");
  std::lock_guard lock(mutex_);
  retire_in_flight_cmds();
  const SubmitTimes times = pair_clocks();
  // Refreshed before the batch is submitted, so that its shaders find the current handle versions.
  if (info_.version_heap != nullptr && info_.descriptor_pool != nullptr) {
    info_.descriptor_pool->upload_handle_versions(info_.version_heap->mapped_contents_unchecked());
  }
  std::vector<std::unique_ptr<CommandBuffer>> owned;
  std::vector<VkCommandBuffer> handles;
  owned.reserve(command_buffers.size());
  handles.reserve(command_buffers.size());
  // Recording ends here, and the order of the input is kept. The raw handles stay usable because
  // `owned`, later the in-flight record, keeps their wrappers alive.
  for (auto& command_buffer : command_buffers) {
    auto vk_command_buffer = tavik_render_backend_api::downcast_unique<CommandBuffer>(std::move(command_buffer));
    vk_command_buffer->end();
    handles.push_back(vk_command_buffer->handle());
    owned.push_back(std::move(vk_command_buffer));
  }

  std::vector<VkSemaphore> wait_semaphores;
  std::vector<std::uint64_t> wait_values;
  std::vector<VkSemaphore> signal_semaphores;
  std::vector<std::uint64_t> signal_values;
  if (desc.swapchain_sync != nullptr) {
    // Binary semaphores ignore their timeline values; 0 keeps the arrays parallel.
    auto& sync = tavik_render_backend_api::downcast<SwapchainSync>(*desc.swapchain_sync);
    // The batch waits for the slot's image semaphore and signals its present semaphore. The slot's
    // fence is signalled as well, one above the value `advance()` returns, so 7 returned means 8
    // signalled.
    const std::uint64_t slot = sync.frame_slot().slot;
    wait_semaphores.push_back(sync.image_semaphore(slot));
    wait_values.push_back(0);
    signal_semaphores.push_back(sync.present_semaphore(slot));
    signal_values.push_back(0);
    const std::shared_ptr<Fence>& slot_fence = sync.submit_fence(slot);
    signal_semaphores.push_back(slot_fence->semaphore());
    signal_values.push_back(slot_fence->advance() + 1);
  }
  // Fences of another back end cannot be waited for here; they are skipped.
  for (const auto& [fence, value] : desc.wait_fences) {
    if (const auto* vk_fence = dynamic_cast<const Fence*>(fence.get())) {
      wait_semaphores.push_back(vk_fence->semaphore());
      wait_values.push_back(value);
    }
  }
  // The caller picks these values and they are passed on unchanged. Vulkan requires each to be
  // greater than the semaphore's current value.
  for (const auto& [fence, value] : desc.signal_fences) {
    if (const auto* vk_fence = dynamic_cast<const Fence*>(fence.get())) {
      signal_semaphores.push_back(vk_fence->semaphore());
      signal_values.push_back(value);
    }
  }
  InFlight record{
      .command_buffers = std::move(owned), .times = times, .desc = desc, .upload_fences = {}, .fence_value = 0};
  // The wait for pending uploads happens on the GPU, so this thread does not block for them. The
  // record holds the upload fence, keeping its semaphore alive while the batch may still wait on
  // it.
  if (uploader_) {
    if (auto upload = (*uploader_)->on_submit()) {
      auto upload_fence = tavik_render_backend_api::downcast_shared<Fence>(upload->first);
      wait_semaphores.push_back(upload_fence->semaphore());
      wait_values.push_back(upload->second);
      record.upload_fences.push_back(std::move(upload_fence));
    }
  }
  // Chains the batch to the one before it: if `advance()` returns 41, the batch waits for 41,
  // signals 42, and is retired once the fence has reached 42.
  const std::uint64_t previous = fence_->advance();
  wait_semaphores.push_back(fence_->semaphore());
  wait_values.push_back(previous);
  signal_semaphores.push_back(fence_->semaphore());
  signal_values.push_back(previous + 1);
  record.fence_value = previous + 1;

  // Vulkan reads one stage mask per wait semaphore, so this is sized after the last wait has been
  // added.
  const std::vector<VkPipelineStageFlags> wait_stages(wait_semaphores.size(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
  // The submit structures point into the vectors above, which must not grow or go away before
  // `run_submit` returns.
  const VkTimelineSemaphoreSubmitInfo timeline{
      .sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO,
      .pNext = nullptr,
      .waitSemaphoreValueCount = static_cast<std::uint32_t>(wait_values.size()),
      .pWaitSemaphoreValues = wait_values.data(),
      .signalSemaphoreValueCount = static_cast<std::uint32_t>(signal_values.size()),
      .pSignalSemaphoreValues = signal_values.data(),
  };
  const VkSubmitInfo info{
      .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
      .pNext = &timeline,
      .waitSemaphoreCount = static_cast<std::uint32_t>(wait_semaphores.size()),
      .pWaitSemaphores = wait_semaphores.data(),
      .pWaitDstStageMask = wait_stages.data(),
      .commandBufferCount = static_cast<std::uint32_t>(handles.size()),
      .pCommandBuffers = handles.data(),
      .signalSemaphoreCount = static_cast<std::uint32_t>(signal_semaphores.size()),
      .pSignalSemaphores = signal_semaphores.data(),
  };
  run_submit(info);
  // `run_submit` panics on failure, so only accepted batches get this far. `mutex_` is still held,
  // so no later submission on this queue object can have advanced `fence_` before the read-back
  // buffers take it as their sync point.
  for (const auto& command_buffer : record.command_buffers) {
    for (const auto& buffer : command_buffer->readback_buffers()) buffer->set_readback_sync_point(fence_);
  }
  in_flight_.push_back(std::move(record));
  return fence_;
}

// Fence values rise from front to back, so the first unfinished record ends the loop. With records
// 5, 6 and 7 and the fence at 6, two are recycled and 7 stays.
void Queue::retire_in_flight_cmds() {
  while (!in_flight_.empty() && fence_->poll(in_flight_.front().fence_value)) {
    recycle(in_flight_.front());
    in_flight_.pop_front();
  }
}

// May run only once the GPU has finished the record, because it releases what the commands used
// and resets them.
void Queue::recycle(InFlight& record) {
  for (auto& command_buffer : record.command_buffers) {
    // Timings are copied out before the reset. A submission without a frame token, or a command
    // buffer without timed scopes, leaves no entry.
    if (record.desc.frame_token != nullptr && !command_buffer->timed_scope_names().empty()) {
      FrameTimings& frame = frame_timings_[record.desc.frame_token.get()];
      frame.token = record.desc.frame_token;
      frame.command_buffers.push_back(
          {command_buffer->timed_scope_names(), command_buffer->timed_scope_times(), record.times});
    }
    command_buffer->drop_keep_alive_list();
    command_buffer->reset();
    // The reusable parts are taken out before the wrappers are destroyed below. Null allocators
    // and completion buffers are not stored, so entries taken from the lists are usable without a
    // check.
    CommandBuffer::NativeParts parts = command_buffer->take_native_parts();
    free_command_buffers_.emplace_back(parts.command_pool, parts.command_buffer);
    if (parts.linear_allocator != nullptr) free_linear_allocators_.push_back(std::move(parts.linear_allocator));
    if (parts.completion_buffer != nullptr) completion_buffers_.push_back(std::move(parts.completion_buffer));
  }
  record.command_buffers.clear();
}

// Hands out a frame's timings once: the entry is erased, so a second call for the same token
// returns nothing. A frame that recorded no timed scopes gives nothing either.
std::optional<std::vector<tavik_render_backend_api::CommandBufferProfilingResult>> Queue::take_profiling_results(
    const std::shared_ptr<const tavik_render_backend_api::FrameToken>& frame_token,
    const std::shared_ptr<tavik_render_backend_api::ScopeNameInterner>& interner) {
  using tavik_render_backend_api_types::GpuTimestamp;
  std::lock_guard lock(mutex_);
  retire_in_flight_cmds();
  // One unfinished submission of the frame withholds all its timings, so a partial result is never
  // returned; they stay stored for a later call.
  for (const InFlight& record : in_flight_) {
    if (record.desc.frame_token == frame_token) {
      TAVIK_ERROR(kQueueLogTarget, "{}: the GPU timings of frame slot {} are taken before the frame has finished",
                  debug_name_, frame_token->slot);
      return std::nullopt;
    }
  }
  const auto found = frame_timings_.find(frame_token.get());
  if (found == frame_timings_.end()) return std::nullopt;
  std::vector<tavik_render_backend_api::CommandBufferProfilingResult> results;
  for (const FrameTimings::Entry& entry : found->second.command_buffers) {
    tavik_render_backend_api::CommandBufferProfilingResult result;
    result.display_name = std::string(debug_name_);
    result.gpu_reference_time = GpuTimestamp::from_nanoseconds(entry.submit_times.gpu_nanoseconds);
    result.cpu_reference_time = GpuTimestamp::from_nanoseconds(entry.submit_times.cpu_nanoseconds);
    // Stops at the shorter of the two lists, so each time is paired with a name. A scope whose
    // name the interner gives no key for is left out, while the rest of the command buffer is
    // still reported.
    for (std::size_t i = 0; i < entry.times.size() && i < entry.names.size(); ++i) {
      const std::optional<std::uint32_t> key = interner->get_or_intern(entry.names[i]);
      if (!key) continue;
      result.gpu_scopes.push_back({GpuTimestamp::from_nanoseconds(entry.times[i].start_ns),
                                   GpuTimestamp::from_nanoseconds(entry.times[i].end_ns), *key});
    }
    results.push_back(std::move(result));
  }
  frame_timings_.erase(found);
  return results;
}

// Reads the host's monotonic clock, not the GPU clock that `pair_clocks` reads. A failed read
// returns nothing instead of ending the program.
std::optional<std::uint64_t> Queue::calibrated_timestamp() {
  if (!info_.calibrated_timestamps) return std::nullopt;
  VkResult result = VK_SUCCESS;
  return read_calibrated_timestamp(*info_.device, VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT, result);
}

// Takes `mutex_` only after the waits, so other threads can still create command buffers
// meanwhile. A `submit` from another thread may slip in after the idle wait, and its record then
// stays in flight.
void Queue::wait_for_idle() {
  VkResult result = VK_SUCCESS;
  {
    // Must be released before the upload queue is waited for: when both roles share one `VkQueue`,
    // that call locks this same non-recursive mutex.
    std::lock_guard vk_queue_lock(info_.vk_queue->mutex);
    result = info_.device->vkQueueWaitIdle(info_.vk_queue->queue);
  }
  if (result != VK_SUCCESS) {
    if (result == VK_ERROR_DEVICE_LOST) info_.device_removal_handler->on_device_removed();
    TAVIK_PANIC("Queue wait idle failed: {}", result_name(result));
  }
  info_.device_removal_handler->prune();
  if (upload_queue_ != nullptr) upload_queue_->wait_for_idle();
  std::lock_guard lock(mutex_);
  retire_in_flight_cmds();
}

}  // namespace tavik_render_backend_vulkan
