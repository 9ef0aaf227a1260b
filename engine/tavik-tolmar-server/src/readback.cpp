/*
 * Turns finished GPU read-backs into files and answers the requests that asked for them. `run`
 * hands each entry of a batch to `write_buffer` or `write_texture`, which name the file after the
 * resource, write it, and send its path over the entry's reply channel. Raw output is the bytes as
 * received; PNG and EXR output decodes the first depth slice through `texel_size` and `texel_rgb`.
 * A format with no decoding is refused with a message, whereas a failed write is only logged and
 * its channel closes when the batch is destroyed.
 */
#include "tavik_tolmar_server/readback.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

#include <tavik_foundation/log.hpp>

namespace tavik_tolmar_server::readback {
namespace {

constexpr std::string_view kTarget = "tavik_tolmar_server::readback";
using Kind = TextureFormat::Kind;

// Copies instead of casting the pointer, because a texel in a byte buffer need not be aligned for
// T.
template <class T>
T load(const std::byte* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// Expands a 16-bit float of 1 sign, 5 exponent and 10 mantissa bits. For 0x3C00 the exponent is 15
// and the mantissa 0, so the result is 1024 * 2^(15 - 25) = 1. Exponent 0 holds zero and the
// subnormals, which lack the implicit leading bit; exponent 31 holds infinity and NaN.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1u;
  const std::uint32_t exponent = (h >> 10) & 0x1fu;
  const std::uint32_t mantissa = h & 0x3ffu;
  float magnitude;
  if (exponent == 0) {
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    magnitude = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  } else {
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  return sign ? -magnitude : magnitude;
}

// The unsigned 10- and 11-bit floats of R11g11b10Ufloat: same exponent rules as a half, no sign,
// and 5 or 6 mantissa bits. With 6 bits, exponent 15 and mantissa 32 give (1 + 32/64) * 2^0 = 1.5.
float small_float(std::uint32_t mantissa, std::uint32_t exponent, int mantissa_bits) {
  if (exponent == 0) return std::ldexp(static_cast<float>(mantissa), -14 - mantissa_bits);
  if (exponent == 31)
    return mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  return std::ldexp(1.0f + std::ldexp(static_cast<float>(mantissa), -mantissa_bits), static_cast<int>(exponent) - 15);
}

// Maps the 32-bit range onto 0 to 1, so 0x80000000 becomes 0.5. The scaling is done in double,
// which holds each 32-bit value exactly; the single rounding is the one to float, which takes the
// largest value to 1.
float u32_unit(std::uint32_t v) { return static_cast<float>(std::ldexp(static_cast<double>(v), -32)); }

// Opens for writing, replacing the file's contents, never through a link.
int open_private(const std::filesystem::path& path) {
  // The 0600 mode applies when the file is created. A link as the last path component makes the
  // open fail.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

std::string errno_text(int error) { return std::system_category().message(error); }

std::string path_text(const std::filesystem::path& path) {
  // Invalid UTF-8 is replaced rather than refused, so the reply always names the file.
  const std::string raw = path.string();
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool valid = len != 0 && i + len <= raw.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(raw[i + k]) & 0xc0) == 0x80;
    // Replaces just this byte and moves on by one, so the next byte is tried as the start of a new
    // sequence and valid text after the damage survives.
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(raw, i, len);
    i += len;
  }
  return out;
}

// Creates the file even for zero bytes. On an error part of the data may already be on disk, and
// the file is left there.
std::expected<void, std::string> write_all(const std::filesystem::path& path, const std::byte* data, std::size_t size) {
  const int fd = open_private(path);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::size_t done = 0;
  while (done < size) {
    // A write may take fewer bytes than asked, hence the loop; an interrupted one is repeated from
    // the same place.
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because `close` may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(errno_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

// OpenEXR writes through this stream so that the file is opened by us, without following links.
class FdOStream final : public Imf::OStream {
 public:
  // Takes ownership of the descriptor: the destructor closes it, so the code that opened it must
  // not.
  FdOStream(int fd, const char* name) : Imf::OStream(name), fd_(fd) {}
  ~FdOStream() override { ::close(fd_); }
  void write(const char c[], int n) override {
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      // Writes at an explicit offset, so the stream's own `position_` is the only position that
      // counts; `seekp` just changes that number. OpenEXR goes back to fill in its line offset
      // table after the pixels.
      const ssize_t w =
          ::pwrite(fd_, c + done, static_cast<std::size_t>(n) - done, static_cast<off_t>(position_ + done));
      if (w < 0) {
        if (errno == EINTR) continue;
        // OpenEXR expects a stream to report failure by throwing; `write_exr` turns the exception
        // into its error text.
        throw std::system_error(errno, std::system_category());
      }
      done += static_cast<std::size_t>(w);
    }
    position_ += done;
  }
  std::uint64_t tellp() override { return position_; }
  void seekp(std::uint64_t pos) override { position_ = pos; }

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

// Calls `each(x, y, rgb)` for the texels of the first depth slice that lie
// inside the bytes; a row stops at its first texel past the end.
template <class F>
void for_each_texel(const FinishedTextureReadback& entry, std::uint32_t size, F&& each) {
  for (std::uint32_t y = 0; y < entry.height; ++y) {
    for (std::uint32_t x = 0; x < entry.width; ++x) {
      // Rows are `row_pitch` bytes apart, which can be more than width times texel size. With a
      // pitch of 256 and 4-byte texels, texel (2, 1) starts at 256 + 8 = 264. The 64-bit casts
      // keep the products from overflowing.
      const std::uint64_t start =
          static_cast<std::uint64_t>(y) * entry.row_pitch + static_cast<std::uint64_t>(x) * size;
      if (start + size > entry.bytes.size()) {
        // A texel past the end still reaches `each`, as an empty optional, and the callback
        // decides what stands in for it.
        each(x, y, std::optional<std::array<float, 3>>{});
        continue;
      }
      each(x, y, texel_rgb(entry.format, entry.bytes.data() + start));
    }
  }
}

// Writes linear 32-bit float channels without clamping, so values above 1, infinities and NaN keep
// their meaning, unlike in the PNG. The caller must pass the `texel_size` of the entry's format.
std::expected<void, std::string> write_exr(const std::filesystem::path& path, const FinishedTextureReadback& entry,
                                           std::uint32_t size) {
  const std::size_t count = static_cast<std::size_t>(entry.width) * entry.height;
  std::vector<float> r(count, 0.0f), g(count, 0.0f), b(count, 0.0f);
  for_each_texel(entry, size, [&](std::uint32_t x, std::uint32_t y, const std::optional<std::array<float, 3>>& rgb) {
    // Texels without data keep the zero the planes were filled with.
    if (!rgb) return;
    const std::size_t i = static_cast<std::size_t>(y) * entry.width + x;
    r[i] = (*rgb)[0];
    g[i] = (*rgb)[1];
    b[i] = (*rgb)[2];
  });
  const int fd = open_private(path);
  if (fd < 0) return std::unexpected(errno_text(errno));
  try {
    // From here on the stream owns `fd`, which is why the catch block does not close it.
    FdOStream stream(fd, path.c_str());
    Imf::Header header(static_cast<int>(entry.width), static_cast<int>(entry.height), 1.0f, Imath::V2f(0, 0), 1.0f,
                       Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
    header.setName("rgb main layer");
    for (const char* channel : {"R", "G", "B"}) header.channels().insert(channel, Imf::Channel(Imf::FLOAT));
    Imf::FrameBuffer frame;
    const std::size_t xs = sizeof(float);
    // Strides are in bytes and describe the packed planes above, not the GPU rows: a width of 3
    // gives 12, whatever `row_pitch` is.
    const std::size_t ys = sizeof(float) * entry.width;
    frame.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(r.data()), xs, ys));
    frame.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(g.data()), xs, ys));
    frame.insert("B", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(b.data()), xs, ys));
    // Declared after `stream` and so destroyed before it. The OutputFile destructor still writes
    // through the stream, which therefore has to be open at that point.
    Imf::OutputFile file(stream, header);
    file.setFrameBuffer(frame);
    file.writePixels(static_cast<int>(entry.height));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

// Formats whose values go into the PNG unchanged. R8g8b8a8UnormSrgb is already encoded, and
// encoding it again would brighten it: a stored 128 would come out as 188.
bool skips_srgb_encoding(TextureFormat format) {
  switch (format.kind()) {
    case Kind::R8g8b8a8UnormSrgb:
    case Kind::R32Uint:
    case Kind::R32Sint:
    case Kind::R32g32Uint:
    case Kind::D32Float:
    case Kind::R32g32b32a32Uint: return true;
    default: return false;
  }
}

// Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. For 1.0 the sum is 255.5, which the
// upper bound brings back to 255. NaN ends as 0, because the negated comparison is true for it;
// converting NaN to an integer would be undefined.
std::uint8_t to_byte(float c) {
  c = std::clamp(c, 0.0f, 1.0f);  // NaN stays NaN through clamp; caught below
  float v = c * 255.0f + 0.5f;
  if (!(v >= 0.0f)) v = 0.0f;
  v = std::min(v, 255.0f);
  return static_cast<std::uint8_t>(v);
}

float encode_srgb(float c) {
  // Written as a negated comparison so that NaN becomes 0 along with the negative values.
  if (!(c >= 0.0f)) c = 0.0f;
  c = std::min(c, 1.0f);
  return c < 0.0030399342f ? 12.923212f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Converts to 8-bit RGBA in memory first and opens the file afterwards. Alpha is 255 for each
// decoded texel, so transparent pixels in the image mark places the data did not reach, not the
// texture's own alpha.
std::expected<void, std::string> write_png(const std::filesystem::path& path, const FinishedTextureReadback& entry,
                                           std::uint32_t size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(entry.width) * entry.height * 4, 0);
  const bool linear = skips_srgb_encoding(entry.format);
  for (std::uint32_t y = 0; y < entry.height; ++y) {
    for (std::uint32_t x = 0; x < entry.width; ++x) {
      const std::uint64_t start =
          static_cast<std::uint64_t>(y) * entry.row_pitch + static_cast<std::uint64_t>(x) * size;
      if (start + size > entry.bytes.size()) break;  // the rest of the row stays transparent black
      // The dereference relies on `size` having come from `texel_size`: a format that has a size
      // there also has a case in `texel_rgb`.
      std::array<float, 3> rgb = *texel_rgb(entry.format, entry.bytes.data() + start);
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * entry.width + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = to_byte(linear ? rgb[c] : encode_srgb(rgb[c]));
      p[3] = 255;
    }
  }
  const int fd = open_private(path);
  if (fd < 0) return std::unexpected(errno_text(errno));
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // `fdopen` takes over the descriptor only when it succeeds, so on this path it has to be
    // closed by hand; later paths use `fclose` alone.
    const int error = errno;
    ::close(fd);
    return std::unexpected(errno_text(error));
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    return std::unexpected(std::string("cannot create the PNG encoder"));
  }
  // Built before `setjmp`, so that a jump back from libpng does not skip the vector's destructor.
  // Objects with destructors should not be created between `setjmp` and the last libpng call.
  std::vector<png_bytep> rows(entry.height);
  for (std::uint32_t y = 0; y < entry.height; ++y) rows[y] = &pixels[static_cast<std::size_t>(y) * entry.width * 4];
  // libpng reports an error by jumping back here, where `setjmp` then returns non-zero. The
  // encoder and the file are released in this branch, as the code after the failed call is not
  // reached.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return std::unexpected(std::string("PNG encoding failed"));
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, entry.width, entry.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a full disk may first show up here.
  if (std::fclose(file) != 0) return std::unexpected(errno_text(errno));
  return {};
}

// Used for the log lines only: a count of 0 tells that the read-back held nothing but zeros.
std::size_t non_zero(const std::vector<std::byte>& bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](std::byte b) { return b != std::byte{0}; }));
}

