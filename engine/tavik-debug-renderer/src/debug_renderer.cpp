/*
 * Turns queued line batches, or a line buffer written on the GPU, into a raster pass over an
 * existing colour target. Senders push batches into a channel; `render` adds the axes through that
 * same channel, empties it with `take_lines`, uploads the result and ends in `draw_lines`, where
 * `draw_line_buffer` ends as well. Frusta are unprojected to eight corners and joined into edges
 * before they are sent, so the channel carries nothing but plain lines. `record_node_box_lines`
 * only records the compute pass that fills a buffer; that buffer becomes visible once it is given
 * to `draw_line_buffer`.
 */
#include "tavik_debug_renderer/debug_renderer.hpp"

#include <array>
#include <cmath>
#include <span>
#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_debug_renderer {

TAVIK_FEATURE_TOGGLE(kWorldAxes, "bfc693a54c22f3f5", false);

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

constexpr float kAxisLength = 10000.0F;

// The colour formats of the pipeline's descriptions, in their order.
constexpr std::array kTargetFormats = {
    api::TextureFormat::R8g8b8a8Unorm,
    api::TextureFormat::B8g8r8a8Unorm,
    api::TextureFormat::R10g10b10a2Unorm,
    api::TextureFormat::R16g16b16a16Sfloat,
};

// The index is used as the raster permutation, so reordering `kTargetFormats` alone would pick the
// wrong description; R16g16b16a16Sfloat, the fourth entry, gives 3.
std::uint32_t permutation_for(api::TextureFormat format) {
  for (std::uint32_t i = 0; i < kTargetFormats.size(); ++i) {
    if (kTargetFormats[i] == format) return i;
  }
  TAVIK_PANIC("\"{}\" has no description for the colour target's format", kPipelineName);
}

// Column-major words 10 and 14: depth scale and offset of the projection.
float& depth_scale(glm::mat4& m) { return m[2][2]; }
float& depth_offset(glm::mat4& m) { return m[3][2]; }

// With w = z, depth tends to the depth scale as z grows, so a scale of 0 (reversed depth) or 1
// (forward depth) means that no finite distance reaches the far value. Near 1 and far 10 in
// reversed depth give a scale of -1/9, which counts as finite.
bool has_far_plane(const glm::mat4& projection) {
  const float p = projection[2][2];
  return !(std::fabs(p) <= 1e-6F || std::fabs(1.0F - p) <= 1e-6F);
}

// A reversed-depth projection with its far plane at `kCapturedFarPlane`, from
// one without far plane, whose depth offset is the near distance.
glm::mat4 with_captured_far_plane(glm::mat4 projection) {
  if (has_far_plane(projection)) return projection;
  // The near distance is read before the offset is overwritten below. For near 0.1, x becomes 0.1
  // / 499.9, about 0.0002, which makes the scale -0.0002 and the offset 0.10002: depth is then 1
  // at z = 0.1 and 0 at z = 500. The near distance has to be below 500 for the divisor to stay
  // positive.
  float x = std::fabs(depth_offset(projection));
  x = x / (kCapturedFarPlane - x);
  depth_scale(projection) = -x;
  depth_offset(projection) = kCapturedFarPlane * x;
  return projection;
}

// `frustum_line_list` addresses corners by their position here. Going round a plane's outline
// takes the order 0, 1, 3, 2; the plain order 0, 1, 2, 3 would run along the diagonals.
constexpr std::array<std::array<float, 2>, 4> kPlaneCorners{{{-1, 1}, {1, 1}, {-1, -1}, {1, -1}}};

// The lines are bound as a buffer to read and the draw has two vertices per line, so 12 lines make
// 24 vertices. The target is loaded instead of cleared, which keeps the frame under the lines.
void draw_lines(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                const rg::RenderGraphTexture& color_target, const rg::RenderGraphBuffer& lines,
                std::span<const std::byte, 64> first, std::span<const std::byte, 64> second, std::uint32_t line_count) {
  // Looked up before the pass is begun, so an unsupported format stops the program with no
  // half-built pass.
  const std::uint32_t permutation = permutation_for(color_target.desc.format);
  rg::PassBuilder(graph, std::string(kPassName))
      .read(lines)
      .constant_bytes(first)
      .constant_bytes(second)
      .into_render_pass()
      .render_target(color_target, api::LoadOp::Load, api::StoreOp::Store)
      .draw(shaders.get_pipeline_with_raster_permutation(kPipelineName, permutation), 2 * line_count, 1);
}

}  // namespace

