// What the probe kernels share: the volume's constant record, where a probe
// sits in the world and in the atlases, the octahedral mapping of a tile, the
// directions of a probe's rays and the probe state bits.
//
// Logical probe (x, y, z) is the grid position around the camera; its data
// lives in storage slot ((x, y, z) + scroll offset) mod counts, so a scrolled
// grid keeps the data of the probes it still covers. The tile of storage slot
// (sx, sy, sz) is column sx + sy · X, row sz.
#ifndef IRRADIANCE_PROBES_GLSL
#define IRRADIANCE_PROBES_GLSL

#include "bindless.glsl"

// The constant record as bound (76 bytes, three-component fields as arrays
// so that no vector straddles a 16-byte boundary), and its unpacked form.
struct ProbeVolumeRecord {
  float origin[3];
  float spacing[3];
  uint counts[3];
  uint probeCount;
  int scrollOffset[3];
  int scrollDelta[3];
  float irradianceGamma;
  float hysteresis;
  uint raysPerProbe;
};
struct ProbeVolume {
  vec3 origin;
  vec3 spacing;
  uvec3 counts;
  uint probeCount;
  ivec3 scrollOffset;
  ivec3 scrollDelta;
  float irradianceGamma;
  float hysteresis;
  uint raysPerProbe;
};
ProbeVolume unpackVolume(ProbeVolumeRecord r) {
  return ProbeVolume(vec3(r.origin[0], r.origin[1], r.origin[2]), vec3(r.spacing[0], r.spacing[1], r.spacing[2]),
                     uvec3(r.counts[0], r.counts[1], r.counts[2]), r.probeCount,
                     ivec3(r.scrollOffset[0], r.scrollOffset[1], r.scrollOffset[2]),
                     ivec3(r.scrollDelta[0], r.scrollDelta[1], r.scrollDelta[2]), r.irradianceGamma, r.hysteresis,
                     r.raysPerProbe);
}

// Probe state bits: inside the world's bounds; buried in geometry (most rays hit back faces).
const uint kProbeActive = 1u;
const uint kProbeBuried = 2u;

const uint kIrradianceTile = 8u;
const uint kVisibilityTile = 16u;
// A back-face hit is stored with its distance negated.
const float kBuriedFraction = 0.25;

uvec3 probeCoord(ProbeVolume v, uint index) {
  return uvec3(index % v.counts.x, (index / v.counts.x) % v.counts.y, index / (v.counts.x * v.counts.y));
}

vec3 probePosition(ProbeVolume v, uvec3 coord) { return v.origin + vec3(coord) * v.spacing; }

// `a` mod `m` in [0, m) for any i32 `a` (GLSL leaves % of a negative operand undefined).
uint floorMod(int a, uint m) {
  return a >= 0 ? uint(a) % m : m - 1u - uint(-(a + 1)) % m;
}

uvec3 storageCoord(ProbeVolume v, uvec3 coord) {
  uvec3 shift = uvec3(floorMod(v.scrollOffset.x, v.counts.x), floorMod(v.scrollOffset.y, v.counts.y),
                      floorMod(v.scrollOffset.z, v.counts.z));
  return (coord + shift) % v.counts;
}

uint storageIndex(ProbeVolume v, uvec3 coord) {
  uvec3 s = storageCoord(v, coord);
  return s.x + v.counts.x * (s.y + v.counts.y * s.z);
}

uvec2 tileOrigin(ProbeVolume v, uvec3 coord, uint tile) {
  uvec3 s = storageCoord(v, coord);
  return uvec2((s.x + s.y * v.counts.x) * tile, s.z * tile);
}

// Whether the last scroll moved this probe in from outside the grid, so it has no history of its own.
bool probeIsFresh(ProbeVolume v, uvec3 coord) {
  ivec3 c = ivec3(coord);
  ivec3 counts = ivec3(v.counts);
  ivec3 d = clamp(v.scrollDelta, -counts, counts);
  bvec3 enteredHigh = greaterThanEqual(c, counts - d);
  bvec3 enteredLow = lessThan(c, -d);
  return any(bvec3(d.x > 0 && enteredHigh.x, d.y > 0 && enteredHigh.y, d.z > 0 && enteredHigh.z)) ||
         any(bvec3(d.x < 0 && enteredLow.x, d.y < 0 && enteredLow.y, d.z < 0 && enteredLow.z));
}

