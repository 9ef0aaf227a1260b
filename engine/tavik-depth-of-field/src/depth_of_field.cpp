/*
 * Computes the lens values for a frame and records the compute passes that turn a sharp colour and
 * its depth into a blurred composite. parameters() comes first, since its block is handed to
 * render() with the inputs and bound by the downsample, gather and composite passes. In render()
 * the passes form a chain: half-resolution fields and circles feed a tile mask, all of these feed
 * the gather, and its two results are filled and composited. The only shared state is the toggles,
 * which both methods read, so their values are fixed when the block is built or the passes are
 * recorded.
 */
#include "tavik_depth_of_field/depth_of_field.hpp"

#include <algorithm>
#include <limits>

#include "tavik_depth_of_field/toggles.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_depth_of_field {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// Rounds up so that a partly filled last group or tile is still covered: 540 / 16 gives 34, not
// 33. The divisor must not be zero, and value + divisor - 1 must fit in 32 bits.
std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }

// Both usages are set because one pass writes such a texture as its output and a later one reads
// it.
rg::RenderGraphTexture create(rg::RenderGraph& graph, const char* name, std::array<std::uint32_t, 2> size,
                              api::TextureFormat format) {
  return graph.create_texture(name, rg::TextureDesc::create(rg::TextureDimension::d2(size[0], size[1]), format,
                                                            api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
}

}  // namespace

DofSizes dof_sizes(std::uint32_t width, std::uint32_t height) {
  // Integer division drops the last column or row of an odd size: 1281 becomes 640, which is 40
  // tiles. A side needs at least 2 pixels to leave a half size above zero.
  const std::array<std::uint32_t, 2> half{width / 2, height / 2};
  return {half, {ceil_div(half[0], 16), ceil_div(half[1], 16)}};
}

DofParameters DepthOfField::parameters(float focal_length, float focus_distance, float f_number, float sensor_size) {
  DofParameters p;
  const float f = focal_length / 1000.0f;
  // Stays in millimetres, unlike f: 50 mm at f/2.8 opens about 17.86 mm. f_number must not be
  // zero.
  const float aperture = focal_length / f_number;
  p.focal_length = f;
  p.focus_distance = focus_distance;
  p.aperture_diameter = aperture;
  p.sensor_size = sensor_size;
  // The limits of acceptable sharpness take the focal length and the focus
  // distance in one unit (millimetres) and are kept in metres like the focus distance.
  const float focus_mm = focus_distance * 1000.0f;
  // lens and spread are both in square millimetres, so they can be added and compared. spread
  // grows with the focus distance and overtakes lens at the hyperfocal distance.
  const float lens = focal_length * aperture;
  const float spread = kAcceptableCircle * (focus_mm - focal_length);
  // For 50 mm, f/2.8 and a focus of 2 m, lens is 892.86 and spread 39, so the near limit is 2000 ·
  // 892.86 / 931.86 = 1916 mm. The far limit divides by 853.86 instead, giving 2091 mm; its lens >
  // spread condition also keeps that divisor above zero.
  p.near_limit = focus_mm * lens / (lens + spread) / 1000.0f;
  // Focused at or beyond the hyperfocal distance, everything behind stays sharp.
  p.far_limit = lens > spread ? focus_mm * lens / (lens - spread) / 1000.0f : std::numeric_limits<float>::infinity();
  // The metres cancel, which leaves the scale in the aperture's millimetres: 0.05 · 17.86 / 1.95
  // is about 0.458. The floor prevents a division by zero when the focus lies at the focal length,
  // and a negative scale when it lies closer.
  p.coc_scale = (f * aperture) / std::max(focus_distance - f, 1e-9f);
  p.f_number = f_number;
  // The toggles are copied here, so a later change reaches the passes only through a newly built
  // block.
  p.bokeh_size = kBokehSize.get();
  p.bokeh_shape = kBokehShape.get();
  p.bokeh_shape_amount = kBokehShapeAmount.get();
  p.aperture_blades = kApertureBlades.get();
  return p;
}

rg::RenderGraphTexture DepthOfField::render(rg::RenderGraph& graph,
                                            const tavik_shader_database::ShaderPipelineSource& shaders,
                                            const DofInputs& inputs) {
  TAVIK_ASSERT(inputs.color.desc.texture_type == api::TextureType::Type2d,
               "assertion failed: the colour must be a TextureType::Type2d texture");
  const std::uint32_t width = inputs.color.desc.width;
  const std::uint32_t height = inputs.color.desc.height;
  const DofSizes sizes = dof_sizes(width, height);
  const auto [hx, hy] = sizes.half;
  const auto [tx, ty] = sizes.tiles;

  const rg::RenderGraphTexture near_color =
      create(graph, "DOF near color", sizes.half, api::TextureFormat::R11g11b10Ufloat);
  const rg::RenderGraphTexture far_color =
      create(graph, "DOF far color", sizes.half, api::TextureFormat::R11g11b10Ufloat);
  const rg::RenderGraphTexture near_coc =
      create(graph, "DOF near circle of confusion", sizes.half, api::TextureFormat::R16Sfloat);
  const rg::RenderGraphTexture far_coc =
      create(graph, "DOF far circle of confusion", sizes.half, api::TextureFormat::R16Sfloat);
  rg::PassBuilder(graph, "Downsample depth of field")
      .constants(inputs.parameters)
      .constants(inputs.camera)
      .read(inputs.color)
      .read(inputs.depth)
      .write(near_color)
      .write(near_coc)
      .write(far_color)
      .write(far_coc)
      .push_constants({hx, hy})
      .dispatch(shaders.get_pipeline("dof-downscale"), ceil_div(hx, 8), ceil_div(hy, 8), 1);

  const rg::RenderGraphTexture initial_mask =
      create(graph, "DOF initial near circle of confusion mask", sizes.tiles, api::TextureFormat::R16Sfloat);
  // Dispatches one group per tile, with no division by 8, yet passes the half size because
  // near_coc has that size.
  rg::PassBuilder(graph, "Compute near mask")
      .read(near_coc)
      .write(initial_mask)
      .push_constants({hx, hy})
      .dispatch(shaders.get_pipeline("dof-compute-near-mask"), tx, ty, 1);
  const rg::RenderGraphTexture mask =
      create(graph, "DOF near circle of confusion mask", sizes.tiles, api::TextureFormat::R16Sfloat);
  rg::PassBuilder(graph, "Dilate near mask")
      .read(initial_mask)
      .write(mask)
      .push_constants({tx, ty})
      .dispatch(shaders.get_pipeline("dof-dilate-near-mask"), ceil_div(tx, 8), ceil_div(ty, 8), 1);
  // X writes temp and Y writes back into mask, so the gather reads mask whether or not the blur
  // ran. One pipeline serves both directions; the third push constant is 1 for X and 0 for Y.
  if (kBlurNearMask.get()) {
    const rg::RenderGraphTexture temp = create(graph, "DOF blur mask temp", sizes.tiles, api::TextureFormat::R16Sfloat);
    const std::shared_ptr<api::Pipeline> blur = shaders.get_pipeline("dof-blur-near-mask");
    rg::PassBuilder(graph, "Blur near mask X")
        .read(mask)
        .write(temp)
        .push_constants({tx, ty, 1})
        .dispatch(blur, ceil_div(tx, 8), ceil_div(ty, 8), 1);
    rg::PassBuilder(graph, "Blur near mask Y")
        .read(temp)
        .write(mask)
        .push_constants({tx, ty, 0})
        .dispatch(blur, ceil_div(tx, 8), ceil_div(ty, 8), 1);
  }

  const rg::RenderGraphTexture initial_near =
      create(graph, "DOF initial near bokeh color", sizes.half, api::TextureFormat::R16g16b16a16Sfloat);
  const rg::RenderGraphTexture initial_far =
      create(graph, "DOF initial far bokeh color", sizes.half, api::TextureFormat::R16g16b16a16Sfloat);
  // Must follow the last write to mask. It reads the full-resolution colour as well as the
  // half-resolution fields.
  rg::PassBuilder(graph, "DOF bokeh blur")
      .constants(inputs.parameters)
      .read(inputs.color)
      .read(near_color)
      .read(near_coc)
      .read(far_color)
      .read(far_coc)
      .read(mask)
      .write(initial_near)
      .write(initial_far)
      .push_constants({hx, hy})
      .dispatch(shaders.get_pipeline("dof-blur"), ceil_div(hx, 8), ceil_div(hy, 8), 1);

  const rg::RenderGraphTexture near_bokeh =
      create(graph, "DOF near bokeh color", sizes.half, api::TextureFormat::R16g16b16a16Sfloat);
  const rg::RenderGraphTexture far_bokeh =
      create(graph, "DOF far bokeh color", sizes.half, api::TextureFormat::R16g16b16a16Sfloat);
  // The same pipeline runs once per field. Its group counts divide by 16 rather than 8, so a 960 ×
  // 540 half size takes 60 × 34 groups.
  const std::shared_ptr<api::Pipeline> flood = shaders.get_pipeline("dof-flood-fill");
  rg::PassBuilder(graph, "DOF bokeh flood fill near")
      .read(initial_near)
      .write(near_bokeh)
      .push_constants({hx, hy})
      .dispatch(flood, ceil_div(hx, 16), ceil_div(hy, 16), 1);
  rg::PassBuilder(graph, "DOF bokeh flood fill far")
      .read(initial_far)
      .write(far_bokeh)
      .push_constants({hx, hy})
      .dispatch(flood, ceil_div(hx, 16), ceil_div(hy, 16), 1);

  // A new texture at the input's size; the input colour is only read. The format has no alpha
  // channel, so the input's alpha does not reach the result.
  rg::RenderGraphTexture composite =
      create(graph, "DOF composite", {width, height}, api::TextureFormat::R11g11b10Ufloat);
  rg::PassBuilder(graph, "DOF composite")
      .constants(inputs.parameters)
      .constants(inputs.camera)
      .read(inputs.color)
      .read(inputs.depth)
      .read(near_bokeh)
      .read(far_bokeh)
      .write(composite)
      .push_constants({width, height})
      .dispatch(shaders.get_pipeline("dof-composite"), ceil_div(width, 8), ceil_div(height, 8), 1);
  return composite;
}

}  // namespace tavik_depth_of_field
