/*
 * Turns a list of range and lookup-table operators into GPU data: one storage buffer of 32-bit
 * words plus the textures that hold the tables. The upload functions fetch the list for a display
 * space or an LMT variant and pass it to transform_data, which checks every table, then prepares
 * the texels, creates the textures and writes their handles into the words. The check has to come
 * first, because the preparation step indexes and dereferences without testing again.
 */
#include "tavik_color_space/output_transform.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <span>

#include "tavik_profiler/scope.hpp"
#include "tavik_texture_asset/upload_layout.hpp"

namespace tavik_color_space {

namespace api = tavik_render_backend_api;
using tavik_render_backend_api_types::MustQuerySupportFormat;
using tavik_render_backend_api_types::TextureFormat;

namespace {

// Sampled, one mip, in GPU memory: the defaults of the description.
struct PreparedTable {
  // Texels lie tightly packed here; transform_data adds any padding just before the upload.
  std::vector<std::uint8_t> texels;
  api::TextureCreateDesc desc;
};

std::vector<float> floats_of(const std::vector<std::byte>& data) {
  std::vector<float> values(data.size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), data.data(), values.size() * sizeof(float));
  return values;
}

std::vector<std::uint8_t> bytes_of(std::span<const float> values) {
  std::vector<std::uint8_t> bytes(values.size_bytes());
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The table must hold exactly what its size describes: the texture upload reads that many bytes.
std::expected<void, std::string> check_table_size(const ProcessedLutOperator& lut, std::size_t index) {
  const auto [a, b, c] = lut.size;
  std::uint64_t floats = 0;
  // A 1D table is one curve, size (n, 1, 1), or three interleaved ones, size (n, 3, 1). Size
  // (1024, 3, 1) gives 3072 floats, so the data must be 12288 bytes long.
  if (lut.lut_type == LutType::Lut1d) {
    if (a == 0 || c != 1 || (b != 1 && b != 3)) {
      return std::unexpected(fmt::format("1D table {} has the size ({}, {}, {})", index, a, b, c));
    }
    floats = std::uint64_t{a} * b;
  } else {
    // A 3D table is a cube with four floats per texel. An edge of 33 needs 33 * 33 * 33 * 4 =
    // 143748 floats, or 574992 bytes. The limit of 256 and the 64-bit first factor keep the
    // product far from overflow.
    if (a == 0 || a != b || b != c || a > 256) {
      return std::unexpected(fmt::format("3D table {} has the size ({}, {}, {})", index, a, b, c));
    }
    floats = std::uint64_t{a} * a * a * 4;
  }
  if (floats * sizeof(float) != lut.data.size()) {
    return std::unexpected(
        fmt::format("table {} holds {} bytes, its size needs {}", index, lut.data.size(), floats * sizeof(float)));
  }
  return {};
}

// Called once the depth is known to be supported.
std::vector<PreparedTable> prepare_tables(const ProcessedLutOperator& lut, BitDepth depth) {
  std::vector<float> values = floats_of(lut.data);
  const std::uint32_t n = lut.size[0];
  // Dereferenced without a test, because transform_data has already asked for the same table type
  // and depth and returned on an error.
  const TextureFormat format = *api::lut_texture_format(lut.lut_type == LutType::Lut3d, depth);
  if (lut.lut_type == LutType::Lut1d) {
    api::TextureCreateDesc desc;
    desc.texture_type = api::TextureType::Type1d;
    desc.format = format;
    desc.width = n;
    if (!lut.is_per_channel_1d()) return {{bytes_of(values), desc}};
    std::vector<PreparedTable> channels;
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
      std::vector<float> column(n);
      // Channels are interleaved, so with n = 4 channel 1 takes the values at 1, 4, 7 and 10. The
      // last index read is n * 3 - 1, which exists only in a table whose second size is 3.
      for (std::uint32_t i = 0; i < n; ++i) column[i] = values[i * 3 + channel];
      channels.push_back({bytes_of(column), desc});
    }
    return channels;
  }
  api::TextureCreateDesc desc;
  desc.texture_type = api::TextureType::Type3d;
  desc.format = format;
  desc.width = n;
  desc.height = lut.size[1];
  desc.depth = lut.size[2];
  if (depth == BitDepth::F32) return {{bytes_of(values), desc}};
  std::vector<std::byte> halves;
  halves.reserve(values.size() * 2);
  api::append_lut_halves(values, halves);
  const auto* first = reinterpret_cast<const std::uint8_t*>(halves.data());
  return {{std::vector<std::uint8_t>(first, first + halves.size()), desc}};
}

}  // namespace

