// The optimizers on a recording graph: state tensors, constants blocks,
// skipped parameters, step numbers, reset, and the order of a training step.
#include "tavik_nn/optimizer.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "recording.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace tavik_nn {
namespace {

using testing::RecordingTest;

// An operator that is only a list of parameters, and records a named marker
// pass for each operation a training step calls.
class ParameterList final : public NnOperator {
 public:
  // The label prefixes every marker this operator records, so two operators sharing a graph stay
  // distinguishable in pass_names(): "net" and "loss" give "net zero_grad" and "loss zero_grad".
  ParameterList(std::vector<Tensor> parameters, Tensor output, std::string label)
      : parameters_(std::move(parameters)), output_(std::move(output)), label_(std::move(label)) {}
  std::vector<const Tensor*> trainable_parameters() const override { return pointers(parameters_); }
  const Tensor& forward(std::span<const Tensor* const>, const Pipelines&,
                        tavik_render_graph::RenderGraph& graph) const override {
    mark(graph, "forward");
    return output_;
  }
  const Tensor& training_forward(std::span<const Tensor* const>, const Pipelines&,
                                 tavik_render_graph::RenderGraph& graph) const override {
    mark(graph, "training_forward");
    return output_;
  }
  void training_backward(std::span<const Tensor* const>, const Pipelines&,
                         tavik_render_graph::RenderGraph& graph) const override {
    mark(graph, "training_backward");
  }
  void zero_grad(tavik_render_graph::RenderGraph& graph) const override { mark(graph, "zero_grad"); }
  void convert_weights(tavik_render_graph::RenderGraph& graph) const override { mark(graph, "convert_weights"); }
  void convert_weight_gradients(tavik_render_graph::RenderGraph& graph) const override {
    mark(graph, "convert_weight_gradients");
  }

