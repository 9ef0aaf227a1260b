/*
 * Turns a texture record into a finished asset by one of two routes. Generated and tiled textures
 * return early with a virtual source and no GPU texture, while the rest open their bulk object,
 * get texels in a final format, pass the size checks and are uploaded. The texels travel as a view
 * that points either into the opened bulk object or into a buffer made by transcoding or the debug
 * pattern, so both owners must live until the texture is created. Failures come back as text, and
 * only a complete asset is delivered to the streaming context. Materials later ask for a shader
 * index, which depends on the route the texture took.
 */
#include "tavik_texture_streamer/texture_streamer.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_texture_asset/upload_layout.hpp"
#include "tavik_texture_transcode/transcode.hpp"
#include "tavik_virtual_texture/cache_formats.hpp"

namespace tavik_texture_streamer {

TAVIK_FEATURE_TOGGLE(kTextureDebugPattern, "3ac84837f5c65d90", false);

namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_render_backend_api_types::BlockCompressionFamily;
using tavik_render_backend_api_types::TranscodeProfile;
using tavik_texture_asset::ProfileVariant;
using tavik_texture_asset::TextureAssetRecord;
using tavik_texture_asset::TextureLayout;

// Indexed by mip level. The lowest byte of a value is written first and so lands in the red
// channel of R8g8b8a8.
constexpr std::array<std::uint32_t, 12> kMipColours = {0xD72631, 0xA2D5C6, 0x077B8A, 0x5C3C92, 0xC4A35A, 0xE8D21D,
                                                       0x039FBE, 0xB20238, 0x1E3D59, 0xF5F0E1, 0xFF6E40, 0xFFC13B};
constexpr std::uint32_t kLaterMipColour = 0xFF00FF;

// Shared by both routes, so virtual textures also carry a full description although no GPU texture
// is made from it.
TextureCreateDesc texture_desc(TextureFormat format, std::uint32_t width, std::uint32_t height,
                               std::uint32_t mip_levels) {
  TextureCreateDesc desc;
  desc.texture_type = tavik_render_backend_api::TextureType::Type2d;
  desc.location = tavik_render_backend_api::MemoryLocation::GpuOnly;
  desc.usage = tavik_render_backend_api::TextureUsage::SAMPLED;
  desc.format = format;
  desc.width = width;
  desc.height = height;
  desc.depth = 1;
  desc.mip_levels = mip_levels;
  return desc;
}

StreamedTextureAsset virtual_texture(
    const TextureAssetRecord& record,
    std::variant<tavik_texture_asset::BulkSource, tavik_texture_asset::TileGenerator> source) {
  // The null texture together with a set virtual source is what `texture_index` later uses to tell
  // this asset from a resident one.
  return StreamedTextureAsset(
      texture_desc(record.format, record.width, record.height, record.mip_levels), nullptr,
      VirtualSource{record.name, record.format, std::move(source), record.width, record.height, record.mip_levels});
}

// The bulk object, kept alive while its payload is in use.
struct OpenedBulk {
  std::unique_ptr<cas::Blob> blob;
  tavik_archive::ByteSpan payload;
};

// Takes the object apart in layers, each checked before the next is read: present in the store, a
// well-formed object, of the plain kind, and an archive holding a valid `TextureBulk`.
std::expected<OpenedBulk, std::string> open_bulk(cas::ContentStore& content, const Cid& bulk) {
  auto blob = content.get(bulk);
  if (!blob) return std::unexpected(fmt::format("Texture bulk asset missing from the CAS: {}", blob.error().debug()));
  const auto not_bulk = [](std::string_view why) {
    return std::unexpected(fmt::format("Texture bulk asset is not a `TextureBulk`: {}", why));
  };
  auto object = cas::ArchivedObject::from_bytes((*blob)->bytes());
  if (!object) return not_bulk(object.error().debug());
  if (object->tag() != static_cast<std::uint8_t>(cas::ObjectKind::Plain)) return not_bulk("not a plain object");
  const tavik_archive::ByteSpan archive = object->raw_data();
  // Filled in by the validation callback, because the reader below needs the root position that
  // the validator found.
  std::uint64_t root = 0;
  auto checked = cas::access_archive(archive, [&](tavik_archive::Validator& validator) -> tavik_archive::Check {
    auto found = validator.root(tavik_texture_asset::kTextureBulkSize);
    if (!found) return std::unexpected(found.error());
    root = *found;
    return tavik_texture_asset::check_texture_bulk(validator, root);
  });
  if (!checked) return not_bulk(checked.error().debug());
  // Moving the pointer leaves the blob where it is, so the payload view stays valid in the
  // returned value.
  return OpenedBulk{std::move(*blob), tavik_texture_asset::read_texture_bulk(archive, root)};
}

// Texels ready for texture creation, in their final format.
struct ResidentData {
  // Moving this struct keeps `bytes` valid, since a moved vector hands over its buffer. A copy
  // would leave `bytes` pointing at the source's buffer.
  std::vector<std::uint8_t> owned;  // empty when `bytes` points into the bulk object
  tavik_archive::ByteSpan bytes;
  TextureFormat format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 0;
};

// Converts to another GPU format. The image owns its texels, so the payload is copied first and
// the result no longer depends on the bulk object.
std::expected<ResidentData, std::string> transcoded(const TextureAssetRecord& record, tavik_archive::ByteSpan payload,
                                                    TextureFormat target) {
  namespace transcode = tavik_texture_transcode;
  const transcode::TextureImage image{record.name,   std::vector<std::uint8_t>(payload.begin(), payload.end()),
                                      record.format, record.width,
                                      record.height, record.mip_levels};
  auto result = transcode::transcode(image, target);
  if (!result) {
    // The detail is added in parentheses only when there is one, so an error without it ends after
    // its name.
    return std::unexpected(
        fmt::format("called `Result::unwrap()` on an `Err` value: {}{}", result.error().name(),
                    result.error().detail.empty() ? "" : fmt::format(" ({})", result.error().detail)));
  }
  transcode::TextureImage out = std::move(*result).into_owned();
  // Extent, format and level count are taken from the result, not from the record, so the later
  // checks judge what will really be uploaded.
  ResidentData data{std::move(out.data), {}, out.format, out.width, out.height, out.mip_levels};
  data.bytes = data.owned;
  return data;
}

// Devices without block-compressed formats get the texels the image decodes to.
std::expected<ResidentData, std::string> transcoded_to_rgba8(const TextureAssetRecord& record,
                                                             tavik_archive::ByteSpan payload, TextureFormat target) {
  namespace transcode = tavik_texture_transcode;
  const transcode::TextureImage image{record.name,   std::vector<std::uint8_t>(payload.begin(), payload.end()),
                                      record.format, record.width,
                                      record.height, record.mip_levels};
  auto decoded = transcode::decode_to_rgba8(image, target);
  if (!decoded) {
    return std::unexpected(
        fmt::format("called `Result::unwrap()` on an `Err` value: {}{}", decoded.error().name(),
                    decoded.error().detail.empty() ? "" : fmt::format(" ({})", decoded.error().detail)));
  }
  // The format is the requested target, which keeps the choice between the linear and the sRGB
  // variant.
  ResidentData data{std::move(decoded->data), {}, target, decoded->width, decoded->height, decoded->mip_levels};
  data.bytes = data.owned;
  return data;
}

// Decides between decoding and transcoding in `load_texture`; both variants count.
bool is_rgba8(TextureFormat format) {
  return format == TextureFormat::R8g8b8a8Unorm || format == TextureFormat::R8g8b8a8UnormSrgb;
}

}  // namespace

