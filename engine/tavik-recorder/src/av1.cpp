/*
 * Encodes a frame of three planar 16-bit Y, Cb and Cr planes as a 10-bit AVIF image and writes it
 * to a path. encode_avif checks the format and byte count, copies the planes into a libavif image
 * tagged with the codes from color_codes, encodes to memory and only then opens the file. The
 * small owner types release the libavif objects on every return path. Failures come back as
 * ChainedError values.
 */
#include "tavik_recorder/av1.hpp"

#include <avif/avif.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace tavik_recorder::av1 {

namespace api = tavik_render_backend_api;
using tavik_color_space::DisplayColorSpace;
using tavik_foundation::ChainedError;

namespace {

constexpr std::uint32_t kBitDepth = 10;
// (1 << 10) - 1 = 1023, the largest code a 10-bit sample can hold.
constexpr std::uint16_t kMaxCode = (1u << kBitDepth) - 1;
constexpr int kSpeed = 9;

struct ImageDeleter {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct EncoderDeleter {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
// Starts empty, so the destructor can run whether the encoder filled the buffer, failed or was
// never called.
struct OutputData {
  avifRWData data = AVIF_DATA_EMPTY;
  ~OutputData() { avifRWDataFree(&data); }
};

// Plane `plane` (0 Y, 1 Cb, 2 Cr) of the frame into the image's plane, row by row.
void copy_plane(const std::uint16_t* samples, std::size_t width, std::size_t height, std::uint8_t* destination,
                std::size_t row_bytes) {
  // row_bytes counts bytes and may exceed width * 2, so the offset is added before the cast to
  // 16-bit samples. Codes above 1023 are clamped: 1500 becomes 1023.
  for (std::size_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(destination + y * row_bytes);
    for (std::size_t x = 0; x < width; ++x) row[x] = std::min(samples[y * width + x], kMaxCode);
  }
}

}  // namespace

// encode_avif stores these codes in the image so that a decoder knows how to interpret the
// samples. A value outside the enumerators falls through to the sRGB codes.
ColorCodes color_codes(DisplayColorSpace space) {
  switch (space) {
    case DisplayColorSpace::Srgb: return {1, 13, 1};
    case DisplayColorSpace::DisplayP3: return {12, 13, 1};
    case DisplayColorSpace::Hdr10: return {9, 16, 9};
  }
  return {1, 13, 1};
}

std::expected<void, ChainedError> encode_avif(std::span<const std::byte> pixels,
                                              const api::TextureCreateDesc& description, DisplayColorSpace space,
                                              const std::filesystem::path& path) {
  const std::size_t width = description.width;
  const std::size_t height = description.height;
  const std::size_t plane_samples = width * height;
  if (description.format != api::TextureFormat::R16g16b16a16Uint) {
    return std::unexpected(ChainedError(
        fmt::format("AVIF frames are R16g16b16a16Uint Y, Cb, Cr planes, received: {}", description.format)));
  }
  // Three planes of 2-byte samples take 6 bytes per pixel, so a 4x2 frame needs 48 bytes. A larger
  // buffer is accepted and its tail ignored.
  if (width == 0 || height == 0 || pixels.size() < 3 * plane_samples * sizeof(std::uint16_t)) {
    return std::unexpected(ChainedError(fmt::format("A {}x{} AVIF frame needs {} bytes of planes, received {}", width,
                                                    height, 3 * plane_samples * sizeof(std::uint16_t), pixels.size())));
  }
  // The byte span promises no 16-bit alignment, so the samples are copied into storage that has
  // it.
  std::vector<std::uint16_t> samples(3 * plane_samples);
  std::memcpy(samples.data(), pixels.data(), samples.size() * sizeof(std::uint16_t));

  std::unique_ptr<avifImage, ImageDeleter> image(avifImageCreate(
      static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), kBitDepth, AVIF_PIXEL_FORMAT_YUV444));
  if (!image) return std::unexpected(ChainedError("Could not create the AVIF image"));
  const ColorCodes codes = color_codes(space);
  image->yuvRange = AVIF_RANGE_FULL;
  image->colorPrimaries = codes.color_primaries;
  image->transferCharacteristics = codes.transfer_characteristics;
  image->matrixCoefficients = codes.matrix_coefficients;
  if (const avifResult allocated = avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV); allocated != AVIF_RESULT_OK) {
    return std::unexpected(
        ChainedError(fmt::format("Could not allocate the AVIF planes: {}", avifResultToString(allocated))));
  }
  // With 4:4:4 sampling the chroma planes are as large as luma, so one width and height serve all
  // three. In a 4x2 frame they start at samples 0, 8 and 16.
  for (int plane = 0; plane < 3; ++plane) {
    copy_plane(samples.data() + plane * plane_samples, width, height, image->yuvPlanes[plane],
               image->yuvRowBytes[plane]);
  }

  std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
  if (!encoder) return std::unexpected(ChainedError("Could not create the AV1 encoder"));
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  encoder->speed = kSpeed;
  encoder->maxThreads = 1;
  OutputData output;
  if (const avifResult encoded = avifEncoderWrite(encoder.get(), image.get(), &output.data);
      encoded != AVIF_RESULT_OK) {
    return std::unexpected(ChainedError(fmt::format("AV1 encoding failed: {}", avifResultToString(encoded))));
  }

  // Opened after encoding has succeeded, so an encoder error leaves an existing file at this path
  // untouched.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(reinterpret_cast<const char*>(output.data.data), static_cast<std::streamsize>(output.data.size));
  // Closed here so that a failure to write the buffered tail is seen too.
  if (file.is_open()) file.close();
  if (!file) {
    const int error = errno;
    // A cut-off image must not look like a finished one, as with EXR and PNG.
    std::error_code ignored;
    // The error_code overload does not throw on a failed removal, so the caller still gets the
    // write error.
    std::filesystem::remove(path, ignored);
    return std::unexpected(ChainedError("Writing AVIF failed.", ChainedError(std::strerror(error))));
  }
  return {};
}

}  // namespace tavik_recorder::av1
