#pragma once
// Diffusion profiles of subsurface scattering and the generator of their
// separable blur kernels. The subsurface-scattering system builds one kernel
// per preset and one for its editor's custom profile and uploads each as a GPU
// buffer. Pure values and functions; thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavik_material_api {

enum class DiffusionProfileType : std::uint8_t {
  HumanSkin = 0,
  BlueAlienSkin = 1,
};

// One kernel sample: red, green and blue weight, then the offset.
struct KernelSample {
  float red;
  float green;
  float blue;
  float offset;
};
static_assert(sizeof(KernelSample) == 16, "uploaded as four 32-bit floats per sample");

// The shape of one profile: per channel a main Gaussian lobe of standard
// deviation `widths[c]` (in kernel-offset units) and a second lobe of standard
// deviation `widths[c] * secondary_width_scale` that takes `secondary_weights[c]`
// of the energy.
struct DiffusionProfileParams {
  std::array<float, 3> widths;
  float secondary_width_scale;
  std::array<float, 3> secondary_weights;

  // Samples packed quadratically towards the centre over [-2, 2] (fewer than
  // 21 samples) or [-3, 3], the centre sample first, each channel's weights
  // normalised to sum to 1. Fewer than two samples have no spread: one sample
  // gives the single centre tap of weight 1, zero samples an empty kernel.
  std::vector<KernelSample> separable_kernel(std::size_t sample_count) const;
};
static_assert(sizeof(DiffusionProfileParams) == 28, "seven 32-bit floats");

std::string_view display_name(DiffusionProfileType profile);
DiffusionProfileParams diffusion_profile_params(DiffusionProfileType profile);

}  // namespace tavik_material_api
