#include "tavik_texture_transcode/transcode.hpp"
#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "basis_file.hpp"
#include "bc7_encode.hpp"
#include "block_decode.hpp"
#include "etc1s.hpp"
#include "row_alignment.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/parallel_for.hpp"
#include "uastc_bc7.hpp"

namespace tavik_texture_transcode {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using Kind = TextureFormat::Kind;

constexpr std::string_view kLevelNotFound = "Image level not found";
// Blocks of a level decoded or encoded as one task: enough work to outweigh
// handing it to another thread.
constexpr std::size_t kBlocksPerTask = 256;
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

// The texels of every block of one level of image 0, row after row, and for
// UASTC what each block's structure tells the BC7 encoder.
struct DecodedLevel {
  std::vector<TexelBlock> blocks;
  std::vector<Bc7Hint> hints;                     // UASTC only
  std::vector<std::array<std::uint8_t, 8>> etc1;  // ETC1S only: the blocks as ETC1, exact
};

Bc7Hint hint_of(const UastcLayout& layout) {
  Bc7Hint hint{layout.subsets, layout.subset_texels, std::nullopt};
  // A second plane of red, green or blue is BC7's rotation 1 to 3; of alpha, rotation 0.
  if (layout.dual_plane_channel >= 0) hint.separate_channel = (layout.dual_plane_channel + 1) % 4;
  return hint;
}

std::expected<DecodedLevel, std::string_view> decode_level(const BasisFile& file, const Etc1sDecoder* etc1s,
                                                           const BasisSlice& slice) {
  if (file.format == BasisTextureFormat::Uastc4x4) {
    const std::size_t block_count = std::size_t{slice.blocks_x} * slice.blocks_y;
    if (slice.data.size() != block_count * 16) return std::unexpected("a UASTC slice of the wrong size");
    DecodedLevel level{std::vector<TexelBlock>(block_count), std::vector<Bc7Hint>(block_count), {}};
    std::atomic<bool> reserved{false};
    tavik_foundation::parallel_for_ranges(block_count, kBlocksPerTask, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        UastcLayout layout;
        if (!decode_uastc_block(slice.data.subspan(i * 16).first<16>(), level.blocks[i], &layout)) {
          reserved = true;
          return;
        }
        level.hints[i] = hint_of(layout);
      }
    });
    if (reserved) return std::unexpected("a reserved UASTC mode or pattern");
    return level;
  }
  auto colour = etc1s->decode_slice(slice);
  if (!colour) return std::unexpected(colour.error());
  DecodedLevel level{std::move(colour->texels), {}, std::move(colour->etc1)};
  if (!file.has_alpha_slices) return level;
  const BasisSlice* alpha_slice = file.find_slice(slice.level_index, true);
  if (alpha_slice == nullptr || alpha_slice->blocks_x != slice.blocks_x || alpha_slice->blocks_y != slice.blocks_y) {
    return std::unexpected("an alpha slice is missing or of another size");
  }
  auto alpha = etc1s->decode_slice(*alpha_slice);
  if (!alpha) return std::unexpected(alpha.error());
  for (std::size_t block = 0; block < level.blocks.size(); ++block) {
    for (std::size_t texel = 0; texel < 16; ++texel) level.blocks[block][texel].a = alpha->texels[block][texel].g;
  }
  return level;
}

std::vector<std::uint8_t> encode_level(const DecodedLevel& level, CompressedFormat format) {
  const std::uint32_t block_size = encoded_block_size(format);
  std::vector<std::uint8_t> out(level.blocks.size() * block_size);
  const bool etc2_rgb = format == CompressedFormat::Etc2RgbLinear || format == CompressedFormat::Etc2RgbSrgb;
  const bool etc2_eac = format == CompressedFormat::Etc2EacRgbaLinear || format == CompressedFormat::Etc2EacRgbaSrgb;
  tavik_foundation::parallel_for_ranges(level.blocks.size(), kBlocksPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto target = std::span(out).subspan(i * block_size, block_size);
      if (!level.etc1.empty() && etc2_rgb) {
        std::ranges::copy(level.etc1[i], target.begin());
      } else if (!level.etc1.empty() && etc2_eac) {
        // The colour half as it stands; alpha (its own slice) is encoded.
        encode_etc2_eac_rgba_block(level.blocks[i], target.first<16>());
        std::ranges::copy(level.etc1[i], target.begin() + 8);
      } else {
        encode_block(level.blocks[i], format, level.hints.empty() ? Bc7Hint{} : level.hints[i], target);
      }
    }
  });
  return out;
}

