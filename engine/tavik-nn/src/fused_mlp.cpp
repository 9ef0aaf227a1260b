/*
 * Runs a whole multilayer perceptron in one compute pass, on one of three backends picked at
 * creation: scalar kernels, cooperative vectors or cooperative matrices. The weights come first in
 * the parameter list; the cooperative vector backend appends a second copy in a device layout,
 * which convert_weights must refresh whenever the plain weights change. Training writes
 * intermediates that backward reads, so both need the list training_output creates, in its order.
 * On the cooperative vector path weight gradients end up in the device layout and
 * convert_weight_gradients brings them back. The other two backends finish with one extra pass per
 * layer for the weight gradients.
 */
#include "tavik_nn/fused_mlp.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"

namespace tavik_nn {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

constexpr std::string_view kTarget = "tavik_nn::nn::fused_mlp";
// Rows of the batch per thread group. The scalar number also sizes the training and backward
// passes of the cooperative matrix backend; its inference takes the number from the chosen
// variant.
constexpr std::uint32_t kScalarRows = 64;
constexpr std::uint32_t kCooperativeVectorRows = 32;

using Words3 = std::array<std::uint32_t, 3>;

// Exactly eight slots: the resources in order (absent ones empty), then empty padding.
PassBuilder bind_eight(PassBuilder builder, const std::vector<const TensorResource*>& resources, bool write) {
  // Without this check the subtraction in the last line would wrap around for a longer list and
  // ask for a huge number of empty slots.
  if (resources.size() > FusedMlp::kMaxLayers) tavik_panic("More resources bound than the limit allows.");
  for (const TensorResource* resource : resources) {
    // A null entry uses up its slot, so the layers after it stay at their own index.
    if (resource == nullptr) {
      builder = std::move(builder).bind_empty();
      continue;
    }
    const rg::MutRenderGraphHandle& handle = resolve(*resource, builder.graph());
    builder = write ? std::move(builder).write(handle) : std::move(builder).read(handle);
  }
  return std::move(builder).bind_empty_n(FusedMlp::kMaxLayers - resources.size());
}

// Points into the tensors passed in, which therefore have to outlive the result; null entries are
// not allowed here.
std::vector<const TensorResource*> data_of(std::span<const Tensor* const> tensors) {
  std::vector<const TensorResource*> out;
  for (const Tensor* tensor : tensors) out.push_back(&tensor->resource);
  return out;
}

// Keeps one entry per tensor: a missing gradient becomes null, which bind_eight turns into an
// empty slot, so gradient j still belongs to layer j.
std::vector<const TensorResource*> gradients_of(std::span<const Tensor* const> tensors) {
  std::vector<const TensorResource*> out;
  for (const Tensor* tensor : tensors) out.push_back(tensor->grad ? &*tensor->grad : nullptr);
  return out;
}

// The scalar kernels exist once per hidden width, with the width as suffix: "fused-mlp-backward"
// and 32 give "fused-mlp-backward-32".
std::string scalar_pipeline(std::string_view kind, std::uint32_t hidden) { return fmt::format("{}-{}", kind, hidden); }

// Settles the request against the device. A backend the device lacks is no error: it logs a
// warning and yields the scalar one, so callers must look at the result and not at their request.
FusedMlpBackend choose_backend(const FusedMlpRequest& request, api::Device& device) {
  if (std::holds_alternative<ScalarBackend>(request)) return ScalarBackend{};
  if (const auto* vectors = std::get_if<CooperativeVectorsBackend>(&request)) {
    if (device.capabilities().supports_cooperative_vector) return *vectors;
    TAVIK_WARN(kTarget,
               "Fused MLP requested cooperative vectors, but the device does not support this extension or you did "
               "not enable the necessary feature toggles. Falling back to the scalar path.");
    return ScalarBackend{};
  }
  const auto& variants = std::get<CooperativeMatrixRequest>(request).variants;
  const auto& supported = device.capabilities().supported_cooperative_matrix_configs;
  // The caller's order is the preference: the first variant whose whole configuration the device
  // lists wins, even if a later one would match too.
  for (const CooperativeMatrixVariant& variant : variants) {
    if (std::find(supported.begin(), supported.end(), variant.config) != supported.end()) {
      return CooperativeMatrixBackend{variant};
    }
  }
  // Nothing matched, so the refused configurations are spelled out for the warning. An empty
  // request also ends up here and logs "[]".
  std::string listing = "[";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const api::CooperativeMatrixConfig& c = variants[i].config;
    listing += fmt::format("{}CooperativeMatrixConfig {{ m: {}, n: {}, k: {} }}", i == 0 ? "" : ", ", c.m, c.n, c.k);
  }
  listing += "]";
  TAVIK_WARN(kTarget,
             "Fused MLP requested cooperative matrices with one of {}, but the device does not support none of them "
             "or you did not enable the necessary feature toggles. Falling back to the scalar path.",
             listing);
  return ScalarBackend{};
}

}  // namespace

