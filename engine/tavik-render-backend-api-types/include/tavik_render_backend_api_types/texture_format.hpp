#pragma once
// Texture formats and their size rules: bytes per block, channels, row pitch and
// footprint arithmetic of the linear upload layout (rows at 256-byte multiples,
// mips at 512-byte multiples). Used by renderers, both back ends and the asset
// pipeline. Every answer derives from one format table; all queries are pure.
// Queries that make no sense for a format (the size of a super-compressed
// texture) end the program, as they are programming errors.

#include <fmt/core.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace tavik_render_backend_api_types {

inline constexpr std::uint64_t kTextureRowPitchAlignment = 256;
inline constexpr std::uint64_t kTextureMipAlignment = 512;

// Formats whose support the device must be asked about (`must_query_format_support`).
enum class MustQuerySupportFormat : std::uint8_t { R32Sfloat, R32g32Sfloat, R32g32b32a32Sfloat };

// Transcodable universal formats; they never reach the GPU as such.
enum class SuperCompressedFormat : std::uint8_t { Uastc4x4, Etc1S };

// 4x4 block formats.
enum class CompressedFormat : std::uint8_t {
  Bc1RgbaSrgb,
  Bc1RgbaLinear,
  Bc4R,
  Bc5Rg,
  Bc7RgbaLinear,
  Bc7RgbaSrgb,
  Etc2RgbLinear,
  Etc2RgbSrgb,
  Etc2Rgba1Linear,
  Etc2Rgba1Srgb,
  Etc2EacRgbaLinear,
  Etc2EacRgbaSrgb,
};

class TextureFormat {
 public:
  // Declaration order is fixed: the position is the variant's number.
  enum class Kind : std::uint8_t {
    R8Unorm,
    R8Uint,
    R8g8Unorm,
    B4g4r4a4Unorm,
    R8g8b8a8Unorm,
    B8g8r8a8Unorm,
    R8g8b8a8UnormSrgb,
    R8g8b8a8UnormUnswizzled,
    R10g10b10a2Unorm,
    R16g16Snorm,
    R16Sfloat,
    R16Unorm,
    R16Uint,
    R16g16Uint,
    R32Uint,
    R32Sint,
    R32g32Uint,
    D32Float,
    D32FloatS8x24Uint,
    R16g16b16a16Sfloat,
    R16g16b16a16Uint,
    R32g32b32a32Uint,
    R16g16Sfloat,
    R11g11b10Ufloat,
    Nv12,
    MustQuerySupport,
    SuperCompressed,
    Compressed,
    // Shared-exponent RGB (red bits 0-8, green 9-17, blue 18-26, exponent
    // 27-31, bias 15) for textures made in memory. It comes after the
    // variants with sub-formats so that the stored tags keep their numbers;
    // the stored records have no tag for it and their writers refuse it.
    E5b9g9r9Ufloat,
  };

  static const TextureFormat R8Unorm, R8Uint, R8g8Unorm, B4g4r4a4Unorm, R8g8b8a8Unorm, B8g8r8a8Unorm, R8g8b8a8UnormSrgb,
      R8g8b8a8UnormUnswizzled, R10g10b10a2Unorm, R16g16Snorm, R16Sfloat, R16Unorm, R16Uint, R16g16Uint, R32Uint,
      R32Sint, R32g32Uint, D32Float, D32FloatS8x24Uint, R16g16b16a16Sfloat, R16g16b16a16Uint, R32g32b32a32Uint,
      R16g16Sfloat, R11g11b10Ufloat, Nv12, E5b9g9r9Ufloat;

  // The stored variants without a sub-format come before `MustQuerySupport`.
  static constexpr std::uint8_t kPlainKindCount = static_cast<std::uint8_t>(Kind::MustQuerySupport);
  // The plain variant `kind` (one of the first `kPlainKindCount`).
  static constexpr TextureFormat plain(Kind kind) { return TextureFormat(kind, 0); }
  static constexpr TextureFormat must_query_support(MustQuerySupportFormat sub) {
    return TextureFormat(Kind::MustQuerySupport, std::to_underlying(sub));
  }
  static constexpr TextureFormat super_compressed(SuperCompressedFormat sub) {
    return TextureFormat(Kind::SuperCompressed, std::to_underlying(sub));
  }
  static constexpr TextureFormat compressed(CompressedFormat sub) {
    return TextureFormat(Kind::Compressed, std::to_underlying(sub));
  }

  constexpr TextureFormat() = default;  // R8Unorm

  constexpr Kind kind() const { return kind_; }
  // The sub-format of the three variants that carry one; empty for the others.
  std::optional<MustQuerySupportFormat> must_query_support_format() const;
  std::optional<SuperCompressedFormat> super_compressed_format() const;
  std::optional<CompressedFormat> compressed_format() const;

  // The variant's name; "Compressed(Bc7RgbaSrgb)" for a variant with a sub-format.
  std::string_view name() const;

