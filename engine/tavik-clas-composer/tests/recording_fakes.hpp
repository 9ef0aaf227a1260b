/*
 * Stands in for the GPU device and command buffer so that a test can check recorded work as plain
 * strings. The code under test creates named buffers on the device and passes them to encoders;
 * when an encoder is handed back, the command buffer walks its packets and writes log lines using
 * those names. Sizes follow fixed formulas, so expected values can be worked out by hand. The
 * device's lists and the log only grow, so a test that checks one step at a time has to clear them
 * in between.
 */
#pragma once
// For the composer's recording tests: a device that answers cluster and
// micromap build-size queries and logs them, pipelines known only by name,
// and a command buffer that logs each dispatch (pipeline, groups, constants,
// bound buffers with "rw" for writable ones), each cluster build and each
// micromap build.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <string>
#include <vector>

#include "batch_command_buffer.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/opacity_micromap.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_shader_database/testing/named_pipelines.hpp"

namespace tavik_clas_composer::testing {

namespace fakes = api::fakes;

// Hands back the sizes it was given; the device has already worked them out when it creates this.
class SizedBuildInfo final : public api::ClusterAccelerationStructureBuildInfo {
 public:
  explicit SizedBuildInfo(api::ClasSizeRequirements sizes) : sizes_(sizes) {}
  std::string debug_text() const override { return "SizedBuildInfo"; }
  api::ClasSizeRequirements build_sizes() const override { return sizes_; }

 private:
  api::ClasSizeRequirements sizes_;
};

// A missing buffer reads "null" in a log line, so a test can also check that an optional buffer
// was left out.
inline std::string name_of(const std::shared_ptr<api::Buffer>& buffer) {
  return buffer ? std::string(buffer->name()) : "null";
}

// A buffer at a chosen GPU address; a read-back one's contents become
// available when the test says the GPU has reached its sync point.
class TestBuffer final : public api::Buffer {
 public:
  // The size wins over the contents: shorter contents are padded with zero bytes and longer ones
  // cut off. Without contents the buffer is all zeros.
  TestBuffer(std::string name, std::uint64_t size, api::BufferCreateDesc desc, std::uint64_t address = 0,
             std::vector<std::byte> contents = {})
      : name_(std::move(name)), desc_(desc), bytes_(std::move(contents)), address_(address) {
    bytes_.resize(size);
  }
  // Lets a test write what the GPU would have produced. Resizing it changes the buffer's reported
  // size and invalidates spans handed out earlier.
  std::vector<std::byte>& bytes() { return bytes_; }
  bool available = false;            // whether the GPU has reached the read-back's sync point
  std::uint32_t bindless_index = 0;  // 0: no bindless handle
  std::string debug_text() const override { return name_; }
  // Index 0 gives a default handle, which is why the device counts its bindless indices from 1.
  api::RenderResourceHandle render_handle() const override {
    if (bindless_index == 0) return {};
    return api::RenderResourceHandle::make(0, api::RenderResourceTag::Buffer, bindless_index,
                                           api::AccessType::ReadOnly);
  }
  std::string_view name() const override { return name_; }
  // The fence is ignored; `available` alone decides when the contents can be read.
  void set_readback_sync_point(const std::shared_ptr<api::Fence>&) override {}
  // The span points into the buffer's own storage, so it is valid only while the buffer lives and
  // its bytes are not resized. No value means the GPU is not there yet, which differs from an
  // empty span for a zero-sized buffer.
  std::optional<std::span<const std::byte>> readback_contents() const override {
    if (!available) return std::nullopt;
    return std::span<const std::byte>(bytes_);
  }
  // Still waits for `available`, so code that reads too early gets nothing through this call
  // either.
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override { return readback_contents(); }
  void set_debug_name(std::string_view) override {}
  api::BufferCreateDesc desc() const override { return desc_; }
  std::uint64_t size_in_bytes() const override { return bytes_.size(); }
  // Works for any memory location, which lets a test look into buffers that a real GPU would not
  // map.
  std::span<std::byte> mapped_contents() override { return bytes_; }
  std::span<std::byte> mapped_contents_unchecked() override { return bytes_; }
  std::uint64_t gpu_va() const override { return address_; }

 private:
  std::string name_;
  api::BufferCreateDesc desc_;
  std::vector<std::byte> bytes_;
  std::uint64_t address_;
};

// Shares ownership of its backing buffer. The public name is what the command buffer prints for a
// micromap build, after casting back to this type.
class NamedMicromapArray final : public api::OpacityMicromapArray {
 public:
  NamedMicromapArray(std::string name, std::shared_ptr<api::Buffer> buffer)
      : name(std::move(name)), buffer(std::move(buffer)) {}
  std::string debug_text() const override { return name; }
  void set_debug_name(std::string_view) override {}
  std::string name;
  std::shared_ptr<api::Buffer> buffer;
};

class SizedMicromapBuildInfo final : public api::OpacityMicromapBuildInfo {
 public:
  explicit SizedMicromapBuildInfo(api::AccelerationStructureSizeInfo sizes) : sizes_(sizes) {}
  std::string debug_text() const override { return "SizedMicromapBuildInfo"; }
  api::AccelerationStructureSizeInfo build_sizes() const override { return sizes_; }

