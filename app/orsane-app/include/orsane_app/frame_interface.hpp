#pragma once
// The interface of every frame: the engine's interface context and renderer,
// the main menu bar over the central scene view, the "Scene Group" window
// with the scene's editors, the "Sky Editor" (the "Scene" menu's "Sky & Sun
// Editor"), the "Water Settings Editor" and "Water Transmittance Editor"
// (both under its "Water Settings Editor"),
// the "Water waves Settings Editor" (its "Water Waves Settings Editor"),
// the "Grading export settings" window (its "Grading Export Settings") and
// the developer windows. The frame composition
// begins it before the frame's graph is built (so the screens and windows can
// post events and the layout is known), and ends it with the "Interface" pass
// that draws it over the scene view into the frame's output.
//
// Render thread only; one per application, owned by the render-thread runner.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orsane_app/interface.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_app/scene_group.hpp"
#include "orsane_app/screens.hpp"
#include "orsane_benchmark_settings/panels.hpp"
#include "orsane_frame/upscaling_overlay.hpp"
#include "tavik_color_grading/render_export_editor.hpp"
#include "tavik_editor_ui/log_panel.hpp"
#include "tavik_editor_ui/temp_editor.hpp"
#include "tavik_global_time/global_time.hpp"
#include "tavik_input/input_state.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_interface/image.hpp"
#include "tavik_interface/renderer.hpp"
#include "tavik_post/post_editor_ui.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_pass_bloom/bloom.hpp"
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"
#include "tavik_scene_runtime/world_editor.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_temporal_accumulation/luminance_histogram.hpp"
#include "tavik_ui_platform/ui_platform.hpp"

namespace orsane_developer_windows {
class EngineWindowBodies;
}

namespace orsane_hardware_metrics {
class HardwareMetricsCollector;
}

namespace tavik_debug_composer {
struct DebugComposer;
}

namespace orsane_app {

// An executed graph as the debug composer reads it a frame later: its
// resource rows and the store it handed back (null before the first frame).
struct ExecutedGraphView {
  std::span<const tavik_render_graph::DebugResourceRow> rows;
  tavik_render_graph::RenderGraphPersistentStore* store = nullptr;
};

// What the frame hands the developer windows it owns: the "Render Settings"
// window's frame data, the "Camera" window's body, the sky's editor window
// (absent before the sky exists) and the display adjustment of colour
// management the "Display luminance" window edits (absent without one), with
// whether the output is HDR10, the only output it changes.
struct FrameWindows {
  orsane_benchmark_settings::RenderSettingsFrame render_settings;
  std::function<void()> camera;
  std::function<void(tavik_interface::ExtendedContext& context, bool* open)> sky_editor;
  // The "Mesh light CDF info" window's body; none: the window stays empty.
  std::function<void(tavik_interface::ExtendedContext& context, bool* open)> mesh_light_cdf = {};
  // The "Upscaler" window of the frame's upscaler.
  std::function<void(tavik_interface::ExtendedContext& context, bool* open)> upscaler = {};
  // The "Subsurface Scattering" window of the scene renderer's skin blur; none: the entry opens nothing.
  std::function<void(tavik_interface::ExtendedContext& context, bool* open)> subsurface_scattering = {};
  // The scene renderer's bloom record the "Bloom" window edits; none: the entry opens nothing.
  tavik_render_pass_bloom::BloomSettings* bloom = nullptr;
  // The "Wavefront PT" window of the scene renderer's wavefront path tracer,
  // which restarts the accumulation when its settings change; none: the entry opens nothing.
  std::function<void(tavik_interface::ExtendedContext& context, bool* open)> wavefront_path_tracer = {};
  // The "Irradiance Probes" section of the "Hybrid renderer" window; none: the section is left out.
  std::function<void()> irradiance_probes = {};
  // The "Vbuffer Rendering" section of the "Hybrid renderer" window; none: the section stays empty.
  std::function<void()> vbuffer_settings = {};
  // The running hardware-metrics collector; none: the "Hardware Metrics" window is left out.
  const orsane_hardware_metrics::HardwareMetricsCollector* hardware_metrics = nullptr;
  std::array<float, 2>* display_adjustment = nullptr;
  bool hdr_output = false;
  // The frame clock, for the screens' frame-rate counter; none: no clock.
  const tavik_global_time::GlobalTime* time = nullptr;
  // The "Wind Settings Editor" window over the scene's procedural meshes; none: the entry opens nothing.
  std::function<void(tavik_interface::ExtendedContext& context, bool* open)> wind_settings_editor = {};
  // The split view's second to fourth images; while any is missing the
  // central panel shows the scene view alone.
  std::array<std::shared_ptr<tavik_render_backend_api::Texture>, 3> further_views = {};
  // The image-quality comparison, shown in place of the scene view while the
  // frame measures its upscaled output: the images of the four texture slots
  // ("Main Output", then "Comparison Image 0" to "2"), which the frame fills
  // before the interface pass reads them, and the active upscaler's type
  // number (-1: none). None: the scene view shows.
  struct Comparison {
    std::array<std::shared_ptr<tavik_render_backend_api::Texture>, 4> images;
    std::int32_t upscaler_type = -1;
  };
  std::optional<Comparison> comparison = {};
};

class FrameInterface {
 public:
  FrameInterface(tavik_render_backend_api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders);
  ~FrameInterface();
  FrameInterface(const FrameInterface&) = delete;
  FrameInterface& operator=(const FrameInterface&) = delete;

