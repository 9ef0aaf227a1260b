#version 460
// One thread per render vertex of a cloth simulated on a coarser mesh: reads
// the vertex's binding (simulation triangle, two barycentric weights, offset
// along the normal; 16 bytes), the triangle's corners, and writes the vertex's
// position (three floats), packed normal and packed tangent. The bound point
// is the Phong projection of the interpolated point onto the curved triangle;
// the normal and the tangent are interpolated and renormalised, the tangent
// made perpendicular to the normal. Push constants: the render vertex count,
// then the tangent handedness written into bit 0 of every packed tangent.
#include "bindless.glsl"

struct Bindings {
  RawBuffer simPositions;   // three floats per simulation vertex
  RawBuffer simNormals;     // three floats per simulation vertex
  RawBuffer simTangents;    // three floats per simulation vertex
  RawBuffer simIndices;     // three u32 per simulation triangle
  RawBuffer bindings;       // 16 bytes per render vertex
  RwRawBuffer positions;    // 12 bytes per render vertex
  RwRawBuffer normals;      // 4 bytes per render vertex
  RwRawBuffer tangents;     // 4 bytes per render vertex
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

vec3 loadVec3(RawBuffer source, uint index) {
  uint base = index * 12u;
  return vec3(uintBitsToFloat(rawLoad(source, base)), uintBitsToFloat(rawLoad(source, base + 4u)),
              uintBitsToFloat(rawLoad(source, base + 8u)));
}

// Divides by the length when that gives a unit vector.
bool normaliseInPlace(inout vec3 v) {
  float inverse = 1.0 / length(v);
  if (isinf(inverse) || isnan(inverse) || !(inverse > 0.0)) return false;
  v *= inverse;
  return true;
}

// The second vector of the branchless orthonormal basis around unit n.
vec3 orthonormalTangent(vec3 n) {
  float s = (floatBitsToUint(n.z) >> 31) != 0u ? -1.0 : 1.0;
  float a = -1.0 / (s + n.z);
  return vec3(n.x * n.y * a, s + n.y * n.y * a, -n.y);
}

// trunc((c x 0.5 + 0.5) x 65535), NaN as 0, kept within 16 bits.
uint unorm16(float c) {
  float scaled = (c * 0.5 + 0.5) * 65535.0;
  if (!(scaled > 0.0)) return 0u;
  if (scaled >= 65535.0) return 65535u;
  return uint(scaled);
}

// Octahedral encoding, the first component in bits 0-15.
uint packUnitVector(vec3 v) {
  v /= abs(v.x) + abs(v.y) + abs(v.z);
  vec2 folded = v.xy;
  if (v.z < 0.0) {
    float sx = v.x >= 0.0 ? 1.0 : -1.0;
    float sy = v.y >= 0.0 ? 1.0 : -1.0;
    folded = vec2((1.0 - abs(v.y)) * sx, (1.0 - abs(v.x)) * sy);
  }
  return unorm16(folded.x) | (unorm16(folded.y) << 16);
}

void main() {
  Bindings b = loadBindings();
  uint vertex = gl_GlobalInvocationID.x;
  uint count = userData0;
  if (vertex >= count) return;
  bool handedness = userData1 != 0u;

  uint binding = vertex * 16u;
  uint triangle = rawLoad(b.bindings, binding);
  float b0 = uintBitsToFloat(rawLoad(b.bindings, binding + 4u));
  float b1 = uintBitsToFloat(rawLoad(b.bindings, binding + 8u));
  float offset = uintBitsToFloat(rawLoad(b.bindings, binding + 12u));
  float w[3] = float[3](b0, b1, 1.0 - b0 - b1);

  vec3 p[3];
  vec3 n[3];
  vec3 t[3];
  for (uint k = 0u; k < 3u; ++k) {
    uint index = rawLoad(b.simIndices, triangle * 12u + k * 4u);
    p[k] = loadVec3(b.simPositions, index);
    n[k] = loadVec3(b.simNormals, index);
    t[k] = loadVec3(b.simTangents, index);
  }

  vec3 normal = w[0] * n[0] + w[1] * n[1] + w[2] * n[2];
  if (!normaliseInPlace(normal)) normal = vec3(0.0, 0.0, 1.0);
  vec3 tangent = w[0] * t[0] + w[1] * t[1] + w[2] * t[2];
  tangent -= normal * dot(normal, tangent);
  if (!normaliseInPlace(tangent)) tangent = orthonormalTangent(normal);

  vec3 linear = w[0] * p[0] + w[1] * p[1] + w[2] * p[2];
  vec3 bound = vec3(0.0);
  for (uint k = 0u; k < 3u; ++k) bound += w[k] * (linear - n[k] * dot(linear - p[k], n[k]));
  vec3 position = bound + normal * offset;

  rawStore(b.positions, vertex * 12u, floatBitsToUint(position.x));
  rawStore(b.positions, vertex * 12u + 4u, floatBitsToUint(position.y));
  rawStore(b.positions, vertex * 12u + 8u, floatBitsToUint(position.z));
  rawStore(b.normals, vertex * 4u, packUnitVector(normal));
  rawStore(b.tangents, vertex * 4u, (packUnitVector(tangent) & ~1u) | (handedness ? 1u : 0u));
}
