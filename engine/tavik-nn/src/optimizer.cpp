/*
 * Trains a network by recording a whole step into the render graph: forward, loss, scaled
 * backward, then the parameter update. train_step fixes that order and leaves the update to the
 * optimizer, which records one compute pass for each trainable parameter that has a gradient. Adam
 * and SGD hold their state in tensors made at construction and matched to parameters by position,
 * so the network must report its trainable parameters in the same order each time. Settings are
 * copied into the pass constants, so a change takes effect at the next step.
 */
#include "tavik_nn/optimizer.hpp"

#include <algorithm>

#include "tavik_foundation/half.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"

namespace tavik_nn {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

constexpr std::uint32_t kStepGroup = 256;
// A half represents 32768 exactly and has 65504 as its largest finite value, so the next power of
// two would no longer fit.
constexpr float kLargestGradientScale = 32768.0f;

// One 32-bit float per parameter element: twice the channels of 16-bit elements.
Tensor state_tensor(rg::RenderGraph& graph, const char* name, const Tensor& parameter) {
  Shape shape = parameter.shape;
  // A parameter with 64 channels gets 128 here, and each pair of 16-bit elements holds one float.
  shape.c *= 2;
  return Tensor::zeroed(graph, name, shape, false);
}

// Holds a single float that starts at 1. The optimizer shares ownership of the buffer, and step
// turns its static handle into a graph resource for every pass it records.
std::shared_ptr<rg::StaticRenderGraphBuffer> scaling_factor_buffer(rg::RenderGraph& graph) {
  const float one = 1.0f;
  return graph.store().create_static_buffer("learning_rate_scaling_factor", api::MemoryLocation::GpuOnly,
                                            api::BufferUsage::Storage, std::span<const float>(&one, 1));
}

// The state was made for the operator's parameters at construction; an
// operator that grew since would update parameters without state.
void check_parameter_count(std::size_t parameters, std::size_t states, std::string_view optimizer) {
  TAVIK_ASSERT(parameters <= states, "{} was made for {} trainable parameters, the network now has {}", optimizer,
               states, parameters);
}

}  // namespace

// The loss gradient is stored in 16 bits, so the factor must fit a half: 1.0 becomes 0x3C00 and
// 1024.0 becomes 0x6400.
std::uint16_t NnOptimizer::gradient_scaling_factor_f16() const {
  return tavik_foundation::half_from_float(gradient_scaling_factor());
}

void NnOptimizer::train_step(const NnOperator& network, const NnOperator& loss, std::span<const Tensor* const> inputs,
                             const Tensor& target, const Pipelines& pipelines, rg::RenderGraph& graph) {
  const Tensor& output = network.training_forward(inputs, pipelines, graph);
  const Tensor* loss_inputs[] = {&output, &target};
  const Tensor& loss_output = loss.training_forward(loss_inputs, pipelines, graph);
  // Clearing has to come before fill_grad, because the loss operator's zero_grad also covers the
  // output that is about to be seeded and would wipe the scale.
  loss.zero_grad(graph);
  network.zero_grad(graph);
  // Every 16-bit gradient element gets the scale: the half goes in both halves of the fill word.
  loss_output.fill_grad(graph, half_fill_word(gradient_scaling_factor_f16()));
  // The loss goes first: its backward pass produces the gradient of the network's output, from
  // which the network's own backward pass starts.
  loss.training_backward(loss_inputs, pipelines, graph);
  network.training_backward(inputs, pipelines, graph);
  // The update sits between the two conversions: gradients are converted before step reads them,
  // weights after step has written them. Layers that keep the default hooks do nothing here.
  network.convert_weight_gradients(graph);
  step(network, graph, pipelines);
  network.convert_weights(graph);
}

AdamOptimizer::AdamOptimizer(const NnOperator& network, const AdamOptimizerConfig& config, rg::RenderGraph& graph)
    : scaling_factor_(scaling_factor_buffer(graph)), config_(config) {
  // Entry i of both moment lists belongs to trainable parameter i, and step relies on that
  // pairing.
  for (const Tensor* parameter : network.trainable_parameters()) {
    first_moments_.push_back(state_tensor(graph, "first_moment", *parameter));
    second_moments_.push_back(state_tensor(graph, "second_moment", *parameter));
  }
  // Limits the factor to 1 through 32768: 100000 becomes 32768 and 0 becomes 1.
  config_.gradient_scaling_factor = std::max(std::min(config.gradient_scaling_factor, kLargestGradientScale), 1.0f);
}

