#pragma once
// The selection outline: draws a coloured outline around the selected mesh on
// top of the frame image. Two front ends make a one-channel mask of the
// selection at the frame's size, "Mesh selection render target": a raster one
// that draws the selected mesh parts (`draw_selection`), a traced one that
// marks the pixels whose camera ray first hits the selected instance and part
// (`trace_selection`) and one that marks the pixels where the frame's
// visibility buffer shows the selected node and part (`mask_selection`). The
// back end (`outline`) grows the mask into a distance field by jump flooding
// in two ping-pong textures and merges the outline with the frame image into
// "Mesh outline target", which the caller uses in place of the frame image
// for the rest of the frame.
//
// Render thread only, while the frame's graph is built after the scene is
// drawn. Nothing survives between calls: every call makes its resources anew
// and reads the width and colour toggles again.

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_mesh_picker/mesh_picker.hpp>
#include <tavik_render_backend_api/shader_dispatcher.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/render_graph.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavik_mesh_outliner {

namespace rg = tavik_render_graph;
namespace backend = tavik_render_backend_api;
using tavik_mesh_picker::BindingStep;
using tavik_mesh_picker::GeometryBindings;
using tavik_shader_database::ShaderPipelineSource;

// "2227892d32e7a50b", retail 8: the outline width in pixels (first jump step,
// number of jump passes, and how far from the mask the merge draws).
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kOutlineWidth;
// "2264cdb07965bb9a", retail 0xFFEE0B: the outline colour as 0xRRGGBB.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kOutlineColour;
// "d41baba51b1fd151", retail true: registered with the others; nothing reads it.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kOutlineEnabled;

struct OutlineSettings {
  std::uint32_t width;
  std::uint32_t colour;
};
// Reads the two toggles one after the other, each under its own lock.
OutlineSettings outline_settings();

inline constexpr std::string_view kSelectionMaskName = "Mesh selection render target";
inline constexpr std::string_view kResolvedMaskName = "Resolve mesh selection render target";
inline constexpr std::string_view kPingPongNames[2] = {"outline ping pong 0", "outline ping pong 1"};
inline constexpr std::string_view kOutlineTargetName = "Mesh outline target";

// The step of each jump pass for an outline `width`: n = ⌈log2 width⌉ passes
// (none for 0 and 1), starting at `width` and halving, rounded up, never below 1.
std::vector<std::uint32_t> jump_steps(std::uint32_t width);

// The back end: seeds the field from `mask` ("Generate UV Mask"), runs the
// jump passes ("Distance Field Jump 0", ...) and merges ("Outline Merge").
// `target` must be sampled; the result has its size and format.
rg::RenderGraphTexture outline(rg::RenderGraph& graph, const ShaderPipelineSource& pipelines,
                               const rg::RenderGraphTexture& target, const rg::RenderGraphTexture& mask,
                               std::uint32_t width, std::uint32_t colour);

// The traced front end's constants, 88 bytes: the camera (the clip-to-world
// matrix and the eye, as the traced pick takes them), a zero word, then the
// selected instance and part, −1 for both when no mesh is picked.
struct SelectionTraceConstants {
  std::array<float, 16> camera_matrix{};
  std::array<float, 3> camera_position{};
  std::uint32_t zero = 0;
  std::int32_t mesh_instance = -1;
  std::int32_t mesh_part = -1;
};
static_assert(sizeof(SelectionTraceConstants) == 88);
// Instance and part from a picked selection (words 1 and 0), −1 for any other.
SelectionTraceConstants selection_trace_constants(const std::array<float, 16>& camera_matrix,
                                                  const std::array<float, 3>& camera_position,
                                                  const tavik_mesh_picker::SelectionState& selection);

// The traced front end: pass "Trace mesh selection" over the top-level
// acceleration structure, whose hits name their part as the traced pick names
// it (custom index = node, whose first part the node part offsets hold;
// geometries = parts). A hit on a node without an offset is never selected.
rg::RenderGraphTexture trace_selection(rg::RenderGraph& graph, const ShaderPipelineSource& pipelines,
                                       const SelectionTraceConstants& constants, const GeometryBindings& geometry,
                                       const BindingStep& scene_bindings, const rg::MutRenderGraphHandle& top_level,
                                       const rg::RenderGraphTexture& target);

// The visibility-buffer front end's selection: the picked node (word 6 of the
// pick record) and part (word 0); `kNone` for both when no mesh is picked.
struct SelectionMaskConstants {
  std::uint32_t node = tavik_mesh_picker::kNone;
  std::uint32_t mesh_part = tavik_mesh_picker::kNone;
};
SelectionMaskConstants selection_mask_constants(const tavik_mesh_picker::SelectionState& selection);

// The visibility-buffer front end: pass "Mask mesh selection" marks the
// pixels where `visibility` (the frame's "Visibility buffer indices", of
// `target`'s size) shows the selected node and part, whichever path drew
// them, then the back end. For frames with no top level to trace.
rg::RenderGraphTexture mask_selection(rg::RenderGraph& graph, const ShaderPipelineSource& pipelines,
                                      const SelectionMaskConstants& selected, const rg::RenderGraphTexture& visibility,
                                      const rg::RenderGraphTexture& target);

// What the raster front end draws with. The scene's mesh bindings (none when
// the scene has none, which makes the pass impossible) are the geometry of
// layout 0; the selection shader reads the vertex positions (three floats per
// vertex) from their first buffer. The mesh-instance bindings are three
// bindings whose first holds each instance's object-to-world rows (twelve
// floats). A draw's push constants are the mesh instance and the part's first
// vertex, added to each index. `camera_matrix` is clip-from-world.
struct SelectionDrawContext {
  rg::RenderGraph& graph;
  const ShaderPipelineSource& pipelines;
  std::optional<BindingStep> mesh_bindings;
  BindingStep mesh_instance_bindings;
  BindingStep scene_bindings;
  const rg::RenderGraphTexture& target;
  std::array<float, 16> camera_matrix;
};
inline constexpr std::size_t kMeshInstanceBindingCount = 3;

// The raster front end: "Draw Mesh Selection" into a four-sample mask, the
// resolve "Resolve UI texture", then the back end. An empty draw list leaves
// the mask clear (no outline).
rg::RenderGraphTexture draw_selection(const SelectionDrawContext& context, std::vector<backend::IndexedDraw> draws);

}  // namespace tavik_mesh_outliner