DebugRenderer::DebugRenderer() : DebugRenderer(tavik_foundation::channel<DebugLineBatch>()) {}

// The public constructor delegates here so that both members are moved out of one and the same
// channel.
DebugRenderer::DebugRenderer(tavik_foundation::Channel<DebugLineBatch> ends)
    : sender_(std::move(ends.sender)), receiver_(std::move(ends.receiver)) {}

void DebugRenderer::send(DebugLineBatch batch) const {
  std::lock_guard lock(sender_mutex_);
  // The receiving end lives with the renderer, so the channel is open.
  if (!sender_.send(std::move(batch))) tavik_panic("The debug line channel is closed");
}

void DebugRenderer::add_line(bool persistent, const Vec3& start, const Vec3& end, const Vec3& color) const {
  send({{DebugLine{start, end, color}}, persistent});
}

void DebugRenderer::draw_frustum(bool persistent, const glm::mat4& projection, const glm::mat4& transform,
                                 const Vec3& color) const {
  // The far plane added above is in reversed depth, hence `true`. For a finite forward-depth
  // projection the flag merely swaps the two planes, and the 12 edges stay the same.
  const FrustumCorners corners = frustum_corners(with_captured_far_plane(projection), transform, true);
  send({frustum_line_list(corners, color), persistent});
}

std::vector<DebugLine> DebugRenderer::take_lines() {
  // A drained batch is gone from the channel, so persistent lines have to be stored in a member to
  // be drawn again.
  for (const DebugLineBatch& batch : receiver_.drain()) {
    std::vector<DebugLine>& into = batch.persistent ? persistent_lines_ : frame_lines_;
    into.insert(into.end(), batch.lines.begin(), batch.lines.end());
  }
  // A copy, because the persistent list must survive for the next call.
  std::vector<DebugLine> lines = persistent_lines_;
  lines.insert(lines.end(), frame_lines_.begin(), frame_lines_.end());
  frame_lines_.clear();
  return lines;
}

void DebugRenderer::render(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                           const rg::RenderGraphTexture& color_target, const DebugLineConstants& constants) {
  TAVIK_CPU_MARKER("tavik_debug_renderer::debug_renderer::DebugRenderer::render");
  // The axes are sent as one-frame lines on each call, so they vanish in the first frame after the
  // toggle goes off. They must be queued before `take_lines` to appear in this frame.
  if (kWorldAxes.get()) {
    add_line(false, {0, 0, 0}, {kAxisLength, 0, 0}, {1, 0, 0});
    add_line(false, {0, 0, 0}, {0, kAxisLength, 0}, {0, 1, 0});
    add_line(false, {0, 0, 0}, {0, 0, kAxisLength}, {0, 0, 1});
  }
  const std::vector<DebugLine> lines = take_lines();
  if (lines.empty()) return;
  const rg::RenderGraphBuffer buffer =
      graph.create_buffer_from_data(std::string(kLineBufferName), api::MemoryLocation::GpuOnly,
                                    api::BufferUsage::Storage, std::span<const DebugLine>(lines));
  // The 128 bytes are split in the middle: the first 64 are `world_to_view`, the last 64
  // `view_to_clip`.
  const auto bytes = std::as_bytes(std::span<const DebugLineConstants, 1>(&constants, 1));
  draw_lines(graph, shaders, color_target, buffer, bytes.first<64>(), bytes.subspan<64, 64>(),
             static_cast<std::uint32_t>(lines.size()));
}

