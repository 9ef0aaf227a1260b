/*
 * Implements a multi-resolution latent grid layer: it lays out the entries of all levels in one
 * feature buffer and records the GPU passes that read and train them. A configuration is first
 * turned into a table of level offsets, which the forward and backward passes bind as constants
 * next to a small inline record. Training needs the output of training_output, because backward
 * writes gradients into its intermediate tensor and then converts them into the parameter's
 * gradient. zero_grad clears that same intermediate along with the ordinary gradients.
 */
#include "tavik_nn/latent_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"
#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/latent_grid_index.h"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

// Divisor that turns thread counts into dispatch group counts, so it has to equal the thread group
// size declared by the kernels.
constexpr std::uint32_t kGroup = 128;

// The grid record every pass receives inline.
struct GridRecord {
  std::uint32_t samples;
  std::uint32_t n_levels;
  std::uint32_t base_resolution;
  float log2_scale;
  std::uint32_t n_features_per_level;
  std::uint32_t dims;
};
// Six four-byte members without padding. The record is handed over as raw constants, so a change
// to its size or member order needs the same change on the kernel side.
static_assert(sizeof(GridRecord) == 24);

// Filled by position, so the order must follow the members of GridRecord. The scale is passed as
// the same log2 that offset_table_or uses, which keeps level resolutions consistent with the
// offsets.
GridRecord grid_record(const MultiResolutionLatentGrid& grid, const Shape& input) {
  return {input.batch_count(),       grid.n_levels, grid.base_resolution, std::log2(grid.per_level_scale),
          grid.n_features_per_level, grid.dims};
}

}  // namespace

namespace {

// The table, or why the configuration has none.
std::optional<LatentGridOffsetTable> offset_table_or(const MultiResolutionLatentGridConfig& config,
                                                     std::string& error) {
  // The total is stored at index n_levels, so n levels need n + 1 entries; 31 levels end at index
  // 31.
  if (config.n_levels >= 32) {
    error = fmt::format("MultiResolutionLatentGrid supports at most 31 levels, {} given", config.n_levels);
    return std::nullopt;
  }
  const bool hashed = config.grid_type.kind == GridType::Kind::Hash;
  // Has to come before the loop, since shifting a 32-bit one by 32 or more is undefined.
  if (hashed && config.grid_type.log2_hashmap_size >= 32) {
    error = fmt::format("MultiResolutionLatentGrid hash tables hold at most 2^31 entries, 2^{} given",
                        config.grid_type.log2_hashmap_size);
    return std::nullopt;
  }
  LatentGridOffsetTable table{};
  const float log2_scale = std::log2(config.per_level_scale);
  // Kept in 64 bits so that a sum past 2^32 - 1 is noticed by the check in the loop instead of
  // wrapping.
  std::uint64_t total = 0;
  for (std::uint32_t level = 0; level < config.n_levels; ++level) {
    const float scale = latent_grid::latentGridScale(level, log2_scale, config.base_resolution);
    const std::uint32_t resolution = saturating_u32(std::ceil(scale)) + 1;
    // Grid points of the level, resolution to the power dims. The cap at 2^31 - 1 leaves room for
    // the + 7 in the hashed case below, which could otherwise wrap around.
    const std::uint32_t points = std::min(
        saturating_u32(std::pow(static_cast<float>(resolution), static_cast<float>(config.dims))), 0x7FFFFFFFu);
    std::uint32_t size = points;
    // Rounds up to a multiple of 8, then limits to the table size. With a scale of 16 and 3 dims,
    // the resolution is 17 and there are 4913 points, rounded to 4920; a 2^12 table cuts that to
    // 4096, a 2^19 table keeps 4920.
    if (hashed) size = std::min((points + 7) / 8 * 8, std::uint32_t{1} << config.grid_type.log2_hashmap_size);
    // Start of this level, that is, the sum of the sizes before it. Two levels of 4096 entries
    // give 0, 4096 and then 8192 as the closing total.
    table[level] = static_cast<std::uint32_t>(total);
    total += size;
    if (total > 0xFFFFFFFFu) {
      error = fmt::format("MultiResolutionLatentGrid holds more than 2^32 - 1 entries at level {}", level);
      return std::nullopt;
    }
  }
  table[config.n_levels] = static_cast<std::uint32_t>(total);
  return table;
}

}  // namespace

// Panics on a configuration without a table; latent_grid_config_error reports the same problem as
// text and suits input that may be wrong.
LatentGridOffsetTable latent_grid_offset_table(const MultiResolutionLatentGridConfig& config) {
  std::string error;
  const std::optional<LatentGridOffsetTable> table = offset_table_or(config, error);
  if (!table) tavik_panic(error);
  return *table;
}

