/*
 * Checks the recorder's file output without a GPU, from the texture format an image type asks for
 * to the bytes on disk. The tests build packed pixel buffers by hand, pass them with a texture
 * description to `DefaultExportType` or straight to the EXR and AVIF writers, and read the results
 * back with Pillow, `exrheader` and `avifdec`. Refusals are checked as closely as successes, often
 * together with the rule that no file may remain. Tests that write use their own `TempDir`, so
 * they can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_recorder/av1.hpp"
#include "tavik_recorder/export_type.hpp"
#include "tavik_recorder/exr.hpp"
#include "tavik_recorder/image_format.hpp"
#include "texture_bytes.hpp"

namespace tavik_recorder {
namespace {

namespace api = tavik_render_backend_api;
using tavik_color_space::ColorModel;
using tavik_color_space::SceneColorSpace;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;

const ColorSpace kAcesCg = tavik_color_space::kAcesCg;

// The debug text also ends up in error messages, such as the recorder's refusal of a wrong texture
// format, so a change here changes those too. The extension carries no leading dot.
TEST(ImageFormat, DebugTextsAndExtensions) {
  struct Case {
    ImageFormat format;
    std::string debug;
    std::string_view extension;
  };
  const Case cases[] = {
      {ImageFormat::png(), "Png", "png"},
      {ImageFormat::exr(kAcesCg), "Exr(SceneReferred(AcesCg))", "exr"},
      {ImageFormat::avif(DisplayColorSpace::Hdr10), "Avif(Hdr10)", "avif"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.format.debug_text(), c.debug);
    EXPECT_EQ(c.format.extension(), c.extension);
  }
}

// PNG and AVIF ask for one fixed format whatever the source is. EXR follows the kind of number in
// the source: integers, signed or not, become 32-bit unsigned, while float and normalised data
// becomes half float. Sources without plain colour channels of at least a byte are refused.
TEST(ImageFormat, RequiredTextureFormats) {
  using F = TextureFormat;
  const ImageFormat exr = ImageFormat::exr(kAcesCg);
  struct Case {
    ImageFormat image;
    TextureFormat source;
    std::optional<TextureFormat> required;  // empty: refused
    // Part of the expected message, compared only for rows without a `required` format.
    std::string error_part;
  };
  const Case cases[] = {
      {ImageFormat::png(), F::R32g32b32a32Uint, F::R8g8b8a8Unorm, ""},
      {ImageFormat::avif(DisplayColorSpace::Srgb), F::R8Unorm, F::R16g16b16a16Uint, ""},
      {exr, F::R16g16b16a16Sfloat, F::R16g16b16a16Sfloat, ""},
      {exr, F::R8g8b8a8UnormSrgb, F::R16g16b16a16Sfloat, ""},
      {exr, F::R11g11b10Ufloat, F::R16g16b16a16Sfloat, ""},
      {exr, F::must_query_support(api::MustQuerySupportFormat::R32Sfloat), F::R16g16b16a16Sfloat, ""},
      {exr, F::compressed(api::CompressedFormat::Bc7RgbaSrgb), F::R16g16b16a16Sfloat, ""},
      {exr, F::R8Uint, F::R32g32b32a32Uint, ""},
      {exr, F::R32Sint, F::R32g32b32a32Uint, ""},
      {exr, F::R16g16b16a16Uint, F::R32g32b32a32Uint, ""},
      // Normalised 10-bit data is exported like the other normalised formats.
      {exr, F::R10g10b10a2Unorm, F::R16g16b16a16Sfloat, ""},
      {exr, F::B4g4r4a4Unorm, std::nullopt, "less than one byte per channel"},
      {exr, F::D32Float, std::nullopt, "Depth textures cannot be exported as EXR"},
      {exr, F::D32FloatS8x24Uint, std::nullopt, "Depth textures cannot be exported as EXR"},
      {exr, F::super_compressed(api::SuperCompressedFormat::Uastc4x4), std::nullopt,
       "Super compressed textures do not have channels"},
      {exr, F::Nv12, std::nullopt, "NV12 is planar; query its planes individually"},
  };
  for (const Case& c : cases) {
    // The rows share the same assertions, so the trace is what tells which row failed.
    SCOPED_TRACE(fmt::format("{} from {}", c.image.debug_text(), c.source));
    const auto required = c.image.required_texture_format(c.source);
    if (c.required) {
      // Must be fatal, because the next line dereferences the result. It ends the whole test, so
      // later rows are not reached.
      ASSERT_TRUE(required.has_value()) << required.error();
      EXPECT_EQ(*required, *c.required);
    } else {
      ASSERT_FALSE(required.has_value());
      EXPECT_NE(required.error().find(c.error_part), std::string::npos) << required.error();
    }
  }
}

// Extends the choice of texture format with colour space, colour model and look, which have to
// agree before a frame can be encoded.
TEST(ImageFormat, RequiredTextureDataFormats) {
  const ColorSpace srgb = ColorSpace::display_referred(DisplayColorSpace::Srgb);
  const ColorSpace p3 = ColorSpace::display_referred(DisplayColorSpace::DisplayP3);
  const ColorSpace hdr10 = ColorSpace::display_referred(DisplayColorSpace::Hdr10);
  const ColorSpace acescct = ColorSpace::scene_referred(SceneColorSpace::AcesCct);
  struct Case {
    ImageFormat image;
    ColorSpace wanted;
    TextureDataFormat required;
  };
  // Passed in and expected back unchanged in every row, which shows that the image format does not
  // alter it.
  const auto lmt = tavik_color_space_api::LmtVariant::Sony;
  // PNG turns any wanted space into sRGB here, while EXR keeps the wanted AcesCct although the
  // image was made with AcesCg. AVIF keeps a display space, so Display P3 wins over the image's
  // own sRGB, but falls back to HDR10 for a scene-referred one. AVIF is also the one that needs
  // YCbCr.
  const Case cases[] = {
      {ImageFormat::png(), acescct, {TextureFormat::R8g8b8a8Unorm, srgb, ColorModel::Rgb, lmt}},
      {ImageFormat::exr(kAcesCg), acescct, {TextureFormat::R16g16b16a16Sfloat, acescct, ColorModel::Rgb, lmt}},
      {ImageFormat::avif(DisplayColorSpace::Srgb), p3, {TextureFormat::R16g16b16a16Uint, p3, ColorModel::YCbCr, lmt}},
      {ImageFormat::avif(DisplayColorSpace::Srgb),
       acescct,
       {TextureFormat::R16g16b16a16Uint, hdr10, ColorModel::YCbCr, lmt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image.debug_text());
    const auto required =
        c.image.required_texture_data_format({TextureFormat::R16g16b16a16Sfloat, c.wanted, ColorModel::Rgb, lmt});
    ASSERT_TRUE(required.has_value()) << required.error();
    EXPECT_TRUE(required->eq(c.required));
  }
  // When the source format itself cannot be exported, the error is passed on and no data format
  // comes back.
  EXPECT_FALSE(ImageFormat::exr(kAcesCg)
                   .required_texture_data_format({TextureFormat::D32Float, kAcesCg, ColorModel::Rgb, std::nullopt})
                   .has_value());
}

// The extension has to be appended. Replacing it, as `std::filesystem::path::replace_extension`
// does, would turn "shot.v2" into "shot.png" and let different versions overwrite each other.
TEST(DefaultExportType, PathKeepsDotsOfTheStem) {
  const std::filesystem::path dir = "/images";
  EXPECT_EQ(DefaultExportType{"shot.v2"}.path(dir, ImageFormat::png()), "/images/shot.v2.png");
  EXPECT_EQ(DefaultExportType{"ColorGradingExport-ACEScg"}.path(dir, ImageFormat::exr(kAcesCg)),
            "/images/ColorGradingExport-ACEScg.exr");
  EXPECT_EQ(DefaultExportType{"frame"}.debug_text(), "DefaultExportType { value: \"frame\" }");
}

// Sets just the three fields these tests vary and leaves the others at their defaults. The
// description never reaches a device here.
api::TextureCreateDesc frame_desc(TextureFormat format, std::uint32_t width, std::uint32_t height) {
  api::TextureCreateDesc desc;
  desc.format = format;
  desc.width = width;
  desc.height = height;
  return desc;
}

// Copies the values in the host's byte order, so `T` must be trivially copyable. The size is
// counted in bytes: 16 values of `std::uint16_t` give 32.
template <typename T>
std::vector<std::byte> as_bytes(const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// PNG is lossless, so the pixels can be compared exactly. The test also covers the creation of
// missing folders and the overwriting of an existing file.
TEST(DefaultExportType, PngHasExactPixelsAndIsReplaced) {
  TempDir dir("tavik-recorder");
  // Neither level exists yet, so the save has to create both.
  const std::filesystem::path out = dir.path() / "nested" / "images";
  const DefaultExportType stem{"frame.1"};
  std::vector<std::uint8_t> rgba;
  // Texel i is (i * 40, 255 - i, 7, 99), so texel 3 is (120, 252, 7). The largest red is 5 * 40 =
  // 200, which still fits a byte. The alpha of 99 must not show up in the file.
  for (int i = 0; i < 3 * 2; ++i) rgba.insert(rgba.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i), 7, 99});
  const auto desc = frame_desc(TextureFormat::R8g8b8a8Unorm, 3, 2);
  // A frame of the same size filled with ones. If the second save were ignored, these values would
  // be read back.
  ASSERT_TRUE(stem.save(out, as_bytes(std::vector<std::uint8_t>(rgba.size(), 1)), ImageFormat::png(), desc));
  ASSERT_TRUE(stem.save(out, as_bytes(rgba), ImageFormat::png(), desc));  // the second write replaces the first
  const auto read = run_process({"/usr/bin/python3", "-c",
                                 "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                 "print(im.mode, im.size[0], im.size[1], list(im.getdata()))",
                                 (out / "frame.1.png").string()});
  ASSERT_TRUE(read.succeeded()) << read.start_error << read.standard_error;
  EXPECT_EQ(read.standard_output,
            "RGB 3 2 [(0, 255, 7), (40, 254, 7), (80, 253, 7), (120, 252, 7), (160, 251, 7), (200, 250, 7)]\n");
}

TEST(DefaultExportType, ErrorsNameTheFile) {
  TempDir dir("tavik-recorder");
  // The stream is a temporary, so the file is closed at the end of this statement, before the save
  // tries to use its path as a folder.
  std::ofstream(dir.path() / "taken") << "a file where the folder should be";
  const auto saved = DefaultExportType{"x"}.save(dir.path() / "taken", as_bytes(std::vector<std::uint8_t>(4)),
                                                 ImageFormat::png(), frame_desc(TextureFormat::R8g8b8a8Unorm, 1, 1));
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().report().find((dir.path() / "taken").string()), std::string::npos) << saved.error().report();

  // Four bytes are one RGBA8 texel, while a 2 x 2 frame needs 16.
  const auto short_frame =
      DefaultExportType{"y"}.save(dir.path(), as_bytes(std::vector<std::uint8_t>(4)), ImageFormat::png(),
                                  frame_desc(TextureFormat::R8g8b8a8Unorm, 2, 2));
  ASSERT_FALSE(short_frame.has_value());
  EXPECT_NE(short_frame.error().message().find("Failed to write image to `"), std::string::npos);

  const auto wrong_format =
      DefaultExportType{"z"}.save(dir.path(), as_bytes(std::vector<std::uint16_t>(16)), ImageFormat::png(),
                                  frame_desc(TextureFormat::R16g16b16a16Uint, 2, 1));
  ASSERT_FALSE(wrong_format.has_value());
  EXPECT_NE(wrong_format.error().report().find("PNG frames are R8g8b8a8Unorm"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "z.png"));
}

// A stem is a file name: one that climbs out of or names the output folder
// is refused before anything is created or written.
TEST(DefaultExportType, StemsThatAreNotPlainFileNamesAreRefused) {
  TempDir dir("tavik-recorder");
  // Not created here, so a refusal that comes first leaves the temporary folder empty. From this
  // depth "../x" would land in `out` and "../../x" in the temporary folder itself, where the check
  // at the end would see them.
  const std::filesystem::path out = dir.path() / "out" / "images";
  // The last stem gives its length explicitly. Built from the literal alone it would stop at the
  // NUL and become the valid name "x".
  const std::string stems[] = {"../x", "../../x", "sub/x", "/tmp/x", "..", ".", "", std::string("x\0y", 3)};
  for (const std::string& stem : stems) {
    const auto saved = DefaultExportType{stem}.save(out, as_bytes(std::vector<std::uint8_t>(4)), ImageFormat::png(),
                                                    frame_desc(TextureFormat::R8g8b8a8Unorm, 1, 1));
    ASSERT_FALSE(saved.has_value()) << stem;
    EXPECT_NE(saved.error().message().find("is not a plain file name"), std::string::npos) << saved.error().message();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing may be written, inside or outside the folder";
}

// exrheader's description of a file.
std::string exr_header(const std::filesystem::path& path) {
  const auto result = run_process({"exrheader", path.string()});
  // Not fatal, since the function returns a value. If the tool fails, the text searches of the
  // caller fail as well.
  EXPECT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  return result.standard_output;
}

// Both sample types the writer accepts here go in with four channels and must come out as a layer
// of R, G and B.
TEST(ExrWriter, HalfAndUintLayersHoldOnlyRgb) {
  TempDir dir("tavik-recorder");
  struct Case {
    TextureFormat format;
    std::vector<std::byte> pixels;
    std::string sample_type;
  };
  // A 5 x 3 frame with four channels takes 4 * 5 * 3 = 60 samples in either type.
  const Case cases[] = {
      {TextureFormat::R16g16b16a16Sfloat, as_bytes(std::vector<std::uint16_t>(4 * 5 * 3, 0x3c00)),
       "16-bit floating-point"},
      {TextureFormat::R32g32b32a32Uint, as_bytes(std::vector<std::uint32_t>(4 * 5 * 3, 7)), "32-bit unsigned integer"},
  };
  for (const Case& c : cases) {
    const auto path = dir.path() / fmt::format("{}.exr", c.format.name());
    ASSERT_TRUE(exr::write_exr(c.pixels, frame_desc(c.format, 5, 3), path).has_value());
    const std::string header = exr_header(path);
    EXPECT_NE(header.find("name (type string): \"rgb main layer\""), std::string::npos) << header;
    for (const char* channel : {"R", "G", "B"}) {
      EXPECT_NE(header.find(fmt::format("{}, {}", channel, c.sample_type)), std::string::npos) << header;
    }
    EXPECT_EQ(header.find("A, "), std::string::npos) << header;
    EXPECT_NE(header.find("zip, multi-scanline blocks"), std::string::npos) << header;
    // The window names its last pixel inclusively, so 5 x 3 ends at (4 2).
    EXPECT_NE(header.find("(0 0) - (4 2)"), std::string::npos) << header;
  }
}

TEST(ExrWriter, RefusesUnconvertedFormatsAndLeavesNoFile) {
  TempDir dir("tavik-recorder");
  const auto path = dir.path() / "x.exr";
  // Sixteen bytes are exactly 2 x 2 RGBA8 texels, so the format is the only thing wrong.
  const auto refused =
      exr::write_exr(as_bytes(std::vector<std::uint8_t>(16)), frame_desc(TextureFormat::R8g8b8a8Unorm, 2, 2), path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Could not export texture, unsupported format: R8g8b8a8Unorm, This should have been prevented by a prior "
            "conversion pass.");
  // The reverse case: the format is accepted, but 8 bytes are far short of the 32 that 2 x 2
  // half-float texels need.
  EXPECT_FALSE(
      exr::write_exr(as_bytes(std::vector<std::uint16_t>(4)), frame_desc(TextureFormat::R16g16b16a16Sfloat, 2, 2), path)
          .has_value());
  // Both attempts used this path, so one check covers them.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// 10-bit planes with a gradient, followed by a fourth quarter of `filler`.
std::vector<std::uint16_t> ycbcr_planes(std::uint32_t width, std::uint32_t height, std::uint16_t filler) {
  const std::size_t n = std::size_t{width} * height;
  // Holds four planes one after another, all set to `filler`. The loop overwrites the first three
  // and leaves the fourth as it is.
  std::vector<std::uint16_t> samples(4 * n, filler);
  for (std::size_t i = 0; i < n; ++i) {
    // Rises from 200 and stays below 800: for 24 x 16, n is 384 and the last sample is 200 + 383 *
    // 600 / 384 = 798. The other planes stay within 512 to 572 and 464 to 512, so everything fits
    // in 10 bits.
    samples[i] = static_cast<std::uint16_t>(200 + (i * 600) / n);
    samples[n + i] = static_cast<std::uint16_t>(512 + (i % 7) * 10);
    samples[2 * n + i] = static_cast<std::uint16_t>(512 - (i % 5) * 12);
  }
  return samples;
}

std::vector<char> file_bytes(const std::filesystem::path& path) {
  // A file that cannot be opened gives an empty vector, and two such results compare equal.
  // Callers must first make sure that the files were written.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The value avifdec --info prints after " * <field>" and its colon.
std::string avifdec_field(const std::string& info, const std::string& field) {
  // The leading " * " ties the match to the start of an entry, so the same word inside a value is
  // not found.
  const std::size_t at = info.find(" * " + field);
  // A readable marker makes the comparison fail with a clear message, where searching on from
  // `npos` would not find the field's colon.
  if (at == std::string::npos) return "<missing>";
  // Searched from the field onwards, which skips the spaces that align the column.
  const std::size_t colon = info.find(':', at);
  const std::size_t end = info.find('\n', colon);
  // Skips the colon and one space. For " * Bit Depth      : 10" this leaves "10", without the line
  // end.
  return info.substr(colon + 2, end - colon - 2);
}

// Reads the colour description back with a separate decoder, so a code written wrongly cannot be
// hidden by the same mistake in the reader.
TEST(AvifWriter, ColourCodesDepthAndRangeAsAvifdecReadsThem) {
  TempDir dir("tavik-recorder");
  struct Case {
    DisplayColorSpace space;
    // Colour primaries, transfer characteristics and matrix coefficients, in that order, separated
    // by slashes.
    std::string cicp;
  };
  const Case cases[] = {
      {DisplayColorSpace::Srgb, "1/13/1"},
      {DisplayColorSpace::DisplayP3, "12/13/1"},
      {DisplayColorSpace::Hdr10, "9/16/9"},
  };
  const auto desc = frame_desc(TextureFormat::R16g16b16a16Uint, 24, 16);
  for (const Case& c : cases) {
    const auto path = dir.path() / fmt::format("{}.avif", tavik_color_space::debug_name(c.space));
    ASSERT_TRUE(av1::encode_avif(as_bytes(ycbcr_planes(24, 16, 0)), desc, c.space, path).has_value());
    const auto info = run_process({"avifdec", "--info", path.string()});
    ASSERT_TRUE(info.succeeded()) << info.start_error << info.standard_error;
    const std::string& text = info.standard_output;
    // Splits at the first and the last slash. In "12/13/1" they are at 2 and 5, so the middle part
    // starts at 3 and is 5 - 2 - 1 = 2 characters long: "13".
    const std::string codes[3] = {c.cicp.substr(0, c.cicp.find('/')),
                                  c.cicp.substr(c.cicp.find('/') + 1, c.cicp.rfind('/') - c.cicp.find('/') - 1),
                                  c.cicp.substr(c.cicp.rfind('/') + 1)};
    const std::pair<const char*, std::string> fields[] = {
        {"Resolution", "24x16"},      {"Bit Depth", "10"},
        {"Format", "YUV444"},         {"Range", "Full"},
        {"Alpha", "Absent"},          {"Color Primaries", codes[0]},
        {"Transfer Char.", codes[1]}, {"Matrix Coeffs.", codes[2]},
    };
    for (const auto& [field, value] : fields) EXPECT_EQ(avifdec_field(text, field), value) << text;
  }
}

// Input has the size of four planes, but an image without alpha uses three. The fourth must
// neither change the file nor be needed to decode it.
TEST(AvifWriter, DecodedPlanesMatchAndTheFourthQuarterIsIgnored) {
  TempDir dir("tavik-recorder");
  constexpr std::uint32_t kW = 24, kH = 16;
  const auto desc = frame_desc(TextureFormat::R16g16b16a16Uint, kW, kH);
  const auto planes = ycbcr_planes(kW, kH, 0);
  ASSERT_TRUE(av1::encode_avif(as_bytes(planes), desc, DisplayColorSpace::Srgb, dir.path() / "a.avif"));
  // Same three planes as the first file, with the fourth set to 1023 where the first has 0.
  ASSERT_TRUE(
      av1::encode_avif(as_bytes(ycbcr_planes(kW, kH, 1023)), desc, DisplayColorSpace::Srgb, dir.path() / "b.avif"));
  // Equal bytes show that the fourth plane had no influence. This also relies on the encoder
  // giving the same output for the same planes.
  EXPECT_EQ(file_bytes(dir.path() / "a.avif"), file_bytes(dir.path() / "b.avif"));

  // The decoder's raw planes (y4m), compared with what went in.
  const auto decoded = run_process({"avifdec", (dir.path() / "a.avif").string(), (dir.path() / "a.y4m").string()});
  ASSERT_TRUE(decoded.succeeded()) << decoded.start_error << decoded.standard_error;
  const std::vector<char> y4m = file_bytes(dir.path() / "a.y4m");
  const std::string text(y4m.begin(), y4m.end());
  // A y4m file is a text header followed by this marker and the raw samples, so everything before
  // the marker is the stream's description.
  const std::size_t frame = text.find("FRAME\n");
  ASSERT_NE(frame, std::string::npos);
  // The header must announce 4:4:4 at 10 bits; otherwise the plane sizes and the two-byte samples
  // assumed below would be wrong.
  EXPECT_NE(text.substr(0, frame).find("C444p10"), std::string::npos) << text.substr(0, frame);
  const std::size_t n = kW * kH;
  // Six is the length of the marker with its line end. Three planes of 384 two-byte samples add
  // 2304 bytes, and the copy below would read past the end of a shorter file.
  ASSERT_GE(y4m.size(), frame + 6 + 3 * n * 2);
  std::vector<std::uint16_t> samples(3 * n);
  // Copied and not cast, because the samples may start at an odd offset. They are read in the
  // host's byte order.
  std::memcpy(samples.data(), y4m.data() + frame + 6, samples.size() * 2);
  // The tolerance of 12 allows for compression loss. Just the first three planes of `planes` take
  // part.
  for (std::size_t i = 0; i < 3 * n; ++i) EXPECT_NEAR(samples[i], planes[i], 12) << "sample " << i;
}

// A disk that fills up half-way (here a file-size limit of 100 bytes) fails
// the write, and the cut-off file is removed.
TEST(AvifWriterDeathTest, AFailedWriteLeavesNoFile) {
  TempDir dir("tavik-recorder");
  const auto path = dir.path() / "cut.avif";
  const auto desc = frame_desc(TextureFormat::R16g16b16a16Uint, 24, 16);
  const auto planes = as_bytes(ycbcr_planes(24, 16, 0));
  // Runs in the child process that `EXPECT_EXIT` starts, so the signal setting and the size limit
  // do not reach the other tests. Each exit code from 2 to 5 names the step that went wrong.
  // `std::_Exit` skips destructors, so the child does not delete the temporary folder its parent
  // still owns.
  const auto write_under_a_size_limit = [&] {
    // By default this signal kills a process that writes past the limit. Ignored, it lets the
    // write fail with an error, which is the path under test.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    const auto written = av1::encode_avif(planes, desc, DisplayColorSpace::Srgb, path);
    if (written.has_value()) std::_Exit(3);
    if (written.error().report().find("Writing AVIF failed.") == std::string::npos) std::_Exit(4);
    // The last condition: even with the right error, a leftover file gives 5.
    std::_Exit(std::filesystem::exists(path) ? 5 : 0);
  };
  EXPECT_EXIT(write_under_a_size_limit(), ::testing::ExitedWithCode(0), "");
}

TEST(AvifWriter, RefusesFramesThatAreNotPlanes) {
  TempDir dir("tavik-recorder");
  // 128 bytes are what four 4 x 4 planes of 16-bit samples take, so it is the format that does not
  // fit.
  EXPECT_FALSE(av1::encode_avif(as_bytes(std::vector<std::uint16_t>(64)),
                                frame_desc(TextureFormat::R8g8b8a8Unorm, 4, 4), DisplayColorSpace::Srgb,
                                dir.path() / "a.avif"));
  // Here the format is right, but 8 samples cannot fill planes that need 64.
  EXPECT_FALSE(av1::encode_avif(as_bytes(std::vector<std::uint16_t>(8)),
                                frame_desc(TextureFormat::R16g16b16a16Uint, 4, 4), DisplayColorSpace::Srgb,
                                dir.path() / "b.avif"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(TextureBytes, PaddingAndAlphaAreRemoved) {
  const auto desc = frame_desc(TextureFormat::R8g8b8a8Unorm, 3, 2);  // 12-byte rows at a 256-byte pitch
  // The last row ends without padding, so the buffer is one full pitch plus 12 bytes. The filler
  // 0xEE would show up in the packed result if padding were copied.
  std::vector<std::byte> readback(256 + 12, std::byte{0xEE});
  for (int i = 0; i < 12; ++i) {
    readback[i] = std::byte(i);
    readback[256 + i] = std::byte(100 + i);
  }
  const auto packed = detail::remove_padding_from_texture(desc, readback);
  ASSERT_TRUE(packed.has_value());
  ASSERT_EQ(packed->size(), 24u);
  // Byte 11 ends the first row and byte 12 begins the second, so the two rows now touch.
  EXPECT_EQ((*packed)[11], std::byte(11));
  EXPECT_EQ((*packed)[12], std::byte(100));
  // 200 bytes hold the first row but end before the second one starts at 256. That must be an
  // error and not a read past the end.
  EXPECT_FALSE(detail::remove_padding_from_texture(desc, std::span(readback).first(200)).has_value());
  const auto rgb = detail::remove_alpha_from_texture(*packed);
  ASSERT_EQ(rgb.size(), 18u);
  // Six texels keep three bytes each, which makes 18. Byte 3 was the first alpha, so source byte 4
  // moves into its place.
  EXPECT_EQ(rgb[3], std::byte(4));
}

}  // namespace
}  // namespace tavik_recorder
