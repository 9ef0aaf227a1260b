#pragma once
// Reading a streamed neural BTF material into the values its GPU objects are
// made of, and the CPU evaluation of its networks.
//
// The streamed record carries its sizes in parameter blocks that nothing
// checked before: every width, extent and level count is bounded here and
// every byte string must be exactly the size those numbers give, so that the
// networks and textures built from it never read past their data. Failures are
// error values with a message naming the network or texture and the field.
//
// Parameter blocks (little-endian u32 words):
// - network: input, output and hidden width;
// - sample grid: a value carried to its users, height, width, levels in use;
// - albedo: width, height.
// Network tensors hold 32-bit floats, row-major [out, in]; grid levels hold
// four 16-bit floats per texel in the linear upload layout; albedo pixels are
// RGBA8.
//
// Pure functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tavik_inference/inference_buffers.hpp"
#include "tavik_neural_material_api/neural_material_asset.hpp"

namespace tavik_neubtf {

// The shaders keep one layer's activations in registers: widths are at most this.
inline constexpr std::uint32_t kMaxNetWidth = 64;
inline constexpr std::uint32_t kMaxGridExtent = 4096;
inline constexpr std::uint32_t kMaxAlbedoExtent = 8192;
// All tensors, grid levels and albedo pixels of one material together.
inline constexpr std::uint64_t kMaxMaterialBytes = 512ull << 20;

struct NeuBtfError {
  std::string message;
};

struct AlbedoImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::byte> pixels;
};

struct NeuBtfAsset {
  std::string name;
  tavik_inference::SampleGridAsset offset_grid{};
  tavik_inference::SirenNetAsset offset_net{};
  tavik_inference::SampleGridAsset main_grid{};
  tavik_inference::SirenNetAsset main_net{};
  AlbedoImage albedo{};
};

// "Failed to create SirenNet for main network: layer1_weight holds 100 bytes, [64, 64] f32 needs 16384".
// `byte_limit` bounds the tensors, levels and pixels together.
std::expected<NeuBtfAsset, NeuBtfError> read_neubtf_asset(const tavik_neural_material_api::NeuralMaterialAsset& asset,
                                                          std::uint64_t byte_limit = kMaxMaterialBytes);

// One network's tensors as floats, for the CPU evaluation.
struct SirenWeights {
  std::uint32_t input_features = 0;
  std::uint32_t output_features = 0;
  std::uint32_t hidden_features = 0;
  std::array<std::vector<float>, 4> weights;
  std::array<std::vector<float>, 4> biases;
  float omega = 0.0f;
};

// The floats of a network `read_neubtf_asset` accepted.
SirenWeights siren_weights(const tavik_inference::SirenNetAsset& net);

// Layers 0 to 2: h' = sin(omega * (b + W h)); layer 3: b + W h. Each sum
// starts from the bias and adds the products in input order, as
// `neubtfEvaluateSiren` in neubtf.glsl does. `input` holds `input_features`
// values; another count, or tensors that do not fit the widths, give an empty result.
std::vector<float> evaluate_siren(const SirenWeights& net, std::span<const float> input);

}  // namespace tavik_neubtf
