// Super-compressed textures come from the asset store: any bytes must give a
// transcoded image or a TranscodeError, never a crash, a hang or memory past
// what the image record's size implies.
//
// Input: width and height of the image record (two little-endian u16 each,
// kept to 64 so each run stays quick), a byte choosing the source and
// target formats, then the Basis Universal file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavik_foundation/panic.hpp"
#include "tavik_texture_transcode/transcode.hpp"

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;
using tavik_texture_transcode::TextureFormat;
using tavik_texture_transcode::TextureImage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint32_t width = (data[0] | (data[1] << 8)) % 65;
  const std::uint32_t height = (data[2] | (data[3] << 8)) % 65;
  constexpr std::array<CompressedFormat, 5> kTargets{CompressedFormat::Bc7RgbaSrgb, CompressedFormat::Bc4R,
                                                     CompressedFormat::Bc5Rg, CompressedFormat::Etc2RgbSrgb,
                                                     CompressedFormat::Etc2EacRgbaLinear};
  const TextureFormat target = TextureFormat::compressed(kTargets[(data[4] & 0x7F) % kTargets.size()]);
  const TextureFormat source = TextureFormat::super_compressed((data[4] & 0x80) ? SuperCompressedFormat::Etc1S
                                                                                : SuperCompressedFormat::Uastc4x4);
  const std::span<const std::uint8_t> file(data + 5, size - 5);
  const TextureImage image{"fuzz", {file.begin(), file.end()}, source, width, height, 1};
  if (const auto result = tavik_texture_transcode::transcode(image, target)) {
    const TextureImage& out = result->image();
    TAVIK_ASSERT(!result->is_borrowed(), "a super-compressed image came back untranscoded");
    TAVIK_ASSERT(out.format == target, "the result is not in the target format");
    // Every level of the chain fits the upload layout of the record's size.
    std::uint64_t bound = 0;
    for (std::uint32_t level = 0; level < out.mip_levels; ++level) {
      const auto extent = tavik_render_backend_api_types::mip_extent(width, height, level);
      bound = (bound + 511) / 512 * 512 + target.footprint_size_in_bytes(extent.width, extent.height, 1);
    }
    TAVIK_ASSERT_EQ(out.data.size(), bound, "the output is not the upload layout of its levels");
  }
  return 0;
}
