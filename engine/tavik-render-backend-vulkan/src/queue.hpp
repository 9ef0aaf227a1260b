#pragma once
// The Vulkan `Queue`: one queue object per role (graphics, asynchronous
// compute, upload) on one `VkQueue`. Every submission signals the queue's
// timeline fence at the next value and waits for the previous one, so work on
// a queue runs in order; rendering queues also wait for the resource
// uploader's pending copies. Internally synchronised: the object's own lock
// guards its state, and a submission lock shared by every queue object on the
// same `VkQueue` serialises the Vulkan calls Vulkan requires to be externally
// synchronised (with one queue on the device, all roles share it).

#include <tavik_render_backend_api/queue.hpp>
#include <tavik_render_backend_api/resource_uploader.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "command_buffer.hpp"
#include "fence.hpp"
#include "query_pool.hpp"
#include "resource_context.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

inline constexpr std::string_view kQueueLogTarget = "tavik_render_backend_vulkan::queue";

// "Graphics queue", "Async compute queue", "Pure graphics queue", "Video decode queue" or "Dma queue".
std::string_view queue_debug_name(VkQueueFlags flags);

// Guards every use of one `VkQueue`; shared by all queue objects bound to it.
struct VkQueueLock {
  VkQueue queue = VK_NULL_HANDLE;
  std::mutex mutex;
};

struct QueueCreateInfo {
  std::shared_ptr<const DeviceFunctions> device;
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler;
  std::shared_ptr<VkQueueLock> vk_queue;  // from `vkGetDeviceQueue(family_index, queue_index)`
  std::uint32_t family_index = 0;
  VkQueueFamilyProperties family_properties{};
  VkPhysicalDeviceLimits limits{};
  bool calibrated_timestamps = false;  // VK_EXT_calibrated_timestamps enabled
  // What command buffers record with: resources, the bindless sets and layout.
  ResourceContext resources;
  std::shared_ptr<DescriptorPool> descriptor_pool;
  bool synchronization2 = false;
  bool mesh_shader = false;
  tavik_render_backend_api::shader_logging::GpuLogInfo gpu_log_info;
  // The device's "Handle validation heap"; refreshed from the descriptor
  // pool's version table on every submission when present.
  std::shared_ptr<Buffer> version_heap;
  TimestampProperties timestamps;
};

class Queue final : public tavik_render_backend_api::Queue {
 public:
  using SharedResourceUploader = tavik_render_backend_api::SharedResourceUploader;

  // `uploader` and `upload_queue` (the uploader's DMA queue) are given to
  // rendering and compute queues, never to the upload queue itself.
  Queue(QueueCreateInfo info, std::optional<SharedResourceUploader> uploader = std::nullopt,
        std::shared_ptr<Queue> upload_queue = nullptr);
  // Waits for every in-flight submission, then destroys the command pools.
  ~Queue() override;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  std::unique_ptr<tavik_render_backend_api::CommandBuffer> create_command_buffer() override;
  std::shared_ptr<tavik_render_backend_api::Fence> submit(
      std::vector<std::unique_ptr<tavik_render_backend_api::CommandBuffer>> command_buffers,
      const tavik_render_backend_api::SubmitDesc& desc) override;
  std::optional<std::vector<tavik_render_backend_api::CommandBufferProfilingResult>> take_profiling_results(
      const std::shared_ptr<const tavik_render_backend_api::FrameToken>& frame_token,
      const std::shared_ptr<tavik_render_backend_api::ScopeNameInterner>& interner) override;
  std::optional<std::uint64_t> calibrated_timestamp() override;

  // Blocks until the `VkQueue` (and the upload queue, if any) is idle, then
  // retires finished submissions.
  void wait_for_idle();

  std::string_view debug_name() const { return debug_name_; }
  std::uint32_t family_index() const { return info_.family_index; }
  const std::shared_ptr<VkQueueLock>& vk_queue() const { return info_.vk_queue; }
  // The queue's submission timeline.
  const std::shared_ptr<Fence>& fence() const { return fence_; }

 private:
  // The GPU clock and the CPU profiler clock read together at submission, so
  // GPU scopes can be placed on the CPU timeline; zero when unavailable.
  struct SubmitTimes {
    std::uint64_t gpu_nanoseconds = 0;
    std::uint64_t cpu_nanoseconds = 0;
  };
  struct InFlight {
    std::vector<std::unique_ptr<CommandBuffer>> command_buffers;
    SubmitTimes times;
    tavik_render_backend_api::SubmitDesc desc;  // keeps the waited and signalled fences alive
    std::vector<std::shared_ptr<Fence>> upload_fences;
    std::uint64_t fence_value = 0;
  };

  // Timed scopes of the retired command buffers of one frame.
  struct FrameTimings {
    std::shared_ptr<const tavik_render_backend_api::FrameToken> token;  // keeps the key's address unique
    struct Entry {
      std::vector<std::string> names;
      std::vector<ScopeTime> times;
      SubmitTimes submit_times;
    };
    std::vector<Entry> command_buffers;
  };

  void retire_in_flight_cmds();    // requires mutex_
  void recycle(InFlight& record);  // requires mutex_
  SubmitTimes pair_clocks() const;
  void run_submit(const VkSubmitInfo& info);

  QueueCreateInfo info_;
  std::string_view debug_name_;
  std::optional<SharedResourceUploader> uploader_;
  std::shared_ptr<Queue> upload_queue_;
  std::shared_ptr<Fence> fence_;

  std::mutex mutex_;
  std::deque<InFlight> in_flight_;                                               // guarded by mutex_
  std::vector<std::pair<VkCommandPool, VkCommandBuffer>> free_command_buffers_;  // guarded by mutex_
  std::vector<std::unique_ptr<LinearAllocator>> free_linear_allocators_;         // guarded by mutex_
  // Completion buffers of retired command buffers; one is reused once the
  // removal handler no longer holds it either.
  std::vector<std::shared_ptr<Buffer>> completion_buffers_;                            // guarded by mutex_
  std::map<const tavik_render_backend_api::FrameToken*, FrameTimings> frame_timings_;  // guarded by mutex_
  std::uint64_t next_serial_ = 0;                                                      // guarded by mutex_
};

// The value the latest submission on a Vulkan fence signals; the resource
// uploader reads its DMA queue's fence through it.
std::uint64_t signalled_value(const tavik_render_backend_api::Fence& fence);

}  // namespace tavik_render_backend_vulkan
