/*
 * Drives the ResourceUploader through fake queues that record what they are given, so tests can
 * check which DMA submission carried a copy and which fence value later work waits for. An upload
 * records its copy in a pending command buffer. A rendering queue calls on_submit before its own
 * work, which sends that command buffer to the DMA queue and returns the fence and value to wait
 * for. No GPU work runs: copies remain packets to inspect, and destination bytes are not written.
 * UploaderRig tests the uploader alone; UploadingDevice joins it to a DMA queue and two rendering
 * queues.
 */
#include <tavik_render_backend_api/resource_uploader.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"

namespace {

using namespace tavik_render_backend_api;
using fakes::FakeBuffer;

// Panics with the operation's name, so an unexpected call stops the test instead of going on with
// a made-up object. This is also why the overrides that use it have no return statement.
#define TAVIK_UPLOAD_FAKE_UNUSED(op) TAVIK_PANIC("upload fakes: {} is not used by these tests", #op)

// A timeline fence whose target value the fake queue sets. The uploader must
// never look at the CPU side of it.
class UploadFence final : public Fence {
 public:
  std::string debug_text() const override { return "UploadFence"; }
  std::uint64_t completed_value() const override { tavik_panic("uploads must never wait on the CPU"); }
  void wait() override { tavik_panic("uploads must never wait on the CPU"); }

  std::uint64_t target() const { return target_; }
  void set_target(std::uint64_t value) { target_ = value; }

 private:
  // FakeDmaQueue::submit sets this before it returns the fence, so the uploader can read the value
  // of the submission it has just made.
  std::uint64_t target_ = 0;
};

// Handed to the uploader when it is made. The uploader knows only the Fence interface, and this
// tells it which value a DMA submission will signal.
std::uint64_t read_upload_fence(const Fence& fence) { return downcast<UploadFence>(fence).target(); }

// Keeps every DMA encoder ended on it, as a real command buffer keeps them
// until its GPU work retires. `label` names the work of rendering submissions.
class FakeCommandBuffer final : public CommandBuffer {
 public:
  explicit FakeCommandBuffer(std::string label = {}) : label(std::move(label)) {}
  std::string label;
  // The packets in these encoders hold shared pointers to the staging and destination buffers, so
  // both live at least as long as this command buffer.
  std::vector<std::unique_ptr<DmaCommandEncoder>> dma_encoders;

  std::string debug_text() const override { return "FakeCommandBuffer " + label; }
  // The encoder belongs to the caller until end_dma takes it back; one that is never handed back
  // is not recorded here.
  std::unique_ptr<DmaCommandEncoder> begin_dma() override { return std::make_unique<DmaCommandEncoder>(); }
  void end_dma(std::unique_ptr<DmaCommandEncoder> encoder) override {
    // The encoder is marked when it is handed back, not when the command buffer later goes to a
    // queue.
    encoder->mark_submitted();
    dma_encoders.push_back(std::move(encoder));
  }

