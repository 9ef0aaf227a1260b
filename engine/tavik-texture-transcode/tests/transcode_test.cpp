// What `transcode` hands back for each pair of source and target formats, how
// it lays levels out for upload, and how it refuses broken files.

#include "tavik_texture_transcode/transcode.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "row_alignment.hpp"
#include "tavik_source_root.hpp"
#include "tavik_texture_transcode/testing/basis_writer.hpp"

namespace tavik_texture_transcode {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::MustQuerySupportFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;
using testing::uastc_chain;
using testing::uastc_solid_block;
using testing::UastcLevel;
using testing::write_uastc_basis_file;
using Kind = TranscodeError::Kind;

const TextureFormat kUastc = TextureFormat::super_compressed(SuperCompressedFormat::Uastc4x4);
const TextureFormat kBc7Srgb = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);

std::vector<std::uint8_t> solid_blocks(std::uint32_t width, std::uint32_t height, Rgba8 colour) {
  std::vector<std::uint8_t> blocks;
  const auto block = uastc_solid_block(colour);
  for (std::uint32_t i = 0; i < ((width + 3) / 4) * ((height + 3) / 4); ++i) {
    blocks.insert(blocks.end(), block.begin(), block.end());
  }
  return blocks;
}

std::vector<std::uint8_t> read_fixture(const char* name) {
  std::ifstream in(std::filesystem::path(TAVIK_SOURCE_ROOT) / "engine/tavik-texture-transcode/testing/fixtures" / name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t read_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

TextureImage uastc_image(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                         Rgba8 colour = {200, 100, 50, 255}) {
  const auto chain =
      uastc_chain(width, height, levels, [&](std::uint32_t w, std::uint32_t h) { return solid_blocks(w, h, colour); });
  return TextureImage{"solid", write_uastc_basis_file(chain), kUastc, width, height, levels};
}

struct DecisionCase {
  const char* name;
  TextureFormat source;
  TextureFormat target;
  std::optional<Kind> error;  // nullopt: the image comes back borrowed
};

TEST(TranscodeDecision, BorrowsOrRefusesByFormatPair) {
  const DecisionCase cases[] = {
      {"same block format", kBc7Srgb, kBc7Srgb, std::nullopt},
      {"other block format", kBc7Srgb, TextureFormat::compressed(CompressedFormat::Bc5Rg),
       Kind::SourceNotSuperCompressed},
      {"same plain format", TextureFormat::R8g8b8a8Unorm, TextureFormat::R8g8b8a8Unorm, std::nullopt},
      {"plain to block", TextureFormat::R8g8b8a8Unorm, kBc7Srgb, Kind::SourceNotSuperCompressed},
      {"same queried format", TextureFormat::must_query_support(MustQuerySupportFormat::R32Sfloat),
       TextureFormat::must_query_support(MustQuerySupportFormat::R32Sfloat), std::nullopt},
      {"other queried format", TextureFormat::must_query_support(MustQuerySupportFormat::R32Sfloat),
       TextureFormat::must_query_support(MustQuerySupportFormat::R32g32Sfloat), Kind::SourceNotSuperCompressed},
      {"same super-compressed format", kUastc, kUastc, std::nullopt},
      {"other super-compressed format", kUastc, TextureFormat::super_compressed(SuperCompressedFormat::Etc1S),
       Kind::TranscodeSourceFormatUnsupported},
      {"to Bc1", kUastc, TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb),
       Kind::TranscodeSourceFormatUnsupported},
      {"to a plain format", kUastc, TextureFormat::R8g8b8a8UnormSrgb, Kind::TranscodeSourceFormatUnsupported},
      {"to punch-through alpha", kUastc, TextureFormat::compressed(CompressedFormat::Etc2Rgba1Srgb),
       Kind::TranscodeSourceFormatUnsupported},
      {"to linear punch-through alpha", kUastc, TextureFormat::compressed(CompressedFormat::Etc2Rgba1Linear),
       Kind::TranscodeSourceFormatUnsupported},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextureImage image = uastc_image(8, 8, 1);
    image.format = c.source;
    const auto result = transcode(image, c.target);
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << result.error().name();
      EXPECT_TRUE(result->is_borrowed());
      EXPECT_EQ(&result->image(), &image);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, *c.error) << result.error().name();
    if (*c.error == Kind::SourceNotSuperCompressed) {
      EXPECT_EQ(result.error().source, c.source);
    }
  }
}

