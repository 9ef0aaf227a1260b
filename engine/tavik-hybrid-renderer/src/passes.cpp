/*
 * Records the full-screen passes of a hybrid frame into a render graph: reprojection, sun
 * lighting, neural materials, two compositing steps and an opacity micromap view. A PassFrame
 * brings what they share, such as the camera, the size, the G-buffer and the binding steps. A pass
 * packs a byte-exact constant block, appends its resources in a fixed order and ends with a
 * dispatch or trace; neural_materials hands over to pass.render instead. The order of the builder
 * calls is the slot order, so moving one read shifts what follows. Sun lighting feeds
 * compositing_part1, whose returned texture feeds compositing_part2.
 */
#include "tavik_hybrid_renderer/passes.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/inspection.hpp"
#include "tavik_volumetric_fog/volumetric_fog.hpp"
#include "tavik_water_api/toggles.hpp"

namespace tavik_hybrid_renderer {

namespace api = tavik_render_backend_api;

namespace {

static_assert(std::endian::native == std::endian::little, "the constant blocks are copied as the host lays them out");

// Lays fields back to back; the block must come out exactly full.
template <std::size_t N>
class BlockWriter {
 public:
  // The bound is tested before the copy, so an excess field trips the assert ahead of the write.
  // With N = 576 and at_ = 572, a four-byte field lands exactly on the end; one more would need
  // 580.
  BlockWriter& bytes(std::span<const std::byte> data) {
    TAVIK_ASSERT(at_ + data.size() <= N, "a constant block overflows its size");
    std::memcpy(block_.data() + at_, data.data(), data.size());
    at_ += data.size();
    return *this;
  }
  // Copies the object as it lies in memory, so the width of T is the width of the field. Flags are
  // therefore passed as std::uint32_t: a one-byte bool would move the later fields and leave the
  // block three bytes short in done().
  template <class T>
  BlockWriter& value(const T& v) {
    return bytes(std::as_bytes(std::span(&v, 1)));
  }
  // Also takes a finished block, since that is an array of std::byte; this is how frame_head is
  // put in front of a longer block.
  template <class T, std::size_t M>
  BlockWriter& values(const std::array<T, M>& v) {
    return bytes(std::as_bytes(std::span(v)));
  }
  std::array<std::byte, N> done() const {
    TAVIK_ASSERT(at_ == N, "a constant block is not filled");
    return block_;
  }

