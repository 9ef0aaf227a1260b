/*
 * Turns a stored choice, either the high preset with an execution mode or a full set of custom
 * settings, into settings to run with, and also compares, names and switches such choices.
 * high_preset_settings holds the preset's values; settings() and switch_preset both start from it,
 * so a switch to custom begins with the same numbers. Custom settings leave both methods in scalar
 * mode and without specialised kernels. The equality functions descend field by field through the
 * nested records, and nrc_matrix_support asks a device about the same matrix variants that the
 * preset carries.
 */
#include "tavik_nrc_config/nrc_config.hpp"

#include <algorithm>

namespace tavik_nrc_config {
namespace {

using tavik_render_backend_api::CooperativeMatrixComponentType;
using tavik_render_backend_api::CooperativeMatrixConfig;
using tavik_render_backend_api::CooperativeMatrixScope;

constexpr std::string_view kHighName = "High (32-32x4-8)";
constexpr std::string_view kCustomName = "Custom";
// Shared by high_preset_settings and training_fraction, so the fraction reported without building
// the settings agrees with the one inside them. On a two-dimensional image 1/16 per axis comes to
// 1/256 of the paths.
constexpr float kHighTrainingFraction = 0.0625f;

// The preset's two optimizers differ only in this argument: 0.001 for the network, 0.01 for the
// encoder.
AdamOptimizerConfig preset_adam(float learning_rate) {
  return {.learning_rate = learning_rate,
          .beta1 = 0.9f,
          .beta2 = 0.999f,
          .epsilon = 1e-8f,
          .weight_decay = 0.0f,
          .gradient_scaling_factor = 8192.0f,
          .gradient_clipping_magnitude = 100.0f,
          .decoupled_weight_decay = true};
}

// Variants differ in the inference kernel, the batch block and the matrix sizes; the training and
// backward kernels and the half-precision types are common to them. A variant that needs its own
// training kernel needs a further parameter here.
tavik_nn::CooperativeMatrixVariant matrix_variant(std::string_view inference, std::uint32_t batch_block,
                                                  std::uint32_t m, std::uint32_t n, std::uint32_t k) {
  constexpr auto kHalf = CooperativeMatrixComponentType::Float16;
  return {.inference_pipeline = std::string(inference),
          .training_pipeline = "fused-mlp-forward-training-32",
          .backward_pipeline = "fused-mlp-backward-32",
          .rows_per_workgroup = batch_block,
          .config = CooperativeMatrixConfig{.m = m,
                                            .n = n,
                                            .k = k,
                                            .a_type = kHalf,
                                            .b_type = kHalf,
                                            .c_type = kHalf,
                                            .result_type = kHalf,
                                            .scope = CooperativeMatrixScope::Subgroup}};
}

// The preset's specialised kernels, in order of preference.
std::vector<tavik_nn::CooperativeMatrixVariant> high_matrix_pipelines() {
  // In each entry the batch block is a whole multiple of m: 128 / 16 = 8, 32 / 4 = 8 and 64 / 64 =
  // 1. The order also counts in same_mlp, which compares the lists element by element.
  return {matrix_variant("nrc-mlp-high-forward-inference-coopmat-nv-amd", 128, 16, 16, 16),
          matrix_variant("nrc-mlp-high-forward-inference-coopmat-arm", 32, 4, 8, 8),
          matrix_variant("nrc-mlp-high-forward-inference-coopmat-brenhold", 64, 64, 16, 16)};
}

// The mode and both kernel sets are reset together, since a cooperative mode without its kernels
// would have nothing to run. The kernels belong to the preset's network, while custom settings may
// have another width or depth. Calling this twice changes nothing more.
void remove_specialised_pipelines(NrcMlpDesc& mlp) {
  mlp.execution_mode = MlpExecutionMode::Scalar;
  mlp.cooperative_matrix_pipelines.clear();
  mlp.cooperative_vector_pipelines.reset();
}

// Compares only the parameters listed for the kind, so two ReLUs with different leftover alphas
// are equal. A new kind with a parameter needs its own case, because the default reports equality
// on the kind alone.
bool same_unary(const UnaryOp& a, const UnaryOp& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case tavik_nn::UnaryKind::LeakyReLU:
    case tavik_nn::UnaryKind::Celu:
    case tavik_nn::UnaryKind::Elu: return a.alpha == b.alpha;
    case tavik_nn::UnaryKind::Gelu: return a.approximate == b.approximate;
    case tavik_nn::UnaryKind::HardSigmoid: return a.alpha == b.alpha && a.beta == b.beta;
    default: return true;
  }
}

bool same_encoding(const NrcPositionalEncodingType& a, const NrcPositionalEncodingType& b) {
  // Must come first: std::get on `b` below throws if the two hold different alternatives.
  if (a.index() != b.index()) return false;
  if (const auto* grid = std::get_if<MultiResolutionLatentGridConfig>(&a)) {
    const auto& other = std::get<MultiResolutionLatentGridConfig>(b);
    return grid->dims == other.dims && grid->n_levels == other.n_levels &&
           grid->n_features_per_level == other.n_features_per_level && grid->base_resolution == other.base_resolution &&
           grid->per_level_scale == other.per_level_scale && grid->grid_type == other.grid_type;
  }
  // Whatever is not a latent grid is taken for a triangle wave, so a third alternative in the
  // variant would make this std::get throw until it gets a branch of its own.
  const auto& wave = std::get<TriangleWaveEncoding>(a);
  const auto& other = std::get<TriangleWaveEncoding>(b);
  return wave.output_features == other.output_features && wave.num_inputs == other.num_inputs;
}

bool same_variant(const tavik_nn::CooperativeMatrixVariant& a, const tavik_nn::CooperativeMatrixVariant& b) {
  return a.inference_pipeline == b.inference_pipeline && a.training_pipeline == b.training_pipeline &&
         a.backward_pipeline == b.backward_pipeline && a.rows_per_workgroup == b.rows_per_workgroup &&
         a.config == b.config;
}

bool same_mlp(const NrcMlpDesc& a, const NrcMlpDesc& b) {
  // Equal when both are absent, or both are present with the same three names. The has_value
  // comparison runs first, so once `a` is known to hold a value `b` holds one too and both can be
  // dereferenced.
  const bool same_vectors =
      a.cooperative_vector_pipelines.has_value() == b.cooperative_vector_pipelines.has_value() &&
      (!a.cooperative_vector_pipelines ||
       (a.cooperative_vector_pipelines->forward_inference == b.cooperative_vector_pipelines->forward_inference &&
        a.cooperative_vector_pipelines->forward_training == b.cooperative_vector_pipelines->forward_training &&
        a.cooperative_vector_pipelines->backward == b.cooperative_vector_pipelines->backward));
  // std::ranges::equal also returns false for lists of different length, so an emptied list
  // differs from the preset's three variants.
  return a.hidden_layers == b.hidden_layers && a.hidden_features == b.hidden_features &&
         same_unary(a.hidden_activation, b.hidden_activation) && a.output_activation == b.output_activation &&
         a.execution_mode == b.execution_mode && a.sequential == b.sequential &&
         std::ranges::equal(a.cooperative_matrix_pipelines, b.cooperative_matrix_pipelines, same_variant) &&
         same_vectors;
}

// The optimizer records' own equality compares their floats as numbers.
bool same_optimizer(const OptimizerType& a, const OptimizerType& b) { return a == b; }

}  // namespace

