/*
 * Turns asset bytes into GPU buffers and one texture, comparing byte counts with shapes before
 * each upload. The network path sends the sine factor and then each layer's weight and bias
 * through the same tensor check, stopping at the first refusal. The texture path validates its
 * description, checks the levels in use, packs them with padding and uploads them in one call. No
 * state is kept between calls.
 */
#include "tavik_inference/inference_buffers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tavik_profiler/scope.hpp"

namespace tavik_inference {

namespace api = tavik_render_backend_api;

namespace {

constexpr std::size_t kLevelAlignment = 512;

std::unexpected<InferenceBufferError> fail(std::string message) {
  return std::unexpected(InferenceBufferError{std::move(message)});
}

}  // namespace

std::expected<TensorBuffer, InferenceBufferError> TensorBuffer::from_data(std::string name,
                                                                          std::span<const std::byte> data,
                                                                          std::span<const std::uint32_t> shape,
                                                                          api::Device& device) {
  TAVIK_PROFILE_SCOPE("TensorBuffer::from_data");
  std::uint64_t elements = 1;
  // An empty shape counts as one element and a zero extent makes the product 0. The 64-bit product
  // cannot overflow for the one- and two-dimensional shapes used here.
  for (const std::uint32_t extent : shape) elements *= extent;
  // The zero test comes first because the remainder and division would otherwise divide by 0.
  // Shape [64, 64] has 4096 elements and so takes 8192 or 16384 bytes. Empty data passes the
  // remainder test but fails on the element width.
  const bool whole =
      elements != 0 && data.size() % elements == 0 && (data.size() / elements == 2 || data.size() / elements == 4);
  if (!whole) {
    return fail(fmt::format("{}: {} bytes do not hold 16- or 32-bit elements of shape [{}]", name, data.size(),
                            fmt::join(shape, ", ")));
  }
  auto buffer = device.create_buffer_with_data(
      name, {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage}, data);
  // The element width is not stored; it is the byte size divided by the product of the shape.
  return TensorBuffer{std::move(buffer), {shape.begin(), shape.end()}};
}

// On an early return the local net is destroyed and drops its references to the buffers made so
// far, so callers get a complete network or an error.
std::expected<SirenNet, InferenceBufferError> SirenNet::from_asset(const SirenNetAsset& asset, api::Device& device) {
  const std::uint32_t in = asset.input_features, out = asset.output_features, hidden = asset.hidden_features;
  SirenNet net;
  net.input_features = in;
  net.output_features = out;
  net.hidden_features = hidden;
  const std::uint32_t one = 1;
  auto omega = TensorBuffer::from_data("Omega", asset.omega, std::span(&one, 1), device);
  if (!omega) return std::unexpected(omega.error());
  net.omega = std::move(*omega);
  // Rows are a layer's outputs and columns its inputs, so each column count equals the row count
  // of the layer before.
  const std::array<std::array<std::uint32_t, 2>, 4> weight_shapes = {
      {{hidden, in}, {hidden, hidden}, {hidden, hidden}, {out, hidden}}};
  for (std::size_t i = 0; i < 4; ++i) {
    auto weight = TensorBuffer::from_data(fmt::format("layer{}_weight", i), asset.weights[i], weight_shapes[i], device);
    if (!weight) return std::unexpected(weight.error());
    net.weights[i] = std::move(*weight);
    // A bias has one value per output row. The span points at this local, which is fine because
    // from_data copies the shape.
    const std::uint32_t bias_width = weight_shapes[i][0];
    auto bias =
        TensorBuffer::from_data(fmt::format("layer{}_bias", i), asset.biases[i], std::span(&bias_width, 1), device);
    if (!bias) return std::unexpected(bias.error());
    net.biases[i] = std::move(*bias);
  }
  return net;
}

std::vector<std::byte> assemble_mip_levels(std::span<const std::vector<std::byte>> levels) {
  std::vector<std::byte> bytes;
  for (const std::vector<std::byte>& level : levels) {
    // Padding goes in before a level, so none precedes the first or follows the last. After 1000
    // bytes the next level starts at (1000 + 511) / 512 × 512 = 1024.
    bytes.resize((bytes.size() + kLevelAlignment - 1) / kLevelAlignment * kLevelAlignment, std::byte{0});
    bytes.insert(bytes.end(), level.begin(), level.end());
  }
  return bytes;
}

std::expected<MipGridSampleInput, InferenceBufferError> MipGridSampleInput::create(const SampleGridAsset& asset,
                                                                                   api::Device& device) {
  if (asset.level_count == 0 || asset.level_count > kMaxSampleLevels) {
    return fail(
        fmt::format("mip grid sample input: {} levels, 1 to {} are supported", asset.level_count, kMaxSampleLevels));
  }
  if (asset.width == 0 || asset.height == 0) {
    return fail(fmt::format("mip grid sample input: empty extent {}x{}", asset.width, asset.height));
  }
  api::TextureCreateDesc desc;
  desc.texture_type = api::TextureType::Type2d;
  desc.format = api::TextureFormat::R16g16b16a16Sfloat;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = asset.width;
  desc.height = asset.height;
  desc.depth = 1;
  desc.mip_levels = asset.level_count;
  if (auto valid = desc.validate(); !valid) {
    return fail(fmt::format("mip grid sample input: {}", valid.error()));
  }
  // The level count was checked above, so this span stays inside the four-element array.
  const std::span<const std::vector<std::byte>> levels(asset.levels.data(), asset.level_count);
  for (std::uint32_t i = 0; i < asset.level_count; ++i) {
    // A short level would have the upload read past the asset's bytes.
    if (levels[i].size() != desc.mip_level_size_in_bytes(i)) {
      return fail(fmt::format("mip grid sample input: level {} holds {} bytes, its size is {}", i, levels[i].size(),
                              desc.mip_level_size_in_bytes(i)));
    }
  }
  std::vector<std::byte> bytes = assemble_mip_levels(levels);
  // The description may ask for more bytes than the packed levels, which end without padding; the
  // rest is filled with zeros.
  if (bytes.size() < desc.size_in_bytes()) bytes.resize(desc.size_in_bytes(), std::byte{0});
  auto texture = device.create_texture_with_data("mip grid sample input", desc, bytes);
  // The description is moved only now, after the upload has used it.
  return MipGridSampleInput{std::move(desc), std::move(texture), asset.extra};
}

}  // namespace tavik_inference
