/*
 * Checks the readback writer from a finished readback to the file on disk and the reply sent back.
 * The tests build GPU-style bytes, pass them through write_one, then inspect the reply together
 * with the file in a scratch directory. An entry can end in a result, in a refusal with a message,
 * or in a channel closed without a reply, and the tests tell these apart. The last test skips
 * files and checks the conversion of single texels to RGB.
 */
#include "tavik_tolmar_server/readback.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "test_support.hpp"

namespace {

using namespace tavik_tolmar_server;
using namespace tavik_tolmar_server::readback;
using tavik_render_backend_api_types::MustQuerySupportFormat;
using tolmar_test::ScratchDir;

std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

struct Written {
  std::optional<ReadbackReply> reply;
  bool closed_without_reply = false;
};

// Runs the writer on a batch of one and reports how its reply channel ended. The sender the caller
// put in the entry is only a filler and is replaced here, since this function must hold the
// matching receiver.
Written write_one(FinishedReadback entry, const std::filesystem::path& dir) {
  auto [sender, receiver] = tavik_foundation::channel<ReadbackReply>();
  std::visit([&](auto& e) { e.reply = std::move(sender); }, entry);
  std::vector<FinishedReadback> batch;
  batch.push_back(std::move(entry));
  run(std::move(batch), dir);
  Written written;
  // try_recv does not wait, so the reply must already be in the channel when run returns.
  auto got = receiver.try_recv();
  if (got) written.reply = std::move(*got);
  // Disconnected means the sender was destroyed without sending. An empty channel whose sender
  // still exists gives a different error and leaves the flag false.
  written.closed_without_reply = !got && got.error() == tavik_foundation::RecvError::Disconnected;
  return written;
}

FinishedTextureReadback texture(TextureFormat format, std::uint32_t width, std::uint32_t height,
                                std::vector<std::byte> bytes, TextureOutput output, std::string name = "tex") {
  const std::uint32_t bpp = format.block_size_in_bytes();
  // The pitch is the padded row size, not width times texel size: two RGBA8 texels fill 8 bytes,
  // but the row takes 256.
  const auto pitch = static_cast<std::uint32_t>(format.aligned_row_pitch(width));
  return FinishedTextureReadback{std::move(name),
                                 std::move(bytes),
                                 width,
                                 height,
                                 1,
                                 format,
                                 bpp,
                                 pitch,
                                 output,
                                 tavik_foundation::channel<ReadbackReply>().sender};
}

// A 2x2 RGBA8 texture as the GPU copy lays it out: 256-byte rows, last row unpadded.
std::vector<std::byte> rgba_2x2(std::array<std::array<int, 4>, 4> texels, std::size_t extra = 0) {
  std::vector<std::byte> bytes(256 + 8 + extra, std::byte{0});
  for (int i = 0; i < 4; ++i) {
    // Texels are numbered row by row, so texel 3 is the second one in the second row and starts at
    // 256 + 4 = 260.
    const std::size_t at = (i / 2) * 256 + (i % 2) * 4;
    for (int c = 0; c < 4; ++c) bytes[at + c] = static_cast<std::byte>(texels[i][c]);
  }
  return bytes;
}

TEST(ReadbackWriterTest, BinFilesKeepTheCopyLayout) {
  ScratchDir dir;
  struct Case {
    std::size_t bytes;  // one mip, or a second 1x1 level starting at byte 512
  };
  for (const Case c : {Case{264}, Case{516}}) {
    // The second case adds 252 zero bytes to the 264 of the first level, giving 512 + 4 = 516. The
    // file must keep them all, although the reply still describes a 2x2 texture.
    auto bytes = rgba_2x2({{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}}, c.bytes - 264);
    const Written w = write_one(texture(TextureFormat::R8g8b8a8Unorm, 2, 2, bytes, TextureOutput::Bin), dir.path());
    ASSERT_TRUE(w.reply.has_value());
    const auto& result = std::get<TextureReadbackResult>(*w.reply);
    EXPECT_EQ(result.size_in_bytes, c.bytes);
    EXPECT_EQ(result.texture_info.row_pitch_bytes, 256u);
    EXPECT_EQ(result.texture_info.format, "R8g8b8a8Unorm");
    EXPECT_EQ(result.output_file, (dir.path() / "tex.bin").string());
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "tex.bin"), c.bytes);
    EXPECT_EQ(
        result.to_json().dump(),
        fmt::format(R"({{"resource_name":"tex","size_in_bytes":{},"texture_info":{{"width":2,"height":2,"depth":1,)"
                    R"("format":"R8g8b8a8Unorm","bytes_per_pixel":4,"row_pitch_bytes":256}},"output_file":"{}"}})",
                    c.bytes, (dir.path() / "tex.bin").string()));
  }
}