 private:
  api::AccelerationStructureSizeInfo sizes_;
};

// Answers a cluster build-size query with 1000 bytes of structure and 24 of
// scratch per cluster, and a micromap one with 256 bytes of array and 64 of
// scratch per micromap, and logs both queries. Every buffer it creates is
// kept in creation order, read-back ones in `readbacks` rather than
// `created`. With `next_address` set, buffers get consecutive addresses
// 0x10000 apart from it and bindless handles; otherwise they lie at 0
// without handles. Opacity micromaps are
// supported once `capabilities_record` says so.
class ClusterDevice final : public fakes::FakeDevice {
 public:
  // One line per query in call order; an unchanged list shows that no build sizes were asked for.
  std::vector<std::string> queries;
  std::vector<std::shared_ptr<TestBuffer>> created;
  std::vector<std::shared_ptr<TestBuffer>> readbacks;
  // Zero is the off switch for both addresses and handles. Set it before the first buffer is
  // created, since buffers that already exist keep what they got.
  std::uint64_t next_address = 0;
  api::DeviceCapabilities capabilities_record;

  // Returned by reference, so a change the test makes to the record is seen by the next caller.
  const api::DeviceCapabilities& capabilities() const override { return capabilities_record; }
  std::shared_ptr<api::Buffer> create_buffer(std::string_view name, std::uint64_t size,
                                             const api::BufferCreateDesc& desc) override {
    auto buffer = std::make_shared<TestBuffer>(std::string(name), size, desc, take_address());
    // Taken before the buffer is added, hence the + 1: the third entry of `created` gets index 3.
    // The function below counts after adding and arrives at the same number without it.
    buffer->bindless_index = next_address != 0 ? static_cast<std::uint32_t>(created.size() + 1) : 0;
    (desc.location == api::MemoryLocation::GpuToCpu ? readbacks : created).push_back(buffer);
    return buffer;
  }
  std::shared_ptr<api::Buffer> create_buffer_with_data(std::string_view name, const api::BufferCreateDesc& desc,
                                                       std::span<const std::byte> bytes) override {
    // The bytes are copied, so the caller's data need not outlive the call. Buffers made here go
    // to `created` whatever their memory location.
    created.push_back(std::make_shared<TestBuffer>(std::string(name), bytes.size(), desc, take_address(),
                                                   std::vector<std::byte>(bytes.begin(), bytes.end())));
    created.back()->bindless_index = next_address != 0 ? static_cast<std::uint32_t>(created.size()) : 0;
    return created.back();
  }
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> create_cluster_triangle_build_info(
      api::BuildFlags flags, const std::vector<api::ClusterInput>& inputs) override {
    // The totals go only into the query text; the sizes below depend on the number of clusters
    // alone.
    std::uint64_t vertices = 0, indices = 0;
    for (const api::ClusterInput& input : inputs) {
      vertices += input.vertex_count;
      indices += input.index_count;
    }
    queries.push_back(fmt::format("flags={} clusters={} vertices={} indices={}",
                                  tavik_render_backend_api_types::flags_text(flags), inputs.size(), vertices, indices));
    const std::uint64_t n = inputs.size();
    // 200 clusters give 200000 bytes of structure and 4800 of scratch. No inputs give zero for
    // both.
    return std::make_shared<SizedBuildInfo>(api::ClasSizeRequirements{n * 1000, n * 24});
  }
  std::shared_ptr<api::OpacityMicromapBuildInfo> create_opacity_micromap_build_info(
      api::BuildFlags flags, const api::OpacityMicromapInputDesc& input) override {
    // Micromaps are counted over the histogram's entries, not by the number of entries: counts of
    // 3 and 5 make 8 micromaps, so 2048 bytes of array and 512 of scratch.
    std::uint64_t micromaps = 0;
    for (const api::OpacityMicromapHistogramEntry& entry : input.histogram_entries) micromaps += entry.count;
    queries.push_back(fmt::format("micromaps flags={} count={} data={} descs={}",
                                  tavik_render_backend_api_types::flags_text(flags), micromaps,
                                  name_of(input.input_buffer), name_of(input.per_omm_descs_buffer)));
    return std::make_shared<SizedMicromapBuildInfo>(
        api::AccelerationStructureSizeInfo{.acceleration_structure_size_in_bytes = micromaps * 256,
                                           .scratch_size_in_bytes = micromaps * 64,
                                           .refit_scratch_size_in_bytes = 0});
  }
  std::shared_ptr<api::OpacityMicromapArray> create_opacity_micromap_array(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override {
    return std::make_shared<NamedMicromapArray>(std::string(name), std::move(buffer));
  }

 private:
  // Returns the address before advancing: starting from 0x10000, the first buffer gets 0x10000 and
  // the second 0x20000. The step does not depend on the size, so ranges stay apart only for
  // buffers of up to 0x10000 bytes.
  std::uint64_t take_address() {
    const std::uint64_t address = next_address;
    if (next_address != 0) next_address += 0x10000;
    return address;
  }
};

using tavik_shader_database::testing::NamedPipelines;

// Logs each dispatch (pipeline, groups, constants, bound buffers with "rw"
// for writable ones), each cluster build (its request's buffers), and each
// copy and read-back registration.
class LogCommandBuffer final : public testing::BatchCommandBuffer {
 public:
  std::vector<std::string> log;
  std::string debug_text() const override { return "LogCommandBuffer"; }
  std::unique_ptr<api::ComputeCommandEncoder> begin_compute() override {
    return std::make_unique<api::ComputeCommandEncoder>(false);
  }
  // Nothing is logged while commands are being encoded; lines appear here, in packet order. The
  // encoder is owned by this call and ends with it, so pointers into its packets must not be kept.
  void end_compute(std::unique_ptr<api::ComputeCommandEncoder> encoder) override {
    encoder->mark_submitted();
    for (const auto& packet : encoder->packets()) {
      const auto* dispatch = std::get_if<api::compute_packet::Dispatch>(&packet);
      // Other packets are logged by name, so unexpected commands still make a comparison of the
      // whole log fail.
      if (dispatch == nullptr) {
        log.emplace_back(api::packet_name(packet));
        continue;
      }
      std::vector<std::string> bound;
      // `bindings` and `writable` run in parallel, index by index, and the log keeps the set's
      // order. A binding that is not a single buffer prints as "?". The dispatch must have a
      // descriptor set.
      const auto& bindings = dispatch->descriptor_set->bindings();
      for (std::size_t i = 0; i < bindings.size(); ++i) {
        const auto* buffer = std::get_if<std::shared_ptr<api::Buffer>>(&bindings[i]);
        bound.push_back((buffer ? name_of(*buffer) : "?") + (dispatch->descriptor_set->writable()[i] ? " rw" : ""));
      }
      // Needs at least four constants. Constant 0 is left out of the line, so a test of the log
      // does not notice when it changes.
      const auto constants = api::replay_constants(dispatch->descriptor_set.get(), dispatch->push_constants);
      log.push_back(fmt::format("dispatch {} groups=({},{},{}) constants=({},{},{}) bindings=[{}]",
                                dispatch->pipeline->name(), dispatch->x, dispatch->y, dispatch->z, constants[1],
                                constants[2], constants[3], fmt::join(bound, ", ")));
    }
  }
  void end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) override {
    encoder->mark_submitted();
    namespace as = api::acceleration_structure_packet;
    for (const auto& packet : encoder->packets()) {
      // A batch of micromap builds becomes one line naming its arrays in order, with the scratch
      // they share. An array of another type, or none, prints as "?".
      if (const auto* micromaps = std::get_if<as::BatchBuildOpacityMicromapArray>(&packet)) {
        std::vector<std::string> arrays;
        for (const api::OpacityMicromapArrayBuildRequest& r : micromaps->build_requests) {
          const auto* array = dynamic_cast<const NamedMicromapArray*>(r.omm.get());
          arrays.push_back(array ? array->name : "?");
        }
        log.push_back(
            fmt::format("build micromaps [{}] scratch={}", fmt::join(arrays, ", "), name_of(micromaps->scratch)));
        continue;
      }
      const auto* build = std::get_if<as::BuildClusterAccelerationStructures>(&packet);
      if (build == nullptr) {
        log.emplace_back(api::packet_name(packet));
        continue;
      }
      // One line per request, unlike micromaps: a packet with two requests gives two lines that
      // repeat the same scratch, and one without requests gives none.
      for (const api::ClasBuildRequest& r : build->requests) {
        log.push_back(fmt::format("build clusters={} mode={} implicit={} src={} count={} dst={} sizes={} scratch={}",
                                  r.cluster_count, api::name_of(r.op_mode), name_of(r.dst_implicit_data),
                                  name_of(r.src_infos), name_of(r.src_infos_count), name_of(r.dst_addresses_array),
                                  name_of(r.dst_sizes_array), name_of(build->scratch)));
      }
    }
  }
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override { return std::make_unique<api::DmaCommandEncoder>(); }
  void end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) override {
    encoder->mark_submitted();
    namespace dma = api::dma_packet;
    for (const auto& packet : encoder->packets()) {
      if (const auto* copy = std::get_if<dma::CopyBufferToBuffer>(&packet)) {
        // Only the names are logged, not offsets or sizes, so a test that cares about the copied
        // range has to check it in another way.
        log.push_back(fmt::format("copy {} -> {}", name_of(copy->src), name_of(copy->dst)));
      } else if (const auto* readback = std::get_if<dma::MarkBufferForReadback>(&packet)) {
        log.push_back(fmt::format("readback {}", name_of(readback->dst)));
      } else {
        log.emplace_back(api::packet_name(packet));
      }
    }
  }
  // The same handle for any data, and the bytes are not kept, so the log says nothing about what
  // was passed here.
  api::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte>) override {
    return api::RenderResourceHandle::make(0, api::RenderResourceTag::Buffer, 1, api::AccessType::ReadOnly);
  }
};

}  // namespace tavik_clas_composer::testing