// Leaves mlp.execution_mode as NrcSettings initialises it. The callers set it afterwards:
// settings() from the chosen preset, switch_preset to scalar.
NrcSettings high_preset_settings() {
  NrcSettings settings;
  settings.positional_encoding = MultiResolutionLatentGridConfig{.dims = 3,
                                                                 .n_levels = 4,
                                                                 .n_features_per_level = 4,
                                                                 .base_resolution = 32,
                                                                 .per_level_scale = 8.0f,
                                                                 .grid_type = GridType::hash(19)};
  settings.auxiliary_encoding = NrcAuxiliaryEncodingType::CartesianInput;
  settings.mlp.hidden_layers = 4;
  settings.mlp.hidden_features = 32;
  settings.mlp.hidden_activation = UnaryOp(tavik_nn::UnaryKind::ReLU);
  settings.mlp.output_activation = NrcOutputActivation::Exponential;
  // Both kernel sets are filled in whatever mode will be chosen, so the mode alone selects between
  // them later.
  settings.mlp.cooperative_matrix_pipelines = high_matrix_pipelines();
  settings.mlp.cooperative_vector_pipelines = tavik_nn::FusedMlpPipelines{
      "nrc-mlp-high-forward-inference", "nrc-mlp-high-forward-training", "nrc-mlp-high-backward"};
  settings.radiance = {.output_transform_type = NrcOutputTransformType::Raw,
                       .factorization_type = NrcFactorizationType::Separated};
  settings.loss = NrcLossOp::Rmse;
  settings.network_optimizer = preset_adam(0.001f);
  settings.encoder_optimizer = preset_adam(0.01f);
  settings.network_ema_decay = 0.99f;
  settings.encoder_ema_decay = 0.9f;
  settings.self_training_dropout_rate = 0.0625f;
  // One sixteenth per axis, whatever the schema's description says of the default.
  settings.training_path_percentage_per_dimension = kHighTrainingFraction;
  settings.training_bins = {.num_training_bins = 2, .training_bins_size = 8192};
  return settings;
}

