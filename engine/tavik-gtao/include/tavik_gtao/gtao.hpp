#pragma once
// `Gtao`: the ambient occlusion of the hybrid frame renderer, three compute
// passes ("Gtao Main Pass", "Gtao Filter Pass", "Gtao Temporal Pass") at a
// working resolution scaled down from the input by a toggle. The temporal pass
// blends with its own result of the previous frame, which the render graph's
// persistent store keeps. The hybrid renderer owns one `Gtao` and decides
// whether to call it; it takes `GtaoOutput::ao` into its lighting.
//
// Render thread only. A working extent with a zero side returns the ratio
// error before anything is added to the graph and leaves `frame_index` as it
// was; an input that is not two-dimensional stops the program.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_gtao {

namespace ft = tavik_feature_toggles;
using tavik_gpu_shared::resolutions::ResolutionScale;

// The working resolution of all three passes.
extern constinit const ft::FeatureToggle<ResolutionScale> kResolution;  // cf0e5d50a961b387, HalfRes
// The occlusion radius in world units, handed to the main pass.
extern constinit const ft::FeatureToggle<float> kRadius;  // a95c43dace8e4166, 0.7

inline constexpr std::string_view kMainPassName = "Gtao Main Pass";
inline constexpr std::string_view kFilterPassName = "Gtao Filter Pass";
inline constexpr std::string_view kTemporalPassName = "Gtao Temporal Pass";
inline constexpr std::string_view kMainPipeline = "gtao";
inline constexpr std::string_view kFilterPipeline = "gtao-filter";
inline constexpr std::string_view kTemporalPipeline = "gtao-temporal";
inline constexpr std::string_view kTargetName = "Gtao target";
inline constexpr std::string_view kFilterTargetName = "Gtao filter target";
inline constexpr std::string_view kTemporalName = "GTAO Temporal";
// Every pass the component records and every pipeline it dispatches, for the workload-bucket tables.
inline constexpr std::array<std::string_view, 3> kPassNames{kMainPassName, kFilterPassName, kTemporalPassName};
inline constexpr std::array<std::string_view, 3> kPipelineNames{kMainPipeline, kFilterPipeline, kTemporalPipeline};

// The four consecutive matrices of the caller's camera record, in its order:
// clip to view, view to clip, world to view, view to world.
using CameraMatrices = std::array<glm::mat4, 4>;

struct GtaoConstants {
  CameraMatrices matrices{};
  std::uint32_t width = 0;  // working extent
  std::uint32_t height = 0;
  float radius = 0.0F;
  float resolution_ratio = 0.0F;  // input width over working width
};
static_assert(sizeof(GtaoConstants) == 272);

// Of the filter and the temporal pass.
struct GtaoPassConstants {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float resolution_ratio = 0.0F;
};
static_assert(sizeof(GtaoPassConstants) == 12);

struct GtaoOutput {
  tavik_render_graph::RenderGraphTexture ao;  // this frame's "GTAO Temporal"
  // "Gtao target", "Gtao filter target", then last frame's "GTAO Temporal" when there was one.
  std::vector<tavik_render_graph::RenderGraphTexture> intermediates;
};

// What the hybrid renderer binds: `first_input` (its size is the input
// resolution) and `second_input` are read by the main and the filter pass,
// `temporal_input` by the temporal pass. The kernels take the first as the
// frame's depth and the second as its world-space normals (xyz).
struct GtaoInputs {
  const tavik_render_graph::RenderGraphTexture& first_input;
  const tavik_render_graph::RenderGraphTexture& second_input;
  const tavik_render_graph::RenderGraphTexture& temporal_input;
  const CameraMatrices& camera;
};

class Gtao {
 public:
  explicit Gtao(tavik_render_graph::RenderGraphPersistentStore& store);

  std::expected<GtaoOutput, std::string> render(tavik_render_graph::RenderGraph& graph,
                                                const tavik_shader_database::ShaderPipelineSource& shaders,
                                                const GtaoInputs& inputs);

  tavik_render_graph::RenderGraphPersistentHandle history;
  // The main pass's only push-constant word; counts successful calls, wrapping.
  std::uint32_t frame_index = 0;
};

inline constexpr std::string_view kSettingsWindowTitle = "Gtao";

// The developer settings' "Gtao" window: one slider "Ao Radius" over 0.01 to
// 10 bound to `kRadius`, which the next render reads. Shown while `open` is set.
void settings_window(tavik_interface::ExtendedContext& context, bool* open);

}  // namespace tavik_gtao
