/*
 * Builds the option lists for the cache's settings and draws any one of them as an ImGui combo.
 * The choice functions pair a display name with a ready-made value, and nrc_selector walks such a
 * list, marks the row equal to the current value and writes a picked row back through choose.
 * Equality comes from the caller, since some values are variants with many fields. The name
 * functions turn a variant into text that fits the combo's preview.
 */
#include "tavik_nrc/nrc_selectors.hpp"

#include <imgui.h>

#include "tavik_nn/latent_grid.hpp"
#include "tavik_nrc/nrc_mlp.hpp"

namespace tavik_nrc {

namespace cfg = tavik_nrc_config;

// Draws one combo and returns true if a pick was reported as a change during this call. The
// preview text is passed in separately from the list, so a value that matches no candidate can
// still be shown, with no row highlighted.
template <class T>
bool nrc_selector(const char* label, T& value, const std::vector<NrcChoice<T>>& candidates, std::string_view shown,
                  const NrcSame<T>& same) {
  bool changed = false;
  // BeginCombo needs a null-terminated string, which a string_view does not promise, hence the
  // copy.
  const std::string text(shown);
  if (ImGui::BeginCombo(label, text.c_str())) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const NrcChoice<T>& candidate = candidates[i];
      // The index serves as the ImGui id, so two candidates with the same name remain separate
      // items.
      ImGui::PushID(static_cast<int>(i));
      // A disabled row stays visible but cannot be clicked, so Selectable returns false for it.
      // The enabled flag does not change inside the loop body, which keeps this call paired with
      // EndDisabled.
      if (!candidate.enabled) ImGui::BeginDisabled();
      // choose stands to the left of the ||, so it runs for every click; with changed first, an
      // earlier true would short-circuit and skip the assignment.
      if (ImGui::Selectable(candidate.name.c_str(), same(value, candidate.value)))
        changed = choose(value, candidate, same) || changed;
      if (!candidate.enabled) ImGui::EndDisabled();
      ImGui::PopID();
    }
    // ImGui allows EndCombo only after BeginCombo returned true, so it belongs inside the branch.
    ImGui::EndCombo();
  }
  return changed;
}

// The template body lives in this source file, so each value type used elsewhere needs an explicit
// instantiation here. A new type without one compiles at the call but fails to link.
template bool nrc_selector(const char*, cfg::NrcPositionalEncodingType&,
                           const std::vector<NrcChoice<cfg::NrcPositionalEncodingType>>&, std::string_view,
                           const NrcSame<cfg::NrcPositionalEncodingType>&);
template bool nrc_selector(const char*, tavik_nn::OptimizerType&,
                           const std::vector<NrcChoice<tavik_nn::OptimizerType>>&, std::string_view,
                           const NrcSame<tavik_nn::OptimizerType>&);
template bool nrc_selector(const char*, cfg::MlpExecutionMode&, const std::vector<NrcChoice<cfg::MlpExecutionMode>>&,
                           std::string_view, const NrcSame<cfg::MlpExecutionMode>&);
template bool nrc_selector(const char*, cfg::NrcAuxiliaryEncodingType&,
                           const std::vector<NrcChoice<cfg::NrcAuxiliaryEncodingType>>&, std::string_view,
                           const NrcSame<cfg::NrcAuxiliaryEncodingType>&);
template bool nrc_selector(const char*, cfg::NrcLossOp&, const std::vector<NrcChoice<cfg::NrcLossOp>>&,
                           std::string_view, const NrcSame<cfg::NrcLossOp>&);
template bool nrc_selector(const char*, cfg::NrcFactorizationType&,
                           const std::vector<NrcChoice<cfg::NrcFactorizationType>>&, std::string_view,
                           const NrcSame<cfg::NrcFactorizationType>&);
template bool nrc_selector(const char*, cfg::NrcOutputTransformType&,
                           const std::vector<NrcChoice<cfg::NrcOutputTransformType>>&, std::string_view,
                           const NrcSame<cfg::NrcOutputTransformType>&);
