#pragma once
// For the composer's GPU tests: batches recorded as a frame records them,
// with lavapipe's buffers and compute passes, while the cluster builds that
// lavapipe lacks are only counted. Storage buffers start filled with 0xAB so
// that whatever a kernel leaves unwritten shows.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "batch_command_buffer.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_clas_composer::testing {

inline constexpr std::uint8_t kPoison = 0xAB;
inline constexpr std::uint32_t kPoisonWord = 0xABABABABu;

class SizedBuildInfo final : public api::ClusterAccelerationStructureBuildInfo {
 public:
  std::string debug_text() const override { return "SizedBuildInfo"; }
  api::ClasSizeRequirements build_sizes() const override { return {4096, 4096}; }
};

// Buffers from lavapipe, storage ones filled with 0xAB so that a record the
// kernel leaves unwritten shows; a cluster build info of fixed sizes, since
// lavapipe has no cluster acceleration structures.
class LavapipeBuffers final : public api::fakes::FakeDevice {
 public:
  explicit LavapipeBuffers(api::Device& device) : device_(device) {}
  std::shared_ptr<api::Buffer> create_buffer(std::string_view name, std::uint64_t size,
                                             const api::BufferCreateDesc& desc) override {
    if (desc.usage != api::BufferUsage::Storage || desc.location != api::MemoryLocation::GpuOnly) {
      return device_.create_buffer(name, size, desc);
    }
    const std::vector<std::byte> poison(size, std::byte{kPoison});
    return device_.create_buffer_with_data(name, desc, poison);
  }
  std::shared_ptr<api::Buffer> create_buffer_with_data(std::string_view name, const api::BufferCreateDesc& desc,
                                                       std::span<const std::byte> bytes) override {
    return device_.create_buffer_with_data(name, desc, bytes);
  }
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> create_cluster_triangle_build_info(
      api::BuildFlags, const std::vector<api::ClusterInput>&) override {
    return std::make_shared<SizedBuildInfo>();
  }

 private:
  api::Device& device_;
};

// Passes compute and copy work to lavapipe's command buffer and counts the cluster builds.
class ComputeOnly final : public testing::BatchCommandBuffer {
 public:
  explicit ComputeOnly(api::CommandBuffer& real) : real_(real) {}
  std::size_t builds = 0;
  std::string debug_text() const override { return "ComputeOnly"; }
  std::unique_ptr<api::ComputeCommandEncoder> begin_compute() override { return real_.begin_compute(); }
  void end_compute(std::unique_ptr<api::ComputeCommandEncoder> encoder) override {
    real_.end_compute(std::move(encoder));
  }
  void end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) override {
    encoder->mark_submitted();
    for (const auto& packet : encoder->packets()) {
      builds += std::holds_alternative<api::acceleration_structure_packet::BuildClusterAccelerationStructures>(packet);
    }
  }
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override { return real_.begin_dma(); }
  void end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) override { real_.end_dma(std::move(encoder)); }
  api::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte> bytes) override {
    return real_.allocate_descriptor_data(bytes);
  }

 private:
  api::CommandBuffer& real_;
};

}  // namespace tavik_clas_composer::testing