  // Starts the frame on a display of `width` × `height` pixels with the
  // window's pointer and buttons of `input` (none: no pointer), at `scale`
  // (a minimised window of height 0 keeps the previous scale), and draws the
  // menu bar, the central view of `scene_view`, the scene group over
  // `content` and the developer windows (those of `windows` among them).
  // Returns where the scene shows.
  // `keyboard` carries the window's keys, modifiers, typed text and focus
  // (none: no keyboard); `graph` is the previous frame's executed graph for
  // the render graph's debug composer.
  InterfaceLayout update(std::uint32_t width, std::uint32_t height, float delta_seconds,
                         const tavik_input::InputState* input,
                         const std::shared_ptr<tavik_render_backend_api::Texture>& scene_view, SceneContent* content,
                         const FrameWindows& windows = {}, const tavik_ui_platform::UiFrameInput* keyboard = nullptr,
                         const ExecutedGraphView& graph = {});
  // The "Debug" menu's "Split View" entry is ticked while the developer
  // interface shows: the frame then hands `update` the three further views.
  bool split_view_requested();
  // Ends the frame and adds the "Interface" pass, which reads `scene_view`
  // and the split view's `further_views` (when `update` was handed them)
  // (while the "Luminance histogram" window is open, after the pass that
  // extracts its luminance, which the window plots from the next frame on)
  // and draws the frame's interface into `target` in the display's colour
  // space: through colour management's output transform `transforms` (null:
  // sRGB-encoded). The scene view is in that space already and shows as it is.
  void render(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& scene_view,
              const tavik_render_graph::RenderGraphTexture& target,
              const std::shared_ptr<tavik_render_backend_api::Buffer>& transforms,
              std::span<const tavik_render_graph::RenderGraphTexture> further_views = {});

  // The "Rendering" menu's "Neural radiance cache" entry, run while the
  // frame's graph is built (the interface frame stays open from `update` to
  // `render`): while the entry is open, `window` draws the scene renderer's
  // cache editor with the entry's open flag; when it begins no window (a
  // renderer without a cache), the entry's window says so instead, as it
  // does in a frame that draws no scene. Returns what `window` returns (an
  // edit changed the cache); false while the entry is closed.
  bool radiance_cache_window(const std::function<bool(tavik_interface::ExtendedContext& context, bool* open)>& window);

  // The "Debug" menu's "Debug Composer" entry, run while the frame's graph
  // is built: while the entry is open, the "Debug Texture Viewer" window edits
  // `composer`'s choice among `textures` (the scene renderer's, after the
  // main output); otherwise the choice is only matched against them.
  void debug_texture_viewer(tavik_debug_composer::DebugComposer& composer,
                            std::span<const tavik_render_graph::RenderGraphTexture* const> textures);
  // The render-graph debug composer while its window is open, for the frame's compilation.
  tavik_render_graph::DebugComposerHooks* debug_composer();
  // Called after each frame's compilation: while the "Render Graph - Render
  // Passes" entry is open, keeps `graph`'s pass groups, which the next
  // frame's window lists.
  void keep_compiled_passes(const tavik_render_graph::CompiledRenderGraph& graph);

