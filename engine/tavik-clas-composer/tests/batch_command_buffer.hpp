/*
 * Narrows the command buffer interface to what a skinned batch may use:
 * begin_acceleration_structure hands out a plain base-class encoder, while the other overrides go
 * through unused(), which panics at the unexpected call itself.
 */
#pragma once
// A command buffer for the skinned batch tests: the batch records compute and
// acceleration-structure work only, so every other encoder ends the test.

#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/command_encoders.hpp>

namespace tavik_clas_composer::testing {

namespace api = tavik_render_backend_api;

class BatchCommandBuffer : public api::CommandBuffer {
 public:
  std::unique_ptr<api::RenderCommandEncoder> begin_render(const api::RenderPassBeginInfo&) override { unused(); }
  void end_render(std::unique_ptr<api::RenderCommandEncoder>) override { unused(); }
  // Parallel compute also counts as unexpected, so a batch that moves its dispatches to it fails
  // here.
  std::unique_ptr<api::ComputeCommandEncoder> begin_parallel_compute() override { unused(); }
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override { unused(); }
  std::unique_ptr<api::DmaCommandEncoder> begin_parallel_dma(const api::ParallelDmaDesc&) override { unused(); }
  void end_dma(std::unique_ptr<api::DmaCommandEncoder>) override { unused(); }
  std::unique_ptr<api::AccelerationStructureCommandEncoder> begin_acceleration_structure() override {
    return std::make_unique<api::AccelerationStructureCommandEncoder>();
  }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_raytrace() override { unused(); }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_parallel_raytrace() override { unused(); }
  void end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder>) override { unused(); }

 private:
  // [[noreturn]] is what lets the overrides with a return type end without a return statement.
  [[noreturn]] static void unused() { TAVIK_PANIC("not used by the skinned batch"); }
};

}  // namespace tavik_clas_composer::testing