// Sends a reply only after the file is complete. On a failed write it just returns; the waiting
// route then learns of the failure from the closed channel. Reading the same resource again
// replaces its file.
void write_buffer(FinishedBufferReadback& entry, const std::filesystem::path& directory) {
  TAVIK_INFO(kTarget, "Tolmar buffer readback '{}': {} bytes, {} non-zero bytes", entry.resource_name,
             entry.bytes.size(), non_zero(entry.bytes));
  const std::filesystem::path path = directory / (sanitize_readback_file_name(entry.resource_name) + ".bin");
  if (auto written = write_all(path, entry.bytes.data(), entry.bytes.size()); !written) {
    TAVIK_WARN(kTarget, "Tolmar buffer readback: failed to write {}: {}", path_text(path), written.error());
    return;
  }
  (void)entry.reply.send(BufferReadbackResult{entry.resource_name, entry.bytes.size(), path_text(path)});
}

void write_texture(FinishedTextureReadback& entry, const std::filesystem::path& directory) {
  const std::string format = format_name(entry.format);
  TAVIK_INFO(kTarget, "Tolmar texture readback '{}': {} bytes, {} non-zero bytes, {}x{}x{} {}", entry.resource_name,
             entry.bytes.size(), non_zero(entry.bytes), entry.width, entry.height, entry.depth, format);
  TextureReadbackInfo info{entry.width, entry.height, entry.depth, format, entry.bytes_per_pixel, entry.row_pitch};
  const std::string stem = sanitize_readback_file_name(entry.resource_name);
  std::filesystem::path path;
  // Raw output needs no decoding, so it works for any format and keeps row padding and all the
  // received bytes.
  if (entry.output == TextureOutput::Bin) {
    path = directory / (stem + ".bin");
    if (auto written = write_all(path, entry.bytes.data(), entry.bytes.size()); !written) {
      TAVIK_WARN(kTarget, "Tolmar texture readback: failed to write bin: {}", written.error());
      return;
    }
  } else {
    const bool exr = entry.output == TextureOutput::Exr;
    // Settled before a file is opened, so a refused request leaves none behind. The refusal
    // reaches the client as a 422 with this text.
    const std::optional<std::uint32_t> size = texel_size(entry.format);
    if (!size) {
      (void)entry.reply.send(ReadbackRefusal{fmt::format("Readback for '{}' failed: format {} cannot be written as {}",
                                                         entry.resource_name, format, exr ? "EXR" : "PNG")});
      return;
    }
    path = directory / (stem + (exr ? ".exr" : ".png"));
    auto written = exr ? write_exr(path, entry, *size) : write_png(path, entry, *size);
    if (!written) {
      TAVIK_WARN(kTarget, "Tolmar texture readback: failed to write {}: {}", exr ? "EXR" : "PNG", written.error());
      return;
    }
  }
  (void)entry.reply.send(
      TextureReadbackResult{entry.resource_name, entry.bytes.size(), std::move(info), path_text(path)});
}

}  // namespace

