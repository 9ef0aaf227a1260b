#pragma once
// `RaytraceCommandEncoder`: records ray dispatches, direct and indirect, as
// `RaytracePacket`s. Made by `CommandBuffer::begin_raytrace` (sequential) or
// `begin_parallel_raytrace` (later dispatches may overlap, as for compute) and
// consumed by `CommandBuffer::end_raytrace`. Single owner.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "tavik_render_backend_api/command_encoder.hpp"

namespace tavik_render_backend_api {

inline constexpr std::string_view kRaytraceCommandEncoderName = "RaytraceCommandEncoder";

struct RayDimensions {
  std::uint32_t x = 0, y = 0, z = 0;
};

class RaytraceCommandEncoder : public CommandEncoder<RaytracePacket, kRaytraceCommandEncoderName> {
 public:
  explicit RaytraceCommandEncoder(bool parallel) : parallel_(parallel) {}

  bool parallel() const { return parallel_; }

  // All three dimensions must be non-zero.
  void dispatch_rays(const std::shared_ptr<Pipeline>& pipeline, const std::shared_ptr<DescriptorSet>& descriptor_set,
                     const std::shared_ptr<Buffer>& sbt_buffer, const SbtStrideData& sbt_strides,
                     RayDimensions dimensions, std::span<const std::uint32_t> push_constants = {});
  // Dimensions are read by the GPU; nothing is checked here.
  void dispatch_rays_indirect(const std::shared_ptr<Pipeline>& pipeline,
                              const std::shared_ptr<DescriptorSet>& descriptor_set,
                              const std::shared_ptr<Buffer>& sbt_buffer, const SbtStrideData& sbt_strides,
                              const std::shared_ptr<Buffer>& indirect_buffer, std::uint64_t offset,
                              std::span<const std::uint32_t> push_constants = {});

 private:
  bool parallel_;
};

}  // namespace tavik_render_backend_api
