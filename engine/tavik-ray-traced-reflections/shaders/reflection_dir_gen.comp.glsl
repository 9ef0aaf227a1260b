#version 460
// One mirror reflection direction per traced pixel, from the surface of the
// full-resolution pixel it stands for: the view ray reflected about the
// shading normal, leaving from just above the surface.
#include "reflections.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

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

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, extentOf(b.traceExtent)))) return;
  uvec2 q = min(p * max(b.upscaleFactor, 1u), extentOf(b.fullExtent) - 1u);
  float depth = textureLoad(b.depth, ivec2(q), 0).r;
  bool surface = depth > 0.0;
  vec3 normal = octDecode(textureLoad(b.shadingNormals, ivec2(q), 0).xy);
  vec3 position = worldPosition(toCamera(b.camera), q, extentOf(b.fullExtent), depth);
  vec3 direction = reflect(normalize(position - toCamera(b.camera).position), normal);
  vec3 origin = position + normal * kRayOffset - toCamera(b.camera).position;
  storeUint(b.directions, ivec2(p), uvec4(surface ? packDirection(direction) : kNoRay));
  textureStore(b.roughness, ivec2(p), vec4(0.0));
  textureStore(b.hitDistance, ivec2(p), surface ? vec4(origin, kMissT) : vec4(0.0, 0.0, 0.0, kNoRayT));
  // A mirror's lobe is a single direction: the pdf of a delta is taken as 1.
  if (handleIsValid(b.samplingPdf.handle)) textureStore(b.samplingPdf, ivec2(p), vec4(surface ? 1.0 : 0.0));
}
