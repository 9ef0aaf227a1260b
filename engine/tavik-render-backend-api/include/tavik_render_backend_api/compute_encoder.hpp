#pragma once
// `ComputeCommandEncoder`: records compute dispatches (direct, indirect, work
// graphs) and linear-algebra matrix conversions as `ComputePacket`s. Made by
// `CommandBuffer::begin_compute` (sequential: every dispatch waits for the
// previous one's writes) or `begin_parallel_compute` (only the first dispatch
// waits; later ones may overlap, so they must not depend on each other), and
// consumed by `CommandBuffer::end_compute`. Single owner.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "tavik_render_backend_api/command_encoder.hpp"

namespace tavik_render_backend_api {

inline constexpr std::string_view kComputeCommandEncoderName = "ComputeCommandEncoder";

class ComputeCommandEncoder : public CommandEncoder<ComputePacket, kComputeCommandEncoderName> {
 public:
  explicit ComputeCommandEncoder(bool parallel) : parallel_(parallel) {}

  bool parallel() const { return parallel_; }

  // All three group counts must be non-zero.
  void dispatch(const std::shared_ptr<Pipeline>& pipeline, const std::shared_ptr<DescriptorSet>& descriptor_set,
                std::uint32_t x, std::uint32_t y, std::uint32_t z, std::span<const std::uint32_t> push_constants = {});
  // The groups `base` to `base` + (x, y, z) - 1 of a larger dispatch of a
  // pipeline that `dispatches_in_bands`; any other pipeline ends the program.
  void dispatch_from(const std::shared_ptr<Pipeline>& pipeline, const std::shared_ptr<DescriptorSet>& descriptor_set,
                     std::array<std::uint32_t, 3> base, std::uint32_t x, std::uint32_t y, std::uint32_t z,
                     std::span<const std::uint32_t> push_constants = {});
  // Group counts are read by the GPU; nothing is checked here.
  void dispatch_indirect(const std::shared_ptr<Pipeline>& pipeline,
                         const std::shared_ptr<DescriptorSet>& descriptor_set,
                         const std::shared_ptr<Buffer>& indirect_buffer, std::uint64_t offset,
                         std::span<const std::uint32_t> push_constants = {});
  void dispatch_graph(const std::shared_ptr<Pipeline>& pipeline, const std::shared_ptr<DescriptorSet>& descriptor_set,
                      const std::shared_ptr<Buffer>& backing_buffer, CpuInput input,
                      std::span<const std::uint32_t> push_constants = {});
  void dispatch_graph_indirect(const std::shared_ptr<Pipeline>& pipeline,
                               const std::shared_ptr<DescriptorSet>& descriptor_set,
                               const std::shared_ptr<Buffer>& indirect_buffer,
                               const std::shared_ptr<Buffer>& backing_buffer,
                               std::span<const std::uint32_t> push_constants = {});
  void convert_linear_algebra_matrix(std::span<const ConvertLinearAlgebraMatrixPacket> conversions);

 private:
  bool parallel_;
};

}  // namespace tavik_render_backend_api