  // Bytes of one block (one texel, or one 4x4 block of a `Compressed` format).
  std::uint32_t block_size_in_bytes() const;
  std::uint64_t row_size_in_bytes(std::uint32_t width) const;
  std::uint64_t aligned_row_pitch(std::uint32_t width) const;
  std::uint64_t aligned_slice_size(std::uint32_t width, std::uint32_t height) const;
  // Tightly packed size; 0 when width or height is 0.
  std::uint64_t size_in_bytes(std::uint32_t width, std::uint32_t height) const;
  // A linear layout whose rows start at 256-byte multiples and whose very last
  // row is not padded.
  std::uint64_t footprint_size_in_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t depth) const;

  struct ChannelCountError {
    std::string_view reason;
  };
  std::expected<std::uint8_t, ChannelCountError> channel_count() const;

  bool is_unswizzled() const { return kind_ == Kind::R8g8b8a8UnormUnswizzled; }
  bool is_block_compressed() const { return kind_ == Kind::Compressed; }
  // Whether the stored texture and pipeline records have a tag for this variant.
  bool is_stored() const { return kind_ != Kind::E5b9g9r9Ufloat; }
  // Whether textures of this variant can be bound for storage (sub-formats are not looked at).
  bool supports_storage() const;

  friend constexpr bool operator==(const TextureFormat&, const TextureFormat&) = default;

 private:
  constexpr TextureFormat(Kind kind, std::uint8_t sub) : kind_(kind), sub_(sub) {}
  std::size_t table_index() const;

  Kind kind_ = Kind::R8Unorm;
  std::uint8_t sub_ = 0;
};

inline constexpr TextureFormat TextureFormat::R8Unorm{Kind::R8Unorm, 0};
inline constexpr TextureFormat TextureFormat::R8Uint{Kind::R8Uint, 0};
inline constexpr TextureFormat TextureFormat::R8g8Unorm{Kind::R8g8Unorm, 0};
inline constexpr TextureFormat TextureFormat::B4g4r4a4Unorm{Kind::B4g4r4a4Unorm, 0};
inline constexpr TextureFormat TextureFormat::R8g8b8a8Unorm{Kind::R8g8b8a8Unorm, 0};
inline constexpr TextureFormat TextureFormat::B8g8r8a8Unorm{Kind::B8g8r8a8Unorm, 0};
inline constexpr TextureFormat TextureFormat::R8g8b8a8UnormSrgb{Kind::R8g8b8a8UnormSrgb, 0};
inline constexpr TextureFormat TextureFormat::R8g8b8a8UnormUnswizzled{Kind::R8g8b8a8UnormUnswizzled, 0};
inline constexpr TextureFormat TextureFormat::R10g10b10a2Unorm{Kind::R10g10b10a2Unorm, 0};
inline constexpr TextureFormat TextureFormat::R16g16Snorm{Kind::R16g16Snorm, 0};
inline constexpr TextureFormat TextureFormat::R16Sfloat{Kind::R16Sfloat, 0};
inline constexpr TextureFormat TextureFormat::R16Unorm{Kind::R16Unorm, 0};
inline constexpr TextureFormat TextureFormat::R16Uint{Kind::R16Uint, 0};
inline constexpr TextureFormat TextureFormat::R16g16Uint{Kind::R16g16Uint, 0};
inline constexpr TextureFormat TextureFormat::R32Uint{Kind::R32Uint, 0};
inline constexpr TextureFormat TextureFormat::R32Sint{Kind::R32Sint, 0};
inline constexpr TextureFormat TextureFormat::R32g32Uint{Kind::R32g32Uint, 0};
inline constexpr TextureFormat TextureFormat::D32Float{Kind::D32Float, 0};
inline constexpr TextureFormat TextureFormat::D32FloatS8x24Uint{Kind::D32FloatS8x24Uint, 0};
inline constexpr TextureFormat TextureFormat::R16g16b16a16Sfloat{Kind::R16g16b16a16Sfloat, 0};
inline constexpr TextureFormat TextureFormat::R16g16b16a16Uint{Kind::R16g16b16a16Uint, 0};
inline constexpr TextureFormat TextureFormat::R32g32b32a32Uint{Kind::R32g32b32a32Uint, 0};
inline constexpr TextureFormat TextureFormat::R16g16Sfloat{Kind::R16g16Sfloat, 0};
inline constexpr TextureFormat TextureFormat::R11g11b10Ufloat{Kind::R11g11b10Ufloat, 0};
inline constexpr TextureFormat TextureFormat::Nv12{Kind::Nv12, 0};
inline constexpr TextureFormat TextureFormat::E5b9g9r9Ufloat{Kind::E5b9g9r9Ufloat, 0};

// "Texture format <reason> does not support channel counting queries".
std::string channel_count_error_text(const TextureFormat::ChannelCountError& error);

struct MipExtent {
  std::uint32_t width;
  std::uint32_t height;
  friend constexpr bool operator==(const MipExtent&, const MipExtent&) = default;
};
// (max(1, width >> level), max(1, height >> level)).
MipExtent mip_extent(std::uint32_t width, std::uint32_t height, std::uint32_t level);
// Levels of a full mip chain: floor(log2(max(width, height))) + 1; 0 when both are 0.
std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height);

// Which block-compressed family a platform's super-compressed textures are
// transcoded to.
enum class BlockCompressionFamily : std::uint8_t { Bc, Etc2 };

// The part of a streamed texture's profile the transcoder looks at: its class
// 0-9 and, for class 9, the explicit format.
struct TranscodeProfile {
  std::uint8_t profile_class = 0;
  std::optional<TextureFormat> explicit_format;
};

TextureFormat transcode_target(const TranscodeProfile& profile, BlockCompressionFamily family,
                               bool allow_block_compression);

}  // namespace tavik_render_backend_api_types

template <>
struct fmt::formatter<tavik_render_backend_api_types::TextureFormat> : fmt::formatter<std::string_view> {
  auto format(const tavik_render_backend_api_types::TextureFormat& format, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(format.name(), ctx);
  }
};
