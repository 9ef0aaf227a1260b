/*
 * Scores an upscaled image against a reference with the FLIP and SSIM metrics and gathers the
 * scores once the GPU has produced them. `measure_image_quality` cuts the centre out of the
 * upscaled image, records both metrics on the crop and queues a single read-back for their
 * results. `ImageQualitySamples` later takes the read-backs in `pending_` from the front and turns
 * each into one pair in `samples_`. The two halves share a fixed buffer layout: the histogram
 * first, the mean second.
 */
#include "orsane_frame/image_quality.hpp"

#include <cstring>
#include <span>

#include "orsane_result_files/profiling_scopes.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace orsane_frame {

namespace api = tavik_render_backend_api;
namespace im = tavik_image_metrics;
namespace rg = tavik_render_graph;

namespace {

// The source of `crop_center`: compute pipelines by name.
struct Pipelines {
  // Held by reference, so the source must outlive this adapter; it is used only within one
  // `measure_image_quality` call.
  const tavik_shader_database::ShaderPipelineSource& source;
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const { return source.get_pipeline(name); }
};

// Both metrics compare through 16-bit intermediates, as the product does.
constexpr bool kForce16BitFormats = true;
// The viewer sits 0.7 m from a display 0.7 m wide.
constexpr float kViewingDistance = 0.7F;
constexpr float kDisplayWidth = 0.7F;

}  // namespace

std::expected<ImageQualityPasses, std::string> measure_image_quality(
    api::Device& device, rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
    const rg::RenderGraphTexture& upscaled, const rg::RenderGraphTexture& reference, const ReferenceRect& rect) {
  // The crop is created at the size of `rect`, so this check makes both metric inputs equally
  // large before any pass is recorded.
  if (reference.desc.width != rect.width || reference.desc.height != rect.height) {
    return std::unexpected(fmt::format("The reference rectangle is {}x{}, the crop {}x{}", reference.desc.width,
                                       reference.desc.height, rect.width, rect.height));
  }
  // Takes the upscaled image's format, with storage usage for being written by a pass and sampled
  // usage for being read by the metrics.
  rg::RenderGraphTexture crop = graph.create_texture(
      rg::DebugName::borrowed(kUpscaleRectTexture),
      rg::TextureDesc::create(rg::TextureDimension::d2(rect.width, rect.height), upscaled.desc.format,
                              api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  Pipelines pipelines{shaders};
  crop_center(graph, pipelines, upscaled, crop, rect);
  // The pixel width is that of the whole upscaled image, not of the crop: the display shows the
  // full image, and the crop keeps that pixel density.
  const im::FlipViewingConditions viewing{kViewingDistance, upscaled.desc.width, kDisplayWidth};
  auto flip = im::ImageMetrics::flip(device, graph, shaders, reference, crop, viewing, kForce16BitFormats);
  if (!flip) return std::unexpected(std::move(flip.error()));
  auto ssim = im::ImageMetrics::ssim(device, graph, shaders, reference, crop, kSsimConstants, kForce16BitFormats);
  if (!ssim) return std::unexpected(std::move(ssim.error()));
  // `collect_from` reads these by position, so their order and number must change together with
  // it.
  const rg::RenderGraphBuffer buffers[] = {
      im::ImageMetrics::error_histogram(graph, shaders, *flip, kMetricsBorder, kMetricsBorder, kFlipHistogramBuckets),
      im::ImageMetrics::mean_error(graph, shaders, *ssim, kMetricsBorder, kMetricsBorder)};
  rg::RenderGraphTexture flip_colors =
      im::ImageMetrics::colored_error_texture(graph, shaders, *flip, im::ColorMap::Magma, false);
  const std::uint64_t readback = graph.enqueue_readback(buffers, {});
  return ImageQualityPasses{readback, std::move(crop), std::move(flip_colors)};
}

void ImageQualitySamples::collect(rg::RenderGraph& graph) { collect_from(graph); }

void ImageQualitySamples::collect(rg::RenderGraphPersistentStore& store) {
  ORSANE_PROFILE_SCOPE(orsane_result_files::profiling_scopes::kFrame[11]);
  collect_from(store);
}

// Shared by both `collect` overloads, whose sources differ only in type. Being defined after them
// works because templates are instantiated for the whole translation unit.
template <typename Source>
void ImageQualitySamples::collect_from(Source& source) {
  while (!pending_.empty()) {
    std::optional<rg::ReadbackContents> contents = source.take_readback(pending_.front());
    // Stops at the first read-back that is not ready, even if later ones are, so samples keep the
    // order of `pending_`.
    if (!contents) return;
    pending_.pop_front();
    TAVIK_ASSERT(contents->buffers.size() == 2, "an image-quality read-back carries the histogram and the mean");
    // Sized by the same bucket constant that the histogram pass was given; a change to one alone
    // would break the size check below.
    std::vector<std::uint32_t> counts(kFlipHistogramBuckets);
    const std::span<const std::byte> histogram = contents->buffers[0]->mapped_contents();
    TAVIK_ASSERT(histogram.size() >= counts.size() * sizeof(std::uint32_t), "the FLIP histogram was read back whole");
    std::memcpy(counts.data(), histogram.data(), counts.size() * sizeof(std::uint32_t));
    float ssim = 0.0F;
    const std::span<const std::byte> mean = contents->buffers[1]->mapped_contents();
    TAVIK_ASSERT(mean.size() >= sizeof(float), "the SSIM mean was read back");
    std::memcpy(&ssim, mean.data(), sizeof(float));
    // Each sample pairs the weighted median of the FLIP histogram, its buckets spread over 0 to 1,
    // with the SSIM mean.
    samples_.emplace_back(im::ImageMetrics::weighted_median(counts, 0.0F, 1.0F), ssim);
  }
}

}  // namespace orsane_frame
