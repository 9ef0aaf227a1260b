#pragma once
// The engine's reference frame: a small procedural mesh drawn through every
// layer a renderer stands on. One render graph per frame rasterizes the
// mesh's visibility buffer, resolves it into the G-buffer, lights the G-buffer
// in a compute pass, traces one camera ray per pixel inline against the mesh's
// acceleration structure (the hit mask), and hands the lit image to the debug
// composer, whose output the caller presents. The CPU references below
// compute the same image and mask from the same mesh and camera, so a test or
// a benchmark can check what the GPU produced.
//
// `FrameScene` is made once per device (it uploads the mesh and builds its
// acceleration structures, waiting for the GPU); frames are declared on the
// render thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <tavik_debug_composer/debug_composer_passes.hpp>
#include <tavik_gbuffer/gbuffer.hpp>
#include <tavik_render_backend_api/acceleration_structure.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/pipeline_source.hpp>
#include <tavik_render_graph/render_graph.hpp>
#include <tavik_render_loop/swapchain.hpp>
#include <tavik_shader_database/ahead_of_time_shader_database.hpp>

#include <functional>

namespace tavik_reference_frame {

namespace rg = tavik_render_graph;
namespace backend = tavik_render_backend_api;

using Vec3 = std::array<float, 3>;

// Triangles in world space with a unit normal per vertex. `octahedron` is the
// frame's own mesh: radius 1, turned so that no face looks straight at the
// camera, with normals pointing away from its centre at the vertices.
struct Mesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<std::uint32_t> indices;  // three per triangle
  static Mesh octahedron();
  std::uint32_t triangle_count() const { return static_cast<std::uint32_t>(indices.size() / 3); }
};

// The camera looking at the mesh, as the 528-byte record at the head of the
// G-buffer's constants: world-to-clip, clip-to-world, six unused matrices, the
// eye position and a zero word.
struct Camera {
  std::array<float, 16> clip_from_world;
  std::array<float, 16> world_from_clip;
  Vec3 eye;
  static Camera looking_at_mesh(std::uint32_t width, std::uint32_t height);
  std::array<std::byte, 528> gpu_constants() const;
  // The ray through the centre of `pixel` (row 0 at the top), as the shaders make it.
  void ray(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, Vec3& origin,
           Vec3& direction) const;
};

// The lighting pass's constants, laid out as its shader reads them.
struct LightingConstants {
  std::uint32_t width;
  std::uint32_t height;
  Vec3 albedo{0.9f, 0.55f, 0.25f};
  Vec3 towards_light{0.48f, 0.6f, 0.64f};  // unit length
  float ambient = 0.15f;
  Vec3 background{0.05f, 0.05f, 0.08f};
};
static_assert(sizeof(LightingConstants) == 48);

struct HitMaskConstants {
  std::array<std::byte, 528> camera;
  std::uint32_t width;
  std::uint32_t height;
};
static_assert(sizeof(HitMaskConstants) == 536);

// The mesh on the GPU and its acceleration structures.
class FrameScene {
 public:
  // The octahedron.
  static std::shared_ptr<FrameScene> create(const std::shared_ptr<backend::Device>& device);
  // Any mesh with at least one triangle whose indices all name a vertex.
  static std::shared_ptr<FrameScene> create(const std::shared_ptr<backend::Device>& device, Mesh mesh);

  const Mesh& mesh() const { return mesh_; }
  const std::shared_ptr<backend::Buffer>& positions() const { return positions_; }
  const std::shared_ptr<backend::Buffer>& normals() const { return normals_; }
  const std::shared_ptr<backend::Buffer>& indices() const { return indices_; }
  const std::shared_ptr<backend::TopLevelAccelerationStructure>& top_level() const { return top_level_; }

 private:
  Mesh mesh_;
  std::shared_ptr<backend::Buffer> positions_;
  std::shared_ptr<backend::Buffer> normals_;
  std::shared_ptr<backend::Buffer> indices_;
  std::shared_ptr<backend::Geometry> geometry_;
  std::shared_ptr<backend::BottomLevelAccelerationStructure> bottom_level_;
  std::shared_ptr<backend::TopLevelAccelerationStructure> top_level_;
};

inline constexpr std::string_view kLitTextureName = "Reference Frame Lit";

struct FrameOutputs {
  tavik_gbuffer::GBuffers gbuffers;
  rg::RenderGraphTexture lit;       // R8g8b8a8Unorm
  rg::RenderGraphBuffer hit_mask;   // one word per pixel, CPU-readable
  rg::RenderGraphHandle presented;  // what the debug composer shows: the lit image
};

// The frame's textures and passes that need no pipeline lookup; `declare_frame` adds the rest.
struct FramePipelines {
  std::shared_ptr<backend::Pipeline> visibility;
  std::shared_ptr<backend::Pipeline> lighting;
  std::shared_ptr<backend::Pipeline> hit_mask;
};
// The mesh's buffers in one frame's graph (an object is imported once per frame).
struct MeshResources {
  rg::RenderGraphBuffer positions;
  rg::RenderGraphBuffer normals;
  rg::RenderGraphBuffer indices;
};
MeshResources import_mesh(rg::RenderGraph& graph, const FrameScene& scene);
rg::RenderGraphTexture declare_visibility(rg::RenderGraph& graph, const MeshResources& mesh, std::uint32_t triangles,
                                          const Camera& camera, const FramePipelines& pipelines, std::uint32_t width,
                                          std::uint32_t height);
