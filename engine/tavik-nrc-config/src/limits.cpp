// The limits a cache can run within. Values from "dev.yaml" and the servers
// are checked against them before they reach the toggle, so a cache never
// sizes its buffers or dispatches from a value it cannot hold.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tavik_nrc_config/nrc_config_forms.hpp"

namespace tavik_nrc_config {
namespace {

// Each check returns an empty expected on success, or an NrcConfigError whose message quotes the
// refused setting. Nothing is clamped or changed. check_nrc_config_limits runs the checks in a
// fixed order and stops at the first failure, so a config with several bad values reports just
// one. check_training_bins stands apart because it also needs the training capacity of a frame,
// which the config does not supply here.
constexpr std::uint64_t kMaxTrainingBins = 16;
constexpr std::uint32_t kMaxLatentGridLevels = 31;
constexpr std::uint32_t kLatentGridDims = 3;
constexpr std::uint32_t kMaxHiddenLayers = 5;
constexpr std::array<std::uint32_t, 3> kHiddenWidths = {16, 32, 64};

std::unexpected<NrcConfigError> refuse(std::string message) {
  return std::unexpected(NrcConfigError{std::move(message)});
}

// The key serves only the message, which lets both decays share this check.
std::expected<void, NrcConfigError> check_decay(std::string_view key, float decay) {
  // Written so that a NaN is refused too.
  if (!(decay >= 0.0f && decay < 1.0f)) return refuse(fmt::format("`{}` is {}, outside [0, 1)", key, decay));
  return {};
}

std::expected<void, NrcConfigError> check_encoding(const NrcPositionalEncodingType& encoding) {
  const auto* grid = std::get_if<MultiResolutionLatentGridConfig>(&encoding);
  // Any other encoding alternative passes with no further test.
  if (grid == nullptr) return {};
  if (grid->dims != kLatentGridDims) {
    return refuse(fmt::format("`dims` is {}, the cache encodes {} coordinates", grid->dims, kLatentGridDims));
  }
  if (grid->n_levels < 1 || grid->n_levels > kMaxLatentGridLevels) {
    return refuse(fmt::format("`n-levels` is {}, outside 1 to {}", grid->n_levels, kMaxLatentGridLevels));
  }
  // The result is set on failure, the reverse of the expected values used here. By this point the
  // grid has 3 dims and 1 to 31 levels.
  if (const auto error = tavik_nn::latent_grid_config_error(*grid)) {
    return refuse(fmt::format("`positional-encoding` is outside the latent grid's limits: {}", *error));
  }
  return {};
}

std::expected<void, NrcConfigError> check_mlp(const NrcMlpDesc& mlp) {
  if (mlp.hidden_layers > kMaxHiddenLayers) {
    return refuse(fmt::format("`hidden-layers` is {}, at most {}", mlp.hidden_layers, kMaxHiddenLayers));
  }
  // Membership is exact, so 48 is refused although it lies between 32 and 64.
  if (std::find(kHiddenWidths.begin(), kHiddenWidths.end(), mlp.hidden_features) == kHiddenWidths.end()) {
    // The widths are spelled out in this text, so it must change together with kHiddenWidths.
    return refuse(fmt::format("`hidden-features` is {}, one of 16, 32 or 64", mlp.hidden_features));
  }
  return {};
}

}  // namespace

std::expected<void, NrcConfigError> check_nrc_config_limits(const NrcConfig& config) {
  const auto* settings = std::get_if<NrcSettings>(&config.choice);
  // A choice that holds no NrcSettings has nothing to check and is accepted.
  if (settings == nullptr) return {};
  const std::uint64_t bins = settings->training_bins.num_training_bins;
  if (bins < 1 || bins > kMaxTrainingBins) {
    return refuse(fmt::format("`num-training-bins` is {}, outside 1 to {}", bins, kMaxTrainingBins));
  }
  if (auto checked = check_encoding(settings->positional_encoding); !checked) return checked;
  if (auto checked = check_mlp(settings->mlp); !checked) return checked;
  if (auto checked = check_decay("network-ema-decay", settings->network_ema_decay); !checked) return checked;
  return check_decay("encoder-ema-decay", settings->encoder_ema_decay);
}

std::expected<void, NrcConfigError> check_training_bins(const NrcBinsCreateinfo& bins,
                                                        std::uint64_t training_capacity) {
  // Equality passes: with a capacity of 1000, a size of 1000 is accepted and 1001 is refused.
  if (bins.training_bins_size > training_capacity) {
    return refuse(fmt::format("`training-bins-size` is {}, more than the {} training samples of a frame",
                              bins.training_bins_size, training_capacity));
  }
  return {};
}

}  // namespace tavik_nrc_config