 private:
  std::array<std::byte, N> block_{};
  std::size_t at_ = 0;
};

// The extent must not be zero, as that gives infinity in IEEE arithmetic. 1920 gives about
// 0.000521, the step of one pixel in a 0 to 1 range.
float reciprocal(std::uint32_t extent) { return 1.0F / static_cast<float>(extent); }

// The head the lighting and compositing blocks share: the camera, the frustum and the render resolution.
constexpr std::size_t kFrameHeadSize = 572;
// The width and height take the last eight of the 572 bytes, so camera and frustum together must
// come to 564. A change to the size of either has to be matched in kFrameHeadSize and in the three
// block sizes built on it.
std::array<std::byte, kFrameHeadSize> frame_head(const CameraRecord& camera, const FrustumValues& frustum,
                                                 std::uint32_t width, std::uint32_t height) {
  return BlockWriter<kFrameHeadSize>().values(camera).values(frustum).value(width).value(height).done();
}

rg::RenderGraphTexture storage_texture(rg::RenderGraph& graph, std::string_view name, std::uint32_t width,
                                       std::uint32_t height, api::TextureFormat format) {
  return graph.create_texture(std::string(name),
                              rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format,
                                                      api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
}

// Returns a reference to the caller's texture, which must outlive its use. The text in what
// completes the panic message.
const rg::RenderGraphTexture& required(const rg::RenderGraphTexture* texture, std::string_view what) {
  if (texture == nullptr) tavik_panic(std::string("the hybrid frame's passes need ") + std::string(what));
  return *texture;
}

const tavik_gbuffer::GBuffers& gbuffer_of(const PassFrame& frame) {
  if (frame.gbuffer == nullptr) tavik_panic("the hybrid frame's passes need the G-buffer set");
  return *frame.gbuffer;
}

// A group binding step must bind exactly its slots: the kernels count positions.
rg::PassBuilder bind_group(rg::PassBuilder pass, const BindingStep& step, std::optional<std::size_t> slots,
                           std::string_view what) {
  // The pass may already hold the bindings of earlier groups, so the growth is measured and not
  // the total.
  const std::size_t before = pass.record().bindings.size();
  if (!step) {
    // An absent step is acceptable when the slot count is known: that many empty slots keep the
    // later bindings at their positions. Without a count there is no telling how many to leave,
    // hence the panic.
    if (!slots) tavik_panic(std::string("the hybrid frame's passes need ") + std::string(what));
    return std::move(pass).bind_empty_n(*slots);
  }
  pass = step(std::move(pass));
  const std::size_t added = pass.record().bindings.size() - before;
  // With slots at 3, a step that adds 2 panics here, while the pass is being recorded, before
  // later resources can slide down one position. A nullopt count accepts whatever the step adds.
  if (slots && added != *slots) {
    tavik_panic(std::string(what) + " bound " + std::to_string(added) + " slots, not " + std::to_string(*slots));
  }
  return pass;
}

// The scene bindings, the geometry bindings and the sky: how the lighting and the first compositing pass begin.
rg::PassBuilder bind_scene_geometry_sky(rg::PassBuilder pass, const PassFrame& frame) {
  // A missing scene step leaves kSceneBindingSlots empty slots, whereas a missing geometry step
  // panics, because its count is left open.
  pass = bind_group(std::move(pass), frame.scene_bindings, kSceneBindingSlots, "the scene bindings");
  pass = bind_group(std::move(pass), frame.geometry_bindings, std::nullopt, "the geometry bindings");
  if (frame.sky == nullptr) tavik_panic("the hybrid frame's passes need the sky");
  return tavik_sky::Sky::bind_resources(std::move(pass), *frame.sky);
}

// The virtual-texturing set, the passes that read material maps write its
// feedback; without one, the set's empty slots.
rg::PassBuilder bind_virtual_textures(rg::PassBuilder pass, const PassFrame& frame) {
  namespace mb = tavik_scene_runtime_api::mesh_bindings;
  // Both callers append this group last, right before the dispatch, so a different number of slots
  // with and without the set displaces nothing after it.
  if (frame.virtual_textures == nullptr)
    return std::move(pass).bind_empty_n(mb::SceneBindings::kAbsentVirtualTextureSlots);
  return frame.virtual_textures->bind_to_pass(std::move(pass), true);
}

template <std::size_t N>
rg::PassBuilder constants_of(rg::PassBuilder pass, const std::array<std::byte, N>& block) {
  // The bytes are copied into a vector that is handed to the pass, so the array on the caller's
  // stack may go away before the graph runs.
  return std::move(pass).constant_buffer_bytes(std::vector<std::byte>(block.begin(), block.end()));
}

// Consumes the builder, so this has to be the last step of a pass. The group counts come from the
// frame size and not from the target, so a target made elsewhere, such as the one given to
// reproject_texture, must have the frame's size.
void dispatch_8x8(rg::PassBuilder pass, const tavik_shader_database::ShaderPipelineSource& shaders,
                  std::string_view pipeline, const PassFrame& frame) {
  std::move(pass).dispatch(shaders.get_pipeline(pipeline), rg::groups_of_8(frame.width), rg::groups_of_8(frame.height),
                           1);
}

}  // namespace

std::array<float, 16> reprojection_matrix(const tavik_camera::CameraMatrices& current,
                                          const tavik_camera::CameraMatrices& previous) {
  // Read from right to left: current clip to current view, to world, to the previous view, to the
  // previous clip. Jitter is left out on both sides, so a camera that has not moved gives the
  // identity up to rounding and jitter does not show up as motion.
  const glm::mat4 m =
      previous.view_to_clip_no_jitter * previous.world_to_view * current.view_to_world * current.clip_to_view_no_jitter;
  std::array<float, 16> columns{};
  // glm stores its columns one after the other, so m[c][r] lands at columns[c * 4 + r]; the fourth
  // column starts at index 12.
  std::memcpy(columns.data(), &m, sizeof(columns));
  return columns;
}

// The tolerance shrinks as the resolution grows: 0.002 at 540 rows, 0.001 at 1080, 0.0005 at 2160.
// The width plays no part, and the height must not be zero.
float reprojection_depth_tolerance(std::uint32_t height) { return 0.001F * 1080.0F / static_cast<float>(height); }

// After the two cameras come 84 bytes: 64 for the matrix, 8 for the size, 8 for the reciprocals
// and 4 for the tolerance. kReprojectConstantsSize must be twice the camera record plus 84. Both
// cameras have the same type, so swapping them would still compile and fill the block.
std::array<std::byte, kReprojectConstantsSize> reproject_constants(const CameraRecord& camera,
                                                                   const CameraRecord& previous_camera,
                                                                   const std::array<float, 16>& reprojection,
                                                                   std::uint32_t width, std::uint32_t height) {
  return BlockWriter<kReprojectConstantsSize>()
      .values(camera)
      .values(previous_camera)
      .values(reprojection)
      .value(width)
      .value(height)
      .value(reciprocal(width))
      .value(reciprocal(height))
      .value(reprojection_depth_tolerance(height))
      .done();
}

// A missing model becomes kNoMaterialModel, so that value must stay distinct from the enumerators,
// or the kernels could not tell the two cases apart.
std::uint32_t material_model_word(std::optional<tavik_material_api::MaterialModel> model) {
  return model ? static_cast<std::uint32_t>(*model) : kNoMaterialModel;
}

// The 572-byte head and one word make 576 bytes.
std::array<std::byte, kSunLightingConstantsSize> sun_lighting_constants(const CameraRecord& camera,
                                                                        const FrustumValues& frustum,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t material_model) {
  return BlockWriter<kSunLightingConstantsSize>()
      .values(frame_head(camera, frustum, width, height))
      .value(material_model)
      .done();
}

// Four words follow the head: 572 + 16 = 588 bytes. The model word comes last here, at offset 584,
// but straight after the head in the sun lighting block, so the two tails are not interchangeable.
std::array<std::byte, kCompositingPart1ConstantsSize> compositing_part1_constants(
    const CameraRecord& camera, const FrustumValues& frustum, std::uint32_t width, std::uint32_t height,
    bool global_illumination, std::uint32_t material_model) {
  return BlockWriter<kCompositingPart1ConstantsSize>()
      .values(frame_head(camera, frustum, width, height))
      .value(reciprocal(width))
      .value(reciprocal(height))
      .value(std::uint32_t{global_illumination ? 1u : 0u})
      .value(material_model)
      .done();
}

// The tail is 24 bytes, two reciprocals, three color floats and the factor, which brings the block
// to 596. No padding is added, so the color starts at offset 580 and the kernel has to read it
// there, not at a 16-byte boundary.
std::array<std::byte, kCompositingPart2ConstantsSize> compositing_part2_constants(
    const CameraRecord& camera, const FrustumValues& frustum, std::uint32_t width, std::uint32_t height,
    const std::array<float, 3>& water_color, float water_factor) {
  return BlockWriter<kCompositingPart2ConstantsSize>()
      .values(frame_head(camera, frustum, width, height))
      .value(reciprocal(width))
      .value(reciprocal(height))
      .values(water_color)
      .value(water_factor)
      .done();
}

// 64 + 12 + 4 * 4 = 92 bytes. The position sits at offset 64 and the width follows directly at 76,
// in the place a fourth component would take.
std::array<std::byte, kOmmConstantsSize> omm_constants(const std::array<float, 16>& matrix,
                                                       const std::array<float, 3>& position, std::uint32_t width,
                                                       std::uint32_t height, const OmmVisualizationSettings& settings) {
  return BlockWriter<kOmmConstantsSize>()
      .values(matrix)
      .values(position)
      .value(width)
      .value(height)
      .value(std::uint32_t{settings.force_2_states ? 1u : 0u})
      .value(std::uint32_t{settings.x_ray ? 1u : 0u})
      .done();
}

// The result refers into gbuffer and lives no longer than it does. The passes ask in their own
// order, for example 2 then 3 for reprojection and 2, 1, 0, 3 for sun lighting, so renumbering the
// cases changes what the kernels receive. A k above 3 panics.
const rg::RenderGraphTexture& gbuffer_texture(const tavik_gbuffer::GBuffers& gbuffer, std::size_t k) {
  switch (k) {
    case 0: return gbuffer.vbuffer_tex_coords;
    case 1: return gbuffer.shading_normal;
    case 2: return gbuffer.geometric_normal;
    case 3: return gbuffer.velocity_and_mip_level;
    default: tavik_panic("the G-buffer set has no texture " + std::to_string(k));
  }
}

rg::RenderGraphTexture create_reprojection_texture(rg::RenderGraph& graph, std::uint32_t width, std::uint32_t height) {
  return storage_texture(graph, kReprojectionTextureName, width, height, api::TextureFormat::R16g16b16a16Sfloat);
}

void reproject_texture(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                       const PassFrame& frame, const CameraRecord& previous_camera,
                       const std::array<float, 16>& reprojection, const rg::RenderGraphTexture& target) {
  const tavik_gbuffer::GBuffers& gbuffer = gbuffer_of(frame);
  // The slots run depth, previous depth, geometric normal, velocity, constants, target. The
  // constants come after the reads here, while the lighting and compositing passes bind them
  // before their own depth and G-buffer reads.
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kReprojectPassName))
                             .read(required(frame.geometry.depth, "the depth"))
                             .read_optional(frame.geometry.previous_depth)
                             .read(gbuffer_texture(gbuffer, 2))
                             .read(gbuffer_texture(gbuffer, 3));
  pass = constants_of(std::move(pass),
                      reproject_constants(frame.camera, previous_camera, reprojection, frame.width, frame.height))
             .write(target);
  dispatch_8x8(std::move(pass), shaders, kReprojectPipeline, frame);
}

