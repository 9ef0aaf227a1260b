#pragma once
// The small network both cache tests train: a dense four-level latent grid,
// a two-layer MLP of 32 features with a plain output, the combined raw
// radiance, Adam at 0.01 for both parameter sets and the MSE loss. Each test
// sets its auxiliary encoding (and anything else) on top.
#include "tavik_nrc_config/nrc_config.hpp"

namespace tavik_nrc::testing {

inline tavik_nrc_config::NrcSettings small_network_settings() {
  namespace cfg = tavik_nrc_config;
  cfg::NrcSettings settings = cfg::high_preset_settings();
  settings.positional_encoding = tavik_nn::MultiResolutionLatentGridConfig{.dims = 3,
                                                                           .n_levels = 4,
                                                                           .n_features_per_level = 2,
                                                                           .base_resolution = 2,
                                                                           .per_level_scale = 2.0f,
                                                                           .grid_type = tavik_nn::GridType::dense()};
  settings.mlp.hidden_layers = 2;
  settings.mlp.hidden_features = 32;
  settings.mlp.output_activation = cfg::NrcOutputActivation::NoOp;
  settings.radiance = {cfg::NrcOutputTransformType::Raw, cfg::NrcFactorizationType::Combined};
  const tavik_nn::AdamOptimizerConfig adam{.learning_rate = 0.01f,
                                           .beta1 = 0.9f,
                                           .beta2 = 0.99f,
                                           .epsilon = 1e-6f,
                                           .weight_decay = 0.0f,
                                           .gradient_scaling_factor = 128.0f,
                                           .gradient_clipping_magnitude = 0.0f,
                                           .decoupled_weight_decay = true};
  settings.network_optimizer = adam;
  settings.encoder_optimizer = adam;
  settings.loss = cfg::NrcLossOp::Mse;
  return settings;
}

}  // namespace tavik_nrc::testing
