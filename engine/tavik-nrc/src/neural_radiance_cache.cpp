/*
 * Trains a network on path vertices held in GPU buffers and answers radiance queries from a
 * smoothed copy of it. For queries, infer runs the inference network; train works on the training
 * network and then averages its parameters into the inference one. A train call goes from
 * predictions at the path ends, through propagation along the paths, to gathered batches,
 * optimiser steps and averaging. info_ sets the sizes of the networks and batches, so replacing it
 * must be followed by both rebuild_networks and resize_training. GPU work is recorded as render
 * graph passes, in the order in which later passes need the results.
 */
#include "tavik_nrc/neural_radiance_cache.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "tavik_foundation/half.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"
#include "tavik_nn/tensor_to_texture.hpp"
#include "tavik_nrc/nrc_mlp.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_nrc {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
using tavik_nn::ceil_div;
using tavik_nn::feature_shape;
using tavik_nn::PassBuilder;
using tavik_nn::Pipelines;
using tavik_nn::Tensor;

namespace {

constexpr NrcUint128 kPcgMultiplier = (static_cast<NrcUint128>(0x2360ed051fc65da4ull) << 64) | 0x4385df649fccf645ull;
constexpr std::uint32_t kPositionGroup = 64;
constexpr std::uint32_t kGatherGroup = 1024;
constexpr std::uint32_t kPropagationGroup = 64;
constexpr std::uint32_t kDebugPictureGroup = 8;

// The constants of "nrc-visualize-encoded-inputs", in the kernel's order.
struct DebugPicture {
  std::uint32_t width, height, rows, input_width, channels, first_channel, encoding, encoded_width, factorization,
      display, samples;
};
// Eleven 32-bit values without padding give the 44 bytes. A field added or moved here changes the
// block the kernel reads, so the two have to change together.
static_assert(sizeof(DebugPicture) == 44);

// The MLP's output for the inference batch (the node the network answers with).
const Tensor& mlp_inference_output(const NrcOperator& network) {
  const tavik_nn::GraphOperator& mlp = *network.mlp;
  // Both conditions guard the next line: back() on an empty list is undefined, and the inference
  // resources are optional.
  TAVIK_ASSERT(mlp.inference_resources.has_value() && !mlp.output_nodes.empty(),
               "the network has no inference outputs to draw");
  return mlp.inference_resources->at(mlp.output_nodes.back()).output;
}

void draw_encoded_inputs(rg::RenderGraph& graph, const Pipelines& pipelines, const NrcOperator& network,
                         const DebugPicture& picture, const Tensor& auxiliary, const rg::RenderGraphBuffer& vertex_ids,
                         const rg::RenderGraphBuffer& vertices, const rg::RenderGraphTexture& texture) {
  // The first factor is widened so that the product is formed in 64 bits. A 640 by 360 texture
  // with 2 samples has room for 460800 vertices, and one row more trips the assert.
  const std::uint64_t room = std::uint64_t{picture.width} * picture.height * picture.samples;
  TAVIK_ASSERT(room >= picture.rows,
               "NRC Debug Output texture is not large enough to visualize all inference data. Debug texture has "
               "dimensions ({}, {}, {}) but there are {} vertices",
               picture.width, picture.height, picture.samples, picture.rows);
  TAVIK_ASSERT(api::contains_all(texture.desc.usage, api::TextureUsage::STORAGE),
               "Texture must have storage usage flag to be used for NRC debug output.");
  TAVIK_ASSERT(network.positional_encoding.inference_resources.has_value(),
               "the network has no encoded positions to draw");
  // Each helper takes the builder by move and hands back the extended one, so its result has to be
  // stored or chained before the next binding is added.
  PassBuilder pass = tavik_nn::inline_constants(PassBuilder(graph, "NRC Visualize Encoded Inputs"), picture);
  pass = tavik_nn::bind_tensor(std::move(pass), mlp_inference_output(network));
  pass = tavik_nn::bind_tensor(std::move(pass), network.positional_encoding.inference_resources->output);
  tavik_nn::bind_tensor(std::move(pass), auxiliary)
      .read(vertex_ids)
      .read(vertices)
      .write(texture)
      .dispatch(pipelines.get_pipeline("nrc-visualize-encoded-inputs"), ceil_div(picture.width, kDebugPictureGroup),
                ceil_div(picture.height, kDebugPictureGroup), 1);
}

// The seven training textures and the pass that draws the propagation into them.
NrcTrainingPictures draw_propagation(rg::RenderGraph& graph, const Pipelines& pipelines, const NrcBindings& bindings,
                                     const Tensor& predicted, const Tensor& measured, std::uint32_t random,
                                     float dropout, Resolution resolution) {
  // The layered textures get one slice per allowed bounce, while the vertex count and the
  // terminating output hold one value per pixel and stay 2D. At 320 by 180 with 8 bounces a
  // layered texture is 320 by 180 by 8.
  const std::uint32_t layers = bindings.constants.max_training_bounces;
  const auto texture = [&](std::string_view name, api::TextureFormat format, bool layered) {
    const rg::TextureDimension dimension = layered
                                               ? rg::TextureDimension::d3(resolution.width, resolution.height, layers)
                                               : rg::TextureDimension::d2(resolution.width, resolution.height);
    return graph.create_texture(std::string(name), rg::TextureDesc::storage(dimension, format));
  };
  rg::RenderGraphTexture pre = texture(kPrePropagatedRadianceTexture, api::TextureFormat::R16g16b16a16Sfloat, true);
  rg::RenderGraphTexture throughput = texture(kThroughputTexture, api::TextureFormat::R16g16b16a16Sfloat, true);
  rg::RenderGraphTexture post = texture(kPostPropagatedRadianceTexture, api::TextureFormat::R16g16b16a16Sfloat, true);
  rg::RenderGraphTexture count = texture(kVertexCountTexture, api::TextureFormat::R8Uint, false);
  rg::RenderGraphTexture indices = texture(kVertexIndexTexture, api::TextureFormat::R32Uint, true);
  rg::RenderGraphTexture contribution =
      texture(kBounceContributionTexture, api::TextureFormat::R16g16b16a16Sfloat, true);
  rg::RenderGraphTexture terminating =
      texture(kTerminatingOutputTexture, api::TextureFormat::R16g16b16a16Sfloat, false);
  // This texture is filled by its own pass; the other six are written by the propagation pass
  // below.
  tavik_nn::tensor_to_texture(predicted, terminating, 0, pipelines, graph);

  const std::uint32_t paths = bindings.constants.num_training_paths;
  const std::array<std::uint32_t, 4> constants = {resolution.width, resolution.height, random, layers};
  // paths, random, dropout and layers sit in the same push constant slots as in train's own
  // propagation pass, and train hands over the same random number and rate, so the pictures are
  // drawn with the inputs of the real propagation. dropout travels as its raw bits because the
  // push constants are integers.
  PassBuilder pass =
      tavik_nn::inline_constants(PassBuilder(graph, "NRC radiance propagation to texture")
                                     .push_constants({paths, random, std::bit_cast<std::uint32_t>(dropout), layers}),
                                 constants)
          .read(bindings.buffers[8]);
  pass = tavik_nn::bind_tensor(std::move(pass), predicted).read(bindings.buffers[5]).read(bindings.buffers[4]);
  tavik_nn::bind_tensor(std::move(pass), measured)
      .write(pre)
      .write(throughput)
      .write(post)
      .write(count)
      .write(indices)
      .write(contribution)
      .dispatch(pipelines.get_pipeline("nrc-propagate-radiance-debug"), ceil_div(paths, kPropagationGroup), 1, 1);
  NrcTrainingPictures pictures;
  // The handles are moved out only here, once the passes above have been recorded with them.
  // Callers receive the textures in exactly this order.
  for (rg::RenderGraphTexture* texture : {&pre, &throughput, &post, &count, &indices, &contribution, &terminating})
    pictures.textures.push_back(std::move(*texture));
  return pictures;
}
constexpr std::uint32_t kEmaGroup = 1024;

// Stops on a count that does not fit. A bare cast would turn 4294967296 into 0 and silently size a
// network or batch with no rows.
std::uint32_t narrow(std::uint64_t value) {
  TAVIK_ASSERT(value <= 0xffffffffull, "a neural radiance cache count beyond 32 bits: {}", value);
  return static_cast<std::uint32_t>(value);
}

// For `high` the code is fixed and the configured encoding is not consulted. Otherwise the enum's
// numeric value goes straight to the kernels, so renumbering the enum changes what they are told.
std::uint32_t auxiliary_code(const tavik_nrc_config::ResolvedNrcSettings& resolved, bool high) {
  return high ? 2u : static_cast<std::uint32_t>(resolved.settings.auxiliary_encoding);
}

// The answer becomes the halves flag of the position passes in both infer and train, so the two
// produce positions in the same format for the encoding in use.
bool writes_halves(const tavik_nrc_config::NrcPositionalEncodingType& encoding) {
  return std::holds_alternative<tavik_nn::TriangleWaveEncoding>(encoding);
}

// The execution mode settled when the settings were resolved replaces the one in the stored
// description, so networks must be built from this copy and not from settings.mlp.
tavik_nrc_config::NrcMlpDesc mlp_desc(const tavik_nrc_config::ResolvedNrcSettings& resolved) {
  tavik_nrc_config::NrcMlpDesc desc = resolved.settings.mlp;
  desc.execution_mode = resolved.execution_mode;
  return desc;
}

// The training batch: `training-bins-size`, 8192 for `high`.
std::uint32_t bins_size(const tavik_nrc_config::NrcConfig& config) {
  return config.is_high() ? 8192u : narrow(config.settings().settings.training_bins.training_bins_size);
}

// Sets how often the loop in train gathers a fresh batch and steps the optimisers. For `high`, 2
// steps of 8192 rows make 16384 gathered rows per call.
std::uint32_t optimisation_steps(const tavik_nrc_config::NrcConfig& config) {
  return config.is_high() ? 2u : narrow(config.settings().settings.training_bins.num_training_bins);
}

rg::RenderGraphBuffer storage_buffer(rg::RenderGraph& graph, std::string name, std::uint64_t size) {
  return graph.create_buffer(std::move(name), size, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
}

// A half is NaN when its five exponent bits are all set and its mantissa is not zero: 0x7e00 gives
// true, while 0x7c00 is infinity and gives false.
bool half_is_nan(std::uint16_t bits) { return (bits & 0x7c00u) == 0x7c00u && (bits & 0x03ffu) != 0; }

// Positions, auxiliary inputs and targets of one training batch.
struct Gathered {
  Tensor positions;
  Tensor auxiliary;
  Tensor targets;
};

}  // namespace

// The seed is fixed, so each new generator repeats the same sequence. It is also odd, as is the
// multiplier, so the state stays odd and can never get stuck at zero.
NrcRandom::NrcRandom() : state_(0xcafef00dd15ea5e5ull) {}

// Advances the 128-bit state by a wrapping multiplication, then folds it: the two halves are
// combined with XOR, rotated right by the top six bits of the state (0 to 63), and the low 32 bits
// are returned. Every call moves the state, so adding or removing a draw shifts all later random
// choices.
std::uint32_t NrcRandom::next_u32() {
  state_ *= kPcgMultiplier;
  const auto high = static_cast<std::uint64_t>(state_ >> 64);
  const auto low = static_cast<std::uint64_t>(state_);
  return static_cast<std::uint32_t>(std::rotr(high ^ low, static_cast<int>(high >> 58)));
}

// Runs every check that can return an error before a network or batch tensor is created, so a
// refused configuration leaves none of them in the graph.
std::expected<NeuralRadianceCache, std::string> NeuralRadianceCache::create(const NrcCreateInfo& info,
                                                                            rg::RenderGraph& graph,
                                                                            api::Device& device) {
  if (auto supported = check_device_support(info.config, device.capabilities()); !supported)
    return std::unexpected(supported.error());
  const tavik_nrc_config::ResolvedNrcSettings resolved = info.config.settings();
  TAVIK_INFO("tavik_nrc", "NRC runs {} {}.", resolved.name, nrc_mlp::path_name(mlp_desc(resolved)));
  if (auto valid = check_create_info(info); !valid) return std::unexpected(valid.error());
  // `high` takes its batch size and step count from fixed values, so the configured bins matter
  // only for the other configurations.
  if (!info.config.is_high()) {
    if (auto bins =
            tavik_nrc_config::check_training_bins(resolved.settings.training_bins, info.training_vertex_capacity());
        !bins)
      return std::unexpected(bins.error().message);
  }
  NeuralRadianceCache cache;
  // info_ has to be in place first, because both calls below read their sizes from it. The
  // networks come next so that resize_training finds a training network to size.
  cache.info_ = info;
  cache.rebuild_networks(graph, device);
  cache.resize_training(graph);
  return cache;
}

// Passes the cache's current info_, which also shapes the networks. infer takes its row count from
// the bindings, so bindings made before a change of info_ should not be used with the networks
// built after it.
NrcBindings NeuralRadianceCache::create_frame_buffers(rg::RenderGraph& graph, NrcFrameMode mode,
                                                      std::string_view label) const {
  return tavik_nrc::create_frame_buffers(graph, info_, mode, label);
}

PassBuilder NeuralRadianceCache::bind_resources(PassBuilder pass, const NrcBindings& bindings) {
  pass = tavik_nn::inline_constants(std::move(pass), bindings.constants);
  // The buffers follow the constants in index order, 0 to 8, which fixes the order a shader sees
  // them in. All are declared as written, even for a pass that only reads some of them, so the
  // graph treats such a pass as a writer of all nine.
  for (const rg::RenderGraphBuffer& buffer : bindings.buffers) pass = std::move(pass).write(buffer);
  return pass;
}

// Only the two counters are zeroed. The vertex records keep their old contents, so a reader has to
// go by the counter and not by the buffer's size.
void NeuralRadianceCache::clear_training_counters(const NrcBindings& bindings, rg::RenderGraph& graph) {
  PassBuilder(graph, "Clear NRC Training Vertices Counter").clear_buffer(bindings.buffers[4], 0);
  PassBuilder(graph, "Clear NRC Terminating Training Vertices Counter").clear_buffer(bindings.buffers[6], 0);
}

void NeuralRadianceCache::clear_inference_buffers(const NrcBindings& bindings, rg::RenderGraph& graph) {
  PassBuilder(graph, "Clear nrc inference vertices counter").clear_buffer(bindings.buffers[1], 0);
  // The ID buffer has no bytes when the count is 0, so there is nothing to fill. Otherwise each
  // entry starts as kNoInferenceVertex, which keeps an entry that receives no vertex apart from
  // one that holds vertex 0.
  if (bindings.constants.inference_vertex_count > 0)
    PassBuilder(graph, "Clear NRC Inference Vertex ids").clear_buffer(bindings.buffers[2], kNoInferenceVertex);
}

std::uint32_t NeuralRadianceCache::training_bins_size() const { return bins_size(info_.config); }

// Replaces both networks and their optimisers, so everything learned so far is dropped. References
// obtained from the old networks, such as the result of infer, must not be used afterwards.
void NeuralRadianceCache::rebuild_networks(rg::RenderGraph& graph, api::Device& device) {
  const tavik_nrc_config::ResolvedNrcSettings resolved = resolved_settings();
  const auto build = [&](tavik_nn::OperatorShapes shapes) {
    return std::make_unique<NrcOperator>(
        NrcOperator::create({.radiance = resolved.settings.radiance,
                             .shapes = std::move(shapes),
                             .mlp = mlp_desc(resolved),
                             .positional_encoding = resolved.settings.positional_encoding,
                             .auxiliary_encoding = resolved.settings.auxiliary_encoding},
                            graph, device));
  };
  inference_network_ = build(tavik_nn::InferenceOnly{feature_shape(narrow(info_.inference_vertex_capacity()), 0)});
  // The training network runs at two sizes: one row per training path when infer predicts the
  // radiance at path ends, and one row per batch entry when train optimises. With 10000 paths and
  // a batch of 8192, those are its two row counts.
  training_network_ = build(
      tavik_nn::BothShapes{feature_shape(narrow(info_.training_paths()), 0), feature_shape(training_bins_size(), 0)});
  // The optimisers are created from the training network's own parts, so they have to come after
  // it and be replaced along with it.
  network_optimizer_ = tavik_nn::create_optimizer(resolved.settings.network_optimizer, *training_network_->mlp, graph);
  encoder_optimizer_ =
      tavik_nn::create_optimizer(resolved.settings.encoder_optimizer, training_network_->positional_encoding, graph);
  selection_.total = narrow(info_.training_vertex_capacity());
  // Zero marks the weights as not yet initialised; the next train call sees it and resets grid and
  // network before using them.
  training_step_ = 0;
}

// Sizes whatever depends on the batch: the training network's resources, the loss, the selection
// and the three batch tensors. The row count is the same for all of them, which the gather passes
// and the backward pass rely on.
void NeuralRadianceCache::resize_training(rg::RenderGraph& graph) {
  const std::uint32_t bins = training_bins_size();
  if (training_network_)
    training_network_->create_resources(
        tavik_nn::BothShapes{feature_shape(narrow(info_.training_paths()), 0), feature_shape(bins, 0)}, graph);
  loss_ = NrcLossOperator::create_training(
      info_.config.is_high() ? tavik_nrc_config::NrcLossOp::Rmse : resolved_settings().settings.loss, graph);
  // count is the number of rows drawn per batch and total the number of training vertices the
  // buffers can hold. With 8192 bins and room for 40000 vertices, a step gathers 8192 rows with
  // 40000 as its total.
  selection_ = {.start = 0, .total = narrow(info_.training_vertex_capacity()), .count = bins};
  const std::uint32_t auxiliary = auxiliary_width(resolved_settings().settings.auxiliary_encoding);
  // These three tensors are kept across steps and train calls, and each step overwrites them in
  // full, so no step may rely on an earlier batch.
  batch_positions_ =
      Tensor::create(graph, "forward_output (gather)", feature_shape(bins, kPositionalInputWidth), false);
  batch_auxiliary_ = Tensor::create(graph, "forward_output (gather)", feature_shape(bins, auxiliary), false);
  batch_targets_ = Tensor::create(graph, "forward_output (gather)", feature_shape(bins, 4), false);
}

// Extracts positions and encodes auxiliary inputs from the vertex buffer, then runs the network on
// them. Inference mode reads the recorded query vertices with the smoothed network; training mode
// reads the terminating vertices with the training network, so its predictions come from the
// newest weights. The returned reference belongs to the chosen network.
const tavik_nn::LayerOutput& NeuralRadianceCache::infer(rg::RenderGraph& graph, const Pipelines& pipelines,
                                                        const NrcBindings& bindings, NrcQueryMode mode,
                                                        const NrcDebugOutput* debug) {
  const bool inference = mode == NrcQueryMode::Inference;
  // Vertices, counter, row count and network must switch together: 0 and 1 are the inference pair,
  // 7 and 6 the terminating pair.
  const rg::RenderGraphBuffer& vertices = bindings.buffers[inference ? 0 : 7];
  const rg::RenderGraphBuffer& counter = bindings.buffers[inference ? 1 : 6];
  const std::uint32_t rows =
      inference ? bindings.constants.inference_vertex_count : bindings.constants.num_training_paths;
  const NrcOperator& network = inference ? *inference_network_ : *training_network_;
  const tavik_nrc_config::ResolvedNrcSettings resolved = resolved_settings();
  const std::uint32_t encoding = auxiliary_code(resolved, info_.config.is_high());
  const std::uint32_t auxiliary_channels = auxiliary_width(resolved.settings.auxiliary_encoding);

  // Sizes are in bytes, at two bytes per element. rows is widened first so that the product cannot
  // wrap at 32 bits.
  const Tensor auxiliary = Tensor::transient(
      storage_buffer(graph, "NRC Inference Encoded Auxiliary", std::uint64_t{rows} * auxiliary_channels * 2),
      feature_shape(rows, auxiliary_channels));
  const Tensor positions =
      Tensor::transient(storage_buffer(graph, "NRC Inference Vertex Positions (Positional Encoding Input)",
                                       std::uint64_t{rows} * kPositionalInputWidth * 2),
                        feature_shape(rows, kPositionalInputWidth));

  // Each Float3 follows a single 32-bit value, so every such pair fills 16 bytes and the block
  // comes to 32 without padding. Reordering the fields would shift what the shader reads.
  struct ExtractConstants {
    std::uint32_t rows;
    Float3 scale;
    std::uint32_t halves;
    Float3 centre;
  };
  static_assert(sizeof(ExtractConstants) == 32);
  const ExtractConstants extract{rows, transform_.scale, writes_halves(resolved.settings.positional_encoding) ? 1u : 0u,
                                 transform_.centre};
  // At least one group runs even for zero rows. The groups are spread over two dimensions to keep
  // each within limits: 2073600 rows need 32400 groups, dispatched as 1024 by 32, which is 368
  // more than needed, so the row count is passed along as well.
  const std::uint32_t groups = std::max(1u, ceil_div(rows, kPositionGroup));
  tavik_nn::write_tensor(tavik_nn::inline_constants(PassBuilder(graph, "NRC Extract Vertex Positions"), extract)
                             .read(vertices)
                             .read(counter),
                         positions)
      .dispatch(pipelines.get_pipeline("nrc-extract-vertex-positions"), std::min(groups, 1024u),
                ceil_div(groups, 1024u), 1);

  // Same slots as the array in train, but with no random number and a range that starts at 0 and
  // spans all rows, so that row i belongs to vertex i. The positions pass reads the vertices in
  // the same way, which keeps the two inputs aligned.
  const std::array<std::uint32_t, 8> encode = {0, rows, auxiliary_channels, 0, kRangeSelectionCode, encoding, 0, rows};
  tavik_nn::element_wise_operation::dispatch(
      tavik_nn::write_tensor(tavik_nn::inline_constants(PassBuilder(graph, "NRC Gather and Encode Auxiliary"), encode)
                                 .read(vertices)
                                 .read(counter),
                             auxiliary),
      pipelines.get_pipeline("nrc-gather-and-encode-auxiliary"), rows * auxiliary_channels, kGatherGroup);

  const Tensor* inputs[] = {&positions, &auxiliary};
  // Inference takes its amount of work from the counter on the GPU, starting at byte 0, since the
  // number of recorded queries is not known here. Training uses the full fixed size of one row per
  // path.
  const tavik_nn::LayerOutput& answer = inference ? network.inference_indirect(inputs, {counter, 0}, pipelines, graph)
                                                  : network.inference(inputs, pipelines, graph);
  if (debug != nullptr) {
    // Recorded after the network has run, because it draws the MLP's output and the encoded
    // positions that this run produced.
    const DebugPicture picture{
        .width = debug->texture.desc.width,
        .height = debug->texture.desc.height,
        .rows = rows,
        .input_width = network.encoded_width + auxiliary_channels,
        .channels = debug->channels,
        .first_channel = debug->first_channel,
        .encoding = encoding,
        .encoded_width = network.encoded_width,
        .factorization = static_cast<std::uint32_t>(resolved.settings.radiance.factorization_type),
        .display = debug->display,
        .samples = info_.inference_mode.deferred ? info_.inference_mode.spp : 1};
    draw_encoded_inputs(graph, pipelines, network, picture, auxiliary, bindings.buffers[2], vertices, debug->texture);
  }
  return answer;
}

void NeuralRadianceCache::copy_parameters(const std::vector<const Tensor*>& from, const std::vector<const Tensor*>& to,
                                          rg::RenderGraph& graph, const Pipelines& pipelines) const {
  // Entries are paired by position alone and the element count comes from the source, so both
  // lists must have the same order and shapes, not just the same length.
  TAVIK_ASSERT_EQ(from.size(), to.size(), "the two networks' parameter lists differ");
  for (std::size_t i = 0; i < from.size(); ++i) {
    const auto count = narrow(from[i]->shape.element_count());
    // Reuses the averaging kernel as a plain copy. 0, 1 and 0 are what average_parameters computes
    // for decay 0 at step 1, where the old value carries no weight.
    tavik_nn::write_tensor(tavik_nn::read_tensor(PassBuilder(graph, "Copy NRC weights")
                                                     .push_constants({count, std::bit_cast<std::uint32_t>(0.0f),
                                                                      std::bit_cast<std::uint32_t>(1.0f),
                                                                      std::bit_cast<std::uint32_t>(0.0f)}),
                                                 *from[i]),
                           *to[i])
        .dispatch(pipelines.get_pipeline("nrc-ema"), ceil_div(count, kEmaGroup), 1, 1);
  }
}

// Blends each source parameter into its target with factors that correct for the short history of
// early steps. step must be at least 1 and decay below 1, as otherwise c2 divides by zero.
void NeuralRadianceCache::average_parameters(const std::vector<const Tensor*>& from,
                                             const std::vector<const Tensor*>& to, float decay, std::int32_t step,
                                             rg::RenderGraph& graph, const Pipelines& pipelines) const {
  TAVIK_ASSERT_EQ(from.size(), to.size(), "the two networks' parameter lists differ");
  // With decay 0.9, step 1 gives c1 = 0 and c2 = 10, and step 2 gives c1 = 0.1 and c2 of about
  // 5.26. As the step grows both approach 1 and the correction fades.
  const float c1 = 1.0f - std::pow(decay, static_cast<float>(step - 1));
  const float c2 = 1.0f / (1.0f - std::pow(decay, static_cast<float>(step)));
  for (std::size_t i = 0; i < from.size(); ++i) {
    const auto count = narrow(from[i]->shape.element_count());
    tavik_nn::write_tensor(tavik_nn::read_tensor(PassBuilder(graph, "NRC EMA")
                                                     .push_constants({count, std::bit_cast<std::uint32_t>(c1),
                                                                      std::bit_cast<std::uint32_t>(c2),
                                                                      std::bit_cast<std::uint32_t>(decay)}),
                                                 *from[i]),
                           *to[i])
        .dispatch(pipelines.get_pipeline("nrc-ema"), ceil_div(count, kEmaGroup), 1, 1);
  }
}

// Records one full training round and returns the pictures only when debug_textures is set. The
// bindings need training paths, so they cannot come from a frame made with
// NrcFrameMode::InferenceOnly, where that count is never filled in.
std::optional<NrcTrainingPictures> NeuralRadianceCache::train(rg::RenderGraph& graph, const Pipelines& pipelines,
                                                              const NrcBindings& bindings, bool debug_textures) {
  TAVIK_ASSERT(bindings.constants.num_training_paths > 0,
               "assertion failed: nrc_bindings.constants.num_training_paths > 0");
  // True for the first call after rebuild_networks. Without it the round would predict from and
  // train on weights that were never initialised.
  if (training_step_ == 0) {
    training_step_ = 1;
    reset_grid(graph, pipelines);
    reset_network(graph, pipelines);
  }
  const tavik_nrc_config::ResolvedNrcSettings resolved = resolved_settings();
  const bool high = info_.config.is_high();
  const std::uint32_t vertex_count = bindings.constants.training_vertex_count;
  // Four channels of two bytes make 8 bytes per vertex. The buffer is cleared below because
  // vertices that the propagation does not reach would otherwise feed leftover memory into the
  // targets.
  const Tensor measured = Tensor::transient(
      storage_buffer(graph, "NRC Measured Radiance", std::uint64_t{vertex_count} * 8), feature_shape(vertex_count, 4));
  tavik_nn::clear_buffer(PassBuilder(graph, "Clear NRC Measured Radiance"), measured.resource, 0);
  // One number serves the whole propagation, pictures included; the batches draw their own inside
  // the loop.
  const std::uint32_t r = random_.next_u32();

  // The counters are held to the buffers before any pass reads them.
  bind_resources(PassBuilder(graph, "NRC Validate Path Termination"), bindings)
      .dispatch(pipelines.get_pipeline("nrc-validate-training-paths"), 1, 1, 1);
  const Tensor& predicted = infer(graph, pipelines, bindings, NrcQueryMode::Training).output;

  const float dropout = high ? 0.0625f : resolved.settings.self_training_dropout_rate;
  const std::uint32_t paths = bindings.constants.num_training_paths;
  std::optional<NrcTrainingPictures> pictures;
  if (debug_textures)
    pictures = draw_propagation(graph, pipelines, bindings, predicted, measured, r, dropout,
                                {bindings.constants.training_width, bindings.constants.training_height});
  // Uses the predictions at the path ends and the vertex infos to fill the measured radiance. The
  // tensor is bound as mutable here, and the gather of the targets below reads what this pass
  // wrote.
  tavik_nn::bind_tensor_mut(tavik_nn::bind_tensor(PassBuilder(graph, "NRC Propagate Radiance")
                                                      .push_constants({paths, r, std::bit_cast<std::uint32_t>(dropout),
                                                                       bindings.constants.max_training_bounces})
                                                      .read(bindings.buffers[8]),
                                                  predicted)
                                .read(bindings.buffers[5])
                                .read(bindings.buffers[4]),
                            measured)
      .dispatch(pipelines.get_pipeline("nrc-propagate-radiance"), ceil_div(paths, kPropagationGroup), 1, 1);

  const std::uint32_t encoding = auxiliary_code(resolved, high);
  const std::uint32_t rows = selection_.count;
  const std::uint32_t auxiliary_channels = batch_auxiliary_.shape.c;
  const std::uint32_t halves = writes_halves(resolved.settings.positional_encoding) ? 1u : 0u;
  const std::uint32_t steps = optimisation_steps(info_.config);
  for (std::uint32_t step = 0; step < steps; ++step) {
    // A new number for each step gives it a different batch. All three gathers below must receive
    // this same number with the same start and selection code, or a position would be paired with
    // the inputs or target of another vertex.
    const std::uint32_t s = random_.next_u32();
    struct GatherPositions {
      Float3 scale;
      std::uint32_t rows, floats_per_row, random, selection, start;
      Float3 centre;
      std::uint32_t halves;
    };
    // Here the scalars fill the space around the vectors: scale with rows, four integers, then
    // centre with halves make three blocks of 16 bytes.
    static_assert(sizeof(GatherPositions) == 48);
    // Tensor elements are two bytes wide, so a 32-bit float takes two of them and a row holds half
    // as many floats as its width.
    const GatherPositions gather{
        transform_.scale,  rows,  kPositionalInputWidth / 2, s, kRandomSelectionCode, selection_.start,
        transform_.centre, halves};
    tavik_nn::element_wise_operation::dispatch(
        tavik_nn::write_tensor(
            tavik_nn::inline_constants(PassBuilder(graph, "NRC Gather and Extract Vertex Positions"), gather)
                .read(bindings.buffers[3])
                .read(bindings.buffers[4]),
            batch_positions_),
        pipelines.get_pipeline("nrc-gather-and-extract-positions"), rows, kPositionGroup);
    const std::array<std::uint32_t, 8> encode = {
        0, rows, auxiliary_channels, s, kRandomSelectionCode, encoding, selection_.start, selection_.total};
    tavik_nn::element_wise_operation::dispatch(
        tavik_nn::write_tensor(tavik_nn::inline_constants(PassBuilder(graph, "NRC Gather and Encode Auxiliary"), encode)
                                   .read(bindings.buffers[3])
                                   .read(bindings.buffers[4]),
                               batch_auxiliary_),
        pipelines.get_pipeline("nrc-gather-and-encode-auxiliary"), rows * auxiliary_channels, kGatherGroup);
    const std::array<std::uint32_t, 6> targets = {rows, 4, s, kRandomSelectionCode, selection_.start, selection_.total};
    tavik_nn::element_wise_operation::dispatch(
        tavik_nn::write_tensor(
            tavik_nn::read_tensor(
                tavik_nn::inline_constants(PassBuilder(graph, "Gather measured radiance forward"), targets), measured)
                .read(bindings.buffers[4]),
            batch_targets_),
        pipelines.get_pipeline("gather-forward"), rows * 4, kGatherGroup);

    const Tensor* inputs[] = {&batch_positions_, &batch_auxiliary_};
    const Tensor& prediction = training_network_->training_forward(inputs, pipelines, graph).output;
    // Gradients are cleared for each step, before the backward passes, so that those of an earlier
    // batch do not leak into this one.
    loss_->zero_gradients({}, graph);
    training_network_->zero_gradients(graph);
    // The loss gradient is multiplied by the network optimiser's factor, and the encoder's
    // gradients derive from that same loss. The encoder's optimiser therefore has to use an equal
    // factor, which check_gradient_scaling compares.
    const float scale = tavik_foundation::float_from_half(network_optimizer_->gradient_scaling_factor_f16());
    loss_->backward(prediction, batch_targets_, scale, pipelines, graph);
    training_network_->training_backward(inputs, pipelines, graph);
    // The conversion sits between the backward pass and the optimiser steps, so that the steps
    // work on this batch's gradients. The weights are converted after the steps, ready for the
    // next forward pass.
    training_network_->convert_weight_gradients(graph);
    network_optimizer_->step(*training_network_->mlp, graph, pipelines);
    encoder_optimizer_->step(training_network_->positional_encoding, graph, pipelines);
    training_network_->convert_weights(graph);
  }

  // Averaging happens once per train call, however many optimiser steps the loop took, and its
  // step number counts calls. After a reset it is 1, so the first average gives c1 = 0.
  const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(training_step_));
  average_parameters(training_network_->mlp->trainable_parameters(), inference_network_->mlp->trainable_parameters(),
                     high ? 0.99f : resolved.settings.network_ema_decay, t, graph, pipelines);
  // The grid has its own, for `high` faster, decay: 0.9 lets it follow new values about ten times
  // as quickly as the MLP's 0.99.
  average_parameters(training_network_->positional_encoding.trainable_parameters(),
                     inference_network_->positional_encoding.trainable_parameters(),
                     high ? 0.9f : resolved.settings.encoder_ema_decay, t, graph, pipelines);
  training_network_->convert_weights(graph);
  // The averages have just changed the inference network's parameters, so they must be converted
  // again before the next query runs on them.
  inference_network_->convert_weights(graph);
  ++training_step_;
  return pictures;
}