// A UASTC level straight into the target's blocks: each task decodes and
// encodes its own blocks, without the level's texels held in between.
std::expected<std::vector<std::uint8_t>, std::string_view> encode_uastc_level(const BasisSlice& slice,
                                                                              CompressedFormat format) {
  const std::size_t block_count = std::size_t{slice.blocks_x} * slice.blocks_y;
  if (slice.data.size() != block_count * 16) return std::unexpected("a UASTC slice of the wrong size");
  const std::uint32_t block_size = encoded_block_size(format);
  std::vector<std::uint8_t> out(block_count * block_size);
  const bool bc7 = format == CompressedFormat::Bc7RgbaLinear || format == CompressedFormat::Bc7RgbaSrgb;
  std::atomic<bool> reserved{false};
  tavik_foundation::parallel_for_ranges(block_count, kBlocksPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      UastcFields fields;
      if (!read_uastc_block(slice.data.subspan(i * 16).first<16>(), fields)) {
        reserved = true;
        return;
      }
      const auto target = std::span(out).subspan(i * block_size, block_size);
      if (bc7 && uastc_to_bc7(fields, target.first<16>())) continue;
      TexelBlock texels;
      UastcLayout layout;
      texels_of(fields, texels, &layout);
      encode_block(texels, format, hint_of(layout), target);
    }
  });
  if (reserved) return std::unexpected("a reserved UASTC mode or pattern");
  return out;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// An opened file whose levels are all present with the blocks the image
// record promises (or the upload layout would not describe the bytes).
struct OpenedLevels {
  BasisFile file;
  std::optional<Etc1sDecoder> etc1s;
  std::vector<const BasisSlice*> slices;
};

std::expected<BasisFile, TranscodeError> open_file(const TextureImage& image) {
  auto file = open_basis_file(image.data);
  if (!file) return std::unexpected(error_of(TranscodeError::Kind::TranscodingFailed, {}, {}, file.error()));
  // Bytes that are no such file report no levels; a failed load, not a stop.
  if (file->level_count() == 0) {
    return std::unexpected(error_of(TranscodeError::Kind::TranscodingFailed, {}, {},
                                    "Image data has no MIP levels, is this super compressed?"));
  }
  return std::move(*file);
}

std::expected<std::optional<Etc1sDecoder>, TranscodeError> etc1s_decoder(const BasisFile& file) {
  if (file.format != BasisTextureFormat::Etc1s) return std::nullopt;
  auto decoder = Etc1sDecoder::create(file);
  if (!decoder) return std::unexpected(error_of(TranscodeError::Kind::TranscodingFailed, {}, {}, decoder.error()));
  return std::optional<Etc1sDecoder>(std::move(*decoder));
}

std::expected<std::vector<const BasisSlice*>, TranscodeError> level_slices(const BasisFile& file,
                                                                           const TextureImage& image) {
  std::vector<const BasisSlice*> slices;
  for (std::uint32_t level = 0; level < file.level_count(); ++level) {
    const BasisSlice* slice = file.find_slice(level, false);
    if (slice == nullptr) {
      return std::unexpected(error_of(TranscodeError::Kind::ExternalLibraryError, {}, kLevelNotFound));
    }
    const auto extent = tavik_render_backend_api_types::mip_extent(image.width, image.height, level);
    if (slice->blocks_x != (extent.width + 3) / 4 || slice->blocks_y != (extent.height + 3) / 4) {
      return std::unexpected(error_of(TranscodeError::Kind::ExternalLibraryError, {}, kTranscodeFailed,
                                      "a level's size differs from the image's"));
    }
    slices.push_back(slice);
  }
  return slices;
}

// Lays out every level's `level_bytes(level, extent)` (its bytes, or why it
// failed), each level at a 512-byte multiple. `level_size` estimates a
// level's bytes so that the output is set aside once.
template <class LevelBytes, class LevelSize>
std::expected<std::vector<std::uint8_t>, TranscodeError> lay_out_levels(const OpenedLevels& opened,
                                                                        const TextureImage& image, LevelSize level_size,
                                                                        LevelBytes level_bytes) {
  std::uint64_t estimate = 0;
  for (std::uint32_t level = 0; level < opened.slices.size(); ++level) {
    const auto extent = tavik_render_backend_api_types::mip_extent(image.width, image.height, level);
    estimate = round_up(estimate, tavik_render_backend_api_types::kTextureMipAlignment) + level_size(extent);
  }
  // Levels are independent: each is made as a task of its own (its blocks in
  // tasks of their own again), then laid out in order.
  std::vector<std::expected<std::vector<std::uint8_t>, std::string_view>> levels(opened.slices.size());
  tavik_foundation::parallel_for_each_index(levels.size(), [&](std::size_t level) {
    const auto index = static_cast<std::uint32_t>(level);
    levels[level] = level_bytes(index, tavik_render_backend_api_types::mip_extent(image.width, image.height, index));
  });
  for (const auto& bytes : levels) {
    if (!bytes) {
      return std::unexpected(error_of(TranscodeError::Kind::ExternalLibraryError, {}, kTranscodeFailed, bytes.error()));
    }
  }
  // The first level starts the output as it is (a texture of one level is
  // not copied again).
  std::vector<std::uint8_t> output;
  for (auto& bytes : levels) {
    if (output.empty() && output.capacity() == 0) {
      output = std::move(*bytes);
      if (levels.size() > 1) output.reserve(estimate);
      continue;
    }
    output.resize(round_up(output.size(), tavik_render_backend_api_types::kTextureMipAlignment), 0);
    output.insert(output.end(), bytes->begin(), bytes->end());
  }
  return output;
}

