#include "tavik_neubtf/neubtf_asset.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_neubtf {

namespace nm = tavik_neural_material_api;
namespace api = tavik_render_backend_api;

namespace {

std::unexpected<NeuBtfError> fail(std::string message) { return std::unexpected(NeuBtfError{std::move(message)}); }

template <std::size_t N>
std::uint32_t word(const std::array<std::uint8_t, N>& block, std::size_t index) {
  static_assert(N % 4 == 0);
  const std::size_t at = index * 4;
  return static_cast<std::uint32_t>(block[at]) | static_cast<std::uint32_t>(block[at + 1]) << 8 |
         static_cast<std::uint32_t>(block[at + 2]) << 16 | static_cast<std::uint32_t>(block[at + 3]) << 24;
}

std::vector<std::byte> copy_bytes(const nm::Bytes& bytes) {
  std::vector<std::byte> out(bytes.size());
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// Counts the bytes a material takes so far; refuses once they pass the bound.
class Budget {
 public:
  explicit Budget(std::uint64_t limit) : limit_(limit) {}
  std::expected<void, NeuBtfError> take(std::uint64_t bytes, std::string_view what) {
    used_ += bytes;
    if (used_ > limit_) {
      return fail(fmt::format("{}: the material's data passes {} bytes", what, limit_));
    }
    return {};
  }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

std::expected<tavik_inference::SirenNetAsset, NeuBtfError> read_net(const nm::SirenNetAsset& stored, Budget& budget) {
  tavik_inference::SirenNetAsset net;
  net.input_features = word(stored.parameters, 0);
  net.output_features = word(stored.parameters, 1);
  net.hidden_features = word(stored.parameters, 2);
  const std::uint32_t in = net.input_features, out = net.output_features, hidden = net.hidden_features;
  for (const auto& [width, label] : {std::pair{in, "input"}, {out, "output"}, {hidden, "hidden"}}) {
    if (width == 0 || width > kMaxNetWidth) {
      return fail(fmt::format("{} width {} is outside 1 to {}", label, width, kMaxNetWidth));
    }
  }
  const std::array<std::array<std::uint32_t, 2>, 4> shapes = {
      {{hidden, in}, {hidden, hidden}, {hidden, hidden}, {out, hidden}}};
  const auto check = [&](const nm::Bytes& bytes, std::string_view name, std::uint64_t elements,
                         std::string_view shape) -> std::expected<std::vector<std::byte>, NeuBtfError> {
    if (bytes.size() != elements * 4) {
      return fail(fmt::format("{} holds {} bytes, [{}] f32 needs {}", name, bytes.size(), shape, elements * 4));
    }
    if (auto taken = budget.take(bytes.size(), name); !taken) return std::unexpected(taken.error());
    return copy_bytes(bytes);
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [rows, columns] = shapes[i];
    auto weight = check(stored.weight_buffers[i], fmt::format("layer{}_weight", i), std::uint64_t{rows} * columns,
                        fmt::format("{}, {}", rows, columns));
    if (!weight) return std::unexpected(weight.error());
    net.weights[i] = std::move(*weight);
    auto bias = check(stored.bias_buffers[i], fmt::format("layer{}_bias", i), rows, fmt::format("{}", rows));
    if (!bias) return std::unexpected(bias.error());
    net.biases[i] = std::move(*bias);
  }
  auto omega = check(stored.omega_buffer, "Omega", 1, "1");
  if (!omega) return std::unexpected(omega.error());
  float value = 0.0f;
  std::memcpy(&value, omega->data(), 4);
  if (!std::isfinite(value)) return fail(fmt::format("Omega is {}, not a finite number", value));
  net.omega = std::move(*omega);
  return net;
}

std::expected<tavik_inference::SampleGridAsset, NeuBtfError> read_grid(const nm::MipGridSampleAsset& stored,
                                                                       Budget& budget) {
  tavik_inference::SampleGridAsset grid;
  grid.extra = word(stored.parameters, 0);
  grid.height = word(stored.parameters, 1);
  grid.width = word(stored.parameters, 2);
  grid.level_count = word(stored.parameters, 3);
  if (grid.level_count == 0 || grid.level_count > tavik_inference::kMaxSampleLevels) {
    return fail(fmt::format("{} levels, 1 to {} are supported", grid.level_count, tavik_inference::kMaxSampleLevels));
  }
  if (grid.width == 0 || grid.height == 0 || grid.width > kMaxGridExtent || grid.height > kMaxGridExtent) {
    return fail(fmt::format("extent {}x{} is outside 1 to {}", grid.width, grid.height, kMaxGridExtent));
  }
  if (std::bit_width(std::max(grid.width, grid.height)) < grid.level_count) {
    return fail(fmt::format("{} levels do not fit an extent of {}x{}", grid.level_count, grid.width, grid.height));
  }
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R16g16b16a16Sfloat;
  desc.width = grid.width;
  desc.height = grid.height;
  desc.mip_levels = grid.level_count;
  for (std::uint32_t i = 0; i < tavik_inference::kMaxSampleLevels; ++i) {
    const nm::Bytes& level = stored.input_textures[i];
    if (i >= grid.level_count) {
      if (!level.empty()) return fail(fmt::format("level {} holds {} bytes beyond the levels in use", i, level.size()));
      continue;
    }
    const std::uint64_t size = desc.mip_level_size_in_bytes(i);
    if (level.size() != size)
      return fail(fmt::format("level {} holds {} bytes, its size is {}", i, level.size(), size));
    if (auto taken = budget.take(size, fmt::format("level {}", i)); !taken) return std::unexpected(taken.error());
    grid.levels[i] = copy_bytes(level);
  }
  return grid;
}

std::expected<AlbedoImage, NeuBtfError> read_albedo(const nm::AlbedoAsset& stored, Budget& budget) {
  AlbedoImage image;
  image.width = word(stored.parameters, 0);
  image.height = word(stored.parameters, 1);
  if (image.width == 0 || image.height == 0 || image.width > kMaxAlbedoExtent || image.height > kMaxAlbedoExtent) {
    return fail(fmt::format("extent {}x{} is outside 1 to {}", image.width, image.height, kMaxAlbedoExtent));
  }
  const std::uint64_t size = std::uint64_t{image.width} * image.height * 4;
  if (stored.texture.size() != size) {
    return fail(
        fmt::format("holds {} bytes, {}x{} RGBA8 needs {}", stored.texture.size(), image.width, image.height, size));
  }
  if (auto taken = budget.take(size, "pixels"); !taken) return std::unexpected(taken.error());
  image.pixels = copy_bytes(stored.texture);
  return image;
}

template <class T>
std::expected<T, NeuBtfError> named(std::expected<T, NeuBtfError> result, std::string_view prefix) {
  if (!result) return fail(fmt::format("{}: {}", prefix, result.error().message));
  return result;
}

std::vector<float> floats(const std::vector<std::byte>& bytes) {
  std::vector<float> values(bytes.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

}  // namespace

std::expected<NeuBtfAsset, NeuBtfError> read_neubtf_asset(const nm::NeuralMaterialAsset& asset,
                                                          std::uint64_t byte_limit) {
  const auto* standard = std::get_if<nm::Standard>(&asset.data);
  if (standard == nullptr) return fail("This function expects non quantized inputs!");
  Budget budget(byte_limit);
  NeuBtfAsset out;
  out.name = asset.name;
  // The order of the checks is the order the GPU objects are made in.
  auto offset_grid = named(read_grid(asset.offset_texture, budget), "offset mip grid sample input");
  if (!offset_grid) return std::unexpected(offset_grid.error());
  auto offset_net = named(read_net(standard->offset_net, budget), "Failed to create SirenNet for offset network");
  if (!offset_net) return std::unexpected(offset_net.error());
  auto main_grid = named(read_grid(asset.main_texture, budget), "main mip grid sample input");
  if (!main_grid) return std::unexpected(main_grid.error());
  auto main_net = named(read_net(standard->main_net, budget), "Failed to create SirenNet for main network");
  if (!main_net) return std::unexpected(main_net.error());
  auto albedo = named(read_albedo(standard->albedo_texture, budget), "neubtf albedo");
  if (!albedo) return std::unexpected(albedo.error());
  out.offset_grid = std::move(*offset_grid);
  out.offset_net = std::move(*offset_net);
  out.main_grid = std::move(*main_grid);
  out.main_net = std::move(*main_net);
  out.albedo = std::move(*albedo);
  return out;
}

SirenWeights siren_weights(const tavik_inference::SirenNetAsset& net) {
  SirenWeights weights;
  weights.input_features = net.input_features;
  weights.output_features = net.output_features;
  weights.hidden_features = net.hidden_features;
  for (std::size_t i = 0; i < 4; ++i) {
    weights.weights[i] = floats(net.weights[i]);
    weights.biases[i] = floats(net.biases[i]);
  }
  const std::vector<float> omega = floats(net.omega);
  weights.omega = omega.empty() ? 0.0f : omega.front();
  return weights;
}

std::vector<float> evaluate_siren(const SirenWeights& net, std::span<const float> input) {
  if (input.size() != net.input_features) return {};
  std::vector<float> h(input.begin(), input.end());
  for (std::size_t layer = 0; layer < 4; ++layer) {
    const std::vector<float>& bias = net.biases[layer];
    const std::vector<float>& weight = net.weights[layer];
    const std::size_t columns = h.size();
    // Tensors that do not fit the widths give no result instead of reading past them.
    if (weight.size() != bias.size() * columns) return {};
    std::vector<float> next(bias.size());
    for (std::size_t row = 0; row < bias.size(); ++row) {
      float sum = bias[row];
      for (std::size_t k = 0; k < columns; ++k) sum += weight[row * columns + k] * h[k];
      next[row] = layer < 3 ? std::sin(net.omega * sum) : sum;
    }
    h = std::move(next);
  }
  return h;
}

}  // namespace tavik_neubtf
