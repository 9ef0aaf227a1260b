#include "tavik_texture_transcode/transcode.hpp"

#include <algorithm>
#include <optional>

#include "basis_file.hpp"
#include "block_decode.hpp"
#include "etc1s.hpp"
#include "row_alignment.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_texture_transcode {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using Kind = TextureFormat::Kind;

constexpr std::string_view kFormatNotSupported = "Transcode format not supported";
constexpr std::string_view kLevelNotFound = "Image level not found";
constexpr std::string_view kTranscodeFailed = "Transcode failed";

TranscodeError error_of(TranscodeError::Kind kind, TextureFormat source = {}, std::string_view text = {},
                        std::string_view detail = {}) {
  return TranscodeError{kind, source, text, detail};
}

// The block formats a super-compressed image becomes. Etc2Rgba1 (8-byte
// punch-through blocks) has no encoder here and is refused like Bc1.
bool is_supported_target(CompressedFormat format) {
  switch (format) {
    case CompressedFormat::Bc4R:
    case CompressedFormat::Bc5Rg:
    case CompressedFormat::Bc7RgbaLinear:
    case CompressedFormat::Bc7RgbaSrgb:
    case CompressedFormat::Etc2RgbLinear:
    case CompressedFormat::Etc2RgbSrgb:
    case CompressedFormat::Etc2EacRgbaLinear:
    case CompressedFormat::Etc2EacRgbaSrgb: return true;
    default: return false;
  }
}

// The texels of every block of one level of image 0, row after row.
std::expected<std::vector<TexelBlock>, std::string_view> decode_level(const BasisFile& file,
                                                                      const Etc1sDecoder* etc1s,
                                                                      const BasisSlice& slice) {
  if (file.format == BasisTextureFormat::Uastc4x4) {
    const std::size_t block_count = std::size_t{slice.blocks_x} * slice.blocks_y;
    if (slice.data.size() != block_count * 16) return std::unexpected("a UASTC slice of the wrong size");
    std::vector<TexelBlock> blocks(block_count);
    for (std::size_t i = 0; i < block_count; ++i) {
      if (!decode_uastc_block(slice.data.subspan(i * 16).first<16>(), blocks[i])) {
        return std::unexpected("a reserved UASTC mode or pattern");
      }
    }
    return blocks;
  }
  auto colour = etc1s->decode_slice(slice);
  if (!colour || !file.has_alpha_slices) return colour;
  const BasisSlice* alpha_slice = file.find_slice(slice.level_index, true);
  if (alpha_slice == nullptr || alpha_slice->blocks_x != slice.blocks_x || alpha_slice->blocks_y != slice.blocks_y) {
    return std::unexpected("an alpha slice is missing or of another size");
  }
  auto alpha = etc1s->decode_slice(*alpha_slice);
  if (!alpha) return std::unexpected(alpha.error());
  for (std::size_t block = 0; block < colour->size(); ++block) {
    for (std::size_t texel = 0; texel < 16; ++texel) (*colour)[block][texel].a = (*alpha)[block][texel].g;
  }
  return colour;
}

std::vector<std::uint8_t> encode_level(const std::vector<TexelBlock>& blocks, CompressedFormat format) {
  const std::uint32_t block_size = encoded_block_size(format);
  std::vector<std::uint8_t> out(blocks.size() * block_size);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto target = std::span(out).subspan(i * block_size, block_size);
    switch (format) {
      case CompressedFormat::Bc4R: encode_bc4_block(blocks[i], target.first<8>()); break;
      case CompressedFormat::Bc5Rg: encode_bc5_block(blocks[i], target.first<16>()); break;
      case CompressedFormat::Etc2RgbLinear:
      case CompressedFormat::Etc2RgbSrgb: encode_etc1_block(blocks[i], target.first<8>()); break;
      case CompressedFormat::Etc2EacRgbaLinear:
      case CompressedFormat::Etc2EacRgbaSrgb: encode_etc2_eac_rgba_block(blocks[i], target.first<16>()); break;
      default: encode_bc7_block(blocks[i], target.first<16>()); break;
    }
  }
  return out;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