std::expected<TranscodedImage, TranscodeError> transcode_basis(const TextureImage& image, TextureFormat target) {
  TAVIK_TRACE("tavik_texture_transcode", "Encoding `{}` from {} to {}", image.name, image.format, target);
  auto file = open_file(image);
  if (!file) return std::unexpected(file.error());
  auto etc1s = etc1s_decoder(*file);
  if (!etc1s) return std::unexpected(etc1s.error());
  const std::optional<CompressedFormat> target_format = target.compressed_format();
  if (target.kind() != Kind::Compressed || !target_format || !is_supported_target(*target_format)) {
    return std::unexpected(error_of(TranscodeError::Kind::TranscodeSourceFormatUnsupported));
  }
  auto slices = level_slices(*file, image);
  if (!slices) return std::unexpected(slices.error());
  const OpenedLevels opened{std::move(*file), std::move(*etc1s), std::move(*slices)};
  auto output = lay_out_levels(
      opened, image,
      [&](const tavik_render_backend_api_types::MipExtent& extent) {
        return target.footprint_size_in_bytes(extent.width, extent.height, 1);
      },
      [&](std::uint32_t level, const tavik_render_backend_api_types::MipExtent& extent)
          -> std::expected<std::vector<std::uint8_t>, std::string_view> {
        const BasisSlice& slice = *opened.slices[level];
        std::vector<std::uint8_t> blocks;
        if (opened.file.format == BasisTextureFormat::Uastc4x4) {
          auto encoded = encode_uastc_level(slice, *target_format);
          if (!encoded) return std::unexpected(encoded.error());
          blocks = std::move(*encoded);
        } else {
          auto decoded = decode_level(opened.file, &*opened.etc1s, slice);
          if (!decoded) return std::unexpected(decoded.error());
          blocks = encode_level(*decoded, *target_format);
        }
        return align_level_rows(std::move(blocks), extent.width, extent.height, target);
      });
  if (!output) return std::unexpected(output.error());
  const auto levels = static_cast<std::uint32_t>(opened.slices.size());
  return TranscodedImage::owned(
      TextureImage{image.name, std::move(*output), target, image.width, image.height, levels});
}

// The texels of a level's blocks, row after row, without the blocks' overhang.
std::vector<std::uint8_t> level_texels(const DecodedLevel& level, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t blocks_x = (width + 3) / 4;
  std::vector<std::uint8_t> texels(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba8 texel = level.blocks[std::size_t{y / 4} * blocks_x + x / 4][(y % 4) * 4 + x % 4];
      const std::size_t at = (std::size_t{y} * width + x) * 4;
      texels[at] = texel.r;
      texels[at + 1] = texel.g;
      texels[at + 2] = texel.b;
      texels[at + 3] = texel.a;
    }
  }
  return texels;
}

}  // namespace

std::expected<TextureImage, TranscodeError> decode_to_rgba8(const TextureImage& image, TextureFormat target) {
  if (image.format.kind() != Kind::SuperCompressed) {
    return std::unexpected(error_of(TranscodeError::Kind::SourceNotSuperCompressed, image.format));
  }
  if (target != TextureFormat::R8g8b8a8Unorm && target != TextureFormat::R8g8b8a8UnormSrgb) {
    return std::unexpected(error_of(TranscodeError::Kind::TranscodeSourceFormatUnsupported));
  }
  TAVIK_TRACE("tavik_texture_transcode", "Decoding `{}` from {} to {}", image.name, image.format, target);
  auto file = open_file(image);
  if (!file) return std::unexpected(file.error());
  auto etc1s = etc1s_decoder(*file);
  if (!etc1s) return std::unexpected(etc1s.error());
  auto slices = level_slices(*file, image);
  if (!slices) return std::unexpected(slices.error());
  const OpenedLevels opened{std::move(*file), std::move(*etc1s), std::move(*slices)};
  auto output = lay_out_levels(
      opened, image,
      [&](const tavik_render_backend_api_types::MipExtent& extent) {
        return target.footprint_size_in_bytes(extent.width, extent.height, 1);
      },
      [&](std::uint32_t level, const tavik_render_backend_api_types::MipExtent& extent)
          -> std::expected<std::vector<std::uint8_t>, std::string_view> {
        auto decoded = decode_level(opened.file, opened.etc1s ? &*opened.etc1s : nullptr, *opened.slices[level]);
        if (!decoded) return std::unexpected(decoded.error());
        return align_level_rows(level_texels(*decoded, extent.width, extent.height), extent.width, extent.height,
                                target);
      });
  if (!output) return std::unexpected(output.error());
  const auto levels = static_cast<std::uint32_t>(opened.slices.size());
  return TextureImage{image.name, std::move(*output), target, image.width, image.height, levels};
}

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
