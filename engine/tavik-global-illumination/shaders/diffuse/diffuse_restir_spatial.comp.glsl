#version 460
// A spatial pass (push constant 0 or 1): merges each pixel's reservoir with
// those of a few neighbours picked at random within a disk (wide in pass 0,
// narrow in pass 1), and marks the pixel in the pass's mask. A neighbour
// counts only when it holds a sample and stands on the same surface: its
// geometric normal within about 25 degrees of the pixel's, and its point
// within a small share of the view depth of the pixel's tangent plane (which
// rejects the far side of a depth edge whatever the normals say). The merge
// is the temporal pass's: a reservoir's weight is its estimate's luminance
// times its count, the chosen sample keeps its colour, and the merged
// estimate is the weights' sum over the counts' sum.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  Tlas tlas;
  uint width, height, seed;
  float ratio;
  float worldToView[16], clipToWorld[16];
  Texture depth;
  Texture geometricNormals;
  Texture reservoirsIn;
  Texture temporalOutput;
  Texture reservoirsB;
  Texture hitNormals;
  RwTexture reservoirsOut;
  RwTexture mask;
  uint previousMask;  // empty in pass 0
};
TAVIK_DECLARE_BINDINGS()

const uint kNeighbours = 5u;
// Disk radii in trace pixels of the two passes.
const float kRadius[2] = float[2](8.0, 3.0);
// Cosine of the largest angle between the normals of one surface.
const float kNormalSimilarity = 0.9;
// A neighbour farther than this share of the view depth off the pixel's tangent plane is another surface.
const float kPlaneTolerance = 0.005;

struct SurfacePoint {
  bool valid;
  vec3 position;
  vec3 normal;
  float viewDepth;
};

SurfacePoint surfaceAt(Bindings b, ivec2 t) {
  SurfacePoint s;
  uvec2 fullExtent = uvec2(textureSize(b.depth, 0));
  uvec2 p = min(uvec2(vec2(t) * b.ratio), fullExtent - 1u);
  float depth = textureLoad(b.depth, ivec2(p), 0).r;
  s.valid = depth > 0.0;
  s.position = worldPosition(matrixOf(b.clipToWorld), p, fullExtent, depth);
  s.normal = octDecode(textureLoad(b.geometricNormals, ivec2(p), 0).xy);
  s.viewDepth = abs((matrixOf(b.worldToView) * vec4(s.position, 1.0)).z);
  return s;
}

bool sameSurface(SurfacePoint centre, SurfacePoint other) {
  if (!other.valid) return false;
  if (!(dot(centre.normal, other.normal) >= kNormalSimilarity)) return false;
  return abs(dot(centre.normal, other.position - centre.position)) <= kPlaneTolerance * centre.viewDepth;
}

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.width, b.height)))) return;
  uint pass = min(userData0, 1u);
  uvec2 stored = loadUint(b.reservoirsIn, ivec2(t)).xy;
  vec3 irradiance = reservoirIrradiance(stored);
  float count = unpackHalf2x16(stored.y).y;
  SurfacePoint centre = surfaceAt(b, ivec2(t));
  if (count > 0.0 && centre.valid) {
    uint pixelIndex = t.y * b.width + t.x;
    uint stream = pcg(b.seed ^ (0x68e31da4u + pass * 0x1b56c4e9u));
    float total = luminance(irradiance) * count;
    vec3 chosen = irradiance;
    for (uint k = 0u; k < kNeighbours; ++k) {
      vec2 u = random2(pixelIndex, pcg(stream + k));
      float r = kRadius[pass] * sqrt(u.x);
      float phi = 2.0 * kPi * u.y;
      ivec2 q = ivec2(round(vec2(t) + r * vec2(cos(phi), sin(phi))));
      if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, ivec2(b.width, b.height)))) continue;
      if (all(equal(q, ivec2(t)))) continue;
      uvec2 neighbour = loadUint(b.reservoirsIn, q).xy;
      float neighbourCount = unpackHalf2x16(neighbour.y).y;
      if (!(neighbourCount > 0.0)) continue;
      if (!sameSurface(centre, surfaceAt(b, q))) continue;
      vec3 neighbourIrradiance = reservoirIrradiance(neighbour);
      float weight = max(luminance(neighbourIrradiance), 0.0) * neighbourCount;
      total += weight;
      count += neighbourCount;
      // Streaming selection: the neighbour replaces the choice with its share of the weight so far.
      float pick = random2(pixelIndex ^ 0x9e3779b9u, pcg(stream + k + 17u)).x;
      if (weight > 0.0 && pick * total < weight) chosen = neighbourIrradiance;
    }
    float chosenLuminance = luminance(chosen);
    irradiance = chosenLuminance > 0.0 ? chosen * (total / (count * chosenLuminance)) : vec3(0.0);
  }
  storeUint(b.reservoirsOut, ivec2(t), uvec4(packReservoir(irradiance, count), 0u, 0u));
  textureStore(b.mask, ivec2(t), vec4(1.0));
}
