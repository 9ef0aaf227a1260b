/*
 * Turns an archived sky-image record into a GPU texture, and writes such records. `Hdri::load`
 * finds the record at the payload's end and passes it to `create_hdri`, which has `prepare_hdri`
 * check the texel size and choose the stored bytes or a laid-out copy, then charges the budget and
 * creates the texture. The writer, the check and the reader share one set of field offsets.
 */
#include "tavik_hdri_streamer/hdri.hpp"

#include <fmt/format.h>

#include <array>

#include "tavik_texture_asset/upload_layout.hpp"

namespace tavik_hdri_streamer {
namespace {

using tavik_render_backend_api_types::TextureFormat;

// Name and data references take 16 bytes each and the two sides 4 each, so the record ends at 36 +
// 4 = 40, which is `kHdriAssetSize`.
constexpr std::uint64_t kName = 0, kData = 16, kWidth = 32, kHeight = 36;

// Lowest byte first: 0x0105 is stored as 05 01 00 00.
void put_u32(tavik_archive::Record& record, std::size_t at, std::uint32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  record.put_bytes(at, bytes);
}

}  // namespace

// Covers only the two references. Whether width and height agree with the texels is left to
// `prepare_hdri`.
tavik_archive::Check check_hdri_asset(tavik_archive::Validator& validator, std::uint64_t root) {
  if (auto name = tavik_archive::in_field(validator.text(root + kName, root), "ArchivedHdriAsset", "name"); !name) {
    return name;
  }
  auto data = validator.byte_string(root + kData, root);
  if (!data) return tavik_archive::in_field(std::unexpected(std::move(data.error())), "ArchivedHdriAsset", "data");
  return {};
}

tavik_archive::Bytes write_hdri_asset(const HdriAsset& image) {
  tavik_archive::Writer writer;
  const auto name = writer.prepare_text(image.name);
  const tavik_archive::Block data = writer.write_bytes(image.data);
  tavik_archive::Record root(writer, kHdriAssetSize);
  root.put_text(kName, name);
  root.put_list(kData, data);
  put_u32(root, kWidth, image.width);
  put_u32(root, kHeight, image.height);
  // The root is committed after the data it refers to, so it ends the buffer, where `Hdri::load`
  // looks for it.
  root.commit();
  return std::move(writer).finish();
}

// When the texels are used in place, the result views `bytes`, which must then outlive it.
std::expected<PreparedHdri, std::string> prepare_hdri(tavik_archive::ByteSpan bytes, std::uint64_t root) {
  PreparedHdri prepared;
  prepared.name = std::string(tavik_archive::load_text(bytes, root + kName));
  const tavik_archive::ByteSpan texels = tavik_archive::load_byte_string(bytes, root + kData);
  tavik_render_backend_api::TextureCreateDesc& desc = prepared.desc;
  desc.texture_type = tavik_render_backend_api::TextureType::Type2d;
  desc.location = tavik_render_backend_api::MemoryLocation::GpuOnly;
  desc.usage = tavik_render_backend_api::TextureUsage::SAMPLED;
  desc.format = TextureFormat::R16g16b16a16Sfloat;
  desc.width = tavik_archive::load_u32(bytes, root + kWidth);
  desc.height = tavik_archive::load_u32(bytes, root + kHeight);
  desc.mip_levels = 1;
  // Compared by texel count first, so that no size below overflows.
  const std::uint64_t texel_count = std::uint64_t{desc.width} * desc.height;
  // A texel is four 16-bit channels, 8 bytes. For 5 x 3, 120 bytes give 15 and pass, while 119
  // give 14 and fail; a zero side fails as well.
  const bool fits = texel_count != 0 && texel_count <= texels.size() / 8;
  const std::uint64_t packed = fits ? desc.format.size_in_bytes(desc.width, desc.height) : 0;
  const std::uint64_t upload = fits ? desc.format.footprint_size_in_bytes(desc.width, desc.height, 1) : 0;
  if (!fits || (texels.size() != packed && texels.size() != upload)) {
    return std::unexpected(fmt::format("sky image `{}` of {} x {} texels holds {} bytes instead of {}", prepared.name,
                                       desc.width, desc.height, texels.size(), texel_count * 8));
  }
  // Tested first because both sizes can coincide, as for a single row; the texels then need no
  // copy.
  if (texels.size() == upload) {
    prepared.stored = texels;
  } else {
    prepared.laid_out = tavik_texture_asset::prepare_data_for_upload(texels, desc.width, desc.height, 1, desc.format);
  }
  return prepared;
}

std::expected<Hdri, std::string> create_hdri(tavik_archive::ByteSpan bytes, std::uint64_t root,
                                             const tavik_asset_streamer::LoadSettings& settings) {
  auto prepared = prepare_hdri(bytes, root);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const tavik_archive::ByteSpan data = prepared->data();
  // Charged by the size in the upload layout, not the stored size, before the texture is created.
  // Without a budget nothing is charged.
  if (settings.budget) settings.budget->acquire(data.size());
  auto texture = settings.resources->create_texture_with_data(
      prepared->name, prepared->desc,
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(data.data()), data.size()));
  return Hdri{std::move(prepared->desc), std::move(texture)};
}

std::expected<void, std::string> Hdri::load(tavik_archive::ByteSpan payload,
                                            const tavik_content_addressable_storage::Cid& cid,
                                            tavik_asset_streamer::StreamingContext& context) {
  // Tested here because `create_hdri` uses `resources` without a test of its own.
  if (!context.settings().resources) {
    return std::unexpected(std::string("the streaming context creates no GPU resources"));
  }
  // The record is the payload's last 40 bytes, so the payload must hold at least that many.
  auto image = create_hdri(payload, payload.size() - kRootSize, context.settings());
  if (!image) return std::unexpected(std::move(image.error()));
  context.loading_asset(cid, std::move(*image));
  return {};
}

}  // namespace tavik_hdri_streamer