TextureFormat target_format(const tavik_texture_asset::TextureProfile& profile, tavik_platform::DeviceClass platform,
                            bool compressed_textures) {
  // The raw format is passed along for every variant; the shared rule in `transcode_target`
  // decides what to make of it.
  const TranscodeProfile transcode_profile{std::to_underlying(profile.variant), profile.raw_format};
  const BlockCompressionFamily family =
      platform == tavik_platform::DeviceClass::Phone ? BlockCompressionFamily::Etc2 : BlockCompressionFamily::Bc;
  return tavik_render_backend_api_types::transcode_target(transcode_profile, family, compressed_textures);
}

// Builds the levels one after another with the same padding rules as real uploads, since the
// result goes through the same size check. A 3x3 texture with two levels gives 524 bytes, a gap up
// to 1024, and 4 more bytes: 1028 in all.
std::vector<std::uint8_t> debug_mip_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t mip_levels) {
  std::vector<std::uint8_t> data;
  std::uint32_t w = width;
  std::uint32_t h = height;
  for (std::uint32_t level = 0; level < mip_levels; ++level) {
    // Rounds the start of a level up to a multiple of 512. Doing it before a level and not after
    // one leaves no gap behind the last level.
    data.resize((data.size() + 511) / 512 * 512, 0);
    const std::uint32_t colour = level < kMipColours.size() ? kMipColours[level] : kLaterMipColour;
    // Widened before multiplying, because width times height times 4 can exceed 32 bits.
    std::vector<std::uint8_t> texels(std::uint64_t{w} * h * 4);
    for (std::size_t at = 0; at < texels.size(); at += 4) {
      // Lowest byte first: 0xD72631 becomes 31 26 D7 00, so the fourth channel is zero for all
      // colours in the table.
      for (std::size_t byte = 0; byte < 4; ++byte) texels[at + byte] = static_cast<std::uint8_t>(colour >> (8 * byte));
    }
    const auto level_bytes =
        tavik_texture_asset::add_padding_to_texture_if_needed(std::move(texels), w, h, 1, TextureFormat::R8g8b8a8Unorm);
    data.insert(data.end(), level_bytes.begin(), level_bytes.end());
    // Halves rounding down but stops at 1, so a 5x2 level is followed by 2x1 and then 1x1.
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  return data;
}

std::expected<StreamedTextureAsset, std::string> load_texture(const TextureAssetRecord& record,
                                                              const TextureLoadInputs& inputs) {
  // Comes before the debug pattern and the device check, so generated textures need neither
  // settings nor content.
  if (record.generator) return virtual_texture(record, *record.generator);

  // With the pattern on, tiled textures skip this block and load resident like the others.
  if (!kTextureDebugPattern.get()) {
    const bool has_cache = tavik_virtual_texture::cache_index(record.format).has_value();
    if (record.layout == TextureLayout::Tiled) {
      if (!has_cache) {
        // Fails instead of falling back to a resident load, so the mismatch between cooking and
        // runtime is reported.
        return std::unexpected(fmt::format(
            "`{}` was cooked with `texture_layout: tiled` in a format the virtual-texture runtime has no cache for",
            record.name));
      }
      // The bulk object is only named here, not opened; a missing one does not fail this load.
      return virtual_texture(record, tavik_texture_asset::BulkSource{record.bulk, 0});
    }
  }

  // Checked only now because the virtual routes above create nothing on a device.
  if (inputs.settings == nullptr || inputs.settings->resources == nullptr) {
    return std::unexpected(std::string("the streaming context creates no GPU resources"));
  }
  // Opened even when the debug pattern replaces the texels, so a missing or malformed bulk object
  // fails either way. It must stay in scope until the upload, as the texels may point into it.
  auto bulk = open_bulk(*inputs.content, record.bulk);
  if (!bulk) return std::unexpected(std::move(bulk.error()));

  ResidentData data;
  if (kTextureDebugPattern.get()) {
    data.owned = debug_mip_pattern(record.width, record.height, record.mip_levels);
    data.bytes = data.owned;
    data.format = TextureFormat::R8g8b8a8Unorm;
    data.width = record.width;
    data.height = record.height;
    data.mip_levels = record.mip_levels;
  } else if (record.format.kind() == TextureFormat::Kind::SuperCompressed) {
    const TextureFormat target = target_format(record.profile, inputs.platform, inputs.settings->compressed_textures);
    if (target == record.format) {
      // Only a Raw profile naming the stored format gets here; no device samples it.
      return std::unexpected(
          fmt::format("`{}` names its own super-compressed format {} as its target", record.name, record.format));
    }
    // An RGBA8 target means the texels are decoded to plain colours instead of being converted to
    // another block format.
    auto made = is_rgba8(target) ? transcoded_to_rgba8(record, bulk->payload, target)
                                 : transcoded(record, bulk->payload, target);
    if (!made) return std::unexpected(std::move(made.error()));
    data = std::move(*made);
  } else {
    // Stored texels are already in their final format and are used in place, without a copy.
    data = ResidentData{{}, bulk->payload, record.format, record.width, record.height, record.mip_levels};
  }

  // The extent comes from disk: a level count past the chain or an empty
  // extent would reach the device as an invalid image.
  // Extents past 2^40 texels would overflow the size arithmetic below.
  if (data.width == 0 || data.height == 0 || data.mip_levels == 0 ||
      std::uint64_t{data.width} * data.height > (std::uint64_t{1} << 40) ||
      data.mip_levels > tavik_render_backend_api_types::mip_level_count(data.width, data.height)) {
    return std::unexpected(fmt::format("`{}` has {} levels of {} x {} texels, which no texture holds", record.name,
                                       data.mip_levels, data.width, data.height));
  }
  // Built from the prepared data, because transcoding and the pattern can give a format other than
  // the record's.
  TextureCreateDesc desc = texture_desc(data.format, data.width, data.height, data.mip_levels);
  if (auto valid = desc.validate(); !valid) {
    return std::unexpected(fmt::format("`{}` has no valid texture description: {}", record.name, valid.error()));
  }
  // An exact match is required: both missing and surplus bytes are refused before anything is
  // uploaded.
  if (desc.size_in_bytes() != data.bytes.size()) {
    return std::unexpected(fmt::format("`{}` holds {} bytes of texels where its description needs {}", record.name,
                                       data.bytes.size(), desc.size_in_bytes()));
  }
  // Taken after all checks, so a refused texture uses none of the budget. The amount is the size
  // of the final texels, not of the stored payload.
  if (inputs.settings->budget) inputs.settings->budget->acquire(data.bytes.size());
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data.bytes.data()), data.bytes.size());
  // The upload has taken its copy of the texels once the texture exists.
  const auto create = [&] { return inputs.settings->resources->create_texture_with_data(record.name, desc, bytes); };
  const auto& admission = inputs.settings->texture_admission;
  // With an admission budget the creation runs inside it, charged with the same byte count;
  // without one it runs directly. The texel view has to stay valid until this returns.
  auto texture = admission ? admission->run_admitted(data.bytes.size(), create) : create();
  return StreamedTextureAsset(std::move(desc), std::move(texture), std::nullopt);
}