BitDepth lut_3d_bit_depth(const api::Device& device) {
  const api::TextureFormatSupport support =
      device.must_query_format_support(MustQuerySupportFormat::R32g32b32a32Sfloat);
  // Full floats are used only where the device can filter them linearly; otherwise 3D tables are
  // stored as halves.
  return api::contains_all(support, api::TextureFormatSupport::SAMPLING_LINEAR) ? BitDepth::F32 : BitDepth::F16;
}

std::expected<ColorTransformGpuData, std::string> transform_data(api::Device& device, ProcessList list,
                                                                 std::string_view name, BitDepth lut_3d_depth) {
  TAVIK_PROFILE_SCOPE("tavik_color_space::transform_data");
  // Every table is checked before the first texture is created, so a bad entry late in the list
  // costs no GPU work.
  for (std::size_t index = 0; index < list.size(); ++index) {
    const auto* lut = std::get_if<ProcessedLutOperator>(&list[index]);
    if (!lut) continue;
    if (auto checked = check_table_size(*lut, index); !checked) return std::unexpected(std::move(checked.error()));
    if (auto format = api::lut_texture_format(lut->lut_type == LutType::Lut3d, lut_3d_depth); !format) {
      return std::unexpected(format.error().message());
    }
  }
  ColorTransformGpuData result;
  // The words start with the operator count. A range adds its code and the bits of two floats; a
  // table adds its code, its size word and one handle per texture. A range followed by a
  // per-channel 1D table thus takes 1 + 3 + 2 + 3 = 9 words.
  std::vector<std::uint32_t> words{static_cast<std::uint32_t>(list.size())};
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (const auto* range = std::get_if<RangeOperator>(&list[k])) {
      words.insert(words.end(), {kRangeCode, std::bit_cast<std::uint32_t>(range->scale),
                                 std::bit_cast<std::uint32_t>(range->offset)});
      continue;
    }
    const auto& lut = std::get<ProcessedLutOperator>(list[k]);
    words.push_back(lut.lut_type == LutType::Lut1d ? kLut1dCode : kLut3dCode);
    // The flag bit tells a reader how many handles follow: three when it is set, one when it is
    // clear.
    words.push_back(lut.size[0] | (lut.is_per_channel_1d() ? 1u << kPerColorChannelLut1DBitIndex : 0u));
    std::vector<PreparedTable> tables = prepare_tables(lut, lut_3d_depth);
    for (std::size_t j = 0; j < tables.size(); ++j) {
      const api::TextureCreateDesc& desc = tables[j].desc;
      const std::vector<std::uint8_t> padded = tavik_texture_asset::add_padding_to_texture_if_needed(
          std::move(tables[j].texels), desc.width, desc.height, desc.depth, desc.format);
      std::shared_ptr<api::Texture> texture =
          device.create_texture_with_data(fmt::format("{} - LutOp {} - LutIndex {}", name, k, j), desc,
                                          std::as_bytes(std::span<const std::uint8_t>(padded)));
      words.push_back(texture->render_handle().raw());
      // The buffer stores only a raw handle, which owns nothing, so the texture is kept in the
      // result next to it.
      result.textures.push_back(std::move(texture));
    }
  }
  result.buffer = device.create_buffer_with_data(
      name, {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage},
      std::as_bytes(std::span<const std::uint32_t>(words)));
  return result;
}

std::expected<ColorTransformGpuData, std::string> transform_data(api::Device& device, ProcessList list,
                                                                 std::string_view name) {
  return transform_data(device, std::move(list), name, lut_3d_bit_depth(device));
}

std::expected<ColorTransformGpuData, std::string> upload_transform_data(api::Device& device, DisplayColorSpace space) {
  TAVIK_PROFILE_SCOPE("tavik_color_space::upload_transform_data");
  std::expected<ProcessList, std::string> list = output_transform_process_list(space);
  if (!list) return std::unexpected(std::move(list.error()));
  return transform_data(device, std::move(*list),
                        fmt::format("Aces output transform - ACEScg to {}", debug_name(space)));
}

std::expected<ColorTransformGpuData, std::string> upload_lmt_data(api::Device& device,
                                                                  tavik_color_space_api::LmtVariant variant) {
  TAVIK_PROFILE_SCOPE("tavik_color_space::upload_lmt_data");
  std::expected<ProcessList, std::string> list = lmt_process_list(variant);
  if (!list) return std::unexpected(std::move(list.error()));
  return transform_data(device, std::move(*list),
                        fmt::format("Aces LMT - {}", tavik_color_space_api::debug_name(variant)));
}

}  // namespace tavik_color_space
