#pragma once
// `SubsurfaceScattering`: the screen-space skin blur of the hybrid frame
// renderer. The skin's diffuse direct lighting is blurred in place by two
// separable passes ("SSS Blur X", "SSS Blur Y") whose taps come from a
// two-lobe Gaussian diffusion profile per colour channel. The kernels are
// built on the CPU (`build_blur_kernel`) and uploaded once; the editor window
// changes the profile, the sample count and the radius, and the next
// `update` rebuilds what it marked.
//
// Render thread only. The renderer owns one object; its kernel buffers are
// shared GPU objects that each frame's graph imports (and keeps alive).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

struct ImGuiContext;

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_subsurface_scattering {

namespace ft = tavik_feature_toggles;

// When false `render` records nothing and the skin diffuse stays unblurred.
extern constinit const ft::FeatureToggle<bool> kEnabled;  // 5d5460f5a72464e5, true

// A material layer's profile; the value is the kernel's slot in the table.
enum class DiffusionProfileType : std::uint32_t { HumanSkin = 0, BlueAlienSkin = 1 };
inline constexpr std::array<DiffusionProfileType, 2> kProfileTypes{DiffusionProfileType::HumanSkin,
                                                                   DiffusionProfileType::BlueAlienSkin};
// The kernel table's fixed number of slots.
inline constexpr std::uint32_t kMaximumNumberOfVariants = 64;
std::string_view display_name(DiffusionProfileType type);

// Per colour channel c at distance r: (1 − s_c)·G(r, σ_c) + s_c·G(r, n·σ_c),
// σ = `wide_radius`, n = `narrow_radius`, s = `narrow_strength`.
struct DiffusionProfileParameters {
  std::array<float, 3> wide_radius{};
  float narrow_radius = 0.0F;
  std::array<float, 3> narrow_strength{};
};
static_assert(sizeof(DiffusionProfileParameters) == 28);
using BlurKernelSettings = DiffusionProfileParameters;

inline constexpr DiffusionProfileParameters kHumanSkin{{1.0F, 0.5F, 0.05F}, 0.183F, {0.2F, 0.4F, 0.0F}};
inline constexpr DiffusionProfileParameters kBlueAlienSkin{{0.05F, 0.5F, 1.0F}, 0.183F, {0.0F, 0.4F, 0.2F}};
// The editor's own profile before the user changes it.
inline constexpr DiffusionProfileParameters kCustomProfile{{1.0F, 1.0F, 1.0F}, 0.005F, {0.0F, 0.0F, 0.0F}};
const DiffusionProfileParameters& preset(DiffusionProfileType type);

// P_c(r) of the profile.
float profile_value(const DiffusionProfileParameters& profile, std::size_t channel, float r);

// One tap: the weight per channel, then the offset in kernel units.
struct KernelSample {
  std::array<float, 3> weight{};
  float offset = 0.0F;
};
static_assert(sizeof(KernelSample) == 16);

// `samples` taps over [−R, R] (R 2 up to 20 samples, else 3), packed towards
// the centre, the centre tap first; each channel's weights sum to 1. A
// channel whose weights do not (a zero wide radius) keeps the centre tap alone.
std::vector<KernelSample> build_blur_kernel(const DiffusionProfileParameters& profile, std::uint32_t samples);

inline constexpr std::string_view kBlurXPassName = "SSS Blur X";
inline constexpr std::string_view kBlurYPassName = "SSS Blur Y";
inline constexpr std::string_view kBlurXTextureName = "SSS Blur X";
inline constexpr std::string_view kBlurPipeline = "sss-blur";
inline constexpr std::string_view kEditorKernelName = "SSS Editor Blur Kernel";
inline constexpr std::string_view kProfileKernelPrefix = "Diffusion Profile Kernel: ";
inline constexpr std::string_view kEditorWindowTitle = "Subsurface Scattering";
inline constexpr std::string_view kVisualizerWindowTitle = "Diffusion Profile Visualizer";
inline constexpr std::string_view kVisualizerPassName = "Render diffusion profile";
inline constexpr std::string_view kVisualizerPipeline = "visualize-diffusion-profile";
inline constexpr std::string_view kVisualizerTextureName = "Diffusion Profile Visualizer";
inline constexpr std::uint32_t kVisualizerSize = 512;
inline constexpr std::string_view kCompositingPassName = "SSS Compositing";
inline constexpr std::string_view kCompositingPipeline = "sss-compositing";
// Every pass the component records and every pipeline it dispatches, for the workload-bucket tables.
inline constexpr std::array<std::string_view, 4> kPassNames{kBlurXPassName, kBlurYPassName, kVisualizerPassName,
                                                            kCompositingPassName};
inline constexpr std::array<std::string_view, 3> kPipelineNames{kBlurPipeline, kVisualizerPipeline,
                                                                kCompositingPipeline};

// The renderer's 528-byte camera record: eight matrices (clip to view, view
// to clip, world to view, view to world, world to clip, clip to world, and
// the first two without jitter), the position and one padding word.
using CameraConstants = std::array<std::byte, 528>;

// The blur passes' constant block.
struct SssBlurConstants {
  CameraConstants camera{};
  std::uint32_t direction = 0;  // 0 along x, 1 along y
  float blur_global_radius = 0.0F;
  float tan_half_fov = 0.0F;
  std::uint32_t num_samples = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_counter = 0;
};
static_assert(sizeof(SssBlurConstants) == 556);

// The visualizer pass's constants buffer: the image's side, then the profile drawn.
struct VisualizerConstants {
  std::uint32_t size = kVisualizerSize;
  DiffusionProfileParameters profile;
};
static_assert(sizeof(VisualizerConstants) == 32);

// What the renderer hands to `render`. The kernels read the data mask's red
// channel as "is skin" (above zero) and its green channel × 255 as the
// pixel's `DiffusionProfileType`; the depth is the reversed depth the camera
// record's clip-to-view matrix undoes, and its extent is the blur's.
struct SubsurfaceScatteringInputs {
  const tavik_render_graph::RenderGraphTexture& skin_diffuse;  // blurred in place
  const tavik_render_graph::RenderGraphTexture& skin_data_mask;
  const tavik_render_graph::RenderGraphTexture& depth;
  const tavik_blue_noise::BlueNoiseGraphBuffers& blue_noise;
  const CameraConstants& camera;
  float fov_degrees = 0.0F;
  std::uint32_t frame_counter = 0;
};

// Adds a group of bindings to a pass; the system that owns the group gives it.
using BindingStep = std::function<tavik_render_graph::PassBuilder(tavik_render_graph::PassBuilder)>;

// The compositing kernel finds later bindings by position, so each group binds
// exactly this many slots.
inline constexpr std::size_t kSceneBindingSlots = 1;
inline constexpr std::array<std::size_t, 2> kWorldBindingSlots = {8, 7};  // by world type

// What the renderer hands to `composite`; the textures are borrowed for the
// call. Where the data mask marks skin, `output` gains the blurred skin
// diffuse times `albedo` plus the skin specular. `frame_b` and `frame_c` keep
// the renderer's binding layout and are not read.
struct SubsurfaceCompositingInputs {
  std::uint32_t world_type = 0;                                    // 0 or 1 (the cluster world)
  BindingStep world_bindings;                                      // kWorldBindingSlots[world_type] slots
  BindingStep scene_bindings;                                      // kSceneBindingSlots slots
  const tavik_render_graph::RenderGraphTexture* albedo = nullptr;  // its extent is the pass's
  const tavik_render_graph::RenderGraphTexture* frame_b = nullptr;
  const tavik_render_graph::RenderGraphTexture* frame_c = nullptr;
  const tavik_render_graph::RenderGraphTexture* skin_diffuse = nullptr;
  const tavik_render_graph::RenderGraphTexture* skin_specular = nullptr;
  const tavik_render_graph::RenderGraphTexture* skin_data_mask = nullptr;
  const tavik_render_graph::RenderGraphTexture* output = nullptr;  // read and written
};

enum class VisualizerState : std::uint8_t { Closed, Open };

// What the editor edits; the system consumes the two flags in `update`.
struct SubsurfaceSettings {
  std::uint32_t profile_selection = 2;  // a `DiffusionProfileType`, or 2 for the custom profile
  std::uint32_t num_samples = 17;
  float blur_global_radius = 0.3F;
  BlurKernelSettings kernel_settings = kCustomProfile;
  bool kernel_dirty = false;
  bool samples_changed = false;
  VisualizerState visualizer = VisualizerState::Closed;
  bool use_custom_kernel = false;
};
inline constexpr std::uint32_t kCustomSelection = 2;

// The editor's text for "Copy to clipboard": three lines, each value in its
// shortest round-trip form ("wide_radius: [1, 1, 1]").
std::string clipboard_text(const BlurKernelSettings& settings);

// The "Subsurface Scattering" window's contents for one frame.
void draw_editor(SubsurfaceSettings& settings);
// The "Diffusion Profile Visualizer" window's contents: `picture` at one
// texel per pixel (its side in points is its side in texels over the
// interface's pixels per point); nothing without a picture.
void draw_visualizer(ImGuiContext& context, const std::shared_ptr<tavik_render_backend_api::Texture>& picture);
// The "Subsurface Scattering" window while `open` is set, then the
// "Diffusion Profile Visualizer" window with `picture` while the editor keeps
// it open; closing that window closes the visualizer.
void editor_window(tavik_interface::ExtendedContext& context, SubsurfaceSettings& settings, bool* open,
                   const std::shared_ptr<tavik_render_backend_api::Texture>& picture = nullptr);

class SubsurfaceScattering {
 public:
  explicit SubsurfaceScattering(tavik_render_backend_api::DeviceResources& device);

  // Rebuilds the kernels the editor marked and drops last frame's visualizer
  // handle; makes the visualizer's picture when the editor opened it and
  // releases it when closed. Call at the start of each frame.
  void update(tavik_render_backend_api::DeviceResources& device);
  // The two blur passes, or nothing while `kEnabled` is false.
  void render(tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
              const SubsurfaceScatteringInputs& inputs) const;

  // "SSS Compositing": the skin's lighting added to `inputs.output`. Runs
  // whatever `kEnabled` says (unblurred skin is still lit).
  void composite(tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                 const SubsurfaceCompositingInputs& inputs) const;

  // While the editor keeps the visualizer open: the custom profile drawn into
  // the 512 × 512 "Diffusion Profile Visualizer" (the profile of each
  // channel around the centre over 3 kernel units, 1 at its peak), the
  // picture `update` made, imported as `visualizer_texture`. Nothing while it
  // is closed.
  void visualize_diffusion_profile(tavik_render_graph::RenderGraph& graph,
                                   const tavik_shader_database::ShaderPipelineSource& shaders);
  // The visualizer's texture of this frame, when one was rendered.
  std::vector<const tavik_render_graph::RenderGraphTexture*> debug_textures() const;
  // The editor over this system's settings, showing the picture once a frame
  // has drawn it. Run it in the interface frame, before this frame's graph.
  void editor_window(tavik_interface::ExtendedContext& context, bool* open);

  // The kernel count, one read per kernel and empty slots up to 64: always
  // 1 + 64 slots. More than 64 kernels stop the program.
  static tavik_render_graph::PassBuilder bind_kernels(std::span<const tavik_render_graph::RenderGraphBuffer> kernels,
                                                      tavik_render_graph::PassBuilder builder);

  SubsurfaceSettings settings;
  // Created first, from the custom profile.
  std::shared_ptr<tavik_render_backend_api::Buffer> editor_kernel;
  std::uint32_t editor_kernel_samples = 0;
  // One per `DiffusionProfileType`, in type order.
  std::vector<std::shared_ptr<tavik_render_backend_api::Buffer>> kernels;
  std::uint32_t kernel_samples = 0;  // taps of each of `kernels`
  // Valid for the graph of the frame that rendered it; `update` drops it.
  std::optional<tavik_render_graph::RenderGraphTexture> visualizer_texture;
  // The visualizer's picture while it is open, and whether a frame drew it.
  std::shared_ptr<tavik_render_backend_api::Texture> visualizer_picture;
  bool visualizer_drawn = false;
};

}  // namespace tavik_subsurface_scattering