// Starts the MLP afresh and leaves the grid's values as they are. It also lifts a freeze, since a
// frozen network would keep its new random start.
void NeuralRadianceCache::reset_network(rg::RenderGraph& graph, const Pipelines& pipelines) {
  freeze_network = false;
  // The counter is shared with the grid, so resetting either part restarts the averaging
  // correction for both.
  training_step_ = 1;
  set_network_trainable(true);
  training_network_->initialize_network(pipelines, graph);
  // Copies the complete parameter list, grid included, so that queries at once match the training
  // network instead of a mix of old averages and new weights.
  copy_parameters(training_network_->trainable_parameters(), inference_network_->trainable_parameters(), graph,
                  pipelines);
  network_optimizer_->reset(graph);
}

// The counterpart of reset_network: fresh encoding, same MLP. The encoder optimiser is reset too,
// because its running state describes the parameters just replaced.
void NeuralRadianceCache::reset_grid(rg::RenderGraph& graph, const Pipelines& pipelines) {
  freeze_grid = false;
  training_step_ = 1;
  set_grid_trainable(true);
  training_network_->initialize_encoding(pipelines, graph);
  copy_parameters(training_network_->trainable_parameters(), inference_network_->trainable_parameters(), graph,
                  pipelines);
  encoder_optimizer_->reset(graph);
}

