/*
 * Turns a cache configuration and a frame size into the record that sizes the cache, and checks
 * such a record before use. The toggle route feeds the configuration route, which derives the
 * training resolution from the inference one. The capacity methods compute vertex counts from the
 * stored fields on each call, and the check reads them together with the grid settings, returning
 * the first failure as text.
 */
#include "tavik_nrc/create_info.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "tavik_nn/latent_grid.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_nrc {

namespace {

// Converting a NaN, negative or too large float to an integer is undefined in C++, so these cases
// are settled before the cast. The upper literal rounds to 2^32 as a float, hence `>=`. In-range
// values are truncated.
std::uint32_t saturate_to_u32(float value) {
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

// The floor is 16 or the inference extent, whichever is smaller. At fraction 0.25, 1920 gives 480,
// 40 gives 16 instead of 10, and 10 stays 10.
std::uint32_t training_extent(std::uint32_t inference, float fraction) {
  const std::uint32_t scaled = saturate_to_u32(static_cast<float>(inference) * fraction);
  return std::max(scaled, std::min(inference, 16u));
}

std::string text(Resolution resolution) { return fmt::format("({}, {})", resolution.width, resolution.height); }

}  // namespace

Resolution derive_training_resolution(Resolution inference, float fraction) {
  return {training_extent(inference.width, fraction), training_extent(inference.height, fraction)};
}

NrcCreateInfo NrcCreateInfo::from_config(tavik_nrc_config::NrcConfig config, std::uint32_t width, std::uint32_t height,
                                         bool deferred, std::uint32_t spp, std::uint32_t max_training_bounces) {
  const Resolution inference{width, height};
  // Read before `config` is moved into the result below.
  const float fraction = config.training_fraction();
  // Without deferral the sample count is stored as 1, whatever the caller passed.
  return {.inference_mode = {.deferred = deferred, .spp = deferred ? spp : 1u},
          .config = std::move(config),
          .training_resolution = derive_training_resolution(inference, fraction),
          .inference_resolution = inference,
          .max_training_bounces = max_training_bounces};
}

NrcCreateInfo NrcCreateInfo::from_toggle(std::uint32_t width, std::uint32_t height, bool deferred, std::uint32_t spp,
                                         std::uint32_t max_training_bounces) {
  return from_config(tavik_nrc_config::kNrcConfig.get(), width, height, deferred, spp, max_training_bounces);
}

std::uint64_t NrcCreateInfo::inference_vertex_capacity() const {
  // Widening the first factor makes the product 64-bit; 65536 × 65536 would wrap to 0 in 32 bits.
  const std::uint64_t pixels = std::uint64_t{inference_resolution.width} * inference_resolution.height;
  return pixels * (inference_mode.deferred ? inference_mode.spp : 1u);
}

std::uint64_t NrcCreateInfo::training_paths() const {
  return std::uint64_t{training_resolution.width} * training_resolution.height;
}

// One vertex per bounce of each path: 480 × 270 paths with 5 bounces need 648000.
std::uint64_t NrcCreateInfo::training_vertex_capacity() const { return training_paths() * max_training_bounces; }

std::expected<void, std::string> check_create_info(const NrcCreateInfo& info) {
  if (info.inference_resolution.width == 0 || info.inference_resolution.height == 0) {
    return std::unexpected("inference_resolution must be non-zero, got " + text(info.inference_resolution));
  }
  if (info.inference_mode.deferred && info.inference_mode.spp == 0) {
    return std::unexpected(
        fmt::format("Deferred inference mode spp must be at least 1, got {}", info.inference_mode.spp));
  }
  // Derived extents are at least 1 once the inference ones are non-zero, so this catches
  // resolutions set directly.
  if (info.training_resolution.width == 0 || info.training_resolution.height == 0) {
    return std::unexpected("training_resolution must be non-zero, got " + text(info.training_resolution));
  }
  if (info.max_training_bounces < 2) {
    return std::unexpected(
        fmt::format("max_training_bounces must be greater than 1, got {}", info.max_training_bounces));
  }
  // The shaders count vertices in 32 bits.
  constexpr std::uint64_t kMaxCount = 0xffffffffu;
  if (info.inference_vertex_capacity() > kMaxCount || info.training_vertex_capacity() > kMaxCount) {
    return std::unexpected(fmt::format("the cache's vertex counts must fit 32 bits, got {} inference and {} training",
                                       info.inference_vertex_capacity(), info.training_vertex_capacity()));
  }
  // A local copy, which keeps the `grid` pointer below valid. Other encodings yield null and skip
  // the grid checks.
  const auto settings = info.config.settings().settings;
  if (const auto* grid = std::get_if<tavik_nn::MultiResolutionLatentGridConfig>(&settings.positional_encoding);
      grid != nullptr) {
    if (grid->dims != 3) return std::unexpected(fmt::format("the latent grid's dims must be 3, got {}", grid->dims));
    // The grid's constructor stops on these; settings come from the editor and the toggle.
    if (const std::optional<std::string> error = tavik_nn::latent_grid_config_error(*grid)) {
      return std::unexpected(*error);
    }
  }
  return {};
}

}  // namespace tavik_nrc
