#include <gtest/gtest.h>

#include "tavik_texture_asset/testing/python_records.hpp"
#include "tavik_texture_asset/texture_record.hpp"

namespace tavik_texture_asset {
namespace {

using tavik_archive::CheckLevel;
using tavik_archive::Validator;
using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;

Cid bulk_cid() {
  Cid cid;
  cid.codec = tavik_content_addressable_storage::Codec::Plain256;
  for (std::size_t i = 0; i < cid.hash.size(); ++i) cid.hash[i] = static_cast<std::uint8_t>(i * 7);
  return cid;
}

TextureAssetRecord sample_record() {
  TextureAssetRecord record;
  record.name = "a texture name longer than sixteen bytes";
  record.width = 300;
  record.height = 200;
  record.mip_levels = 9;
  record.format = TextureFormat::super_compressed(SuperCompressedFormat::Uastc4x4);
  record.profile.variant = ProfileVariant::SrgbColorWithParameters;
  record.profile.words = {1, 2, 3, 4, 5};
  record.layout = TextureLayout::Tiled;
  record.bulk = bulk_cid();
  record.generator = TileGenerator{"terrain albedo", {7, 8, 9, 10}};
  return record;
}

tavik_archive::Check check(const tavik_archive::Bytes& bytes, CheckLevel level) {
  Validator validator(bytes, level);
  auto root = validator.root(kTextureAssetSize);
  if (!root) return std::unexpected(root.error());
  return check_texture_asset(validator, *root);
}

TEST(TextureRecord, WrittenRecordsReadBackEqual) {
  std::vector<TextureAssetRecord> records = {sample_record()};
  TextureAssetRecord raw = sample_record();
  raw.name = "short";
  raw.format = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
  raw.profile = TextureProfile{ProfileVariant::Raw, {}, TextureFormat::compressed(CompressedFormat::Bc5Rg)};
  raw.layout = TextureLayout::Linear;
  raw.generator.reset();
  records.push_back(raw);
  for (const auto& record : records) {
    const auto bytes = write_texture_asset(record);
    for (const CheckLevel level : {CheckLevel::Structure, CheckLevel::Full}) {
      ASSERT_TRUE(check(bytes, level).has_value()) << check(bytes, level).error().text();
    }
    const auto read = read_texture_asset(bytes, bytes.size() - kTextureAssetSize);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, record);
  }
  const std::vector<std::uint8_t> payload = {1, 2, 3, 4, 5};
  const auto bulk = write_texture_bulk(payload);
  Validator validator(bulk, CheckLevel::Full);
  ASSERT_TRUE(check_texture_bulk(validator, bulk.size() - kTextureBulkSize).has_value());
  const auto read = read_texture_bulk(bulk, bulk.size() - kTextureBulkSize);
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), payload);
}

TEST(TextureRecord, EveryStoredFormatRoundTripsThroughItsTwoBytes) {
  int formats = 0;
  for (int tag = 0; tag < 256; ++tag) {
    for (int sub = 0; sub < 16; ++sub) {
      const auto format = decode_texture_format(static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(sub));
      if (!format) continue;
      const auto bytes = encode_texture_format(*format);
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      EXPECT_EQ((*bytes)[0], tag);
      if (tag < 25) continue;  // the sub-format byte plays no part there
      EXPECT_EQ((*bytes)[1], sub);
      ++formats;
    }
  }
  EXPECT_EQ(formats, 3 + 2 + 12);
  EXPECT_EQ(decode_texture_format(27, 11), TextureFormat::compressed(CompressedFormat::Etc2EacRgbaSrgb));
  EXPECT_EQ(decode_texture_format(4, 200), TextureFormat::R8g8b8a8Unorm);
}

// The shared-exponent format lives in memory only: it has no tag, so it has
// no bytes, and a record naming it, as its format or its raw profile's, is
// not written.
TEST(TextureRecord, AnInMemoryFormatHasNoBytesAndNoRecordIsWrittenWithIt) {
  const auto bytes = encode_texture_format(TextureFormat::E5b9g9r9Ufloat);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), "E5b9g9r9Ufloat has no stored TextureFormat tag: it is an in-memory format");
  TextureAssetRecord as_format = sample_record();
  as_format.format = TextureFormat::E5b9g9r9Ufloat;
  EXPECT_DEATH(write_texture_asset(as_format), "E5b9g9r9Ufloat has no stored TextureFormat tag");
  TextureAssetRecord as_profile = sample_record();
  as_profile.profile.variant = ProfileVariant::Raw;
  as_profile.profile.raw_format = TextureFormat::E5b9g9r9Ufloat;
  EXPECT_DEATH(write_texture_asset(as_profile), "E5b9g9r9Ufloat has no stored TextureFormat tag");
}

