/*
 * Computes wind and water motion: a view-space region test, vertex offsets for sway and waves, and
 * the wind state record. The position functions take and return node-local points but evaluate the
 * motion in world space. WindPass keeps four-float parameter records in one array, addressed by
 * byte offsets that allocate_parameters returns and release_parameters takes back.
 */
#include "tavik_scene_runtime/procedural_wind.hpp"

#include <cmath>
#include <limits>

#include "tavik_scene_runtime/wind.hpp"

namespace tavik_scene_runtime::procedural_mesh {

namespace api = tavik_render_backend_api;

std::uint32_t kind_code(ProceduralKind kind) {
  constexpr std::array<std::uint32_t, 3> kCodes{1, 2, 0};
  return kCodes[static_cast<std::uint32_t>(kind)];
}

// View z is negated so that region z counts up in front of the camera. Nodes outside the inclusive
// box get infinity and so fail any finite distance limit.
float wind_region_distance(const glm::mat4& world_to_view, glm::vec3 node_position) {
  const glm::vec3 view = glm::vec3(world_to_view * glm::vec4(node_position, 1.0F));
  const glm::vec3 region{view.x, view.y, -view.z};
  const bool inside =
      glm::all(glm::greaterThanEqual(region, kWindRegionMin)) && glm::all(glm::lessThanEqual(region, kWindRegionMax));
  return inside ? glm::length(view) : std::numeric_limits<float>::infinity();
}

glm::vec2 wind_scroll_offset(float time, const WindSettings& settings) {
  return glm::vec2(settings.direction[0], settings.direction[1]) * (settings.noise_scroll_speed * time);
}

glm::vec3 sway_position(glm::vec3 local, const glm::mat4& node_world, glm::vec2 scroll_offset,
                        const WindSettings& settings, float wind_parameter) {
  const glm::vec3 world = glm::vec3(node_world * glm::vec4(local, 1.0F));
  // Points at or below the local origin get no push and stay put.
  const float height = std::max(local.y, 0.0F);
  const glm::vec3 push = wind::wind_at(world, scroll_offset, settings) * (wind_parameter * height);
  // The push is in world units, so the node's rotation and scale are undone first. At scale 2, a
  // push of 1 becomes 0.5 here and 1 again in the world.
  return local + glm::inverse(glm::mat3(node_world)) * push;
}

glm::vec3 water_position(glm::vec3 local, const glm::mat4& node_world, float time) {
  const glm::vec3 world = glm::vec3(node_world * glm::vec4(local, 1.0F));
  float rise = 0.0F;
  for (const WaterWave& wave : kWaterWaves) {
    const float k = 6.2831855F / wave.wavelength;
    rise +=
        wave.amplitude * std::sin(k * (wave.direction_x * world.x + wave.direction_z * world.z - wave.speed * time));
  }
  return local + glm::inverse(glm::mat3(node_world)) * glm::vec3(0.0F, rise, 0.0F);
}

WindWorldState wind_world_state(float time, const WindSettings& settings) {
  return {0, 0, time, settings.direction, settings.strength, settings.noise_scroll_speed, settings.directional_bias};
}

WindPass::WindPass() : parameters_(nullptr, wind::kWindParametersArrayName, -1.0F, kInitialValues, false) {}

std::uint32_t WindPass::allocate_parameters(float wind_parameter) {
  const std::array<float, 4> record{-1.0F, -1.0F, wind_parameter, -1.0F};
  // The array counts in floats and callers in bytes: float offset 8 is returned as 32.
  return static_cast<std::uint32_t>(parameters_.insert(record).offset * sizeof(float));
}

void WindPass::release_parameters(std::uint32_t byte_offset) { parameters_.remove({byte_offset / sizeof(float), 4}); }

void WindPass::upload(api::Device& device, api::CommandBuffer& command_buffer) {
  parameters_.update(device, command_buffer);
}

}  // namespace tavik_scene_runtime::procedural_mesh