SunLightingTargets create_sun_lighting_targets(rg::RenderGraph& graph, std::uint32_t width, std::uint32_t height,
                                               bool skin_rendering) {
  SunLightingTargets targets{
      storage_texture(graph, kSunLightingTextureName, width, height, api::TextureFormat::R11g11b10Ufloat),
      std::nullopt};
  // Whether targets.skin is set is what sun_direct_lighting later goes by; it gets no separate
  // flag.
  if (skin_rendering) {
    targets.skin = SkinTextures{
        storage_texture(graph, "Skin - Diffuse Direct Lighting", width, height, api::TextureFormat::R11g11b10Ufloat),
        storage_texture(graph, "Skin - Specular Direct Lighting", width, height, api::TextureFormat::R11g11b10Ufloat),
        storage_texture(graph, "Skin - Data Mask", width, height, api::TextureFormat::R8Uint)};
  }
  return targets;
}

void sun_direct_lighting(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                         const PassFrame& frame, const SunLightingInputs& inputs, const SunLightingTargets& targets) {
  const tavik_gbuffer::GBuffers& gbuffer = gbuffer_of(frame);
  rg::PassBuilder pass = bind_scene_geometry_sky(rg::PassBuilder(graph, std::string(kSunLightingPassName)), frame);
  pass = constants_of(std::move(pass), sun_lighting_constants(frame.camera, frame.frustum, frame.width, frame.height,
                                                              material_model_word(frame.material_model)))
             .read(required(frame.geometry.depth, "the depth"))
             .read(gbuffer_texture(gbuffer, 2))
             .read(gbuffer_texture(gbuffer, 1))
             .read(required(frame.geometry.visibility, "the visibility buffer"))
             .read(gbuffer_texture(gbuffer, 0))
             .read(gbuffer_texture(gbuffer, 3))
             .read_optional(inputs.sun_shadow)
             .read_optional(frame.geometry.visibility_extension)
             .read_optional(inputs.neural_materials)
             .write(targets.lighting);
  // Both branches take three slots, so the reads that follow keep their positions with or without
  // skin. A fourth skin texture would need the count in the else branch raised as well.
  if (targets.skin) {
    pass = std::move(pass).write(targets.skin->diffuse).write(targets.skin->specular).write(targets.skin->mask);
  } else {
    pass = std::move(pass).bind_empty_n(3);
  }
  pass = std::move(pass).read_optional(inputs.preintegrated_fg).read_optional(inputs.conductor_f0);
  dispatch_8x8(bind_virtual_textures(std::move(pass), frame), shaders, kSunLightingPipeline, frame);
}

