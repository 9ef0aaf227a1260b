#pragma once
// The model streamer's shared pieces: the conversion of positions and rotations
// stored in assets into the engine's frame, used by the model, camera and
// camera-animation loaders and by scene transform code. Pure apart from the
// toggle, which each call reads under its lock, so a change applies from the
// next call on. Safe from any thread.
#include <array>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_model_streamer {

// How asset positions and rotations enter the engine's frame (fb97a3444921a7db,
// retail true): on mirrors across z = 0; off turns half a turn about y.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kCoordinateConversion;

using Vec3 = std::array<float, 3>;
// x, y, z, w.
using Quat = std::array<float, 4>;

// The single-precision cosine of pi / 2, kept as it is so results match assets
// cooked with it.
inline constexpr float kCosHalfPi = -4.371139e-8f;

Vec3 convert_position(const Vec3& v);
Quat convert_rotation(const Quat& q);

}  // namespace tavik_model_streamer
