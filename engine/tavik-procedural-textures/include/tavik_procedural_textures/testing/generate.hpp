#pragma once
// For GPU tests: one regeneration of the water normal map on a command buffer
// of its own, recorded as the world records it (the downsampler's counter
// fill on the copy encoder, the kernel and the mips on the compute encoder),
// submitted and waited for.

#include <memory>
#include <utility>
#include <vector>

#include "tavik_procedural_textures/water_normals.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_procedural_textures::testing {

inline void generate_and_wait(ProceduralTextures& textures, api::Device& device,
                              const tavik_shader_database::ShaderPipelineSource& shaders, float time) {
  auto queue = device.graphics_queue();
  auto commands = queue->create_command_buffer();
  auto compute = commands->begin_compute();
  auto dma = commands->begin_dma();
  textures.generate_water_normals(device, shaders, dma.get(), *compute, time);
  commands->end_dma(std::move(dma));
  commands->end_compute(std::move(compute));
  std::vector<std::unique_ptr<api::CommandBuffer>> submission;
  submission.push_back(std::move(commands));
  queue->submit(std::move(submission), {});
  tavik_render_graph::gpu_testing::vk_support::wait_for_idle(*queue);
}

}  // namespace tavik_procedural_textures::testing
