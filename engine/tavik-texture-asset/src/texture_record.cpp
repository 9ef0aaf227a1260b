#include "tavik_texture_asset/texture_record.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>

#include <cstring>

namespace tavik_texture_asset {
namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::Validator;
using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::MustQuerySupportFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;

constexpr std::string_view kAsset = "ArchivedTextureAsset";
constexpr std::string_view kProfile = "ArchivedTextureProfile";
constexpr std::string_view kGenerator = "ArchivedTileGenerator";

// Field offsets of the texture record.
constexpr std::uint64_t kName = 0, kWidth = 16, kHeight = 20, kMipLevels = 24, kFormat = 28, kProfileAt = 30,
                        kLayout = 51, kBulk = 52, kGeneratorTag = 85, kGeneratorName = 86, kGeneratorParams = 102;

// Payload words per profile variant (offsets within the profile).
constexpr std::array<std::uint8_t, kProfileVariantCount> kProfileWords = {5, 4, 0, 2, 1, 0, 0, 0, 0, 0};

std::uint32_t load_u32(ByteSpan bytes, std::uint64_t at) { return tavik_archive::load_u32(bytes, at); }

void put_u32(tavik_archive::Record& record, std::size_t at, std::uint32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  record.put_bytes(at, bytes);
}

Check check_format(const Validator& validator, std::uint64_t at) {
  const std::uint8_t tag = tavik_archive::load_u8(validator.bytes(), at);
  const std::uint8_t sub = tavik_archive::load_u8(validator.bytes(), at + 1);
  if (decode_texture_format(tag, sub)) return {};
  return std::unexpected(
      tavik_archive::archive_error(fmt::format("invalid TextureFormat tag {} sub-format {}", tag, sub)));
}

Check check_profile(Validator& validator, std::uint64_t at) {
  if (auto tag = validator.tag(at, kProfileVariantCount, "ArchivedTextureProfile"); !tag) return tag;
  if (tavik_archive::load_u8(validator.bytes(), at) == std::to_underlying(ProfileVariant::Raw)) {
    return in_field(check_format(validator, at + 1), kProfile, "Raw");
  }
  return {};
}

Check check_generator(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  if (auto tag = validator.tag(at, 2, "ArchivedOption"); !tag) return tag;
  if (tavik_archive::load_u8(validator.bytes(), at) == 0) return {};
  return in_field(validator.text(at + 1, limit), kGenerator, "name");
}

}  // namespace

std::optional<TextureFormat> decode_texture_format(std::uint8_t tag, std::uint8_t sub_format) {
  // The archived tag is the variant's number.
  if (tag < TextureFormat::kPlainKindCount) return TextureFormat::plain(static_cast<TextureFormat::Kind>(tag));
  switch (tag) {
    case 25:
      if (sub_format >= 3) return std::nullopt;
      return TextureFormat::must_query_support(static_cast<MustQuerySupportFormat>(sub_format));
    case 26:
      if (sub_format >= 2) return std::nullopt;
      return TextureFormat::super_compressed(static_cast<SuperCompressedFormat>(sub_format));
    case 27:
      if (sub_format >= 12) return std::nullopt;
      return TextureFormat::compressed(static_cast<CompressedFormat>(sub_format));
    default: return std::nullopt;
  }
}

std::expected<std::array<std::uint8_t, 2>, std::string> encode_texture_format(TextureFormat format) {
  if (!format.is_stored()) {
    return std::unexpected(fmt::format("{} has no stored TextureFormat tag: it is an in-memory format", format.name()));
  }
  const auto tag = std::to_underlying(format.kind());
  std::uint8_t sub = 0;
  if (auto value = format.must_query_support_format()) sub = std::to_underlying(*value);
  if (auto value = format.super_compressed_format()) sub = std::to_underlying(*value);
  if (auto value = format.compressed_format()) sub = std::to_underlying(*value);
  return std::array<std::uint8_t, 2>{tag, sub};
}

namespace {

// A record is written only from formats that have a tag: the writer's caller
// made it, so an in-memory format here is its broken invariant.
std::array<std::uint8_t, 2> stored_format(TextureFormat format) {
  auto encoded = encode_texture_format(format);
  if (!encoded) TAVIK_PANIC("{}", encoded.error());
  return *encoded;
}

}  // namespace

Check check_texture_asset(Validator& validator, std::uint64_t root) {
  if (auto checked = in_field(validator.text(root + kName, root), kAsset, "name"); !checked) return checked;
  if (validator.full()) {
    if (auto checked = in_field(check_format(validator, root + kFormat), kAsset, "format"); !checked) return checked;
    if (auto checked = in_field(check_profile(validator, root + kProfileAt), kAsset, "profile"); !checked) {
      return checked;
    }
    if (auto checked = in_field(validator.tag(root + kLayout, 2, "ArchivedTextureLayout"), kAsset, "layout");
        !checked) {
      return checked;
    }
    if (auto checked = in_field(cas::check_cid(validator, root + kBulk), kAsset, "bulk"); !checked) return checked;
    if (auto checked = in_field(validator.tag(root + kGeneratorTag, 2, "ArchivedOption"), kAsset, "generator");
        !checked) {
      return checked;
    }
  }
  // The generator's name is followed whatever the level when its tag says it is there.
  if (tavik_archive::load_u8(validator.bytes(), root + kGeneratorTag) == 1) {
    return in_field(check_generator(validator, root + kGeneratorTag, root), kAsset, "generator");
  }
  return {};
}