void AdamOptimizer::step(const NnOperator& network, rg::RenderGraph& graph, const Pipelines& pipelines) {
  const std::vector<const Tensor*> parameters = network.trainable_parameters();
  check_parameter_count(parameters.size(), first_moments_.size(), "AdamOptimizer");
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const Tensor& parameter = *parameters[i];
    // Skipping keeps i in line with the moment lists; the parameter and its moments stay unchanged
    // for this step.
    if (!parameter.grad) continue;
    const auto count = static_cast<std::uint32_t>(parameter.shape.element_count());
    const AdamStepConstants constants{config_.beta1,
                                      config_.beta2,
                                      count,
                                      config_.learning_rate,
                                      config_.epsilon,
                                      config_.weight_decay,
                                      step_,
                                      config_.gradient_scaling_factor,
                                      config_.gradient_clipping_magnitude,
                                      config_.decoupled_weight_decay ? 1u : 0u};
    PassBuilder builder(graph, "adam-step");
    builder = bind_constants(std::move(builder), constants);
    builder = std::move(builder).read(graph.static_resource_handle(scaling_factor_->static_handle));
    builder = read_gradient(std::move(builder), parameter);
    builder = write_tensor(std::move(builder), first_moments_[i]);
    builder = write_tensor(std::move(builder), second_moments_[i]);
    builder = write_tensor(std::move(builder), parameter);
    // Each group handles 256 elements, so 1000 parameters dispatch ceil(1000 / 256) = 4 groups.
    std::move(builder).dispatch(pipelines.get_pipeline("adam-step"), ceil_div(count, kStepGroup), 1, 1);
  }
  // Advances once per call, after the loop, so all parameters of one step see the same step
  // number.
  ++step_;
}

// Forgets the training history but keeps the settings and the network's weights.
void AdamOptimizer::reset(rg::RenderGraph& graph) {
  for (const Tensor& moment : first_moments_) moment.fill(graph, 0);
  for (const Tensor& moment : second_moments_) moment.fill(graph, 0);
  // Counting restarts at 1, not 0: Adam's usual bias correction divides by 1 - beta^step, which is
  // 0 at step 0.
  step_ = 1;
}

SgdOptimizer::SgdOptimizer(const NnOperator& network, const SGDOptimizerConfig& config, rg::RenderGraph& graph)
    : scaling_factor_(scaling_factor_buffer(graph)), config_(config) {
  for (const Tensor* parameter : network.trainable_parameters()) {
    velocities_.push_back(state_tensor(graph, "velocity", *parameter));
  }
}

// Follows the same scheme as Adam with one velocity tensor per parameter, again paired by index.
void SgdOptimizer::step(const NnOperator& network, rg::RenderGraph& graph, const Pipelines& pipelines) {
  const std::vector<const Tensor*> parameters = network.trainable_parameters();
  check_parameter_count(parameters.size(), velocities_.size(), "SgdOptimizer");
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const Tensor& parameter = *parameters[i];
    if (!parameter.grad) continue;
    const auto count = static_cast<std::uint32_t>(parameter.shape.element_count());
    const SgdStepConstants constants{
        count, config_.learning_rate,          config_.momentum, config_.dampening, config_.weight_decay,
        step_, config_.gradient_scaling_factor};
    PassBuilder builder(graph, "sgd-step");
    builder = bind_constants(std::move(builder), constants);
    builder = std::move(builder).read(graph.static_resource_handle(scaling_factor_->static_handle));
    builder = read_gradient(std::move(builder), parameter);
    builder = write_tensor(std::move(builder), velocities_[i]);
    builder = write_tensor(std::move(builder), parameter);
    std::move(builder).dispatch(pipelines.get_pipeline("sgd-step"), ceil_div(count, kStepGroup), 1, 1);
  }
  ++step_;
}

void SgdOptimizer::reset(rg::RenderGraph& graph) {
  for (const Tensor& velocity : velocities_) velocity.fill(graph, 0);
  step_ = 1;
}

// Whatever is not Adam is taken as SGD. std::get throws for any other alternative, so a new
// optimizer config needs its own branch ahead of it.
std::unique_ptr<NnOptimizer> create_optimizer(const OptimizerType& type, const NnOperator& network,
                                              rg::RenderGraph& graph) {
  if (const auto* adam = std::get_if<AdamOptimizerConfig>(&type)) {
    return std::make_unique<AdamOptimizer>(network, *adam, graph);
  }
  return std::make_unique<SgdOptimizer>(network, std::get<SGDOptimizerConfig>(type), graph);
}

}  // namespace tavik_nn