std::expected<void, std::string> StreamedTextureAsset::load(tavik_archive::ByteSpan payload, const Cid& cid,
                                                            StreamingContext& context) {
  // The root record occupies the last `kRootSize` bytes of the payload, so its position is counted
  // back from the end. The payload must be at least that long, or the unsigned subtraction wraps.
  auto record = tavik_texture_asset::read_texture_asset(payload, payload.size() - kRootSize);
  if (!record) return std::unexpected(std::move(record.error()));
  // Holds plain pointers into the context, valid for this call only.
  const TextureLoadInputs inputs{context.content().get(), &context.settings(), tavik_platform::device_class()};
  auto asset = load_texture(*record, inputs);
  if (!asset) return std::unexpected(std::move(asset.error()));
  // Reached only with a complete asset; the error returns above deliver nothing under this id.
  context.loading_asset(cid, std::move(*asset));
  return {};
}

std::uint32_t texture_index(tavik_asset_streamer::AssetDatabase& database,
                            const tavik_asset_streamer::AssetHandle<StreamedTextureAsset>* texture,
                            std::vector<tavik_asset_streamer::AssetHandle<StreamedTextureAsset>>& pending) {
  // A missing or empty handle is a final answer, not a wait, so nothing is added to `pending`.
  if (texture == nullptr || !*texture) return kNoTextureIndex;
  auto& store = tavik_asset_streamer::TypedAssetStore<StreamedTextureAsset>::get(database);
  if (const auto asset = store.try_get(texture->key())) {
    // A resident texture answers with the index of its own render handle, without the virtual bit.
    if (!(*asset)->virtual_source && (*asset)->texture) return (*asset)->texture->render_handle().index();
    if ((*asset)->virtual_source) {
      // Slot 5 gives 0x800005. Without a slot, control falls through to the pending list, so the
      // caller can ask again after registration.
      if (const auto slot = (*asset)->virtual_texture_slot()) return *slot | kVirtualTextureIndexBit;
    }
  }
  // Reached when the store has no asset for the key or the asset has no index yet. Duplicates are
  // not filtered: asking twice for the same texture adds two handles.
  pending.push_back(*texture);
  return kNoTextureIndex;
}

}  // namespace tavik_texture_streamer
