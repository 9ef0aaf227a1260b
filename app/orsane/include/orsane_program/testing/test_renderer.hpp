#pragma once
// The scene renderer of the program's test build, for benchmark kind 0 until
// the hybrid renderer lands: the engine frame's passes over the geometry the
// world streamed, seen through the frame's camera — the visibility raster,
// the G-buffer ("build-gbuffers"), the compute lighting and one camera ray per
// pixel traced inline against the geometry's acceleration structure, as the
// Raytracing pass "trace-diffuse-rays" that the frame bucketing files under
// its Raytracing bucket. The traced pass feeds the lighting pass (an unbound
// read), so the graph keeps it every frame.
//
// The geometry (see world_geometry.hpp), its buffers and acceleration
// structures are made again whenever the world's nodes with a streamed mesh
// or their transforms change, on the device of that frame; until something
// has streamed in, the frame is the lighting's background. Render thread only.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "orsane_app/frame_composition.hpp"
#include "orsane_program/testing/world_geometry.hpp"

namespace orsane_program::testing {

inline constexpr std::string_view kTracedPassName = "trace-diffuse-rays";
// Its kernel: a name the bucketing tables file as ray tracing that no engine kernel takes.
inline constexpr std::string_view kTracedPipelineName = "diffuse-restir-spatial-validation";
inline constexpr std::string_view kMaskBufferName = "Test Renderer Ray Mask";

// The frame camera's current matrices as the G-buffer's camera record reads them.
tavik_reference_frame::Camera camera_record(const tavik_camera::Camera& camera);

class TestSceneRenderer final : public orsane_app::SceneRenderer {
 public:
  TestSceneRenderer();
  ~TestSceneRenderer() override;

  orsane_app::SceneRenderOutput render(tavik_render_graph::RenderGraph& graph,
                                       const orsane_app::SceneRenderContext& context) override;

  // The ray mask of the last frame declared (one word per pixel, 1 where the
  // camera ray hit the geometry); a graph handle valid in that frame's graph
  // only, absent while nothing has streamed in.
  const std::optional<tavik_render_graph::RenderGraphBuffer>& last_mask() const { return last_mask_; }
  // The geometry drawn by the last frame declared; null while nothing has streamed in.
  const tavik_reference_frame::FrameScene* scene() const { return scene_.get(); }

 private:
  void refresh_scene(const orsane_app::SceneRenderContext& context);

  std::vector<WorldMeshInstance> instances_;
  std::shared_ptr<tavik_reference_frame::FrameScene> scene_;
  // Replaced scenes with the render count at their replacement.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<tavik_reference_frame::FrameScene>>> retired_;
  std::uint64_t renders_ = 0;
  std::optional<tavik_render_graph::RenderGraphPersistentHandle> history_;
  std::optional<tavik_render_graph::RenderGraphBuffer> last_mask_;
};

// Registers the test renderer for benchmark kind 0 and for frames outside
// runs, and tells the runner's registry that this build can run kind 0.
void register_test_renderer(orsane_app::SceneRenderers& renderers);

}  // namespace orsane_program::testing
