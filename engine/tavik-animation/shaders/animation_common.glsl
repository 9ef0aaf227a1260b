// Shared maths of the animation kernels: matrices are column-major mat4
// loaded from 16 floats, quaternions vec4 (x, y, z, w), packed unit vectors
// three snorm10 and a 2-bit sign as the mesh buffers hold them.
#ifndef TAVIK_ANIMATION_COMMON_GLSL
#define TAVIK_ANIMATION_COMMON_GLSL

#include "bindless.glsl"
#include "sample_layout.h"

float loadFloat(RawBuffer b, uint offset) { return uintBitsToFloat(rawLoad(b, offset)); }
float loadFloat(RwRawBuffer b, uint offset) { return uintBitsToFloat(rawLoad(b, offset)); }
void storeFloat(RwRawBuffer b, uint offset, float v) { rawStore(b, offset, floatBitsToUint(v)); }

vec3 loadVec3(RawBuffer b, uint offset) {
  return vec3(loadFloat(b, offset), loadFloat(b, offset + 4u), loadFloat(b, offset + 8u));
}
vec3 loadVec3(RwRawBuffer b, uint offset) {
  return vec3(loadFloat(b, offset), loadFloat(b, offset + 4u), loadFloat(b, offset + 8u));
}
void storeVec3(RwRawBuffer b, uint offset, vec3 v) {
  storeFloat(b, offset, v.x);
  storeFloat(b, offset + 4u, v.y);
  storeFloat(b, offset + 8u, v.z);
}
vec4 loadVec4(RawBuffer b, uint offset) { return vec4(loadVec3(b, offset), loadFloat(b, offset + 12u)); }
vec4 loadVec4(RwRawBuffer b, uint offset) { return vec4(loadVec3(b, offset), loadFloat(b, offset + 12u)); }
void storeVec4(RwRawBuffer b, uint offset, vec4 v) {
  storeVec3(b, offset, v.xyz);
  storeFloat(b, offset + 12u, v.w);
}

mat4 loadMat4(RawBuffer b, uint offset) {
  return mat4(loadVec4(b, offset), loadVec4(b, offset + 16u), loadVec4(b, offset + 32u), loadVec4(b, offset + 48u));
}
mat4 loadMat4(RwRawBuffer b, uint offset) {
  return mat4(loadVec4(b, offset), loadVec4(b, offset + 16u), loadVec4(b, offset + 32u), loadVec4(b, offset + 48u));
}
void storeMat4(RwRawBuffer b, uint offset, mat4 m) {
  for (uint c = 0u; c < 4u; ++c) storeVec4(b, offset + c * 16u, m[c]);
}

// A buffer handle rebuilt from its index part: read-only, version 0.
RawBuffer bufferFromIndex(uint index) { return RawBuffer(index | (TAVIK_TAG_BUFFER << 23)); }

mat3 quatToMat3(vec4 q) {
  float x = q.x, y = q.y, z = q.z, w = q.w;
  return mat3(vec3(1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y + z * w), 2.0 * (x * z - y * w)),
              vec3(2.0 * (x * y - z * w), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z + x * w)),
              vec3(2.0 * (x * z + y * w), 2.0 * (y * z - x * w), 1.0 - 2.0 * (x * x + y * y)));
}

// A transform from a channel output: each component the channels wrote replaces
// the same component of `base` (translation column; rotation and scale together
// replace the upper 3×3, the missing one taken as base rotation or unit scale).
mat4 composeChannelOutput(RawBuffer outputs, uint channel, mat4 base) {
  uint at = channel * kChannelOutputSize;
  uint written = rawLoad(outputs, at + kChannelOutputWritten);
  mat4 m = base;
  if ((written & (kWrittenRotation | kWrittenScale)) != 0u) {
    mat3 r = (written & kWrittenRotation) != 0u ? quatToMat3(normalize(loadVec4(outputs, at + kChannelOutputRotation)))
                                                : mat3(base);
    vec3 s = (written & kWrittenScale) != 0u ? loadVec3(outputs, at + kChannelOutputScale) : vec3(1.0);
    m[0].xyz = r[0] * s.x;
    m[1].xyz = r[1] * s.y;
    m[2].xyz = r[2] * s.z;
  }
  if ((written & kWrittenTranslation) != 0u) m[3].xyz = loadVec3(outputs, at + kChannelOutputTranslation);
  return m;
}

float snorm10ToFloat(uint bits) {
  int v = int(bits << 22) >> 22;
  return max(float(v) / 511.0, -1.0);
}
uint floatToSnorm10(float v) { return uint(int(round(clamp(v, -1.0, 1.0) * 511.0))) & 0x3FFu; }
vec3 unpackUnitVector(uint word) {
  return vec3(snorm10ToFloat(word), snorm10ToFloat(word >> 10), snorm10ToFloat(word >> 20));
}
// The sign bits (30-31) are kept.
uint packUnitVector(vec3 v, uint word) {
  return floatToSnorm10(v.x) | (floatToSnorm10(v.y) << 10) | (floatToSnorm10(v.z) << 20) | (word & 0xC0000000u);
}

// The four bytes of a word, the first in bits 0-7: a vertex's joints.
uvec4 unpackBytes(uint word) { return uvec4(word & 0xFFu, (word >> 8) & 0xFFu, (word >> 16) & 0xFFu, word >> 24); }
// The same as unsigned normalised values: a vertex's weights.
vec4 unpackUnorm8x4(uint word) { return vec4(unpackBytes(word)) / 255.0; }

// The three rows of the blend of a vertex's four weighted bone transforms
// (each three rows of an affine matrix, kBoneTransformSize bytes a bone).
void blendBones(RawBuffer transforms, uvec4 joints, vec4 weights, out vec4 r0, out vec4 r1, out vec4 r2) {
  r0 = vec4(0.0);
  r1 = vec4(0.0);
  r2 = vec4(0.0);
  for (uint i = 0u; i < 4u; ++i) {
    if (weights[i] == 0.0) continue;
    const uint at = joints[i] * kBoneTransformSize;
    r0 += weights[i] * loadVec4(transforms, at);
    r1 += weights[i] * loadVec4(transforms, at + 16u);
    r2 += weights[i] * loadVec4(transforms, at + 32u);
  }
}

#endif
