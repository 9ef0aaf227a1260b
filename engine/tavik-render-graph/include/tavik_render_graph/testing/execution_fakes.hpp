/*
 * Turns recording and submission into lists of strings that a test can compare, with no GPU work
 * behind them. The queue gives each command buffer a pointer to its own log, so lines from several
 * command buffers and the submissions between them land in one list in call order. The text for an
 * encoder's packets is made when the encoder is ended, not as packets are added. The device
 * supplies the objects around that recording, and its dispatcher writes to a separate log which
 * the test has to provide.
 */
#pragma once
// Fakes for recording and execution tests: a command buffer that logs every
// begin and end with the packets of the ended encoder, a device that makes
// render passes and answers a chosen vendor, and a queue that hands out such
// command buffers and logs what is submitted.

#include <tavik_render_backend_api/command_encoders.hpp>
#include <tavik_render_backend_api/queue.hpp>
#include <tavik_render_backend_api/shader_dispatcher.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <string>
#include <vector>

#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_render_graph::testing {

// Keeps the description and name it was created with in public fields, so a test can read back
// what a render pass was asked to be.
class NamedRenderPass final : public backend::RenderPass {
 public:
  NamedRenderPass(backend::RenderPassCreateDesc desc, std::string name)
      : desc(std::move(desc)), name(std::move(name)) {}
  std::string debug_text() const override { return "NamedRenderPass " + name; }
  backend::RenderPassCreateDesc desc;
  std::string name;
};

// A pipeline with only a name and a banding flag. Asking it for work graph data panics, so it
// can't stand in where a work graph pipeline is expected.
class TestPipeline final : public backend::Pipeline {
 public:
  explicit TestPipeline(std::string name, bool in_bands = false) : name_(std::move(name)), in_bands_(in_bands) {}
  std::string debug_text() const override { return "TestPipeline " + name_; }
  std::string_view name() const override { return name_; }
  const backend::WorkGraphData& work_graph_data() const override { tavik_panic("not a work graph"); }
  bool dispatches_in_bands() const override { return in_bands_; }

 private:
  std::string name_;
  bool in_bands_ = false;
};

// Every operation as one line: "begin compute (parallel)", "end dma: Fill CopyBufferToBuffer", ...
class LoggingCommandBuffer final : public backend::CommandBuffer {
 public:
  // With no `shared_log` the lines go to `own_log`, and `log` then points into this object, which
  // must stay at its address. A shared log has to outlive the command buffer.
  explicit LoggingCommandBuffer(std::vector<std::string>* shared_log = nullptr)
      : log(shared_log ? shared_log : &own_log) {}
  std::vector<std::string> own_log;
  std::vector<std::string>* log;
  // Ended encoders are kept so that a test can look into their packets after the fact. That holds
  // for render, acceleration structure and compute; DMA and raytrace encoders are destroyed when
  // their end call returns, leaving only their log line.
  std::vector<std::unique_ptr<backend::RenderCommandEncoder>> ended_render;
  std::vector<std::unique_ptr<backend::AccelerationStructureCommandEncoder>> ended_acceleration_structure;
  std::vector<std::unique_ptr<backend::ComputeCommandEncoder>> ended_compute;

