#pragma once
// Queues hand out command buffers and submit them. A queue is shared
// (std::shared_ptr) between the render thread and the window thread and is
// internally synchronised: creating a command buffer, submitting and presenting
// through it each hold the queue's lock for their duration. `VideoQueue` is the
// second interface of the same queue object on devices with video decode.

#include <tavik_render_backend_api_types/profiling.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tavik_render_backend_api/backend_object.hpp"
#include "tavik_render_backend_api/forward.hpp"

namespace tavik_render_backend_api {

using tavik_render_backend_api_types::CommandBufferProfilingResult;

// Identifies one frame by the identity of the shared object; the queue files
// profiling data and read-backs under it. `slot` is the frame slot shown in logs.
struct FrameToken {
  std::uint64_t slot = 0;
};

struct SubmitDesc {
  std::vector<std::pair<std::shared_ptr<Fence>, std::uint64_t>> wait_fences;  // waited for in list order
  std::vector<std::pair<std::shared_ptr<Fence>, std::uint64_t>> signal_fences;
  std::shared_ptr<SwapchainSync> swapchain_sync;  // signalled so that the matching present waits; may be null
  std::shared_ptr<const FrameToken> frame_token;  // may be null
};

class Queue : public BackendObject {
 public:
  // Opened for recording.
  virtual std::unique_ptr<CommandBuffer> create_command_buffer() = 0;
  // Submits the uploader's pending copies first and waits for them on the GPU,
  // then the wait list, the command buffers in order, the signal list, the
  // swapchain sync; returns the queue's one fence, whose target value is now
  // this submission's.
  virtual std::shared_ptr<Fence> submit(std::vector<std::unique_ptr<CommandBuffer>> command_buffers,
                                        const SubmitDesc& desc) = 0;
  // The timings filed under `frame_token`; nothing (after an error log) while a
  // command buffer of that frame is still running.
  virtual std::optional<std::vector<CommandBufferProfilingResult>> take_profiling_results(
      const std::shared_ptr<const FrameToken>& frame_token, const std::shared_ptr<ScopeNameInterner>& interner) = 0;
  virtual std::optional<std::uint64_t> calibrated_timestamp() = 0;
};

class VideoQueue : public BackendObject {
 public:
  virtual std::unique_ptr<VideoCommandBuffer> create_video_command_buffer() = 0;
  virtual std::shared_ptr<Fence> submit_video(std::vector<std::unique_ptr<VideoCommandBuffer>> command_buffers,
                                              const SubmitDesc& desc) = 0;
};

}  // namespace tavik_render_backend_api
