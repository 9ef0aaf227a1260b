#pragma once
// GPU objects and a command buffer for tests of recording: objects carry the
// names, sizes and handles a test gives them; the command buffer hands out
// encoders and, when one is ended, "replays" it into a log of packet names and
// the constant words each draw or dispatch would pass to its shaders.

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/command_encoders.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_render_backend_api::fakes {

// The `#op` turns the argument into text, so the panic message names the method that was called.
// Methods with a return type use this as their whole body, so it must not return. The macro is
// undefined again at the end of the header to keep it from leaking into tests.
#define TAVIK_RECORDING_UNUSED(op) TAVIK_PANIC("recording fakes: {} is not used by these tests", #op)

// Has a size but no memory behind it: readbacks give nullopt, mapped spans are empty and the GPU
// address is 0. Code under test may pass it around and compare handles, but cannot read or write
// contents through it.
class HandleBuffer final : public Buffer {
 public:
  HandleBuffer(std::string name, std::uint64_t size, RenderResourceHandle handle = {})
      : name_(std::move(name)), size_(size), handle_(handle) {}
  std::string debug_text() const override { return "HandleBuffer " + name_; }
  RenderResourceHandle render_handle() const override { return handle_; }
  std::string_view name() const override { return name_; }
  void set_readback_sync_point(const std::shared_ptr<Fence>&) override {
    TAVIK_RECORDING_UNUSED(set_readback_sync_point);
  }
  std::optional<std::span<const std::byte>> readback_contents() const override { return std::nullopt; }
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override { return std::nullopt; }
  void set_debug_name(std::string_view) override {}
  // Always a default desc that does not reflect the constructor's size; `size_in_bytes` is what
  // reports that.
  BufferCreateDesc desc() const override { return {}; }
  std::uint64_t size_in_bytes() const override { return size_; }
  std::span<std::byte> mapped_contents() override { return {}; }
  std::span<std::byte> mapped_contents_unchecked() override { return {}; }
  std::uint64_t gpu_va() const override { return 0; }

 private:
  std::string name_;
  std::uint64_t size_;
  RenderResourceHandle handle_;
};

// Its views' handles are derived from the main handle so tests can tell them
// apart: mip m is index + 100 + m, castable format i is index + 200 + i.
class HandleTexture final : public Texture {
 public:
  HandleTexture(std::string name, TextureCreateDesc desc, RenderResourceHandle handle = {})
      : name_(std::move(name)), desc_(std::move(desc)), handle_(handle) {}
  std::string debug_text() const override { return "HandleTexture " + name_; }
  RenderResourceHandle render_handle() const override { return handle_; }
  std::string_view name() const override { return name_; }
  void set_debug_name(std::string_view) override {}
  const TextureCreateDesc& desc() const override { return desc_; }
  // With main index 5 and 4 mip levels, mip 2 gives 107 and mip 4 panics. Textures with
  // neighbouring indices can share view handles: index 5 at mip 1 and index 6 at mip 0 both give
  // 106, so a test that compares views of several textures should space their indices apart.
  RenderResourceHandle mip_render_handle(std::uint32_t mip_level) const override {
    if (mip_level >= desc_.mip_levels) tavik_foundation::panic_index_out_of_bounds(mip_level, desc_.mip_levels);
    return handle_.with_index(handle_.index() + 100 + mip_level);
  }
  // The offset is the position `castable_format_index` finds for the format in the desc, not the
  // format's own value. At main index 5, position 1 gives 206.
  RenderResourceHandle castable_format_render_handle(TextureFormat format) const override {
    const std::size_t i = castable_format_index(desc_, format);
    return handle_.with_index(handle_.index() + 200 + static_cast<std::uint32_t>(i));
  }
  RenderResourceHandle view_render_handle(std::uint32_t) const override { TAVIK_RECORDING_UNUSED(view_render_handle); }
  std::optional<std::uint64_t> shared_handle() const override { return std::nullopt; }
  // Returns a reference to the member, so it is valid only while the texture lives.
  const std::string& name_record() const override { return name_; }

 private:
  std::string name_;
  TextureCreateDesc desc_;
  RenderResourceHandle handle_;
};

class NamedPipeline final : public Pipeline {
 public:
  explicit NamedPipeline(std::string name) : name_(std::move(name)) {}
  std::string debug_text() const override { return "NamedPipeline " + name_; }
  std::string_view name() const override { return name_; }
  const WorkGraphData& work_graph_data() const override { TAVIK_RECORDING_UNUSED(work_graph_data); }

 private:
  std::string name_;
};

class CountedQueryPool final : public QueryPool {
 public:
  explicit CountedQueryPool(std::uint32_t count) : count_(count) {}
  std::string debug_text() const override { return "CountedQueryPool"; }
  std::optional<std::vector<std::uint64_t>> read_timestamps(const Queue&, const Buffer&, std::uint64_t,
                                                            std::optional<QueryRange>) const override {
    TAVIK_RECORDING_UNUSED(read_timestamps);
  }
  std::uint32_t query_count() const override { return count_; }

 private:
  std::uint32_t count_;
};

// A command buffer whose end operations write what they replay into `replayed`:
// one line per packet, "<PacketName>" or, for packets that bind constants,
// "<PacketName> [w0 w1 ... w6]".
class ReplayLogCommandBuffer final : public CommandBuffer {
 public:
  std::vector<std::string> replayed;
  // Every byte image handed to `allocate_descriptor_data`, in order.
  std::vector<std::vector<std::byte>> descriptor_data;

  std::string debug_text() const override { return "ReplayLogCommandBuffer"; }

  std::unique_ptr<RenderCommandEncoder> begin_render(const RenderPassBeginInfo& info) override {
    return std::make_unique<RenderCommandEncoder>(info);
  }
  // The encoder is taken by value, so it is destroyed once its packets are in the log.
  void end_render(std::unique_ptr<RenderCommandEncoder> encoder) override { replay(*encoder); }
  // The flag passed to the constructor is the only difference between the serial and parallel
  // variants, here and for raytracing.
  std::unique_ptr<ComputeCommandEncoder> begin_compute() override {
    return std::make_unique<ComputeCommandEncoder>(false);
  }
  std::unique_ptr<ComputeCommandEncoder> begin_parallel_compute() override {
    return std::make_unique<ComputeCommandEncoder>(true);
  }
  void end_compute(std::unique_ptr<ComputeCommandEncoder> encoder) override { replay(*encoder); }
  std::unique_ptr<DmaCommandEncoder> begin_dma() override { return std::make_unique<DmaCommandEncoder>(); }
  std::unique_ptr<DmaCommandEncoder> begin_parallel_dma(const ParallelDmaDesc& desc) override {
    return std::make_unique<DmaCommandEncoder>(desc);
  }
  void end_dma(std::unique_ptr<DmaCommandEncoder> encoder) override { replay(*encoder); }
  std::unique_ptr<AccelerationStructureCommandEncoder> begin_acceleration_structure() override {
    return std::make_unique<AccelerationStructureCommandEncoder>();
  }
  void end_acceleration_structure(std::unique_ptr<AccelerationStructureCommandEncoder> encoder) override {
    replay(*encoder);
  }
  std::unique_ptr<RaytraceCommandEncoder> begin_raytrace() override {
    return std::make_unique<RaytraceCommandEncoder>(false);
  }
  std::unique_ptr<RaytraceCommandEncoder> begin_parallel_raytrace() override {
    return std::make_unique<RaytraceCommandEncoder>(true);
  }
  void end_raytrace(std::unique_ptr<RaytraceCommandEncoder> encoder) override { replay(*encoder); }

  // Copies the bytes, so the caller's span may end after the call. The index is computed after the
  // append, so the first call returns 9001 and the second 9002; index minus 9001 is the position
  // in `descriptor_data`.
  RenderResourceHandle allocate_descriptor_data(std::span<const std::byte> bytes) override {
    descriptor_data.emplace_back(bytes.begin(), bytes.end());
    return RenderResourceHandle::make(0, RenderResourceTag::Buffer,
                                      9000 + static_cast<std::uint32_t>(descriptor_data.size()), AccessType::ReadOnly);
  }

  // Video encoders have their own command buffer; tests end them here.
  void end_video(std::unique_ptr<VideoCommandEncoder> encoder) { replay(*encoder); }

 private:
  // A template because the encoders have different packet variants; each needs only
  // `mark_submitted`, `packets` and a `packet_name` overload for its packets.
  template <typename Encoder>
  void replay(Encoder& encoder) {
    encoder.mark_submitted();
    for (const auto& packet : encoder.packets()) {
      std::string line(packet_name(packet));
      std::visit(
          [&](const auto& record) {
            // Chosen at compile time for each packet type. A record must have both members to get
            // the bracketed words; one with neither or just one is logged by name alone.
            if constexpr (requires {
                            record.push_constants;
                            record.descriptor_set;
                          }) {
              // `fmt::join` only refers to the words, so it has to be formatted within this same
              // expression, while the result of `replay_constants` is still alive.
              line += fmt::format(" [{}]",
                                  fmt::join(replay_constants(record.descriptor_set.get(), record.push_constants), " "));
            }
          },
          packet);
      replayed.push_back(std::move(line));
    }
  }
};

#undef TAVIK_RECORDING_UNUSED

}  // namespace tavik_render_backend_api::fakes