TEST(ReadbackWriterTest, BuffersAreNamedSafelyAndMayBeEmpty) {
  ScratchDir dir;
  Written w = write_one(
      FinishedBufferReadback{
          "gbuffer/normals: final", bytes_of({0, 7, 0, 9}), {tavik_foundation::channel<ReadbackReply>().sender}},
      dir.path());
  ASSERT_TRUE(w.reply.has_value());
  const auto& result = std::get<BufferReadbackResult>(*w.reply);
  // The slash, the colon and the space each become one underscore, so a colon followed by a space
  // leaves two.
  EXPECT_EQ(result.raw_file, (dir.path() / "gbuffer_normals__final.bin").string());
  EXPECT_EQ(result.size_in_bytes, 4u);
  struct stat info{};
  ASSERT_EQ(::stat(result.raw_file.c_str(), &info), 0);
  // The mask keeps the permission bits: only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An empty buffer is not an error: it still gets a reply and a file of zero bytes.
  w = write_one(FinishedBufferReadback{"empty", {}, {tavik_foundation::channel<ReadbackReply>().sender}}, dir.path());
  ASSERT_TRUE(w.reply.has_value());
  EXPECT_EQ(std::get<BufferReadbackResult>(*w.reply).size_in_bytes, 0u);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty.bin"), 0u);

  // Replacement goes byte by byte for a set of special characters. The control byte 0x01 and the
  // two bytes of a UTF-8 letter are outside that set and pass through.
  EXPECT_EQ(sanitize_readback_file_name("a\"b*c<d>e?f\\g|h\x01\xc3\xa9"), "a_b_c_d_e_f_g_h\x01\xc3\xa9");
}