 private:
  // Records a pass of kind Nothing whose name is the label, a space and the operation. It binds
  // and dispatches nothing, so the recorded names alone show which calls were made and in which
  // order.
  void mark(tavik_render_graph::RenderGraph& graph, std::string_view what) const {
    tavik_render_graph::PassBuilder(graph, tavik_render_graph::DebugName(label_ + " " + std::string(what)))
        .add_to_graph(tavik_render_graph::pass_kind::Nothing{});
  }
  std::vector<Tensor> parameters_;
  Tensor output_;
  std::string label_;
};

// Only the gradient scale varies between tests. The other values are fixed because some are
// checked again in the recorded constants: the clipping magnitude 5 and the flag for regular
// rather than decoupled weight decay.
AdamOptimizerConfig adam(float gradient_scaling_factor) {
  return {.learning_rate = 0.01f,
          .beta1 = 0.9f,
          .beta2 = 0.999f,
          .epsilon = 1e-8f,
          .weight_decay = 0.1f,
          .gradient_scaling_factor = gradient_scaling_factor,
          .gradient_clipping_magnitude = 5.0f,
          .decoupled_weight_decay = false};
}

class OptimizerTest : public RecordingTest {
 protected:
  // Makes one parameter per flag, with a gradient where the flag is true. Each has 64 * 32 = 2048
  // elements, the count the step tests expect in their constants. All are named "p", so tests tell
  // them apart by position and buffer index.
  ParameterList network(std::vector<bool> gradients) {
    std::vector<Tensor> parameters;
    for (const bool gradient : gradients) {
      parameters.push_back(Tensor::create(graph, "p", feature_shape(64, 32), gradient));
    }
    return ParameterList(std::move(parameters), Tensor::create(graph, "out", feature_shape(4, 4), true), "net");
  }
};

TEST_F(OptimizerTest, AdamClampsTheGradientScaleAndSgdKeepsIt) {
  const ParameterList net = network({true});
  struct Case {
    float configured, adam, sgd;
  };
  // One scale above Adam's range, one below it and one inside: 100000 comes down to 32768, 0.5
  // goes up to 1, and 8 stays. SGD must hand back all three unchanged.
  for (const Case& c : {Case{100000.0f, 32768.0f, 100000.0f}, Case{0.5f, 1.0f, 0.5f}, Case{8.0f, 8.0f, 8.0f}}) {
    const AdamOptimizer a(net, adam(c.configured), graph);
    EXPECT_EQ(std::get<AdamOptimizerConfig>(a.config()).gradient_scaling_factor, c.adam) << c.configured;
    const SgdOptimizer s(net, {.learning_rate = 0.1f, .gradient_scaling_factor = c.configured}, graph);
    EXPECT_EQ(std::get<SGDOptimizerConfig>(s.config()).gradient_scaling_factor, c.sgd) << c.configured;
  }
  AdamOptimizer a(net, adam(1.0f), graph);
  // The setter must write through to the stored config, so the getter and config() agree
  // afterwards.
  a.set_learning_rate(0.5f);
  EXPECT_EQ(a.learning_rate(), 0.5f);
  EXPECT_EQ(std::get<AdamOptimizerConfig>(a.config()).learning_rate, 0.5f);
  // The alternative held by the config decides which optimizer is built; an SGD config must yield
  // one that reports an SGD config back.
  const auto made = create_optimizer(SGDOptimizerConfig{.learning_rate = 0.25f}, net, graph);
  EXPECT_TRUE(std::holds_alternative<SGDOptimizerConfig>(made->config()));
  EXPECT_EQ(made->learning_rate(), 0.25f);
}

TEST_F(OptimizerTest, AdamStateIsTwoZeroedFloatTensorsPerParameter) {
  const ParameterList net = network({true, false, true});
  const AdamOptimizer a(net, adam(1.0f), graph);
  // The middle parameter has no gradient but still gets a moment, which keeps the moment lists
  // indexed like the parameter list.
  ASSERT_EQ(a.first_moments().size(), 3u);
  // A moment has twice the channels of its 64 by 32 parameter. Its 64 * 64 = 4096 elements fill
  // 8192 bytes, two bytes each, so a pair of elements holds one 32-bit float for each of the 2048
  // parameter elements.
  EXPECT_EQ(a.first_moments()[0].shape, feature_shape(64, 64));
  EXPECT_EQ(a.second_moments()[2].name(), "second_moment");
  EXPECT_FALSE(a.first_moments()[0].grad.has_value());
  EXPECT_EQ(std::get<StaticTensorBuffer>(a.first_moments()[0].resource).buffer->meta_data.size_in_bytes, 8192u);
  EXPECT_EQ(a.learning_rate_scaling_factor()->meta_data.name.view(), "learning_rate_scaling_factor");
  EXPECT_EQ(a.learning_rate_scaling_factor()->meta_data.size_in_bytes, 4u);
}

TEST_F(OptimizerTest, StepUpdatesOnlyParametersWithGradientsWithTheirOwnState) {
  const ParameterList net = network({true, false, true});
  // The scale lies above the limit on purpose, so that the constants read below show the clamped
  // value reaching the pass.
  AdamOptimizer a(net, adam(100000.0f), graph);
  a.step(net, graph, pipelines);
  // Three parameters give two passes, because the one without a gradient is skipped.
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"adam-step", "adam-step"}));
  const auto params = net.trainable_parameters();
  // Pairs a pass with the parameter it updates. Pass 1 belongs to parameter 2, so state picked by
  // pass number instead of parameter index would bind the wrong moments and fail here.
  for (const auto& [pass_index, parameter] : {std::pair{0, 0}, std::pair{1, 2}}) {
    const auto& pass = passes()[pass_index];
    // Three reads come first, with the constants in slot 0 and the gradient in slot 2. The three
    // writes are first moment, second moment and parameter, in that order.
    EXPECT_EQ(slot_kinds(pass), "rrrwww");
    EXPECT_EQ(index_at(pass, 2), resolve(*params[parameter]->grad, graph).index());
    EXPECT_EQ(index_at(pass, 3), a.first_moments()[parameter].buffer(graph).index());
    EXPECT_EQ(index_at(pass, 4), a.second_moments()[parameter].buffer(graph).index());
    EXPECT_EQ(index_at(pass, 5), params[parameter]->buffer(graph).index());
    // 2048 elements over 8 groups come to 256 elements per group.
    EXPECT_EQ(groups_of(pass), (std::array<std::uint32_t, 3>{8, 1, 1}));
  }
  // The block is read as 32-bit words, so float fields have to be cast back bit for bit before
  // they are compared.
  const auto words = words_at(passes()[0], 0);
  ASSERT_EQ(words.size(), 10u);
  EXPECT_EQ(words[2], 2048u) << "element count";
  EXPECT_EQ(words[6], 1u) << "step";
  EXPECT_EQ(std::bit_cast<float>(words[7]), 32768.0f);
  EXPECT_EQ(std::bit_cast<float>(words[8]), 5.0f);
  EXPECT_EQ(words[9], 0u) << "regular Adam";
  // The graph keeps the passes of the first step, so this step's begin at index 2. step_number()
  // is the number the next step will use: after two steps it is 3, while the latest passes carry
  // 2.
  a.step(net, graph, pipelines);
  EXPECT_EQ(a.step_number(), 3u);
  EXPECT_EQ(words_at(passes()[2], 0)[6], 2u);
  a.reset(graph);
  EXPECT_EQ(a.step_number(), 1u);
  EXPECT_EQ(pass_names().back(), "Fill Tensor");
  // Four adam-step passes from two steps, then one fill for each of two moments of three
  // parameters, including the parameter that was never stepped.
  EXPECT_EQ(passes().size(), 4u + 6u) << "reset zeroes all six moments";
}

