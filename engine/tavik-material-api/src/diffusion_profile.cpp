/*
 * Turns a profile's two Gaussian lobes into a list of blur taps and supplies the parameters of the
 * two presets. The kernel is built in a fixed order: offsets first, then a weight per tap and
 * channel from the lobes and the tap's share of the axis, then the centre tap moved to the front,
 * and last each channel scaled to sum to 1. The scaling must follow the move, because its fallback
 * puts the whole weight on entry 0.
 */
#include "tavik_material_api/diffusion_profile.hpp"

#include <cmath>

#include "tavik_foundation/panic.hpp"

namespace tavik_material_api {
namespace {

constexpr float kTwoPi = 6.2831855f;

// The divisor is that of a two-dimensional Gaussian. It matters although the kernel is normalised
// later, since it sets the balance between the two lobes of different width within a channel.
float gaussian(float x, float sigma) {
  const float variance = sigma * sigma;
  return std::exp(-(x * x) / (2.0f * variance)) / (kTwoPi * variance);
}

// Offsets from -range to +range, denser towards 0.
std::vector<float> kernel_offsets(std::size_t n, float range) {
  // Needs n of at least 2, otherwise n - 1 is zero or wraps around.
  const float step = 2.0f * range / static_cast<float>(n - 1);
  std::vector<float> offsets(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float o = static_cast<float>(i) * step - range;
    const float sign = o < 0.0f ? -1.0f : 1.0f;
    // Squaring loses the sign, so it is put back. With n = 17 and range 2 the step is 0.25: index
    // 0 gives -2, index 8 gives 0 and index 9 gives 2 * 0.0625 / 4 = 0.03125.
    offsets[i] = range * sign * (o * o) / (range * range);
  }
  return offsets;
}

// Scales one channel to sum to 1. A lobe far narrower than the tap spacing
// underflows to 0 on every tap; dividing would fill the kernel with NaN, so its
// whole weight goes to the centre tap (entry 0) instead.
void normalise(std::vector<KernelSample>& kernel, float KernelSample::* channel) {
  float sum = 0.0f;
  for (const KernelSample& sample : kernel) sum += sample.*channel;
  // Written as a negated comparison so that a NaN sum, as a zero width yields, also takes this
  // branch.
  if (!(sum > 0.0f) || !std::isfinite(sum)) {
    for (KernelSample& sample : kernel) sample.*channel = 0.0f;
    kernel.front().*channel = 1.0f;
    return;
  }
  for (KernelSample& sample : kernel) sample.*channel /= sum;
}

}  // namespace

std::vector<KernelSample> DiffusionProfileParams::separable_kernel(std::size_t sample_count) const {
  const std::size_t n = sample_count;
  if (n == 0) return {};
  if (n == 1) return {KernelSample{1.0f, 1.0f, 1.0f, 0.0f}};

  const float range = n < 21 ? 2.0f : 3.0f;
  const std::vector<float> offsets = kernel_offsets(n, range);

  std::vector<KernelSample> kernel(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float d_prev = i > 0 ? std::fabs(offsets[i] - offsets[i - 1]) : 0.0f;
    const float d_next = i + 1 < n ? std::fabs(offsets[i] - offsets[i + 1]) : 0.0f;
    // Half the distance to both neighbours makes up for the uneven spacing; an end tap has one
    // neighbour. With 17 samples the centre stands for 0.03125 and each end for 0.234375.
    const float area = (d_prev + d_next) / 2.0f;
    std::array<float, 3> weight{};
    for (std::size_t c = 0; c < 3; ++c) {
      const float m = secondary_weights[c];
      weight[c] = area * ((1.0f - m) * gaussian(offsets[i], widths[c]) +
                          m * gaussian(offsets[i], widths[c] * secondary_width_scale));
    }
    kernel[i] = {weight[0], weight[1], weight[2], offsets[i]};
  }

  // The shader reads the centre tap first.
  const std::size_t centre = n / 2;
  const KernelSample centre_sample = kernel[centre];
  // Runs downwards so that each entry is copied before it is overwritten; the taps after the
  // centre keep their places.
  for (std::size_t i = centre; i > 0; --i) kernel[i] = kernel[i - 1];
  kernel[0] = centre_sample;

  normalise(kernel, &KernelSample::red);
  normalise(kernel, &KernelSample::green);
  normalise(kernel, &KernelSample::blue);
  return kernel;
}

std::string_view display_name(DiffusionProfileType profile) {
  switch (profile) {
    case DiffusionProfileType::HumanSkin: return "Human Skin";
    case DiffusionProfileType::BlueAlienSkin: return "Blue Alien Skin";
  }
  TAVIK_PANIC("unknown diffusion profile {}", static_cast<int>(profile));
}

DiffusionProfileParams diffusion_profile_params(DiffusionProfileType profile) {
  switch (profile) {
    case DiffusionProfileType::HumanSkin: return {{1.0f, 0.5f, 0.05f}, 0.183f, {0.2f, 0.4f, 0.0f}};
    case DiffusionProfileType::BlueAlienSkin: return {{0.05f, 0.5f, 1.0f}, 0.183f, {0.0f, 0.4f, 0.2f}};
  }
  TAVIK_PANIC("unknown diffusion profile {}", static_cast<int>(profile));
}

}  // namespace tavik_material_api
