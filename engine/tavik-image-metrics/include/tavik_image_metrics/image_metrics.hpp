#pragma once
// `ImageMetrics`: measures on the GPU how far a target image departs from a
// reference of the same size. `flip` gives the per-pixel LDR FLIP difference
// (0 identical .. 1) for the given viewing conditions; `ssim` gives the
// per-pixel SSIM index (1 identical) of the images' BT.709 luma over a
// Gaussian window (σ 1.5, radius 5). An error image is condensed by
// `mean_error` (a mean over the image less a border), `error_histogram` (whose
// counters `weighted_median` condenses on the CPU) or `colored_error_texture`
// (a false-colour picture through magma or viridis). Used by the upscaling
// image-quality benchmark.
//
// Every GPU operation only adds passes and transient resources to the frame's
// render graph and returns graph handles; pipelines come by name from the
// shader pipeline source. Render thread only; nothing is kept between calls.
// Images of different sizes are refused with an error and nothing added.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_image_metrics {

struct FlipViewingConditions {
  float monitor_distance = 0.7f;  // metres
  std::uint32_t monitor_resolution_x = 3840;
  float monitor_width = 0.7f;  // metres

  // Pixels per degree of visual angle, in single precision in this order.
  float pixels_per_degree() const;
};

enum class ColorMap : std::uint32_t { Magma = 0, Viridis = 1 };

// FLIP's contrast-sensitivity filters for one ppd: per tap, the achromatic
// and red-green weights, and the two blue-yellow Gaussians.
struct FlipColorKernels {
  std::uint32_t taps = 0;
  std::vector<std::array<float, 2>> ycx;
  std::vector<std::array<float, 2>> cz;
};

// Per tap: Gaussian, first derivative, second derivative, each normalised.
struct FlipFeatureKernel {
  std::uint32_t taps = 0;
  std::vector<std::array<float, 3>> weights;
};

namespace flip_kernel_generator {
FlipColorKernels color_kernels(float ppd);
FlipFeatureKernel feature_kernel(float ppd);
}  // namespace flip_kernel_generator

namespace color_maps {
// Red in bits 0-7, green in 8-15, blue in 16-23; `value` is clamped to 0..1 (NaN gives the first entry).
std::uint32_t sample_color_map(ColorMap map, float value);
// The 256 RGB entries of `map`, 768 floats.
std::span<const float> color_map_entries(ColorMap map);
}  // namespace color_maps

inline constexpr std::uint32_t kMaxHistogramBuckets = 1024;

// The error texture's region less a border, as the reductions see it.
struct ErrorRegion {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t border_x = 0;
  std::uint32_t border_y = 0;
  std::uint32_t pixel_count() const { return width * height; }
};
ErrorRegion error_region(const tavik_render_graph::RenderGraphTexture& error, std::uint32_t border_x,
                         std::uint32_t border_y);

// The value counts of the buffers `mean_error` makes: the first holds one sum
// per 256 region pixels, each further one a sum per 256 values of the previous.
std::vector<std::uint32_t> mean_error_buffer_sizes(std::uint32_t pixel_count);

class ImageMetrics {
 public:
  using Graph = tavik_render_graph::RenderGraph;
  using Texture = tavik_render_graph::RenderGraphTexture;
  using Buffer = tavik_render_graph::RenderGraphBuffer;
  using Shaders = tavik_shader_database::ShaderPipelineSource;
  using Format = tavik_render_backend_api::TextureFormat;

  // The "FLIP error" texture.
  static std::expected<Texture, std::string> flip(tavik_render_backend_api::Device& device, Graph& graph,
                                                  const Shaders& shaders, const Texture& reference,
                                                  const Texture& target, const FlipViewingConditions& conditions,
                                                  bool force_16bit_formats);
  // The "SSIM error" texture; C1 = k1², C2 = k2² for images in 0..1.
  static std::expected<Texture, std::string> ssim(tavik_render_backend_api::Device& device, Graph& graph,
                                                  const Shaders& shaders, const Texture& reference,
                                                  const Texture& target, std::array<float, 2> k,
                                                  bool force_16bit_formats);
  // The last reduction buffer; its one float is the mean over the region.
  static Buffer mean_error(Graph& graph, const Shaders& shaders, const Texture& error, std::uint32_t border_x,
                           std::uint32_t border_y);
  // `bucket_count` counters of equal intervals of 0..1; values outside fall in the end buckets.
  static Buffer error_histogram(Graph& graph, const Shaders& shaders, const Texture& error, std::uint32_t border_x,
                                std::uint32_t border_y, std::uint32_t bucket_count);
  // With `flag` set the error is a similarity and 1 − value is coloured.
  static Texture colored_error_texture(Graph& graph, const Shaders& shaders, const Texture& error, ColorMap map,
                                       bool flag);

  static Texture flip_color_filter(Graph& graph, const Shaders& shaders, const Texture& yycxcz, Format format,
                                   float ppd, const std::string& name);
  static Texture flip_feature_filter(Graph& graph, const Shaders& shaders, const Texture& yycxcz, Format format,
                                     float ppd, const std::string& name);

  // The weighted median of histogram counters over lo..hi, interpolated inside its bucket.
  static float weighted_median(std::span<const std::uint32_t> counts, float lo, float hi);
};

}  // namespace tavik_image_metrics
