#pragma once
// `ResolutionScale`: the per-axis reduction (full, half, quarter) at which
// renderers trace or shade some effects, chosen through feature toggles of
// that type, the two-dimensional resolution of a texture description, and the
// per-axis ratio between a full and a reduced resolution. Plain values and
// pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_gpu_shared::resolutions {

// Width, then height.
using Resolution = std::array<std::uint32_t, 2>;

enum class ResolutionScale : std::uint8_t { FullRes = 0, HalfRes = 1, QuarterRes = 2 };

// Each component divided by 1, 2 or 4, the remainder dropped.
constexpr Resolution scale(ResolutionScale scale, Resolution resolution) {
  const auto shift = static_cast<std::uint32_t>(scale);
  return {resolution[0] >> shift, resolution[1] >> shift};
}

// The width and height of a two-dimensional texture; any other type stops the program.
Resolution texture_resolution(const tavik_render_backend_api::TextureCreateDesc& desc);

// x, then y.
using Ratio = std::array<float, 2>;

// `left` divided by `right` per axis, each side converted to float first. A
// zero side of `right` is an error naming both of its sides; `left` is not
// checked (a zero side gives a zero ratio).
std::expected<Ratio, std::string> resolution_ratio(Resolution left, Resolution right);

}  // namespace tavik_gpu_shared::resolutions

template <>
struct tavik_feature_toggles::ToggleValue<tavik_gpu_shared::resolutions::ResolutionScale>
    : tavik_feature_toggles::EnumForm<tavik_gpu_shared::resolutions::ResolutionScale> {
  using Scale = tavik_gpu_shared::resolutions::ResolutionScale;
  static constexpr std::string_view kTypeName = "tavik_gpu_shared::resolutions::ResolutionScale";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Scale>, 3> kVariants{{
      {Scale::FullRes, "FullRes"},
      {Scale::HalfRes, "HalfRes"},
      {Scale::QuarterRes, "QuarterRes"},
  }};
};