TEST(TranscodeLayout, LevelsStartAt512AndBlockRowsAt256) {
  // 1024 x 1024 with 11 levels into BC7; the record claims one level.
  TextureImage image = uastc_image(1024, 1024, 11);
  image.mip_levels = 1;
  auto result = transcode(image, kBc7Srgb);
  ASSERT_TRUE(result.has_value()) << result.error().name();
  const TextureImage& out = result->image();
  EXPECT_FALSE(result->is_borrowed());
  EXPECT_EQ(out.mip_levels, 11u);
  EXPECT_EQ(out.format, kBc7Srgb);
  EXPECT_EQ(out.width, 1024u);
  EXPECT_EQ(out.name, "solid");

  // Level 0 has 256 rows of 4096 bytes (no gaps), level 5 (32 x 32) 8 rows of
  // 128 bytes at 256-byte strides, levels 8 to 10 one unpadded row each.
  const auto first_block = std::vector<std::uint8_t>(out.data.begin(), out.data.begin() + 16);
  std::uint64_t offset = 0;
  for (std::uint32_t level = 0; level < 11; ++level) {
    SCOPED_TRACE(level);
    offset = (offset + 511) / 512 * 512;
    const std::uint32_t side = std::max(1024u >> level, 1u);
    const std::uint64_t rows = (side + 3) / 4, row_bytes = rows * 16;
    const std::uint64_t pitch = (row_bytes + 255) / 256 * 256;
    for (std::uint64_t row = 0; row < rows; ++row) {
      const std::uint64_t at = offset + row * pitch;
      ASSERT_LE(at + row_bytes, out.data.size());
      EXPECT_TRUE(
          std::equal(first_block.begin(), first_block.end(), out.data.begin() + static_cast<std::ptrdiff_t>(at)));
      if (row + 1 < rows) {
        EXPECT_TRUE(std::all_of(out.data.begin() + static_cast<std::ptrdiff_t>(at + row_bytes),
                                out.data.begin() + static_cast<std::ptrdiff_t>(at + pitch),
                                [](std::uint8_t b) { return b == 0; }));
      }
    }
    offset += pitch * (rows - 1) + row_bytes;
  }
  EXPECT_EQ(out.data.size(), offset);
  const auto data = out.data;
  EXPECT_EQ(std::move(*result).into_owned().data, data);
}

// 70 x 70 texels: rows of 280 bytes at 512-byte strides, then 35 x 35 (140 at 256).
TEST(DecodeToRgba8, TexelRowsFollowTheUploadLayoutAndOtherPairsAreRefused) {
  const Rgba8 colour{200, 100, 50, 255};
  const auto decoded = decode_to_rgba8(uastc_image(70, 70, 2, colour), TextureFormat::R8g8b8a8Unorm);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().name();
  EXPECT_EQ(decoded->mip_levels, 2u);
  const struct {
    std::uint64_t offset, side, pitch;
  } levels[] = {{0, 70, 512}, {(69 * 512 + 280 + 511) / 512 * 512, 35, 256}};
  for (const auto& level : levels) {
    for (std::uint64_t y = 0; y < level.side; ++y) {
      for (std::uint64_t x = 0; x < level.side; ++x) {
        const std::uint64_t at = level.offset + y * level.pitch + x * 4;
        ASSERT_LT(at + 3, decoded->data.size());
        ASSERT_EQ((Rgba8{decoded->data[at], decoded->data[at + 1], decoded->data[at + 2], decoded->data[at + 3]}),
                  colour)
            << x << ", " << y;
      }
    }
  }
  EXPECT_EQ(decoded->data.size(), levels[1].offset + 34 * 256 + 140);

  EXPECT_EQ(decode_to_rgba8(uastc_image(8, 8, 1), kBc7Srgb).error().kind, Kind::TranscodeSourceFormatUnsupported);
  TextureImage plain = uastc_image(8, 8, 1);
  plain.format = TextureFormat::R8g8b8a8Unorm;
  EXPECT_EQ(decode_to_rgba8(plain, TextureFormat::R8g8b8a8Unorm).error().kind, Kind::SourceNotSuperCompressed);
  TextureImage broken = uastc_image(8, 8, 1);
  broken.data.resize(40);
  EXPECT_EQ(decode_to_rgba8(broken, TextureFormat::R8g8b8a8Unorm).error().kind, Kind::TranscodingFailed);
}

