/*
 * Records the compute work that converts a texture to another format, color space or color model,
 * and keeps the lookup data this needs. convert_colors rejects unsupported pairs first, then
 * obtains the transform and LMT buffers through the caches, and only then opens an encoder. One
 * pass handles the color conversion; going from another model to YCbCr adds a second pass that
 * reads that result and writes the final format. Uploaded data is kept by display space and by LMT
 * variant, so later conversions reuse it.
 */
#include "tavik_color_space/texture_data_converter.hpp"

#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <array>
#include <span>

#include "tavik_color_space/output_transform.hpp"

namespace tavik_color_space {

namespace api = tavik_render_backend_api;

namespace {

constexpr std::uint32_t kGroupSize = 8;
// The flags start at bit 16, above the bits that carry the scene encoding, so one word can hold
// both.
constexpr std::uint32_t kSwapRedBlue = 1u << 16;
constexpr std::uint32_t kIntegerTarget = 1u << 17;
constexpr std::uint32_t kIntegerSource = 1u << 18;

bool is_integer_format(TextureFormat format) {
  using K = TextureFormat::Kind;
  switch (format.kind()) {
    case K::R8Uint:
    case K::R16Uint:
    case K::R16g16Uint:
    case K::R32Uint:
    case K::R32Sint:
    case K::R32g32Uint:
    case K::R16g16b16a16Uint:
    case K::R32g32b32a32Uint: return true;
    default: return false;
  }
}

// Rounds up so that a partly filled group still covers the last pixels: 1080 gives 135 groups,
// 1081 gives 136.
std::uint32_t group_count(std::uint32_t extent) { return (extent + kGroupSize - 1) / kGroupSize; }

std::shared_ptr<api::Texture> create_output_texture(api::Device& device, const api::Texture& like,
                                                    TextureFormat format) {
  api::TextureCreateDesc desc = like.desc();
  desc.format = format;
  // Replaces the usage of the given texture, because a pass must be able to write the new one and
  // a later reader to sample it.
  desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
  desc.location = api::MemoryLocation::GpuOnly;
  desc.castable_formats.clear();
  desc.clear_value.reset();
  desc.mip_levels = 1;
  return device.create_texture(like.name(), desc);
}

// Bits 0-15 the scene encoding to apply. A target in the source's own space
// needs none, even when that space is an encoded one (ACEScc to ACEScc with
// another texel format).
std::uint32_t conversion_flags(const TextureDataFormat& source, const TextureDataFormat& target,
                               TextureFormat source_texture_format, TextureFormat intermediate) {
  std::uint32_t flags = 0;
  if (const auto scene = target.color_space.scene(); scene && source.color_space != target.color_space) {
    flags |= static_cast<std::uint32_t>(*scene);
  }
  // The swap depends on how the texture is really stored. From Bgr to Rgb a B8g8r8a8Unorm texture
  // sets the flag; from Bgr to Bgr the models are equal and it stays clear.
  if (source.color_model != target.color_model && target.color_model != ColorModel::Bgr &&
      source_texture_format == TextureFormat::B8g8r8a8Unorm) {
    flags |= kSwapRedBlue;
  }
  if (is_integer_format(intermediate)) flags |= kIntegerTarget;
  if (is_integer_format(source_texture_format)) flags |= kIntegerSource;
  return flags;
}

}  // namespace

YcbcrConversionData ycbcr_conversion_data(DisplayColorSpace space) {
  if (space == DisplayColorSpace::Hdr10) return {{0.2627f, 0.0593f}, 10};
  return {{0.2126f, 0.0722f}, 10};
}

namespace {

template <typename Key, typename Upload>
std::expected<std::shared_ptr<api::Buffer>, std::string> cached(std::map<Key, ColorTransformGpuData>& cache, Key key,
                                                                const Upload& upload) {
  // A hit returns the stored buffer without calling upload. A failed upload leaves the map
  // unchanged, so the next call tries again. The caller gets just the buffer: the textures whose
  // raw handles are written in it stay owned by the map entry, which must live as long as the
  // buffer is used.
  if (const auto found = cache.find(key); found != cache.end()) return found->second.buffer;
  std::expected<ColorTransformGpuData, std::string> uploaded = upload();
  if (!uploaded) return std::unexpected(std::move(uploaded.error()));
  return cache.emplace(key, std::move(*uploaded)).first->second.buffer;
}

}  // namespace

std::expected<std::shared_ptr<api::Buffer>, std::string> TextureDataConverter::transform_data(api::Device& device,
                                                                                              DisplayColorSpace space) {
  return cached(transform_data_, static_cast<std::uint32_t>(space),
                [&] { return upload_transform_data(device, space); });
}

std::expected<std::shared_ptr<api::Buffer>, std::string> TextureDataConverter::lmt_data(api::Device& device,
                                                                                        LmtVariant variant) {
  return cached(lmt_data_, variant, [&] { return upload_lmt_data(device, variant); });
}

std::expected<std::shared_ptr<api::Texture>, std::string> TextureDataConverter::convert_colors(
    api::Device& device, api::CommandBuffer& command_buffer,
    const tavik_shader_database::ShaderPipelineSource& pipelines, const std::shared_ptr<api::Texture>& source,
    const TextureDataFormat& source_format, const TextureDataFormat& target_format) {
  if (auto valid = TextureDataFormat::validate_conversion(source_format, target_format); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  const bool to_ycbcr =
      source_format.color_model != target_format.color_model && target_format.color_model == ColorModel::YCbCr;
  // Refused before the first texture or record exists, so nothing is left behind.
  if (to_ycbcr && !target_format.color_space.is_display_referred()) {
    return std::unexpected(
        std::string("At the moment only display referred color spaces can be converted from RGB to YCbCr."));
  }

  const std::uint32_t width = source->desc().width;
  const std::uint32_t height = source->desc().height;
  // A conversion from RGB to YCbCr keeps half floats between its two passes; an Rgb target is
  // written in its final format straight away.
  const TextureFormat intermediate =
      target_format.color_model == ColorModel::YCbCr ? TextureFormat::R16g16b16a16Sfloat : target_format.format;
  std::shared_ptr<api::Buffer> transform;
  // Only display targets need a buffer. For a scene target the encoding goes into the flags and
  // transform stays null, which the optional binding allows. Validation has ensured that a source
  // in a different space is ACEScg, the space the uploaded transforms start from.
  if (source_format.color_space != target_format.color_space) {
    if (const auto display = target_format.color_space.display()) {
      auto uploaded = transform_data(device, *display);
      if (!uploaded) return std::unexpected(std::move(uploaded.error()));
      transform = std::move(*uploaded);
    }
  }
  std::shared_ptr<api::Buffer> lmt;
  // A source that already carries an LMT passed validation only because the target names the same
  // one, so it is not applied a second time.
  if (!source_format.lmt && target_format.lmt) {
    auto uploaded = lmt_data(device, *target_format.lmt);
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    lmt = std::move(*uploaded);
  }
  auto converted = create_output_texture(device, *source, intermediate);

  std::shared_ptr<api::Buffer> ycbcr_constants;
  if (to_ycbcr) {
    // The display space is present, since a target that is not display referred was refused above.
    const YcbcrConversionData data = ycbcr_conversion_data(*target_format.color_space.display());
    ycbcr_constants = device.create_buffer_with_data(
        "RGB to YCbCr conversion data", {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage},
        std::as_bytes(std::span<const YcbcrConversionData, 1>(&data, 1)));
  }

  // Every early return lies above this point, so an encoder that is begun is also ended.
  auto encoder = command_buffer.begin_compute();
  {
    auto pipeline = pipelines.get_pipeline("convert-aces-output");
    auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                              .bind_texture(0, source)
                                              .bind_optional_buffer(1, transform)
                                              .bind_optional_buffer(2, lmt)
                                              .bind_rw_texture(3, converted),
                                          command_buffer);
    // The pixel count comes first, then the width, then the flags. The flags look at the texture's
    // actual format, not at the one in source_format.
    const std::array<std::uint32_t, 3> constants{
        width * height, width, conversion_flags(source_format, target_format, source->desc().format, intermediate)};
    encoder->dispatch(pipeline, set, group_count(width), group_count(height), 1, constants);
  }
  if (to_ycbcr) {
    auto planes = create_output_texture(device, *converted, target_format.format);
    auto pipeline = pipelines.get_pipeline("ycbcr-conversion");
    auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                              .bind_texture(0, converted)
                                              .bind_buffer(1, ycbcr_constants)
                                              .bind_rw_texture(2, planes),
                                          command_buffer);
    const std::array<std::uint32_t, 2> constants{width * height, width};
    encoder->dispatch(pipeline, set, group_count(width), group_count(height), 1, constants);
    converted = std::move(planes);
  }
  command_buffer.end_compute(std::move(encoder));
  return converted;
}

}  // namespace tavik_color_space
