/*
 * Records the render-graph passes that put an outline around the selected mesh and returns the
 * texture that holds the outlined frame. Each front end creates a mask at the target's size,
 * records the pass that fills it, reads the toggles through `outline_settings` and calls `outline`
 * last; the raster one resolves its four-sample mask before that. `outline` seeds a field from the
 * mask, spreads it with the steps from `jump_steps` and merges it with the target. The functions
 * share no state but the toggles: one pass hands its work to the next through the graph's
 * textures.
 */
#include "tavik_mesh_outliner/mesh_outliner.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_mesh_outliner {

TAVIK_FEATURE_TOGGLE(kOutlineWidth, "2227892d32e7a50b", 8u);
TAVIK_FEATURE_TOGGLE(kOutlineColour, "2264cdb07965bb9a", 0xFFEE0Bu);
TAVIK_FEATURE_TOGGLE(kOutlineEnabled, "d41baba51b1fd151", true);

namespace {

// Lookup keys for the pipeline source. The mix of underscores and hyphens is part of the keys, so
// evening it out would ask for other pipelines.
constexpr std::string_view kDrawPipeline = "draw_mesh_selection";
constexpr std::string_view kTracePipeline = "trace-mesh-selection";
constexpr std::string_view kMaskPipeline = "mask-mesh-selection";
constexpr std::string_view kUvMaskPipeline = "uv_mask";
constexpr std::string_view kDistanceFieldPipeline = "distance_field";
constexpr std::string_view kMergePipeline = "merge_outlines";

// Dispatch groups for an extent, one per 8 pixels and rounded up so that a partial last tile is
// still covered: 32 gives 4, 33 gives 5, 0 gives 0.
std::uint32_t groups(std::uint32_t extent) { return (extent + 7) / 8; }

// A float converted to an unsigned 32-bit integer with saturation (NaN gives 0).
std::uint32_t saturate_u32(double value) {
  // Written as a negated comparison because every comparison with NaN is false, so NaN leaves here
  // together with zero and the negatives.
  if (!(value > 0.0)) return 0;
  // Converting a double outside the range of the integer type is undefined, so the cap has to come
  // before the cast.
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Consumes `pass` and returns it with the bindings of `step` added, so callers must assign the
// result back before they go on building.
rg::PassBuilder bind_exactly(rg::PassBuilder pass, const BindingStep& step, std::size_t expected,
                             std::string_view what) {
  return tavik_mesh_picker::bind_exactly(std::move(pass), step, expected, what, "selection", "selection shaders");
}

// Only the size comes from `like`. A caller that wants its format too passes it explicitly, as
// `outline` does for the result.
rg::RenderGraphTexture create_2d(rg::RenderGraph& graph, std::string_view name, const rg::RenderGraphTexture& like,
                                 backend::TextureFormat format, backend::TextureUsage usage,
                                 backend::Msaa msaa = backend::Msaa::None) {
  rg::TextureDesc desc =
      rg::TextureDesc::create(rg::TextureDimension::d2(like.desc.width, like.desc.height), format, usage);
  desc.msaa = msaa;
  return graph.create_texture(std::string(name), desc);
}

}  // namespace

OutlineSettings outline_settings() { return {kOutlineWidth.get(), kOutlineColour.get()}; }

std::vector<std::uint32_t> jump_steps(std::uint32_t width) {
  // ⌈log2 width⌉ exactly: the bit width of width − 1 (0 and 1 give no pass).
  const std::uint32_t passes = width <= 1 ? 0 : static_cast<std::uint32_t>(std::bit_width(width - 1));
  std::vector<std::uint32_t> steps;
  // For width 5 there are 3 passes with the steps 5, ⌈2.5⌉ = 3 and ⌈1.5⌉ = 2; for width 8 they are
  // 8, 4, 2. The trip through float can round a very large width up: 4294967295 becomes
  // 4294967296, which `saturate_u32` brings back into range.
  double step = static_cast<double>(static_cast<float>(width));
  for (std::uint32_t i = 0; i < passes; ++i) {
    steps.push_back(saturate_u32(std::ceil(step)));
    step = std::max(std::ceil(step * 0.5), 1.0);
  }
  return steps;
}

rg::RenderGraphTexture outline(rg::RenderGraph& graph, const ShaderPipelineSource& pipelines,
                               const rg::RenderGraphTexture& target, const rg::RenderGraphTexture& mask,
                               std::uint32_t width, std::uint32_t colour) {
  const std::uint32_t w = target.desc.width;
  const std::uint32_t h = target.desc.height;
  const auto storage = backend::TextureUsage::STORAGE | backend::TextureUsage::SAMPLED;
  // Two textures, because each jump pass reads the field of the pass before while it writes its
  // own. The signed two-channel format stores values from −1 to 1.
  const std::array<rg::RenderGraphTexture, 2> ping_pong{
      create_2d(graph, kPingPongNames[0], target, backend::TextureFormat::R16g16Snorm, storage),
      create_2d(graph, kPingPongNames[1], target, backend::TextureFormat::R16g16Snorm, storage)};
  rg::RenderGraphTexture result = create_2d(graph, kOutlineTargetName, target, target.desc.format, storage);

  // The seed goes to texture 0, which is where jump pass 0 reads; the parity used below depends on
  // it.
  rg::PassBuilder(graph, "Generate UV Mask")
      .read(mask)
      .write(ping_pong[0])
      .push_constants({w, h})
      .dispatch(pipelines.get_pipeline(kUvMaskPipeline), groups(w), groups(h), 1);

  const std::vector<std::uint32_t> steps = jump_steps(width);
  // Pass i reads texture i % 2 and writes the other, so after n passes the newest field is in
  // texture n % 2.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    rg::PassBuilder(graph, "Distance Field Jump " + std::to_string(i))
        .read(ping_pong[i % 2])
        .write(ping_pong[(i + 1) % 2])
        .push_constants({w, h, steps[i]})
        .dispatch(pipelines.get_pipeline(kDistanceFieldPipeline), groups(w), groups(h), 1);
  }