std::expected<TranscodedImage, TranscodeError> transcode_basis(const TextureImage& image, TextureFormat target) {
  TAVIK_TRACE("tavik_texture_transcode", "Encoding `{}` from {} to {}", image.name, image.format, target);
  auto file = open_basis_file(image.data);
  if (!file) return std::unexpected(error_of(TranscodeError::Kind::TranscodingFailed, {}, {}, file.error()));
  const std::uint32_t levels = file->level_count();
  // Bytes that are no such file report no levels; a failed load, not a stop.
  if (levels == 0) {
    return std::unexpected(error_of(TranscodeError::Kind::TranscodingFailed, {}, {},
                                    "Image data has no MIP levels, is this super compressed?"));
  }
  std::optional<Etc1sDecoder> etc1s;
  if (file->format == BasisTextureFormat::Etc1s) {
    auto decoder = Etc1sDecoder::create(*file);
    if (!decoder) return std::unexpected(error_of(TranscodeError::Kind::TranscodingFailed, {}, {}, decoder.error()));
    etc1s = std::move(*decoder);
  }
  const std::optional<CompressedFormat> target_format = target.compressed_format();
  if (target.kind() != Kind::Compressed || !target_format || !is_supported_target(*target_format)) {
    return std::unexpected(error_of(TranscodeError::Kind::TranscodeSourceFormatUnsupported));
  }

  std::vector<std::uint8_t> output;
  std::uint64_t estimate = 0;
  for (std::uint32_t level = 0; level < levels; ++level) {
    const auto extent = tavik_render_backend_api_types::mip_extent(image.width, image.height, level);
    estimate = round_up(estimate, tavik_render_backend_api_types::kTextureMipAlignment) +
               target.footprint_size_in_bytes(extent.width, extent.height, 1);
  }
  output.reserve(std::min<std::uint64_t>(estimate, 1u << 30));

  std::uint32_t width = image.width, height = image.height;
  for (std::uint32_t level = 0; level < levels; ++level) {
    output.resize(round_up(output.size(), tavik_render_backend_api_types::kTextureMipAlignment), 0);
    const BasisSlice* slice = file->find_slice(level, false);
    if (slice == nullptr) {
      return std::unexpected(error_of(TranscodeError::Kind::ExternalLibraryError, {}, kLevelNotFound));
    }
    // The level must have the blocks the image record promises, or the
    // upload layout would not describe the bytes.
    if (slice->blocks_x != (std::max(width, 1u) + 3) / 4 || slice->blocks_y != (std::max(height, 1u) + 3) / 4) {
      return std::unexpected(error_of(TranscodeError::Kind::ExternalLibraryError, {}, kTranscodeFailed,
                                      "a level's size differs from the image's"));
    }
    auto blocks = decode_level(*file, etc1s ? &*etc1s : nullptr, *slice);
    if (!blocks) {
      return std::unexpected(error_of(TranscodeError::Kind::ExternalLibraryError, {}, kTranscodeFailed, blocks.error()));
    }
    const auto aligned = align_level_rows(encode_level(*blocks, *target_format), width, height, target);
    output.insert(output.end(), aligned.begin(), aligned.end());
    width = std::max(width / 2, 1u);
    height = std::max(height / 2, 1u);
  }
  return TranscodedImage::owned(TextureImage{image.name, std::move(output), target, image.width, image.height, levels});
}

}  // namespace

std::string_view TranscodeError::name() const {
  switch (kind) {
    case Kind::SourceNotSuperCompressed: return "SourceNotSuperCompressed";
    case Kind::TranscodeSourceFormatUnsupported: return "TranscodeSourceFormatUnsupported";
    case Kind::TranscodingFailed: return "TranscodingFailed";
    case Kind::ExternalLibraryError: return "ExternalLibraryError";
  }
  return "TranscodingFailed";
}

TextureImage TranscodedImage::into_owned() && {
  if (is_borrowed()) return *std::get<const TextureImage*>(image_);
  return std::move(std::get<TextureImage>(image_));
}

std::expected<TranscodedImage, TranscodeError> transcode(const TextureImage& image, TextureFormat target) {
  const Kind source_kind = image.format.kind();
  const Kind target_kind = target.kind();
  if (source_kind == target_kind) {
    switch (target_kind) {
      case Kind::MustQuerySupport:
      case Kind::Compressed:
        if (image.format == target) return TranscodedImage::borrowed(image);
        return std::unexpected(error_of(TranscodeError::Kind::SourceNotSuperCompressed, image.format));
      case Kind::SuperCompressed:
        if (image.format == target) return TranscodedImage::borrowed(image);
        return transcode_basis(image, target);
      default: return TranscodedImage::borrowed(image);
    }
  }
  if (source_kind == Kind::SuperCompressed) return transcode_basis(image, target);
  return std::unexpected(error_of(TranscodeError::Kind::SourceNotSuperCompressed, image.format));
}

}  // namespace tavik_texture_transcode
