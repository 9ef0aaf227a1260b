#pragma once
// `DebugRenderer`: coloured 3D line segments drawn over the frame for
// debugging: captured camera frusta, the world axes, and lines any thread
// queues. Lines arrive as batches through a multi-producer channel, each batch
// for one frame or for the rest of the program's life. Once per frame the
// render thread calls `render`, which uploads every current line into one
// buffer and draws it in the raster pass "Debug Lines"; `draw_line_buffer`
// draws lines a GPU pass wrote itself.
//
// Threads: `add_line`, `draw_frustum` and `send` may be called from any thread
// (the channel is the only synchronisation); `take_lines` and `render` run on
// the render thread. Sending cannot fail while the renderer, which holds the
// receiving end, exists. A colour target of a format the pipeline has no
// description for stops the program.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_debug_renderer {

namespace ft = tavik_feature_toggles;

using Vec3 = std::array<float, 3>;

// The GPU layout of one line: nine floats.
struct DebugLine {
  Vec3 start{};
  Vec3 end{};
  Vec3 color{};
  friend bool operator==(const DebugLine&, const DebugLine&) = default;
};
static_assert(sizeof(DebugLine) == 36);

struct DebugLineBatch {
  std::vector<DebugLine> lines;
  bool persistent = false;  // kept for every later frame, else drawn in the next one only
};

// The 128 constant bytes of the pass: clip = view_to_clip × world_to_view × position.
struct DebugLineConstants {
  glm::mat4 world_to_view{1.0F};
  glm::mat4 view_to_clip{1.0F};
};
static_assert(sizeof(DebugLineConstants) == 128);

// Eight corners: 0-3 on the first depth plane, 4-7 on the second, each plane
// in NDC order (−1, 1), (1, 1), (−1, −1), (1, −1). Without a far plane
// (`finite` 0) corners 0-3 are the NDC points themselves.
struct FrustumCorners {
  std::uint32_t finite = 0;
  std::array<Vec3, 8> corners{};
};
static_assert(sizeof(FrustumCorners) == 100);

// When on, `render` draws the world axes: 10000 units from the origin, red,
// green and blue for x, y and z.
extern constinit const ft::FeatureToggle<bool> kWorldAxes;  // bfc693a54c22f3f5

inline constexpr std::string_view kPassName = "Debug Lines";
inline constexpr std::string_view kPipelineName = "debug-lines";
inline constexpr std::string_view kLineBufferName = "Debug line data buffer";
inline constexpr std::string_view kBoxPassName = "Selection AABB debug lines";
inline constexpr std::string_view kBoxPipelineName = "draw_selection_bounding_box";
inline constexpr std::string_view kBoxLineBufferName = "GPU lines debug buffer";
inline constexpr std::uint32_t kBoxLineCount = 12;
// Every pass the renderer records and every pipeline it uses, for the workload-bucket tables.
inline constexpr std::array<std::string_view, 2> kPassNames{kPassName, kBoxPassName};
inline constexpr std::array<std::string_view, 2> kPipelineNames{kPipelineName, kBoxPipelineName};
// A projection without far plane is drawn with its far plane this far away.
inline constexpr float kCapturedFarPlane = 500.0F;

// Lines a GPU pass wrote: `line_count` lines of 36 bytes in `lines`.
struct LineBufferDraw {
  const DebugLineConstants* constants = nullptr;
  const tavik_render_graph::RenderGraphBuffer& lines;
  std::uint32_t line_count = 0;
};

// One node's box for `record_node_box_lines`: `world_transforms` holds a
// column-major 4×4 float matrix per node slot (64 bytes), `node_boxes` the
// local box per slot (minimum x, y, z, then maximum; 24 bytes).
struct NodeBox {
  const tavik_render_graph::RenderGraphBuffer& world_transforms;
  const tavik_render_graph::RenderGraphBuffer& node_boxes;
  std::uint32_t node_slot = 0;
  Vec3 color{};
};

class DebugRenderer {
 public:
  DebugRenderer();

  void send(DebugLineBatch batch) const;
  void add_line(bool persistent, const Vec3& start, const Vec3& end, const Vec3& color) const;
  // Queues the frustum's edges; a projection without far plane gets one at
  // `kCapturedFarPlane`, so all 12 edges are drawn.
  void draw_frustum(bool persistent, const glm::mat4& projection, const glm::mat4& transform, const Vec3& color) const;

  // Drains the channel without blocking: every persistent line so far, then
  // this frame's, which are then forgotten.
  std::vector<DebugLine> take_lines();

  // Draws every current line (and the axes while `kWorldAxes` is on) over
  // `color_target`; with no line nothing is recorded.
  void render(tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
              const tavik_render_graph::RenderGraphTexture& color_target, const DebugLineConstants& constants);

  static void draw_line_buffer(tavik_render_graph::RenderGraph& graph,
                               const tavik_shader_database::ShaderPipelineSource& shaders,
                               const tavik_render_graph::RenderGraphTexture& color_target, const LineBufferDraw& draw);

  // A compute pass writes the 12 edges of the node's box, placed by its world
  // transform, into a 432-byte line buffer for `draw_line_buffer`. An empty
  // box (minimum above maximum) collapses onto the node's origin. Nothing,
  // and no pass, for a slot past either buffer.
  static std::optional<tavik_render_graph::RenderGraphBuffer> record_node_box_lines(
      tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
      const NodeBox& box);

 private:
  explicit DebugRenderer(tavik_foundation::Channel<DebugLineBatch> ends);

  // One `Sender` is not shared between threads without a lock.
  mutable std::mutex sender_mutex_;
  tavik_foundation::Sender<DebugLineBatch> sender_;
  tavik_foundation::Receiver<DebugLineBatch> receiver_;
  std::vector<DebugLine> frame_lines_;
  std::vector<DebugLine> persistent_lines_;
};

FrustumCorners frustum_corners(const glm::mat4& projection, const glm::mat4& transform, bool reversed_depth);
// The second plane's outline, then (when finite) the first plane's and the four side edges: 12 or 4 lines.
std::vector<DebugLine> frustum_line_list(const FrustumCorners& corners, const Vec3& color);

}  // namespace tavik_debug_renderer
