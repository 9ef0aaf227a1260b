#pragma once
// Photo mode's click-to-focus pick: the scene point under a click, found from
// the frame's depth on the GPU. `FocusPick::issue` adds the one-thread pass
// "Photo Mode Focus Pick", which copies the depth of the texel under the
// click into a small buffer read back with the frame; `collect`, called on
// later frames, takes the read-back without waiting once the GPU has
// finished that frame and turns the depth into a world point with the
// frame's clip-to-world matrix. Depth is reversed (1 at the near plane, 0 at
// infinity): a texel at depth 0 shows the sky and picks nothing.
//
// Render thread only; nothing here waits for the GPU.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <tavik_render_graph/persistent_store.hpp>
#include <tavik_render_graph/render_graph.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>

namespace orsane_frame {

inline constexpr std::string_view kFocusPickPipeline = "photo_mode_focus_pick";
inline constexpr std::string_view kFocusPickPassName = "Photo Mode Focus Pick";

// The texel of a `width` x `height` texture under `uv` (0..1 across the
// view, y down); none outside the view.
std::optional<std::array<std::uint32_t, 2>> focus_texel(std::array<float, 2> uv, std::uint32_t width,
                                                        std::uint32_t height);

// The world point shown at the centre of `texel` with reversed depth `depth`
// under `clip_to_world`; none for the sky (depth 0 or below), a depth that is
// not a number, or a point at infinity.
std::optional<glm::vec3> focus_point(const glm::mat4& clip_to_world, std::array<std::uint32_t, 2> texel,
                                     std::uint32_t width, std::uint32_t height, float depth);

class FocusPick {
 public:
  // Picks the texel of `depth` under `uv` with the matrix the depth was
  // drawn with. A pick outside the view, or while one is in flight, adds
  // nothing and returns false.
  bool issue(tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
             const tavik_render_graph::RenderGraphTexture& depth, std::array<float, 2> uv,
             const glm::mat4& clip_to_world);
  // The answer of the pick in flight once its frame has finished: the
  // point, or none for a miss. Nothing (the outer none) while it is still
  // on the GPU or when no pick is in flight.
  std::optional<std::optional<glm::vec3>> collect(tavik_render_graph::RenderGraphPersistentStore& store);
  bool in_flight() const { return flight_.has_value(); }

 private:
  struct Flight {
    std::uint64_t readback = 0;
    std::array<std::uint32_t, 2> texel{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    glm::mat4 clip_to_world{1.0F};
  };
  std::optional<Flight> flight_;
};

}  // namespace orsane_frame