std::string_view hidden_features_name(HiddenFeatures hidden) {
  switch (hidden) {
    case HiddenFeatures::Size16: return "Size16";
    case HiddenFeatures::Size32: return "Size32";
    case HiddenFeatures::Size64: return "Size64";
  }
  return "?";
}

// Applies the same tests as choose_backend without logging or choosing, so a caller can find out
// beforehand whether a request would fall back. A matrix request without variants counts as
// unsupported.
bool is_supported(const FusedMlpRequest& request, const api::Device& device) {
  if (std::holds_alternative<ScalarBackend>(request)) return true;
  if (std::holds_alternative<CooperativeVectorsBackend>(request))
    return device.capabilities().supports_cooperative_vector;
  const auto& supported = device.capabilities().supported_cooperative_matrix_configs;
  return std::ranges::any_of(std::get<CooperativeMatrixRequest>(request).variants, [&](const auto& variant) {
    return std::find(supported.begin(), supported.end(), variant.config) != supported.end();
  });
}

// An enum can hold a value that was cast from any integer, so the width is checked at run time.
// The accepted value is handed back unchanged.
std::uint32_t FusedMlp::validate_hidden_features(std::uint32_t hidden) {
  if (hidden != 16 && hidden != 32 && hidden != 64) {
    TAVIK_PANIC("Hidden features size {} is invalid. Must be 16, 32, or 64", hidden);
  }
  return hidden;
}

// Checks the configuration first, then copies it, settles the backend and builds the list of
// layers. The backend has to be known before the end, because the matrix descriptions depend on
// it.
FusedMlp FusedMlp::create(const FusedMlpConfig& config, api::Device& device) {
  validate_hidden_features(static_cast<std::uint32_t>(config.hidden_features));
  // The 2 stands for the input and output layers. With eight slots, 5 hidden layers make 7 and
  // pass, while 6 make 8 and stop.
  if (config.hidden_layers + 2 >= kMaxLayers) TAVIK_PANIC("Exceeded max amount of layers {}", kMaxLayers);
  // The output layer may not be wider than the hidden ones; equal widths are accepted.
  if (config.out_features > static_cast<std::uint32_t>(config.hidden_features)) {
    TAVIK_PANIC("out_features {} must be <= than hidden_features {}", config.out_features,
                hidden_features_name(config.hidden_features));
  }
  FusedMlp mlp;
  mlp.in_features = config.in_features;
  mlp.hidden_layers = config.hidden_layers;
  mlp.hidden_features = config.hidden_features;
  mlp.out_features = config.out_features;
  mlp.activation = config.activation;
  mlp.out_activation = config.out_activation;
  mlp.stride = config.stride;
  mlp.backend = choose_backend(config.backend, device);
  const std::uint32_t hidden = mlp.hidden();
  // Consecutive layers share a width: 10 inputs, hidden width 32, 2 hidden layers and 3 outputs
  // give 10 to 32, 32 to 32 twice, and 32 to 3. The index in this list is the layer number used
  // for weights and intermediates.
  mlp.linear_layers.emplace_back(config.in_features, hidden, false);
  for (std::uint32_t i = 0; i < config.hidden_layers; ++i) mlp.linear_layers.emplace_back(hidden, hidden, false);
  mlp.linear_layers.emplace_back(hidden, config.out_features, false);
  if (std::holds_alternative<CooperativeVectorsBackend>(mlp.backend)) {
    std::vector<api::MatrixDstDesc> descs;
    // The outer loop runs over the layouts, so all descriptions for multiplication come first and
    // those for outer products follow. Layer j thus finds its weights at j and its weight gradient
    // at layer count + j.
    for (const auto layout :
         {api::LinearAlgebraMatrixLayout::MulOptimal, api::LinearAlgebraMatrixLayout::OuterProductOptimal}) {
      for (const LinearLayer& layer : mlp.linear_layers) {
        // A matrix has one row per output and one column per input of its layer.
        descs.push_back(device.linear_algebra_matrix_layout(layer.out_features, layer.in_features,
                                                            api::LinearAlgebraDataType::F16, layout));
      }
    }
    mlp.dst_matrix_descs = std::move(descs);
  }
  return mlp;
}

