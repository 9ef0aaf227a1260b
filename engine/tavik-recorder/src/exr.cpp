/*
 * Writes the R, G and B samples of a four-channel texture as a ZIP-compressed OpenEXR file, as
 * half floats or 32-bit unsigned integers. write_exr picks the sample type from the texture
 * format, checks the size, and describes the interleaved pixels to OpenEXR through strides. The
 * library reports failure by throwing; the exception is turned into an error value and the partial
 * file is removed.
 */
#include "tavik_recorder/exr.hpp"

#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace tavik_recorder::exr {

namespace api = tavik_render_backend_api;
using tavik_foundation::ChainedError;

namespace {

constexpr const char* kLayerName = "rgb main layer";
constexpr std::size_t kSamplesPerTexel = 4;

struct SampleLayout {
  Imf::PixelType type;
  std::size_t bytes_per_sample;
};

// Only these two formats are writable; the empty result makes write_exr refuse all others before
// it opens a file.
std::optional<SampleLayout> sample_layout(api::TextureFormat format) {
  if (format == api::TextureFormat::R16g16b16a16Sfloat) return SampleLayout{Imf::HALF, 2};
  if (format == api::TextureFormat::R32g32b32a32Uint) return SampleLayout{Imf::UINT, 4};
  return std::nullopt;
}

// The writer's failure kinds, as its errors name them.
std::string_view failure_kind(const std::exception& error) {
  // Errors from system calls and the library's I/O errors share one kind. Whatever matches neither
  // this test nor the argument test, such as std::bad_alloc, is reported as "Aborted".
  if (dynamic_cast<const Iex::ErrnoExc*>(&error) != nullptr || dynamic_cast<const Iex::IoExc*>(&error) != nullptr) {
    return "Io";
  }
  if (dynamic_cast<const Iex::ArgExc*>(&error) != nullptr) return "Invalid";
  return "Aborted";
}

}  // namespace

std::expected<void, ChainedError> write_exr(std::span<const std::byte> pixels,
                                            const api::TextureCreateDesc& description,
                                            const std::filesystem::path& path) {
  const auto layout = sample_layout(description.format);
  if (!layout) {
    return std::unexpected(ChainedError(fmt::format(
        "Could not export texture, unsupported format: {}, This should have been prevented by a prior conversion "
        "pass.",
        description.format)));
  }
  const std::size_t width = description.width;
  const std::size_t height = description.height;
  // 8 bytes for half floats, 16 for unsigned integers; the fourth sample counts although it is not
  // written.
  const std::size_t texel_bytes = kSamplesPerTexel * layout->bytes_per_sample;
  if (width == 0 || height == 0 || pixels.size() < width * height * texel_bytes) {
    return std::unexpected(
        ChainedError(fmt::format("Invalid: a {}x{} {} image needs {} bytes, received {}", width, height,
                                 description.format, width * height * texel_bytes, pixels.size())));
  }
  // OpenEXR reads samples through typed pointers; an aligned copy keeps them aligned.
  std::vector<std::uint32_t> aligned((width * height * texel_bytes + 3) / 4);
  // Bytes beyond the image itself are left behind.
  std::memcpy(aligned.data(), pixels.data(), width * height * texel_bytes);
  char* base = reinterpret_cast<char*>(aligned.data());

  try {
    Imf::Header header(static_cast<int>(width), static_cast<int>(height), 1.0f, Imath::V2f(0, 0), 1.0f,
                       Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
    header.setName(kLayerName);
    Imf::FrameBuffer frame;
    static constexpr const char* kChannels[] = {"R", "G", "B"};
    for (std::size_t c = 0; c < 3; ++c) {
      header.channels().insert(kChannels[c], Imf::Channel(layout->type));
      // Each channel starts at its own sample in the first texel and steps over whole texels,
      // which skips alpha. For half floats, R, G and B start at bytes 0, 2 and 4 with a step of 8;
      // a 100-texel row advances 800 bytes.
      frame.insert(kChannels[c],
                   Imf::Slice(layout->type, base + c * layout->bytes_per_sample, texel_bytes, texel_bytes * width));
    }
    // The header is written from here on, so its channels must already be complete.
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(static_cast<int>(height));
  } catch (const std::exception& error) {
    // Unwinding has already destroyed the output file, so it is closed before the removal.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(ChainedError(fmt::format("{}: {}", failure_kind(error), error.what())));
  }
  return {};
}

}  // namespace tavik_recorder::exr
