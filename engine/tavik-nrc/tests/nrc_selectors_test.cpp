// The editor's selectors: candidates and their names, which entry shows as
// selected, and what a click changes; one selector drawn in a headless frame.

#include <gtest/gtest.h>

#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nrc/nrc_selectors.hpp"

namespace tavik_nrc {
namespace {

namespace cfg = tavik_nrc_config;

// Keeps the order of the choices, so comparing the result checks names and positions together.
// Positions matter because the tests below pick entries by index.
template <class T>
std::vector<std::string> names(const std::vector<NrcChoice<T>>& choices) {
  std::vector<std::string> out;
  for (const auto& c : choices) out.push_back(c.name);
  return out;
}

TEST(NrcSelectors, CandidatesAreListedInOrderWithTheirDisplayNames) {
  EXPECT_EQ(names(loss_choices()), (std::vector<std::string>{"Mae", "Mse", "Rmse", "RmseLuminance"}));
  EXPECT_EQ(names(auxiliary_encoding_choices()), (std::vector<std::string>{"OneBlob", "RawInput", "CartesianInput"}));
  EXPECT_EQ(names(factorization_choices()), (std::vector<std::string>{"Combined", "Separated", "NoFactorization"}));
  EXPECT_EQ(names(output_transform_choices()), (std::vector<std::string>{"Raw", "Weighted"}));
  EXPECT_EQ(names(output_activation_choices()), (std::vector<std::string>{"Linear", "exp(x)"}));
  EXPECT_EQ(names(sequential_choices()), (std::vector<std::string>{"Sequential", "Fused"}));
  EXPECT_EQ(names(hidden_features_choices()), (std::vector<std::string>{"16", "32", "64"}));
  // The argument becomes the triangle wave's number of inputs, as a later test checks. It plays no
  // part in the names, so 1 will do.
  EXPECT_EQ(names(positional_encoding_choices(1)), (std::vector<std::string>{"Latent Grid", "Triangle wave encoding"}));
  EXPECT_EQ(names(network_optimizer_choices()), (std::vector<std::string>{"Adam", "Sgd"}));
}

TEST(NrcSelectors, APathTheDeviceCannotRunIsDisabledAndItsClickChangesNothing) {
  // The empty braces are a device record without cooperative features. Paths it cannot run stay in
  // the list and are only marked as disabled.
  const auto choices = preset_execution_mode_choices(cfg::high_preset_settings().mlp, {});
  ASSERT_EQ(names(choices),
            (std::vector<std::string>{"Fused, scalar", "Fused, cooperative vectors", "Fused, cooperative matrices"}));
  EXPECT_TRUE(choices[0].enabled);
  EXPECT_FALSE(choices[2].enabled) << "lavapipe has no cooperative matrices";
  cfg::MlpExecutionMode mode = cfg::MlpExecutionMode::Scalar;
  const NrcSame<cfg::MlpExecutionMode> same = [](auto a, auto b) { return a == b; };
  // `choose` returns whether the value changed. The clicked mode differs from the current one, so
  // it is the disabled flag that makes this false.
  EXPECT_FALSE(choose(mode, choices[2], same));
  EXPECT_EQ(mode, cfg::MlpExecutionMode::Scalar);
}

TEST(NrcSelectors, AnEditedRecordShowsNoEntrySelectedAndClickingItsTypeRestoresTheCandidate) {
  const auto optimizers = network_optimizer_choices();
  tavik_nn::OptimizerType optimizer = optimizers[0].value;
  // One edited field is enough: 0.003 against the candidate's 0.002 makes `same_optimizer` match
  // no entry, and the shown name becomes empty. `optimizer_name` goes by the type held in the
  // variant, so it still says Adam.
  std::get<tavik_nn::AdamOptimizerConfig>(optimizer).learning_rate = 0.003f;
  EXPECT_EQ(shown_name<tavik_nn::OptimizerType>(optimizer, optimizers, same_optimizer), "");
  EXPECT_EQ(optimizer_name(optimizer), "Adam");
  // The entry counts as different from the edited record, so the click overwrites the whole record
  // and the edit is lost. After that the two are equal, and the second click below reports no
  // change.
  EXPECT_TRUE(choose<tavik_nn::OptimizerType>(optimizer, optimizers[0], same_optimizer));
  EXPECT_EQ(std::get<tavik_nn::AdamOptimizerConfig>(optimizer).learning_rate, 0.002f);
  EXPECT_EQ(optimizer, optimizers[0].value) << "every Adam key is the candidate's";
  EXPECT_FALSE(choose<tavik_nn::OptimizerType>(optimizer, optimizers[0], same_optimizer))
      << "a click on the selected entry changes nothing";
  // The encoder has its own Adam candidate with a higher rate, 0.1 instead of the network's 0.002,
  // so the two lists are not interchangeable.
  EXPECT_EQ(std::get<tavik_nn::AdamOptimizerConfig>(encoder_optimizer_choices()[0].value).learning_rate, 0.1f);

  const auto encodings = positional_encoding_choices(1920 * 1080);
  cfg::NrcPositionalEncodingType encoding = encodings[0].value;
  // The same rule for encodings: 8 levels match no candidate, and a click on the latent grid
  // brings back its 16.
  std::get<tavik_nn::MultiResolutionLatentGridConfig>(encoding).n_levels = 8;
  EXPECT_EQ(shown_name<cfg::NrcPositionalEncodingType>(encoding, encodings, same_encoding), "");
  EXPECT_TRUE(choose<cfg::NrcPositionalEncodingType>(encoding, encodings[0], same_encoding));
  EXPECT_EQ(std::get<tavik_nn::MultiResolutionLatentGridConfig>(encoding).n_levels, 16u);
  // The count passed in, 1920 x 1080 = 2073600, arrives unchanged in the triangle wave candidate.
  EXPECT_EQ(std::get<tavik_nn::TriangleWaveEncoding>(encodings[1].value).num_inputs, 1920u * 1080u);
}

TEST(NrcSelectors, ASelectorShowsTheCurrentValuesName) {
  tavik_interface::testing::HeadlessContext context;
  cfg::NrcLossOp loss = cfg::NrcLossOp::Rmse;
  const NrcSame<cfg::NrcLossOp> same = [](auto a, auto b) { return a == b; };
  // ImGui accepts widgets only between NewFrame and EndFrame, and the Begin and End calls must
  // pair up inside them.
  ImGui::NewFrame();
  ImGui::Begin("Nrc Editor");
  // Starts as true so that the false expected below can only come from the selector's own return
  // value.
  bool changed = true;
  const std::string text = tavik_interface::testing::capture_text(
      [&] { changed = nrc_selector("Loss", loss, loss_choices(), shown_name(loss, loss_choices(), same), same); });
  ImGui::End();
  ImGui::EndFrame();
  EXPECT_NE(text.find("Rmse"), std::string::npos) << text;
  EXPECT_FALSE(changed) << "drawing without a click changes nothing";
  EXPECT_EQ(loss, cfg::NrcLossOp::Rmse);
}

}  // namespace
}  // namespace tavik_nrc