TEST(TextureRecord, FullValidationNamesTheFirstBadField) {
  const struct {
    std::size_t at;
    std::uint8_t value;
    std::string_view field;
    std::string_view read_error;  // what reading says when validation was off
  } cases[] = {
      {28, 28, "ArchivedTextureAsset.format", "called `Result::unwrap()` on an `Err` value"},
      {29, 12, "", ""},  // sub-format of a plain variant: ignored
      {30, 10, "ArchivedTextureAsset.profile", "failed to deserialize texture profile"},
      {51, 2, "ArchivedTextureAsset.layout", "invalid ArchivedTextureLayout tag 2"},
      {52, 5, "ArchivedTextureAsset.bulk", ""},
      {85, 2, "ArchivedTextureAsset.generator", ""},
  };
  auto record = sample_record();
  record.format = TextureFormat::R8g8b8a8Unorm;
  const auto good = write_texture_asset(record);
  for (const auto& c : cases) {
    auto bytes = good;
    bytes[bytes.size() - kTextureAssetSize + c.at] = c.value;
    const auto full = check(bytes, CheckLevel::Full);
    if (c.field.empty()) {
      EXPECT_TRUE(full.has_value()) << c.at;
    } else {
      ASSERT_FALSE(full.has_value()) << c.at;
      EXPECT_NE(full.error().text().find(c.field), std::string::npos) << full.error().text();
    }
    ASSERT_TRUE(check(bytes, CheckLevel::Structure).has_value()) << c.at;
    const auto read = read_texture_asset(bytes, bytes.size() - kTextureAssetSize);
    if (c.read_error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.at;
    } else {
      ASSERT_FALSE(read.has_value()) << c.at;
      EXPECT_NE(read.error().find(c.read_error), std::string::npos) << read.error();
    }
  }
  // A Raw profile naming no format fails as a profile.
  auto raw = good;
  raw[raw.size() - kTextureAssetSize + 30] = 9;
  raw[raw.size() - kTextureAssetSize + 31] = 27;
  raw[raw.size() - kTextureAssetSize + 32] = 12;
  EXPECT_FALSE(check(raw, CheckLevel::Full).has_value());
  EXPECT_EQ(read_texture_asset(raw, raw.size() - kTextureAssetSize).error(), "failed to deserialize texture profile");
}

TEST(TextureRecord, AGeneratorNamePointingOutsideIsRefusedAtEveryLevel) {
  auto bytes = write_texture_asset(sample_record());
  // Out-of-line text marker with a huge offset.
  const std::size_t at = bytes.size() - kTextureAssetSize + 86;
  bytes[at] = 0x80 | 20;
  for (std::size_t i = 1; i < 8; ++i) bytes[at + i] = 0;
  for (std::size_t i = 8; i < 16; ++i) bytes[at + i] = 0x7F;
  for (const CheckLevel level : {CheckLevel::Structure, CheckLevel::Full}) {
    EXPECT_FALSE(check(bytes, level).has_value());
  }
}

TEST(TextureRecord, RecordsOfAnIndependentWriterReadAsLaidOut) {
  const auto bytes = testing::python_record("texture_asset");
  ASSERT_EQ(bytes.size(), kTextureAssetSize);
  ASSERT_TRUE(check(bytes, CheckLevel::Full).has_value()) << check(bytes, CheckLevel::Full).error().text();
  TextureAssetRecord expected;
  expected.name = "bricks";
  expected.width = 300;
  expected.height = 200;
  expected.mip_levels = 9;
  expected.format = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
  expected.profile = TextureProfile{ProfileVariant::SrgbColorWithParameters, {11, 12, 13, 14, 15}, std::nullopt};
  expected.layout = TextureLayout::Linear;
  for (std::size_t i = 0; i < expected.bulk.hash.size(); ++i) expected.bulk.hash[i] = static_cast<std::uint8_t>(7 + i);
  expected.generator = TileGenerator{"terrain", {1, 2, 3, 4}};
  EXPECT_EQ(read_texture_asset(bytes, 0), expected);

  const auto bulk = testing::python_record("texture_bulk");
  Validator validator(bulk, CheckLevel::Full);
  ASSERT_TRUE(check_texture_bulk(validator, bulk.size() - kTextureBulkSize).has_value());
  const auto payload = read_texture_bulk(bulk, bulk.size() - kTextureBulkSize);
  ASSERT_EQ(payload.size(), 40u);
  EXPECT_EQ(payload[39], 39);
}

}  // namespace
}  // namespace tavik_texture_asset