// Rounds the output width up to the padding: 5 features become 16 with Pad16, 8 with Pad8, and
// stay 5 otherwise. A width that is already a multiple is left alone.
std::uint32_t FusedMlp::padded_out() const {
  const std::uint32_t multiple = stride == OutputPadding::Pad16 ? 16 : stride == OutputPadding::Pad8 ? 8 : 1;
  return ceil_div(out_features, multiple) * multiple;
}

// Carries both the real and the padded output width, so a kernel can compute the former and step
// through rows by the latter.
FusedMlpConstants FusedMlp::constants(const Shape& input) const {
  return {input.batch_count(),     in_features, out_features, hidden_layers, hidden(), activation.number(),
          out_activation.number(), padded_out()};
}

std::string FusedMlp::debug_text() const {
  return fmt::format(
      "FusedMlp {{ in_features: {}, hidden_layers: {}, hidden_features: {}, out_features: {}, "
      "activation: {}, out_activation: {} }}",
      in_features, hidden_layers, hidden_features_name(hidden_features), out_features, activation.debug_text(),
      out_activation.debug_text());
}

Shape FusedMlp::output_shape(const Shape& input) const { return {input.n, input.h, input.w, padded_out()}; }

// The order of the intermediates is a contract with forward_training, backward and
// weight_gradients. First comes one linear result per layer, with gradient; then, except for
// cooperative vectors, one transposed activation per layer and the transposed input, without
// gradients. Four layers make 4 or 9 tensors.
LayerOutput FusedMlp::training_output(const Shape& input, rg::RenderGraph& graph) const {
  const std::uint32_t batch = input.batch_count();
  const std::uint32_t count = layer_count();
  std::vector<Tensor> intermediates;
  for (std::uint32_t j = 0; j < count; ++j) {
    // The last layer has the real output width here; padding applies to the output tensor alone.
    const std::uint32_t width = j + 1 < count ? hidden() : out_features;
    intermediates.push_back(Tensor::create(graph, "linear_intermediate", feature_shape(batch, width), true));
  }
  if (!std::holds_alternative<CooperativeVectorsBackend>(backend)) {
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint32_t width = j + 1 < count ? hidden() : out_features;
      intermediates.push_back(
          Tensor::create(graph, "transposed_activation_intermediate", feature_shape(batch, width), false));
    }
    intermediates.push_back(Tensor::create(graph, "input_transposed", feature_shape(batch, in_features), false));
  }
  return {Tensor::create(graph, "training_forward_output (fused_mlp)", output_shape(input), true),
          std::move(intermediates), input};
}

// Plain weights come first, in layer order, with rows for outputs and columns for inputs; the
// output layer's rows are padded. Where matrix descriptions exist, the same number of
// device-layout tensors follows, so the copy of weight j sits at layer count + j.
std::vector<Tensor> FusedMlp::create_parameters(rg::RenderGraph& graph) const {
  std::vector<Tensor> parameters;
  parameters.push_back(Tensor::create(graph, "in_weights", feature_shape(hidden(), in_features), true));
  for (std::uint32_t i = 0; i < hidden_layers; ++i) {
    parameters.push_back(Tensor::create(graph, "hidden_weights", feature_shape(hidden(), hidden()), true));
  }
  parameters.push_back(Tensor::create(graph, "out_weights", feature_shape(padded_out(), hidden()), true));
  if (dst_matrix_descs) {
    const std::uint32_t count = layer_count();
    for (std::uint32_t j = 0; j < count; ++j) {
      // Data and gradient get different sizes, because the data uses the layout for multiplication
      // and the gradient the one for outer products.
      parameters.push_back(Tensor::with_byte_size(graph, fmt::format("Fused MLP Optimal weight {}", j),
                                                  (*dst_matrix_descs)[j], (*dst_matrix_descs)[count + j]));
    }
  }
  return parameters;
}