  tavik_interface::ExtendedContext& context() { return context_; }
  tavik_editor_ui::TempEditor& editor() { return editor_; }
  float scale() const { return scale_; }
  // A text field has the keyboard: keys typed go to it, not to the camera.
  bool wants_keyboard() const;
  // Where each frame tells the window thread whether a widget has the
  // keyboard, and, as the frame ends, the pointer shape and the text copied.
  void set_focus_sink(std::shared_ptr<tavik_ui_platform::UiSharedState> sink) { focus_sink_ = std::move(sink); }
  // The main screens, drawn each frame after the central view with what
  // `frame` says of the application (none: no screens).
  void set_screens(ProgramScreens* screens, std::function<ScreenFrame()> frame) {
    screens_ = screens;
    screen_frame_ = std::move(frame);
  }
  // What the world editor has selected: a picked mesh, a node or nothing.
  tavik_scene_runtime::hierarchy_visualizer::NodeSelection& selection() { return selection_; }
  // The level of detail the world editor forces on one node, if any.
  std::optional<tavik_scene_runtime::world_editor::ForcedLod>& forced_lod() { return forced_lod_; }
  // How the hierarchy is drawn over the scene while "Visualize nodes" is on, as the world editor set it.
  const tavik_scene_runtime::hierarchy_visualizer::NodeVisualizationSettings& visualization() const {
    return visualization_;
  }
  // The corners of the "Log" window's filter field in the last frame it was shown.
  std::optional<std::array<ImVec2, 2>> log_filter_field() const;
  const tavik_editor_ui::LogPanel& log_panel() const;
  // The grading export's choices and recorder, made when its window first
  // opens; null before, or when it could not start. The frame exports its lit
  // scene when the window asks for it.
  tavik_color_grading::RenderExportEditor* grading_export() { return grading_export_ ? &*grading_export_ : nullptr; }

 private:
  tavik_color_grading::RenderExportEditor* open_grading_export();
  // Binds the comparison's images to their slots for this frame; the views in
  // the quadrants' order.
  std::array<ViewImage, 4> comparison_images(const FrameWindows::Comparison& comparison);

  tavik_interface::ExtendedContext context_;
  std::shared_ptr<tavik_interface::Renderer> renderer_;
  tavik_editor_ui::TempEditor editor_;
  std::unique_ptr<orsane_developer_windows::EngineWindowBodies> window_bodies_;
  tavik_scene_runtime::hierarchy_visualizer::NodeSelection selection_;
  // Ticking "Visualize nodes" shows something at once: every node and its
  // link to its parent, the selection's chain highlighted. The frame has no
  // skeletons to show yet, so "Show Selected Skeleton" starts off.
  tavik_scene_runtime::hierarchy_visualizer::NodeVisualizationSettings visualization_{
      .line_color = {0.2F, 0.6F, 1.0F},
      .node_color = {1.0F, 0.0F, 1.0F},
      .highlight_color = {1.0F, 0.5F, 0.0F},
      .node_size = 0.5F,
      .highlight_node_size = 1.0F,
      .flags = tavik_scene_runtime::hierarchy_visualizer::visualize::kParentLinks |
               tavik_scene_runtime::hierarchy_visualizer::visualize::kNodes};
  std::optional<tavik_scene_runtime::world_editor::ForcedLod> forced_lod_;
  float scale_ = 1.0F;
  std::shared_ptr<tavik_ui_platform::UiSharedState> focus_sink_;
  tavik_ui_platform::UiPlatformOutputCollector platform_output_;
  ProgramScreens* screens_ = nullptr;
  std::function<ScreenFrame()> screen_frame_;
  // The comparison view's named texture slots, reserved with the interface,
  // and what the upscaling overlay labels of this frame's comparison.
  struct ComparisonSlot {
    orsane_frame::ComparisonSlotName name;
    tavik_interface::TextureId id;
  };
  std::array<ComparisonSlot, 4> comparison_slots_;
  orsane_frame::UpscalingOverlayView comparison_view_;
  tavik_ui_platform::UiInputFeed input_feed_;
  // The "Post Settings" window's state, made with the interface.
  tavik_post::post_editor::PostEditor post_editor_;
  std::optional<tavik_color_grading::RenderExportEditor> grading_export_;
  bool grading_export_failed_ = false;  // its error is logged once
  tavik_render_backend_api::Device* device_ = nullptr;
  const tavik_shader_database::ShaderPipelineSource* shaders_ = nullptr;
  tavik_temporal_accumulation::LuminanceHistogram luminance_histogram_;
  // The last frame extracted the scene view's luminance, so this frame's
  // histogram plots what this frame extracts.
  bool luminance_extracted_ = false;
  // Whether this interface frame's graph asked for the radiance cache window;
  // without a renderer's cache editor the entry's window says there is none.
  bool radiance_cache_drawn_ = false;
  // Where this frame's interface pass leaves the extracted luminance for the
  // plot; none while the window shows no plot.
  tavik_temporal_accumulation::LuminanceTextureSlot luminance_slot_;
  bool hdr_output_ = false;
  // The pass groups of the last graph compiled while the render-pass list was open.
  std::vector<tavik_render_graph::DebugPassGroupInfo> compiled_passes_;
  // The list's search text before the first frame handed back its store.
  std::string pass_search_;
  // The GI debug panel's accumulation count, kept while the panel is closed.
  std::uint32_t gi_accumulation_count_ = 0;
};

}  // namespace orsane_app
