/*
 * Turns two-lobe skin profiles into blur taps on the CPU, uploads them as storage buffers and
 * records the compute passes around them. `update` opens the frame by replacing the buffers the
 * editor marked; `render` then blurs the diffuse through an intermediate texture, and `composite`
 * adds the lit skin to the output. The editor writes `settings` while the passes read them, so
 * each set of kernels carries the tap count it was built with. For the visualizer, `update`
 * creates and releases the picture, `visualize_diffusion_profile` fills it and `editor_window`
 * shows it once filled.
 */
#include "tavik_subsurface_scattering/subsurface_scattering.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_render_graph/inspection.hpp"

namespace tavik_subsurface_scattering {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace resolutions = tavik_gpu_shared::resolutions;

TAVIK_FEATURE_TOGGLE(kEnabled, "5d5460f5a72464e5", true);

namespace {

constexpr float kTwoPi = 6.2831855F;

// A Gaussian normalised over the plane, so its peak is 1 / (2πσ²). The σ² matters when two lobes
// are mixed: at a narrow radius of 0.183 the narrow lobe peaks about 30 times higher than the wide
// one. `sigma` must not be zero for a finite result.
float gaussian(float r, float sigma) { return std::exp(-(r * r) / (2.0F * sigma * sigma)) / (kTwoPi * sigma * sigma); }

float sign(float v) {
  if (std::isnan(v)) return v;
  return v > 0.0F ? 1.0F : (v < 0.0F ? -1.0F : 0.0F);
}

// A kernel takes 16 bytes per tap, so 17 taps fill 272 bytes. The caller has to store `samples`
// next to the buffer, because `render` passes the count to the shader separately.
std::shared_ptr<api::Buffer> upload_kernel(api::DeviceResources& device, std::string_view name,
                                           const DiffusionProfileParameters& profile, std::uint32_t samples) {
  const std::vector<KernelSample> kernel = build_blur_kernel(profile, samples);
  return device.create_buffer_with_data(name,
                                        api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage},
                                        std::as_bytes(std::span(kernel)));
}

// Buffers follow the order of `kProfileTypes`, which makes a type's numeric value its index here
// and its slot in the bound table.
std::vector<std::shared_ptr<api::Buffer>> upload_profile_kernels(api::DeviceResources& device, std::uint32_t samples) {
  std::vector<std::shared_ptr<api::Buffer>> kernels;
  for (const DiffusionProfileType type : kProfileTypes) {
    kernels.push_back(upload_kernel(device, std::string(kProfileKernelPrefix) + std::string(display_name(type)),
                                    preset(type), samples));
  }
  return kernels;
}

}  // namespace

std::string_view display_name(DiffusionProfileType type) {
  return type == DiffusionProfileType::HumanSkin ? "Human Skin" : "Blue Alien Skin";
}

// Everything but `HumanSkin` falls to the second preset, here and in `display_name`. A further
// type needs a branch in both as well as an entry in `kProfileTypes`.
const DiffusionProfileParameters& preset(DiffusionProfileType type) {
  return type == DiffusionProfileType::HumanSkin ? kHumanSkin : kBlueAlienSkin;
}

// The narrow radius is a fraction of the channel's wide radius, not a distance: red human skin has
// lobes of σ 1 and 0.183, green of 0.5 and 0.0915.
float profile_value(const DiffusionProfileParameters& profile, std::size_t channel, float r) {
  const float sigma = profile.wide_radius[channel];
  const float strength = profile.narrow_strength[channel];
  return (1.0F - strength) * gaussian(r, sigma) + strength * gaussian(r, profile.narrow_radius * sigma);
}

