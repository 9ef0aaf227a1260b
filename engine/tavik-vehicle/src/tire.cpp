/*
 * Computes the force, aligning moment and slip derivatives of one tyre from its load and slips.
 * Both slips are divided by the slip at which their own curve peaks, so one combined value, 1 at
 * the peak, drives the two curves together. The result is limited to the friction circle, then
 * blended into speed-based friction close to standstill, and the moment is taken from that final
 * lateral force.
 */
#include "tavik_vehicle/tire.hpp"

#include <algorithm>
#include <cmath>

namespace tavik_vehicle {
namespace {

float shape(const PacejkaCurve& curve, float peak, float s) {
  const float x = curve.b * peak * s;
  return std::sin(curve.c * std::atan(x - curve.e * (x - std::atan(x))));
}

float friction_scale(const LoadSensitivity& sensitivity, float fz, float grip) {
  // A reference load that is zero, negative or NaN turns load sensitivity off. With a reference of
  // 4000, a falloff of 0.2 and a load of 6000, the factor is 1 - 0.5 * 0.2 = 0.9.
  if (!(sensitivity.reference_load > 0.0f)) return grip;
  const float f = std::fmax(0.05f, 1.0f - (fz / sensitivity.reference_load - 1.0f) * sensitivity.falloff);
  return grip * std::fmin(2.0f, f);
}

}  // namespace

float peak_slip(const PacejkaCurve& curve) {
  if (std::abs(curve.b) < 1e-6f || std::abs(curve.c) < 1e-6f) return 1.0f;
  const float target = std::tan(1.5707964f / curve.c);
  float y = std::fmax(target, 0.1f);
  // Newton's method on y − E·(y − atan y) = tan(π / 2C), the argument of sin at its peak.
  for (int update = 0; update < 24; ++update) {
    const float d = 1.0f - curve.e * y * y / (y * y + 1.0f);
    if (std::abs(d) < 1e-6f) break;
    const float next = y - (y - curve.e * (y - std::atan(y)) - target) / d;
    const bool converged = std::abs(next - y) < 1e-6f;
    y = next;
    if (converged) break;
  }
  return std::fmax(std::abs(y / curve.b), 0.001f);
}

TireOutput tire_forces(const TireSetup& setup, float fz, float kappa, float alpha, float gamma, float grip, float u,
                       float w) {
  if (fz <= 0.0f) return {};
  const float m = friction_scale(setup.load_sensitivity, fz, grip);
  const float mu_lat = m * setup.lateral.peak_mu;
  const float mu_long = m * setup.longitudinal.peak_mu;

  const float kappa_peak = peak_slip(setup.longitudinal);
  const float tan_peak = peak_slip(setup.lateral);
  const float sx = kappa / kappa_peak;
  const float sy = std::tan(alpha) / tan_peak;
  // The floor keeps sx / s and sy / s at zero instead of 0 / 0 for a tyre without slip.
  const float s = std::fmax(std::hypot(sx, sy), 1e-6f);

  TireOutput out;
  out.fy = gamma * setup.camber_stiffness * mu_lat * fz - (sy / s) * shape(setup.lateral, tan_peak, s) * mu_lat * fz;
  out.fx = (sx / s) * shape(setup.longitudinal, kappa_peak, s) * mu_long * fz;

  // Friction circle; fmax keeps μ_long when μ_lat is NaN.
  out.mu_max = std::fmax(mu_lat, mu_long);
  const float total = std::hypot(out.fx, out.fy);
  if (total > 0.0f && total > fz * out.mu_max) {
    const float scale = fz * out.mu_max / total;
    out.fx *= scale;
    out.fy *= scale;
  }

  // Below the stiction speed the force blends into friction opposing the slip velocity.
  const float v = std::hypot(w, u);
  const float v_s = std::fmax(setup.stiction_speed, 0.001f);
  out.q = std::clamp(1.0f - v / v_s, 0.0f, 1.0f);
  // With v_s = 0.5 and v = 0.1, q is 0.8 and o is 0.2, so the friction part fades to zero with the
  // slip speed and cannot flip sign abruptly at rest.
  const float o = std::fmin(v / v_s, 1.0f);
  if (out.q > 0.0f) {
    const float dir_u = v > 1e-6f ? u / v * o : 0.0f;
    const float dir_w = v > 1e-6f ? w / v * o : 0.0f;
    out.fx = out.fx * (1.0f - out.q) + dir_u * mu_long * fz * out.q;
    out.fy = out.fy * (1.0f - out.q) - mu_lat * dir_w * fz * out.q;
  }

  out.mz = (1.0f - std::fmin(std::abs(alpha) / tan_peak, 1.0f)) * (-0.16f * setup.width) * out.fy;

  const PacejkaCurve& lon = setup.longitudinal;
  const float z = lon.b * kappa;
  const float big_x = z - lon.e * (z - std::atan(z));
  out.k = std::abs(lon.c * std::cos(lon.c * std::atan(big_x)) / (big_x * big_x + 1.0f) *
                   (1.0f - lon.e * z * z / (z * z + 1.0f)) * lon.b * mu_long * fz) *
          (1.0f - out.q);
  // Slope of the stiction force over slip speed: u / v * o equals u / v_s below the stiction
  // speed.
  out.c = mu_long * out.q * fz / v_s;
  return out;
}

}  // namespace tavik_vehicle