// Fills the plain weights alone. Device-layout copies are left untouched, so convert_weights has
// to run before a cooperative vector pass reads them. The span must hold at least one tensor per
// layer.
void FusedMlp::init_parameters(std::span<const Tensor* const> parameters, rg::RenderGraph& graph,
                               const Pipelines& pipelines) const {
  for (std::uint32_t j = 0; j < layer_count(); ++j) {
    linear_layers[j].init_parameters(parameters.subspan(j, 1), graph, pipelines);
  }
}

// Leaves the device-layout copies out: they are derived from the plain weights, and an optimizer
// that stepped them would have its result overwritten by the next conversion. A list shorter than
// the layer count is returned whole.
std::vector<const Tensor*> FusedMlp::trainable_parameters(std::span<const Tensor* const> parameters) const {
  const std::size_t count = std::min<std::size_t>(layer_count(), parameters.size());
  return {parameters.begin(), parameters.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Three constant blocks open every pass that evaluates the network: its sizes, then the parameters
// of the hidden and of the output activation. The order is fixed, as both activations have blocks
// of the same type.
PassBuilder FusedMlp::bind_common(PassBuilder builder, const Shape& input) const {
  builder = bind_constants(std::move(builder), constants(input));
  builder = bind_constants(std::move(builder), activation.params());
  return bind_constants(std::move(builder), out_activation.params());
}

// Used for both the direct and the indirect dispatch, so their group counts follow the same rows
// per group as the pipeline picked by inference_pass.
std::uint32_t FusedMlp::inference_rows() const {
  if (const auto* matrix = std::get_if<CooperativeMatrixBackend>(&backend)) {
    // The number comes from the caller's variant and is used as a divisor next, so zero stops
    // here.
    if (matrix->variant.rows_per_workgroup == 0) tavik_panic("attempt to divide by zero");
    return matrix->variant.rows_per_workgroup;
  }
  if (std::holds_alternative<CooperativeVectorsBackend>(backend)) return kCooperativeVectorRows;
  return kScalarRows;
}

// Binds everything and picks the pipeline but does not dispatch, which leaves the choice between
// fixed and indirect groups to the two callers. The branches bind different slots, so builder and
// pipeline must be used as a pair.
FusedMlp::InferencePass FusedMlp::inference_pass(const LayerIo& io, const Pipelines& pipelines,
                                                 rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  const std::uint32_t count = layer_count();
  if (io.parameters.size() < count)
    TAVIK_PANIC("fused_mlp: {} weight tensors for {} layers", io.parameters.size(), count);
  // Drops device-layout copies that may follow the plain weights.
  const auto weights = io.parameters.subspan(0, count);
  if (const auto* matrix = std::get_if<CooperativeMatrixBackend>(&backend)) {
    PassBuilder builder = bind_common(PassBuilder(graph, "fused-mlp-forward-inference-coopmat"), io.input_shape);
    builder = bind_eight(read_tensor(std::move(builder), input), data_of(weights), false);
    builder = write_tensor(std::move(builder), io.output);
    return {std::move(builder), pipelines.get_pipeline(matrix->variant.inference_pipeline)};
  }
  // Reads the second half of the parameters, not the plain weights. Weights changed since the last
  // convert_weights have no effect here.
  if (const auto* vectors = std::get_if<CooperativeVectorsBackend>(&backend)) {
    if (io.parameters.size() < 2 * count) TAVIK_PANIC("fused_mlp: the optimal weights are missing");
    PassBuilder builder = bind_common(PassBuilder(graph, "fused-mlp-forward-inference-coopvec"), io.input_shape);
    builder = bind_eight(read_tensor(std::move(builder), input), data_of(io.parameters.subspan(count, count)), false);
    // The eight empty slots stand where the training pass of this backend binds its intermediates.
    builder = write_tensor(std::move(builder), io.output).bind_empty_n(kMaxLayers);
    return {std::move(builder), pipelines.get_pipeline(vectors->pipelines.forward_inference)};
  }
  PassBuilder builder = bind_common(PassBuilder(graph, "fused-mlp-forward-inference"), io.input_shape);
  // The empty run after the weights puts the output in eighteenth place among the resources, where
  // the training and backward passes on the scalar path have it too.
  builder = bind_eight(read_tensor(std::move(builder), input), data_of(weights), false).bind_empty_n(kMaxLayers);
  builder = write_tensor(std::move(builder), io.output).bind_empty_n(kMaxLayers + 1);
  return {std::move(builder), pipelines.get_pipeline(scalar_pipeline("fused-mlp-forward-inference", hidden()))};
}

// One group handles a fixed number of rows, so 1000 rows take 16 groups on the scalar backend and
// 32 with cooperative vectors.
void FusedMlp::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const std::uint32_t groups = ceil_div(io.input_shape.batch_count(), inference_rows());
  InferencePass pass = inference_pass(io, pipelines, graph);
  std::move(pass.builder).dispatch(pass.pipeline, groups, 1, 1);
}

// Work is counted in rows, hence one element per sample. The pass writing the arguments is
// recorded before the one that uses them, and the batch count is passed as capacity.
void FusedMlp::forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                                rg::RenderGraph& graph) const {
  const rg::RenderGraphBuffer args =
      gen_row_indirect_args(graph, pipelines, samples, inference_rows(), 1, io.input_shape.batch_count());
  InferencePass pass = inference_pass(io, pipelines, graph);
  std::move(pass.builder).dispatch_indirect(pass.pipeline, args, 0);
}