// The G-buffer's classic-road geometry: positions, normals, indices. Valid while `mesh` lives.
tavik_gbuffer::GBufferGeometrySource mesh_bindings(const MeshResources& mesh);
rg::RenderGraphTexture declare_lighting(rg::RenderGraph& graph, const tavik_gbuffer::GBuffers& gbuffers,
                                        const FramePipelines& pipelines, std::uint32_t width, std::uint32_t height);
rg::RenderGraphBuffer declare_hit_mask(rg::RenderGraph& graph, const FrameScene& scene, const Camera& camera,
                                       const FramePipelines& pipelines, std::uint32_t width, std::uint32_t height);

// The label the graph lists the resource under (what the debug composer selects by).
std::string display_name(const rg::RenderGraph& graph, std::uint32_t index);

template <rg::PipelineSource Source>
FrameOutputs declare_frame(rg::RenderGraph& graph, const backend::Device& device, Source& pipelines,
                           const FrameScene& scene, rg::RenderGraphPersistentHandle gbuffer_history,
                           std::uint32_t width, std::uint32_t height) {
  const FramePipelines own{pipelines.get_pipeline("reference-frame-visibility"),
                           pipelines.get_pipeline("reference-frame-lighting"),
                           pipelines.get_pipeline("reference-frame-hit-mask")};
  const Camera camera = Camera::looking_at_mesh(width, height);
  const MeshResources mesh = import_mesh(graph, scene);
  const rg::RenderGraphTexture visibility =
      declare_visibility(graph, mesh, scene.mesh().triangle_count(), camera, own, width, height);
  const auto no_bindings = [](rg::RenderPassBuilder pass) { return pass; };
  tavik_gbuffer::GBufferFrameInputs inputs{no_bindings, no_bindings, camera.gpu_constants(), 0};
  tavik_gbuffer::GBuffers gbuffers =
      tavik_gbuffer::build(gbuffer_history, device, graph, pipelines, visibility, mesh_bindings(mesh), inputs);
  rg::RenderGraphTexture lit = declare_lighting(graph, gbuffers, own, width, height);
  rg::RenderGraphBuffer hit_mask = declare_hit_mask(graph, scene, camera, own, width, height);

  tavik_debug_composer::ComposerState composer;
  composer.operation = tavik_debug_composer::DebugOperation::ViewTexture;
  composer.slot1 =
      tavik_debug_composer::TextureSelection{display_name(graph, lit.handle.index()), lit.handle.current().version};
  const std::optional<rg::RenderGraphHandle> composed =
      tavik_debug_composer::add_debug_composer_passes(graph, pipelines, composer);
  const rg::RenderGraphHandle presented = composed.value_or(lit.handle.current());
  return FrameOutputs{std::move(gbuffers), std::move(lit), std::move(hit_mask), presented};
}

// What presenting does with the frame's image, recorded by the last pass of
// the graph (while the image is still the frame's): a blit into the swapchain
// image or the headless back buffer.
using PresentBlit = std::function<void(backend::DmaCommandEncoder&, const std::shared_ptr<backend::Texture>&)>;

// The last pass: reads the presented image (and, unbound, the hit mask, so
// the traced pass runs every frame) and records `blit`. A root of compilation.
void declare_present(rg::RenderGraph& graph, const FrameOutputs& outputs, PresentBlit blit);

// Frame after frame on one device: declares, compiles and executes the graph
// into one command buffer with the present blit, and submits it with the
// swapchain's synchronisation. Keeps the persistent store between frames.
// Render thread only.
class FrameRenderer {
 public:
  FrameRenderer(std::shared_ptr<backend::Device> device,
                std::shared_ptr<tavik_shader_database::AheadOfTimeShaderDatabase> shaders);

  struct Submitted {
    std::uint64_t fence_value;
    // Which object the frame's lit image used (identity only: holding the
    // object would keep it from going back to the pool).
    const backend::Texture* lit;
    bool recreate_swapchain;
  };
  // Renders into back buffer `index` of `swapchain` and presents it. With
  // `readback`, the frame also asks for its lit image and hit mask (see `take_readback`).
  Submitted render(tavik_render_loop::RenderLoopSwapchain& swapchain, std::uint32_t index,
                   const std::shared_ptr<backend::SwapchainSync>& sync,
                   std::optional<std::uint64_t>* readback = nullptr);
  // Waits for the GPU, then gives the read-back (hit mask buffer, lit texture) of an earlier frame.
  std::optional<rg::ReadbackContents> take_readback(std::uint64_t number);
  // Waits until the GPU has finished the last frame (before the swapchain or the device goes).
  void wait_for_gpu();
  const FrameScene& scene() const { return *scene_; }

 private:
  std::shared_ptr<backend::Device> device_;
  std::shared_ptr<tavik_shader_database::AheadOfTimeShaderDatabase> shaders_;
  std::shared_ptr<FrameScene> scene_;
  std::optional<rg::RenderGraphPersistentStore> store_;
  rg::RenderGraphPersistentHandle history_;
  std::shared_ptr<backend::Fence> last_submission_;
};

// CPU references of the same frame: RGBA8 texels row by row, and the mask;
// seen by `Camera::looking_at_mesh` unless a camera is given.
std::vector<std::array<std::uint8_t, 4>> reference_image(const Mesh& mesh, std::uint32_t width, std::uint32_t height);
std::vector<std::array<std::uint8_t, 4>> reference_image(const Mesh& mesh, const Camera& camera, std::uint32_t width,
                                                         std::uint32_t height);
std::vector<std::uint32_t> reference_hit_mask(const Mesh& mesh, std::uint32_t width, std::uint32_t height);
std::vector<std::uint32_t> reference_hit_mask(const Mesh& mesh, const Camera& camera, std::uint32_t width,
                                              std::uint32_t height);

}  // namespace tavik_reference_frame
