#pragma once
// `Post::render`: the last compute passes of a frame. An optional motion blur
// and wireframe overlay, then the "post pass" that exposes the lit ACEScg
// colour, tone maps it, applies the look, the grading adjustments of the post
// toggles and the lens effects, takes it through the display's output
// transform and writes the "Post target" in the output format, dithered to
// that format's steps.
//
// Render thread only; each toggle is copied out under its own lock.

#include <array>
#include <cstdint>

#include "tavik_post/color_management.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_post::post {

// Film grain strength of the post pass, in display code values.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kFilmGrain;  // ff44c4d823f9ffad

enum PostFlags : std::uint32_t {
  kFlagColorGrading = 1u << 0,
  kFlagSanitizeInput = 1u << 1,
  kFlagNeutralTonemapper = 1u << 2,
  kFlagWireframe = 1u << 3,
  kFlagVignetting = 1u << 4,
  kFlagBarrelDistortion = 1u << 5,
  kFlagChromaticAberration = 1u << 6,
  kFlagVibrance = 1u << 7,
};

// The 120-byte "constants" buffer of the post pass.
struct PostConstants {
  std::uint32_t flags = 0;
  float dither_amplitude = 0.0f;
  float exposure = 1.0f;
  float vignetting_strength = 0.0f;
  float vignetting_softness = 0.0f;
  float lens_distortion = 0.0f;
  float cubic_distortion = 0.0f;
  float chromatic_aberration = 0.0f;
  float image_zoom = 1.0f;
  float brightness = 0.0f;
  float contrast = 1.0f;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float film_grain = 0.0f;
  float vibrance = 0.0f;
  std::array<float, 3> vibrance_balance{};
  std::array<float, 8> color_levels{};
  std::array<float, 3> color_tint{};
  float color_tint_strength = 0.0f;
};
static_assert(sizeof(PostConstants) == 120);

// The dither amplitude of an output format; a format outside the table dithers
// by 1/255 with a warning.
float dither_amplitude(tavik_render_backend_api::TextureFormat format);

// The post constants as the toggles stand, for a `width` × `height` colour.
PostConstants post_constants(std::uint32_t width, std::uint32_t height, float exposure,
                             tavik_render_backend_api::TextureFormat output_format, bool grading_present);

struct PostInputs {
  const tavik_render_graph::RenderGraphTexture& color;
  // The renderer's reprojection helper texture, for the motion blur.
  const tavik_render_graph::RenderGraphTexture* motion_blur_texture = nullptr;
  // The first texture of the renderer's frame textures, for the motion blur.
  const tavik_render_graph::RenderGraphTexture* renderer_output = nullptr;
  float frame_time_ratio = 1.0f;
  float exposure = 1.0f;
  // The renderer's surface ids at the colour's size (an unsigned-integer
  // texture that changes between triangles), for the wireframe.
  const tavik_render_graph::RenderGraphTexture* surface_ids = nullptr;
};

class Post {
 public:
  // Adds the passes and returns the "Post target" (the colour's size, the output format).
  static tavik_render_graph::RenderGraphTexture render(tavik_render_graph::RenderGraph& graph,
                                                       const tavik_shader_database::ShaderPipelineSource& shaders,
                                                       const PostInputs& inputs,
                                                       tavik_render_backend_api::TextureFormat output_format,
                                                       const color_management::ColorManagementResources& resources);
};

}  // namespace tavik_post::post
