/*
 * Records the render graph passes that compare two images with FLIP or SSIM and that reduce or
 * colour the resulting error image. The GPU methods only describe work: their textures and buffers
 * hold values once the caller has compiled and run the graph. flip and ssim each return an error
 * texture, which the caller passes on to mean_error, error_histogram or colored_error_texture in
 * the same graph. Filter kernels, the measured region and the reduction sizes are worked out on
 * the CPU while recording. weighted_median runs wholly on the CPU, over bucket counts the caller
 * supplies.
 */
#include "tavik_image_metrics/image_metrics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "color_map_tables.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_image_metrics {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// Pixels per side of one workgroup in the image passes. dispatch_2d derives its group counts from
// it, so a shader with another local size would cover the wrong area.
constexpr std::uint32_t kGroupSize2d = 8;
// Values taken in by one workgroup of the reduction and histogram passes. It sets both the group
// counts and the buffer sizes, so a change here has to be matched in those shaders.
constexpr std::uint32_t kReductionGroupSize = 256;

// Rounds up, so a partly filled last group still counts: 64 over 8 gives 8, 65 gives 9, and 0
// gives 0. The value plus the divisor minus one must fit in 32 bits.
constexpr std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }

// The defaults are the 16-bit choice; choose_formats replaces each one separately when the device
// supports more.
struct Formats {
  api::TextureFormat working = api::TextureFormat::R16g16b16a16Sfloat;
  api::TextureFormat error = api::TextureFormat::R16Sfloat;
};

// Both uses are required because the textures are written as storage by one pass and sampled by a
// later one.
bool samples_and_stores(const api::Device& device, api::MustQuerySupportFormat format) {
  return api::contains_all(device.must_query_format_support(format),
                           api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::STORAGE);
}

// The two upgrades are independent, so a device may end up with a 32-bit error format and a 16-bit
// working format. A caller with no use for the working format passes false for ask_working, which
// skips that query.
Formats choose_formats(const api::Device& device, bool force_16bit_formats, bool ask_working) {
  Formats formats;
  if (force_16bit_formats) return formats;
  if (ask_working && samples_and_stores(device, api::MustQuerySupportFormat::R32g32b32a32Sfloat)) {
    formats.working = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
  }
  if (samples_and_stores(device, api::MustQuerySupportFormat::R32Sfloat)) {
    formats.error = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
  }
  return formats;
}

// Width is tested first, so a pair that differs in both dimensions reports only the width.
std::expected<void, std::string> same_size(const rg::RenderGraphTexture& reference,
                                           const rg::RenderGraphTexture& target) {
  if (reference.desc.width != target.desc.width) {
    return std::unexpected(
        fmt::format("width mismatch: reference={} target={}", reference.desc.width, target.desc.width));
  }
  if (reference.desc.height != target.desc.height) {
    return std::unexpected(
        fmt::format("height mismatch: reference={} target={}", reference.desc.height, target.desc.height));
  }
  return {};
}

