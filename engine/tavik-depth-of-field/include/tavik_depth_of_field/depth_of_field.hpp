#pragma once
// `DepthOfField`: blurs what lies in front of or behind the plane of focus as
// a thin lens of the camera's focal length, focus distance and f-number
// would. At half resolution the colour is split into a near and a far field
// with their circles of confusion (in half-resolution pixels); a per-tile
// mask of the near field's largest circle is dilated (and blurred) so that
// the near blur spills over sharp edges behind it; both fields get a bokeh
// gather and a flood fill of their holes; a full-resolution composite blends
// them over the sharp image by each pixel's own circle.
//
// Render thread only; nothing is kept between frames.

#include <array>
#include <cstdint>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_depth_of_field {

inline constexpr float kSensorSize = 23.76f;       // millimetres
inline constexpr float kAcceptableCircle = 0.02f;  // millimetres

// The 48-byte inline block of the passes.
struct DofParameters {
  float focal_length = 0.0f;       // metres
  float focus_distance = 0.0f;     // metres
  float aperture_diameter = 0.0f;  // millimetres
  float sensor_size = 0.0f;        // millimetres
  float near_limit = 0.0f;         // metres; the nearest distance that stays sharp
  float far_limit = 0.0f;          // metres; infinite beyond the hyperfocal distance
  float coc_scale = 0.0f;          // A f / (S − f)
  float f_number = 0.0f;
  float bokeh_size = 0.0f;
  float bokeh_shape = 0.0f;
  float bokeh_shape_amount = 0.0f;
  float aperture_blades = 0.0f;
};
static_assert(sizeof(DofParameters) == 48);

// The 208-byte camera block: the view's clip-to-view, view-to-clip and
// view-to-world matrices, then the near plane, the viewport width and height,
// and a zero.
struct DofCamera {
  std::array<float, 48> matrices{};
  std::array<float, 4> values{};
};
static_assert(sizeof(DofCamera) == 208);

struct DofInputs {
  const tavik_render_graph::RenderGraphTexture& depth;
  const tavik_render_graph::RenderGraphTexture& color;
  DofParameters parameters;
  DofCamera camera;
};

// Half resolution and the 16 × 16 tile grid over it.
struct DofSizes {
  std::array<std::uint32_t, 2> half;
  std::array<std::uint32_t, 2> tiles;
};
DofSizes dof_sizes(std::uint32_t width, std::uint32_t height);

class DepthOfField {
 public:
  // `focal_length` and `sensor_size` in millimetres, `focus_distance` in metres.
  static DofParameters parameters(float focal_length, float focus_distance, float f_number, float sensor_size);
  static tavik_render_graph::RenderGraphTexture render(tavik_render_graph::RenderGraph& graph,
                                                       const tavik_shader_database::ShaderPipelineSource& shaders,
                                                       const DofInputs& inputs);
};

}  // namespace tavik_depth_of_field