  std::string debug_text() const override { return "LoggingCommandBuffer"; }
  std::unique_ptr<backend::RenderCommandEncoder> begin_render(const backend::RenderPassBeginInfo& info) override {
    log->push_back("begin render " + info.name);
    return std::make_unique<backend::RenderCommandEncoder>(info);
  }
  void end_render(std::unique_ptr<backend::RenderCommandEncoder> encoder) override {
    // The line is built before the encoder is moved into the list, since the pointer is null after
    // the move.
    log->push_back(line("end render " + encoder->render_pass_begin_info().name, *encoder));
    ended_render.push_back(std::move(encoder));
  }
  std::unique_ptr<backend::ComputeCommandEncoder> begin_compute() override {
    log->push_back("begin compute");
    return std::make_unique<backend::ComputeCommandEncoder>(false);
  }
  std::unique_ptr<backend::ComputeCommandEncoder> begin_parallel_compute() override {
    log->push_back("begin compute (parallel)");
    return std::make_unique<backend::ComputeCommandEncoder>(true);
  }
  void end_compute(std::unique_ptr<backend::ComputeCommandEncoder> encoder) override {
    log->push_back(line("end compute", *encoder));
    ended_compute.push_back(std::move(encoder));
  }
  std::unique_ptr<backend::DmaCommandEncoder> begin_dma() override {
    log->push_back("begin dma");
    return std::make_unique<backend::DmaCommandEncoder>();
  }
  std::unique_ptr<backend::DmaCommandEncoder> begin_parallel_dma(const backend::ParallelDmaDesc& desc) override {
    return std::make_unique<backend::DmaCommandEncoder>(desc);
  }
  void end_dma(std::unique_ptr<backend::DmaCommandEncoder> encoder) override {
    log->push_back(line("end dma", *encoder));
  }
  std::unique_ptr<backend::AccelerationStructureCommandEncoder> begin_acceleration_structure() override {
    log->push_back("begin acceleration structure");
    return std::make_unique<backend::AccelerationStructureCommandEncoder>();
  }
  void end_acceleration_structure(std::unique_ptr<backend::AccelerationStructureCommandEncoder> encoder) override {
    log->push_back(line("end acceleration structure", *encoder));
    ended_acceleration_structure.push_back(std::move(encoder));
  }
  std::unique_ptr<backend::RaytraceCommandEncoder> begin_raytrace() override {
    log->push_back("begin raytrace");
    return std::make_unique<backend::RaytraceCommandEncoder>(false);
  }
  std::unique_ptr<backend::RaytraceCommandEncoder> begin_parallel_raytrace() override {
    log->push_back("begin raytrace (parallel)");
    return std::make_unique<backend::RaytraceCommandEncoder>(true);
  }
  void end_raytrace(std::unique_ptr<backend::RaytraceCommandEncoder> encoder) override {
    log->push_back(line("end raytrace", *encoder));
  }
  // Copies the bytes, so the caller's span need not outlive the call. The handle's index is the
  // count after the insertion: the first call gives index 1 for the bytes at `descriptor_data[0]`,
  // the second 2 for those at `[1]`. The count is per command buffer, so two command buffers both
  // start at 1.
  backend::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte> bytes) override {
    descriptor_data.emplace_back(bytes.begin(), bytes.end());
    return backend::RenderResourceHandle::make(0, backend::RenderResourceTag::Buffer,
                                               static_cast<std::uint32_t>(descriptor_data.size()),
                                               backend::AccessType::ReadOnly);
  }
  std::vector<std::vector<std::byte>> descriptor_data;

 private:
  // Shared by the end calls: marks the encoder as submitted, then joins its packet names with
  // spaces after the head. Two packets give "end dma: Fill CopyBufferToBuffer"; an encoder without
  // packets gives the bare head "end dma", with no colon.
  template <class Encoder>
  static std::string line(std::string head, Encoder& encoder) {
    encoder.mark_submitted();
    std::vector<std::string> names;
    for (const auto& packet : encoder.packets()) names.emplace_back(backend::packet_name(packet));
    return names.empty() ? head : fmt::format("{}: {}", head, fmt::join(names, " "));
  }
};

class LoggingDispatcher final : public backend::ShaderDispatcher {
 public:
  explicit LoggingDispatcher(std::vector<std::string>* log) : log_(log) {}
  std::string debug_text() const override { return "ShaderDispatcher"; }
  // Logs the pass name, the number of pipelines (as "blocks") and the stencil reference. The draws
  // themselves are not looked at, so a test can't tell from this line how many there were.
  void dispatch_draws(backend::CommandBuffer&, const backend::RenderPassBeginInfo& info,
                      std::span<const std::shared_ptr<backend::Pipeline>> pipelines, std::uint32_t stencil_reference,
                      std::span<const std::vector<backend::IndexedDraw>>) override {
    log_->push_back(
        fmt::format("dispatch draws {} ({} blocks, stencil {})", info.name, pipelines.size(), stencil_reference));
  }

 private:
  std::vector<std::string>* log_;
};

class ExecutionDevice : public TestDevice {
 public:
  backend::Vendor vendor = backend::Vendor::named(backend::Vendor::Kind::LLVMpipe);
  // Must be set before a dispatcher from this device dispatches draws, as the dispatcher writes
  // through it unchecked. The pointer is copied when the dispatcher is made, so setting it later
  // does not reach dispatchers that already exist.
  std::vector<std::string>* dispatch_log = nullptr;

