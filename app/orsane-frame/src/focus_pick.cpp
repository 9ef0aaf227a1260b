/*
 * Finds the world position under a screen coordinate by reading one depth texel back from the GPU,
 * which takes a later call to finish. `FocusPick::issue` turns the coordinate into a texel,
 * records a one-group compute pass with a read-back and keeps the texel, the depth size and the
 * matrix in `flight_`. `FocusPick::collect` polls for the result and unprojects it with those kept
 * values, so a camera that has moved since does not shift the point. While `flight_` is set, no
 * second pick can start.
 */
#include "orsane_frame/focus_pick.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include <glm/vec4.hpp>
#include <tavik_render_graph/pass_builders.hpp>

namespace orsane_frame {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

std::optional<std::array<std::uint32_t, 2>> focus_texel(std::array<float, 2> uv, std::uint32_t width,
                                                        std::uint32_t height) {
  // The comparisons are written so that a NaN coordinate is outside too.
  if (!(uv[0] >= 0.0F && uv[0] < 1.0F && uv[1] >= 0.0F && uv[1] < 1.0F) || width == 0 || height == 0) {
    return std::nullopt;
  }
  // Truncation picks the texel that contains the coordinate: 0.5 of 1920 gives 960. The upper
  // clamp keeps the index in range whatever the float product rounds to.
  const auto texel = [](float coordinate, std::uint32_t extent) {
    return std::min(static_cast<std::uint32_t>(coordinate * static_cast<float>(extent)), extent - 1);
  };
  return std::array<std::uint32_t, 2>{texel(uv[0], width), texel(uv[1], height)};
}

std::optional<glm::vec3> focus_point(const glm::mat4& clip_to_world, std::array<std::uint32_t, 2> texel,
                                     std::uint32_t width, std::uint32_t height, float depth) {
  // A NaN depth fails this comparison too, as do zero and negative depths, so none of them yields
  // a point.
  if (!(depth > 0.0F) || width == 0 || height == 0) return std::nullopt;
  // The half moves from the texel's corner to its centre: texel 0 of 4 gives u = 0.125 and clip x
  // = -0.75.
  const float u = (static_cast<float>(texel[0]) + 0.5F) / static_cast<float>(width);
  const float v = (static_cast<float>(texel[1]) + 0.5F) / static_cast<float>(height);
  // Clip y points up, texel rows run down.
  const glm::vec4 world = clip_to_world * glm::vec4(u * 2.0F - 1.0F, 1.0F - v * 2.0F, depth, 1.0F);
  // The perspective divide below needs a w away from zero; a NaN w is refused here as well.
  if (!(std::abs(world.w) > 1e-12F)) return std::nullopt;
  const glm::vec3 point(world.x / world.w, world.y / world.w, world.z / world.w);
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) return std::nullopt;
  return point;
}

bool FocusPick::issue(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                      const rg::RenderGraphTexture& depth, std::array<float, 2> uv, const glm::mat4& clip_to_world) {
  // A refused call records no pass and leaves the pick in flight untouched.
  if (flight_) return false;
  const std::uint32_t width = depth.desc.width;
  const std::uint32_t height = depth.desc.height;
  const std::optional<std::array<std::uint32_t, 2>> texel = focus_texel(uv, width, height);
  if (!texel) return false;
  rg::RenderGraphBuffer result =
      graph.create_buffer("Photo Mode Focus Pick Result", sizeof(std::uint32_t),
                          {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
  const std::array<std::uint32_t, 2> constants = *texel;
  rg::PassBuilder(graph, std::string(kFocusPickPassName))
      .constants(constants)
      .read(depth)
      .write(result)
      .dispatch(shaders.get_pipeline(kFocusPickPipeline), 1, 1, 1);
  flight_ = Flight{graph.enqueue_readback(std::span(&result, 1), {}), *texel, width, height, clip_to_world};
  return true;
}

// The outer optional says whether a pick has finished, the inner one whether it hit anything. An
// empty outer value means no pick is in flight or its result is not ready, so the caller can ask
// again.
std::optional<std::optional<glm::vec3>> FocusPick::collect(rg::RenderGraphPersistentStore& store) {
  if (!flight_) return std::nullopt;
  std::optional<rg::ReadbackContents> contents = store.try_take_readback(flight_->readback);
  if (!contents) return std::nullopt;
  // Cleared before the contents are examined, so even an unusable result frees the slot for the
  // next `issue`.
  const Flight flight = *std::exchange(flight_, std::nullopt);
  float depth = 0.0F;
  if (contents->buffers.size() != 1 || contents->buffers[0]->mapped_contents().size() < sizeof(float)) {
    // The explicit inner type matters: returning std::nullopt would read as "not ready" although
    // the pick is over.
    return std::optional<glm::vec3>();
  }
  std::memcpy(&depth, contents->buffers[0]->mapped_contents().data(), sizeof(float));
  return focus_point(flight.clip_to_world, flight.texel, flight.width, flight.height, depth);
}

}  // namespace orsane_frame