TEST(ReadbackWriterTest, NeverWritesThroughALink) {
  ScratchDir dir;
  ScratchDir elsewhere;
  const auto victim = elsewhere.path() / "victim";
  {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // writer runs.
    std::ofstream(victim) << "keep";
  }
  // The link has the exact name the writer derives from the resource name, so opening that path
  // carelessly would overwrite the target.
  std::filesystem::create_symlink(victim, dir.path() / "planted.bin");
  const Written w = write_one(
      FinishedBufferReadback{"planted", bytes_of({1, 2, 3}), {tavik_foundation::channel<ReadbackReply>().sender}},
      dir.path());
  EXPECT_TRUE(w.closed_without_reply);
  std::ifstream in(victim);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

TEST(ReadbackWriterTest, PngPixelsAreEncodedPerFormat) {
  ScratchDir dir;
  struct Case {
    TextureFormat format;
    std::array<unsigned, 4> expected;
  };
  // The same bytes give different pixels per format. Srgb data is already encoded and passes
  // unchanged. Unorm data is taken as linear and gets the sRGB curve, so 128/255 = 0.502 becomes
  // 0.737, or 188. In the B8g8r8a8 case the first byte is blue, so red and blue swap places.
  for (const Case& c : {Case{TextureFormat::R8g8b8a8UnormSrgb, {255, 128, 0, 255}},
                        Case{TextureFormat::R8g8b8a8Unorm, {255, 188, 0, 255}},
                        Case{TextureFormat::B8g8r8a8Unorm, {0, 188, 255, 255}}}) {
    // The alpha bytes 7 and 0 differ from 255 on purpose: the PNG must come out opaque whatever
    // alpha the source holds.
    auto bytes = rgba_2x2({{{255, 128, 0, 7}, {0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}}});
    const Written w = write_one(texture(c.format, 2, 2, bytes, TextureOutput::Png, "img"), dir.path());
    ASSERT_TRUE(w.reply.has_value());
    unsigned width = 0, height = 0;
    const auto pixels = tolmar_test::read_png(dir.path() / "img.png", width, height);
    ASSERT_EQ(pixels.size(), 4u);
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(pixels[0], c.expected) << c.format.name();
    EXPECT_EQ(pixels[1], (std::array<unsigned, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixels[2], (std::array<unsigned, 4>{255, 255, 255, 255}));
  }
  // Bytes that end inside the second row: that row stays transparent black.
  auto short_bytes = rgba_2x2({{{10, 20, 30, 0}, {0, 0, 0, 0}, {9, 9, 9, 9}, {9, 9, 9, 9}}});
  // This leaves 2 of the 8 bytes the second row needs, not even one whole texel, and the write
  // must still succeed.
  short_bytes.resize(256 + 2);
  ASSERT_TRUE(
      write_one(texture(TextureFormat::R8g8b8a8UnormSrgb, 2, 2, short_bytes, TextureOutput::Png, "short"), dir.path())
          .reply);
  unsigned width = 0, height = 0;
  const auto pixels = tolmar_test::read_png(dir.path() / "short.png", width, height);
  ASSERT_EQ(pixels.size(), 4u);
  EXPECT_EQ(pixels[0], (std::array<unsigned, 4>{10, 20, 30, 255}));
  // Alpha 0 marks the missing row, as texels that were present get alpha 255.
  EXPECT_EQ(pixels[2], (std::array<unsigned, 4>{0, 0, 0, 0}));
}

TEST(ReadbackWriterTest, ExrIsAcceptedByExrheader) {
  ScratchDir dir;
  std::vector<std::byte> bytes(256 * 2 + 16 * 3);
  const float values[3][4] = {{0.25f, 0.5f, 2.0f, 1.0f}, {1, 1, 1, 1}, {-1, 0, 0, 0}};
  // At width 1 a row is a single texel of four floats, 16 bytes, placed at the start of each
  // 256-byte row.
  for (int y = 0; y < 3; ++y) std::memcpy(bytes.data() + 256 * y, values[y], 16);
  const auto format = TextureFormat::must_query_support(MustQuerySupportFormat::R32g32b32a32Sfloat);
  const Written w = write_one(texture(format, 1, 3, bytes, TextureOutput::Exr, "hdr"), dir.path());
  ASSERT_TRUE(w.reply.has_value());
  EXPECT_EQ(std::get<TextureReadbackResult>(*w.reply).texture_info.format, "MustQuerySupport(R32g32b32a32Sfloat)");
  // The file is judged by OpenEXR's own exrheader tool, which must be available where the test
  // runs. Only the header is checked, not the pixel values.
  const auto header = tolmar_test::run("exrheader " + (dir.path() / "hdr.exr").string());
  EXPECT_EQ(header.status, 0) << header.output;
  EXPECT_NE(header.output.find("rgb main layer"), std::string::npos) << header.output;
  EXPECT_NE(header.output.find("zip, multi-scanline blocks"), std::string::npos) << header.output;
  for (const char* channel : {"R, 32-bit floating-point", "G, 32-bit floating-point", "B, 32-bit floating-point"}) {
    EXPECT_NE(header.output.find(channel), std::string::npos) << header.output;
  }
  // The window corners are inclusive, so (0 0) to (0 2) means one column and three rows.
  EXPECT_NE(header.output.find("(0 0) - (0 2)"), std::string::npos) << header.output;
}

TEST(ReadbackWriterTest, UnconvertibleImagesGetTheirOwnRefusal) {
  ScratchDir dir;
  for (TextureOutput output : {TextureOutput::Png, TextureOutput::Exr}) {
    const Written w = write_one(
        texture(TextureFormat::D32FloatS8x24Uint, 2, 2, std::vector<std::byte>(528), output, "ds"), dir.path());
    ASSERT_TRUE(w.reply.has_value());
    // A format that cannot be converted is answered with a message naming the resource, the format
    // and the target, unlike the link case, where the channel just closes.
    EXPECT_EQ(std::get<ReadbackRefusal>(*w.reply).message,
              fmt::format("Readback for 'ds' failed: format D32FloatS8x24Uint cannot be written as {}",
                          output == TextureOutput::Png ? "PNG" : "EXR"));
  }
  // A refusal must not leave a partial or empty file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // The same format is accepted as Bin, since raw output needs no conversion to colour.
  const Written bin =
      write_one(texture(TextureFormat::D32FloatS8x24Uint, 2, 2, std::vector<std::byte>(264), TextureOutput::Bin, "ds"),
                dir.path());
  ASSERT_TRUE(bin.reply.has_value());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ds.bin"));
}

TEST(ReadbackWriterTest, TexelConversions) {
  // Dereferences the optional, so it is only for formats that have a conversion. Byte lists are
  // little-endian: 0x00, 0x3c is the half float 0x3c00, which is 1.0.
  const auto rgb = [](TextureFormat format, std::vector<std::byte> bytes) { return *texel_rgb(format, bytes.data()); };
  // Half floats: 1.0, -2.0, the smallest subnormal (2^-24).
  EXPECT_EQ(rgb(TextureFormat::R16g16b16a16Sfloat, bytes_of({0x00, 0x3c, 0x00, 0xc0, 0x01, 0x00, 0, 0})),
            (std::array<float, 3>{1.0f, -2.0f, std::ldexp(1.0f, -24)}));
  // 0x7c00 has all exponent bits set and a zero mantissa, which is infinity in half precision.
  EXPECT_TRUE(std::isinf(rgb(TextureFormat::R16Sfloat, bytes_of({0x00, 0x7c}))[0]));
  // R10G10B10A2: 1023, 0, 512.
  EXPECT_EQ(rgb(TextureFormat::R10g10b10a2Unorm, bytes_of({0xff, 0x03, 0x00, 0x20})),
            (std::array<float, 3>{1.0f, 0.0f, 512.0f / 1023.0f}));
  // R16G16 snorm: 32767 and -32767 map to 1 and 0.
  EXPECT_EQ(rgb(TextureFormat::R16g16Snorm, bytes_of({0xff, 0x7f, 0x01, 0x80})),
            (std::array<float, 3>{1.0f, 0.0f, 0.5f}));
  // R11G11B10: red 1.0 (exponent 15), green 2.0 (exponent 16), blue infinity.
  const std::uint32_t packed = (15u << 6) | (16u << 17) | (31u << 27);
  // Red and green have 6 mantissa bits and blue has 5, so the exponents start at bits 6, 17 and
  // 27. With a bias of 15, exponent 16 gives 2.0, and 31 with a zero mantissa gives infinity.
  std::vector<std::byte> word(4);
  std::memcpy(word.data(), &packed, 4);
  const auto ufloat = rgb(TextureFormat::R11g11b10Ufloat, word);
  EXPECT_EQ(ufloat[0], 1.0f);
  EXPECT_EQ(ufloat[1], 2.0f);
  EXPECT_TRUE(std::isinf(ufloat[2]));
  // 0x80000000 is the lowest signed value, yet it must give 0.5, not the 0 that -32767 gives in
  // the snorm case.
  EXPECT_EQ(rgb(TextureFormat::R32Sint, bytes_of({0, 0, 0, 0x80}))[0], 0.5f);
  // Nv12 keeps brightness and colour in separate planes, so one texel address cannot yield RGB and
  // the result is empty.
  EXPECT_FALSE(texel_rgb(TextureFormat::Nv12, word.data()).has_value());
}

}  // namespace
