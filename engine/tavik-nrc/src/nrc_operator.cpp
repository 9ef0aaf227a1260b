/*
 * Runs the cache's network as a chain of positional encoding, concatenation with the auxiliary
 * input, MLP and radiance operator, and can replace the MLP with an ONNX model. Each stage owns
 * its layer, its parameters and separate outputs for inference and training, and hands its output
 * tensor to the next. The backward pass walks the chain in reverse over the stored training
 * outputs, so a training forward pass has to come before it. Resizing recreates the outputs and
 * keeps the parameters.
 */
#include "tavik_nrc/nrc_operator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "tavik_foundation/file_read.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nrc/nrc_mlp.hpp"
#include "tavik_nrc/nrc_operations.hpp"
#include "tavik_onnx/import.hpp"

namespace tavik_nrc {

namespace rg = tavik_render_graph;
using tavik_nn::LayerOutput;
using tavik_nn::OperatorShapes;
using tavik_nn::Pipelines;
using tavik_nn::Shape;
using tavik_nn::Tensor;

namespace {

// The shapes with every `c` replaced.
OperatorShapes with_channels(const OperatorShapes& shapes, std::uint32_t c) {
  const auto set = [c](Shape shape) {
    shape.c = c;
    return shape;
  };
  return std::visit(
      [&](const auto& s) -> OperatorShapes {
        using S = std::decay_t<decltype(s)>;
        // BothShapes has two members to change, while the other alternatives share the single
        // member input and keep their own type.
        if constexpr (std::is_same_v<S, tavik_nn::BothShapes>) {
          return tavik_nn::BothShapes{set(s.inference), set(s.training)};
        } else {
          return S{set(s.input)};
        }
      },
      shapes);
}

// Null means that no inference outputs are wanted. The pointer leads into the argument and is
// valid only as long as that lives.
const Shape* inference_shape(const OperatorShapes& shapes) {
  if (const auto* s = std::get_if<tavik_nn::InferenceOnly>(&shapes)) return &s->input;
  if (const auto* s = std::get_if<tavik_nn::BothShapes>(&shapes)) return &s->inference;
  return nullptr;
}

const Shape* training_shape(const OperatorShapes& shapes) {
  if (const auto* s = std::get_if<tavik_nn::TrainingOnly>(&shapes)) return &s->input;
  if (const auto* s = std::get_if<tavik_nn::BothShapes>(&shapes)) return &s->training;
  return nullptr;
}

const Tensor& nrc_operator_input_at(std::span<const Tensor* const> inputs, std::size_t index) {
  if (inputs.size() <= index || inputs[index] == nullptr) TAVIK_PANIC("NrcOperator: input {} is missing", index);
  return *inputs[index];
}

// A stage made for one kind of shape has no outputs of the other kind, so using it the wrong way
// panics with the layer's name.
const LayerOutput& expect_resources(const std::optional<LayerOutput>& resources, std::string_view layer,
                                    std::string_view kind) {
  if (!resources) TAVIK_PANIC("{}: the stage has no {} outputs", layer, kind);
  return *resources;
}

}  // namespace

NrcStage NrcStage::create(std::unique_ptr<tavik_nn::NnLayer> layer, const OperatorShapes& shapes,
                          std::optional<std::vector<Tensor>> given, rg::RenderGraph& graph) {
  NrcStage stage;
  // Has to come before the layer is moved into the stage, since it may still be asked for its
  // parameters. Given tensors are taken over in place of new ones.
  stage.parameters = given ? std::move(*given) : layer->create_parameters(graph);
  stage.layer = std::move(layer);
  stage.create_resources(shapes, graph);
  return stage;
}

// Both outputs are dropped first, so a kind missing from the new shapes does not keep its old
// size. References returned by earlier passes end here; the parameters are untouched.
void NrcStage::create_resources(const OperatorShapes& shapes, rg::RenderGraph& graph) {
  inference_resources.reset();
  training_resources.reset();
  if (const Shape* shape = inference_shape(shapes)) inference_resources = layer->inference_output(*shape, graph);
  if (const Shape* shape = training_shape(shapes)) training_resources = layer->training_output(*shape, graph);
}

void NrcStage::initialize_parameters(rg::RenderGraph& graph, const Pipelines& pipelines) const {
  const std::vector<const Tensor*> all = tavik_nn::pointers(parameters);
  layer->init_parameters(all, graph, pipelines);
}

void NrcStage::set_requires_grad(bool requires_grad) {
  // A parameter without gradient storage stays off whatever is asked. Switching off keeps the
  // storage, so training can be switched on again later.
  for (Tensor& parameter : parameters) parameter.requires_grad = requires_grad && parameter.grad.has_value();
}

// Callers keep the parameter list in a local until the layer call is over, so it stays valid even
// where the result merely refers to it.
tavik_nn::LayerIo NrcStage::io(const LayerOutput& resources, std::span<const Tensor* const> inputs,
                               const std::vector<const Tensor*>& params) const {
  return tavik_nn::LayerIo{resources.input_shape, inputs, resources.intermediates, resources.output, params};
}

// The returned reference points into the stage and holds until the outputs are next recreated. The
// stage must have been given an inference shape.
const LayerOutput& NrcStage::inference(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                       rg::RenderGraph& graph) const {
  const LayerOutput& resources = expect_resources(inference_resources, layer->name(), "inference");
  const std::vector<const Tensor*> params = trainable_parameters();
  layer->forward(io(resources, inputs, params), pipelines, graph);
  return resources;
}

const LayerOutput& NrcStage::inference_indirect(std::span<const Tensor* const> inputs,
                                                const tavik_nn::IndirectSamples& samples, const Pipelines& pipelines,
                                                rg::RenderGraph& graph) const {
  const LayerOutput& resources = expect_resources(inference_resources, layer->name(), "inference");
  const std::vector<const Tensor*> params = trainable_parameters();
  layer->forward_indirect(io(resources, inputs, params), samples, pipelines, graph);
  return resources;
}

const LayerOutput& NrcStage::training(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                      rg::RenderGraph& graph) const {
  const LayerOutput& resources = expect_resources(training_resources, layer->name(), "training");
  const std::vector<const Tensor*> params = trainable_parameters();
  layer->forward_training(io(resources, inputs, params), pipelines, graph);
  return resources;
}

// The layer picks its trainable tensors from the full list. The passes receive this selection,
// whereas initialising, clearing and converting receive the full list.
std::vector<const Tensor*> NrcStage::trainable_parameters() const {
  const std::vector<const Tensor*> all = tavik_nn::pointers(parameters);
  return layer->trainable_parameters(all);
}

const Tensor& NrcStage::forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                rg::RenderGraph& graph) const {
  return inference(inputs, pipelines, graph).output;
}