TEST(TranscodeLayout, TwoBlockRowsOfBc4AreSplitBy240ZeroBytes) {
  const auto result = transcode(uastc_image(8, 8, 1), TextureFormat::compressed(CompressedFormat::Bc4R));
  ASSERT_TRUE(result.has_value()) << result.error().name();
  const auto& data = result->image().data;
  ASSERT_EQ(data.size(), 272u);
  EXPECT_TRUE(std::all_of(data.begin() + 16, data.begin() + 256, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, data.begin() + 256));
  // A solid red of 200 is a BC4 block whose first endpoint is 200.
  EXPECT_EQ(data[0], 200);
}

TEST(TranscodeLayout, RowAlignmentLeavesSingleRowsAndAlignedRowsAlone) {
  const auto rgba = TextureFormat::R8g8b8a8Unorm;
  const auto bc4 = TextureFormat::compressed(CompressedFormat::Bc4R);
  EXPECT_EQ(align_level_rows(std::vector<std::uint8_t>(64 * 64 * 4, 1), 64, 64, rgba).size(), 64u * 64 * 4);
  EXPECT_EQ(align_level_rows(std::vector<std::uint8_t>(8, 1), 4, 4, bc4).size(), 8u);
  EXPECT_EQ(align_level_rows(std::vector<std::uint8_t>(32, 1), 8, 8, bc4).size(), 272u);
}

TEST(TranscodeLayoutDeathTest, RowAlignmentStopsOnDataOfTheWrongLength) {
  const auto bc4 = TextureFormat::compressed(CompressedFormat::Bc4R);
  EXPECT_DEATH(align_level_rows(std::vector<std::uint8_t>(31, 1), 8, 8, bc4), "left: 31");
}

struct FailureCase {
  const char* name;
  std::vector<std::uint8_t> data;
  std::uint32_t width;
  Kind kind;
  std::string_view text;
  std::string_view detail = {};  // checked when set
};

