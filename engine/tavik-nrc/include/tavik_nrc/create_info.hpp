#pragma once
// What an owner (a path tracer, the standalone cache) asks a neural radiance
// cache to be: its configuration, the render resolution it queries at, the
// training paths it traces and how long they may be. The counts derived from
// it size every buffer of the cache, so a create info outside its limits is
// refused before anything is made.
//
// Plain values; `from_toggle` reads the `nrc-config` toggle under its lock and
// is safe from any thread.

#include <cstdint>
#include <expected>
#include <string>

#include "tavik_nrc_config/nrc_config.hpp"

namespace tavik_nrc {

struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

// `deferred`: up to `spp` inference vertices per pixel, resolved later;
// otherwise at most one per pixel.
struct NrcInferenceMode {
  bool deferred = false;
  std::uint32_t spp = 1;
  friend bool operator==(const NrcInferenceMode&, const NrcInferenceMode&) = default;
};

struct NrcCreateInfo {
  NrcInferenceMode inference_mode;
  tavik_nrc_config::NrcConfig config;
  Resolution training_resolution;  // one training path per texel
  Resolution inference_resolution;
  std::uint32_t max_training_bounces = 0;  // longest training path, in vertices

  // The training resolution follows the configuration's training fraction.
  static NrcCreateInfo from_config(tavik_nrc_config::NrcConfig config, std::uint32_t width, std::uint32_t height,
                                   bool deferred, std::uint32_t spp, std::uint32_t max_training_bounces);
  // As `from_config`, with the current value of the `nrc-config` toggle.
  static NrcCreateInfo from_toggle(std::uint32_t width, std::uint32_t height, bool deferred, std::uint32_t spp,
                                   std::uint32_t max_training_bounces);

  std::uint64_t inference_vertex_capacity() const;
  std::uint64_t training_paths() const;
  std::uint64_t training_vertex_capacity() const;
};

// Per axis max(d × fraction, min(d, 16)); the product is a float converted
// with saturation (NaN and negatives give 0), so a non-zero inference
// resolution always gets training paths.
Resolution derive_training_resolution(Resolution inference, float fraction);

// The create info's limits; the error names the value that breaks one.
std::expected<void, std::string> check_create_info(const NrcCreateInfo& info);

}  // namespace tavik_nrc