const Tensor& NrcStage::training_forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                         rg::RenderGraph& graph) const {
  return training(inputs, pipelines, graph).output;
}

// The inputs of the forward pass are needed again, because the stage stores its outputs and the
// input shape but not the input tensors.
void NrcStage::training_backward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                 rg::RenderGraph& graph) const {
  const LayerOutput& resources = expect_resources(training_resources, layer->name(), "training");
  const std::vector<const Tensor*> params = trainable_parameters();
  layer->backward(io(resources, inputs, params), pipelines, graph);
}

void NrcStage::zero_grad(rg::RenderGraph& graph) const {
  // A stage made for inference alone is skipped, so the operator can call this on its stages
  // without asking.
  if (!training_resources) return;
  const std::vector<const Tensor*> all = tavik_nn::pointers(parameters);
  layer->zero_grad(*training_resources, all, graph);
}

void NrcStage::convert_weights(rg::RenderGraph& graph) const {
  const std::vector<const Tensor*> all = tavik_nn::pointers(parameters);
  layer->convert_weights(all, graph);
}

void NrcStage::convert_weight_gradients(rg::RenderGraph& graph) const {
  const std::vector<const Tensor*> all = tavik_nn::pointers(parameters);
  layer->convert_weight_gradients(all, graph);
}

// A grid of 8 levels with 8 features each gives 64 channels, one stretch of features per level;
// the triangle wave states its width directly.
std::uint32_t encoded_position_width(const tavik_nrc_config::NrcPositionalEncodingType& encoding) {
  if (const auto* wave = std::get_if<tavik_nn::TriangleWaveEncoding>(&encoding)) return wave->output_features;
  const auto& grid = std::get<tavik_nn::MultiResolutionLatentGridConfig>(encoding);
  return grid.n_levels * grid.n_features_per_level;
}

std::uint32_t auxiliary_width(tavik_nrc_config::NrcAuxiliaryEncodingType encoding) {
  return encoding == tavik_nrc_config::NrcAuxiliaryEncodingType::OneBlob ? 32 : 16;
}