// Evaluates the network like forward but also writes the intermediates that the backward passes
// read, so it has to run before backward on the same tensors.
void FusedMlp::forward_training(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  const std::uint32_t count = layer_count();
  if (io.parameters.size() < count)
    TAVIK_PANIC("fused_mlp: {} weight tensors for {} layers", io.parameters.size(), count);
  const std::uint32_t batch = io.input_shape.batch_count();
  const std::vector<const Tensor*> intermediates = pointers(io.intermediates);
  const std::span<const Tensor* const> all(intermediates);
  if (const auto* vectors = std::get_if<CooperativeVectorsBackend>(&backend)) {
    // Cooperative vectors need both halves of the parameters but just the linear results as
    // intermediates, which is why this test differs from the one further down.
    if (io.parameters.size() < 2 * count || all.size() < count) TAVIK_PANIC("fused_mlp: training tensors are missing");
    PassBuilder builder = bind_common(PassBuilder(graph, "fused-mlp-forward-training-coopvec"), io.input_shape);
    builder = bind_eight(read_tensor(std::move(builder), input), data_of(io.parameters.subspan(count, count)), false);
    builder = bind_eight(write_tensor(std::move(builder), io.output), data_of(all.subspan(0, count)), true);
    std::move(builder).dispatch(pipelines.get_pipeline(vectors->pipelines.forward_training),
                                ceil_div(batch, kCooperativeVectorRows), 1, 1);
    return;
  }
  // One linear result and one transposed activation per layer, plus the transposed input: 4 layers
  // need 9 tensors.
  if (all.size() < 2 * count + 1) TAVIK_PANIC("fused_mlp: {} intermediates, {} needed", all.size(), 2 * count + 1);
  const auto* matrix = std::get_if<CooperativeMatrixBackend>(&backend);
  PassBuilder builder = bind_common(PassBuilder(graph, "fused-mlp-forward-training"), io.input_shape);
  builder = bind_eight(read_tensor(std::move(builder), input), data_of(io.parameters.subspan(0, count)), false);
  builder = write_tensor(std::move(builder).bind_empty_n(kMaxLayers), io.output);
  // Linear results, transposed activations and the transposed input follow the output, in the
  // order training_output created them. The two groups of eight are padded separately, so the
  // positions do not shift with the number of layers.
  builder = bind_eight(std::move(builder), data_of(all.subspan(0, count)), true);
  builder = bind_eight(std::move(builder), data_of(all.subspan(count, count)), true);
  builder = write_tensor(std::move(builder), *all[2 * count]);
  const std::string pipeline =
      matrix ? matrix->variant.training_pipeline : scalar_pipeline("fused-mlp-forward-training", hidden());
  // The cooperative matrix pipeline is dispatched with 64 rows per group here as well, not with
  // the variant's own number.
  std::move(builder).dispatch(pipelines.get_pipeline(pipeline), ceil_div(batch, kScalarRows), 1, 1);
}