TEST_F(OptimizerTest, SgdStepBindsItsVelocityAndConstants) {
  const ParameterList net = network({true});
  SgdOptimizer s(net,
                 {.learning_rate = 0.1f,
                  .momentum = 0.9f,
                  .dampening = 0.1f,
                  .weight_decay = 0.01f,
                  .gradient_scaling_factor = 4.0f},
                 graph);
  s.step(net, graph, pipelines);
  ASSERT_EQ(passes().size(), 1u);
  EXPECT_EQ(pipeline_of(passes()[0]), "sgd-step");
  // One write fewer than Adam, since SGD keeps a single velocity per parameter where Adam keeps
  // two moments.
  EXPECT_EQ(slot_kinds(passes()[0]), "rrrww");
  const auto words = words_at(passes()[0], 0);
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[0], 2048u);
  EXPECT_EQ(std::bit_cast<float>(words[2]), 0.9f);
  EXPECT_EQ(words[5], 1u);
  // A scale of 4 is passed on as configured.
  EXPECT_EQ(std::bit_cast<float>(words[6]), 4.0f);
  EXPECT_EQ(s.velocities()[0].name(), "velocity");
}

TEST_F(OptimizerTest, TrainStepFillsEveryLossGradientElementWithTheScale) {
  const ParameterList net = network({true});
  // The loss has no parameters of its own, so it adds only markers. Its output needs a gradient
  // because that is where the scale is filled in to start the backward pass.
  const ParameterList loss({}, Tensor::create(graph, "loss", feature_shape(4, 1), true), "loss");
  const Tensor input = Tensor::create(graph, "input", feature_shape(4, 4), false);
  const Tensor target = Tensor::create(graph, "target", feature_shape(4, 4), false);
  AdamOptimizer a(net, adam(8192.0f), graph);
  // 8192 is 2^13. With the half format's exponent bias of 15 the exponent field is 28, and 28 <<
  // 10 is 0x7000.
  EXPECT_EQ(a.gradient_scaling_factor_f16(), 0x7000);
  const Tensor* inputs[] = {&input};
  a.train_step(net, loss, inputs, target, pipelines, graph);
  // The order matters. Zeroing precedes "Fill Grad", or it could wipe the starting value; backward
  // runs from the loss into the network; gradients are converted before the optimizer reads them,
  // and weights only after it has changed them.
  EXPECT_EQ(pass_names(),
            (std::vector<std::string>{"net training_forward", "loss training_forward", "loss zero_grad",
                                      "net zero_grad", "Fill Grad", "loss training_backward", "net training_backward",
                                      "net convert_weight_gradients", "adam-step", "net convert_weights"}));
  // 0x7000 alone would leave every odd 16-bit element of the gradient zero.
  EXPECT_EQ(std::get<tavik_render_graph::pass_kind::ClearBuffer>(passes()[4].kind).value, 0x70007000u);
}

TEST_F(OptimizerTest, HalfOfTheGradientScaleRoundsToNearestEven) {
  const ParameterList net = network({true});
  struct Case {
    float scale;
    std::uint16_t half;
  };
  // Near 1 a half moves in steps of 2^-10, so the last two cases are exact ties. 1 + 2^-11 lies
  // between 0x3C00 and 0x3C01 and goes down to the even one; 1 + 3 * 2^-11 lies between 0x3C01 and
  // 0x3C02 and goes up.
  for (const Case& c : {Case{1.0f, 0x3C00}, Case{8192.0f, 0x7000}, Case{32768.0f, 0x7800}, Case{1.00048828125f, 0x3C00},
                        Case{1.00146484375f, 0x3C02}}) {
    EXPECT_EQ(AdamOptimizer(net, adam(c.scale), graph).gradient_scaling_factor_f16(), c.half) << c.scale;
  }
  // This needs SGD, as Adam would clamp the scale to 32768, which a half can still hold.
  EXPECT_EQ(SgdOptimizer(net, {.gradient_scaling_factor = 100000.0f}, graph).gradient_scaling_factor_f16(), 0x7C00)
      << "beyond the half range: infinity";
}

