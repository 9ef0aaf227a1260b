/*
 * Records a raster pass that turns the meshlet targets into a debug picture, passing the extent
 * and the mode as constants, and offers an id-to-colour hash on the CPU.
 */
#include "tavik_virtualized_geometry/visualize.hpp"

#include "constant_bytes.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_virtualized_geometry {

namespace api = tavik_render_backend_api;
using detail::put;

std::array<std::byte, kVisualizeConstantsBytes> visualize_constants(RenderExtent extent, MeshletVisualizeMode mode) {
  // Value-initialised, so any byte past the three words stays zero.
  std::array<std::byte, kVisualizeConstantsBytes> bytes{};
  put(bytes, 0, extent.width);
  put(bytes, 4, extent.height);
  put(bytes, 8, static_cast<std::uint32_t>(mode));
  return bytes;
}

std::array<std::uint8_t, 3> meshlet_debug_colour(std::uint32_t id) {
  std::uint32_t h = id * 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  // Seven hash bits with the top bit set keep a channel in 128 to 255, so no id comes out black;
  // id 0 hashes to 0 and gives (128, 128, 128).
  const auto channel = [&](int shift) { return static_cast<std::uint8_t>(((h >> shift) & 0x7Fu) | 0x80u); };
  return {channel(0), channel(8), channel(16)};
}

void visualize_raster(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                      const MeshletTargets& targets, const rg::RenderGraphTexture& target, RenderExtent extent) {
  const auto constants = visualize_constants(extent, kVisualizeMode.get());
  auto pipeline = shaders.get_pipeline("meshlet-raster-visualize");
  rg::PassBuilder(graph, "meshlet visualize")
      .constant_bytes(constants)
      .read_texture(targets.vbuffer)
      .read_texture(targets.normal)
      .read_texture(targets.depth)
      .into_render_pass()
      .render_target(target, api::LoadOp::Clear, api::StoreOp::Store)
      .draw(pipeline, 3, 1);
}

}  // namespace tavik_virtualized_geometry
