// Known radiance in the hash-grid radiance cache for the GI GPU tests: a
// one-thread kernel records one-vertex paths (a position and the radiance it
// carries back) into a frame's path buffers, and the next frame's upkeep
// puts each into the slot of its cell, as traced paths are.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <glm/glm.hpp>
#include <memory>
#include <span>
#include <vector>

#include "tavik_radiance_cache/radiance_cache.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_source_root.hpp"

namespace tavik_global_illumination::gpu_testing {

struct Splat {
  glm::vec3 position;
  glm::vec3 radiance;
};

// Word 0 the path count; then per path its vertex position and radiance.
inline constexpr const char* kSplatShader = R"(#version 460
#include "bindless.glsl"
#include "radiance_cache.glsl"
struct Bindings {
  RadianceCacheBindings cache;
  RawBuffer vertices;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 1) in;
float word(RawBuffer b, uint i) { return uintBitsToFloat(rawLoad(b, i * 4u)); }
void main() {
  Bindings b = loadBindings();
  for (uint p = 0u; p < rawLoad(b.vertices, 0u); ++p) {
    vec3 positions[kRcMaxVertices];
    vec3 radiance[kRcMaxVertices];
    positions[0] = vec3(word(b.vertices, 1u + p * 6u), word(b.vertices, 2u + p * 6u), word(b.vertices, 3u + p * 6u));
    radiance[0] = vec3(word(b.vertices, 4u + p * 6u), word(b.vertices, 5u + p * 6u), word(b.vertices, 6u + p * 6u));
    rcRecordPath(b.cache, 1u, positions, radiance);
  }
}
)";

// The splat kernel, compiled for `device`.
inline std::shared_ptr<tavik_render_backend_api::Pipeline> splat_pipeline(tavik_render_backend_api::Device& device) {
  namespace vk = tavik_render_graph::gpu_testing::vk_support;
  const std::filesystem::path root = TAVIK_SOURCE_ROOT;
  return device.create_compute_pipeline(
      "hash grid splat",
      vk::spirv_asset(vk::compile_glsl("hash grid splat", "comp", kSplatShader,
                                       {"-I", (root / "engine/tavik-radiance-cache/shaders").string(), "-I",
                                        (root / "engine/tavik-gpu-hash-grid/shaders").string(), "-I",
                                        (root / "engine/tavik-render-backend-api/shaders").string()})));
}

// Records `splats` into `frame`'s path buffers with `pipeline` (splat_pipeline).
inline void record_splats(tavik_render_graph::RenderGraph& graph, const tavik_radiance_cache::HashGridCache& frame,
                          const std::shared_ptr<tavik_render_backend_api::Pipeline>& pipeline,
                          std::span<const Splat> splats) {
  namespace api = tavik_render_backend_api;
  std::vector<float> words{std::bit_cast<float>(std::uint32_t(splats.size()))};
  for (const Splat& s : splats) {
    words.insert(words.end(), {s.position.x, s.position.y, s.position.z, s.radiance.r, s.radiance.g, s.radiance.b});
  }
  const auto data = graph.create_buffer_from_data("splats", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                                  std::span<const float>(words));
  frame.bind_to_pass(tavik_render_graph::PassBuilder(graph, "Record splats")).read(data).dispatch(pipeline, 1, 1, 1);
}

}  // namespace tavik_global_illumination::gpu_testing
