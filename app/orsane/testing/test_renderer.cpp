#include "orsane_program/testing/test_renderer.hpp"

#include <cstring>

#include <glm/gtc/type_ptr.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_gbuffer/gbuffer.hpp>
#include <tavik_reference_frame/reference_frame.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_sky/sky.hpp>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_benchmark_run/kinds.hpp"

namespace orsane_program::testing {

namespace rg = tavik_render_graph;
namespace backend = tavik_render_backend_api;
namespace frame = tavik_reference_frame;

namespace {

constexpr std::string_view kLogTarget = "orsane::test_renderer";
// Frames a replaced scene is kept for, so frames still in flight keep their buffers.
constexpr std::uint64_t kRetiredSceneFrames = 4;
constexpr std::string_view kSkyLightingPipeline = "test-renderer-sky-lighting";

// The sky lighting kernel's constants: the camera's rays and the reference lighting.
struct SkyLightingConstants {
  std::array<std::byte, 528> camera;
  frame::LightingConstants lighting;
};
static_assert(sizeof(SkyLightingConstants) == 576);

// Lights `lit` as the reference frame does and shows the frame's sky where the
// mesh covers nothing (everywhere without `gbuffers`). Reading the sky is what
// keeps its persistent cubemap and sun pass in the frame's graph.
void light_with_sky(rg::RenderGraph& graph, const orsane_app::SceneRenderContext& context, const frame::Camera& camera,
                    const tavik_gbuffer::GBuffers* gbuffers, const rg::RenderGraphBuffer* mask,
                    const rg::RenderGraphTexture& lit, std::uint32_t width, std::uint32_t height) {
  rg::PassBuilder pass =
      rg::PassBuilder(graph, "Test Renderer Sky Lighting")
          .constants(SkyLightingConstants{camera.gpu_constants(), frame::LightingConstants{width, height}})
          .read_optional(gbuffers != nullptr ? &gbuffers->shading_normal : nullptr)
          .read_optional(gbuffers != nullptr ? &gbuffers->gbuffer_stencil : nullptr)
          .write(lit);
  // The traced mask is read back with the frame, not shaded with; the read keeps it before the lighting.
  if (mask != nullptr) pass = std::move(pass).read_without_binding(*mask);
  tavik_sky::Sky::bind_resources(std::move(pass), *context.sky)
      .dispatch(context.shaders.get_pipeline(kSkyLightingPipeline), (width + 7) / 8, (height + 7) / 8, 1);
}

}  // namespace

frame::Camera camera_record(const tavik_camera::Camera& camera) {
  frame::Camera record{};
  std::memcpy(record.clip_from_world.data(), glm::value_ptr(camera.current.world_to_clip), 64);
  std::memcpy(record.world_from_clip.data(), glm::value_ptr(camera.current.clip_to_world), 64);
  record.eye = {camera.current.position.x, camera.current.position.y, camera.current.position.z};
  return record;
}

TestSceneRenderer::TestSceneRenderer() = default;
TestSceneRenderer::~TestSceneRenderer() = default;

void TestSceneRenderer::refresh_scene(const orsane_app::SceneRenderContext& context) {
  std::erase_if(retired_, [&](const auto& retired) { return retired.first + kRetiredSceneFrames <= renders_; });
  std::vector<WorldMeshInstance> instances = world_mesh_instances(context.world);
  if (instances == instances_) return;
  instances_ = std::move(instances);
  GatheredGeometry gathered = gather_world_geometry(context.device, instances_);
  for (const std::string& refused : gathered.refused) {
    TAVIK_ERROR(kLogTarget, "The test renderer leaves out {}", refused);
  }
  if (gathered.over_budget != 0) {
    TAVIK_WARN(kLogTarget, "The test renderer leaves out {} of {} meshes placed: their geometry would exceed {} bytes",
               gathered.over_budget, instances_.size(), kGatherBudgetBytes);
  }
  if (scene_ != nullptr) retired_.emplace_back(renders_, std::move(scene_));
  scene_.reset();
  if (gathered.mesh.triangle_count() == 0) return;
  // The device outlives every renderer of its frames; the scene only uses it while it is made.
  const std::shared_ptr<backend::Device> device(std::shared_ptr<void>{}, &context.device);
  scene_ = frame::FrameScene::create(device, std::move(gathered.mesh));
}

orsane_app::SceneRenderOutput TestSceneRenderer::render(rg::RenderGraph& graph,
                                                        const orsane_app::SceneRenderContext& context) {
  refresh_scene(context);
  ++renders_;
  const std::uint32_t width = context.render_width;
  const std::uint32_t height = context.render_height;
  last_mask_.reset();
  if (scene_ == nullptr && context.sky != nullptr) {
    // Nothing streamed in yet: the sky alone.
    rg::RenderGraphTexture lit = graph.create_texture(
        std::string(frame::kLitTextureName),
        rg::TextureDesc::storage(rg::TextureDimension::d2(std::max(width, 1U), std::max(height, 1U)),
                                 backend::TextureFormat::R8g8b8a8Unorm));
    light_with_sky(graph, context, camera_record(context.camera), nullptr, nullptr, lit, std::max(width, 1U),
                   std::max(height, 1U));
    return lit;
  }
  if (scene_ == nullptr) {
    // Nothing streamed in yet: the background alone.
    const frame::LightingConstants light{width, height};
    rg::RenderGraphTexture empty = graph.create_render_target(
        std::string(frame::kLitTextureName), std::max(width, 1U), std::max(height, 1U),
        backend::TextureFormat::R8g8b8a8Unorm, backend::Msaa::None,
        backend::ColorClearValue{{light.background[0], light.background[1], light.background[2], 1.0F}});
    rg::PassBuilder(graph, "Test Renderer Empty Scene").clear_texture(empty);
    return empty;
  }
  if (!history_) history_ = graph.store().allocate_persistent_handles(1).front();

  const frame::FramePipelines pipelines{context.shaders.get_pipeline("reference-frame-visibility"),
                                        context.shaders.get_pipeline("reference-frame-lighting"),
                                        context.shaders.get_pipeline(kTracedPipelineName)};
  const frame::Camera camera = camera_record(context.camera);
  const frame::MeshResources mesh = frame::import_mesh(graph, *scene_);
  const rg::RenderGraphTexture visibility =
      frame::declare_visibility(graph, mesh, scene_->mesh().triangle_count(), camera, pipelines, width, height);
  const auto no_bindings = [](rg::RenderPassBuilder pass) { return pass; };
  const tavik_gbuffer::GBufferFrameInputs inputs{no_bindings, no_bindings, camera.gpu_constants(),
                                                 static_cast<std::uint32_t>(context.random_value)};
  const tavik_gbuffer::GBuffers gbuffers = tavik_gbuffer::build(*history_, context.device, graph, context.shaders,
                                                                visibility, frame::mesh_bindings(mesh), inputs);

  rg::RenderGraphBuffer mask =
      graph.create_buffer(std::string(kMaskBufferName), std::uint64_t{width} * height * 4,
                          {.location = backend::MemoryLocation::GpuToCpu, .usage = backend::BufferUsage::Storage});
  rg::PassBuilder(graph, std::string(kTracedPassName))
      .constants(frame::HitMaskConstants{camera.gpu_constants(), width, height})
      .read(graph.import_top_level(scene_->top_level()))
      .write(mask)
      .dispatch(pipelines.hit_mask, (width + 7) / 8, (height + 7) / 8, 1);

  rg::RenderGraphTexture lit = graph.create_texture(
      std::string(frame::kLitTextureName),
      rg::TextureDesc::storage(rg::TextureDimension::d2(width, height), backend::TextureFormat::R8g8b8a8Unorm));
  if (context.sky != nullptr) {
    light_with_sky(graph, context, camera, &gbuffers, &mask, lit, width, height);
  } else {
    rg::PassBuilder(graph, "Test Renderer Lighting")
        .constants(frame::LightingConstants{width, height})
        .read(gbuffers.shading_normal)
        .read(gbuffers.gbuffer_stencil)
        .write(lit)
        .read_without_binding(mask)
        .dispatch(pipelines.lighting, (width + 7) / 8, (height + 7) / 8, 1);
  }
  last_mask_.emplace(std::move(mask));
  return lit;
}

void register_test_renderer(orsane_app::SceneRenderers& renderers) {
  // One renderer for kind 0 and the free scene, so frames outside runs (the
  // determinism check's among them) show the drawn scene too.
  auto renderer = std::make_shared<TestSceneRenderer>();
  orsane_app::register_scene_renderer(
      renderers, static_cast<std::uint8_t>(orsane_benchmark_run::BenchmarkKind::RayTracingInline), renderer);
  orsane_app::register_scene_renderer(renderers, std::nullopt, renderer);
}

}  // namespace orsane_program::testing