template bool nrc_selector(const char*, cfg::NrcOutputActivation&,
                           const std::vector<NrcChoice<cfg::NrcOutputActivation>>&, std::string_view,
                           const NrcSame<cfg::NrcOutputActivation>&);
template bool nrc_selector(const char*, bool&, const std::vector<NrcChoice<bool>>&, std::string_view,
                           const NrcSame<bool>&);
template bool nrc_selector(const char*, std::uint32_t&, const std::vector<NrcChoice<std::uint32_t>>&, std::string_view,
                           const NrcSame<std::uint32_t>&);

// Compares the held alternative first and then its fields, so two latent grids that differ only in
// n_levels count as different encodings.
bool same_encoding(const cfg::NrcPositionalEncodingType& a, const cfg::NrcPositionalEncodingType& b) {
  // This check must come first: the std::get calls below throw if b holds another alternative than
  // a.
  if (a.index() != b.index()) return false;
  if (const auto* wave = std::get_if<tavik_nn::TriangleWaveEncoding>(&a)) {
    const auto& other = std::get<tavik_nn::TriangleWaveEncoding>(b);
    return wave->output_features == other.output_features && wave->num_inputs == other.num_inputs;
  }
  // Both sides hold the same non-triangle alternative here. The floating-point per_level_scale is
  // compared exactly, so 1.5 matches only 1.5 and a slightly edited scale selects no preset.
  const auto& x = std::get<tavik_nn::MultiResolutionLatentGridConfig>(a);
  const auto& y = std::get<tavik_nn::MultiResolutionLatentGridConfig>(b);
  return x.dims == y.dims && x.n_levels == y.n_levels && x.n_features_per_level == y.n_features_per_level &&
         x.base_resolution == y.base_resolution && x.per_level_scale == y.per_level_scale && x.grid_type == y.grid_type;
}

// Relies on the variant's own comparison: different alternatives are unequal, and equal ones defer
// to the config's operator==.
bool same_optimizer(const tavik_nn::OptimizerType& a, const tavik_nn::OptimizerType& b) { return a == b; }

// The strings repeat the names in positional_encoding_choices, so the preview and the rows read
// alike; change them together.
std::string_view encoding_name(const cfg::NrcPositionalEncodingType& encoding) {
  return std::holds_alternative<tavik_nn::TriangleWaveEncoding>(encoding) ? "Triangle wave encoding" : "Latent Grid";
}

// Tells the alternatives apart by type alone, so an Adam config with an unusual learning rate is
// still named Adam.
std::string_view optimizer_name(const tavik_nn::OptimizerType& optimizer) {
  return std::holds_alternative<tavik_nn::SGDOptimizerConfig>(optimizer) ? "Sgd" : "Adam";
}

// The triangle wave entry is built from the caller's vertex count, so a list made for one count
// does not follow a later change of it.
std::vector<NrcChoice<cfg::NrcPositionalEncodingType>> positional_encoding_choices(std::uint32_t inference_vertices) {
  return {{"Latent Grid", tavik_nn::MultiResolutionLatentGridConfig{.dims = 3,
                                                                    .n_levels = 16,
                                                                    .n_features_per_level = 2,
                                                                    .base_resolution = 16,
                                                                    .per_level_scale = 1.5f,
                                                                    .grid_type = tavik_nn::GridType::hash(19)}},
          {"Triangle wave encoding", tavik_nn::TriangleWaveEncoding(32, inference_vertices)}};
}

