#include "tavik_render_backend_vulkan/queue.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_profiler/profiler.hpp>

#include <cmath>
#include <limits>

namespace tavik_render_backend_vulkan {
namespace {

using tavik_render_backend_api::not_yet_implemented;

// Ticks times nanoseconds per tick, saturated to the unsigned 64-bit range.
std::uint64_t ticks_to_nanoseconds(std::uint64_t ticks, float period) {
  const double nanoseconds = static_cast<double>(ticks) * static_cast<double>(period);
  if (!(nanoseconds > 0.0)) return 0;
  if (nanoseconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(nanoseconds);
}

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

Queue::Queue(QueueCreateInfo info, std::optional<SharedResourceUploader> uploader,
             std::shared_ptr<Queue> upload_queue)
    : info_(std::move(info)),
      debug_name_(queue_debug_name(info_.family_properties.queueFlags)),
      uploader_(std::move(uploader)),
      upload_queue_(std::move(upload_queue)),
      fence_(std::make_shared<Fence>("Queue submit drop fence", info_.device, info_.device_removal_handler)) {}

Queue::~Queue() {
  std::lock_guard lock(mutex_);
  while (!in_flight_.empty()) {
    fence_->wait();
    // TODO(command buffers): reset each command buffer of the record and
    // return its pool pair and linear allocator to the free lists.
    in_flight_.pop_front();
  }
  for (const auto& [pool, command_buffer] : free_command_buffers_) {
    info_.device->vkDestroyCommandPool(info_.device->device, pool, nullptr);
  }
}

std::unique_ptr<tavik_render_backend_api::CommandBuffer> Queue::create_command_buffer() {
  // TODO(command buffers): take a recycled (pool, command buffer) pair and
  // linear allocator or make new ones, number the command buffer and begin it.
  not_yet_implemented("Vulkan command buffers");
}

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
    std::lock_guard vk_queue_lock(info_.vk_queue->mutex);
    result = info_.device->vkQueueSubmit(info_.vk_queue->queue, 1, &info, VK_NULL_HANDLE);
  }
  if (result != VK_SUCCESS) {
    if (result == VK_ERROR_DEVICE_LOST) info_.device_removal_handler->on_device_removed();
    TAVIK_PANIC("Queue submit failed: {}", result_name(result));
  }
  info_.device_removal_handler->prune();
}

std::shared_ptr<tavik_render_backend_api::Fence> Queue::submit(
    std::vector<std::unique_ptr<tavik_render_backend_api::CommandBuffer>> command_buffers,
    const tavik_render_backend_api::SubmitDesc& desc) {
  std::lock_guard lock(mutex_);
  retire_in_flight_cmds();
  const SubmitTimes times = pair_clocks();
  (void)times;
  if (!command_buffers.empty()) {
    // TODO(command buffers): end each command buffer with `times`, file its
    // profiling statistics under `desc.frame_token`, collect the VkCommandBuffer
    // handles, and after submission hand the queue fence to its read-back buffers.
    not_yet_implemented("submitting Vulkan command buffers");
  }

  std::vector<VkSemaphore> wait_semaphores;
  std::vector<std::uint64_t> wait_values;
  std::vector<VkSemaphore> signal_semaphores;
  std::vector<std::uint64_t> signal_values;
  if (desc.swapchain_sync != nullptr) {
    // TODO(presentation): wait on the frame slot's image semaphore, signal its
    // present semaphore and the slot's submit fence.
    not_yet_implemented("Vulkan swapchain synchronisation");
  }
  // Fences of another back end cannot be waited for here; they are skipped.
  for (const auto& [fence, value] : desc.wait_fences) {
    if (const auto* vk_fence = dynamic_cast<const Fence*>(fence.get())) {
      wait_semaphores.push_back(vk_fence->semaphore());
      wait_values.push_back(value);
    }
  }
  for (const auto& [fence, value] : desc.signal_fences) {
    if (const auto* vk_fence = dynamic_cast<const Fence*>(fence.get())) {
      signal_semaphores.push_back(vk_fence->semaphore());
      signal_values.push_back(value);
    }
  }
  InFlight record{.desc = desc, .upload_fences = {}, .fence_value = 0};
  if (uploader_) {
    if (auto upload = (*uploader_)->on_submit()) {
      auto upload_fence = tavik_render_backend_api::downcast_shared<Fence>(upload->first);
      wait_semaphores.push_back(upload_fence->semaphore());
      wait_values.push_back(upload->second);
      record.upload_fences.push_back(std::move(upload_fence));
    }
  }
  const std::uint64_t previous = fence_->advance();
  wait_semaphores.push_back(fence_->semaphore());
  wait_values.push_back(previous);
  signal_semaphores.push_back(fence_->semaphore());
  signal_values.push_back(previous + 1);
  record.fence_value = previous + 1;

  const std::vector<VkPipelineStageFlags> wait_stages(wait_semaphores.size(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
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
      .commandBufferCount = 0,
      .pCommandBuffers = nullptr,
      .signalSemaphoreCount = static_cast<std::uint32_t>(signal_semaphores.size()),
      .pSignalSemaphores = signal_semaphores.data(),
  };
  run_submit(info);
  in_flight_.push_back(std::move(record));
  return fence_;
}

void Queue::retire_in_flight_cmds() {
  while (!in_flight_.empty() && fence_->poll(in_flight_.front().fence_value)) {
    // TODO(command buffers): drop each command buffer's keep-alive list, reset
    // it and return its pool pair and linear allocator to the free lists.
    in_flight_.pop_front();
  }
}

std::optional<std::vector<tavik_render_backend_api::CommandBufferProfilingResult>> Queue::take_profiling_results(
    const std::shared_ptr<const tavik_render_backend_api::FrameToken>&,
    const std::shared_ptr<tavik_render_backend_api::ScopeNameInterner>&) {
  // TODO(profiling): statistics are filed by submitted command buffers; until
  // those exist no frame has any.
  return std::nullopt;
}

std::optional<std::uint64_t> Queue::calibrated_timestamp() {
  if (!info_.calibrated_timestamps) return std::nullopt;
  VkResult result = VK_SUCCESS;
  return read_calibrated_timestamp(*info_.device, VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT, result);
}

void Queue::wait_for_idle() {
  VkResult result = VK_SUCCESS;
  {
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
