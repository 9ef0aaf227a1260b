#include "pipeline_warm_up.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_render_backend_api/shader_logging.hpp>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "bindless_pool.hpp"
#include "device.hpp"
#include "pipeline.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

namespace {

// Devices, each compiling one pipeline at a time: llvmpipe compiles a
// shader on one thread, so several devices share the first frame's work.
constexpr std::size_t kWorkers = 4;

struct Job {
  std::string name;
  std::shared_ptr<const api::CompiledShaderAsset> shader;
};

// False (after an info log) when `call` failed.
bool check(VkResult result, std::string_view call) {
  if (result == VK_SUCCESS) return true;
  TAVIK_INFO(kLogTarget, "{} failed on the pipeline warm-up device with {}; the rest compile at first use", call,
             result_name(result));
  return false;
}

bool same_gpu(const VkPhysicalDeviceProperties& a, const VkPhysicalDeviceProperties& b) {
  return a.vendorID == b.vendorID && a.deviceID == b.deviceID && a.driverVersion == b.driverVersion &&
         std::strcmp(a.deviceName, b.deviceName) == 0;
}

}  // namespace

// One warm-up device and its command buffer; made and used by one worker alone.
struct WarmUpDevice {
  std::shared_ptr<api::Device> device;
  Device* vulkan = nullptr;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  std::vector<std::uint32_t> zero_constants;

  WarmUpDevice() = default;
  WarmUpDevice(const WarmUpDevice&) = delete;
  WarmUpDevice& operator=(const WarmUpDevice&) = delete;
  ~WarmUpDevice() {
    if (vulkan != nullptr && pool != VK_NULL_HANDLE) vk().vkDestroyCommandPool(vk().device, pool, nullptr);
  }

  const DeviceFunctions& vk() const { return *vulkan->functions(); }

