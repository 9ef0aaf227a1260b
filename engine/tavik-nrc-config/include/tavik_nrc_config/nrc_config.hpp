#pragma once
// The neural radiance cache's configuration: `NrcConfig`, the value of the
// `nrc-config` toggle, either the built-in "High (32-32x4-8)" preset with the
// fused network path to run, or `NrcSettings` chosen by hand. The cache reads
// it when it is created and compares it every frame with the value it was
// built from; the editor switches between the two forms. What the renderer
// decides (resolutions, bounces, inference mode) is not part of it.
//
// Plain values, no GPU; every function is pure and safe from any thread.
// Reading and writing the configuration: nrc_config_forms.hpp.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/fused_mlp.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nn/optimizer.hpp"
#include "tavik_nn/unary.hpp"
#include "tavik_render_backend_api/device_capabilities.hpp"

namespace tavik_nrc_config {

using tavik_nn::AdamOptimizerConfig;
using tavik_nn::GridType;
using tavik_nn::MultiResolutionLatentGridConfig;
using tavik_nn::OptimizerType;
using tavik_nn::SGDOptimizerConfig;
using tavik_nn::TriangleWaveEncoding;
using tavik_nn::UnaryOp;

// The numbers are what the radiance operator receives.
enum class NrcAuxiliaryEncodingType : std::uint32_t { OneBlob = 0, RawInput = 1, CartesianInput = 2 };
enum class NrcOutputActivation : std::uint32_t { NoOp = 0, Exponential = 1 };
// The numbers are what the GPU operators receive.
enum class NrcLossOp : std::uint32_t { Mae = 0, Mse = 1, Rmse = 2, RmseLuminance = 3 };
enum class NrcFactorizationType : std::uint32_t { Combined = 0, Separated = 1, NoFactorization = 2 };
enum class NrcOutputTransformType : std::uint32_t { Raw = 0, Weighted = 1 };
// A fused MLP path; the device must support the cooperative ones.
enum class MlpExecutionMode : std::uint32_t { Scalar = 0, CooperativeVectors = 1, CooperativeMatrix = 2 };

// `num_training_bins` optimisation steps per frame, each on `training_bins_size` samples.
struct NrcBinsCreateinfo {
  std::uint64_t num_training_bins = 0;
  std::uint64_t training_bins_size = 0;
  friend bool operator==(const NrcBinsCreateinfo&, const NrcBinsCreateinfo&) = default;
};

// The radiance operator reads the output transform as its first 32-bit word
// and the factorization as its second: keep this order.
struct NrcRadianceOpCreateInfo {
  NrcOutputTransformType output_transform_type = NrcOutputTransformType::Raw;
  NrcFactorizationType factorization_type = NrcFactorizationType::Combined;
  friend bool operator==(const NrcRadianceOpCreateInfo&, const NrcRadianceOpCreateInfo&) = default;
};

using NrcPositionalEncodingType = std::variant<MultiResolutionLatentGridConfig, TriangleWaveEncoding>;

struct NrcMlpDesc {
  std::uint32_t hidden_layers = 0;
  std::uint32_t hidden_features = 0;
  UnaryOp hidden_activation;
  NrcOutputActivation output_activation = NrcOutputActivation::NoOp;
  // Not part of the written form: the network's builder sets these. A record
  // read from text runs `Scalar`, fused, with no specialised pipelines.
  MlpExecutionMode execution_mode = MlpExecutionMode::Scalar;
  bool sequential = false;  // the unfused chain of layers
  std::vector<tavik_nn::CooperativeMatrixVariant> cooperative_matrix_pipelines;
  std::optional<tavik_nn::FusedMlpPipelines> cooperative_vector_pipelines;
};

// Every NRC option that is not derived from the renderer (resolution, bounces, inference mode).
struct NrcSettings {
  NrcPositionalEncodingType positional_encoding;
  NrcAuxiliaryEncodingType auxiliary_encoding = NrcAuxiliaryEncodingType::OneBlob;
  NrcMlpDesc mlp;
  NrcRadianceOpCreateInfo radiance;
  NrcLossOp loss = NrcLossOp::Mae;
  OptimizerType network_optimizer;
  OptimizerType encoder_optimizer;
  float network_ema_decay = 0.0f;
  float encoder_ema_decay = 0.0f;
  // Ratio of self training samples that is discarded.
  float self_training_dropout_rate = 0.0f;
  // Training paths per axis, as a fraction of the inference resolution.
  float training_path_percentage_per_dimension = 0.0f;
  NrcBinsCreateinfo training_bins;
};

// The `high` alternative's one key.
struct NrcHighPreset {
  MlpExecutionMode execution_mode = MlpExecutionMode::Scalar;
  friend bool operator==(const NrcHighPreset&, const NrcHighPreset&) = default;
};

// What the cache builds from a configuration.
struct ResolvedNrcSettings {
  NrcSettings settings;
  MlpExecutionMode execution_mode = MlpExecutionMode::Scalar;
  std::string_view name;  // "High (32-32x4-8)" or "Custom"
};

struct NrcConfig {
  std::variant<NrcHighPreset, NrcSettings> choice;

  static NrcConfig high(MlpExecutionMode mode = MlpExecutionMode::Scalar) { return {NrcHighPreset{mode}}; }
  static NrcConfig custom(NrcSettings settings) { return {std::move(settings)}; }

  bool is_high() const { return std::holds_alternative<NrcHighPreset>(choice); }
  // The effective settings: for `high` the preset with its specialised
  // pipelines and the chosen path; for `custom` the stored settings on the
  // scalar path, specialised pipelines removed.
  ResolvedNrcSettings settings() const;
  // The editor's preset control. To `high`: keeps the path of a `high`
  // value, else scalar. To `custom`: the preset's values (from `high`) or a
  // copy (from `custom`, keeping `sequential`), on the scalar path.
  NrcConfig switch_preset(bool to_custom) const;
  // Training paths per axis relative to the inference resolution.
  float training_fraction() const;
};

// The `high` preset's settings, with its cooperative pipelines, on the scalar path.
NrcSettings high_preset_settings();

// The configuration's equality: variants, execution modes, every field; floats
// as numbers (a NaN equals nothing, 0.0 equals -0.0).
bool equal(const NrcConfig& a, const NrcConfig& b);
bool equal(const NrcSettings& a, const NrcSettings& b);

// "High (32-32x4-8)" / "Custom", and "Fused, scalar", "Fused, cooperative
// vectors", "Fused, cooperative matrices".
std::string_view display_name(const NrcConfig& config);
std::string_view display_name(MlpExecutionMode mode);

// Whether the device offers one of the cooperative-matrix configurations of
// the `high` preset's pipelines (what the NRC benchmark requires).
bool nrc_matrix_support(const tavik_render_backend_api::DeviceCapabilities& capabilities);

}  // namespace tavik_nrc_config