// Takes only the width and height from the other texture; its format and usage are not carried
// over. Both usages are set so that one pass can write the image and the next can read it.
rg::RenderGraphTexture image_like(rg::RenderGraph& graph, std::string name, const rg::RenderGraphTexture& like,
                                  api::TextureFormat format) {
  return graph.create_texture(
      std::move(name), rg::TextureDesc::create(rg::TextureDimension::d2(like.desc.width, like.desc.height), format,
                                               api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
}

// T is not deduced through the conversion from a vector, so callers holding a vector must build
// the span themselves.
template <class T>
rg::RenderGraphBuffer table_buffer(rg::RenderGraph& graph, std::string name, std::span<const T> values) {
  return graph.create_buffer_from_data(std::move(name), api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                       values);
}

rg::RenderGraphBuffer float_buffer(rg::RenderGraph& graph, std::string name, std::uint32_t count) {
  // The 64-bit factor keeps the byte size from wrapping for large counts.
  return graph.create_buffer(std::move(name), 4ull * count,
                             {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
}

// Finishes and consumes the pass, with enough groups to cover the whole of the given texture. A
// 100×50 image needs 13×7 groups, whose last column and row reach past the image edge.
void dispatch_2d(rg::PassBuilder builder, const ImageMetrics::Shaders& shaders, std::string_view pipeline,
                 const rg::RenderGraphTexture& over) {
  std::move(builder).dispatch(shaders.get_pipeline(pipeline), ceil_div(over.desc.width, kGroupSize2d),
                              ceil_div(over.desc.height, kGroupSize2d), 1);
}

std::array<std::uint32_t, 2> extent_of(const rg::RenderGraphTexture& texture) {
  return {texture.desc.width, texture.desc.height};
}

// The two passes of a separable filter over `source`: horizontal into
// `horizontal`, vertical into `result`; both read the kernel buffers.
void separable_passes(rg::RenderGraph& graph, const ImageMetrics::Shaders& shaders,
                      std::array<std::string_view, 2> names, std::array<std::string_view, 2> pipelines,
                      std::uint32_t taps, const rg::RenderGraphTexture& source,
                      std::span<const rg::RenderGraphBuffer* const> kernels, const rg::RenderGraphTexture& horizontal,
                      const rg::RenderGraphTexture& result) {
  const auto [width, height] = extent_of(source);
  // Both passes get the same constants; the tap count tells the shader how many kernel entries
  // there are.
  const std::array<std::uint32_t, 3> constants{width, height, taps};
  for (int pass = 0; pass < 2; ++pass) {
    // The name is borrowed, not copied, so its characters must outlive the graph's use of them.
    // The callers pass string literals, which last for the whole program.
    rg::PassBuilder builder = rg::PassBuilder(graph, rg::DebugName::borrowed(names[pass]))
                                  .constants(constants)
                                  .read(pass == 0 ? source : horizontal);
    // Each call consumes the builder and returns it, hence the assignment back. The kernels follow
    // the image in the order the caller listed them.
    for (const rg::RenderGraphBuffer* kernel : kernels) builder = std::move(builder).read(*kernel);
    dispatch_2d(std::move(builder).write(pass == 0 ? horizontal : result), shaders, pipelines[pass], source);
  }
}

}  // namespace

// Pixels per unit of screen width, times the distance, times the radians in one degree. Distance
// and width must share a unit, which then cancels: 3840 pixels across 0.7 seen from 0.7 gives
// about 67.02.
float FlipViewingConditions::pixels_per_degree() const {
  return static_cast<float>(monitor_resolution_x) * monitor_distance / monitor_width * 3.1415927f / 180.0f;
}

namespace flip_kernel_generator {

// Builds the one-dimensional colour kernels, sampled at pixel offsets converted to degrees. At
// 67.02 pixels per degree the radius is ceil(9.05) = 10, which makes 21 taps. One radius serves
// all four Gaussians, so the narrower ones just have tails close to zero.
FlipColorKernels color_kernels(float ppd) {
  // Three standard deviations of the widest Gaussian, 3 × sqrt(0.04 ÷ (2π²)), in degrees.
  const float radius_degrees = std::ceil(0.13504745f * ppd);
  // The clamp bounds the cast, since converting an out-of-range float to an integer is undefined.
  const auto radius = static_cast<std::uint32_t>(std::clamp(radius_degrees, 0.0f, 65535.0f));
  FlipColorKernels k;
  // An odd count puts one tap exactly on the centre pixel, at index radius.
  k.taps = 2 * radius + 1;
  const float pixel = 1.0f / ppd;
  float sums[4] = {0, 0, 0, 0};
  for (std::uint32_t i = 0; i < k.taps; ++i) {
    // Both operands become floats before the subtraction; as unsigned integers, taps left of the
    // centre would wrap to huge values.
    const float x = (static_cast<float>(i) - static_cast<float>(radius)) * pixel;
    const float q = -9.869605f * x * x;
    k.ycx.push_back({25.853897f * std::exp(q / 0.0047f), 24.346527f * std::exp(q / 0.0053f)});
    k.cz.push_back({17.383997f * std::exp(q / 0.04f), 12.30182f * std::exp(q / 0.025f)});
    // The sums are taken over the raw samples, so they must be complete before the second loop
    // starts scaling.
    sums[0] += k.ycx.back()[0];
    sums[1] += k.ycx.back()[1];
    sums[2] += k.cz.back()[0];
    sums[3] += k.cz.back()[1];
  }
  // The two cz Gaussians share one factor, which keeps their relative strength. Their scaled sums
  // a and b satisfy a² + b² = 1, the total weight when each Gaussian is applied along both axes
  // and the two results are added.
  const float cz_norm = 1.0f / std::sqrt(sums[2] * sums[2] + sums[3] * sums[3]);
  for (std::uint32_t i = 0; i < k.taps; ++i) {
    // The ycx Gaussians are scaled separately, so each one sums to 1 and leaves a flat area
    // unchanged.
    k.ycx[i][0] *= 1.0f / sums[0];
    k.ycx[i][1] *= 1.0f / sums[1];
    k.cz[i][0] *= cz_norm;
    k.cz[i][1] *= cz_norm;
  }
  return k;
}

// Builds a Gaussian with its first and second derivatives, here with offsets and sigma in pixels,
// not degrees. At 67.02 pixels per degree sigma is about 2.75 and the radius ceil(8.24) = 9, which
// makes 19 taps.
FlipFeatureKernel feature_kernel(float ppd) {
  const float sigma = 0.041f * ppd;
  const float radius_f = std::ceil(3.0f * sigma);
  // std::clamp passes NaN through and casting NaN to an integer is undefined, so NaN is turned
  // into radius 0 beforehand.
  const std::int32_t radius =
      std::isnan(radius_f) ? 0 : static_cast<std::int32_t>(std::clamp(radius_f, 0.0f, 32767.0f));
  FlipFeatureKernel k;
  k.taps = static_cast<std::uint32_t>(2 * radius + 1);
  // Derivative weights have both signs and would largely cancel in one sum, so the positive and
  // negative parts are totalled apart, both as magnitudes.
  float g_sum = 0, d1_positive = 0, d1_negative = 0, d2_positive = 0, d2_negative = 0;
  for (std::int32_t i = -radius; i <= radius; ++i) {
    const auto x = static_cast<float>(i);
    const float g = std::exp(-x * x / (2.0f * sigma * sigma));
    // Positive left of the centre and negative right of it.
    const float d1 = -x * g;
    // Negative within one sigma of the centre and positive beyond. With sigma 2.75 the offsets
    // from -2 to 2 are negative.
    const float d2 = (x * x / (sigma * sigma) - 1.0f) * g;
    g_sum += g;
    (d1 > 0 ? d1_positive : d1_negative) += d1 > 0 ? d1 : -d1;
    (d2 > 0 ? d2_positive : d2_negative) += d2 > 0 ? d2 : -d2;
    k.weights.push_back({g, d1, d2});
  }
  // The divisors are magnitudes, so every weight keeps its sign. Afterwards the Gaussian sums to
  // 1, and in each derivative the positive weights sum to 1 and the negative ones to -1, which
  // gives no response on a flat area.
  for (auto& [g, d1, d2] : k.weights) {
    g /= g_sum;
    d1 /= d1 > 0 ? d1_positive : d1_negative;
    d2 /= d2 > 0 ? d2_positive : d2_negative;
  }
  return k;
}

}  // namespace flip_kernel_generator

namespace color_maps {

// The table holds 256 entries of three floats per map, Magma first. Any value other than Magma
// selects the second map.
std::span<const float> color_map_entries(ColorMap map) {
  return std::span<const float>(kColorMapTables).subspan(map == ColorMap::Magma ? 0 : 768, 768);
}

// CPU lookup of a map entry, packed with the first component in the lowest byte. NaN reads as 0
// and other values are clamped to 0..1. A value of 0.5 gives floor(127.5) = 127, so the entry
// starts at float 381; 1.0 gives 255, the last entry.
std::uint32_t sample_color_map(ColorMap map, float value) {
  const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  const auto index = static_cast<std::size_t>(std::floor(v * 255.0f));
  const std::span<const float> entry = color_map_entries(map).subspan(index * 3, 3);
  std::uint32_t packed = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    // The cast truncates: a component of 0.5 becomes 127, where a store that rounds may give 128.
    // The GPU test allows a difference of one for this.
    const auto byte = static_cast<std::uint32_t>(std::min(std::max(entry[c] * 255.0f, 0.0f), 255.0f));
    packed |= byte << (8 * c);
  }
  return packed;
}

}  // namespace color_maps

// The border is removed on both sides: a width of 64 with border 5 leaves 54, and with border 32
// leaves 0. The comparison is done in 64 bits because doubling a large border could wrap in 32.
ErrorRegion error_region(const rg::RenderGraphTexture& error, std::uint32_t border_x, std::uint32_t border_y) {
  // A border that eats the image leaves an empty region, not a wrapped-around one.
  const auto inner = [](std::uint32_t extent, std::uint32_t border) {
    return extent > 2ull * border ? extent - 2 * border : 0u;
  };
  return {inner(error.desc.width, border_x), inner(error.desc.height, border_y), border_x, border_y};
}

// One entry per reduction pass, each the number of floats that pass writes, down to a single
// value. 4096 pixels give {16, 1} and 1920×1080 gives {8100, 32, 1}; up to 256 pixels give just
// {1}.
std::vector<std::uint32_t> mean_error_buffer_sizes(std::uint32_t pixel_count) {
  // An empty region still gets its one value (a mean of 0), so the result is never an empty buffer.
  std::vector<std::uint32_t> sizes{std::max(ceil_div(pixel_count, kReductionGroupSize), 1u)};
  while (sizes.back() > 1) sizes.push_back(ceil_div(sizes.back(), kReductionGroupSize));
  return sizes;
}

std::expected<rg::RenderGraphTexture, std::string> ImageMetrics::flip(api::Device& device, Graph& graph,
                                                                      const Shaders& shaders, const Texture& reference,
                                                                      const Texture& target,
                                                                      const FlipViewingConditions& conditions,
                                                                      bool force_16bit_formats) {
  const Formats formats = choose_formats(device, force_16bit_formats, true);
  // Checked before anything is added to the graph, so a mismatch leaves the graph as it was. The
  // later passes rely on it, since they use the reference extent for both images.
  if (auto sizes = same_size(reference, target); !sizes) return std::unexpected(std::move(sizes.error()));
  const Texture reference_yycxcz = image_like(graph, "reference - YyCxCz", reference, formats.working);
  const Texture target_yycxcz = image_like(graph, "target - YyCxCz", target, formats.working);
  Texture error = image_like(graph, "FLIP error", reference, formats.error);
  const std::array<std::uint32_t, 2> extent = extent_of(reference);
  dispatch_2d(rg::PassBuilder(graph, "FLIP calculate YyCxCz").constants(extent).read(reference).write(reference_yycxcz),
              shaders, "flip-srgb-to-yycxcz", reference);
  dispatch_2d(rg::PassBuilder(graph, "Flip calculate yycxcz").constants(extent).read(target).write(target_yycxcz),
              shaders, "flip-srgb-to-yycxcz", target);
  const float ppd = conditions.pixels_per_degree();
  // The colour and feature filters both start from the unfiltered YyCxCz images; neither reads the
  // other's output. The same ppd goes to all four calls, so both images are filtered with equal
  // kernels.
  const Texture reference_color =
      flip_color_filter(graph, shaders, reference_yycxcz, formats.working, ppd, "reference");
  const Texture target_color = flip_color_filter(graph, shaders, target_yycxcz, formats.working, ppd, "target");
  const Texture reference_feature =
      flip_feature_filter(graph, shaders, reference_yycxcz, formats.working, ppd, "reference");
  const Texture target_feature = flip_feature_filter(graph, shaders, target_yycxcz, formats.working, ppd, "target");
  dispatch_2d(rg::PassBuilder(graph, "Flip compare")
                  .constants(extent)
                  .read(reference_color)
                  .read(target_color)
                  .read(reference_feature)
                  .read(target_feature)
                  .write(error),
              shaders, "flip-compare", reference);
  return error;
}

// The name prefix appears only on textures and buffers; the pass names are the same for both
// images.
rg::RenderGraphTexture ImageMetrics::flip_color_filter(Graph& graph, const Shaders& shaders, const Texture& yycxcz,
                                                       Format format, float ppd, const std::string& name) {
  const Texture horizontal = image_like(graph, name + " - FLIP color_blur_horizontal", yycxcz, format);
  Texture blurred = image_like(graph, name + " - FLIP color_blurred", yycxcz, format);
  const FlipColorKernels kernels = flip_kernel_generator::color_kernels(ppd);
  const Buffer ycx =
      table_buffer(graph, name + " - FLIP color_filter_ycx", std::span<const std::array<float, 2>>(kernels.ycx));
  const Buffer cz =
      table_buffer(graph, name + " - FLIP color_filter_cz", std::span<const std::array<float, 2>>(kernels.cz));
  // Pointers to locals are enough here, because separable_passes uses them only during the call.
  const Buffer* buffers[] = {&ycx, &cz};
  separable_passes(graph, shaders, {"Flip color filter reference horizontal", "Flip color filter reference vertical"},
                   {"flip-color-filter-horizontal", "flip-color-filter-vertical"}, kernels.taps, yycxcz, buffers,
                   horizontal, blurred);
  return blurred;
}

// Same shape as flip_color_filter, but with a single buffer of three weights per tap: the Gaussian
// and its two derivatives.
rg::RenderGraphTexture ImageMetrics::flip_feature_filter(Graph& graph, const Shaders& shaders, const Texture& yycxcz,
                                                         Format format, float ppd, const std::string& name) {
  const Texture horizontal = image_like(graph, name + " - FLIP feature_blur_horizontal", yycxcz, format);
  Texture blurred = image_like(graph, name + " - FLIP feature_blurred", yycxcz, format);
  const FlipFeatureKernel kernel = flip_kernel_generator::feature_kernel(ppd);
  const Buffer weights =
      table_buffer(graph, name + " - FLIP feature_filter", std::span<const std::array<float, 3>>(kernel.weights));
  const Buffer* buffers[] = {&weights};
  separable_passes(graph, shaders,
                   {"Flip reference feature filter horizontal", "Flip reference feature filter vertical"},
                   {"flip-feature-filter-horizontal", "flip-feature-filter-vertical"}, kernel.taps, yycxcz, buffers,
                   horizontal, blurred);
  return blurred;
}

std::expected<rg::RenderGraphTexture, std::string> ImageMetrics::ssim(api::Device& device, Graph& graph,
                                                                      const Shaders& shaders, const Texture& reference,
                                                                      const Texture& target, std::array<float, 2> k,
                                                                      bool force_16bit_formats) {
  if (auto sizes = same_size(reference, target); !sizes) return std::unexpected(std::move(sizes.error()));
  // Passes false for ask_working, because the intermediates below have fixed formats and only the
  // error format is used.
  const Formats formats = choose_formats(device, force_16bit_formats, false);
  // Ten 16-bit integer channels per pixel carry the horizontal results to the vertical pass.
  // Integer formats do no normalising or filtering, so both shaders must agree on how the bits are
  // packed.
  const Texture data0 = image_like(graph, "SSIM intermediate data 0", reference, Format::R16g16b16a16Uint);
  const Texture data1 = image_like(graph, "SSIM intermediate data 1", reference, Format::R16g16b16a16Uint);
  const Texture data2 = image_like(graph, "SSIM intermediate data 2", reference, Format::R16g16Uint);
  Texture error = image_like(graph, "SSIM error", reference, formats.error);
  const std::array<std::uint32_t, 2> extent = extent_of(reference);
  dispatch_2d(rg::PassBuilder(graph, "SSIM filter horizontal")
                  .constants(extent)
                  .read(reference)
                  .read(target)
                  .write(data0)
                  .write(data1)
                  .write(data2),
              shaders, "ssim-filter-horizontal", reference);
  // The constants are unsigned words, so the squared floats travel as their bit patterns. For k =
  // {0.01, 0.03} the squares are 0.0001 and 0.0009. They come before the extent here, unlike in
  // the horizontal pass.
  const std::array<std::uint32_t, 4> constants{std::bit_cast<std::uint32_t>(k[0] * k[0]),
                                               std::bit_cast<std::uint32_t>(k[1] * k[1]), extent[0], extent[1]};
  dispatch_2d(rg::PassBuilder(graph, "SSIM filter vertical")
                  .constants(constants)
                  .read(data0)
                  .read(data1)
                  .read(data2)
                  .write(error),
              shaders, "ssim-filter-vertical", reference);
  return error;
}

// Reduces the region in steps of up to 256 values per group until one float is left. The returned
// buffer holds that single value.
rg::RenderGraphBuffer ImageMetrics::mean_error(Graph& graph, const Shaders& shaders, const Texture& error,
                                               std::uint32_t border_x, std::uint32_t border_y) {
  const ErrorRegion region = error_region(error, border_x, border_y);
  const std::vector<std::uint32_t> sizes = mean_error_buffer_sizes(region.pixel_count());
  Buffer previous = float_buffer(graph, "Error mean buffer 0", sizes[0]);
  // One group per output sum. An empty region still dispatches one group, as sizes[0] is at least
  // 1.
  std::move(rg::PassBuilder(graph, "Reduce error texture to sums")
                .constants(std::array{region.width, region.height, region.border_x, region.border_y})
                .read(error)
                .write(previous))
      .dispatch(shaders.get_pipeline("reduce-texture-to-sums"), sizes[0], 1, 1);
  // Does not run for 256 pixels or fewer; the buffer of the first pass is then the result. Each
  // round receives the full pixel count besides the number of sums it reads.
  for (std::size_t k = 1; k < sizes.size(); ++k) {
    Buffer next = float_buffer(graph, fmt::format("Flip error mean buffer {}", k), sizes[k]);
    std::move(rg::PassBuilder(graph, "Reduce error sums")
                  .constants(std::array{region.pixel_count(), sizes[k - 1]})
                  .read(previous)
                  .write(next))
        .dispatch(shaders.get_pipeline("mean-reduce-sums"), sizes[k], 1, 1);
    // Makes this round's output the next round's input, and after the last round the return value.
    previous = std::move(next);
  }
  return previous;
}

rg::RenderGraphBuffer ImageMetrics::error_histogram(Graph& graph, const Shaders& shaders, const Texture& error,
                                                    std::uint32_t border_x, std::uint32_t border_y,
                                                    std::uint32_t bucket_count) {
  // An invalid bucket count is a caller's mistake and panics, unlike a size mismatch in flip or
  // ssim, which is returned as an error.
  if (bucket_count < 1 || bucket_count > kMaxHistogramBuckets) {
    TAVIK_PANIC("bucket_count {} outside 1..={}", bucket_count, kMaxHistogramBuckets);
  }
  const ErrorRegion region = error_region(error, border_x, border_y);
  Buffer histogram =
      graph.create_buffer("Error histogram buffer", 4ull * bucket_count,
                          {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  // The buffer is created without initial data, so the clear has to be recorded before the pass
  // that counts into it.
  rg::PassBuilder(graph, "Clear error histogram").clear_buffer(histogram, 0);
  // An empty region gives zero groups here, unlike in mean_error, so the histogram keeps the zeros
  // of the clear.
  std::move(rg::PassBuilder(graph, "Build error histogram")
                .constants(std::array{region.width, region.height, region.border_x, region.border_y, bucket_count})
                .read(error)
                .write(histogram))
      .dispatch(shaders.get_pipeline("error-histogram"), ceil_div(region.pixel_count(), kReductionGroupSize), 1, 1);
  return histogram;
}

// The flag reaches the shader as 1 or 0. The GPU test expects a set flag to colour 1 − value, as
// suits a similarity where 1 means equal.
rg::RenderGraphTexture ImageMetrics::colored_error_texture(Graph& graph, const Shaders& shaders, const Texture& error,
                                                           ColorMap map, bool flag) {
  Texture colored = image_like(graph, "Colored error texture", error, Format::R8g8b8a8Unorm);
  const Buffer entries = table_buffer(graph, "Color map buffer", color_maps::color_map_entries(map));
  const auto [width, height] = extent_of(error);
  dispatch_2d(rg::PassBuilder(graph, "Calculate colored error texture")
                  .constants(std::array<std::uint32_t, 3>{width, height, flag ? 1u : 0u})
                  .read(entries)
                  .read(error)
                  .write(colored),
              shaders, "error-to-color", error);
  return colored;
}

float ImageMetrics::weighted_median(std::span<const std::uint32_t> counts, float lo, float hi) {
  if (counts.empty()) return lo;
  const double w = static_cast<double>(hi - lo) / static_cast<double>(counts.size());
  const auto weight = [&](std::size_t i) { return (lo + (static_cast<double>(i) + 0.5) * w) * counts[i]; };
  double total = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) total += weight(i);
  // Written as a negation so that a NaN total also returns lo, as does a histogram with no counts.
  if (!(total > 0)) return lo;
  const double half = total * 0.5;
  double running = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const double wi = weight(i);
    // Interpolates linearly inside the bucket that crosses the half. Earlier buckets failed the
    // test, so half is at least running here, and a bucket of weight 0 cannot pass; the division
    // never sees a zero.
    if (half < running + wi) return static_cast<float>(lo + w * (static_cast<double>(i) + (half - running) / wi));
    running += wi;
  }
  // The fallback for when no bucket passes the test, such as with an infinite total.
  return hi;
}

}  // namespace tavik_image_metrics
