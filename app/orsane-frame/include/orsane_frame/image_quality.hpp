#pragma once
// The image-quality measurement of one upscaled frame and the per-frame
// (FLIP, SSIM) samples it yields. `measure_image_quality` cuts the reference
// rectangle out of the upscaled output and adds the FLIP and SSIM passes and
// their reductions to the frame's graph, with a read-back of the FLIP
// histogram and the SSIM mean; `ImageQualitySamples` keeps those read-backs
// until the GPU has finished them and turns each into the frame's pair: the
// weighted median of the FLIP histogram over 0..1 and the SSIM mean.
//
// Render thread only. A refused measurement (images of different sizes)
// adds nothing and is the frame's error.

#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "orsane_frame/reference_crop.hpp"
#include "tavik_image_metrics/image_metrics.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace orsane_frame {

inline constexpr std::uint32_t kFlipHistogramBuckets = 100;
// Pixels each reduction leaves out at every edge of the rectangle.
inline constexpr std::uint32_t kMetricsBorder = 2;
inline constexpr std::array<float, 2> kSsimConstants{0.01F, 0.03F};

// What one measured frame leaves in its graph.
struct ImageQualityPasses {
  std::uint64_t readback = 0;                          // the FLIP histogram, then the SSIM mean
  tavik_render_graph::RenderGraphTexture crop;         // the rectangle of the upscaled output
  tavik_render_graph::RenderGraphTexture flip_colors;  // the FLIP error through magma, for the screens
};

// Crops `upscaled` to `rect` and compares the crop with `reference` (the
// box-downsampled reference rectangle) as seen on a display of the upscaled
// output's width.
std::expected<ImageQualityPasses, std::string> measure_image_quality(
    tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraph& graph,
    const tavik_shader_database::ShaderPipelineSource& shaders, const tavik_render_graph::RenderGraphTexture& upscaled,
    const tavik_render_graph::RenderGraphTexture& reference, const ReferenceRect& rect);

// The measured frames whose read-backs are still on the GPU, oldest first,
// and the samples of those that came back.
class ImageQualitySamples {
 public:
  void push_pending(std::uint64_t readback) { pending_.push_back(readback); }
  // Takes every finished read-back from the front of the queue; a read-back
  // still in flight stops the collection, so samples keep frame order.
  void collect(tavik_render_graph::RenderGraph& graph);
  // The same between frames, from the store the last executed graph returned.
  void collect(tavik_render_graph::RenderGraphPersistentStore& store);
  // The (FLIP, SSIM) pairs collected since the last call, oldest first.
  std::vector<std::pair<float, float>> take() { return std::exchange(samples_, {}); }
  std::size_t pending_count() const { return pending_.size(); }

 private:
  template <typename Source>
  void collect_from(Source& source);
  std::deque<std::uint64_t> pending_;
  std::vector<std::pair<float, float>> samples_;
};

}  // namespace orsane_frame
