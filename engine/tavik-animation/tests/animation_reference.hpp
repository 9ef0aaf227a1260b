/*
 * Computes the expected results stage by stage: sample turns a clip into components per transform,
 * compose lays them over a base matrix, pose chains the matrices through the parents and applies
 * the ibms, and skin blends vertices with the resulting rows. Each stage takes the previous one's
 * output as an argument, with no shared state. Matrices are column-major except for the skinning
 * matrices, which are three rows of four. Indices and sizes are not checked, so inputs must be
 * consistent.
 */
#pragma once
// The animation passes on the CPU, written from the layouts the kernels share
// with the packers, for comparing the kernels' results on small inputs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "tavik_animation/sample_layout.h"
#include "tavik_model_streamer/animation_database.hpp"

namespace tavik_animation::reference {

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Mat4 = std::array<float, 16>;  // column-major

// One transform's sampled components; `written` as the channel flags count them.
struct ChannelOutput {
  Vec4 rotation{};
  Vec3 translation{};
  std::uint32_t written = 0;
  Vec3 scale{};
  // Fills the struct to 48 bytes (16 + 12 + 4 + 12 + 4), the size asserted below, so that arrays
  // read back from a buffer line up.
  float unused = 0;
};
static_assert(sizeof(ChannelOutput) == layout::kChannelOutputSize);

// Channels find their keys through offsets into the shared data and times arrays, so several
// channels can use the same times.
struct Clip {
  std::vector<tavik_model_streamer::AnimationChannel> channels;
  std::vector<float> data;
  std::vector<float> times;
  std::uint32_t max_target = 0;
};

// Reads one part of a key, at most four floats, with the rest left at zero. Cubic keys hold three
// parts: in-tangent, value, out-tangent. With 18 floats over 2 keys a key has 9 and a part 3, so
// the value of key 1 starts at 1 * 9 + 1 * 3 = 12.
inline Vec4 key_part(const Clip& clip, const tavik_model_streamer::AnimationChannel& c, std::uint32_t key,
                     std::uint32_t part, std::uint32_t width) {
  const std::uint32_t per_key = c.data_count / c.key_count;
  Vec4 v{};
  for (std::uint32_t i = 0; i < std::min(width, 4u); ++i)
    v[i] = clip.data[c.data_offset + key * per_key + part * width + i];
  return v;
}

inline std::vector<ChannelOutput> sample(const Clip& clip, float time, std::uint32_t transforms) {
  std::vector<ChannelOutput> out(transforms);
  for (const auto& c : clip.channels) {
    // A channel without keys would divide by zero below.
    if (c.key_count == 0 || c.output_type > layout::kOutputScale) continue;
    const bool cubic = c.interpolation == layout::kInterpolationCubic;
    const std::uint32_t per_key = c.data_count / c.key_count;
    const std::uint32_t width = cubic ? per_key / 3 : per_key;
    const std::uint32_t part = cubic ? 1 : 0;
    // Ends on the last key at or before the time, or on key 0 when the time lies before the first.
    std::uint32_t key = 0;
    while (key + 1 < c.key_count && clip.times[c.time_offset + key + 1] <= time) ++key;
    Vec4 value = key_part(clip, c, key, part, width);
    const float t0 = clip.times[c.time_offset + key];
    // Outside the key range, exactly on a key, or for step channels, the value of the found key
    // stands unchanged.
    if (key + 1 < c.key_count && time > t0 && c.interpolation != layout::kInterpolationStep) {
      const float dt = clip.times[c.time_offset + key + 1] - t0;
      const float s = dt > 0 ? std::clamp((time - t0) / dt, 0.0f, 1.0f) : 0.0f;
      Vec4 next = key_part(clip, c, key + 1, part, width);
      float d = 0;
      for (int i = 0; i < 4; ++i) d += value[i] * next[i];
      // A quaternion and its negation are the same rotation; flipping the next key takes the
      // shorter way round.
      if (c.output_type == layout::kOutputRotation && d < 0) {
        for (float& f : next) f = -f;
      }
      const Vec4 out_tangent = key_part(clip, c, key, 2, width);
      const Vec4 in_tangent = key_part(clip, c, key + 1, 0, width);
      const float s2 = s * s, s3 = s2 * s;
      // The cubic case is a Hermite curve. Tangents are per second, so they are multiplied by the
      // key distance dt. At s = 0 it gives the current key, at s = 1 the next.
      for (int i = 0; i < 4; ++i) {
        value[i] = cubic ? (2 * s3 - 3 * s2 + 1) * value[i] + (s3 - 2 * s2 + s) * dt * out_tangent[i] +
                               (-2 * s3 + 3 * s2) * next[i] + (s3 - s2) * dt * in_tangent[i]
                         : value[i] + (next[i] - value[i]) * s;
      }
    }
    if (width < 3) continue;
    ChannelOutput& o = out[c.target];
    if (c.output_type == layout::kOutputRotation) {
      // Interpolated quaternions fall short of unit length: halfway through a quarter turn the
      // length is about 0.924.
      const float n = std::sqrt(value[0] * value[0] + value[1] * value[1] + value[2] * value[2] + value[3] * value[3]);
      o.rotation = {value[0] / n, value[1] / n, value[2] / n, value[3] / n};
      o.written |= layout::kWrittenRotation;
    } else if (c.output_type == layout::kOutputTranslation) {
      o.translation = {value[0], value[1], value[2]};
      o.written |= layout::kWrittenTranslation;
    } else {
      o.scale = {value[0], value[1], value[2]};
      o.written |= layout::kWrittenScale;
    }
  }
  return out;
}

inline Mat4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The product applies b first, then a, so a parent goes on the left.
inline Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 m{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
      m[c * 4 + r] = s;
    }
  }
  return m;
}

