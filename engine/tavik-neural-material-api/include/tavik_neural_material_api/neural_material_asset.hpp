#pragma once
// A neural material as the asset build stores it: two small networks (plain or
// quantised) and texture grids, kept as a content-addressed payload in the
// archived layout. This library fixes the record, its archive, the checks and
// the conversion into an owned value the material system builds networks from.
// Plain values; the owned record shares no byte with the stored one.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/error.hpp"

namespace tavik_neural_material_api {

using tavik_content_addressable_storage::Bytes;
using tavik_content_addressable_storage::ByteSpan;
using tavik_content_addressable_storage::ContentStoreError;

// The parameter blocks are produced by the asset build and read by the
// material system; they are carried unchanged and never checked.
struct MipGridSampleAsset {
  std::array<std::uint8_t, 16> parameters{};
  std::array<Bytes, 4> input_textures;
  bool operator==(const MipGridSampleAsset&) const = default;
};

struct SirenNetAsset {
  std::array<std::uint8_t, 12> parameters{};
  std::array<Bytes, 4> weight_buffers;
  std::array<Bytes, 4> bias_buffers;
  Bytes omega_buffer;
  bool operator==(const SirenNetAsset&) const = default;
};

struct QuantizedSirenNetAsset {
  std::array<std::uint8_t, 12> parameters{};
  std::array<Bytes, 4> weight_buffers;
  std::array<Bytes, 4> bias_buffers;
  std::array<Bytes, 3> omega_buffers;
  std::array<Bytes, 4> scale_buffers;
  std::array<Bytes, 4> zero_point_buffers;
  bool operator==(const QuantizedSirenNetAsset&) const = default;
};

struct AlbedoAsset {
  std::array<std::uint8_t, 8> parameters{};
  Bytes texture;
  bool operator==(const AlbedoAsset&) const = default;
};

struct Standard {
  SirenNetAsset main_net;
  SirenNetAsset offset_net;
  AlbedoAsset albedo_texture;
  bool operator==(const Standard&) const = default;
};

struct Quantized {
  QuantizedSirenNetAsset main_net;
  QuantizedSirenNetAsset offset_net;
  bool operator==(const Quantized&) const = default;
};

// The alternatives are in tag order.
using NeuralMaterialVariant = std::variant<Standard, Quantized>;

struct NeuralMaterialAsset {
  std::string name;
  MipGridSampleAsset main_texture;
  MipGridSampleAsset offset_texture;
  NeuralMaterialVariant data;
  bool operator==(const NeuralMaterialAsset&) const = default;
};

inline constexpr std::size_t kNeuralMaterialAssetSize = 809;

Bytes serialize(const NeuralMaterialAsset& material);
// Checks the stored bytes (failures name the record and the field) and copies
// every text and buffer out; `CheckedArchiveError` on any failure.
std::expected<NeuralMaterialAsset, ContentStoreError> deserialize_neural_material(ByteSpan bytes);

}  // namespace tavik_neural_material_api