  bool make(const VkPhysicalDeviceProperties& gpu, std::string_view app_name, const Version& version,
            const InstanceCreateDesc& desc) {
    for (std::shared_ptr<api::Device>& candidate : create_instance(app_name, version, desc, PresentPlatform::None)) {
      auto* made = dynamic_cast<Device*>(candidate.get());
      if (made != nullptr && same_gpu(made->properties(), gpu)) {
        device = std::move(candidate);
        vulkan = made;
        break;
      }
    }
    if (device == nullptr) {
      TAVIK_INFO(kLogTarget, "No second device on {} to compile pipelines ahead on; they compile at first use",
                 gpu.deviceName);
      return false;
    }
    const auto& queue = static_cast<Queue&>(*device->graphics_queue());
    const VkCommandPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                            .pNext = nullptr,
                                            .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
                                            .queueFamilyIndex = queue.family_index()};
    if (!check(vk().vkCreateCommandPool(vk().device, &pool_info, nullptr, &pool), "vkCreateCommandPool")) return false;
    const VkCommandBufferAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                               .pNext = nullptr,
                                               .commandPool = pool,
                                               .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                               .commandBufferCount = 1};
    if (!check(vk().vkAllocateCommandBuffers(vk().device, &allocate, &commands), "vkAllocateCommandBuffers")) {
      return false;
    }
    // Every shader reads the bindless layout's push constants: set to zero,
    // as validation asks of a statically used range.
    zero_constants.assign(
        bindless_push_constant_size(api::shader_logging::kShaderLogging.get()) / sizeof(std::uint32_t), 0);
    return true;
  }

  // Creates the pipeline, dispatches zero groups of it and waits: the
  // driver compiles at that dispatch and keeps the code in its cache. False
  // when the device failed.
  bool warm(const Job& job) {
    const std::shared_ptr<api::Pipeline> pipeline = device->create_compute_pipeline(job.name, *job.shader);
    const auto& vulkan_pipeline = static_cast<const Pipeline&>(*pipeline);
    const DescriptorPool& descriptors = *vulkan->descriptor_pool();
    const VkPipelineLayout layout = descriptors.pipeline_layout();
    const auto sets = descriptors.descriptor_sets();
    if (!check(vk().vkResetCommandPool(vk().device, pool, 0), "vkResetCommandPool")) return false;
    const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                         .pNext = nullptr,
                                         .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
                                         .pInheritanceInfo = nullptr};
    if (!check(vk().vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer")) return false;
    vk().vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, vulkan_pipeline.handle());
    vk().vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0,
                                 static_cast<std::uint32_t>(sets.size()), sets.data(), 0, nullptr);
    if (!zero_constants.empty()) {
      vk().vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_ALL, 0,
                              static_cast<std::uint32_t>(zero_constants.size() * sizeof(std::uint32_t)),
                              zero_constants.data());
    }
    vk().vkCmdDispatch(commands, 0, 0, 0);
    if (!check(vk().vkEndCommandBuffer(commands), "vkEndCommandBuffer")) return false;
    const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                              .pNext = nullptr,
                              .waitSemaphoreCount = 0,
                              .pWaitSemaphores = nullptr,
                              .pWaitDstStageMask = nullptr,
                              .commandBufferCount = 1,
                              .pCommandBuffers = &commands,
                              .signalSemaphoreCount = 0,
                              .pSignalSemaphores = nullptr};
    const auto& queue = static_cast<Queue&>(*device->graphics_queue());
    const std::scoped_lock lock(queue.vk_queue()->mutex);
    if (!check(vk().vkQueueSubmit(queue.vk_queue()->queue, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit")) return false;
    return check(vk().vkQueueWaitIdle(queue.vk_queue()->queue), "vkQueueWaitIdle");
  }
};

struct PipelineWarmUp::State {
  VkPhysicalDeviceProperties gpu{};
  std::string app_name;
  Version version;
  InstanceCreateDesc desc;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  std::set<const api::CompiledShaderAsset*> queued;  // every shader ever queued, kept by `held`
  std::vector<std::shared_ptr<const api::CompiledShaderAsset>> held;
  std::size_t busy = 0;  // workers warming a pipeline
  bool stopping = false;
  bool failed = false;  // a device failed: nothing more is warmed
  std::size_t warmed = 0;
  std::vector<std::thread> workers;

  void run() {
    WarmUpDevice device;
    if (!device.make(gpu, app_name, version, desc)) {
      const std::scoped_lock lock(mutex);
      failed = true;
      jobs.clear();
      changed.notify_all();
      return;
    }
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stopping || failed || !jobs.empty(); });
      if (stopping || failed) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      ++busy;
      lock.unlock();
      const bool warmed_one = device.warm(job);
      lock.lock();
      --busy;
      if (!warmed_one) {
        failed = true;
        jobs.clear();
        changed.notify_all();
        return;
      }
      ++warmed;
      changed.notify_all();
    }
  }
};

PipelineWarmUp::PipelineWarmUp(const VkPhysicalDeviceProperties& gpu, std::string_view app_name, const Version& version,
                               const InstanceCreateDesc& desc)
    : state_(std::make_shared<State>()) {
  state_->gpu = gpu;
  state_->app_name = std::string(app_name);
  state_->version = version;
  state_->desc = desc;
}

PipelineWarmUp::~PipelineWarmUp() {
  {
    const std::scoped_lock lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
  }
  state_->changed.notify_all();
  for (std::thread& worker : state_->workers) worker.join();
}

void PipelineWarmUp::add_compute(std::string_view name, std::shared_ptr<const api::CompiledShaderAsset> shader) {
  {
    const std::scoped_lock lock(state_->mutex);
    if (state_->failed || !state_->queued.insert(shader.get()).second) return;
    // The devices are made when there is work for them: a run that never
    // compiles ahead makes none.
    if (state_->workers.empty()) {
      for (std::size_t i = 0; i < kWorkers; ++i) state_->workers.emplace_back([state = state_.get()] { state->run(); });
    }
    state_->held.push_back(shader);
    state_->jobs.push_back(Job{std::string(name), std::move(shader)});
  }
  state_->changed.notify_all();
}

bool PipelineWarmUp::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->jobs.empty() && state_->busy == 0; });
}

std::size_t PipelineWarmUp::warmed() const {
  const std::scoped_lock lock(state_->mutex);
  return state_->warmed;
}

}  // namespace tavik_render_backend_vulkan
