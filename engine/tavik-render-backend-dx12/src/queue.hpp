#pragma once
// `Queue`: one ID3D12CommandQueue with its fence, its pool of command lists
// and the submissions the GPU has not yet passed. A submission ends the
// command buffers, makes the queue wait for the caller's wait fences, executes
// the lists (in one call, or one per list when `dx12-batched-submission` is
// off), signals the caller's fences, then the queue fence, and gives the
// read-back buffers their sync point. A rendering or compute queue given the
// device's resource uploader first hands the uploads recorded since its last
// submission to the copy queue and waits for them on the GPU, so a resource
// created with data is never waited for on the CPU. Finished submissions are
// retired only at
// the next submission or at `wait_for_idle`. Shared between threads: every
// operation holds the queue's lock.

#include <tavik_render_backend_api/queue.hpp>
#include <tavik_render_backend_api/resource_uploader.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "command_buffer.hpp"
#include "fence.hpp"
#include "native.hpp"

namespace tavik_render_backend_dx12 {

class Queue final : public api::Queue {
 public:
  // `marker_table` holds the completion markers' values (see command_buffer.hpp).
  Queue(ID3D12Device* device, D3D12_COMMAND_LIST_TYPE type, std::shared_ptr<DescriptorPool> descriptor_pool,
        std::shared_ptr<DeviceRemovalHandler> device_removal_handler, std::shared_ptr<const Buffer> marker_table,
        INT priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
        std::optional<api::SharedResourceUploader> uploader = std::nullopt);
  ~Queue() override;

  std::unique_ptr<api::CommandBuffer> create_command_buffer() override;
  std::shared_ptr<api::Fence> submit(std::vector<std::unique_ptr<api::CommandBuffer>> command_buffers,
                                     const api::SubmitDesc& desc) override;
  std::optional<std::vector<api::CommandBufferProfilingResult>> take_profiling_results(
      const std::shared_ptr<const api::FrameToken>& frame_token,
      const std::shared_ptr<api::ScopeNameInterner>& interner) override;
  std::optional<std::uint64_t> calibrated_timestamp() override;

  // Blocks until everything submitted has finished, then retires it.
  void wait_for_idle();
  ID3D12CommandQueue* native() const { return queue_.get(); }
  const std::shared_ptr<Fence>& fence() const { return fence_; }
  // Submissions not yet retired.
  std::size_t in_flight_count() const;

 private:
  // One instant in nanoseconds on the GPU's timestamp clock and on the CPU's.
  struct ClockPair {
    std::uint64_t gpu_nanoseconds = 0;
    std::uint64_t cpu_nanoseconds = 0;
  };
  struct InFlightSubmission {
    std::vector<std::unique_ptr<CommandBuffer>> command_buffers;
    api::SubmitDesc desc;
    std::uint64_t fence_value = 0;
    ClockPair submit_times;
  };
  struct TimedScope {
    std::string name;
    std::uint64_t start_ns = 0;
    std::uint64_t end_ns = 0;
  };
  struct TimedCommandBuffer {
    std::vector<TimedScope> scopes;
    ClockPair submit_times;
  };
  struct FrameTimings {
    std::shared_ptr<const api::FrameToken> token;  // keeps the key's object alive
    std::vector<TimedCommandBuffer> command_buffers;
  };

  // The clock pair of now; zeros when the device cannot read one.
  ClockPair clock_pair() const;
  std::uint64_t ticks_to_nanoseconds(std::uint64_t ticks) const;
  // Files a retired command buffer's scope times under its frame.
  void file_timings(const CommandBuffer& command_buffer, const InFlightSubmission& submission);

  CommandListEntry take_entry();
  void retire_in_flight();

  ComPtr<ID3D12Device> device_;
  D3D12_COMMAND_LIST_TYPE type_;
  std::shared_ptr<DescriptorPool> descriptor_pool_;
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler_;
  ComPtr<ID3D12CommandQueue> queue_;
  std::shared_ptr<Fence> fence_;
  std::shared_ptr<const Buffer> marker_table_;
  std::optional<api::SharedResourceUploader> uploader_;

  mutable std::mutex mutex_;
  std::vector<CommandListEntry> free_entries_;
  std::deque<InFlightSubmission> in_flight_;
  std::uint64_t next_command_buffer_id_ = 0;
  std::uint64_t timestamp_frequency_ = 0;  // ticks per second
  std::unordered_map<const api::FrameToken*, FrameTimings> frame_timings_;
};

}  // namespace tavik_render_backend_dx12
