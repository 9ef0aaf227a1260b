#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

#include <tavik_cpu_marker/cpu_marker.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_graph/pass_builders.hpp>

#include <utility>
#include <vector>

#include "tavik_visibility_buffer/toggles.hpp"

namespace tavik_visibility_buffer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace raster_world = tavik_scene_runtime::raster_world;

namespace {

rg::TextureDesc target_desc(RenderExtent extent, api::TextureFormat format, api::TextureUsage attachment,
                            api::ClearValue clear) {
  rg::TextureDesc desc = rg::TextureDesc::create(rg::TextureDimension::d2(extent.width, extent.height), format,
                                                 api::TextureUsage::SAMPLED | attachment);
  desc.clear_value = clear;
  return desc;
}

rg::TextureDesc indices_desc(RenderExtent extent) {
  return target_desc(extent, api::TextureFormat::R16g16b16a16Uint, api::TextureUsage::RENDER_TARGET,
                     api::ColorClearValue{});
}

rg::TextureDesc depth_desc(RenderExtent extent) {
  // Reversed depth: 0 is the far plane, so nearer surfaces win with larger values.
  return target_desc(extent, api::TextureFormat::D32Float, api::TextureUsage::DEPTH, api::DepthClearValue{0.0F, 0});
}

struct StageLists {
  std::array<std::vector<raster_world::RasterDraw>, raster_world::kCategoryCount> draws;
  std::array<std::shared_ptr<api::Pipeline>, raster_world::kCategoryCount> pipelines;

  bool has_draws() const {
    for (const auto& list : draws) {
      if (!list.empty()) return true;
    }
    return false;
  }
};

StageLists stage_lists(const VbufferScene& scene, const tavik_shader_database::ShaderPipelineSource& pipelines,
                       RasterStage stage, std::string_view name, std::optional<std::uint32_t> mask = std::nullopt) {
  TAVIK_ASSERT(scene.raster_world != nullptr, "The visibility buffer needs the scene's raster world");
  raster_world::StageDraws draws = scene.raster_world->stage_draws(stage, pipelines, name, mask);
  return {std::move(draws.draws), std::move(draws.pipelines)};
}

// The particle variant follows the device: bit 0 of the mask says ray queries.
std::uint32_t particle_mask(const tavik_shader_database::ShaderPipelineSource& pipelines, std::string_view name,
                            const RasterPassInputs& inputs) {
  const auto mask = static_cast<std::uint32_t>(pipelines.base_features(name));
  const bool ray_query = inputs.device != nullptr && inputs.device->capabilities().supports_inline_ray_tracing;
  return (mask & ~1u) | (ray_query ? 1u : 0u);
}

api::IndexedDraw indexed_draw(const raster_world::RasterDraw& draw) {
  TAVIK_ASSERT(draw.mesh_buffers != nullptr && draw.mesh_buffers->index != nullptr,
               "A raster draw has no index buffer");
  api::IndexedDraw result;
  result.index_buffer = draw.mesh_buffers->index;
  result.index_offset_in_bytes = draw.index_offset;
  result.index_count = draw.index_count;
  result.instance_count = draw.instance_count;
  result.push_constants = api::PushConstants(std::span<const std::uint32_t>(draw.push_constants));
  return result;
}

void draw_lists(rg::RenderPassBuilder pass, const StageLists& lists) {
  std::vector<std::shared_ptr<api::Pipeline>> pipelines(lists.pipelines.begin(), lists.pipelines.end());
  std::vector<std::vector<api::IndexedDraw>> draws;
  for (const auto& list : lists.draws) {
    std::vector<api::IndexedDraw>& into = draws.emplace_back();
    for (const auto& draw : list) into.push_back(indexed_draw(draw));
  }
  std::move(pass).draw_blocks(std::move(pipelines), 0, std::move(draws));
}

rg::PassBuilder bind_main_set(rg::PassBuilder pass, const RasterPassInputs& inputs,
                              std::span<const std::byte, kViewConstantsBytes> view_constants) {
  pass = std::move(pass).constant_bytes(view_constants).bind_expect(inputs.mesh_bindings);
  pass = inputs.scene->bind_to_pass(inputs.scene_buffers->bind_to_pass(std::move(pass)));
  pass = mesh_bindings::read_or_empty(std::move(pass), *inputs.extra_buffer_a);
  return mesh_bindings::read_or_empty(std::move(pass), *inputs.extra_buffer_b);
}

rg::PassBuilder bind_transparent_set(rg::PassBuilder pass, const RasterPassInputs& inputs,
                                     std::span<const std::byte, kViewConstantsBytes> view_constants,
                                     const rg::MutRenderGraphHandle& tlas, const tavik_sky::SkyResources& sky) {
  pass = inputs.scene->bind_to_pass(std::move(pass).constant_bytes(view_constants).read(tlas));
  pass = tavik_sky::Sky::bind_resources(std::move(pass), sky);
  return mesh_bindings::read_or_empty(std::move(pass), *inputs.extra_buffer_a);
}

// The depth attachment as every raster pass of the renderer binds it.
rg::RenderPassBuilder with_depth(rg::RenderPassBuilder pass, const rg::RenderGraphTexture& depth, api::LoadOp load) {
  return std::move(pass).depth_stencil(depth, load, api::StoreOp::Store, 0, api::LoadOp::Discard,
                                       api::StoreOp::Discard);
}

api::LoadOp load_op(bool clear) { return clear ? api::LoadOp::Clear : api::LoadOp::Load; }

void append(StageLists& into, const StageLists& from) {
  for (std::size_t i = 0; i < into.draws.size(); ++i) {
    into.draws[i].insert(into.draws[i].end(), from.draws[i].begin(), from.draws[i].end());
  }
}

}  // namespace

