/*
 * Draws the gizmo over the colour target and finds out which handle lies under the cursor. Visible
 * triangles and lines go straight onto the target, while the action geometry goes into an integer
 * texture from which a compute pass copies the cursor's texel to a small buffer. That buffer is
 * read back without waiting, so an answer arrives in a later frame and is queued until then. The
 * render function turns the answer into the hovered handle, which the next update uses. It
 * therefore belongs after update in a frame, and it consumes the geometry that update emitted.
 */
#include "tavik_manipulators/renderer.hpp"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_manipulators {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

namespace {

// Saturating float → u32: negative and NaN become 0.
std::uint32_t saturate_u32(float value) {
  if (!(value > 0.0f)) return 0;
  // The bound is 2^32 because float cannot represent 4294967295. Casting a value at or above it
  // would be undefined behaviour.
  if (value >= 4294967296.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

template <class T>
rg::RenderGraphBuffer record_buffer(rg::RenderGraph& graph, const char* name, const std::vector<T>& records) {
  return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                       std::span<const T>(records));
}

struct RasterPass {
  const char* pass;
  const char* buffer;
  const char* pipeline;
  std::uint32_t vertices_per_record;
};

// Adds one pass that draws the records from a storage buffer, with no vertex buffer: 10 line
// records at 6 vertices each make a draw of 60. Callers check for empty lists first, so no empty
// buffer or draw is requested.
template <class T>
void raster(rg::RenderGraph& graph, const rg::RenderGraphTexture& target, api::LoadOp load, const RasterPass& names,
            const std::vector<T>& records, const glm::mat4& mvp, std::optional<float> width,
            const std::shared_ptr<api::Pipeline>& pipeline) {
  const rg::RenderGraphBuffer buffer = record_buffer(graph, names.buffer, records);
  rg::PassBuilder pass = rg::PassBuilder(graph, names.pass).constants(mvp).read(buffer);
  // Push constants are 32-bit words, so the float's bits are passed unchanged; a numeric cast
  // would turn 0.1 into 0.
  if (width) pass = std::move(pass).push_constants({std::bit_cast<std::uint32_t>(*width)});
  std::move(pass)
      .into_render_pass()
      .render_target(target, load, api::StoreOp::Store)
      .draw(pipeline, names.vertices_per_record * static_cast<std::uint32_t>(records.size()), 1);
}

}  // namespace

namespace renderer {

// The number selects the raster permutation of both visible pipelines, so the order here has to
// match theirs.
std::uint32_t format_permutation(api::TextureFormat format) {
  if (format == api::TextureFormat::R8g8b8a8Unorm) return 0;
  if (format == api::TextureFormat::B8g8r8a8Unorm) return 1;
  if (format == api::TextureFormat::R10g10b10a2Unorm) return 2;
  if (format == api::TextureFormat::R16g16b16a16Sfloat) return 3;
  TAVIK_PANIC("{} is unsupported", format.name());
}

std::optional<ManipulatorHandle> draw(ManipulatorGeometry& geometry, std::deque<PickReadback>& pending,
                                      rg::RenderGraph& graph,
                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                      const rg::RenderGraphTexture& colour_target, const ManipulatorFrame& frame,
                                      const glm::mat4& gizmo_matrix, float size) {
  TAVIK_CPU_MARKER("tavik_manipulators::renderer::draw");
  // Also leaves pending read-backs in the queue; they are polled by a later call that has geometry
  // and a cursor.
  if (geometry.empty()) return std::nullopt;
  const std::uint32_t width = colour_target.desc.width;
  const std::uint32_t height = colour_target.desc.height;
  const glm::vec3 center = frame.gizmo_center_world();
  // The scale grows with camera distance, which cancels the perspective shrinking and keeps the
  // gizmo's size on screen constant. At distance 20 with size 0.5 and width 512, k is 1.953; for a
  // 60 degree field of view the scale is 1.953 * 0.577 = 1.128.
  const float k = glm::length(frame.camera_position - center) * 100.0f * size / static_cast<float>(width);
  const float gizmo_scale = k * frame.tan_half_fov;
  const glm::mat4 mvp = frame.camera_matrix * gizmo_matrix * glm::scale(glm::mat4(1.0f), glm::vec3(gizmo_scale));
  const float line_width = k * 0.06f;
  const std::uint32_t permutation = format_permutation(colour_target.desc.format);

  // Both visible passes load the target to keep the scene beneath. No depth target is attached, so
  // the order of passes decides what lies on top.
  if (!geometry.draw_triangles.empty()) {
    raster(graph, colour_target, api::LoadOp::Load,
           {"tavik-manipulators draw triangles", "tavik-manipulators draw triangles buffer",
            "tavik-manipulators-draw-triangles", 3},
           geometry.draw_triangles, mvp, line_width,
           shaders.get_pipeline_with_raster_permutation("tavik-manipulators-draw-triangles", permutation));
  }
  if (!geometry.draw_lines.empty()) {
    raster(
        graph, colour_target, api::LoadOp::Load,
        {"tavik-manipulators draw lines", "tavik-manipulators draw lines buffer", "tavik-manipulators-draw-lines", 6},
        geometry.draw_lines, mvp, line_width,
        shaders.get_pipeline_with_raster_permutation("tavik-manipulators-draw-lines", permutation));
  }

  std::optional<ManipulatorHandle> result;
  if (frame.cursor && (!geometry.action_lines.empty() || !geometry.action_triangles.empty())) {
    const rg::RenderGraphTexture actions =
        graph.create_render_target("tavik-manipulators actions texture", width, height, api::TextureFormat::R32Uint,
                                   api::Msaa::None, api::ColorClearValue{});
    // Whichever action pass comes first must clear the texture and the second must load it, or the
    // triangles would be lost. Rotate mode has lines only, so the line pass may be the one to
    // clear.
    bool cleared = false;
    if (!geometry.action_triangles.empty()) {
      raster(graph, actions, api::LoadOp::Clear,
             {"tavik-manipulators action triangles", "tavik-manipulators action triangles buffer",
              "tavik-manipulators-action-triangles", 3},
             geometry.action_triangles, mvp, std::nullopt, shaders.get_pipeline("tavik-manipulators-action-triangles"));
      cleared = true;
    }
    if (!geometry.action_lines.empty()) {
      // The lines are five times as wide here as on screen, so a thin line can be hit without
      // exact aim.
      raster(graph, actions, cleared ? api::LoadOp::Load : api::LoadOp::Clear,
             {"tavik-manipulators action lines", "tavik-manipulators action lines buffer",
              "tavik-manipulators-action-lines", 6},
             geometry.action_lines, mvp, line_width * 5.0f, shaders.get_pipeline("tavik-manipulators-action-lines"));
    }
    const rg::RenderGraphBuffer readback =
        graph.create_buffer("tavik-manipulators action readback buffer", 4,
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    // A cursor past the right or bottom edge is not clamped to it: x = 1.2 on a width of 512 gives
    // column 614.
    const std::array<std::uint32_t, 2> pixel = {saturate_u32(frame.cursor->x * static_cast<float>(width)),
                                                saturate_u32(frame.cursor->y * static_cast<float>(height))};
    rg::PassBuilder(graph, "tavik-manipulators pick action")
        .constants(pixel)
        .read(actions)
        .write(readback)
        .dispatch(shaders.get_pipeline("tavik-manipulators-pick"), 1, 1, 1);
    pending.push_back(graph.enqueue_readback(std::span(&readback, 1), {}));

    // Goes from oldest to newest and stops at the first read-back that is not ready. If several
    // are ready at once, the last one wins.
    while (!pending.empty()) {
      const std::optional<rg::ReadbackContents> contents = graph.take_readback(pending.front());
      if (!contents) break;
      pending.pop_front();
      // Drops the older answer before the newer one is examined, so an unusable newer one does not
      // leave a stale handle behind.
      result.reset();
      // The graph hands the contents over once the GPU has passed the frame.
      const std::span<const std::byte> bytes =
          contents->buffers.empty() ? std::span<const std::byte>{} : contents->buffers.front()->mapped_contents();
      if (bytes.size() >= 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data(), 4);
        // Zero passes this test and means that no handle is under the cursor, which differs from
        // an empty result, where no usable answer has arrived.
        if (word < handle::kCount) result = word;
      }
    }
  }
  // Without this, a frame that skips update would draw the old handles again.
  geometry.clear();
  return result;
}

}  // namespace renderer

std::optional<ManipulatorHandle> render(Manipulator& manipulator, rg::RenderGraph& graph,
                                        const tavik_shader_database::ShaderPipelineSource& shaders,
                                        const rg::RenderGraphTexture& colour_target) {
  const std::optional<ManipulatorHandle> picked =
      renderer::draw(manipulator.geometry, manipulator.pending_pick_readbacks, graph, shaders, colour_target,
                     manipulator.frame, manipulator.gizmo_matrix, manipulator.size);
  // During a drag the hovered handle stays fixed, since the drag functions read it each frame and
  // the cursor may well leave the handle. Picks are still taken off the queue meanwhile.
  if (picked && !manipulator.frame.drag_start) manipulator.hovered_handle = *picked;
  return picked;
}

}  // namespace tavik_manipulators
