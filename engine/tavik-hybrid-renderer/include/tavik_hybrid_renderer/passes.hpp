#pragma once
// The hybrid frame's own screen-space passes: "Reproject Texture" (the
// reprojection helper that temporal anti-aliasing and the upscaler read as
// motion), "Sun Direct Lighting", the two compositing passes, and the
// opacity-micromap debug view "Simple Tracer". Each function records one pass
// into the frame's graph at its step of the frame and returns the textures it
// created; the kernels find their inputs by slot position, so every optional
// input that is absent still takes its slot (empty).
//
// The constant blocks are laid out byte by byte (little-endian, fields back to
// back) by the `*_constants` functions; the kernels read them at the same
// offsets. Render thread only; nothing here keeps state between frames except
// the opacity-micromap view, which switches its own toggle off on a device
// that cannot show it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tavik_camera/camera.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_gbuffer/gbuffer.hpp"
#include "tavik_hybrid_renderer/settings_types.hpp"
#include "tavik_material_api/material_model.hpp"
#include "tavik_neubtf_hybrid/neubtf_hybrid.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_volumetric_fog {
struct VolumetricFogOutput;
}

namespace tavik_hybrid_renderer {

namespace rg = tavik_render_graph;

inline constexpr std::string_view kReprojectPassName = "Reproject Texture";
inline constexpr std::string_view kSunLightingPassName = "Sun Direct Lighting";
inline constexpr std::string_view kCompositingPart1PassName = "Compositing Pass - Part 1";
inline constexpr std::string_view kCompositingPart2PassName = "Compositing Pass - Part 2";
inline constexpr std::string_view kOmmPassName = "Simple Tracer";
inline constexpr std::string_view kReprojectPipeline = "reprojection_texture";
inline constexpr std::string_view kSunLightingPipeline = "sun-direct-lighting";
inline constexpr std::string_view kCompositingPart1Pipeline = "compositing";
inline constexpr std::string_view kCompositingPart2Pipeline = "compositing-part-2";
inline constexpr std::string_view kOmmPipeline = "opacity-micromaps-debug-pipeline";
inline constexpr std::array<std::string_view, 5> kPassNames{
    kReprojectPassName, kSunLightingPassName, kCompositingPart1PassName, kCompositingPart2PassName, kOmmPassName};
inline constexpr std::array<std::string_view, 5> kPipelineNames{
    kReprojectPipeline, kSunLightingPipeline, kCompositingPart1Pipeline, kCompositingPart2Pipeline, kOmmPipeline};

inline constexpr std::string_view kReprojectionTextureName = "Reprojection helper texture";
inline constexpr std::string_view kSunLightingTextureName = "Sun Direct Lighting";
inline constexpr std::string_view kCompositingPart1TextureName = "Compositing target: Part 1";
inline constexpr std::string_view kCompositingPart2TextureName = "Compositing target: Part 2";
inline constexpr std::string_view kOmmTextureName = "OMM Debug Visualization";
inline constexpr std::string_view kOmmSbtName = "Omm Visualization SBT";

// Slot counts of the group bindings; each step binds exactly this many.
inline constexpr std::size_t kSceneBindingSlots = 1;
inline constexpr std::size_t kMeshBufferBindingSlots = 3;

using CameraRecord = std::array<std::byte, 528>;  // the camera's GPU constants
using FrustumValues = std::array<float, 9>;

inline constexpr std::size_t kReprojectConstantsSize = 1140;
inline constexpr std::size_t kSunLightingConstantsSize = 576;
inline constexpr std::size_t kCompositingPart1ConstantsSize = 588;
inline constexpr std::size_t kCompositingPart2ConstantsSize = 596;
inline constexpr std::size_t kOmmConstantsSize = 92;

// Maps this frame's clip space (without jitter) to the previous frame's:
// previous view to clip, previous world to view, current view to world,
// current clip to view. Columns of four floats, as the kernels read matrices.
std::array<float, 16> reprojection_matrix(const tavik_camera::CameraMatrices& current,
                                          const tavik_camera::CameraMatrices& previous);

// The word the sun pass and the first compositing pass are given, last in
// their blocks, for the model of every record in the scene's material buffer:
// the model's value, or kNoMaterialModel for none (no record is read).
inline constexpr std::uint32_t kNoMaterialModel = 0xFFFFFFFFu;
std::uint32_t material_model_word(std::optional<tavik_material_api::MaterialModel> model);

// 0.001 at 1080 rows, scaled inversely with the height.
float reprojection_depth_tolerance(std::uint32_t height);

std::array<std::byte, kReprojectConstantsSize> reproject_constants(const CameraRecord& camera,
                                                                   const CameraRecord& previous_camera,
                                                                   const std::array<float, 16>& reprojection,
                                                                   std::uint32_t width, std::uint32_t height);
std::array<std::byte, kSunLightingConstantsSize> sun_lighting_constants(const CameraRecord& camera,
                                                                        const FrustumValues& frustum,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t material_model);
std::array<std::byte, kCompositingPart1ConstantsSize> compositing_part1_constants(
    const CameraRecord& camera, const FrustumValues& frustum, std::uint32_t width, std::uint32_t height,
    bool global_illumination, std::uint32_t material_model);
std::array<std::byte, kCompositingPart2ConstantsSize> compositing_part2_constants(
    const CameraRecord& camera, const FrustumValues& frustum, std::uint32_t width, std::uint32_t height,
    const std::array<float, 3>& water_color, float water_factor);
// `matrix` is the camera record's matrix the tracer unprojects with (clip to world).
std::array<std::byte, kOmmConstantsSize> omm_constants(const std::array<float, 16>& matrix,
                                                       const std::array<float, 3>& position, std::uint32_t width,
                                                       std::uint32_t height, const OmmVisualizationSettings& settings);

// Adds a group of bindings to a pass; the system that owns the group gives it.
using BindingStep = std::function<rg::PassBuilder(rg::PassBuilder)>;

// Entry k of the frame's geometry output (the visibility-buffer stage's
// textures); the entries after the depth may be absent.
struct GeometryTextures {
  const rg::RenderGraphTexture* visibility = nullptr;            // entry 0
  const rg::RenderGraphTexture* depth = nullptr;                 // entry 1
  const rg::RenderGraphTexture* previous_depth = nullptr;        // entry 3
  const rg::RenderGraphTexture* water_depth = nullptr;           // entry 7
  const rg::RenderGraphTexture* visibility_extension = nullptr;  // entry 8
};

// What every pass of the frame shares.
struct PassFrame {
  std::uint32_t width = 0;  // the render resolution
  std::uint32_t height = 0;
  CameraRecord camera{};
  FrustumValues frustum{};
  GeometryTextures geometry;
  const tavik_gbuffer::GBuffers* gbuffer = nullptr;
  BindingStep scene_bindings;     // kSceneBindingSlots
  BindingStep geometry_bindings;  // the frame's geometry bindings (seven or eight slots)
  const tavik_sky::SkyResources* sky = nullptr;
  // The world's virtual textures, which the sun and first compositing passes
  // sample base-colour maps from and write feedback for, bound last; absent:
  // their slots stay empty and no material map is virtual.
  const tavik_scene_runtime_api::mesh_bindings::VirtualTextureSet* virtual_textures = nullptr;
  // The model of every record in the scene's material buffer; absent: of no
  // known model, and the surfaces read none.
  std::optional<tavik_material_api::MaterialModel> material_model{};
};

// G-buffer k in the set's order: texture coordinates, shading normal,
// geometric normal, velocity and mip level.
const rg::RenderGraphTexture& gbuffer_texture(const tavik_gbuffer::GBuffers& gbuffer, std::size_t k);

rg::RenderGraphTexture create_reprojection_texture(rg::RenderGraph& graph, std::uint32_t width, std::uint32_t height);

// Writes `target` ("Reprojection helper texture") from the depth and the two camera views.
void reproject_texture(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                       const PassFrame& frame, const CameraRecord& previous_camera,
                       const std::array<float, 16>& reprojection, const rg::RenderGraphTexture& target);

struct SkinTextures {
  rg::RenderGraphTexture diffuse;   // "Skin - Diffuse Direct Lighting"
  rg::RenderGraphTexture specular;  // "Skin - Specular Direct Lighting"
  rg::RenderGraphTexture mask;      // "Skin - Data Mask"
};
// "Sun Direct Lighting" and, with skin rendering on, the three skin textures.
struct SunLightingTargets {
  rg::RenderGraphTexture lighting;
  std::optional<SkinTextures> skin;
};
SunLightingTargets create_sun_lighting_targets(rg::RenderGraph& graph, std::uint32_t width, std::uint32_t height,
                                               bool skin_rendering);

struct SunLightingInputs {
  const rg::RenderGraphTexture* sun_shadow = nullptr;
  // "Pixel to NeuBtf bucket offset": pixels it marks as shaded by their
  // neural material keep the light that pass wrote.
  const rg::RenderGraphTexture* neural_materials = nullptr;
  // The material database's FG texture; absent: the fitted curve.
  const rg::RenderGraphTexture* preintegrated_fg = nullptr;
  // The conductors' F0 table, bound last: with it a layered record is lit by
  // the layered model, without it read as a diffuse-specular one.
  const rg::RenderGraphBuffer* conductor_f0 = nullptr;
};
void sun_direct_lighting(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                         const PassFrame& frame, const SunLightingInputs& inputs, const SunLightingTargets& targets);

// The material database's neural materials: the active list (position i is
// index i + 1 in the buffer) and "MaterialSystem::neural_material_index_buffer"
// (per material slot, that is per global mesh part).
struct NeuralMaterialInputs {
  std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>> materials{};
  std::shared_ptr<tavik_render_backend_api::Buffer> neural_indices{};
};

// The neural materials' step, before "Sun Direct Lighting": with at least one
// active material and the index buffer, imports the buffer and runs the
// neural pass over the frame's own textures (A the visibility buffer, B the
// depth, C the shading normal, D the G-buffer's barycentrics; the camera
// record as the frame block; the mesh slots of the geometry bindings), which
// writes the light and albedo of its pixels into `targets` and `albedo`.
// Returns the pass's map, which the sun pass then reads, and the imported
// index buffer, which compositing reads; nothing when the pass did not run.
// `tlas` absent: the neural pixels are unshadowed.
struct NeuralMaterialResult {
  rg::RenderGraphTexture map;     // "Pixel to NeuBtf bucket offset"
  rg::RenderGraphBuffer indices;  // the imported neural material index buffer
};
std::optional<NeuralMaterialResult> neural_materials(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    tavik_neubtf_hybrid::NeuBtfHybrid& pass, const PassFrame& frame, const NeuralMaterialInputs& materials,
    const rg::MutRenderGraphHandle* tlas, const SunLightingTargets& targets, const rg::RenderGraphTexture& albedo);

struct CompositingPart1Inputs {
  const rg::RenderGraphTexture* sun_lighting = nullptr;  // required
  // "Albedo buffer", which the neural pass writes: with `neural_materials`
  // only, else an empty slot.
  const rg::RenderGraphTexture* albedo = nullptr;
  const rg::RenderGraphTexture* reflections = nullptr;
  const rg::RenderGraphTexture* ambient_occlusion = nullptr;
  const rg::RenderGraphTexture* restir = nullptr;
  std::array<const rg::RenderGraphTexture*, 2> transmission{};
  // The imported neural material index buffer of a frame whose neural pass
  // ran: its pixels take their albedo from "Albedo buffer", every other
  // surface from its material record.
  const rg::RenderGraphBuffer* neural_materials = nullptr;
  const rg::RenderGraphTexture* global_illumination = nullptr;
  bool global_illumination_on = false;  // the `global-illumination` toggle
};
rg::RenderGraphTexture compositing_part1(rg::RenderGraph& graph,
                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                         const PassFrame& frame, const CompositingPart1Inputs& inputs);

struct CompositingPart2Inputs {
  const rg::RenderGraphTexture* part1 = nullptr;  // required
  std::array<const rg::RenderGraphTexture*, 3> water{};
  const tavik_volumetric_fog::VolumetricFogOutput* fog = nullptr;
};
// Reads the water transmittance toggles itself.
rg::RenderGraphTexture compositing_part2(rg::RenderGraph& graph,
                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                         const PassFrame& frame, const CompositingPart2Inputs& inputs);

struct OmmViewInputs {
  const rg::MutRenderGraphHandle* tlas = nullptr;  // the frame's effective top level
  std::array<float, 16> clip_to_world{};
  std::array<float, 3> camera_position{};
  BindingStep mesh_buffer_bindings;  // kMeshBufferBindingSlots
};
// The opacity-micromap view, when `toggle` has `enabled` set. A device that
// cannot trace pipelines or has no opacity micromaps gets the toggle written
// back with `enabled` cleared (the other fields kept) and no pass; without a
// top level nothing is added and the toggle stays as it is. Returns the
// created texture, which no later pass reads.
std::optional<rg::RenderGraphTexture> omm_visualization(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    const tavik_render_backend_api::Device& device,
    tavik_feature_toggles::DevelopmentFeatureToggle<OmmVisualizationSettings>& toggle, const PassFrame& frame,
    const OmmViewInputs& inputs);

}  // namespace tavik_hybrid_renderer
