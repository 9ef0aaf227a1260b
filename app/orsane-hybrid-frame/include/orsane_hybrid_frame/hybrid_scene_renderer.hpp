#pragma once
// `HybridSceneRenderer`: the hybrid renderer behind the application's scene
// renderer seam. Each frame it hands the renderer what the frame composer
// gives (the world's bindings and acceleration structure, the sky, the blue
// noise, the camera and its lens, the light structure, the reset state) and
// returns the frame's final colour, depth, "Reprojection helper texture" and
// extra debug textures; the frame's other textures stay readable until the
// next frame. The
// renderer is made with the first frame, from that frame's graph store, and
// seeded with the application's frame generator state.
//
// Render thread only.

#include <memory>
#include <optional>

#include "orsane_app/frame_composition.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_hybrid_renderer/hybrid_renderer.hpp"
#include "tavik_light_sampling/light_bvh.hpp"

namespace orsane_hybrid_frame {

// How the frame samples its emissive triangles: false (the default) through
// the application's CDF hierarchy, true through a light BVH built every frame
// over the same triangle lights.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kLightBvhSampling;  // eef85b5043769168, false

class HybridSceneRenderer final : public orsane_app::SceneRenderer {
 public:
  orsane_app::SceneRenderOutput render(tavik_render_graph::RenderGraph& graph,
                                       const orsane_app::SceneRenderContext& context) override;
  // Temporal anti-aliasing resolves the jitter.
  bool jitters_camera() const override;
  // The editor of the renderer's skin blur; it opens nothing before the first frame made the renderer.
  std::function<void(tavik_interface::ExtendedContext& context, bool* open)> subsurface_scattering_window() override;
  // The probe volume's settings panel; it draws nothing before the first
  // frame made the renderer or while the renderer has no volume.
  std::function<void()> irradiance_probes_settings() override;
  // The visibility buffer's settings panel; it draws nothing before the first frame made the renderer.
  std::function<void()> vbuffer_settings() override;
  // The "Nrc Editor" of the standalone neural radiance cache while the
  // `nrc` backing cache has made one; nothing otherwise.
  bool radiance_cache_window(tavik_interface::ExtendedContext& context, bool* open,
                             tavik_render_graph::RenderGraph& graph, tavik_render_backend_api::Device& device,
                             const tavik_shader_database::ShaderPipelineSource& shaders) override;
  // The renderer's bloom record; none before the first frame made the renderer.
  tavik_render_pass_bloom::BloomSettings* bloom_settings() override {
    return renderer_ ? &renderer_->bloom_settings() : nullptr;
  }

  // The last frame's outputs but those `render` returned (colour, depth,
  // reprojection, extra debug textures); graph handles of that frame's graph
  // only.
  const std::optional<tavik_hybrid_renderer::HybridRendererOutputs>& last_outputs() const { return last_outputs_; }
  // Absent before the first frame.
  tavik_hybrid_renderer::HybridRenderer* renderer() { return renderer_ ? &*renderer_ : nullptr; }

 private:
  std::optional<tavik_hybrid_renderer::HybridRenderer> renderer_;
  std::optional<tavik_hybrid_renderer::HybridRendererOutputs> last_outputs_;
  // This frame's light BVH while the frame samples through one.
  std::optional<tavik_light_sampling::LightBvh> light_bvh_;

  // Fills the frame's light structure by `kLightBvhSampling` and names its source.
  tavik_hybrid_renderer::LightSamplingSource choose_light_sampling(
      tavik_render_graph::RenderGraph& graph, const orsane_app::SceneRenderContext& context,
      tavik_hybrid_renderer::HybridLightingInputs& lighting);
};

// Registers the hybrid renderer for the ray-tracing kinds (inline and
// pipeline), the neural radiance cache's kind (5), the upscaling kinds (6 to
// 10) and frames outside runs, and a second one as the image-quality kinds'
// reference renderer.
void register_hybrid_renderer(orsane_app::SceneRenderers& renderers);

}  // namespace orsane_hybrid_frame