NrcOperator NrcOperator::create(const NrcOperatorCreateInfo& info, rg::RenderGraph& graph,
                                tavik_render_backend_api::Device& device) {
  NrcOperator op;
  // The widths come first because the shapes of the stages derive from them. They are kept in the
  // operator so that create_resources can later derive the same shapes again.
  op.encoded_width = encoded_position_width(info.positional_encoding);
  op.auxiliary_channels = auxiliary_width(info.auxiliary_encoding);
  op.mlp_outputs = NrcRadianceOperator::mlp_outputs(info.radiance.factorization_type);

  // The channel count in the given shapes is replaced for each stage by the width of the input it
  // is sized by. The MLP alone receives the shapes as they are.
  const OperatorShapes positional = with_channels(info.shapes, kPositionalInputWidth);
  if (const auto* wave = std::get_if<tavik_nn::TriangleWaveEncoding>(&info.positional_encoding)) {
    const Shape* a = inference_shape(info.shapes);
    const Shape* b = training_shape(info.shapes);
    // One encoding layer serves both uses, so it is sized for the larger batch: 1000 for inference
    // and 4096 for training give 4096. A missing shape counts as 0.
    const std::uint32_t elements = std::max(a ? a->batch_count() : 0u, b ? b->batch_count() : 0u);
    op.positional_encoding = NrcStage::create(
        std::make_unique<tavik_nn::TriangleWaveEncoding>(wave->output_features, elements), positional, {}, graph);
  } else {
    op.positional_encoding =
        NrcStage::create(std::make_unique<tavik_nn::MultiResolutionLatentGrid>(
                             std::get<tavik_nn::MultiResolutionLatentGridConfig>(info.positional_encoding)),
                         positional, std::nullopt, graph);
  }
  // Sized by the MLP features, which are the second input of this operator, not by the auxiliary
  // tensor.
  op.radiance = NrcStage::create(std::make_unique<NrcRadianceOperator>(info.radiance, info.auxiliary_encoding),
                                 with_channels(info.shapes, op.mlp_outputs), {}, graph);
  op.concat = NrcStage::create(std::make_unique<tavik_nn::ConcatOp>(op.encoded_width, op.auxiliary_channels),
                               with_channels(info.shapes, op.encoded_width), {}, graph);
  // With 64 encoded and 16 auxiliary channels the MLP reads 80; it gives 8 channels for the
  // separated factorization and 4 otherwise.
  std::vector<std::unique_ptr<tavik_nn::NnLayer>> layers =
      nrc_mlp::build(info.mlp, op.encoded_width + op.auxiliary_channels, op.mlp_outputs, device);
  // Wrapped as a graph because an imported model is one too, so the rest of the operator deals
  // with a single type.
  op.mlp = std::make_unique<tavik_nn::GraphOperator>(tavik_nn::GraphOperator::from_sequential(
      tavik_nn::SequentialOperator::create(std::move(layers), info.shapes, {}, graph)));
  return op;
}

// Input 0 is the position and input 1 the auxiliary tensor. The auxiliary tensor is used twice: it
// is joined to the encoded position for the MLP, and it goes first into the radiance operator,
// which expects the features second.
const LayerOutput& NrcOperator::inference(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                          rg::RenderGraph& graph) const {
  const Tensor* position[] = {&nrc_operator_input_at(inputs, 0)};
  const Tensor& auxiliary = nrc_operator_input_at(inputs, 1);
  const Tensor* concat_in[] = {&positional_encoding.inference(position, pipelines, graph).output, &auxiliary};
  const Tensor* mlp_in[] = {&concat.inference(concat_in, pipelines, graph).output};
  const Tensor* radiance_in[] = {&auxiliary, &mlp->forward(mlp_in, pipelines, graph)};
  return radiance.inference(radiance_in, pipelines, graph);
}

// Follows the same path as inference, with the samples handed to each stage so that they all size
// their work from one source.
const LayerOutput& NrcOperator::inference_indirect(std::span<const Tensor* const> inputs,
                                                   const tavik_nn::IndirectSamples& samples, const Pipelines& pipelines,
                                                   rg::RenderGraph& graph) const {
  const Tensor* position[] = {&nrc_operator_input_at(inputs, 0)};
  const Tensor& auxiliary = nrc_operator_input_at(inputs, 1);
  const Tensor* concat_in[] = {&positional_encoding.inference_indirect(position, samples, pipelines, graph).output,
                               &auxiliary};
  const Tensor* mlp_in[] = {&concat.inference_indirect(concat_in, samples, pipelines, graph).output};
  const Tensor* radiance_in[] = {&auxiliary, &mlp->forward_indirect(mlp_in, samples, pipelines, graph)};
  return radiance.inference_indirect(radiance_in, samples, pipelines, graph);
}