std::optional<NeuralMaterialResult> neural_materials(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    tavik_neubtf_hybrid::NeuBtfHybrid& pass, const PassFrame& frame, const NeuralMaterialInputs& materials,
    const rg::MutRenderGraphHandle* tlas, const SunLightingTargets& targets, const rg::RenderGraphTexture& albedo) {
  namespace neubtf = tavik_neubtf_hybrid;
  // Tested before the G-buffer and the sky are demanded, so a frame without neural materials
  // returns quietly even where those are null.
  if (materials.materials.empty() || !materials.neural_indices) return std::nullopt;
  const tavik_gbuffer::GBuffers& gbuffer = gbuffer_of(frame);
  if (frame.sky == nullptr) tavik_panic("the hybrid frame's passes need the sky");
  // Kept in a local because render receives its address; it may be moved into the result only
  // after that call.
  rg::RenderGraphBuffer indices = graph.import_buffer(materials.neural_indices);
  neubtf::NeuBtfFrameInputs inputs;
  // The classical path's scene: the ray-traced scene is its top level alone.
  inputs.scene_kind = 0;
  // The lambdas set here and below hold the tlas by pointer and the sky and geometry step by
  // reference. They keep nothing alive, so those objects must outlive the last call of each
  // lambda. Without a tlas, ray_tracing stays unset.
  if (tlas != nullptr) inputs.ray_tracing = [tlas](rg::PassBuilder builder) { return std::move(builder).read(*tlas); };
  inputs.a = &required(frame.geometry.visibility, "the visibility buffer");
  inputs.b = &required(frame.geometry.depth, "the depth");
  inputs.c = &gbuffer_texture(gbuffer, 1);
  inputs.d = &gbuffer_texture(gbuffer, 0);
  const tavik_sky::SkyResources& sky = *frame.sky;
  inputs.sky = [&sky](rg::PassBuilder builder) { return tavik_sky::Sky::bind_resources(std::move(builder), sky); };
  const BindingStep& geometry = frame.geometry_bindings;
  // The slot count is fixed here, unlike in the sun pass: an absent geometry step gives kMeshSlots
  // empty slots, and a step that binds another number panics.
  inputs.mesh = [&geometry](rg::PassBuilder builder) {
    return bind_group(std::move(builder), geometry, neubtf::kMeshSlots, "the geometry bindings");
  };
  // The kernel takes the sun from the sky's disk record, as the sun pass
  // does; the light record stays zero.
  inputs.frame_constants = frame.camera;
  std::optional<neubtf::NeuBtfHybridOutput> out =
      pass.render(graph, shaders, {materials.materials, &indices}, inputs, targets.lighting, albedo);
  // The caller gets both the map and the index buffer or neither, so a result never carries
  // indices without their map.
  if (!out) return std::nullopt;
  return NeuralMaterialResult{std::move(out->map), std::move(indices)};
}