VbufferRenderingSystem::VbufferRenderingSystem(rg::RenderGraphPersistentStore& store) {
  const std::vector<rg::RenderGraphPersistentHandle> handles = store.allocate_persistent_handles(3);
  depth_target_ = handles[0];
  vbuffer_ = handles[1];
  node_visibility_flags_ = handles[2];
}

VbufferTargets VbufferRenderingSystem::render(rg::RenderGraph& graph,
                                              const tavik_shader_database::ShaderPipelineSource& pipelines,
                                              const VbufferScene& scene, const RasterPassInputs& raster_inputs,
                                              const rg::MutRenderGraphHandle* tlas,
                                              const tavik_sky::SkyResources& sky_resources,
                                              std::span<const std::byte, kViewConstantsBytes> view_constants,
                                              RenderExtent extent) const {
  TAVIK_CPU_MARKER("tavik_visibility_buffer::vbuffer_rendering_system::VbufferRenderingSystem::render");
  const bool separate_water = kSeparateWaterTargets.get();
  const bool traced = kRayTracePrimaries.get();
  const bool wboit = kWboit.get();

  auto [vbuffer, previous_vbuffer] =
      graph.persistent_texture_with_history(vbuffer_, "Visibility buffer indices", indices_desc(extent));
  auto [depth, previous_depth] =
      graph.persistent_texture_with_history(depth_target_, "Depth Target", depth_desc(extent));
  VbufferTargets targets{std::move(vbuffer),
                         std::move(depth),
                         std::move(previous_vbuffer),
                         std::move(previous_depth),
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         false};
  if (!traced && wboit) {
    targets.oit_sum = graph.create_texture("Visibility buffer sum OIT target",
                                           target_desc(extent, api::TextureFormat::R16g16b16a16Sfloat,
                                                       api::TextureUsage::RENDER_TARGET, api::ColorClearValue{}));
    targets.oit_alpha_product =
        graph.create_texture("Visibility buffer alpha product OIT target",
                             target_desc(extent, api::TextureFormat::R16Sfloat, api::TextureUsage::RENDER_TARGET,
                                         api::ColorClearValue{{1.0F, 1.0F, 1.0F, 1.0F}}));
  }
  if (separate_water) {
    targets.water_vbuffer = graph.create_texture("Water - Visibility buffer indices", indices_desc(extent));
    targets.water_depth = graph.create_texture("Water - Depth Target", depth_desc(extent));
  }

  // The GPU-driven and traced methods are not in this build: the direct path
  // fills the targets whichever method the toggles ask for, so the frame never
  // reads unwritten targets.
  rasterize_vbuffer(graph, pipelines, scene, raster_inputs, tlas, sky_resources, view_constants, targets);
  return targets;
}