// Writes the training outputs of each stage. They stay in the stages, where training_backward
// finds them again.
const LayerOutput& NrcOperator::training_forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                                 rg::RenderGraph& graph) const {
  const Tensor* position[] = {&nrc_operator_input_at(inputs, 0)};
  const Tensor& auxiliary = nrc_operator_input_at(inputs, 1);
  const Tensor* concat_in[] = {&positional_encoding.training(position, pipelines, graph).output, &auxiliary};
  const Tensor* mlp_in[] = {&concat.training(concat_in, pipelines, graph).output};
  const Tensor* radiance_in[] = {&auxiliary, &mlp->training_forward(mlp_in, pipelines, graph)};
  return radiance.training(radiance_in, pipelines, graph);
}

// Takes the inputs of training_forward. The inputs in between are looked up from the stored
// outputs, so a stage without training outputs ends in a panic.
void NrcOperator::training_backward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                    rg::RenderGraph& graph) const {
  const Tensor& position = nrc_operator_input_at(inputs, 0);
  const Tensor& auxiliary = nrc_operator_input_at(inputs, 1);
  if (!mlp->training_resources || mlp->training_resources->empty())
    TAVIK_PANIC("NrcOperator: the MLP has no training outputs");
  const Tensor& mlp_output = mlp->training_resources->at(static_cast<std::uint32_t>(mlp->nodes.size() - 1)).output;
  const Tensor* radiance_in[] = {&auxiliary, &mlp_output};
  // The order is the reverse of the forward pass: each stage needs the gradient that the stage
  // after it has written to its output. The loss must therefore have filled the gradient of the
  // final output already.
  radiance.training_backward(radiance_in, pipelines, graph);
  const Tensor* mlp_in[] = {&expect_resources(concat.training_resources, "concat", "training").output};
  mlp->training_backward(mlp_in, pipelines, graph);
  const Tensor* concat_in[] = {
      &expect_resources(positional_encoding.training_resources, "positional encoding", "training").output, &auxiliary};
  concat.training_backward(concat_in, pipelines, graph);
  const Tensor* position_in[] = {&position};
  positional_encoding.training_backward(position_in, pipelines, graph);
}

// The order, MLP first and encoder after it, is relied on when the training and inference lists
// are paired for a copy. The concatenation and the radiance operator add nothing.
std::vector<const Tensor*> NrcOperator::trainable_parameters() const {
  std::vector<const Tensor*> all = mlp->trainable_parameters();
  const std::vector<const Tensor*> encoding = positional_encoding.trainable_parameters();
  all.insert(all.end(), encoding.begin(), encoding.end());
  return all;
}

// Repeats the channel widths of create from the stored values, so these two have to be changed
// together. Weights survive, but references to earlier outputs do not.
void NrcOperator::create_resources(const OperatorShapes& shapes, rg::RenderGraph& graph) {
  positional_encoding.create_resources(with_channels(shapes, kPositionalInputWidth), graph);
  radiance.create_resources(with_channels(shapes, mlp_outputs), graph);
  concat.create_resources(with_channels(shapes, encoded_width), graph);
  mlp->create_resources(shapes, graph);
}

void NrcOperator::zero_gradients(rg::RenderGraph& graph) const {
  positional_encoding.zero_grad(graph);
  concat.zero_grad(graph);
  radiance.zero_grad(graph);
  mlp->zero_grad(graph);
}

// Kept apart from the encoding, so that either can be reset without losing what the other has
// learned.
void NrcOperator::initialize_network(const Pipelines& pipelines, rg::RenderGraph& graph) const {
  mlp->init_parameters(graph, pipelines);
}

void NrcOperator::initialize_encoding(const Pipelines& pipelines, rg::RenderGraph& graph) const {
  positional_encoding.initialize_parameters(graph, pipelines);
}

// Conversion concerns the MLP alone; the encoder's weights are not passed on.
void NrcOperator::convert_weights(rg::RenderGraph& graph) const { mlp->convert_weights(graph); }

void NrcOperator::convert_weight_gradients(rg::RenderGraph& graph) const { mlp->convert_weight_gradients(graph); }

