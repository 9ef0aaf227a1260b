#pragma once
// Compute pipelines compiled ahead on a Vulkan device of their own.
//
// Why it exists: lavapipe compiles nothing when a pipeline is created;
// llvmpipe compiles a shader's machine code at its first dispatch (even of
// zero groups), on the queue's submit thread while it holds the queue. A
// frame whose passes are all new therefore stands the queue still for tens
// of seconds with an empty Mesa shader cache, and every frame presented on
// that queue meanwhile (the loading screen) waits behind it. The driver keys
// its disk cache by the shader alone, so the same pipeline created and
// dispatched on a second device of the same GPU, made with the same features
// and extensions, fills the cache, and the main device's first dispatch then
// loads the code instead of compiling it. A driver that compiles at pipeline
// creation gains nothing from it, so devices compile ahead only on llvmpipe.
//
// With the first pipeline queued, four worker threads each make a device of
// their own (an instance made as `create_instance` makes them, validation
// included; llvmpipe compiles a shader on one thread, so the devices share
// the work), then take the queued pipelines in order: each creates one and
// records a dispatch of zero groups with the bindless sets bound and waits
// for it. Every operation may be called from any thread and returns at once
// but `wait_idle`. Destruction drops queued pipelines, finishes the running
// ones and joins the workers.

#include <tavik_render_backend_api/compiled_shader.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "tavik_render_backend_vulkan/instance.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

class PipelineWarmUp {
 public:
  // `gpu` names the main device's GPU; `desc` is what its instance was made
  // with. When a device cannot be made on that GPU, or fails, the warm-up
  // logs so and warms nothing more: the rest compiles at first use, as
  // without it.
  PipelineWarmUp(const VkPhysicalDeviceProperties& gpu, std::string_view app_name, const Version& version,
                 const InstanceCreateDesc& desc);
  ~PipelineWarmUp();
  PipelineWarmUp(const PipelineWarmUp&) = delete;
  PipelineWarmUp& operator=(const PipelineWarmUp&) = delete;

  // Queues `shader`'s compute pipeline under `name`; a shader queued before
  // (the same object) is not queued again.
  void add_compute(std::string_view name, std::shared_ptr<const tavik_render_backend_api::CompiledShaderAsset> shader);

  // Blocks until every pipeline queued so far has been dispatched once (or
  // the warm-up gave up) or `limit` passed; true when no worker is busy.
  bool wait_idle(std::chrono::milliseconds limit);

  // Pipelines dispatched on the warm-up device so far.
  std::size_t warmed() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavik_render_backend_vulkan
