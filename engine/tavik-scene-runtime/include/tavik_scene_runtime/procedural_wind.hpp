#pragma once
// The wind pass of the procedural-mesh system: the per-instance wind records
// the foliage kernels read, the wind-region test that decides which
// procedural nodes are near enough to the camera to be animated, and the CPU
// forms of both kernels, which the GPU results are held to. Foliage sways with
// the same noise field (`wind_at`) that pushes cloth, so the two agree.
// Render thread only.

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "tavik_gpu_shared/freelist_buffer.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/world_wind_parameters.hpp"

namespace tavik_scene_runtime::procedural_mesh {

using wind::WindSettings;

// The kinds of procedural mesh, as the model asset numbers them.
enum class ProceduralKind : std::uint32_t { Wind = 0, Water = 1, Cloth = 2 };

// One row of "Wind Instance Data" per instance index, whatever its kind.
struct WindInstanceData {
  std::uint32_t kind_code = 0;  // 1 wind, 2 water, 0 cloth
  std::uint32_t instance_index = 0;
  std::uint32_t mesh_word = 0;            // the mesh's vertex count
  std::uint32_t pass_data = 0xFFFFFFFFU;  // wind: byte offset of the parameter record

  bool operator==(const WindInstanceData&) const = default;
};
static_assert(sizeof(WindInstanceData) == 16);

inline constexpr WindInstanceData kEmptyWindInstance{};
inline constexpr std::uint32_t kNoPassData = 0xFFFFFFFFU;

std::uint32_t kind_code(ProceduralKind kind);

// The box around the camera, in its view frame with +z pointing forward,
// inside which procedural nodes are animated.
inline constexpr glm::vec3 kWindRegionMin{-160.0F, -80.0F, -80.0F};
inline constexpr glm::vec3 kWindRegionMax{160.0F, 80.0F, 240.0F};

// A node's distance from the camera when its origin lies within the wind
// region, positive infinity otherwise. `world_to_view` looks down -z.
float wind_region_distance(const glm::mat4& world_to_view, glm::vec3 node_position);

// The wind noise's scroll offset at `time` seconds.
glm::vec2 wind_scroll_offset(float time, const WindSettings& settings);

// Where a foliage vertex at `local` (the base mesh's position) moves to: the
// wind at its world position, scaled by the instance's wind parameter and by
// the vertex's height above its node, so a trunk's foot stays where it is.
glm::vec3 sway_position(glm::vec3 local, const glm::mat4& node_world, glm::vec2 scroll_offset,
                        const WindSettings& settings, float wind_parameter);

// The water surface: three sines travelling across the world's xz plane,
// summed into a vertical displacement.
struct WaterWave {
  float direction_x, direction_z;  // unit
  float amplitude;                 // metres
  float wavelength;                // metres
  float speed;                     // metres per second
};
inline constexpr std::array<WaterWave, 3> kWaterWaves{{
    {1.0F, 0.0F, 0.06F, 9.0F, 1.6F},
    {0.6F, 0.8F, 0.035F, 5.0F, 1.1F},
    {-0.28F, 0.96F, 0.02F, 2.3F, 0.8F},
}};

// Where a water vertex at `local` moves to at `time` seconds.
glm::vec3 water_position(glm::vec3 local, const glm::mat4& node_world, float time);

// "Wind World State GPU": the two spare words, the time and the wind.
struct WindWorldState {
  std::uint32_t reserved0 = 0;
  std::uint32_t reserved1 = 0;
  float time = 0.0F;
  std::array<float, 2> direction{};
  float strength = 0.0F;
  float noise_scroll_speed = 0.0F;
  float directional_bias = 0.0F;
};
static_assert(sizeof(WindWorldState) == 32);
WindWorldState wind_world_state(float time, const WindSettings& settings);

// The wind pass's per-instance records: four floats each (the kernel's scroll
// offset x and z, the wind parameter, the time of the last advance; the
// kernel's words start at -1), one shared GPU buffer.
class WindPass {
 public:
  static constexpr std::uint64_t kInitialValues = 1024;

  WindPass();

  // The record of a newly placed wind instance; its byte offset in the buffer.
  std::uint32_t allocate_parameters(float wind_parameter);
  // Gives a removed instance's record back; the next instance may take it.
  void release_parameters(std::uint32_t byte_offset);
  void upload(tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer);

  // The world's wind: the override its editor set, else the wind toggle's
  // current value. The editor edits this same object, so what it shows is
  // what the kernels and the cloth receive.
  WindSettings settings() const { return wind_.effective(); }
  wind::WorldWindParameters& wind() { return wind_; }
  const wind::WorldWindParameters& wind() const { return wind_; }

  const std::shared_ptr<tavik_render_backend_api::Buffer>& gpu_parameters() const { return parameters_.buffer(); }
  const tavik_gpu_shared::freelist_buffer::FreelistBuffer<float>& parameters() const { return parameters_; }

 private:
  tavik_gpu_shared::freelist_buffer::FreelistBuffer<float> parameters_;
  wind::WorldWindParameters wind_;
};

}  // namespace tavik_scene_runtime::procedural_mesh