namespace {

// Shared by the network and encoder lists. Only Adam's learning rate and weight decay vary; the
// Sgd entry is identical in both.
std::vector<NrcChoice<tavik_nn::OptimizerType>> optimizer_choices(float adam_rate, float adam_decay) {
  return {{"Adam", tavik_nn::AdamOptimizerConfig{.learning_rate = adam_rate,
                                                 .beta1 = 0.9f,
                                                 .beta2 = 0.99f,
                                                 .epsilon = 1e-15f,
                                                 .weight_decay = adam_decay,
                                                 .gradient_scaling_factor = 4096.0f,
                                                 .gradient_clipping_magnitude = 100.0f,
                                                 .decoupled_weight_decay = true}},
          {"Sgd", tavik_nn::SGDOptimizerConfig{.learning_rate = 0.002f,
                                               .momentum = 0.0f,
                                               .dampening = 0.0f,
                                               .weight_decay = 1e-5f,
                                               .gradient_scaling_factor = 4096.0f}}};
}

}  // namespace

// The encoder list below gives Adam fifty times this learning rate (0.1 against 0.002) and a tenth
// of the weight decay.
std::vector<NrcChoice<tavik_nn::OptimizerType>> network_optimizer_choices() { return optimizer_choices(0.002f, 0.01f); }
std::vector<NrcChoice<tavik_nn::OptimizerType>> encoder_optimizer_choices() { return optimizer_choices(0.1f, 0.001f); }

// Lists all three modes whatever the device offers, and stores the support check for this preset
// as the flag that nrc_selector uses to grey out a row.
std::vector<NrcChoice<cfg::MlpExecutionMode>> preset_execution_mode_choices(
    const cfg::NrcMlpDesc& preset, const tavik_render_backend_api::DeviceCapabilities& capabilities) {
  std::vector<NrcChoice<cfg::MlpExecutionMode>> choices;
  for (const cfg::MlpExecutionMode mode : {cfg::MlpExecutionMode::Scalar, cfg::MlpExecutionMode::CooperativeVectors,
                                           cfg::MlpExecutionMode::CooperativeMatrix})
    choices.push_back({std::string(cfg::display_name(mode)), mode, nrc_mlp::is_supported(preset, mode, capabilities)});
  return choices;
}

std::vector<NrcChoice<cfg::NrcAuxiliaryEncodingType>> auxiliary_encoding_choices() {
  return {{"OneBlob", cfg::NrcAuxiliaryEncodingType::OneBlob},
          {"RawInput", cfg::NrcAuxiliaryEncodingType::RawInput},
          {"CartesianInput", cfg::NrcAuxiliaryEncodingType::CartesianInput}};
}

std::vector<NrcChoice<cfg::NrcLossOp>> loss_choices() {
  return {{"Mae", cfg::NrcLossOp::Mae},
          {"Mse", cfg::NrcLossOp::Mse},
          {"Rmse", cfg::NrcLossOp::Rmse},
          {"RmseLuminance", cfg::NrcLossOp::RmseLuminance}};
}

std::vector<NrcChoice<cfg::NrcFactorizationType>> factorization_choices() {
  return {{"Combined", cfg::NrcFactorizationType::Combined},
          {"Separated", cfg::NrcFactorizationType::Separated},
          {"NoFactorization", cfg::NrcFactorizationType::NoFactorization}};
}

std::vector<NrcChoice<cfg::NrcOutputTransformType>> output_transform_choices() {
  return {{"Raw", cfg::NrcOutputTransformType::Raw}, {"Weighted", cfg::NrcOutputTransformType::Weighted}};
}

// The labels differ from the enumerators: NoOp is shown as Linear and Exponential as exp(x).
std::vector<NrcChoice<cfg::NrcOutputActivation>> output_activation_choices() {
  return {{"Linear", cfg::NrcOutputActivation::NoOp}, {"exp(x)", cfg::NrcOutputActivation::Exponential}};
}

// The flag means sequential, so picking Fused stores false.
std::vector<NrcChoice<bool>> sequential_choices() { return {{"Sequential", true}, {"Fused", false}}; }

std::vector<NrcChoice<std::uint32_t>> hidden_features_choices() { return {{"16", 16}, {"32", 32}, {"64", 64}}; }

}  // namespace tavik_nrc