rg::RenderGraphTexture compositing_part1(rg::RenderGraph& graph,
                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                         const PassFrame& frame, const CompositingPart1Inputs& inputs) {
  const tavik_gbuffer::GBuffers& gbuffer = gbuffer_of(frame);
  rg::RenderGraphTexture target = storage_texture(graph, kCompositingPart1TextureName, frame.width, frame.height,
                                                  api::TextureFormat::R11g11b10Ufloat);
  rg::PassBuilder pass = bind_scene_geometry_sky(rg::PassBuilder(graph, std::string(kCompositingPart1PassName)), frame);
  // The flag in the constants follows global_illumination_on alone. The texture is bound
  // separately, after the target, through read_optional, so the caller sets both.
  pass = constants_of(std::move(pass), compositing_part1_constants(frame.camera, frame.frustum, frame.width,
                                                                   frame.height, inputs.global_illumination_on,
                                                                   material_model_word(frame.material_model)))
             .read(required(frame.geometry.visibility, "the visibility buffer"))
             .read(gbuffer_texture(gbuffer, 3))
             .read(gbuffer_texture(gbuffer, 0))
             .read(required(inputs.sun_lighting, "the sun lighting"))
             .read_optional(inputs.albedo)
             .read_optional(inputs.reflections)
             .read_optional(inputs.ambient_occlusion)
             .read(required(frame.geometry.depth, "the depth"))
             .read(gbuffer_texture(gbuffer, 1))
             .read_optional(frame.geometry.visibility_extension)
             .read_optional(inputs.restir)
             .read_optional(inputs.transmission[0])
             .read_optional(inputs.transmission[1])
             .read_optional(inputs.neural_materials)
             .bind_empty_n(2)
             .write(target)
             .read_optional(inputs.global_illumination);
  dispatch_8x8(bind_virtual_textures(std::move(pass), frame), shaders, kCompositingPart1Pipeline, frame);
  return target;
}

