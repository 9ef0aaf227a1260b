#pragma once
// The scene renderer of the program's test build, for benchmark kind 0 until
// the hybrid renderer lands: the engine frame's passes over its small mesh —
// the visibility raster, the G-buffer ("build-gbuffers"), the compute
// lighting and one camera ray per pixel traced inline against the mesh's
// acceleration structure, as the Raytracing pass "trace-diffuse-rays" that the
// frame bucketing files under its Raytracing bucket. The traced pass feeds the
// lighting pass (an unbound read), so the graph keeps it every frame.
//
// The mesh, its buffers and acceleration structures are made on the first
// frame, on the device of that frame. Render thread only.

#include <cstdint>
#include <memory>
#include <string_view>

#include "orsane_app/frame_composition.hpp"

namespace tavik_reference_frame {
class FrameScene;
}

namespace orsane_program::testing {

inline constexpr std::string_view kTracedPassName = "trace-diffuse-rays";
inline constexpr std::string_view kMaskBufferName = "Test Renderer Ray Mask";

class TestSceneRenderer final : public orsane_app::SceneRenderer {
 public:
  TestSceneRenderer();
  ~TestSceneRenderer() override;

  tavik_render_graph::RenderGraphTexture render(tavik_render_graph::RenderGraph& graph,
                                                const orsane_app::SceneRenderContext& context) override;

  // The ray mask of the last frame declared (one word per pixel, 1 where the
  // camera ray hit the mesh); a graph handle valid in that frame's graph only.
  const tavik_render_graph::RenderGraphBuffer& last_mask() const { return *last_mask_; }

 private:
  std::shared_ptr<tavik_reference_frame::FrameScene> scene_;
  std::optional<tavik_render_graph::RenderGraphPersistentHandle> history_;
  std::optional<tavik_render_graph::RenderGraphBuffer> last_mask_;
};

// Registers the test renderer for benchmark kind 0 and tells the runner's
// registry that this build can run kind 0.
void register_test_renderer(orsane_app::SceneRenderers& renderers);

}  // namespace orsane_program::testing
