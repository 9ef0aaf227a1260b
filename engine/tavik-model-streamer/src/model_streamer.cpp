#include "tavik_model_streamer/model_streamer.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_model_streamer {

TAVIK_FEATURE_TOGGLE(kCoordinateConversion, "fb97a3444921a7db", true);

Vec3 convert_position(const Vec3& v) {
  if (kCoordinateConversion.get()) return {v[0], v[1], -v[2]};
  return v;
}

Quat convert_rotation(const Quat& q) {
  if (kCoordinateConversion.get()) return {-q[0], -q[1], q[2], q[3]};
  // q times r = (0, 1, 0, c), the Hamilton product with every term kept: the
  // zero terms decide the signs of zero results, (0, 1, 0, c) for the identity.
  const auto [rx, ry, rz, rw] = Quat{0, 1, 0, kCosHalfPi};
  const auto [x, y, z, w] = q;
  return {w * rx + x * rw + y * rz - z * ry, w * ry - x * rz + y * rw + z * rx, w * rz + x * ry - y * rx + z * rw,
          w * rw - x * rx - y * ry - z * rz};
}

}  // namespace tavik_model_streamer