// Builds a new value on each call; changing the result does not touch the stored choice.
ResolvedNrcSettings NrcConfig::settings() const {
  if (const auto* high = std::get_if<NrcHighPreset>(&choice)) {
    ResolvedNrcSettings resolved{high_preset_settings(), high->execution_mode, kHighName};
    // The mode stands in two places, in the resolved record and in its mlp, and they have to
    // agree. Without this line the mlp would keep its initial mode.
    resolved.settings.mlp.execution_mode = high->execution_mode;
    return resolved;
  }
  // A custom choice resolves to scalar even if its own mlp names another mode; the next call
  // brings the mlp into line with the mode given here.
  ResolvedNrcSettings resolved{std::get<NrcSettings>(choice), MlpExecutionMode::Scalar, kCustomName};
  remove_specialised_pipelines(resolved.settings.mlp);
  return resolved;
}

// Going to the preset discards custom settings. A preset keeps its mode when switched to itself,
// but the way through custom loses it: high with cooperative matrices, then custom, then high
// again ends in the default mode, scalar.
NrcConfig NrcConfig::switch_preset(bool to_custom) const {
  if (!to_custom) {
    if (const auto* high = std::get_if<NrcHighPreset>(&choice)) return NrcConfig::high(high->execution_mode);
    return NrcConfig::high();
  }
  // From the preset, custom starts with the preset's values; from custom, it starts with a copy of
  // the present settings, so switching custom to custom keeps them apart from the mode and
  // kernels.
  NrcSettings settings = is_high() ? high_preset_settings() : std::get<NrcSettings>(choice);
  remove_specialised_pipelines(settings.mlp);
  return NrcConfig::custom(std::move(settings));
}

// Answers without building the whole preset, kernel names included.
float NrcConfig::training_fraction() const {
  if (is_high()) return kHighTrainingFraction;
  return std::get<NrcSettings>(choice).training_path_percentage_per_dimension;
}

bool equal(const NrcSettings& a, const NrcSettings& b) {
  return same_encoding(a.positional_encoding, b.positional_encoding) && a.auxiliary_encoding == b.auxiliary_encoding &&
         same_mlp(a.mlp, b.mlp) && a.radiance == b.radiance && a.loss == b.loss &&
         same_optimizer(a.network_optimizer, b.network_optimizer) &&
         same_optimizer(a.encoder_optimizer, b.encoder_optimizer) && a.network_ema_decay == b.network_ema_decay &&
         a.encoder_ema_decay == b.encoder_ema_decay && a.self_training_dropout_rate == b.self_training_dropout_rate &&
         a.training_path_percentage_per_dimension == b.training_path_percentage_per_dimension &&
         a.training_bins == b.training_bins;
}

// The kind of choice counts before its values: the high preset and the custom settings made from
// it by switch_preset are not equal, though they describe the same network.
bool equal(const NrcConfig& a, const NrcConfig& b) {
  if (a.choice.index() != b.choice.index()) return false;
  if (const auto* high = std::get_if<NrcHighPreset>(&a.choice)) return *high == std::get<NrcHighPreset>(b.choice);
  return equal(std::get<NrcSettings>(a.choice), std::get<NrcSettings>(b.choice));
}

std::string_view display_name(const NrcConfig& config) { return config.is_high() ? kHighName : kCustomName; }

std::string_view display_name(MlpExecutionMode mode) {
  switch (mode) {
    case MlpExecutionMode::Scalar: return "Fused, scalar";
    case MlpExecutionMode::CooperativeVectors: return "Fused, cooperative vectors";
    case MlpExecutionMode::CooperativeMatrix: return "Fused, cooperative matrices";
  }
  // Reached only by a number outside the enumerators. The switch has no default, so compilers can
  // warn when a new mode lacks a label.
  return "Fused, scalar";
}

// One supported variant is enough, and the answer does not say which. The feature flag is asked
// for together with the variant's exact sizes and types, so a device with cooperative matrices of
// other sizes gives false.
bool nrc_matrix_support(const tavik_render_backend_api::DeviceCapabilities& capabilities) {
  const auto pipelines = high_matrix_pipelines();
  return std::ranges::any_of(pipelines, [&](const tavik_nn::CooperativeMatrixVariant& variant) {
    return capabilities.supports_shader_features(tavik_render_backend_api::ShaderFeatureFlags::CooperativeMatrix,
                                                 variant.config);
  });
}

}  // namespace tavik_nrc_config