  // Width 8 makes 3 passes and leaves the field in texture 1; widths 0 and 1 make none, so the
  // seed in texture 0 is merged directly. The frame image is read here, which is why the result is
  // a texture of its own.
  rg::PassBuilder(graph, "Outline Merge")
      .constants(std::array<std::uint32_t, 4>{colour, width, w, h})
      .read(ping_pong[steps.size() % 2])
      .read(target)
      .write(result)
      .read(mask)
      .dispatch(pipelines.get_pipeline(kMergePipeline), groups(w), groups(h), 1);
  return result;
}

SelectionTraceConstants selection_trace_constants(const std::array<float, 16>& camera_matrix,
                                                  const std::array<float, 3>& camera_position,
                                                  const tavik_mesh_picker::SelectionState& selection) {
  SelectionTraceConstants constants;
  constants.camera_matrix = camera_matrix;
  constants.camera_position = camera_position;
  // Any other kind of selection keeps the −1 defaults of the struct, so no instance or part is
  // named.
  if (const auto* picked = std::get_if<tavik_mesh_picker::PickedMesh>(&selection)) {
    constants.mesh_instance = static_cast<std::int32_t>(picked->info.mesh_instance());
    constants.mesh_part = static_cast<std::int32_t>(picked->info.mesh_part());
  }
  return constants;
}

rg::RenderGraphTexture trace_selection(rg::RenderGraph& graph, const ShaderPipelineSource& pipelines,
                                       const SelectionTraceConstants& constants, const GeometryBindings& geometry,
                                       const BindingStep& scene_bindings, const rg::MutRenderGraphHandle& top_level,
                                       const rg::RenderGraphTexture& target) {
  const std::uint32_t w = target.desc.width;
  const std::uint32_t h = target.desc.height;
  rg::RenderGraphTexture mask = create_2d(graph, kSelectionMaskName, target, backend::TextureFormat::R8Unorm,
                                          backend::TextureUsage::STORAGE | backend::TextureUsage::SAMPLED);
  rg::PassBuilder pass = rg::PassBuilder(graph, "Trace mesh selection").constant_buffer(constants).read(top_level);
  // The number of geometry bindings depends on the layout, and the same layout picks the shader
  // permutation in the dispatch below. The two must stay in step.
  pass = bind_exactly(std::move(pass), geometry.bind_to_pass,
                      tavik_mesh_picker::geometry_binding_count(geometry.layout), "geometry bindings");
  pass = bind_exactly(std::move(pass), scene_bindings, tavik_mesh_picker::kSceneBindingCount, "scene bindings");
  // The width goes in as an integer, the two reciprocals as the bits of floats. A 32 × 32 target
  // pushes 32, then 0x3D000000 (1/32) twice.
  std::move(pass)
      .write(mask)
      .push_constants({w, std::bit_cast<std::uint32_t>(1.0f / static_cast<float>(w)),
                       std::bit_cast<std::uint32_t>(1.0f / static_cast<float>(h))})
      .dispatch(pipelines.get_pipeline_with_raster_permutation(kTracePipeline, geometry.layout), groups(w), groups(h),
                1);
  const OutlineSettings settings = outline_settings();
  return outline(graph, pipelines, target, mask, settings.width, settings.colour);
}

