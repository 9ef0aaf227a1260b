#version 460
// One thread per froxel column walks its 64 slices. Density falls off with
// height above 0; shadow is full light until the sun's shadow maps are
// sampled here. Each froxel's density is taken at a depth jittered within its
// slice by the blue noise of the column and the frame, so the history, which
// blends frames, averages the slice rather than sampling its centre only.
// History comes from the previous frame's grids at the reprojected froxel
// centre. A froxel in front of the nearest surface now but behind
// it last frame has no history: it keeps this frame's value and is listed for
// the blur, its column's first occluded slice written beside it.
#include "froxel.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  CameraRecord camera;
  CameraRecord previousCamera;
  uint width;
  uint height;
  uint gridX;
  uint gridY;
  uint gridZ;
  uint frameCounter;
  FogParameters params;
  uint sky[6];
  RawBuffer sobol;
  RawBuffer scrambling;
  RawBuffer ranking;
  Texture cascades[4];
  RawBuffer cascadeBuffer;
  Texture dilated;
  Texture previousMinMax;
  Texture previousDilated;
  Texture previousDensity;
  RwTexture density;
  Texture previousShadow;
  RwTexture shadow;
  RwRawBuffer counter;
  RwRawBuffer ids;
  RwTexture lastDepthIds;
};
TAVIK_DECLARE_BINDINGS()

// The froxel of the previous grid holding view point `world`, or -1 outside it.
ivec3 previousFroxel(Bindings b, vec3 world) {
  vec4 clip = b.previousCamera.viewToClipNoJitter * (b.previousCamera.worldToView * vec4(world, 1.0));
  if (clip.w <= 0.0) return ivec3(-1);
  vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
  vec4 view = b.previousCamera.worldToView * vec4(world, 1.0);
  float s = log(view.z / FROXEL_NEAR_DEPTH) / log(FROXEL_FAR_DEPTH / FROXEL_NEAR_DEPTH) * float(FROXEL_SLICES);
  ivec3 froxel = ivec3(floor(vec3(uv * vec2(uvec2(b.gridX, b.gridY)), s)));
  if (any(lessThan(froxel, ivec3(0))) || any(greaterThanEqual(froxel, ivec3(b.gridX, b.gridY, b.gridZ)))) return ivec3(-1);
  return froxel;
}

void main() {
  Bindings b = loadBindings();
  uvec2 column = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(column, uvec2(b.gridX, b.gridY)))) return;
  ivec2 tileSize = textureSize(b.dilated, 0);
  ivec2 tile = columnTile(column, uvec2(tileSize), uvec2(b.gridX, b.gridY));
  float surface = viewDepth(b.camera, textureLoad(b.dilated, tile, 0).r);
  bool hasPrevious = present(b.previousDilated);
  float previousSurface = hasPrevious ? viewDepth(b.previousCamera, textureLoad(b.previousDilated, tile, 0).r) : 0.0;

  vec3 ray = viewRayPerDepth(b.camera, columnNdc(column, uvec2(b.gridX, b.gridY)));
  uint firstOccluded = FROXEL_SLICES;
  for (uint z = 0u; z < FROXEL_SLICES; ++z) {
    float start = sliceDepth(float(z));
    if (start >= surface && firstOccluded == FROXEL_SLICES) firstOccluded = z;
    vec3 world = (b.camera.viewToWorld * vec4(ray * sliceDepth(float(z) + 0.5), 1.0)).xyz;
    float jitter = blueNoise(b.sobol, b.scrambling, b.ranking, column, b.frameCounter, z);
    vec3 sampled = (b.camera.viewToWorld * vec4(ray * sliceDepth(float(z) + jitter), 1.0)).xyz;
    float density = b.params.extinction * exp(-b.params.heightFalloff * max(sampled.y, 0.0)) + b.params.ambientExtinction;
    float light = 1.0;

    ivec3 froxel = ivec3(column, z);
    bool revealed = hasPrevious && start >= previousSurface && start < surface;
    ivec3 previous = previousFroxel(b, world);
    if (present(b.previousDensity) && previous.x >= 0) {
      density = mix(froxelLoad(b.previousDensity, previous).r, density, 0.5);
    }
    if (revealed) {
      uint entry = rawAtomicAdd(b.counter, 0u, 1u);
      rawStore(b.ids, entry * 12u, column.x);
      rawStore(b.ids, entry * 12u + 4u, column.y);
      rawStore(b.ids, entry * 12u + 8u, z);
    } else if (present(b.previousShadow) && previous.x >= 0) {
      light = mix(froxelLoad(b.previousShadow, previous).r, light, 0.5);
    }
    froxelStore(b.density, froxel, vec4(density, 0.0, 0.0, 0.0));
    froxelStore(b.shadow, froxel, vec4(light, 0.0, 0.0, 0.0));
  }
  imageStore(froxelUintImages2D[nonuniformEXT(handleIndex(b.lastDepthIds.handle))], ivec2(column),
             uvec4(firstOccluded, 0u, 0u, 0u));
}