// Turns `shadow map/0` into `shadow_map_0`. With the slash gone the name is a single path
// component, so the file lands directly in the output directory. Different names can map to the
// same result.
std::string sanitize_readback_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (std::string_view(" \"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

std::filesystem::path runtime_directory() {
  // A relative or empty XDG_RUNTIME_DIR is ignored, so the result does not depend on the working
  // directory through it.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') return runtime;
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : temp;
}

// Creates the directory on the first call and returns the same one for the rest of the process.
// The lock keeps two first callers from creating one each. After a failure `directory` stays
// empty, so the next call tries again.
std::optional<std::filesystem::path> readback_output_directory() {
  static std::mutex mutex;
  static std::optional<std::filesystem::path> directory;
  std::lock_guard lock(mutex);
  if (!directory) {
    std::string pattern = (runtime_directory() / "tavik-tolmar-readback-XXXXXX").string();
    // `mkdtemp` replaces the trailing X characters in place, so afterwards `pattern` holds the
    // real name. The directory it creates is accessible to its owner only.
    if (::mkdtemp(pattern.data()) != nullptr) {
      directory = pattern;
    } else {
      TAVIK_WARN(kTarget, "Tolmar readback: cannot create a directory under {}: {}", path_text(runtime_directory()),
                 errno_text(errno));
    }
  }
  return directory;
}

// Takes the batch by value, so the reply senders die with it here. An entry that fails does not
// stop the ones after it.
void run(std::vector<FinishedReadback> batch, const std::filesystem::path& directory) {
  for (FinishedReadback& entry : batch) {
    std::visit(
        [&](auto& e) {
          if constexpr (std::is_same_v<std::decay_t<decltype(e)>, FinishedBufferReadback>) {
            write_buffer(e, directory);
          } else {
            write_texture(e, directory);
          }
        },
        entry);
    // The entry's sender goes with the batch: an unanswered request sees its channel close.
  }
}

void run(std::vector<FinishedReadback> batch) {
  const std::optional<std::filesystem::path> directory = readback_output_directory();
  // Without a directory every write would fail; dropping the batch closes each reply channel.
  if (!directory) return;
  run(std::move(batch), *directory);
}

// Bytes per texel, or nothing for a format that PNG and EXR output cannot decode. A format added
// here needs a case in `texel_rgb` too, because `write_png` dereferences that result unchecked.
std::optional<std::uint32_t> texel_size(TextureFormat format) {
  switch (format.kind()) {
    case Kind::R8Unorm:
    case Kind::R8Uint: return 1;
    case Kind::R8g8Unorm:
    case Kind::R16Sfloat:
    case Kind::R16Unorm:
    case Kind::R16Uint: return 2;
    case Kind::R8g8b8a8Unorm:
    case Kind::B8g8r8a8Unorm:
    case Kind::R8g8b8a8UnormSrgb:
    case Kind::R8g8b8a8UnormUnswizzled:
    case Kind::R10g10b10a2Unorm:
    case Kind::R16g16Snorm:
    case Kind::R16g16Uint:
    case Kind::R32Uint:
    case Kind::R32Sint:
    case Kind::D32Float:
    case Kind::R16g16Sfloat:
    case Kind::R11g11b10Ufloat: return 4;
    case Kind::R32g32Uint:
    case Kind::R16g16b16a16Sfloat:
    case Kind::R16g16b16a16Uint: return 8;
    case Kind::R32g32b32a32Uint: return 16;
    case Kind::MustQuerySupport:
      switch (*format.must_query_support_format()) {
        case tavik_render_backend_api_types::MustQuerySupportFormat::R32Sfloat: return 4;
        case tavik_render_backend_api_types::MustQuerySupportFormat::R32g32Sfloat: return 8;
        case tavik_render_backend_api_types::MustQuerySupportFormat::R32g32b32a32Sfloat: return 16;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Decodes one texel to RGB; `t` must point to at least `texel_size(format)` readable bytes. A
// single channel is repeated as grey, a missing blue is filled in and alpha is dropped. Integer
// formats are scaled by their full range, so small integers come out nearly black.
std::optional<std::array<float, 3>> texel_rgb(TextureFormat format, const std::byte* t) {
  const auto u8 = [&](int i) { return static_cast<float>(std::to_integer<std::uint8_t>(t[i])) / 255.0f; };
  // The index counts components, not bytes: `u16(1)` reads bytes 2 and 3.
  const auto u16 = [&](int i) { return load<std::uint16_t>(t + 2 * i); };
  const auto u32 = [&](int i) { return load<std::uint32_t>(t + 4 * i); };
  const auto f32 = [&](int i) { return load<float>(t + 4 * i); };
  switch (format.kind()) {
    case Kind::R8Unorm:
    case Kind::R8Uint: return std::array{u8(0), u8(0), u8(0)};
    case Kind::R8g8Unorm: return std::array{u8(0), u8(1), 0.0f};
    case Kind::R8g8b8a8Unorm:
    case Kind::R8g8b8a8UnormSrgb:
    case Kind::R8g8b8a8UnormUnswizzled: return std::array{u8(0), u8(1), u8(2)};
    case Kind::B8g8r8a8Unorm: return std::array{u8(2), u8(1), u8(0)};
    // Three 10-bit fields from the low end up: 0x3FF is full red and 0xFFC00 full green. The top
    // two bits, alpha, are not read.
    case Kind::R10g10b10a2Unorm: {
      const std::uint32_t w = u32(0);
      return std::array{static_cast<float>(w & 0x3ffu) / 1023.0f, static_cast<float>((w >> 10) & 0x3ffu) / 1023.0f,
                        static_cast<float>((w >> 20) & 0x3ffu) / 1023.0f};
    }
    case Kind::R16g16Snorm: {
      // Moves the signed range onto 0 to 1: -32767 gives 0, 0 gives 0.5 and 32767 gives 1. The
      // fixed blue of 0.5 is thus what a signed zero would look like.
      const auto s = [&](int i) {
        return static_cast<float>(static_cast<std::int16_t>(u16(i))) / 32767.0f * 0.5f + 0.5f;
      };
      return std::array{s(0), s(1), 0.5f};
    }
    case Kind::R16Sfloat: {
      const float h = half_to_float(u16(0));
      return std::array{h, h, h};
    }
    case Kind::R16Unorm:
    case Kind::R16Uint: {
      const float v = static_cast<float>(u16(0)) / 65535.0f;
      return std::array{v, v, v};
    }
    case Kind::R16g16Uint:
      return std::array{static_cast<float>(u16(0)) / 65535.0f, static_cast<float>(u16(1)) / 65535.0f, 0.0f};
    case Kind::R32Uint:
    case Kind::R32Sint: {
      const float v = u32_unit(u32(0));
      return std::array{v, v, v};
    }
    case Kind::R32g32Uint: return std::array{u32_unit(u32(0)), u32_unit(u32(1)), 0.0f};
    case Kind::D32Float: {
      const float d = f32(0);
      return std::array{d, d, d};
    }
    case Kind::R16g16b16a16Sfloat:
      return std::array{half_to_float(u16(0)), half_to_float(u16(1)), half_to_float(u16(2))};
    case Kind::R16g16b16a16Uint:
      return std::array{static_cast<float>(u16(0)) / 65535.0f, static_cast<float>(u16(1)) / 65535.0f,
                        static_cast<float>(u16(2)) / 65535.0f};
    case Kind::R32g32b32a32Uint: return std::array{u32_unit(u32(0)), u32_unit(u32(1)), u32_unit(u32(2))};
    case Kind::R16g16Sfloat: return std::array{half_to_float(u16(0)), half_to_float(u16(1)), 0.0f};
    case Kind::R11g11b10Ufloat: {
      const std::uint32_t w = u32(0);
      // Red takes bits 0 to 10, green 11 to 21 and blue 22 to 31, each with its mantissa below its
      // exponent. Blue has one mantissa bit fewer, hence the 5.
      return std::array{small_float(w & 0x3fu, (w >> 6) & 0x1fu, 6),
                        small_float((w >> 11) & 0x3fu, (w >> 17) & 0x1fu, 6),
                        small_float((w >> 22) & 0x1fu, (w >> 27) & 0x1fu, 5)};
    }
    case Kind::MustQuerySupport:
      switch (*format.must_query_support_format()) {
        // These 32-bit float values pass through unscaled; it is the PNG path that later clamps
        // them to 0 to 1.
        case tavik_render_backend_api_types::MustQuerySupportFormat::R32Sfloat:
          return std::array{f32(0), f32(0), f32(0)};
        case tavik_render_backend_api_types::MustQuerySupportFormat::R32g32Sfloat:
          return std::array{f32(0), f32(1), 0.0f};
        case tavik_render_backend_api_types::MustQuerySupportFormat::R32g32b32a32Sfloat:
          return std::array{f32(0), f32(1), f32(2)};
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::string format_name(TextureFormat format) { return std::string(format.name()); }

}  // namespace tavik_tolmar_server::readback
