#pragma once
// The benchmark scale's animated props: a sign in the town square that
// swings from its bracket by a node animation, and a bag the walker carries,
// a node hung below the bone of its right hand. Pure functions of nothing.
#include <cstdint>

#include "geometry.hpp"
#include "tavik_model_streamer/archive_writers.hpp"

namespace tavik_scene_cook::props {

// The sign's hinge is its model's origin: the bracket (post and arm) stands
// below and beside it, the board hangs from it.
MeshSurface make_sign_bracket();
MeshSurface make_sign_board();
// The board's swing about the hinge (the x axis): one rotation channel of
// target 0 over `kSignSwingSeconds`, keys every quarter of it at the angles
// of `kSignSwingAngles` (radians), looping.
inline constexpr float kSignSwingSeconds = 2.0f;
inline constexpr float kSignSwingAngles[5] = {0.0f, 0.35f, 0.0f, -0.35f, 0.0f};
tavik_model_streamer::archive_writers::AnimationSource sign_swing();

// A bag hanging from the origin (the hand bone's place), below it.
MeshSurface make_bag();
// The walker's right hand.
inline constexpr std::uint32_t kBagBone = 13;

}  // namespace tavik_scene_cook::props
