#pragma once
// The image-quality comparison's reference rectangle: a centred rectangle of
// the upscaled output with the output's aspect ratio, rendered supersampled
// and box-downsampled, and the same rectangle cut out of the upscaled frame.
// The rectangle is the output divided by the smallest common divisor of its
// sides from the minimum divisor up; a divisor that leaves odd margins cannot
// be centred on whole pixels, so the next one that can is taken. Declares render-graph work only; render thread.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include <tavik_camera/camera.hpp>
#include <tavik_render_graph/inspection.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/pipeline_source.hpp>
#include <tavik_render_graph/render_graph.hpp>

namespace orsane_frame {

inline constexpr std::string_view kBoxDownsamplePipeline = "box_downsample";
inline constexpr std::string_view kCropCenterPipeline = "crop_center";

inline constexpr std::uint32_t kDefaultCropDivisor = 4;
inline constexpr std::uint32_t kDefaultSupersampling = 3;

struct ReferenceRect {
  std::uint32_t divisor = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t origin_x = 0;  // (W - w) / 2
  std::uint32_t origin_y = 0;  // (H - h) / 2
  friend bool operator==(const ReferenceRect&, const ReferenceRect&) = default;
};

// The smallest common divisor of both sides from `min_divisor` (at least 1)
// up to the smaller side, or 1 when there is none.
std::uint32_t crop_divisor(std::uint32_t width, std::uint32_t height, std::uint32_t min_divisor);

// The centred rectangle of the output: divided by `crop_divisor`, or, when
// that leaves odd margins, by the next common divisor whose margins are even
// on both axes, or by 1 (the whole output) when none is.
ReferenceRect reference_rect(std::uint32_t width, std::uint32_t height, std::uint32_t min_divisor);

// The size the reference is rendered at: the rectangle times the supersampling factor.
std::array<std::uint32_t, 2> reference_render_size(const ReferenceRect& rect, std::uint32_t supersampling);

// Starts this frame of `reference`, the camera the reference is rendered
// with: the view of `controller` (the frame's own camera), without jitter, at
// the rectangle times `supersampling`, its projection zoomed by the output's
// width over the rectangle's so that it covers exactly the rectangle of the
// full view. `reference` keeps its own previous frame for the reference
// renderer's temporal passes.
void start_reference_camera(tavik_camera::Camera& reference, const tavik_camera::CameraController& controller,
                            const ReferenceRect& rect, std::uint32_t output_width, std::uint32_t output_height,
                            std::uint32_t supersampling, std::uint32_t frame_index);

inline constexpr std::string_view kReferenceRectTexture =
    "Upscaler benchmark reference rect (box-downsampled from supersample)";
inline constexpr std::string_view kUpscaleRectTexture = "Upscaler benchmark upscale rect (center crop)";

// "Upscaler benchmark reference box downsample": `output` (the rectangle's
// size) gets the mean of each `supersampling` x `supersampling` block of `reference`.
template <tavik_render_graph::PipelineSource Source>
void box_downsample(tavik_render_graph::RenderGraph& graph, Source& pipelines,
                    const tavik_render_graph::RenderGraphTexture& reference,
                    const tavik_render_graph::RenderGraphTexture& output, std::uint32_t supersampling) {
  const std::uint32_t width = output.desc.width;
  const std::uint32_t height = output.desc.height;
  // A factor of 0 reads as 1, so the shader never divides by zero.
  const std::array<std::uint32_t, 4> constants{width, height, std::max(supersampling, 1u), 0};
  tavik_render_graph::PassBuilder(graph, "Upscaler benchmark reference box downsample")
      .constants(constants)
      .read(reference)
      .write(output)
      .dispatch(pipelines.get_pipeline(kBoxDownsamplePipeline), tavik_render_graph::groups_of_8(width),
                tavik_render_graph::groups_of_8(height), 1);
}

// "Upscaler benchmark upscale center crop": `output` (the rectangle's size)
// gets the rectangle of `upscaled` at the rectangle's origin.
template <tavik_render_graph::PipelineSource Source>
void crop_center(tavik_render_graph::RenderGraph& graph, Source& pipelines,
                 const tavik_render_graph::RenderGraphTexture& upscaled,
                 const tavik_render_graph::RenderGraphTexture& output, const ReferenceRect& rect) {
  const std::array<std::uint32_t, 4> constants{rect.width, rect.height, rect.origin_x, rect.origin_y};
  tavik_render_graph::PassBuilder(graph, "Upscaler benchmark upscale center crop")
      .constants(constants)
      .read(upscaled)
      .write(output)
      .dispatch(pipelines.get_pipeline(kCropCenterPipeline), tavik_render_graph::groups_of_8(rect.width),
                tavik_render_graph::groups_of_8(rect.height), 1);
}

}  // namespace orsane_frame