SelectionMaskConstants selection_mask_constants(const tavik_mesh_picker::SelectionState& selection) {
  const auto* picked = std::get_if<tavik_mesh_picker::PickedMesh>(&selection);
  if (picked == nullptr) return {};
  // Word 6, not the instance of word 1, is what gets compared with the node in the visibility
  // buffer; the two can differ.
  return {picked->info.words[6], picked->info.mesh_part()};
}

rg::RenderGraphTexture mask_selection(rg::RenderGraph& graph, const ShaderPipelineSource& pipelines,
                                      const SelectionMaskConstants& selected, const rg::RenderGraphTexture& visibility,
                                      const rg::RenderGraphTexture& target) {
  const std::uint32_t w = target.desc.width;
  const std::uint32_t h = target.desc.height;
  // The pass receives a single width and height for both textures, so one pixel position has to
  // mean the same place in each.
  TAVIK_ASSERT(visibility.desc.width == w && visibility.desc.height == h,
               "the visibility buffer ({}x{}) and the outlined frame ({}x{}) differ in size", visibility.desc.width,
               visibility.desc.height, w, h);
  rg::RenderGraphTexture mask = create_2d(graph, kSelectionMaskName, target, backend::TextureFormat::R8Unorm,
                                          backend::TextureUsage::STORAGE | backend::TextureUsage::SAMPLED);
  rg::PassBuilder(graph, "Mask mesh selection")
      .read(visibility)
      .write(mask)
      .push_constants({selected.node, selected.mesh_part, w, h})
      .dispatch(pipelines.get_pipeline(kMaskPipeline), groups(w), groups(h), 1);
  const OutlineSettings settings = outline_settings();
  return outline(graph, pipelines, target, mask, settings.width, settings.colour);
}

rg::RenderGraphTexture draw_selection(const SelectionDrawContext& context, std::vector<backend::IndexedDraw> draws) {
  rg::RenderGraph& graph = context.graph;
  const std::uint32_t w = context.target.desc.width;
  const std::uint32_t h = context.target.desc.height;
  const auto render_target = backend::TextureUsage::SAMPLED | backend::TextureUsage::RENDER_TARGET;
  rg::RenderGraphTexture mask = create_2d(graph, kSelectionMaskName, context.target, backend::TextureFormat::R8Unorm,
                                          render_target, backend::Msaa::SampleCount4);
  // Has to come before the dereference of `mesh_bindings` below, which is undefined on an empty
  // optional.
  if (!context.mesh_bindings) {
    tavik_panic(
        "bind_expect: `tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings` is None — this pass must not "
        "be constructed");
  }
  rg::PassBuilder pass(graph, "Draw Mesh Selection");
  pass = bind_exactly(std::move(pass), *context.mesh_bindings, tavik_mesh_picker::geometry_binding_count(0),
                      "mesh bindings");
  pass = bind_exactly(std::move(pass), context.mesh_instance_bindings, kMeshInstanceBindingCount,
                      "mesh-instance bindings");
  pass = bind_exactly(std::move(pass), context.scene_bindings, tavik_mesh_picker::kSceneBindingCount, "scene bindings");
  struct DrawConstants {
    std::array<float, 16> camera_matrix;
    std::uint32_t width;
    std::uint32_t height;
  };
  // 64 bytes of matrix and two 4-byte words. The struct is uploaded as it lies in memory, so a new
  // member changes what the shader reads.
  static_assert(sizeof(DrawConstants) == 72);
  std::vector<std::vector<backend::IndexedDraw>> blocks;
  // Moves the draw list into its block; a braced initialiser would copy it.
  blocks.push_back(std::move(draws));
  // The mask is cleared first, so pixels no draw touches stay unselected, and stored, because the
  // resolve reads its samples after this pass.
  std::move(pass)
      .constant_buffer(DrawConstants{context.camera_matrix, w, h})
      .into_render_pass()
      .render_target(mask, backend::LoadOp::Clear, backend::StoreOp::Store)
      .draw_blocks({context.pipelines.get_pipeline(kDrawPipeline)}, 0, std::move(blocks));

  // A one-sample mask of the same size, which is what `outline` gets; the four-sample one is used
  // no further.
  rg::RenderGraphTexture resolved =
      create_2d(graph, kResolvedMaskName, context.target, backend::TextureFormat::R8Unorm, render_target);
  rg::PassBuilder(graph, "Resolve UI texture").msaa_resolve(mask, resolved);
  const OutlineSettings settings = outline_settings();
  return outline(graph, context.pipelines, context.target, resolved, settings.width, settings.colour);
}

}  // namespace tavik_mesh_outliner