TEST_F(OptimizerTest, AStepOnAnOperatorThatGrewStops) {
  const ParameterList small = network({true});
  const ParameterList large = network({true, true});
  AdamOptimizer a(small, adam(1.0f), graph);
  // The optimizer holds state for one parameter, so a second would have no moments to bind. The
  // death test runs the step in a child process, which leaves this process's graph as it was.
  EXPECT_DEATH(a.step(large, graph, pipelines), "made for 1 trainable parameters, the network now has 2");
}

// Draws `panel` in one headless frame, its section opened unless `closed`;
// returns the text drawn and whether the panel reported a change.
std::pair<std::string, bool> draw_panel(const std::function<bool()>& panel, bool closed = false) {
  bool changed = false;
  ImGui::NewFrame();
  ImGui::SetNextWindowSize(ImVec2(900, 600));
  ImGui::Begin("Optimizers");
  // Applies to the next item only, so it must stay directly before the panel is drawn. It also
  // overrides the open state ImGui remembers from an earlier frame, which lets a test draw the
  // same panel open and then closed.
  ImGui::SetNextItemOpen(!closed);
  // The panel's result leaves through the captured reference, because capture_text returns the
  // text alone.
  const std::string text = tavik_interface::testing::capture_text([&] { changed = panel(); });
  ImGui::End();
  ImGui::EndFrame();
  return {text, changed};
}

// Where each label lies in `text`, failing for one that is missing or out of order.
void expect_in_order(const std::string& text, const std::vector<std::string>& labels) {
  // The search resumes behind each match, so a label cannot be satisfied by text that an earlier
  // label already used.
  std::size_t at = 0;
  for (const std::string& label : labels) {
    const std::size_t found = text.find(label, at);
    // A failed ASSERT returns from this helper only; the calling test carries on with its
    // remaining checks.
    ASSERT_NE(found, std::string::npos) << "\"" << label << "\" missing or out of order in:\n" << text;
    at = found + label.size();
  }
}

TEST_F(OptimizerTest, SettingsPanelsShowTheirRowsInOrderAndChangeNothingUntouched) {
  // The ImGui calls in draw_panel need a current context, so this has to outlive every panel drawn
  // below.
  tavik_interface::testing::HeadlessContext context;
  const ParameterList net = network({true});
  AdamOptimizer a(net, adam(1.0f), graph);
  const auto [adam_text, adam_changed] = draw_panel([&] { return a.ui("Network optimizer"); });
  // The beta values stand before their labels because ImGui draws a field's label to the right of
  // its value.
  expect_in_order(adam_text, {"Network optimizer (Adam)", "Step 1", "Learning rate", "0.90000", "Beta 1", "0.9990000",
                              "Beta 2", "Epsilon", "Weight decay", "Decoupled weight decay (AdamW)",
                              "Gradient scaling factor", "Gradient clipping magnitude (0 = off)"});
  EXPECT_FALSE(adam_changed);
  // Comparing the whole config also catches a widget that writes back a rounded value without
  // reporting a change. The scale of 1 is within Adam's range, so clamping does not alter it.
  EXPECT_EQ(a.config(), OptimizerType(adam(1.0f)));

  SgdOptimizer s(net, {.learning_rate = 0.1f, .momentum = 0.5f, .dampening = 0.25f, .weight_decay = 0.0f}, graph);
  const auto [sgd_text, sgd_changed] = draw_panel([&] { return s.ui("Encoder optimizer"); });
  expect_in_order(sgd_text, {"Encoder optimizer (SGD)", "Step 1", "Learning rate", "Momentum", "Dampening",
                             "Weight decay", "Gradient scaling factor"});
  EXPECT_EQ(sgd_text.find("Beta 1"), std::string::npos);
  EXPECT_FALSE(sgd_changed);

  // The title must survive closing, while the rows below it disappear.
  const auto [closed_text, closed_changed] = draw_panel([&] { return a.ui("Network optimizer"); }, true);
  EXPECT_NE(closed_text.find("Network optimizer (Adam)"), std::string::npos);
  EXPECT_EQ(closed_text.find("Learning rate"), std::string::npos) << "a closed section draws no rows";
  EXPECT_FALSE(closed_changed);
}

}  // namespace
}  // namespace tavik_nn
