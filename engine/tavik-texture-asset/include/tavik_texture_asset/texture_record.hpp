#pragma once
// The cooked texture records of the content store: `TextureAsset` (118 bytes,
// the root of a texture object: name, extent, stored format, profile, layout,
// the id of its bulk object and an optional tile generator) and `TextureBulk`
// (16 bytes, the root of the bulk object: the texel bytes). Both are archived
// records read in place; this header holds their checks, their readers into
// owned values and their writer (used by the cook and by tests).
//
// Records come from disk: the check refuses what a reader could not read
// safely, and every reader answers an error instead of stopping on bytes the
// check let through at the lower check level. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_texture_asset {

using tavik_archive::ByteSpan;
using tavik_content_addressable_storage::Cid;
using tavik_render_backend_api_types::TextureFormat;

inline constexpr std::size_t kTextureAssetSize = 118;
inline constexpr std::size_t kTextureBulkSize = 16;
inline constexpr std::size_t kTextureProfileSize = 21;

// The format of stored texels as two bytes: variant tag, then the sub-format
// of the three variants that carry one. None for bytes naming no format; an
// in-memory format (E5b9g9r9Ufloat) has no bytes, and the record writers
// stop on one.
std::optional<TextureFormat> decode_texture_format(std::uint8_t tag, std::uint8_t sub_format);
std::expected<std::array<std::uint8_t, 2>, std::string> encode_texture_format(TextureFormat format);

// What a texture holds, which picks the format a super-compressed texture is
// transcoded into.
enum class ProfileVariant : std::uint8_t {
  SrgbColorWithParameters = 0,  // four words and one u32
  SrgbColor = 1,                // four words
  TwoChannel = 2,
  TwoChannelWithParameters = 3,  // two u32
  OneChannel = 4,                // one u32
  LinearColor = 5,
  LinearData = 6,
  TwoChannelData = 7,
  LinearColorData = 8,
  Raw = 9,  // exactly the format it names
};
inline constexpr std::uint8_t kProfileVariantCount = 10;

struct TextureProfile {
  ProfileVariant variant = ProfileVariant::SrgbColor;
  // The payload words the cook stores for variants 0, 1, 3 and 4, carried unchanged.
  std::array<std::uint32_t, 5> words{};
  std::optional<TextureFormat> raw_format;  // only for `Raw`

  bool operator==(const TextureProfile&) const = default;
};

enum class TextureLayout : std::uint8_t { Tiled = 0, Linear = 1 };

struct TileGenerator {
  std::string name;
  std::array<std::uint32_t, 4> params{};
  bool operator==(const TileGenerator&) const = default;
};

struct TextureAssetRecord {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 0;
  TextureFormat format;
  TextureProfile profile;
  TextureLayout layout = TextureLayout::Linear;
  Cid bulk;
  std::optional<TileGenerator> generator;

  bool operator==(const TextureAssetRecord&) const = default;
};

// Checks the record at `root` in field order; failures name
// "ArchivedTextureAsset" (or "ArchivedTextureProfile", "ArchivedTileGenerator")
// and the field.
tavik_archive::Check check_texture_asset(tavik_archive::Validator& validator, std::uint64_t root);
tavik_archive::Check check_texture_bulk(tavik_archive::Validator& validator, std::uint64_t root);

// Readers of a checked record. The profile is read first and fails with
// "failed to deserialize texture profile"; the other fields decode after it.
std::expected<TextureProfile, std::string> read_texture_profile(ByteSpan bytes, std::uint64_t at);
std::expected<TextureAssetRecord, std::string> read_texture_asset(ByteSpan bytes, std::uint64_t root);
ByteSpan read_texture_bulk(ByteSpan bytes, std::uint64_t root);

// Whole archives with the record as their root.
tavik_archive::Bytes write_texture_asset(const TextureAssetRecord& record);
tavik_archive::Bytes write_texture_bulk(ByteSpan payload);

}  // namespace tavik_texture_asset