void DebugRenderer::draw_line_buffer(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                                     const rg::RenderGraphTexture& color_target, const LineBufferDraw& draw) {
  // `constants` is null by default in `LineBufferDraw`, so callers have to set it.
  TAVIK_ASSERT(draw.constants != nullptr, "assertion failed: draw.constants != nullptr");
  const auto bytes = std::as_bytes(std::span<const DebugLineConstants, 1>(draw.constants, 1));
  draw_lines(graph, shaders, color_target, draw.lines, bytes.first<64>(), bytes.subspan<64, 64>(), draw.line_count);
}

std::optional<rg::RenderGraphBuffer> DebugRenderer::record_node_box_lines(
    rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders, const NodeBox& box) {
  constexpr std::uint64_t kTransformBytes = 64;
  constexpr std::uint64_t kBoxBytes = 24;
  // Widened to 64 bits so that `slot + 1` cannot wrap to 0 for the largest 32-bit slot and pass
  // the check below.
  const std::uint64_t slot = box.node_slot;
  // The whole entry must fit in both buffers. With 128 bytes of transforms and 24 bytes of boxes,
  // slot 1 needs 128 and 48, so it is refused because of the boxes.
  if ((slot + 1) * kTransformBytes > box.world_transforms.size_in_bytes() ||
      (slot + 1) * kBoxBytes > box.node_boxes.size_in_bytes()) {
    return std::nullopt;
  }
  struct BoxConstants {
    std::uint32_t node_slot;
    Vec3 color;
  };
  rg::RenderGraphBuffer lines =
      graph.create_buffer(std::string(kBoxLineBufferName), std::uint64_t{kBoxLineCount} * sizeof(DebugLine),
                          {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  rg::PassBuilder(graph, std::string(kBoxPassName))
      .read(box.world_transforms)
      .read(box.node_boxes)
      .write(lines)
      .constants(BoxConstants{box.node_slot, box.color})
      .dispatch(shaders.get_pipeline(kBoxPipelineName), 1, 1, 1);
  return lines;
}

FrustumCorners frustum_corners(const glm::mat4& projection, const glm::mat4& transform, bool reversed_depth) {
  FrustumCorners result;
  result.finite = has_far_plane(projection) ? 1 : 0;
  // The inverse projection leads from NDC back to view space, and `transform` then places the
  // result in the world.
  const glm::mat4 ndc_to_world = transform * glm::inverse(projection);
  // If the flag matches the projection, the first plane is the far one either way: depth 0 when
  // reversed, 1 when not.
  const std::array<float, 2> depths = reversed_depth ? std::array<float, 2>{0, 1} : std::array<float, 2>{1, 0};
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (std::size_t i = 0; i < 4; ++i) {
      const auto [x, y] = kPlaneCorners[i];
      Vec3& corner = result.corners[plane * 4 + i];
      // Without a far plane, unprojecting reversed depth 0 gives w = 0, and the division below
      // would produce infinite coordinates.
      if (plane == 0 && result.finite == 0) {
        // An infinitely far plane has no point to draw.
        corner = {x, y, depths[0]};
        continue;
      }
      const glm::vec4 p = ndc_to_world * glm::vec4(x, y, depths[plane], 1.0F);
      // The inverse projection leaves w different from 1. For near 1, far 10 and a 90° view, the
      // NDC point (1, 1, 0) becomes (1, 1, 1, 0.1), which is (10, 10, 10) after the division.
      corner = {p.x / p.w, p.y / p.w, p.z / p.w};
    }
  }
  return result;
}

std::vector<DebugLine> frustum_line_list(const FrustumCorners& corners, const Vec3& color) {
  const auto& c = corners.corners;
  const auto line = [&](std::size_t from, std::size_t to) { return DebugLine{c[from], c[to], color}; };
  std::vector<DebugLine> lines{line(6, 7), line(7, 5), line(5, 4), line(4, 6)};
  if (corners.finite != 0) {
    // The first four pairs outline the first plane; the last four join corner i + 4 to corner i.
    for (const auto& [from, to] : std::array<std::pair<std::size_t, std::size_t>, 8>{
             {{2, 3}, {3, 1}, {1, 0}, {0, 2}, {6, 2}, {4, 0}, {7, 3}, {5, 1}}}) {
      lines.push_back(line(from, to));
    }
  }
  return lines;
}

}  // namespace tavik_debug_renderer
