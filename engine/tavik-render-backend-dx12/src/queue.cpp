/*
 * Submits command buffers to one native queue, recycles their allocators and lists, and collects
 * GPU timings per frame. A submission stays in flight until the queue's own fence passes its
 * value; retiring it then files its timings under the frame token and returns its command lists to
 * the free pool. Retirement happens only inside submitting, waiting for idle and taking profiling
 * results, and the mutex guards the pool, the in-flight list and the timings.
 */
#include "queue.hpp"

#include <platform_d3d12/vkd3d_bridge.hpp>
#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/profiling.hpp>

#include <cstring>
#include <limits>

#include "buffer.hpp"
#include "command_buffer.hpp"
#include "settings.hpp"
#include "swapchain.hpp"

namespace tavik_render_backend_dx12 {

Queue::Queue(ID3D12Device* device, D3D12_COMMAND_LIST_TYPE type, std::shared_ptr<DescriptorPool> descriptor_pool,
             std::shared_ptr<DeviceRemovalHandler> device_removal_handler, std::shared_ptr<const Buffer> marker_table,
             INT priority, std::optional<api::SharedResourceUploader> uploader)
    : device_(device),
      type_(type),
      descriptor_pool_(std::move(descriptor_pool)),
      device_removal_handler_(std::move(device_removal_handler)),
      uploader_(std::move(uploader)) {
  // `ComPtr` takes over the raw pointer without adding a reference, so this call adds the one its
  // destructor will release.
  device_->AddRef();
  D3D12_COMMAND_QUEUE_DESC desc{};
  desc.Type = type;
  desc.Priority = priority;
  desc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  desc.NodeMask = 1;
  check(device->CreateCommandQueue(&desc, IID_ID3D12CommandQueue, queue_.put()), "Command queue creation: {}",
        device_removal_handler_.get());
  fence_ = std::make_shared<Fence>(device, device_removal_handler_);
  marker_table_ = std::move(marker_table);
  // Copy queues of this implementation may have no timestamp clock; nothing
  // on them is timed.
  if (type != D3D12_COMMAND_LIST_TYPE_COPY) {
    check(queue_->GetTimestampFrequency(&timestamp_frequency_), "Timestamp frequency: {}",
          device_removal_handler_.get());
  }
}

std::uint64_t Queue::ticks_to_nanoseconds(std::uint64_t ticks) const {
  // Covers queues whose frequency was not queried, which would otherwise divide by zero. With a
  // frequency of 25000000, 50 ticks become 2000 nanoseconds.
  if (timestamp_frequency_ == 0) return 0;
  const double nanoseconds = static_cast<double>(ticks) * 1e9 / static_cast<double>(timestamp_frequency_);
  if (nanoseconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(nanoseconds);
}

Queue::ClockPair Queue::clock_pair() const {
  const auto pair = platform_d3d12::calibrated_clock_pair(device_.get());
  // A failed calibration leaves a value-initialised pair; the submission goes ahead regardless.
  if (!pair) return {};
  return {ticks_to_nanoseconds(pair->gpu_ticks), pair->cpu_nanoseconds};
}

// Copies one finished command buffer's scope times into the record of its frame. It must run
// before the command buffer is destroyed, and only once the GPU has written the results.
void Queue::file_timings(const CommandBuffer& command_buffer, const InFlightSubmission& submission) {
  const auto& results = command_buffer.timestamp_results();
  if (results == nullptr || submission.desc.frame_token == nullptr) return;
  const auto bytes = results->readback_contents_unchecked();
  const auto& names = command_buffer.timed_scope_names();
  // Each scope takes 16 bytes, a start and an end tick, so scope 2 begins at byte 32. A buffer too
  // short for all the names drops the whole set.
  if (!bytes || bytes->size() < names.size() * 16) return;
  TimedCommandBuffer timed{.scopes = {}, .submit_times = submission.submit_times};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::uint64_t ticks[2] = {};
    std::memcpy(ticks, bytes->data() + i * 16, 16);
    timed.scopes.push_back({names[i], ticks_to_nanoseconds(ticks[0]), ticks_to_nanoseconds(ticks[1])});
  }
  auto& frame = frame_timings_[submission.desc.frame_token.get()];
  // The map is keyed by the token's address. Keeping the token itself in the entry stops that
  // address from being reused by another frame while the timings wait.
  frame.token = submission.desc.frame_token;
  frame.command_buffers.push_back(std::move(timed));
}

// Allocators and lists must not be released while the GPU still executes them, so destruction
// blocks until the last signalled value is reached.
Queue::~Queue() { wait_for_idle(); }

// Hands out a recycled pair or makes a new one; the caller holds the mutex. Both kinds are open
// for recording: Direct3D creates lists open, and retired ones were already reset.
CommandListEntry Queue::take_entry() {
  if (!free_entries_.empty()) {
    CommandListEntry entry = std::move(free_entries_.back());
    free_entries_.pop_back();
    return entry;
  }
  CommandListEntry entry;
  check(device_->CreateCommandAllocator(type_, IID_ID3D12CommandAllocator, entry.allocator.put()),
        "Command Allocator creation: {}", device_removal_handler_.get());
  check(device_->CreateCommandList(0, type_, entry.allocator.get(), nullptr, IID_ID3D12GraphicsCommandList,
                                   entry.list.put()),
        "Command list creation failed: {}", device_removal_handler_.get());
  return entry;
}

std::unique_ptr<api::CommandBuffer> Queue::create_command_buffer() {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<api::Buffer> completion;
  // The four-byte completion buffer exists only while removal logging is on; otherwise the command
  // buffer receives null.
  if (api::device_removal_handler::kTdrLogging.get() != api::device_removal_handler::TdrLogLevel::Off) {
    completion = std::make_shared<Buffer>(
        device_.get(), descriptor_pool_, std::string(api::device_removal_handler::kDx12CompletionBufferName), 4,
        api::BufferCreateDesc{api::MemoryLocation::GpuToCpu, api::BufferUsage::WriteImmediateBuffer},
        BufferHeap::ReadableTransitionable);
  }
  return std::make_unique<CommandBuffer>(take_entry(), type_, next_command_buffer_id_++, descriptor_pool_,
                                         device_removal_handler_, std::move(completion), marker_table_);
}

// The order of the queue calls is the contract: waits first, then execution, then signals. A queue
// wait holds back only work enqueued after it, and a signal covers only work enqueued before it.
std::shared_ptr<api::Fence> Queue::submit(std::vector<std::unique_ptr<api::CommandBuffer>> command_buffers,
                                          const api::SubmitDesc& desc) {
  TAVIK_CPU_MARKER_BACK_END("tavik_render_backend_dx12::Queue::submit");
  const std::lock_guard lock(mutex_);
  // Retiring first returns finished lists to the pool and keeps the in-flight list from growing
  // under steady submission.
  retire_in_flight();

  std::vector<std::unique_ptr<CommandBuffer>> ours;
  std::vector<ID3D12CommandList*> lists;
  for (auto& command_buffer : command_buffers) {
    ours.push_back(api::downcast_unique<CommandBuffer>(std::move(command_buffer)));
    ours.back()->end();
    if (const auto& tracker = ours.back()->tracker()) {
      device_removal_handler_->register_command_buffer(*tracker, ours.back()->id());
    }
    lists.push_back(ours.back()->list());
  }
  // Uploads recorded since the last submission of any queue go to the copy
  // queue first; this queue's work waits for them on the GPU.
  if (uploader_) {
    if (const auto upload = (*uploader_)->on_submit()) {
      api::downcast<Fence>(*upload->first).queue_wait(queue_.get(), upload->second);
    }
  }
  for (const auto& [fence, value] : desc.wait_fences) {
    api::downcast<Fence>(*fence).queue_wait(queue_.get(), value);
  }
  // A submission without command buffers still performs its waits and signals.
  if (!lists.empty()) {
    if (kBatchedSubmission.get()) {
      queue_->ExecuteCommandLists(static_cast<UINT>(lists.size()), lists.data());
    } else {
      for (ID3D12CommandList* list : lists) queue_->ExecuteCommandLists(1, &list);
    }
  }
  // A caller's signal raises the fence's recorded value, so a later `wait`
  // on that fence waits for this submission; a failed signal ends the program
  // like every other fence signal.
  for (const auto& [fence, value] : desc.signal_fences) {
    api::downcast<Fence>(*fence).signal_value(queue_.get(), value);
  }
  if (desc.swapchain_sync) api::downcast<SwapchainSync>(*desc.swapchain_sync).signal(queue_.get());
  // Signalled after all execution, so reaching this value proves that every list above has
  // finished.
  const std::uint64_t value = fence_->signal(queue_.get());
  for (const auto& command_buffer : ours) {
    // Set after the signal, so the fence's recorded value already covers this submission when a
    // read-back buffer takes it.
    for (const auto& buffer : command_buffer->readback_buffers()) buffer->set_readback_sync_point(fence_);
  }
  // Ownership of the command buffers moves here, which keeps them alive until the fence passes;
  // the copied description keeps the frame token for the timings.
  in_flight_.push_back({std::move(ours), desc, value, clock_pair()});
  device_removal_handler_->prune();
  return fence_;
}

// Walks from the oldest submission and stops at the first unfinished one, which is enough because
// fence values rise in submission order. With values 5, 6 and 7 in flight and 6 completed, the
// first two retire. The caller holds the mutex.
void Queue::retire_in_flight() {
  while (!in_flight_.empty() && fence_->is_complete(in_flight_.front().fence_value)) {
    for (auto& command_buffer : in_flight_.front().command_buffers) {
      file_timings(*command_buffer, in_flight_.front());
      CommandListEntry entry = command_buffer->take_entry();
      // Direct3D allows an allocator reset only after the GPU has finished its lists. The list is
      // then reset onto the emptied allocator, which reopens it for recording.
      check(entry.allocator->Reset(), "Command allocator reset: {}", device_removal_handler_.get());
      check(entry.list->Reset(entry.allocator.get(), nullptr), "Command list reset: {}", device_removal_handler_.get());
      free_entries_.push_back(std::move(entry));
    }
    in_flight_.pop_front();
  }
}

void Queue::wait_for_idle() {
  const std::lock_guard lock(mutex_);
  // The wait spins with the mutex held, so other threads cannot submit or create command buffers
  // on this queue until it returns.
  fence_->busy_wait(fence_->fence_value());
  retire_in_flight();
}

std::size_t Queue::in_flight_count() const {
  const std::lock_guard lock(mutex_);
  return in_flight_.size();
}

// Gives one result per timed command buffer and removes the frame's record, so a second call
// without new submissions finds nothing. Retiring first files whatever has just finished; if any
// submission of the frame is still in flight, the call refuses instead of returning part of the
// timings, and the filed ones stay for a later call.
std::optional<std::vector<api::CommandBufferProfilingResult>> Queue::take_profiling_results(
    const std::shared_ptr<const api::FrameToken>& frame_token,
    const std::shared_ptr<api::ScopeNameInterner>& interner) {
  using tavik_render_backend_api_types::GpuTimestamp;
  const std::lock_guard lock(mutex_);
  retire_in_flight();
  for (const InFlightSubmission& submission : in_flight_) {
    if (submission.desc.frame_token == frame_token) {
      TAVIK_ERROR(kQueueLogTarget, "the GPU timings of frame slot {} are taken before the frame has finished",
                  frame_token->slot);
      return std::nullopt;
    }
  }
  const auto found = frame_timings_.find(frame_token.get());
  if (found == frame_timings_.end()) return std::nullopt;
  std::vector<api::CommandBufferProfilingResult> results;
  for (const TimedCommandBuffer& timed : found->second.command_buffers) {
    api::CommandBufferProfilingResult result;
    result.display_name = type_ == D3D12_COMMAND_LIST_TYPE_COMPUTE ? "Compute queue" : "Direct queue";
    result.gpu_reference_time = GpuTimestamp::from_nanoseconds(timed.submit_times.gpu_nanoseconds);
    result.cpu_reference_time = GpuTimestamp::from_nanoseconds(timed.submit_times.cpu_nanoseconds);
    for (const TimedScope& scope : timed.scopes) {
      const std::optional<std::uint32_t> key = interner->get_or_intern(scope.name);
      // A scope the interner gives no key for is left out, while the others of the command buffer
      // are kept.
      if (!key) continue;
      result.gpu_scopes.push_back(
          {GpuTimestamp::from_nanoseconds(scope.start_ns), GpuTimestamp::from_nanoseconds(scope.end_ns), *key});
    }
    results.push_back(std::move(result));
  }
  frame_timings_.erase(found);
  return results;
}

// Takes only the CPU half of a fresh clock pair and needs no lock, since it touches none of the
// state the mutex guards.
std::optional<std::uint64_t> Queue::calibrated_timestamp() {
  const auto pair = platform_d3d12::calibrated_clock_pair(device_.get());
  if (!pair) return std::nullopt;
  return pair->cpu_nanoseconds;
}

}  // namespace tavik_render_backend_dx12