// Carries the output's gradient back to the input and the weights. Cooperative vectors do this in
// one pass; otherwise the first pass leaves gradients in the intermediates and weight_gradients
// turns these into weight gradients.
void FusedMlp::backward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  const std::uint32_t count = layer_count();
  if (io.parameters.size() < count)
    TAVIK_PANIC("fused_mlp: {} weight tensors for {} layers", io.parameters.size(), count);
  const std::uint32_t batch = io.input_shape.batch_count();
  const std::vector<const Tensor*> intermediates = pointers(io.intermediates);
  const std::span<const Tensor* const> all(intermediates);
  if (all.size() < count) TAVIK_PANIC("fused_mlp: {} intermediates, {} needed", all.size(), count);
  if (const auto* vectors = std::get_if<CooperativeVectorsBackend>(&backend)) {
    if (io.parameters.size() < 2 * count) TAVIK_PANIC("fused_mlp: the optimal weights are missing");
    const auto optimal = io.parameters.subspan(count, count);
    PassBuilder builder = bind_common(PassBuilder(graph, "fused-mlp-backward-coopvec"), io.input_shape);
    builder = bind_eight(read_tensor(std::move(builder), input), data_of(all.subspan(0, count)), false);
    builder = bind_eight(read_gradient(std::move(builder), io.output), data_of(optimal), false);
    // Weight gradients land in the device-layout tensors. The plain weights see them after
    // convert_weight_gradients has run. An input without a gradient gets an empty slot.
    builder = bind_eight(write_gradient(std::move(builder), input), gradients_of(optimal), true);
    std::move(builder).dispatch(pipelines.get_pipeline(vectors->pipelines.backward),
                                ceil_div(batch, kCooperativeVectorRows), 1, 1);
    return;
  }
  const auto* matrix = std::get_if<CooperativeMatrixBackend>(&backend);
  PassBuilder builder = bind_common(PassBuilder(graph, "fused-mlp-backward"), io.input_shape);
  builder = bind_eight(read_tensor(std::move(builder), input), data_of(io.parameters.subspan(0, count)), false);
  builder = read_tensor(std::move(builder).bind_empty_n(kMaxLayers), io.output);
  builder = bind_eight(std::move(builder), data_of(all.subspan(0, count)), false);
  builder = write_gradient(read_gradient(std::move(builder), io.output), input);
  // Writes the gradient of every linear result. weight_gradients reads them, so its passes must be
  // recorded after this one.
  builder = bind_eight(std::move(builder), gradients_of(all.subspan(0, count)), true);
  const std::string pipeline =
      matrix ? matrix->variant.backward_pipeline : scalar_pipeline("fused-mlp-backward", hidden());
  std::move(builder).dispatch(pipelines.get_pipeline(pipeline), ceil_div(batch, kScalarRows), 1, 1);
  weight_gradients(io, pipelines, graph);
}