void NeuralRadianceCache::reset_all(rg::RenderGraph& graph, const Pipelines& pipelines) {
  reset_grid(graph, pipelines);
  reset_network(graph, pipelines);
}

void NeuralRadianceCache::set_network_trainable(bool on) { training_network_->mlp->set_requires_grad(on); }

void NeuralRadianceCache::set_grid_trainable(bool on) { training_network_->positional_encoding.set_requires_grad(on); }

// Reads both factors back and logs a warning when they differ or one is NaN; training is not
// stopped. With 1024 for the network and 512 for the encoder, the reported ratio is 2. The
// encoder's factor is returned in either case.
std::uint16_t NeuralRadianceCache::check_gradient_scaling() const {
  const std::uint16_t n = network_optimizer_->gradient_scaling_factor_f16();
  const std::uint16_t e = encoder_optimizer_->gradient_scaling_factor_f16();
  const float nf = tavik_foundation::float_from_half(n), ef = tavik_foundation::float_from_half(e);
  if (half_is_nan(n) || half_is_nan(e) || (nf != ef && !(nf == 0.0f && ef == 0.0f))) {
    TAVIK_WARN("tavik_nrc",
               "NRC gradient scaling factors differ: network {}, encoder {}. The loss gradient is scaled by the "
               "network factor, so the encoder's effective learning rate is off by {}.",
               nf, ef, nf / ef);
  }
  return e;
}

