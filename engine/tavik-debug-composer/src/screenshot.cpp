/*
 * Copies a texture to a readable buffer and saves it as a PNG file with a time stamp for a name.
 * It works in two steps: record_screenshot_copy only records the GPU copy, and save_screenshot may
 * run once those commands have finished and the buffer holds the pixels. write_screenshot checks
 * the format and size, strips row padding and alpha, claims an unused name and passes the open
 * file to encode_png. Failures travel back as text and are logged at the end.
 */
#include "tavik_debug_composer/screenshot.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tavik_foundation/log.hpp>
#include <tavik_texture_asset/upload_layout.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

namespace tavik_debug_composer {

namespace {

constexpr std::string_view kRgba8Only = "Alpha-removal and save implementation is hardcoded for RGBA8";
// More saves than this within one hundredth of a second are refused rather than overwriting.
constexpr int kMaxNameAttempts = 100;

// Encodes into `file`, which is closed here.
std::expected<void, std::string> encode_png(std::FILE* file, std::span<const std::uint8_t> rgb, std::uint32_t width,
                                            std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  // The row stride of 0 tells libpng that rows follow each other without gaps, so rgb must hold
  // exactly 3 bytes per pixel.
  const int written = png_image_write_to_stdio(&image, file, 0, rgb.data(), 0, nullptr);
  std::string message = written == 0 ? std::string(image.message) : std::string();
  png_image_free(&image);
  // Buffered data may fail to reach the disk only now, so a successful encode is not enough. Both
  // calls run whatever happened before, which ensures the stream is closed on every path.
  const bool flushed = std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (written == 0) return std::unexpected(message);
  if (!flushed || !closed) return std::unexpected(fmt::format("Unable to write the image: {}", std::strerror(errno)));
  return {};
}

}  // namespace

std::string screenshot_stamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down keeps the remainder from 0 to 999 ms even for times before the epoch. A
  // remainder of 378 ms gives 37 hundredths, so 14:07:09.378 ends the stamp with _14070937.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto hundredths = duration_cast<milliseconds>(time - seconds).count() / 10;
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm utc{};
  // UTC keeps the stamp independent of the local time zone and of daylight saving jumps. Months
  // count from 0 in this structure, hence the 1 added below.
  gmtime_r(&t, &utc);
  return fmt::format("{:02}{:02}{:02}_{:02}{:02}{:02}{:02}", utc.tm_year % 100, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, hundredths);
}

std::shared_ptr<api::Buffer> record_screenshot_copy(const std::shared_ptr<api::Texture>& texture, api::Device& device,
                                                    api::DmaCommandEncoder& encoder) {
  const std::uint64_t size = texture->desc().mip_level_size_in_bytes(0);
  std::shared_ptr<api::Buffer> buffer = device.create_buffer(
      "Screenshot buffer", size, api::BufferCreateDesc{api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
  encoder.copy_texture_to_buffer(texture, buffer);
  encoder.mark_buffer_for_readback(buffer);
  return buffer;
}

std::expected<std::filesystem::path, std::string> write_screenshot(const api::TextureCreateDesc& desc,
                                                                   std::span<const std::byte> bytes,
                                                                   const std::filesystem::path& directory,
                                                                   std::chrono::system_clock::time_point time) {
  if (desc.format != api::TextureFormat::R8g8b8a8Unorm || desc.mip_levels != 1 || desc.depth != 1 ||
      desc.texture_type != api::TextureType::Type2d) {
    return std::unexpected(std::string(kRgba8Only));
  }
  if (bytes.size() < desc.mip_level_size_in_bytes(0)) {
    return std::unexpected(fmt::format("The screenshot buffer holds {} bytes, the texture needs {}", bytes.size(),
                                       desc.mip_level_size_in_bytes(0)));
  }
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  // The path is checked as well, so that something other than a directory under that name is
  // caught here; the error is filled in if none was set.
  if (error || !std::filesystem::is_directory(directory)) {
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    return std::unexpected(fmt::format("Unable to create images folder.: {}", error.message()));
  }
  const std::string stamp = screenshot_stamp(time);
  const std::span<const std::uint8_t> level(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            desc.mip_level_size_in_bytes(0));
  // Padding has to go first, since the alpha step is given tightly packed pixels. A row 100 pixels
  // wide shrinks to 400 bytes here and to 300 without alpha.
  const std::vector<std::uint8_t> packed = tavik_texture_asset::remove_padding_from_texture(desc, level);
  const std::vector<std::uint8_t> rgb = tavik_texture_asset::remove_alpha_from_texture(desc, packed);

  // The name is claimed with an exclusive create, so a save never replaces an earlier one.
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string name = attempt == 0 ? fmt::format("{}.png", stamp) : fmt::format("{}_{}.png", stamp, attempt);
    const std::filesystem::path path = directory / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    // Only a taken name is worth another attempt, moving from the plain stamp to the suffixes _1
    // up to _99. Any other error ends the save.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(fmt::format("Unable to create `{}`: {}", path.string(), std::strerror(errno)));
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      ::close(fd);
      std::filesystem::remove(path, error);
      return std::unexpected(fmt::format("Unable to write `{}`: {}", path.string(), std::strerror(errno)));
    }
    if (auto encoded = encode_png(file, rgb, desc.width, desc.height); !encoded) {
      // The stream is already closed by encode_png, so only the incomplete file is left to remove.
      std::filesystem::remove(path, error);
      return std::unexpected(encoded.error());
    }
    return path;
  }
  return std::unexpected(fmt::format("Every name for the stamp {} is taken", stamp));
}

void save_screenshot(DebugComposer& state, const std::shared_ptr<api::Texture>& texture,
                     const std::shared_ptr<api::Buffer>& buffer) {
  // Cleared before the attempt, so a failed save is logged once and not repeated until it is
  // requested again.
  state.save_requested = false;
  auto written =
      write_screenshot(texture->desc(), buffer->mapped_contents(), "images", std::chrono::system_clock::now());
  if (!written) {
    TAVIK_ERROR(kLogTarget, "{}", written.error());
    return;
  }
  TAVIK_INFO(kLogTarget, "Image stored as `{}`", written->string());
}

}  // namespace tavik_debug_composer