Check check_texture_bulk(Validator& validator, std::uint64_t root) {
  auto block = validator.byte_string(root, root);
  if (!block) return in_field(std::unexpected(std::move(block.error())), "ArchivedTextureBulk", "payload");
  return {};
}

std::expected<TextureProfile, std::string> read_texture_profile(ByteSpan bytes, std::uint64_t at) {
  const std::uint8_t tag = tavik_archive::load_u8(bytes, at);
  if (tag >= kProfileVariantCount) return std::unexpected(std::string("failed to deserialize texture profile"));
  TextureProfile profile;
  profile.variant = static_cast<ProfileVariant>(tag);
  for (std::uint8_t word = 0; word < kProfileWords[tag]; ++word)
    profile.words[word] = load_u32(bytes, at + 1 + 4 * word);
  if (profile.variant == ProfileVariant::Raw) {
    profile.raw_format =
        decode_texture_format(tavik_archive::load_u8(bytes, at + 1), tavik_archive::load_u8(bytes, at + 2));
    if (!profile.raw_format) return std::unexpected(std::string("failed to deserialize texture profile"));
  }
  return profile;
}

std::expected<TextureAssetRecord, std::string> read_texture_asset(ByteSpan bytes, std::uint64_t root) {
  TextureAssetRecord record;
  record.name = std::string(tavik_archive::load_text(bytes, root + kName));
  record.width = load_u32(bytes, root + kWidth);
  record.height = load_u32(bytes, root + kHeight);
  record.mip_levels = load_u32(bytes, root + kMipLevels);
  auto profile = read_texture_profile(bytes, root + kProfileAt);
  if (!profile) return std::unexpected(std::move(profile.error()));
  record.profile = *profile;
  record.bulk = cas::load_cid(bytes, root + kBulk);
  const std::uint8_t format_tag = tavik_archive::load_u8(bytes, root + kFormat);
  const auto format = decode_texture_format(format_tag, tavik_archive::load_u8(bytes, root + kFormat + 1));
  if (!format) {
    return std::unexpected(
        fmt::format("called `Result::unwrap()` on an `Err` value: invalid TextureFormat tag {}", format_tag));
  }
  record.format = *format;
  const std::uint8_t layout = tavik_archive::load_u8(bytes, root + kLayout);
  if (layout >= 2) return std::unexpected(fmt::format("invalid ArchivedTextureLayout tag {}", layout));
  record.layout = static_cast<TextureLayout>(layout);
  if (tavik_archive::load_u8(bytes, root + kGeneratorTag) == 1) {
    TileGenerator generator;
    generator.name = std::string(tavik_archive::load_text(bytes, root + kGeneratorName));
    for (std::size_t word = 0; word < 4; ++word)
      generator.params[word] = load_u32(bytes, root + kGeneratorParams + 4 * word);
    record.generator = std::move(generator);
  }
  return record;
}

ByteSpan read_texture_bulk(ByteSpan bytes, std::uint64_t root) { return tavik_archive::load_byte_string(bytes, root); }

tavik_archive::Bytes write_texture_asset(const TextureAssetRecord& record) {
  tavik_archive::Writer writer;
  const auto name = writer.prepare_text(record.name);
  // An absent generator still has its bytes: an empty inline name.
  const auto generator_name = writer.prepare_text(record.generator ? std::string_view(record.generator->name) : "");
  tavik_archive::Record root(writer, kTextureAssetSize);
  root.put_text(kName, name);
  put_u32(root, kWidth, record.width);
  put_u32(root, kHeight, record.height);
  put_u32(root, kMipLevels, record.mip_levels);
  root.put_bytes(kFormat, stored_format(record.format));
  const auto variant = std::to_underlying(record.profile.variant);
  root.put_u8(kProfileAt, variant);
  if (record.profile.variant == ProfileVariant::Raw) {
    root.put_bytes(kProfileAt + 1, stored_format(record.profile.raw_format.value_or(TextureFormat{})));
  } else {
    for (std::uint8_t word = 0; word < kProfileWords[variant]; ++word) {
      put_u32(root, kProfileAt + 1 + 4 * word, record.profile.words[word]);
    }
  }
  root.put_u8(kLayout, std::to_underlying(record.layout));
  cas::put_cid(root, kBulk, record.bulk);
  root.put_text(kGeneratorName, generator_name);
  if (record.generator) {
    root.put_u8(kGeneratorTag, 1);
    for (std::size_t word = 0; word < 4; ++word)
      put_u32(root, kGeneratorParams + 4 * word, record.generator->params[word]);
  }
  root.commit();
  return std::move(writer).finish();
}

tavik_archive::Bytes write_texture_bulk(ByteSpan payload) {
  tavik_archive::Writer writer;
  const auto block = writer.write_bytes(payload);
  tavik_archive::Record root(writer, kTextureBulkSize);
  root.put_list(0, block);
  root.commit();
  return std::move(writer).finish();
}

}  // namespace tavik_texture_asset
