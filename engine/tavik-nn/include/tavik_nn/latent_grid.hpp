#pragma once
// `MultiResolutionLatentGrid`: the positional encoding layer. Each input
// position (up to eight 32-bit float coordinates, expected in [0, 1]) becomes
// one block of trainable latent features per level, interpolated between the
// level's grid points; levels grow in resolution by a fixed factor. Dense
// levels give every grid point its own entry; hash levels share a table of at
// most 2^log2_hashmap_size entries. The CPU computes where each level's entries
// start; the kernels index inside those blocks (latent_grid_index.h).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tavik_nn/layer.hpp"

namespace tavik_nn {

struct GridType {
  enum class Kind : std::uint8_t { Dense = 0, Hash = 1 };
  Kind kind = Kind::Dense;
  std::uint32_t log2_hashmap_size = 0;

  static GridType dense() { return {}; }
  static GridType hash(std::uint32_t log2_size) { return {Kind::Hash, log2_size}; }
  friend bool operator==(const GridType&, const GridType&) = default;
};

struct MultiResolutionLatentGridConfig {
  std::uint32_t dims = 3;
  std::uint32_t n_levels = 16;
  std::uint32_t n_features_per_level = 2;
  std::uint32_t base_resolution = 16;
  float per_level_scale = 1.5f;
  GridType grid_type;
};

// Entry i is where level i's block starts; entry n_levels is the total entry count.
using LatentGridOffsetTable = std::array<std::uint32_t, 32>;

// The table of a configuration, in the 32-bit arithmetic the kernels see.
// Stops on 32 levels or more (the table has 32 entries).
LatentGridOffsetTable latent_grid_offset_table(const MultiResolutionLatentGridConfig& config);

// Why a configuration lies outside the layer's limits (those the constructor
// stops on), or nothing: for callers that refuse outside input without stopping.
std::optional<std::string> latent_grid_config_error(const MultiResolutionLatentGridConfig& config);

class MultiResolutionLatentGrid final : public NnLayer {
 public:
  std::uint32_t dims = 0;
  std::uint32_t n_levels = 0;
  std::uint32_t n_features_per_level = 0;
  std::uint32_t base_resolution = 0;
  float per_level_scale = 0.0f;
  LatentGridOffsetTable offset_table{};
  GridType grid_type;

  // Stops on a configuration outside the kernels' limits: no level or 32 and
  // more, no dimension or more than eight, no feature or more than eight per
  // level, a hash table of 2^32 entries or more, or more than 2^32 entries in all.
  explicit MultiResolutionLatentGrid(const MultiResolutionLatentGridConfig& config);

  // The input's channel count: two 16-bit slots per 32-bit coordinate, the
  // coordinates padded to an even count.
  std::uint32_t input_channels() const { return (dims + dims % 2) * 2; }
  std::uint32_t entry_count() const { return offset_table[n_levels]; }

  std::string debug_text() const override;
  LayerOutput inference_output(const Shape& input, tavik_render_graph::RenderGraph& graph) const override;
  // The accumulator of 32-bit gradients is the one intermediate.
  LayerOutput training_output(const Shape& input, tavik_render_graph::RenderGraph& graph) const override;
  std::vector<Tensor> create_parameters(tavik_render_graph::RenderGraph& graph) const override;
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // The pass "latent-grid" over the counted samples.
  void forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  // The latent features' gradient; the positions get none. Nothing unless the
  // features and the output both have gradients.
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  Shape output_shape(const Shape& input) const override;
  std::optional<std::string> input_error(const Shape& input) const override;
  // Also clears the accumulator.
  void zero_grad(const LayerOutput& output, std::span<const Tensor* const> parameters,
                 tavik_render_graph::RenderGraph& graph) const override;
  std::string_view name() const override;

 private:
  // The forward pass's constants and tensors, ready for its dispatch.
  PassBuilder forward_pass(const LayerIo& io, tavik_render_graph::DebugName pass,
                           tavik_render_graph::RenderGraph& graph) const;
};

}  // namespace tavik_nn