// Records one pass per layer that combines the layer's input values with the gradient of its
// linear result. It relies on the transposed copies from forward_training, so it is called on the
// scalar and cooperative matrix paths alone.
void FusedMlp::weight_gradients(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const std::uint32_t count = layer_count();
  if (io.intermediates.size() < 2 * count + 1) {
    TAVIK_PANIC("fused_mlp: {} intermediates, {} needed", io.intermediates.size(), 2 * count + 1);
  }
  // Counts down from the last layer; the test happens before the decrement, so the unsigned index
  // ends properly after layer 0.
  for (std::uint32_t j = count; j-- > 0;) {
    const Tensor& weights = *io.parameters[j];
    const Tensor& gradient = io.intermediates[j];
    // A layer whose weights are frozen, or whose linear result has no gradient, is skipped without
    // affecting the others.
    if (!weights.grad || !gradient.grad) continue;
    // What layer j receives is the activation of layer j - 1, stored behind the linear results;
    // layer 0 receives the network's input, stored last. With 4 layers, layer 3 reads index 6,
    // layer 1 reads 4 and layer 0 reads 8.
    const Tensor& activation = j >= 1 ? io.intermediates[count + j - 1] : io.intermediates[2 * count];
    const LinearLayer& layer = linear_layers[j];
    PassBuilder builder(graph, "linear-backward-weight-small");
    builder = inline_constants(std::move(builder),
                               Words3{layer.in_features, layer.out_features, activation.shape.batch_count()});
    builder = read_tensor(std::move(builder), activation);
    builder = read_gradient(std::move(builder), gradient);
    builder = write_gradient(std::move(builder), weights);
    // Groups tile the weight matrix in blocks of 2 by 2: 10 inputs and 32 outputs take 5 x 16
    // groups. The batch size does not enter the count; it reaches the kernel as a constant.
    std::move(builder).dispatch(pipelines.get_pipeline("linear-backward-weight-small"), ceil_div(layer.in_features, 2),
                                ceil_div(layer.out_features, 2), 1);
  }
}

// Copies the plain weights into the device layout, all layers in one pass. Does nothing on
// backends without matrix descriptions, so callers need not ask which one is active.
void FusedMlp::convert_weights(std::span<const Tensor* const> parameters, rg::RenderGraph& graph) const {
  if (!dst_matrix_descs) return;
  const std::uint32_t count = layer_count();
  std::vector<PassBuilder::ConversionRequest> conversions;
  for (std::uint32_t j = 0; j < count; ++j) {
    const Tensor& source = parameter(parameters, j, name());
    const Tensor& destination = parameter(parameters, count + j, name());
    // The source is a tight row-major matrix of halves, so a row takes two bytes per column: 32
    // inputs give a stride of 64. The first half of the descriptions gives the layout for
    // multiplication.
    conversions.push_back({&source.buffer(graph),
                           &destination.buffer(graph),
                           {api::LinearAlgebraDataType::F16, api::LinearAlgebraMatrixLayout::RowMajor,
                            static_cast<std::uint32_t>(source.shape.size_in_bytes()), source.shape.c * 2},
                           (*dst_matrix_descs)[j]});
  }
  PassBuilder(graph, "Convert FusedMLP weights").convert_linear_algebra_matrix(conversions);
}

// The way back for training: weight gradients go from the device layout to row-major halves on the
// plain weights. It belongs between backward and whatever reads those gradients.
void FusedMlp::convert_weight_gradients(std::span<const Tensor* const> parameters, rg::RenderGraph& graph) const {
  if (!dst_matrix_descs) return;
  const std::uint32_t count = layer_count();
  std::vector<PassBuilder::ConversionRequest> conversions;
  for (std::uint32_t j = 0; j < count; ++j) {
    const Tensor& weights = parameter(parameters, j, name());
    const Tensor& optimal = parameter(parameters, count + j, name());
    // Both ends need a gradient; a layer lacking either is left out of the list and the rest are
    // still converted.
    if (!weights.grad || !optimal.grad) continue;
    // Taken from the second half of the descriptions, since gradients are stored in the outer
    // product layout and not in the one the weights use.
    const api::MatrixDstDesc& from = (*dst_matrix_descs)[count + j];
    conversions.push_back({&resolve(*optimal.grad, graph),
                           &resolve(*weights.grad, graph),
                           {from.data_type, from.layout, from.size_in_bytes, from.stride_in_bytes},
                           {api::LinearAlgebraDataType::F16, api::LinearAlgebraMatrixLayout::RowMajor,
                            static_cast<std::uint32_t>(weights.shape.size_in_bytes()), weights.shape.c * 2,
                            weights.shape.w, weights.shape.c}});
  }
  PassBuilder(graph, "Convert FusedMLP weights gradient").convert_linear_algebra_matrix(conversions);
}

}  // namespace tavik_nn