  backend::DriverInfo driver_info() const override {
    backend::DriverInfo info;
    info.vendor = vendor;
    return info;
  }
  std::shared_ptr<backend::RenderPass> create_render_pass(const backend::RenderPassCreateDesc& desc,
                                                          std::string_view name) override {
    return std::make_shared<NamedRenderPass>(desc, std::string(name));
  }
  std::unique_ptr<backend::ShaderDispatcher> shader_dispatcher() override {
    return std::make_unique<LoggingDispatcher>(dispatch_log);
  }
  // A table's buffer is listed among the created buffers as "Shader binding table <name>".
  backend::ShaderBindingTable create_shader_binding_table(std::string_view name, const backend::Pipeline&,
                                                          const backend::ShaderBindingTableRecords&) override {
    // The buffer is 64 bytes whatever records are passed, and the pipeline and records are
    // ignored. Going through `create_buffer` is what puts it on the device's list.
    return {create_buffer(fmt::format("Shader binding table {}", name), 64,
                          {backend::MemoryLocation::GpuOnly, backend::BufferUsage::ShaderBindingTable}),
            {}};
  }
};

// Hands out logging command buffers that share one log; a submission logs its
// command buffers' numbers and completes the signalled fences at once.
class LoggingQueue final : public backend::Queue {
 public:
  // Command buffers hold a pointer to this log, so the queue must outlive them and stay where it
  // is.
  std::vector<std::string> log;
  // One entry per submission, at the same index as in `tokens`: after cb1 and cb2 are submitted
  // together, the entry is {"cb1", "cb2"}.
  std::vector<std::vector<std::string>> submissions;
  std::vector<std::shared_ptr<const backend::FrameToken>> tokens;  // of each submission
  // Returned by every submit, but its value moves only if the test sets it or passes this fence
  // among the signalled ones.
  std::shared_ptr<TestFence> queue_fence = std::make_shared<TestFence>();

  std::unique_ptr<backend::CommandBuffer> create_command_buffer() override {
    auto command_buffer = std::make_unique<LoggingCommandBuffer>(&log);
    // The counter is raised here and read again on the next line, so the first command buffer is
    // logged as 1 and named "cb1".
    log.push_back(fmt::format("create command buffer {}", ++created_));
    names_[command_buffer.get()] = fmt::format("cb{}", created_);
    return command_buffer;
  }
  std::shared_ptr<backend::Fence> submit(std::vector<std::unique_ptr<backend::CommandBuffer>> command_buffers,
                                         const backend::SubmitDesc& desc) override {
    std::vector<std::string> names;
    for (const auto& command_buffer : command_buffers) {
      // A command buffer that this queue did not create has no number and appears by its debug
      // text instead.
      auto it = names_.find(command_buffer.get());
      names.push_back(it == names_.end() ? command_buffer->debug_text() : it->second);
    }
    // Logged before the names are moved into `submissions`, which leaves `names` without its
    // contents.
    log.push_back(fmt::format("submit {}", fmt::join(names, " ")));
    submissions.push_back(std::move(names));
    tokens.push_back(desc.frame_token);
    // The cast is unchecked, so every signalled fence must be a `TestFence`. The value is assigned
    // as given, without comparing it to the one already reached.
    for (const auto& [fence, value] : desc.signal_fences) std::static_pointer_cast<TestFence>(fence)->completed = value;
    return queue_fence;
  }
  std::optional<std::vector<backend::CommandBufferProfilingResult>> take_profiling_results(
      const std::shared_ptr<const backend::FrameToken>&, const std::shared_ptr<backend::ScopeNameInterner>&) override {
    return std::nullopt;
  }
  std::optional<std::uint64_t> calibrated_timestamp() override { return std::nullopt; }

 private:
  int created_ = 0;
  // Keyed by address and never erased. Submitted command buffers are destroyed when submit
  // returns, so a new one may get an old address; creating it overwrites the entry with its own
  // number.
  std::map<const backend::CommandBuffer*, std::string> names_;
};

}  // namespace tavik_render_graph::testing