// Returns the first problem found, or nothing. The table is computed first because its limit on
// levels must hold before the last check reads the entry at n_levels.
std::optional<std::string> latent_grid_config_error(const MultiResolutionLatentGridConfig& config) {
  std::string error;
  const std::optional<LatentGridOffsetTable> table = offset_table_or(config, error);
  if (!table) return error;
  if (config.n_levels == 0) return "MultiResolutionLatentGrid needs at least one level";
  if (config.dims == 0 || config.dims > latent_grid::kLatentGridMaxDims) {
    return fmt::format("MultiResolutionLatentGrid positions have 1 to {} coordinates, {} given",
                       latent_grid::kLatentGridMaxDims, config.dims);
  }
  if (config.n_features_per_level == 0 || config.n_features_per_level > latent_grid::kLatentGridMaxFeatures) {
    return fmt::format("MultiResolutionLatentGrid levels hold 1 to {} features, {} given",
                       latent_grid::kLatentGridMaxFeatures, config.n_features_per_level);
  }
  // Kernels address features by 32-bit element index.
  if (std::uint64_t{(*table)[config.n_levels]} * config.n_features_per_level * 2 > 0xFFFFFFFFu) {
    // The factor 2 matches the accumulator of training_output, which has two elements per feature.
    // So 2^27 entries with 16 features reach 2^32 and are refused, while 8 features need 2^31 and
    // fit.
    return std::string("MultiResolutionLatentGrid features exceed 32-bit addressing");
  }
  return std::nullopt;
}

MultiResolutionLatentGrid::MultiResolutionLatentGrid(const MultiResolutionLatentGridConfig& config)
    : dims(config.dims),
      n_levels(config.n_levels),
      n_features_per_level(config.n_features_per_level),
      base_resolution(config.base_resolution),
      per_level_scale(config.per_level_scale),
      offset_table(latent_grid_offset_table(config)),
      grid_type(config.grid_type) {
  // The initializer of offset_table has already panicked on too many levels or entries; this adds
  // the checks on zero levels, dims, features and addressing.
  if (const std::optional<std::string> error = latent_grid_config_error(config)) tavik_panic(*error);
}

std::string MultiResolutionLatentGrid::debug_text() const {
  std::string table;
  for (std::size_t i = 0; i < offset_table.size(); ++i) {
    table += fmt::format("{}{}", i == 0 ? "" : ", ", offset_table[i]);
  }
  const std::string type = grid_type.kind == GridType::Kind::Dense
                               ? std::string("Dense")
                               : fmt::format("Hash {{ log2_hashmap_size: {} }}", grid_type.log2_hashmap_size);
  return fmt::format(
      "MultiResolutionLatentGrid {{ dims: {}, n_levels: {}, n_features_per_level: {}, base_resolution: {}, "
      "per_level_scale: {}, offset_table: OffsetTable {{ table: [{}] }}, grid_type: {} }}",
      dims, n_levels, n_features_per_level, base_resolution, per_level_scale, table, type);
}

std::string_view MultiResolutionLatentGrid::name() const {
  return grid_type.kind == GridType::Kind::Dense ? "MultiResolutionLatentGrid::Dense"
                                                 : "MultiResolutionLatentGrid::Hash";
}

// Reports as text the same mismatch that output_shape asserts on, so a caller can test a shape
// before asking for the output.
std::optional<std::string> MultiResolutionLatentGrid::input_error(const Shape& input) const {
  if (input.c != input_channels())
    return std::string("MultiResolutionLatentGrid input shape must be c == padded_dims!");
  return std::nullopt;
}

// Keeps the sample layout and places the features of all levels side by side in the channels: 16
// levels with 2 features give 32.
Shape MultiResolutionLatentGrid::output_shape(const Shape& input) const {
  TAVIK_ASSERT(input.c == input_channels(), "MultiResolutionLatentGrid input shape must be c == padded_dims!");
  return {input.n, input.h, input.w, n_levels * n_features_per_level, TensorLayout::NHWC};
}

LayerOutput MultiResolutionLatentGrid::inference_output(const Shape& input, rg::RenderGraph& graph) const {
  return {Tensor::create(graph, fmt::format("forward_output ({})", name()), output_shape(input), false), {}, input};
}

LayerOutput MultiResolutionLatentGrid::training_output(const Shape& input, rg::RenderGraph& graph) const {
  std::vector<Tensor> intermediates;
  // Has the entries of the parameter tensor but twice the elements per entry. It must stay first
  // in the list, as backward and zero_grad take it by index 0.
  intermediates.push_back(
      Tensor::create(graph, "elems_f32_grad (latent_grid)", {1, 1, entry_count(), 2 * n_features_per_level}, false));
  Tensor output = Tensor::create(graph, "training_forward_output (latent_grid)", output_shape(input), true);
  return {std::move(output), std::move(intermediates), input};
}