// The base with the written components replaced.
inline Mat4 compose(const ChannelOutput& o, const Mat4& base) {
  Mat4 m = base;
  if (o.written & (layout::kWrittenRotation | layout::kWrittenScale)) {
    std::array<Vec3, 3> r{};
    if (o.written & layout::kWrittenRotation) {
      const auto [x, y, z, w] = o.rotation;
      r = {Vec3{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
           Vec3{2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
           Vec3{2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
    } else {
      // Without a written rotation the base's columns stay, along with any scale in them, and a
      // written scale multiplies on top. A written rotation replaces them, so the base's scale is
      // lost.
      for (int c = 0; c < 3; ++c) r[c] = {base[c * 4], base[c * 4 + 1], base[c * 4 + 2]};
    }
    const Vec3 s = (o.written & layout::kWrittenScale) ? o.scale : Vec3{1, 1, 1};
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) m[c * 4 + k] = r[c][k] * s[c];
    }
  }
  if (o.written & layout::kWrittenTranslation) {
    for (int k = 0; k < 3; ++k) m[12 + k] = o.translation[k];
  }
  return m;
}

struct Pose {
  std::vector<Mat4> local;
  std::vector<Mat4> chained;
  std::vector<std::array<float, 12>> skinning;  // three rows of four
};

// The bind pose sets the number of bones; the other spans must be at least as long.
inline Pose pose(std::span<const ChannelOutput> outputs, std::span<const Mat4> bind_pose,
                 std::span<const std::uint32_t> parents, std::span<const Mat4> ibms) {
  Pose p;
  for (std::size_t b = 0; b < bind_pose.size(); ++b) p.local.push_back(compose(outputs[b], bind_pose[b]));
  for (std::size_t b = 0; b < bind_pose.size(); ++b) {
    // Parents come before their children here.
    p.chained.push_back(parents[b] == layout::kNoParentBone ? p.local[b] : multiply(p.chained[parents[b]], p.local[b]));
    const Mat4 m = multiply(p.chained[b], ibms[b]);
    std::array<float, 12> rows{};
    // Transposes into rows and drops the last one, which is 0, 0, 0, 1 for affine matrices.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) rows[r * 4 + c] = m[c * 4 + r];
    }
    p.skinning.push_back(rows);
  }
  return p;
}

// The left shift discards everything above the ten bits and puts their sign bit on top, and the
// right shift extends it, so callers can pass a word without masking. The value -512 would give
// slightly less than -1 and is clamped.
inline float snorm10(std::uint32_t bits) {
  const auto v = static_cast<std::int32_t>(bits << 22) >> 22;
  return std::max(static_cast<float>(v) / 511.0f, -1.0f);
}
// The mask keeps the ten-bit two's complement form: -1 becomes -511, stored as 0x201.
inline std::uint32_t to_snorm10(float f) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(std::clamp(f, -1.0f, 1.0f) * 511.0f))) &
         0x3FFu;
}

struct SkinnedMesh {
  std::vector<Vec3> positions;
  std::vector<std::uint32_t> normals;
  std::vector<std::uint32_t> tangents;
  std::array<float, 6> box{};
};

// `joints` holds four indices per vertex.
inline SkinnedMesh skin(std::span<const std::array<float, 12>> bones, std::span<const Vec3> positions,
                        std::span<const std::uint32_t> normals, std::span<const std::uint32_t> tangents,
                        std::span<const std::uint32_t> weights, std::span<const std::array<std::uint32_t, 4>> joints) {
  SkinnedMesh out;
  // Starts inverted so the first vertex sets both corners; a mesh without vertices keeps the
  // infinities.
  out.box = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (std::size_t v = 0; v < positions.size(); ++v) {
    std::array<float, 12> m{};
    for (int i = 0; i < 4; ++i) {
      const float w = static_cast<float>((weights[v] >> (8 * i)) & 0xFF) / 255.0f;
      // The joint index of a zero weight is not looked up, so it need not name an existing bone.
      if (w == 0) continue;
      for (int k = 0; k < 12; ++k) m[k] += w * bones[joints[v][i]][k];
    }
    Vec3 p{};
    for (int r = 0; r < 3; ++r) {
      p[r] =
          m[r * 4] * positions[v][0] + m[r * 4 + 1] * positions[v][1] + m[r * 4 + 2] * positions[v][2] + m[r * 4 + 3];
      out.box[r] = std::min(out.box[r], p[r]);
      out.box[3 + r] = std::max(out.box[3 + r], p[r]);
    }
    out.positions.push_back(p);
    // Directions use the 3x3 part without the translation and are normalised again, since blending
    // and scaling change their length. The top two bits are not part of the vector and pass
    // through unchanged.
    const auto turn = [&](std::uint32_t word) {
      const Vec3 u{snorm10(word), snorm10(word >> 10), snorm10(word >> 20)};
      Vec3 t{};
      for (int r = 0; r < 3; ++r) t[r] = m[r * 4] * u[0] + m[r * 4 + 1] * u[1] + m[r * 4 + 2] * u[2];
      const float len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
      if (len > 0) {
        for (float& f : t) f /= len;
      }
      return to_snorm10(t[0]) | (to_snorm10(t[1]) << 10) | (to_snorm10(t[2]) << 20) | (word & 0xC0000000u);
    };
    out.normals.push_back(turn(normals[v]));
    out.tangents.push_back(turn(tangents[v]));
  }
  return out;
}

}  // namespace tavik_animation::reference