void VbufferRenderingSystem::rasterize_vbuffer(rg::RenderGraph& graph,
                                               const tavik_shader_database::ShaderPipelineSource& pipelines,
                                               const VbufferScene& scene, const RasterPassInputs& raster_inputs,
                                               const rg::MutRenderGraphHandle* tlas,
                                               const tavik_sky::SkyResources& sky_resources,
                                               std::span<const std::byte, kViewConstantsBytes> view_constants,
                                               VbufferTargets& targets) {
  TAVIK_CPU_MARKER("tavik_visibility_buffer::vbuffer_rendering_system::VbufferRenderingSystem::rasterize_vbuffer");
  const RasterPassInputs& in = raster_inputs;
  StageLists opaque = stage_lists(scene, pipelines, RasterStage::Opaque, "vbuffer");
  const StageLists water = stage_lists(scene, pipelines, RasterStage::Water, "vbuffer");
  if (!targets.water_depth) append(opaque, water);

  auto main_pass = [&](rg::DebugName name, const rg::RenderGraphTexture& indices, const rg::RenderGraphTexture& depth,
                       bool clear, const StageLists& lists) {
    rg::RenderPassBuilder pass = bind_main_set(rg::PassBuilder(graph, std::move(name)), in, view_constants)
                                     .into_render_pass()
                                     .render_target(indices, load_op(clear), api::StoreOp::Store);
    draw_lists(with_depth(std::move(pass), depth, load_op(clear)), lists);
  };
  main_pass("VBuffer Raster Main Pass", targets.vbuffer, targets.depth, true, opaque);
  main_pass("VBuffer Raster Alpha Cut-out Pass", targets.vbuffer, targets.depth, false,
            stage_lists(scene, pipelines, RasterStage::AlphaTested, "vbuffer-with-alpha-test"));

  if (targets.oit_sum && tlas != nullptr) {
    TAVIK_ASSERT(targets.oit_alpha_product.has_value(), "The sum OIT target comes with the alpha product target");
    auto transparent_pass = [&](rg::DebugName name, bool clear, const StageLists& lists) {
      rg::RenderPassBuilder pass =
          bind_transparent_set(rg::PassBuilder(graph, std::move(name)), in, view_constants, *tlas, sky_resources)
              .into_render_pass()
              .render_target(*targets.oit_sum, load_op(clear), api::StoreOp::Store)
              .render_target(*targets.oit_alpha_product, load_op(clear), api::StoreOp::Store);
      draw_lists(with_depth(std::move(pass), targets.depth, api::LoadOp::Load), lists);
    };
    const StageLists blended = stage_lists(scene, pipelines, RasterStage::AlphaBlended, "alpha-blend");
    if (blended.has_draws()) transparent_pass("VBuffer Raster Alpha Blend Pass", true, blended);
    constexpr std::string_view kParticles = "particle-alpha-blend";
    const StageLists particles =
        stage_lists(scene, pipelines, RasterStage::Particles, kParticles, particle_mask(pipelines, kParticles, in));
    if (particles.has_draws()) transparent_pass("Particle Raster Alpha Blend Pass", !blended.has_draws(), particles);
    targets.has_transparency = blended.has_draws() || particles.has_draws();
  }

  const StageLists decals = stage_lists(scene, pipelines, RasterStage::Decals, "decal");
  if (decals.has_draws()) {
    rg::RenderGraphTexture decal_buffer =
        graph.create_texture("Decal buffer", target_desc({targets.depth.desc.width, targets.depth.desc.height},
                                                         api::TextureFormat::R8g8b8a8UnormSrgb,
                                                         api::TextureUsage::RENDER_TARGET, api::ColorClearValue{}));
    rg::RenderPassBuilder pass = bind_main_set(rg::PassBuilder(graph, "VBuffer Raster Decals"), in, view_constants)
                                     .into_render_pass()
                                     .render_target(decal_buffer, api::LoadOp::Clear, api::StoreOp::Store);
    draw_lists(with_depth(std::move(pass), targets.depth, api::LoadOp::Load), decals);
    targets.decal_buffer = std::move(decal_buffer);
  }

  if (targets.water_depth) {
    main_pass("Water VBuffer Raster Main Pass", *targets.water_vbuffer, *targets.water_depth, true, water);
  }
}

}  // namespace tavik_visibility_buffer
