/*
 * Builds the sign and bag meshes out of axis-aligned blocks, and the keyframes that swing the
 * board. Each mesh is modelled around its hanging point, so a rotation about the origin is already
 * a swing about the hinge.
 */
#include "animated_props.hpp"

#include <algorithm>

#include "procedural.hpp"
#include "scene_parts.hpp"

namespace tavik_scene_cook::props {

namespace {

// A box of `size` (x, y, z) whose bottom face is centred on `foot`.
void add_block(MeshSurface& s, const Vec3& foot, const Vec3& size) {
  // make_plinth takes the height last, hence y and z trade places.
  const MeshSurface block = procedural::make_plinth(size[0], size[2], size[1]);
  // Read before the append: if s already holds 24 vertices, the block's index 0 must become 24.
  const auto first = static_cast<std::uint32_t>(s.positions.size());
  for (const Vec3& p : block.positions) s.positions.push_back({p[0] + foot[0], p[1] + foot[1], p[2] + foot[2]});
  s.normals.insert(s.normals.end(), block.normals.begin(), block.normals.end());
  s.uvs.insert(s.uvs.end(), block.uvs.begin(), block.uvs.end());
  for (const std::uint32_t i : block.indices) s.indices.push_back(first + i);
}

}  // namespace

MeshSurface make_sign_bracket() {
  MeshSurface s;
  add_block(s, {-0.85f, -3.0f, 0.0f}, {0.12f, 3.25f, 0.12f});  // post, from the ground
  // Spans x -0.875 to 0.075, overlapping the post and passing the hinge.
  add_block(s, {-0.4f, 0.02f, 0.0f}, {0.95f, 0.06f, 0.06f});   // arm over the hinge
  return s;
}

MeshSurface make_sign_board() {
  MeshSurface s;
  // Its top, -0.95 + 0.8 = -0.15, meets the rings' feet.
  add_block(s, {0.0f, -0.95f, 0.0f}, {1.2f, 0.8f, 0.05f});
  // The two rings it hangs by.
  for (const float x : {-0.45f, 0.45f}) add_block(s, {x, -0.15f, 0.0f}, {0.03f, 0.15f, 0.03f});
  return s;
}

tavik_model_streamer::archive_writers::AnimationSource sign_swing() {
  tavik_model_streamer::archive_writers::AnimationSource animation;
  animation.duration = kSignSwingSeconds;
  tavik_model_streamer::archive_writers::ChannelSource channel;
  channel.key_count = static_cast<std::uint32_t>(std::size(kSignSwingAngles));
  channel.data_count = 4 * channel.key_count;
  channel.output_type = 1;  // rotation
  channel.target = 0;
  for (std::uint32_t k = 0; k < channel.key_count; ++k) {
    // Dividing by key_count - 1 lands the last key on the duration: 0, 0.5, 1, 1.5, 2 s.
    animation.time_points.push_back(kSignSwingSeconds * static_cast<float>(k) /
                                    static_cast<float>(channel.key_count - 1));
    const auto q = parts::axis_angle({1, 0, 0}, kSignSwingAngles[k]);
    animation.data.insert(animation.data.end(), q.begin(), q.end());
  }
  animation.channels.push_back(channel);
  return animation;
}

MeshSurface make_bag() {
  MeshSurface s;
  add_block(s, {0.0f, -0.1f, 0.0f}, {0.03f, 0.1f, 0.03f});   // handle, in the hand
  // Its top, -0.42 + 0.32 = -0.1, meets the handle's foot.
  add_block(s, {0.0f, -0.42f, 0.0f}, {0.3f, 0.32f, 0.14f});  // bag
  return s;
}

}  // namespace tavik_scene_cook::props