rg::RenderGraphTexture compositing_part2(rg::RenderGraph& graph,
                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                         const PassFrame& frame, const CompositingPart2Inputs& inputs) {
  // A texture of its own, since the same dispatch reads the first compositing target while writing
  // this one.
  rg::RenderGraphTexture target = storage_texture(graph, kCompositingPart2TextureName, frame.width, frame.height,
                                                  api::TextureFormat::R11g11b10Ufloat);
  // Each toggle is read under its own lock, one after the other.
  const tavik_water_api::WaterTransmittance water = tavik_water_api::WaterTransmittance::current();
  if (frame.sky == nullptr) tavik_panic("the hybrid frame's passes need the sky");
  // The constants come first and no scene, geometry or G-buffer group is bound, so slot numbers do
  // not carry over from the first compositing pass.
  rg::PassBuilder pass = constants_of(rg::PassBuilder(graph, std::string(kCompositingPart2PassName)),
                                      compositing_part2_constants(frame.camera, frame.frustum, frame.width,
                                                                  frame.height, water.color, water.at_distance));
  pass = tavik_sky::Sky::bind_resources(std::move(pass), *frame.sky)
             .read(required(frame.geometry.depth, "the depth"))
             .read(required(inputs.part1, "the first compositing target"))
             .read_optional(frame.geometry.water_depth)
             .read_optional(inputs.water[0])
             .read_optional(inputs.water[1])
             .read_optional(inputs.water[2]);
  // A fog binding step runs in either case, and the target is written after it. The two steps must
  // therefore take the same number of slots for the target to keep its position.
  pass = inputs.fog != nullptr ? inputs.fog->bind_resources(std::move(pass))
                               : tavik_volumetric_fog::bind_no_fog(std::move(pass));
  pass = std::move(pass).write(target);
  dispatch_8x8(std::move(pass), shaders, kCompositingPart2Pipeline, frame);
  return target;
}

std::optional<rg::RenderGraphTexture> omm_visualization(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders, const api::Device& device,
    tavik_feature_toggles::DevelopmentFeatureToggle<OmmVisualizationSettings>& toggle, const PassFrame& frame,
    const OmmViewInputs& inputs) {
  // A local copy: edits to it take effect through toggle.set alone, and this call works with one
  // set of values even if the toggle changes meanwhile.
  OmmVisualizationSettings settings = toggle.get();
  if (!settings.enabled) return std::nullopt;
  const api::DeviceCapabilities& capabilities = device.capabilities();
  if (!capabilities.supports_pipeline_ray_tracing || !capabilities.supports_pipeline_opacity_micromaps) {
    // Off for good on this device, so the following frames skip the view too.
    settings.enabled = false;
    toggle.set(settings);
    return std::nullopt;
  }
  // A missing acceleration structure skips this frame but leaves the toggle on, unlike the
  // capability check above, so the view comes back once a tlas is passed.
  if (inputs.tlas == nullptr) return std::nullopt;

  rg::RenderGraphTexture target =
      storage_texture(graph, kOmmTextureName, frame.width, frame.height, api::TextureFormat::R8g8b8a8Unorm);
  const std::shared_ptr<api::Pipeline> pipeline = shaders.get_pipeline(kOmmPipeline);
  // The entries are indices into the pipeline's shader groups: ray generation 0, hit group 1, miss
  // 2. They have to match the group order of kOmmPipeline. The table is built from the same
  // pipeline that raytrace gets below.
  const rg::MutRenderGraphHandle sbt = graph.import_shared_resource(
      std::string(kOmmSbtName), pipeline, {.hit_group_entries = {1}, .miss_entries = {2}, .ray_generation_entry = 0});
  // We want the buffer to show in the debug composer without having to click
  // on `Deadstripped` first: nothing reads it, so it is a root of its own.
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kOmmPassName)).root_marker(1);
  pass = constants_of(std::move(pass),
                      omm_constants(inputs.clip_to_world, inputs.camera_position, frame.width, frame.height, settings))
             .read(*inputs.tlas);
  // Geometry comes first here, then the mesh buffers, then the scene, whereas
  // bind_scene_geometry_sky starts with the scene and adds the sky, so that helper cannot stand in
  // for these calls.
  pass = bind_group(std::move(pass), frame.geometry_bindings, std::nullopt, "the geometry bindings");
  pass = bind_group(std::move(pass), inputs.mesh_buffer_bindings, kMeshBufferBindingSlots, "the mesh buffer bindings");
  pass = bind_group(std::move(pass), frame.scene_bindings, kSceneBindingSlots, "the scene bindings");
  pass = std::move(pass).write(target);
  // The size is given in pixels, one ray generation call for each, not in groups of eight as in
  // dispatch_8x8.
  std::move(pass).raytrace(pipeline, sbt, frame.width, frame.height, 1);
  return target;
}

}  // namespace tavik_hybrid_renderer