// Applies a new configuration as a whole or not at all: the changes are made on a copy, and info_
// and the networks stay as they were when a check fails. On success learning starts over, as the
// networks are rebuilt.
std::expected<void, std::string> NeuralRadianceCache::set_config(tavik_nrc_config::NrcConfig config,
                                                                 rg::RenderGraph& graph, api::Device& device) {
  if (auto supported = check_device_support(config, device.capabilities()); !supported)
    return std::unexpected(supported.error());
  NrcCreateInfo next = info_;
  next.config = std::move(config);
  // The training resolution depends on the new configuration's fraction, so it must be derived
  // before the checks below, which look at the resulting training capacity.
  next.training_resolution = derive_training_resolution(next.inference_resolution, next.config.training_fraction());
  if (auto valid = check_create_info(next); !valid) return std::unexpected(valid.error());
  if (!next.config.is_high()) {
    if (auto bins = tavik_nrc_config::check_training_bins(next.config.settings().settings.training_bins,
                                                          next.training_vertex_capacity());
        !bins)
      return std::unexpected(bins.error().message);
  }
  info_ = std::move(next);
  resize_training(graph);
  rebuild_networks(graph, device);
  return {};
}

// Brings the cache in line with the console settings, the scene and the render mode. A refused
// configuration does not stop the rest; its error is kept and returned at the end, and since the
// configurations still differ, the next call tries again.
std::expected<void, std::string> NeuralRadianceCache::apply_config(rg::RenderGraph& graph, api::Device& device,
                                                                   const NrcSceneBounds& scene_bounds, bool deferred,
                                                                   std::uint32_t spp,
                                                                   std::uint32_t max_training_bounces) {
  std::expected<void, std::string> result;
  tavik_nrc_config::NrcConfig config = tavik_nrc_config::kNrcConfig.get();
  if (!tavik_nrc_config::equal(config, info_.config)) {
    if (auto applied = set_config(std::move(config), graph, device); !applied)
      result = std::unexpected("failed to apply `nrc-config`: " + applied.error());
  }
  // The transform feeds the position passes of both infer and train, so it is settled before
  // either records work. It changes without a rebuild, and the weights are kept.
  bounds_ = follow_scene_bounds(bounds_, scene_bounds, kNrcUpdateSceneScale.get());
  transform_ = tavik_nrc::scene_transform(bounds_, kNrcUniformSceneScale.get(), custom_scene_scale);
  // spp counts only in deferred mode: a change from 2 to 4 rebuilds when deferred is on and is
  // ignored when it is off. A rebuild here costs all learned weights, so these values should not
  // vary from frame to frame.
  if (deferred != info_.inference_mode.deferred || (deferred && spp != info_.inference_mode.spp) ||
      max_training_bounces != info_.max_training_bounces) {
    NrcCreateInfo next = info_;
    next.inference_mode = {deferred, deferred ? spp : 1};
    next.max_training_bounces = max_training_bounces;
    if (auto valid = check_create_info(next); !valid) {
      // The first error wins, so a configuration error is not overwritten by this one. info_ keeps
      // the old mode, while the transform set above stays updated.
      if (result) result = std::unexpected(valid.error());
      return result;
    }
    info_ = std::move(next);
    rebuild_networks(graph, device);
    resize_training(graph);
  }
  return result;
}

}  // namespace tavik_nrc