// Places the taps, weights each by the stretch of the axis it stands for, moves the centre tap to
// the front and normalises per channel. The order matters: the areas need neighbours in ascending
// offset, which the rotation breaks.
std::vector<KernelSample> build_blur_kernel(const DiffusionProfileParameters& profile, std::uint32_t samples) {
  const float range = samples <= 20 ? 2.0F : 3.0F;
  const float range_squared = samples <= 20 ? 4.0F : 9.0F;
  // Spacing of the even grid before it is bent; 17 samples over [−2, 2] give 4 / 16 = 0.25.
  const float step = 2.0F * range / static_cast<float>(samples - 1);
  std::vector<KernelSample> kernel(samples);
  for (std::uint32_t i = 0; i < samples; ++i) {
    const float o = static_cast<float>(i) * step - range;
    // Squaring packs the taps towards zero while the ends stay at ±range, and the sign restores
    // the side that squaring loses. With 17 samples, o = −1 lands at −2 · 1 / 4 = −0.5 and o =
    // −0.25 at −0.03125.
    kernel[i].offset = sign(o) * range * (o * o) / range_squared;
  }
  for (std::uint32_t i = 0; i < samples; ++i) {
    // Half the distance to each neighbour, so densely packed taps do not count for more than they
    // cover. With 17 samples the centre gets 0.5 · (0.03125 + 0.03125) = 0.03125, while the first
    // tap has one neighbour and gets 0.5 · 0.46875 = 0.234375.
    float area = 0.0F;
    if (i > 0) area += std::fabs(kernel[i].offset - kernel[i - 1].offset);
    if (i + 1 < samples) area += std::fabs(kernel[i].offset - kernel[i + 1].offset);
    area *= 0.5F;
    for (std::size_t c = 0; c < 3; ++c) kernel[i].weight[c] = area * profile_value(profile, c, kernel[i].offset);
  }
  // The kernels take the centre tap first.
  if (samples > 0) std::rotate(kernel.begin(), kernel.begin() + samples / 2, kernel.begin() + samples / 2 + 1);
  // Dividing by the sum keeps the blur from brightening or darkening a channel. It also absorbs
  // what the finite range cuts off the profile.
  for (std::size_t c = 0; c < 3; ++c) {
    float sum = 0.0F;
    for (const KernelSample& sample : kernel) sum += sample.weight[c];
    // A zero radius (the editor's sliders reach it) makes the profile a
    // point, whose weights are not numbers: that channel is not blurred.
    const bool point = !(std::isfinite(sum) && sum > 0.0F);
    for (std::size_t i = 0; i < kernel.size(); ++i) {
      kernel[i].weight[c] = point ? (i == 0 ? 1.0F : 0.0F) : kernel[i].weight[c] / sum;
    }
  }
  return kernel;
}

// `settings` is declared before the buffers and so is initialised first; its defaults decide the
// profile and the count used here. Moving it below them in the class would read it too early.
SubsurfaceScattering::SubsurfaceScattering(api::DeviceResources& device)
    : editor_kernel(upload_kernel(device, kEditorKernelName, settings.kernel_settings, settings.num_samples)),
      editor_kernel_samples(settings.num_samples),
      kernels(upload_profile_kernels(device, settings.num_samples)),
      kernel_samples(settings.num_samples) {}

void SubsurfaceScattering::update(api::DeviceResources& device) {
  TAVIK_CPU_MARKER("tavik_subsurface_scattering::SubsurfaceScattering::update");
  // Last frame's handle belongs to last frame's graph.
  visualizer_texture.reset();
  if (settings.visualizer == VisualizerState::Closed) {
    visualizer_picture.reset();
    visualizer_drawn = false;
  } else if (!visualizer_picture) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::B8g8r8a8Unorm;
    desc.width = kVisualizerSize;
    desc.height = kVisualizerSize;
    desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
    // Zero bytes give the texture defined contents until a pass writes it; `visualizer_drawn`
    // keeps it off the screen until then.
    const std::vector<std::byte> black(desc.size_in_bytes());
    visualizer_picture = device.create_texture_with_data(kVisualizerTextureName, desc, black);
    visualizer_drawn = false;
  }
  // Independent of the next branch: a changed profile replaces the editor kernel alone, while a
  // new sample count arrives with both flags set and replaces every kernel.
  if (settings.kernel_dirty) {
    editor_kernel = upload_kernel(device, kEditorKernelName, settings.kernel_settings, settings.num_samples);
    editor_kernel_samples = settings.num_samples;
    settings.kernel_dirty = false;
  }
  if (settings.samples_changed) {
    kernels = upload_profile_kernels(device, settings.num_samples);
    kernel_samples = settings.num_samples;
    settings.samples_changed = false;
  }
}