// Read without blocking and only as a regular file of bounded size: a FIFO
// or device at the name would otherwise hold the caller until someone writes
// to it, or never end.
std::expected<OnnxModelFile, std::string> read_onnx_file(const std::filesystem::path& path) {
  std::filesystem::path file = path;
  // Adds the extension or replaces the last one: both net and net.bin read net.onnx, and so does
  // net.v2, which loses the part after the point.
  file.replace_extension("onnx");
  auto bytes = tavik_foundation::read_regular_file_bytes(file, tavik_onnx::kMaxModelBytes);
  if (!bytes) {
    using Kind = tavik_foundation::FileReadError::Kind;
    const Kind kind = bytes.error().kind;
    // These two kinds share one message that states the limit; other failures pass on the reader's
    // own text.
    if (kind == Kind::NotRegularFile || kind == Kind::TooLarge) {
      return std::unexpected(
          fmt::format("{}: not a model file of at most {} bytes", file.string(), tavik_onnx::kMaxModelBytes));
    }
    return std::unexpected(fmt::format("cannot open {}: {}", file.string(), bytes.error().text));
  }
  return OnnxModelFile{file.string(), std::move(*bytes)};
}

// Reads on the calling thread. A caller that must not wait reads the file elsewhere and hands the
// bytes to import_onnx, as the editor does.
std::expected<void, std::string> NrcOperator::load_onnx(const std::filesystem::path& path, rg::RenderGraph& graph) {
  auto file = read_onnx_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return import_onnx(*file, graph);
}

// The current MLP is replaced in the last step, after all checks, so a failure leaves it in use.
// The encoder and the other stages are not changed by an import.
std::expected<void, std::string> NrcOperator::import_onnx(const OnnxModelFile& file, rg::RenderGraph& graph) {
  const std::string& shown = file.name;
  const std::span<const std::byte> model_bytes = std::as_bytes(std::span(file.bytes));

  // At run time the MLP reads the concatenation stage's output, E + A
  // channels, not the encoded position alone.
  const std::optional<LayerOutput>& inference = concat.inference_resources;
  const std::optional<LayerOutput>& training = concat.training_resources;
  // The new MLP gets shapes for just those uses the operator already has, so it can stand in for
  // the old one without a resize.
  OperatorShapes shapes;
  if (inference && training)
    shapes = tavik_nn::BothShapes{inference->output.shape, training->output.shape};
  else if (inference)
    shapes = tavik_nn::InferenceOnly{inference->output.shape};
  else if (training)
    shapes = tavik_nn::TrainingOnly{training->output.shape};
  else
    TAVIK_PANIC("NrcOperator: the concatenation stage has no outputs");

  // The model is first read without the graph, so that one whose input does not fit is refused
  // before anything is created for it.
  auto plan = tavik_onnx::read_model(model_bytes);
  if (!plan) return std::unexpected(fmt::format("{}: {}", shown, plan.error().message));
  // Inference and training differ in batch size, so each shape present is checked; a missing one
  // is null and skipped.
  for (const Shape* shape : {inference_shape(shapes), training_shape(shapes)}) {
    if (shape == nullptr) continue;
    if (auto fits = tavik_onnx::check_input_shape(*plan, *shape); !fits)
      return std::unexpected(fmt::format("{}: {}", shown, fits.error().message));
  }
  auto model = tavik_onnx::import_model(model_bytes, graph);
  if (!model) return std::unexpected(fmt::format("{}: {}", shown, model.error().message));
  auto imported = std::make_unique<tavik_nn::GraphOperator>(
      tavik_nn::GraphOperator::create(std::move(model->nodes), shapes, graph));
  // Only the channel count is read from these outputs, so either set will do.
  const auto& outputs = imported->inference_resources ? imported->inference_resources : imported->training_resources;
  // Stays 0 when the model names no output node or that node has no stored output. As 4 or 8
  // channels are expected, such a model is refused below.
  std::uint32_t produced = 0;
  if (outputs && !imported->output_nodes.empty()) {
    if (const auto out = outputs->find(imported->output_nodes.back()); out != outputs->end())
      produced = out->second.output.shape.c;
  }
  // The radiance operator reads a fixed width: with the separated factorization, a model giving 4
  // channels is refused because 8 are needed.
  if (produced != mlp_outputs) {
    return std::unexpected(
        fmt::format("{}: the model must give {} output channels, got {}", shown, mlp_outputs, produced));
  }
  // The old MLP and its parameters end here, so an optimizer made for them has to be created anew,
  // as import_network does.
  mlp = std::move(imported);
  return {};
}

}  // namespace tavik_nrc
