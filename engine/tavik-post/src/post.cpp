/*
 * Turns the post toggles into one constant block and records up to three compute passes in the
 * render graph. The motion blur, when it runs, replaces the input of the post pass, and the
 * wireframe adds a texture that the post pass reads. The passes are linked only through the
 * textures they read and write. Toggles are read anew on each call, so an edit takes effect with
 * the next recorded frame.
 */
#include "tavik_post/post.hpp"

#include <cstring>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_post/post_editor.hpp"
#include "tavik_render_graph/inspection.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_pass_exposure/exposure.hpp"

namespace tavik_post::post {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace editor = tavik_post::post_editor;

TAVIK_FEATURE_TOGGLE(kFilmGrain, "ff44c4d823f9ffad", 0.0f);

namespace {

// The small constant blocks of the motion blur and the wireframe passes.
struct MotionBlurConstants {
  float frame_time_ratio = 1.0f;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Fills the block up to 16 bytes.
  std::uint32_t zero = 0;
};
struct WireframeConstants {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t zero[2] = {};
};

}  // namespace

float dither_amplitude(api::TextureFormat format) {
  if (format == api::TextureFormat::R8g8b8a8Unorm || format == api::TextureFormat::B8g8r8a8Unorm) {
    return 1.0f / 255.0f;
  }
  if (format == api::TextureFormat::R10g10b10a2Unorm) return 1.0f / 1023.0f;
  if (format == api::TextureFormat::R16g16b16a16Sfloat || format == api::TextureFormat::R11g11b10Ufloat) return 0.0f;
  TAVIK_WARN("tavik_post::post", "Unexpected output format for Post. Output dither format might be incorrect");
  return 1.0f / 255.0f;
}

PostConstants post_constants(std::uint32_t width, std::uint32_t height, float exposure,
                             api::TextureFormat output_format, bool grading_present) {
  // One copy serves both the flag and the two coefficients, so they come from the same state of
  // the record.
  const editor::BarrelDistortionSettings barrel = editor::kBarrelDistortion.get();
  std::uint32_t flags = 0;
  // Needs the cube as well as the toggle. With the toggle off, a cube that is present is still
  // bound and only this flag changes.
  if (editor::kEnableColorGrading.get() && grading_present) flags |= kFlagColorGrading;
  if (editor::kSanitizeInput.get()) flags |= kFlagSanitizeInput;
  if (editor::kEnableNeutralTonemapper.get()) flags |= kFlagNeutralTonemapper;
  if (editor::kEnableWireframe.get()) flags |= kFlagWireframe;
  if (editor::kEnableVignetting.get()) flags |= kFlagVignetting;
  if (barrel.enabled) flags |= kFlagBarrelDistortion;
  // Tests whether a strength is present, not its size: a stored 0.0 sets the flag, while an empty
  // toggle leaves it clear and gives strength 0 below.
  if (editor::kChromaticAberration.get()) flags |= kFlagChromaticAberration;
  if (editor::kEnableVibrance.get()) flags |= kFlagVibrance;

  PostConstants c;
  c.flags = flags;
  c.dither_amplitude = dither_amplitude(output_format);
  c.exposure = exposure;
  // From here on, strengths and coefficients are filled in even when the flag of their effect is
  // clear.
  c.vignetting_strength = editor::kVignettingStrength.get();
  c.vignetting_softness = editor::kVignettingSoftness.get();
  c.lens_distortion = barrel.lens_distortion_coefficient;
  c.cubic_distortion = barrel.cubic_distortion_coefficient;
  c.chromatic_aberration = editor::kChromaticAberration.get().value_or(0.0f);
  c.image_zoom = editor::kImageZoom.get();
  c.brightness = tavik_render_pass_exposure::kBrightness.get();
  c.contrast = tavik_render_pass_exposure::kContrast.get();
  c.width = width;
  c.height = height;
  c.film_grain = kFilmGrain.get();
  c.vibrance = editor::kVibrance.get();
  c.vibrance_balance = editor::kVibranceBalance.get();
  const editor::ColorLevels levels = editor::kColorLevels.get();
  static_assert(sizeof(levels) == sizeof(c.color_levels));
  // Copies the record as eight floats in declaration order: color_max in 0 to 2, strength_max in
  // 3, color_min in 4 to 6, strength_min in 7. The defaults give 1, 1, 1, 1, 0, 0, 0, 0.001. The
  // assertion checks the size only, so reordering the fields of ColorLevels would still compile
  // but move values to other slots.
  std::memcpy(c.color_levels.data(), &levels, sizeof(levels));
  c.color_tint = editor::kColorTint.get();
  c.color_tint_strength = editor::kColorTintStrength.get();
  return c;
}

rg::RenderGraphTexture Post::render(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                                    const PostInputs& inputs, api::TextureFormat output_format,
                                    const color_management::ColorManagementResources& resources) {
  const api::TextureCreateDesc& color = inputs.color.desc;
  const std::uint32_t width = color.width;
  const std::uint32_t height = color.height;
  const rg::TextureDimension extent = rg::TextureDimension::d2(width, height);
  // STORAGE lets the compute pass write the target; the other two usages let later passes sample
  // it or draw on top of it.
  rg::RenderGraphTexture target = graph.create_texture(
      "Post target", rg::TextureDesc::create(
                         extent, output_format,
                         api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET));
  const PostConstants constants =
      post_constants(width, height, inputs.exposure, output_format, resources.grading.has_value());

  // Declared outside the branch because post_input may point at it until the post pass is
  // recorded. It takes the colour's own format, so the blur keeps the scene values unconverted,
  // and adds STORAGE because a compute pass writes it.
  const rg::RenderGraphTexture motion_blur_target = graph.create_texture(
      "Motion blur target", rg::TextureDesc::create(extent, color.format, color.usage | api::TextureUsage::STORAGE));
  const rg::RenderGraphTexture* post_input = &inputs.color;
  // The blur needs both renderer textures; if either is null the pass is skipped and the post pass
  // reads the colour directly.
  if (editor::kMotionBlur.get() && inputs.renderer_output != nullptr && inputs.motion_blur_texture != nullptr) {
    rg::PassBuilder(graph, "Motion blur pass")
        .read(inputs.color)
        .write(motion_blur_target)
        .constant_buffer(MotionBlurConstants{inputs.frame_time_ratio, width, height, 0})
        .read(*inputs.motion_blur_texture)
        .read(*inputs.renderer_output)
        .dispatch(shaders.get_pipeline("motion-blur"), rg::groups_of_8(width), rg::groups_of_8(height), 1);
    post_input = &motion_blur_target;
  }

  // Stays empty when the overlay is off or there are no surface ids, and the post pass then
  // receives null for it.
  std::optional<rg::RenderGraphTexture> wireframe;
  if (editor::kEnableWireframe.get() && inputs.surface_ids != nullptr) {
    wireframe = graph.create_texture(
        "Wireframe target",
        rg::TextureDesc::create(extent, api::TextureFormat::R16Sfloat, color.usage | api::TextureUsage::STORAGE));
    rg::PassBuilder(graph, "Wireframe pass")
        .constant_buffer(WireframeConstants{width, height, {}})
        .read(*inputs.surface_ids)
        .write(*wireframe)
        .dispatch(shaders.get_pipeline("wireframe"), rg::groups_of_8(width), rg::groups_of_8(height), 1);
  }

  // The grading cube is bound between the constants and the transforms. Missing resources are
  // passed as null instead of being left out, so the chain of calls has the same order in each
  // configuration. Reading *post_input is what makes this pass depend on the motion blur when that
  // ran.
  tavik_color_grading::GradingCube::bind(
      rg::PassBuilder(graph, "post pass").read(*post_input).write(target).constant_buffer(constants),
      resources.grading ? &*resources.grading : nullptr)
      .read(resources.transforms)
      .read_optional(resources.lmt ? &*resources.lmt : nullptr)
      .read_optional(wireframe ? &*wireframe : nullptr)
      .read_optional(resources.display_adjustment ? &*resources.display_adjustment : nullptr)
      .dispatch(shaders.get_pipeline("post"), rg::groups_of_8(width), rg::groups_of_8(height), 1);
  return target;
}

}  // namespace tavik_post::post