float signNotZero(float x) { return x >= 0.0 ? 1.0 : -1.0; }

// Unit vector to the octahedron's square [-1, 1]², and back.
vec2 octEncode(vec3 n) {
  n /= abs(n.x) + abs(n.y) + abs(n.z);
  vec2 folded = (1.0 - abs(n.yx)) * vec2(signNotZero(n.x), signNotZero(n.y));
  return n.z >= 0.0 ? n.xy : folded;
}
vec3 octDecode(vec2 e) {
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(signNotZero(n.x), signNotZero(n.y));
  return normalize(n);
}

// The direction of interior texel `texel` (1 .. tile - 2 each way) of a tile.
vec3 texelDirection(uvec2 texel, uint tile) {
  vec2 uv = (vec2(texel) - 1.0 + 0.5) / float(tile - 2u);
  return octDecode(uv * 2.0 - 1.0);
}
// The interior texel (tile-local) whose direction is nearest `direction`.
uvec2 directionTexel(vec3 direction, uint tile) {
  vec2 uv = octEncode(normalize(direction)) * 0.5 + 0.5;
  return uvec2(clamp(uv * float(tile - 2u), vec2(0.0), vec2(float(tile - 3u)))) + 1u;
}

// The interior texel a border texel repeats: the octahedron folds along each
// edge of the square, and each corner takes the opposite interior corner.
uvec2 borderSource(uvec2 t, uint tile) {
  uint last = tile - 1u;
  bool left = t.x == 0u, right = t.x == last, top = t.y == 0u, bottom = t.y == last;
  if ((left || right) && (top || bottom)) return uvec2(left ? last - 1u : 1u, top ? last - 1u : 1u);
  if (top) return uvec2(last - t.x, 1u);
  if (bottom) return uvec2(last - t.x, last - 1u);
  if (left) return uvec2(1u, last - t.y);
  if (right) return uvec2(last - 1u, last - t.y);
  return t;
}
bool isBorder(uvec2 t, uint tile) { return t.x == 0u || t.y == 0u || t.x == tile - 1u || t.y == tile - 1u; }

uint hashWord(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// The frame's rotation of the ray set, the same for every probe: a unit
// quaternion from the frame value, so successive frames sample between the
// directions of the last.
vec4 frameRotation(uint frameValue) {
  uint h0 = hashWord(frameValue * 3u + 1u), h1 = hashWord(frameValue * 3u + 2u), h2 = hashWord(frameValue * 3u + 3u);
  vec3 u = vec3(h0, h1, h2) / 4294967296.0;
  float a = sqrt(1.0 - u.x), b = sqrt(u.x);
  const float kTwoPi = 6.28318530718;
  return vec4(a * sin(kTwoPi * u.y), a * cos(kTwoPi * u.y), b * sin(kTwoPi * u.z), b * cos(kTwoPi * u.z));
}
vec3 rotate(vec4 q, vec3 v) { return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v); }

// Ray `ray` of `rays`: a spherical Fibonacci point, rotated for the frame.
vec3 rayDirection(uint ray, uint rays, uint frameValue) {
  const float kGoldenAngle = 2.39996322973;
  float z = 1.0 - (2.0 * float(ray) + 1.0) / float(rays);
  float r = sqrt(max(0.0, 1.0 - z * z));
  float phi = kGoldenAngle * float(ray);
  return normalize(rotate(frameRotation(frameValue), vec3(r * cos(phi), r * sin(phi), z)));
}

// Visibility distances are clamped to this, so misses count as open space.
float maxProbeDistance(ProbeVolume v) { return 1.5 * max(v.spacing.x, max(v.spacing.y, v.spacing.z)); }

#endif  // IRRADIANCE_PROBES_GLSL
