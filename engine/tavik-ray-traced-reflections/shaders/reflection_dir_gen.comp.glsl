#version 460
// One reflection direction per traced pixel, from the surface of the
// full-resolution pixel it stands for. The surface's mesh part comes from the
// visibility buffer (input A) and its roughness from that part's record in
// the scene's material buffer, read in the layout of the scene's material
// model (the first specular lobe's: a layered surface's top layer). A rough
// surface reflects along a microfacet
// normal drawn from the GGX distribution of visible normals around the
// shading normal; a roughness of 0, a surface without a record, or the force
// flag (dirgenFlag) reflect as a mirror. The ray leaves from just above the
// surface. "First GGX lobe roughness" keeps the roughness the direction was
// drawn with, and the sampling pdf the solid-angle density of the direction
// (1 for a mirror, whose lobe is a single direction).
#include "reflections.glsl"
#include "materials.glsl"
#include "reflection_surface.glsl"
#include "vbuffer_layout.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

// The largest finite half float: the pdf texture's ceiling.
const float kMaxHalf = 65504.0;

struct Bindings {
  uint scene[1];
  uint world[REFLECTION_WORLD_SLOTS];
  uint blueNoise[3];
  Extent2 traceExtent;
  uint dirgenFlag;
  uint upscaleFactor;
  Extent2 fullExtent;
  uint frameValue;
  uint seed;
  float dirgenLimit;
  uint materialModel;  // the scene's material model, or kReflectionNoModel
  CameraWords camera;
  uint cameraBlock[9];
  Texture inputA;
  Texture texCoords;
  Texture velocity;
  Texture depth;
  Texture shadingNormals;
  Texture geometricNormals;
  RwTexture directions;
  RwTexture roughness;
  RwTexture hitDistance;
  RwTexture samplingPdf;
};
TAVIK_DECLARE_BINDINGS()

// An orthonormal basis (t, b, n) around unit n, continuous except where n.z changes sign.
void basisAround(vec3 n, out vec3 t, out vec3 b) {
  const float s = n.z >= 0.0 ? 1.0 : -1.0;
  const float a = -1.0 / (s + n.z);
  const float c = n.x * n.y * a;
  t = vec3(1.0 + s * n.x * n.x * a, s * c, -s * n.x);
  b = vec3(c, s + n.y * n.y * a, -n.y);
}

struct Reflection {
  vec3 direction;
  float pdf;
};

// The reflection of view direction `v` (towards the eye) about a normal drawn
// from the lobe of `roughness` around `n`. A direction that would leave below
// the surface is mirrored about the tangent plane.
Reflection reflectAbout(vec3 n, vec3 v, float roughness, vec2 u) {
  if (roughness <= 0.0) return Reflection(reflect(-v, n), 1.0);
  const float alpha = materialGgxAlpha(roughness);
  vec3 t, b;
  basisAround(n, t, b);
  const vec3 local = vec3(dot(v, t), dot(v, b), max(dot(v, n), 1e-4));
  const vec3 hl = sampleVisibleNormal(normalize(local), alpha, u);
  const vec3 h = hl.x * t + hl.y * b + hl.z * n;
  vec3 l = reflect(-v, h);
  if (dot(l, n) <= 0.0) l -= 2.0 * dot(l, n) * n;
  // pdf(l) = G1(v) D(h) / (4 n·v).
  const float nv = normalize(local).z;
  const vec3 nxh = cross(n, h);
  const float d = materialGgxDistribution(max(hl.z, 0.0), dot(nxh, nxh), alpha);
  const float pdf = d / (1.0 + materialSmithLambda(nv, alpha)) / (4.0 * nv);
  return Reflection(normalize(l), min(pdf, kMaxHalf));
}

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, extentOf(b.traceExtent)))) return;
  uvec2 q = min(p * max(b.upscaleFactor, 1u), extentOf(b.fullExtent) - 1u);
  float depth = textureLoad(b.depth, ivec2(q), 0).r;
  bool surface = depth > 0.0;
  vec3 normal = octDecode(textureLoad(b.shadingNormals, ivec2(q), 0).xy);
  CameraRecord camera = toCamera(b.camera);
  vec3 position = worldPosition(camera, q, extentOf(b.fullExtent), depth);

  float roughness = 0.0;
  const VbufferTexel texel = vbuffer_decode(textureLoadUint(b.inputA, ivec2(q), 0));
  if (b.dirgenFlag == 0u && texel.covered) surfaceRoughness(b.scene[0], b.materialModel, texel.mesh_part, roughness);
  const vec2 u = vec2(random01(p, b.seed), random01(p, ~b.seed));
  const Reflection r = reflectAbout(normal, normalize(camera.position - position), roughness, u);

  vec3 origin = position + normal * kRayOffset - camera.position;
  storeUint(b.directions, ivec2(p), uvec4(surface ? packDirection(r.direction) : kNoRay));
  textureStore(b.roughness, ivec2(p), vec4(surface ? roughness : 0.0));
  textureStore(b.hitDistance, ivec2(p), surface ? vec4(origin, kMissT) : vec4(0.0, 0.0, 0.0, kNoRayT));
  if (handleIsValid(b.samplingPdf.handle)) textureStore(b.samplingPdf, ivec2(p), vec4(surface ? r.pdf : 0.0));
}