TEST(TranscodeFailures, BrokenFilesAreErrorsNotStops) {
  const auto good = uastc_image(16, 16, 1).data;
  auto truncated = good;
  truncated.resize(good.size() - 1);
  auto reserved_mode = good;
  // The prefix 0x45 is the one seven-bit code no UASTC mode has.
  reserved_mode[reserved_mode.size() - 16] = 0x45;
  auto no_slices = good;
  no_slices[14] = 0;
  auto other_version = good;
  other_version[2] = 0x12;
  // Two slices numbered as levels 0 and 2: level 1 is missing.
  auto missing_level = uastc_image(16, 16, 2).data;
  missing_level[77 + 23 + 3] = 2;

  // ETC1S (the basisu fixture, 36 x 28): codebooks that cannot be read.
  const auto etc1s = read_fixture("etc1s.basis");
  auto reserved_selector_bits = etc1s;
  reserved_selector_bits[read_u32(etc1s, 50)] |= 1;
  auto endpoints_past_codebook = etc1s;
  endpoints_past_codebook[39] = endpoints_past_codebook[40] = 0xFF;

  const FailureCase cases[] = {
      {"empty", {}, 16, Kind::TranscodingFailed, {}},
      {"not a Basis Universal file", std::vector<std::uint8_t>(200, 0xAB), 16, Kind::TranscodingFailed, {}},
      {"other version", other_version, 16, Kind::TranscodingFailed, {}},
      {"truncated", truncated, 16, Kind::TranscodingFailed, {}},
      {"no levels", no_slices, 16, Kind::TranscodingFailed, {}},
      {"reserved mode", reserved_mode, 16, Kind::ExternalLibraryError, "Transcode failed"},
      {"level smaller than the record", good, 64, Kind::ExternalLibraryError, "Transcode failed"},
      {"missing level", missing_level, 16, Kind::ExternalLibraryError, "Image level not found"},
      {"reserved selector codebook bits",
       reserved_selector_bits,
       0,
       Kind::TranscodingFailed,
       {},
       "reserved selector codebook bits are set"},
      {"endpoints past their codebook",
       endpoints_past_codebook,
       0,
       Kind::TranscodingFailed,
       {},
       "the endpoint codebook runs past its data"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Width 0 stands for the ETC1S fixture's 36 x 28.
    const TextureImage image{"broken", c.data, kUastc, c.width ? c.width : 36, c.width ? c.width : 28, 1};
    const auto result = transcode(image, kBc7Srgb);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().name();
    EXPECT_EQ(result.error().text, c.text);
    if (!c.detail.empty()) {
      EXPECT_EQ(result.error().detail, c.detail);
    }
  }
}

// A 256 x 256 UASTC image of many modes: the basisu fixture's level-0
// blocks repeated, in levels of many blocks, so that blocks are split among
// tasks within a level as well as levels among tasks.
TextureImage repeated_fixture_blocks() {
  const auto file = read_fixture("uastc.basis");
  // Level 0 of the fixture: 9 x 7 blocks right after the 77-byte header and six 23-byte slice entries.
  const std::size_t level0 = 77 + 6 * 23;
  const auto chain = uastc_chain(256, 256, 9, [&](std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> blocks;
    const std::size_t count = std::size_t{(w + 3) / 4} * ((h + 3) / 4);
    for (std::size_t i = 0; i < count; ++i) {
      const auto at = static_cast<std::ptrdiff_t>(level0 + (i * 5 % 63) * 16);
      blocks.insert(blocks.end(), file.begin() + at, file.begin() + at + 16);
    }
    return blocks;
  });
  return TextureImage{"repeated", write_uastc_basis_file(chain), kUastc, 256, 256, 9};
}

TEST(TranscodeThreads, EveryThreadCountGivesTheSameBytes) {
  const TextureImage images[] = {
      repeated_fixture_blocks(),
      TextureImage{"uastc", read_fixture("uastc.basis"), kUastc, 36, 28, 6},
      TextureImage{"etc1s", read_fixture("etc1s.basis"), TextureFormat::super_compressed(SuperCompressedFormat::Etc1S),
                   36, 28, 6},
  };
  for (const TextureImage& image : images) {
    for (const CompressedFormat format :
         {CompressedFormat::Bc7RgbaSrgb, CompressedFormat::Etc2EacRgbaSrgb, CompressedFormat::Bc4R}) {
      const TextureFormat target = TextureFormat::compressed(format);
      std::optional<std::vector<std::uint8_t>> first;
      for (const int threads : {1, 8}) {
        tbb::task_arena arena(threads);
        const auto result = arena.execute([&] { return transcode(image, target); });
        ASSERT_TRUE(result.has_value()) << image.name << " to " << fmt::format("{}", target) << ": "
                                        << result.error().name();
        if (!first) {
          first = result->image().data;
        } else {
          EXPECT_TRUE(*first == result->image().data)
              << image.name << " to " << fmt::format("{}", target) << ", " << threads << " threads";
        }
      }
    }
  }
  // A reserved block in the last task of a level of many fails the whole image.
  TextureImage broken = repeated_fixture_blocks();
  const std::size_t last_block_of_level0 = 77 + 9 * 23 + (64 * 64 - 1) * 16;
  broken.data[last_block_of_level0] = 0x45;  // the one seven-bit prefix no UASTC mode has
  tbb::task_arena arena(8);
  const auto result = arena.execute([&] { return transcode(broken, kBc7Srgb); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::ExternalLibraryError);
  EXPECT_EQ(result.error().text, "Transcode failed");
}

}  // namespace
}  // namespace tavik_texture_transcode