std::vector<Tensor> MultiResolutionLatentGrid::create_parameters(rg::RenderGraph& graph) const {
  std::vector<Tensor> parameters;
  // The layer's only parameter; forward_pass and backward look it up at index 0.
  parameters.push_back(Tensor::create(graph, "elems (latent_grid)", {1, 1, entry_count(), n_features_per_level}, true));
  return parameters;
}

PassBuilder MultiResolutionLatentGrid::forward_pass(const LayerIo& io, rg::DebugName pass,
                                                    rg::RenderGraph& graph) const {
  const Tensor& positions = first_input(io, name());
  const Tensor& features = parameter(io.parameters, 0, name());
  PassBuilder builder = inline_constants(PassBuilder(graph, std::move(pass)), grid_record(*this, io.input_shape));
  builder = bind_constants(std::move(builder), offset_table);
  // The nested calls run from the inside out: positions, then features, then the output.
  return write_tensor(read_tensor(read_tensor(std::move(builder), positions), features), io.output);
}

// Runs one thread per pair of sample and level, so 1000 samples on 16 levels make 16000 threads.
void MultiResolutionLatentGrid::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  element_wise_operation::dispatch(forward_pass(io, "latent-grid-forward", graph),
                                   pipelines.get_pipeline("latent-grid-forward"),
                                   io.input_shape.batch_count() * n_levels, kGroup);
}

void MultiResolutionLatentGrid::forward_indirect(const LayerIo& io, const IndirectSamples& samples,
                                                 const Pipelines& pipelines, rg::RenderGraph& graph) const {
  // Recorded ahead of the forward pass, which reads its group counts from this buffer. n_levels
  // scales the sample count as in forward, while the inline record still carries the batch count
  // of the full input shape.
  const rg::RenderGraphBuffer args =
      gen_indirect_args(graph, pipelines, samples, kGroup, n_levels, io.input_shape.batch_count());
  forward_pass(io, "latent-grid", graph).dispatch_indirect(pipelines.get_pipeline("latent-grid-forward"), args, 0);
}

void MultiResolutionLatentGrid::backward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& positions = first_input(io, name());
  const Tensor& features = parameter(io.parameters, 0, name());
  // Without a gradient on both the output and the features there is nothing to propagate, so no
  // pass is recorded; this also covers the dereferences further down.
  if (!features.requires_grad || !features.grad || !io.output.requires_grad || !io.output.grad) return;
  if (io.intermediates.empty()) TAVIK_PANIC("{}: the pass has no gradient accumulator", name());
  const Tensor& accumulator = io.intermediates[0];
  const GridRecord record = grid_record(*this, io.input_shape);
  PassBuilder builder = inline_constants(PassBuilder(graph, "latent-grid-backward"), record);
  builder = bind_constants(std::move(builder), offset_table);
  builder = write_tensor(read_gradient(read_tensor(std::move(builder), positions), io.output), accumulator);
  // Rounded up so that a partly filled last group still runs: 1001 samples on 16 levels are 16016
  // threads, or 126 groups of 128.
  std::move(builder).dispatch(pipelines.get_pipeline("latent-grid-backward"),
                              ceil_div(record.samples * n_levels, kGroup), 1, 1);

  // Second pass, recorded after the first because it reads the accumulator that pass wrote. It
  // handles two features per thread: 1001 elements make 501 pairs and 4 groups.
  const auto latent_features = static_cast<std::uint32_t>(features.shape.element_count());
  PassBuilder convert = inline_constants(PassBuilder(graph, "fpp-to-f16"), n_features_per_level * entry_count());
  convert = write_gradient(read_tensor(std::move(convert), accumulator), features);
  // One thread per pair, the last pair of an odd count included.
  std::move(convert).dispatch(pipelines.get_pipeline("fpp-to-f16"), ceil_div(ceil_div(latent_features, 2), kGroup), 1,
                              1);
}

// Needs the result of training_output; one from inference_output has no intermediates and panics
// here.
void MultiResolutionLatentGrid::zero_grad(const LayerOutput& output, std::span<const Tensor* const> parameters,
                                          rg::RenderGraph& graph) const {
  if (output.intermediates.empty()) TAVIK_PANIC("{}: the training output has no gradient accumulator", name());
  output.output.zero_grad(graph);
  // Cleared through its contents, because the accumulator is created without a gradient of its own
  // and zero_grad on the other tensors does not reach it.
  output.intermediates[0].fill(graph, 0);
  for (const Tensor* tensor : parameters) tensor->zero_grad(graph);
}

}  // namespace tavik_nn