// The padding gives the table the same length for one kernel as for 64, so bindings added
// afterwards keep their positions. Two profile kernels leave 62 empty slots.
rg::PassBuilder SubsurfaceScattering::bind_kernels(std::span<const rg::RenderGraphBuffer> kernels,
                                                   rg::PassBuilder builder) {
  TAVIK_ASSERT(kernels.size() <= kMaximumNumberOfVariants,
               "assertion failed: self.kernels.len() <= DiffusionProfileType::MAXIMUM_NUMBER_OF_VARIANTS");
  builder = std::move(builder).constants(static_cast<std::uint32_t>(kernels.size()));
  for (const rg::RenderGraphBuffer& kernel : kernels) builder = std::move(builder).read(kernel);
  return std::move(builder).bind_empty_n(kMaximumNumberOfVariants - kernels.size());
}

void SubsurfaceScattering::render(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                                  const SubsurfaceScatteringInputs& inputs) const {
  TAVIK_CPU_MARKER("tavik_subsurface_scattering::SubsurfaceScattering::render");
  if (!kEnabled.get()) return;
  const resolutions::Resolution extent = resolutions::texture_resolution(inputs.depth.desc);
  const rg::RenderGraphTexture blur_x = graph.create_texture(
      std::string(kBlurXTextureName),
      rg::TextureDesc::create(rg::TextureDimension::d2(extent[0], extent[1]), api::TextureFormat::R11g11b10Ufloat,
                              api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  // The custom kernel replaces the whole table, so the count bound with it is 1 instead of 2.
  std::vector<rg::RenderGraphBuffer> table;
  if (settings.use_custom_kernel) {
    table.push_back(graph.import_buffer(editor_kernel));
  } else {
    for (const auto& kernel : kernels) table.push_back(graph.import_buffer(kernel));
  }
  // The half angle is converted from degrees first: 90° becomes about 0.785 radians, whose tangent
  // is 1.
  SssBlurConstants constants{
      inputs.camera, 0, settings.blur_global_radius, std::tan(inputs.fov_degrees * 0.017453292F * 0.5F),
      // The editor may have changed the count since `update`: the
      // kernels bound hold the taps they were built with.
      settings.use_custom_kernel ? editor_kernel_samples : kernel_samples, extent[0], extent[1], inputs.frame_counter};
  const auto pipeline = shaders.get_pipeline(kBlurPipeline);
  const std::uint32_t groups_x = rg::groups_of_8(extent[0]);
  const std::uint32_t groups_y = rg::groups_of_8(extent[1]);
  const auto blue_noise = [&](rg::PassBuilder builder) {
    return std::move(builder)
        .read(inputs.blue_noise.sobol)
        .read(inputs.blue_noise.scrambling)
        .read(inputs.blue_noise.ranking);
  };
  // The innermost call binds first, so the slots run blue noise, kernel table, constants, then the
  // textures. Both passes share one pipeline and must keep this same order.
  bind_kernels(table, blue_noise(rg::PassBuilder(graph, std::string(kBlurXPassName))))
      .constants(constants)
      .read(inputs.skin_diffuse)
      .read(inputs.skin_data_mask)
      .read(inputs.depth)
      .write(blur_x)
      .dispatch(pipeline, groups_x, groups_y, 1);
  // The second pass reads what the first wrote and puts the result back into the skin diffuse.
  // `direction` is the one constant that differs.
  constants.direction = 1;
  bind_kernels(table, blue_noise(rg::PassBuilder(graph, std::string(kBlurYPassName))))
      .constants(constants)
      .read(blur_x)
      .read(inputs.skin_data_mask)
      .read(inputs.depth)
      .write(inputs.skin_diffuse)
      .dispatch(pipeline, groups_x, groups_y, 1);
}

void SubsurfaceScattering::composite(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                                     const SubsurfaceCompositingInputs& inputs) const {
  TAVIK_CPU_MARKER("tavik_subsurface_scattering::SubsurfaceScattering::composite");
  TAVIK_ASSERT(inputs.world_type < kWorldBindingSlots.size(), "the world type is 0 or 1");
  TAVIK_ASSERT(inputs.albedo != nullptr && inputs.frame_b != nullptr && inputs.frame_c != nullptr &&
                   inputs.skin_diffuse != nullptr && inputs.skin_specular != nullptr &&
                   inputs.skin_data_mask != nullptr && inputs.output != nullptr,
               "compositing needs every texture");
  const resolutions::Resolution extent = resolutions::texture_resolution(inputs.albedo->desc);
  // The world type picks the shader variant through bit 5: type 0 gives no flag, type 1 gives 32.
  const auto pipeline = shaders.get_pipeline_with_features(
      kCompositingPipeline, static_cast<tavik_shader_database::ShaderFeatureFlags>(inputs.world_type << 5));
  // Scene bindings go in before world bindings, although they stand inside the call. Albedo
  // therefore follows 1 + 8 = 9 slots for world type 0 and 1 + 7 = 8 for type 1. Both steps must
  // hold a callable, as an empty `std::function` throws.
  inputs.world_bindings(inputs.scene_bindings(rg::PassBuilder(graph, std::string(kCompositingPassName))))
      .read(*inputs.albedo)
      .read(*inputs.frame_b)
      .read(*inputs.frame_c)
      .read(*inputs.skin_diffuse)
      .read(*inputs.skin_specular)
      .read(*inputs.skin_data_mask)
      .write(*inputs.output)
      .push_constants({extent[0], extent[1]})
      .dispatch(pipeline, rg::groups_of_8(extent[0]), rg::groups_of_8(extent[1]), 1);
}

// Opening takes a few frames: after the click this returns for want of a picture, the next
// `update` creates it and this fills it, and the editor of the frame after that shows it. It draws
// the settings as they are now, so slider moves show without waiting for a kernel rebuild.
void SubsurfaceScattering::visualize_diffusion_profile(rg::RenderGraph& graph,
                                                       const tavik_shader_database::ShaderPipelineSource& shaders) {
  visualizer_texture.reset();
  if (settings.visualizer == VisualizerState::Closed) return;
  TAVIK_CPU_MARKER("tavik_subsurface_scattering::SubsurfaceScattering::visualize_diffusion_profile");
  if (!visualizer_picture) return;  // `update` makes it once the editor opened the visualizer
  rg::RenderGraphTexture image = graph.import_texture(visualizer_picture);
  rg::PassBuilder(graph, std::string(kVisualizerPassName))
      .constant_buffer(VisualizerConstants{kVisualizerSize, settings.kernel_settings})
      .write(image)
      .dispatch(shaders.get_pipeline(kVisualizerPipeline), rg::groups_of_8(kVisualizerSize),
                rg::groups_of_8(kVisualizerSize), 1);
  visualizer_texture = std::move(image);
  visualizer_drawn = true;
}

void SubsurfaceScattering::editor_window(tavik_interface::ExtendedContext& context, bool* open) {
  tavik_subsurface_scattering::editor_window(context, settings, open, visualizer_drawn ? visualizer_picture : nullptr);
}

// The pointer refers into `visualizer_texture` and ends with the next `update` or
// `visualize_diffusion_profile`, both of which reset it.
std::vector<const rg::RenderGraphTexture*> SubsurfaceScattering::debug_textures() const {
  if (!visualizer_texture) return {};
  return {&*visualizer_texture};
}

}  // namespace tavik_subsurface_scattering