  std::unique_ptr<RenderCommandEncoder> begin_render(const RenderPassBeginInfo&) override {
    TAVIK_UPLOAD_FAKE_UNUSED(begin_render);
  }
  void end_render(std::unique_ptr<RenderCommandEncoder>) override { TAVIK_UPLOAD_FAKE_UNUSED(end_render); }
  std::unique_ptr<ComputeCommandEncoder> begin_compute() override { TAVIK_UPLOAD_FAKE_UNUSED(begin_compute); }
  std::unique_ptr<ComputeCommandEncoder> begin_parallel_compute() override {
    TAVIK_UPLOAD_FAKE_UNUSED(begin_parallel_compute);
  }
  void end_compute(std::unique_ptr<ComputeCommandEncoder>) override { TAVIK_UPLOAD_FAKE_UNUSED(end_compute); }
  std::unique_ptr<DmaCommandEncoder> begin_parallel_dma(const ParallelDmaDesc&) override {
    TAVIK_UPLOAD_FAKE_UNUSED(begin_parallel_dma);
  }
  std::unique_ptr<AccelerationStructureCommandEncoder> begin_acceleration_structure() override {
    TAVIK_UPLOAD_FAKE_UNUSED(begin_acceleration_structure);
  }
  void end_acceleration_structure(std::unique_ptr<AccelerationStructureCommandEncoder>) override {
    TAVIK_UPLOAD_FAKE_UNUSED(end_acceleration_structure);
  }
  std::unique_ptr<RaytraceCommandEncoder> begin_raytrace() override { TAVIK_UPLOAD_FAKE_UNUSED(begin_raytrace); }
  std::unique_ptr<RaytraceCommandEncoder> begin_parallel_raytrace() override {
    TAVIK_UPLOAD_FAKE_UNUSED(begin_parallel_raytrace);
  }
  void end_raytrace(std::unique_ptr<RaytraceCommandEncoder>) override { TAVIK_UPLOAD_FAKE_UNUSED(end_raytrace); }
  RenderResourceHandle allocate_descriptor_data(std::span<const std::byte>) override {
    TAVIK_UPLOAD_FAKE_UNUSED(allocate_descriptor_data);
  }
};

// Both fake queues append here, so tests can read the order of GPU work.
class EventLog {
 public:
  void add(std::string event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Mutable so that the const reader can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

struct DmaSubmission {
  // What the fence signals for this submission. It equals the submission's number unless a test
  // scripts the signal.
  std::uint64_t value = 0;
  bool plain = false;  // no waits, signals, swapchain sync or frame token
  // Kept after submission so that tests can read the packets; this also keeps the copied buffers
  // alive as long as the queue.
  std::vector<std::unique_ptr<CommandBuffer>> command_buffers;
};

// The device's DMA queue: holds its lock while creating and submitting, like a
// real queue, and signals its one fence with 1, 2, 3, ... unless a test scripts
// the signal.
class FakeDmaQueue final : public Queue {
 public:
  struct Signal {
    std::shared_ptr<UploadFence> fence;
    std::uint64_t value = 0;
  };
  // A queue made without a device gets a log of its own, so submit can write to the log without a
  // null check.
  explicit FakeDmaQueue(std::shared_ptr<EventLog> log = std::make_shared<EventLog>()) : log_(std::move(log)) {}

  // Replaces the signal of submission n (counted from 1).
  std::function<Signal(std::uint64_t n)> scripted_signal;
  // Runs once, during the next submission, after this queue's lock is released.
  std::function<void()> during_next_submit;

  std::unique_ptr<CommandBuffer> create_command_buffer() override {
    const std::lock_guard lock(mutex_);
    // Compared with the number of submissions to show that no command buffer was lost or submitted
    // twice.
    ++created_;
    return std::make_unique<FakeCommandBuffer>();
  }

  std::shared_ptr<Fence> submit(std::vector<std::unique_ptr<CommandBuffer>> command_buffers,
                                const SubmitDesc& desc) override {
    // Declared outside the block so that it can be returned after the lock is gone.
    std::shared_ptr<Fence> fence;
    {
      const std::lock_guard lock(mutex_);
      // Counted from the submissions already stored, so the first one is number 1 and, unscripted,
      // signals 1.
      const std::uint64_t n = submissions_.size() + 1;
      // The script runs under this queue's lock, so it must not call created() or
      // submission_count(), which take the same lock. fence() takes none and may be used.
      const Signal signal = scripted_signal ? scripted_signal(n) : Signal{fence_, n};
      signal.fence->set_target(signal.value);
      // Reduced to one flag here because the descriptor itself is not kept.
      const bool plain =
          desc.wait_fences.empty() && desc.signal_fences.empty() && !desc.swapchain_sync && !desc.frame_token;
      submissions_.push_back({signal.value, plain, std::move(command_buffers)});
      // Logged while the queue's lock is held, so the order of events is the order of submissions.
      // The log's lock is always the inner one, as the log calls no queue.
      log_->add(fmt::format("dma signals {}", signal.value));
      fence = signal.fence;
    }
    // The exchange empties the hook before it runs, so a submission made by the hook, or the next
    // one, does not run it again. The lock must be released first: a hook that uploads can reach
    // create_command_buffer, which takes it.
    if (during_next_submit) std::exchange(during_next_submit, nullptr)();
    return fence;
  }

  std::optional<std::vector<CommandBufferProfilingResult>> take_profiling_results(
      const std::shared_ptr<const FrameToken>&, const std::shared_ptr<ScopeNameInterner>&) override {
    TAVIK_UPLOAD_FAKE_UNUSED(take_profiling_results);
  }
  std::optional<std::uint64_t> calibrated_timestamp() override { return std::nullopt; }

  const std::shared_ptr<UploadFence>& fence() const { return fence_; }
  std::size_t created() const {
    const std::lock_guard lock(mutex_);
    return created_;
  }
  std::size_t submission_count() const {
    const std::lock_guard lock(mutex_);
    return submissions_.size();
  }
  // Read once the threads that submit have finished.
  const std::vector<DmaSubmission>& submissions() const { return submissions_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<EventLog> log_;
  std::shared_ptr<UploadFence> fence_ = std::make_shared<UploadFence>();
  std::size_t created_ = 0;
  std::vector<DmaSubmission> submissions_;
};

// A rendering queue: lets the uploader submit first, under the queue's own
// lock, then logs each command buffer's label with the wait it got.
class FakeRenderQueue final : public Queue {
 public:
  FakeRenderQueue(std::string name, SharedResourceUploader uploader, std::shared_ptr<EventLog> log)
      : name_(std::move(name)), uploader_(std::move(uploader)), log_(std::move(log)) {}

  std::unique_ptr<CommandBuffer> create_command_buffer() override { return std::make_unique<FakeCommandBuffer>(); }

  std::shared_ptr<Fence> submit(std::vector<std::unique_ptr<CommandBuffer>> command_buffers,
                                const SubmitDesc&) override {
    // Held across on_submit and the logging, so two submissions to this queue cannot mix their
    // waits or events. Locks are taken in the order rendering queue, uploader, DMA queue, log.
    const std::lock_guard lock(mutex_);
    // Must come before the loop: any DMA submission is made and logged in here, ahead of the work
    // that waits for it.
    const std::optional<ResourceUploader::FenceWait> wait = uploader_->on_submit();
    for (const auto& command_buffer : command_buffers) {
      const std::string& label = downcast<FakeCommandBuffer>(*command_buffer).label;
      if (wait) {
        // A repeated label would overwrite the earlier wait, so labels must be unique within a
        // queue. Work that had nothing to wait for leaves no entry.
        waits_[label] = wait->second;
        log_->add(fmt::format("{} waits for {} then runs {}", name_, wait->second, label));
      } else {
        log_->add(fmt::format("{} runs {}", name_, label));
      }
    }
    return fence_;
  }

  std::optional<std::vector<CommandBufferProfilingResult>> take_profiling_results(
      const std::shared_ptr<const FrameToken>&, const std::shared_ptr<ScopeNameInterner>&) override {
    TAVIK_UPLOAD_FAKE_UNUSED(take_profiling_results);
  }
  std::optional<std::uint64_t> calibrated_timestamp() override { return std::nullopt; }

  // One label becomes one submission with one command buffer.
  void submit_work(std::string label) {
    std::vector<std::unique_ptr<CommandBuffer>> command_buffers;
    command_buffers.push_back(std::make_unique<FakeCommandBuffer>(std::move(label)));
    submit(std::move(command_buffers), {});
  }
  // The upload value each labelled command buffer waited for; read once the
  // submitting threads have finished.
  const std::map<std::string, std::uint64_t>& waits() const { return waits_; }

 private:
  std::mutex mutex_;
  std::string name_;
  // A strong reference to the uploader, so this queue has to be destroyed before the uploader's
  // final owner.
  SharedResourceUploader uploader_;
  std::shared_ptr<EventLog> log_;
  std::shared_ptr<UploadFence> fence_ = std::make_shared<UploadFence>();
  std::map<std::string, std::uint64_t> waits_;
};

// A device whose GPU-only buffers are filled through the uploader, with a DMA
// queue, a graphics queue and a compute queue. Its members are destroyed in
// the back ends' teardown order: queues, then the uploader's final owner.
class UploadingDevice final : public fakes::FakeDevice {
 public:
  // Members are initialised in the order of their declaration, whatever the order here: the log
  // first, then the DMA queue that writes to it, then the uploader that submits to that queue, and
  // last the two queues that hold clones of the uploader.
  UploadingDevice()
      : dma_queue_(std::make_shared<FakeDmaQueue>(log)),
        uploader_(ResourceUploaderOwner::make(dma_queue_, read_upload_fence)),
        graphics_(std::make_shared<FakeRenderQueue>("graphics", uploader_.clone(), log)),
        compute_(std::make_shared<FakeRenderQueue>("compute", uploader_.clone(), log)) {}

  std::shared_ptr<Queue> graphics_queue() override { return graphics_; }
  // Index 0 is the only extra queue; any other index gives null.
  std::shared_ptr<Queue> queue(std::size_t index) override { return index == 0 ? compute_ : nullptr; }

  std::shared_ptr<Buffer> create_buffer_with_data(std::string_view name, const BufferCreateDesc& desc,
                                                  std::span<const std::byte> bytes) override {
    // Copied, because the buffer keeps its contents after the caller's span is gone.
    std::vector<std::byte> contents(bytes.begin(), bytes.end());
    // Memory that the CPU can write is filled at once and never reaches the uploader.
    if (desc.location != MemoryLocation::GpuOnly) {
      return std::make_shared<FakeBuffer>(std::string(name), bytes.size(), desc, std::move(contents));
    }
    // Made without contents, as the fake queues carry out no copy; tests look at the staging
    // buffer's bytes instead.
    auto destination = std::make_shared<FakeBuffer>(std::string(name), bytes.size(), desc);
    auto staging =
        std::make_shared<FakeBuffer>(fmt::format("{} Staging buffer", name), bytes.size(),
                                     BufferCreateDesc{MemoryLocation::CpuToGpu, desc.usage}, std::move(contents));
    // Only the recorded copy keeps the staging buffer alive once this function returns.
    uploader_->upload_buffer(staging, destination);
    return destination;
  }

  const std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<FakeDmaQueue> dma_queue() const { return dma_queue_; }
  // Numbered differently from queue(): here 0 is graphics and any other index is compute.
  FakeRenderQueue& render_queue(std::size_t index) const { return index == 0 ? *graphics_ : *compute_; }

 private:
  std::shared_ptr<FakeDmaQueue> dma_queue_;
  // Must stay declared ahead of the two rendering queues. Members are destroyed in reverse order,
  // so the queues drop their clones first; a clone still held when this owner goes ends the
  // process.
  ResourceUploaderOwner uploader_;
  std::shared_ptr<FakeRenderQueue> graphics_;
  std::shared_ptr<FakeRenderQueue> compute_;
};

// The reference points into the encoder and lives no longer than it. std::get throws if the single
// packet is another kind of copy, such as one to a texture.
const dma_packet::CopyBufferToBuffer& buffer_copy(const DmaCommandEncoder& encoder) {
  // Thrown, not asserted: GoogleTest reports the exception as this test's failure.
  if (encoder.packets().size() != 1) throw std::logic_error("an upload encoder must hold exactly one copy");
  return std::get<dma_packet::CopyBufferToBuffer>(encoder.packets().front());
}

// The value of the DMA submission that carried each destination's copy; every
// destination must be copied exactly once.
std::map<const Buffer*, std::uint64_t> carrying_values(const FakeDmaQueue& dma) {
  // Addresses can serve as keys because the stored packets keep every destination alive, so no
  // address is used again by a later buffer.
  std::map<const Buffer*, std::uint64_t> values;
  for (const DmaSubmission& submission : dma.submissions()) {
    for (const auto& command_buffer : submission.command_buffers) {
      for (const auto& encoder : downcast<FakeCommandBuffer>(*command_buffer).dma_encoders) {
        // emplace leaves an existing entry as it is, so after a duplicate the map still holds the
        // value of the first submission.
        const bool inserted = values.emplace(buffer_copy(*encoder).dst.get(), submission.value).second;
        EXPECT_TRUE(inserted) << "a copy was submitted twice";
      }
    }
  }
  return values;
}

// For tests that check where a copy goes but not which bytes it carries.
std::shared_ptr<Buffer> staging_buffer(std::uint64_t size) {
  return std::make_shared<FakeBuffer>("staging", size, BufferCreateDesc{MemoryLocation::CpuToGpu});
}

// Four bytes in the machine's own order, compared again only on the same machine.
std::vector<std::byte> bytes_of(std::uint32_t value) {
  std::vector<std::byte> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// The queue is declared first because the uploader's initialiser uses it; on destruction the
// uploader goes first.
struct UploaderRig {
  std::shared_ptr<FakeDmaQueue> dma = std::make_shared<FakeDmaQueue>();
  ResourceUploaderOwner uploader = ResourceUploaderOwner::make(dma, read_upload_fence);
};

TEST(ResourceUploader, CopiesCollectInOnePendingCommandBufferUntilOneSubmission) {
  UploaderRig rig;
  ResourceUploader& uploader = *rig.uploader;
  EXPECT_EQ(uploader.on_submit(), std::nullopt) << "nothing was ever uploaded";
  // The pending command buffer is made by the first upload, not by the uploader's construction or
  // by an empty on_submit.
  EXPECT_EQ(rig.dma->created(), 0u);

  // Smaller than the destination on purpose: the copy must take its size from the 256 staging
  // bytes, not from the 512 of the target.
  const auto buffer_staging = staging_buffer(256);
  const auto buffer = std::make_shared<FakeBuffer>("vertices", 512, BufferCreateDesc{});
  TextureCreateDesc texture_desc;
  texture_desc.width = 4;
  texture_desc.height = 4;
  texture_desc.mip_levels = 3;
  const auto texture = std::make_shared<fakes::HandleTexture>("albedo", texture_desc);
  const auto texture_staging = staging_buffer(texture_desc.size_in_bytes());
  uploader.upload_buffer(buffer_staging, buffer);
  uploader.upload_texture(texture_staging, texture);
  // The second upload joined the command buffer that the first one had created.
  EXPECT_EQ(rig.dma->created(), 1u);
  EXPECT_EQ(rig.dma->submission_count(), 0u) << "recording an upload submits nothing";

  const auto first = uploader.on_submit();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first, rig.dma->fence());
  EXPECT_EQ(first->second, 1u);
  ASSERT_EQ(rig.dma->submission_count(), 1u);
  const DmaSubmission& submission = rig.dma->submissions()[0];
  EXPECT_TRUE(submission.plain) << "the DMA submission must not wait for or signal anything else";
  ASSERT_EQ(submission.command_buffers.size(), 1u);
  // Each upload gets an encoder of its own, in the order of the uploads: the buffer first, then
  // the texture.
  const auto& encoders = downcast<FakeCommandBuffer>(*submission.command_buffers[0]).dma_encoders;
  ASSERT_EQ(encoders.size(), 2u);
  const auto& copy = buffer_copy(*encoders[0]);
  EXPECT_EQ(copy.src, buffer_staging);
  EXPECT_EQ(copy.dst, buffer);
  EXPECT_EQ(copy.size_in_bytes, 256u);
  EXPECT_EQ(copy.src_offset_in_bytes, 0u);
  EXPECT_EQ(copy.dst_offset_in_bytes, 0u);
  ASSERT_EQ(encoders[1]->packets().size(), 1u);
  const auto& texture_copy = std::get<dma_packet::CopyBufferToTexture>(encoders[1]->packets().front());
  EXPECT_EQ(texture_copy.src, texture_staging);
  EXPECT_EQ(texture_copy.dst, texture);

  // Nothing new pending: no DMA work, but the earlier uploads are still waited for.
  EXPECT_EQ(uploader.on_submit(), first);
  EXPECT_EQ(rig.dma->submission_count(), 1u);
  // on_submit has taken the pending command buffer, so there is none left to take.
  EXPECT_EQ(uploader.take_pending(), nullptr);

  uploader.upload_buffer(staging_buffer(4), std::make_shared<FakeBuffer>("later", 4, BufferCreateDesc{}));
  EXPECT_EQ(rig.dma->created(), 2u) << "a submitted command buffer is never reused for later uploads";
  EXPECT_EQ(uploader.on_submit(), (ResourceUploader::FenceWait{rig.dma->fence(), 2}));
}

TEST(ResourceUploader, QueueSubmissionRunsPendingCopiesFirstAndWaitsForThemOnTheGpu) {
  UploadingDevice device;
  auto& graphics = device.render_queue(0);
  auto& compute = device.render_queue(1);
  // Nothing has been uploaded yet, so this work must run without a wait.
  graphics.submit_work("before");
  const auto mesh = device.create_buffer_with_data("mesh", {MemoryLocation::GpuOnly}, bytes_of(7));
  const auto constants = device.create_buffer_with_data("constants", {MemoryLocation::CpuToGpu}, bytes_of(8));
  const auto lut = device.create_buffer_with_data("lut", {MemoryLocation::GpuOnly}, bytes_of(9));
  // This submission sends both pending copies as DMA submission 1. The compute work that follows
  // finds nothing pending, causes no second DMA submission and still waits for value 1.
  graphics.submit_work("draw");
  compute.submit_work("dispatch");

  EXPECT_EQ(device.log->events(), (std::vector<std::string>{
                                      "graphics runs before",
                                      "dma signals 1",
                                      "graphics waits for 1 then runs draw",
                                      "compute waits for 1 then runs dispatch",
                                  }));
  EXPECT_EQ(device.dma_queue()->created(), 1u) << "the host-visible buffer is filled directly";
  const auto carried = carrying_values(*device.dma_queue());
  EXPECT_EQ(carried, (std::map<const Buffer*, std::uint64_t>{{mesh.get(), 1}, {lut.get(), 1}}));
  const auto& copies =
      downcast<FakeCommandBuffer>(*device.dma_queue()->submissions()[0].command_buffers[0]).dma_encoders;
  // The staging buffer carries the data, so it is where the mesh's value 7 must be found.
  EXPECT_EQ(buffer_copy(*copies[0]).src->name(), "mesh Staging buffer");
  EXPECT_EQ(std::memcmp(buffer_copy(*copies[0]).src->mapped_contents().data(), bytes_of(7).data(), 4), 0);
}

// Eight threads upload and submit at once. Every copy must reach the DMA queue
// exactly once, and every piece of work must wait for exactly the uploads
// made before it on its thread: those carried by a DMA submission at or below
// its wait value, those made after it above.
TEST(ResourceUploader, ConcurrentUploadsArriveExactlyOnceAndBeforeTheWorkThatFollows) {
  constexpr int kThreads = 8;
  constexpr int kUploadsPerThread = 64;
  constexpr int kUploadsPerSubmit = 4;
  UploadingDevice device;
  // Sized before the threads start; each thread then touches only its own inner vector, so no lock
  // is needed.
  std::vector<std::vector<std::shared_ptr<Buffer>>> uploaded(kThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&device, &uploaded, t] {
      for (int i = 0; i < kUploadsPerThread; ++i) {
        uploaded[t].push_back(device.create_buffer_with_data(fmt::format("t{}u{}", t, i), {MemoryLocation::GpuOnly},
                                                             bytes_of(static_cast<std::uint32_t>(t * 1000 + i))));
        // True for i = 3, 7, 11 and so on up to 63, so each thread submits 16 times and its last
        // upload is followed by a submission too.
        if (i % kUploadsPerSubmit == kUploadsPerSubmit - 1) {
          // Even threads submit to graphics and odd ones to compute, so both queues compete for
          // the uploader. The label holds the thread and the last upload before the work, such as
          // t0w3.
          device.render_queue(t % 2).submit_work(fmt::format("t{}w{}", t, i));
        }
      }
    });
  }
  // The queues' waits() and submissions() are read without a lock, which is allowed only after
  // these joins.
  for (auto& thread : threads) thread.join();
  device.render_queue(0).submit_work("flush");

  const auto carried = carrying_values(*device.dma_queue());
  // 8 threads with 64 uploads each make 512 different destinations.
  EXPECT_EQ(carried.size(), std::size_t{kThreads * kUploadsPerThread});
  EXPECT_EQ(device.dma_queue()->created(), device.dma_queue()->submission_count())
      << "every pending command buffer is submitted exactly once";
  for (int t = 0; t < kThreads; ++t) {
    const auto& waits = device.render_queue(t % 2).waits();
    // Visits the same indices at which the threads submitted: 3, 7, up to 63.
    for (int w = kUploadsPerSubmit - 1; w < kUploadsPerThread; w += kUploadsPerSubmit) {
      // at() throws if the work had no wait; each piece follows at least four uploads, so it must
      // have one.
      const std::uint64_t wait = waits.at(fmt::format("t{}w{}", t, w));
      for (int i = 0; i < kUploadsPerThread; ++i) {
        const std::uint64_t value = carried.at(uploaded[t][i].get());
        // Lower values are allowed as well as equal ones, because another thread's submission may
        // already have carried this thread's uploads.
        if (i <= w) {
          EXPECT_LE(value, wait) << "upload " << i << " of thread " << t << " is not seen by work " << w;
        } else {
          // A later upload is recorded after on_submit has returned, so only a DMA submission with
          // a higher value can carry it. An equal value would mean that the work waits for more
          // than it needs.
          EXPECT_GT(value, wait) << "work " << w << " of thread " << t << " waits for later upload " << i;
        }
      }
    }
  }
}

// The submitting path holds only the last-upload-fence lock while the DMA
// queue submits, so an upload made meanwhile finishes at once (an upload taking
// that lock, or a submission keeping the pending-upload lock, would deadlock
// here) and goes to the next submission. The probe runs outside the fake
// queue's own lock; a real DMA queue would make it wait for that lock, never
// for the uploader's.
TEST(ResourceUploader, UploadDuringADmaSubmissionGoesToTheNextOne) {
  UploaderRig rig;
  const auto first = std::make_shared<FakeBuffer>("first", 4, BufferCreateDesc{});
  const auto second = std::make_shared<FakeBuffer>("second", 4, BufferCreateDesc{});
  rig.uploader->upload_buffer(staging_buffer(4), first);
  // The upload runs on a second thread because the submitting thread is still inside on_submit
  // with the uploader's lock held. The join keeps that submission open until the upload is done,
  // so a shared lock would show as a hang.
  rig.dma->during_next_submit = [&] {
    std::thread([&] { rig.uploader->upload_buffer(staging_buffer(4), second); }).join();
  };

  EXPECT_EQ(rig.uploader->on_submit()->second, 1u);
  // The hook ran only once, so this submission carries `second` alone.
  EXPECT_EQ(rig.uploader->on_submit()->second, 2u);
  EXPECT_EQ(carrying_values(*rig.dma), (std::map<const Buffer*, std::uint64_t>{{first.get(), 1}, {second.get(), 2}}));
}

struct FenceFault {
  const char* name;
  // Gives the signal for submission n of the rig's queue; the faults start at n = 2, so that the
  // first submission sets what the second is checked against.
  std::function<FakeDmaQueue::Signal(const FakeDmaQueue&, std::uint64_t n)> signal;
  // EXPECT_DEATH reads this as a regular expression, hence the escaped parentheses in the second
  // message.
  const char* message;
};

TEST(ResourceUploaderDeathTest, FenceOfASecondUploadSubmissionIsChecked) {
  const auto other_fence = std::make_shared<UploadFence>();
  const FenceFault faults[] = {
      {"another fence object",
       [&](const FakeDmaQueue& dma, std::uint64_t n) {
         return FakeDmaQueue::Signal{n == 1 ? dma.fence() : other_fence, n};
       },
       "upload submits must complete on the same DMA-queue fence"},
      {"a lower value",
       [](const FakeDmaQueue& dma, std::uint64_t n) { return FakeDmaQueue::Signal{dma.fence(), n == 1 ? 5u : 3u}; },
       "upload fence value must not go backwards \\(5 -> 3\\)"},
  };
  for (const FenceFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // A new rig for each fault, so the uploader remembers no fence or value from the case before.
    UploaderRig rig;
    rig.dma->scripted_signal = [&](std::uint64_t n) { return fault.signal(*rig.dma, n); };
    rig.uploader->upload_buffer(staging_buffer(4), std::make_shared<FakeBuffer>("a", 4, BufferCreateDesc{}));
    // This succeeds and stores the first fence and value, for example 5, which the next submission
    // is compared with.
    rig.uploader->on_submit();
    rig.uploader->upload_buffer(staging_buffer(4), std::make_shared<FakeBuffer>("b", 4, BufferCreateDesc{}));
    // The statement dies in a child process, so in the parent the second upload stays pending and
    // is released with the rig.
    EXPECT_DEATH(rig.uploader->on_submit(), fault.message);
  }

  // The same value again is no fault: the DMA queue may not have advanced.
  UploaderRig rig;
  rig.dma->scripted_signal = [&](std::uint64_t) { return FakeDmaQueue::Signal{rig.dma->fence(), 5}; };
  for (int i = 0; i < 2; ++i) {
    rig.uploader->upload_buffer(staging_buffer(4), std::make_shared<FakeBuffer>("c", 4, BufferCreateDesc{}));
    // The second pass signals 5 after 5: the value may stay equal, it just must not fall.
    EXPECT_EQ(rig.uploader->on_submit()->second, 5u);
  }
}

TEST(ResourceUploader, DeviceTeardownReleasesUnsubmittedCopiesWithoutSubmittingThem) {
  auto device = std::make_unique<UploadingDevice>();
  // Held beyond the device so that its submissions and reference count can be read after the
  // teardown.
  const std::shared_ptr<FakeDmaQueue> dma = device->dma_queue();
  // The returned shared pointer is dropped at the end of this statement, which leaves the recorded
  // copy as the only owner of the destination.
  const std::weak_ptr<Buffer> destination =
      device->create_buffer_with_data("late", {MemoryLocation::GpuOnly}, bytes_of(1));
  ASSERT_FALSE(destination.expired()) << "the pending copy keeps its destination alive";

  device.reset();
  EXPECT_TRUE(destination.expired()) << "the pending command buffer was released with the uploader";
  EXPECT_EQ(dma->submission_count(), 0u);
  // The one reference left is the local `dma`.
  EXPECT_EQ(dma.use_count(), 1) << "the uploader released its DMA queue";
}

TEST(ResourceUploaderDeathTest, QueueOutlivingTheDeviceBreaksTheTeardown) {
  auto device = std::make_unique<UploadingDevice>();
  // The queue holds a clone of the uploader, so keeping the queue keeps a second strong reference
  // when the device destroys the uploader's final owner.
  const std::shared_ptr<Queue> graphics = device->graphics_queue();
  // Only the child process runs the reset. In the parent, `graphics` is declared after `device`
  // and so is released before it, and the ordinary teardown succeeds.
  EXPECT_DEATH(device.reset(),
               "`tavik_arc_final_owner::ArcFinalOwner<tavik_render_backend_api::ResourceUploader>` cannot be dropped "
               "as it has more than one strong reference");
}

#undef TAVIK_UPLOAD_FAKE_UNUSED

}  // namespace
