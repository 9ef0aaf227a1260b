#pragma once
// The GPU inputs of the small sine-activated (SIREN) networks that neural
// materials evaluate: buffers carrying a tensor and its shape, the four
// layers of one network, and the latent texture with its mip levels that a
// network samples. Written once from asset data, read afterwards; nothing
// here records passes. Asset bytes are outside input: sizes are checked
// against the shapes before anything is uploaded, and a mismatch is an error
// value naming the tensor. Callable from any thread that may create GPU objects.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tavik_render_backend_api/device.hpp"

namespace tavik_inference {

struct InferenceBufferError {
  // "layer1_weight: 100 bytes do not hold whole elements of shape [64, 64]"
  std::string message;
};

struct TensorBuffer {
  std::shared_ptr<tavik_render_backend_api::Buffer> buffer;
  // Outermost first.
  std::vector<std::uint32_t> shape;

  // A GPU buffer of that name holding the bytes unchanged; refused unless the
  // bytes are a whole number (above zero) of 2- or 4-byte elements per shape element.
  static std::expected<TensorBuffer, InferenceBufferError> from_data(std::string name, std::span<const std::byte> data,
                                                                     std::span<const std::uint32_t> shape,
                                                                     tavik_render_backend_api::Device& device);
};

// The network part of a neural-material asset.
struct SirenNetAsset {
  std::array<std::vector<std::byte>, 4> weights;
  std::array<std::vector<std::byte>, 4> biases;
  std::vector<std::byte> omega;
  std::uint32_t input_features = 0;
  std::uint32_t output_features = 0;
  std::uint32_t hidden_features = 0;
};

struct SirenNet {
  // "layer0_weight" .. "layer3_weight": [H, I], [H, H], [H, H], [O, H].
  std::array<TensorBuffer, 4> weights;
  // "layer0_bias" .. "layer3_bias": [H], [H], [H], [O].
  std::array<TensorBuffer, 4> biases;
  // "Omega", shape [1]: the sine frequency factor.
  TensorBuffer omega;
  std::uint32_t input_features = 0;
  std::uint32_t output_features = 0;
  std::uint32_t hidden_features = 0;

  static std::expected<SirenNet, InferenceBufferError> from_asset(const SirenNetAsset& asset,
                                                                  tavik_render_backend_api::Device& device);
};

inline constexpr std::uint32_t kMaxSampleLevels = 4;

// The sample-grid description of a neural material: up to four level images
// (level 0 first) of four 16-bit float channels per texel in the linear upload
// layout, how many are in use, the size of level 0 and a value for its users.
struct SampleGridAsset {
  std::array<std::vector<std::byte>, kMaxSampleLevels> levels;
  std::uint32_t extra = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t level_count = 0;
};

struct MipGridSampleInput {
  tavik_render_backend_api::TextureCreateDesc desc;
  std::shared_ptr<tavik_render_backend_api::Texture> texture;
  std::uint32_t extra = 0;

  // The texture "mip grid sample input"; refused for 0 or more than four
  // levels, a zero extent, or a level whose bytes are not that level's size.
  static std::expected<MipGridSampleInput, InferenceBufferError> create(const SampleGridAsset& asset,
                                                                        tavik_render_backend_api::Device& device);
};

// The level images one after another, each from a 512-byte multiple (zero
// bytes between them), as the texture upload reads them.
std::vector<std::byte> assemble_mip_levels(std::span<const std::vector<std::byte>> levels);

}  // namespace tavik_inference
