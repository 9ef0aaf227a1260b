#include "orsane_program/testing/test_renderer.hpp"

#include <tavik_gbuffer/gbuffer.hpp>
#include <tavik_reference_frame/reference_frame.hpp>
#include <tavik_render_graph/pass_builders.hpp>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_benchmark_run/kinds.hpp"

namespace orsane_program::testing {

namespace rg = tavik_render_graph;
namespace backend = tavik_render_backend_api;
namespace frame = tavik_reference_frame;

TestSceneRenderer::TestSceneRenderer() = default;
TestSceneRenderer::~TestSceneRenderer() = default;

rg::RenderGraphTexture TestSceneRenderer::render(rg::RenderGraph& graph,
                                                 const orsane_app::SceneRenderContext& context) {
  if (scene_ == nullptr) {
    // The device outlives every renderer of its frames; the scene only uses it while it is made.
    const std::shared_ptr<backend::Device> device(std::shared_ptr<void>{}, &context.device);
    scene_ = frame::FrameScene::create(device);
  }
  if (!history_) history_ = graph.store().allocate_persistent_handles(1).front();

  const std::uint32_t width = context.render_width;
  const std::uint32_t height = context.render_height;
  const frame::FramePipelines pipelines{context.shaders.get_pipeline("reference-frame-visibility"),
                                        context.shaders.get_pipeline("reference-frame-lighting"),
                                        context.shaders.get_pipeline(kTracedPassName)};
  const frame::Camera camera = frame::Camera::looking_at_mesh(width, height);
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
  rg::PassBuilder(graph, "Test Renderer Lighting")
      .constants(frame::LightingConstants{width, height})
      .read(gbuffers.shading_normal)
      .read(gbuffers.gbuffer_stencil)
      .write(lit)
      .read_without_binding(mask)
      .dispatch(pipelines.lighting, (width + 7) / 8, (height + 7) / 8, 1);
  last_mask_.reset();
  last_mask_.emplace(std::move(mask));
  return lit;
}

void register_test_renderer(orsane_app::SceneRenderers& renderers) {
  orsane_app::register_scene_renderer(renderers,
                                      static_cast<std::uint8_t>(orsane_benchmark_run::BenchmarkKind::RayTracingInline),
                                      std::make_shared<TestSceneRenderer>());
}

}  // namespace orsane_program::testing
