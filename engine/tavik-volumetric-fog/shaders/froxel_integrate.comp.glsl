#version 460
// One thread per froxel column integrates front to back along the ray through
// the column's centre. Froxel z holds the transmittance from the camera to the
// far boundary of slice z, and the light scattered towards the camera up to
// there. Each slice's extinction is taken as constant, so its transmittance is
// exp(-σ Δt) and its scattering integrates exactly:
// (1 - exp(-σ Δt)) × albedo × incoming light. The incoming light is the sky's
// sun (its colour from "Sky Disk Constants", scaled by the froxel's shadow and
// the Henyey-Greenstein phase of the fog's anisotropy towards the camera) plus
// the sky's ambient: the mean radiance of the sky cubemap over the sphere,
// which is what an isotropic phase function scatters of a surrounding sky
// (kept for every anisotropy, as the low-order part of the sky's light). Each
// group takes the mean once, over 8 × 8 cells of each cube face weighted by
// their solid angle. Without a cubemap the ambient is black, as the sky is to
// every other pass; without a sun record the sun is.
#include "froxel.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

// The sky's six slots; the sun record and the cubemap are read.
struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint rest[4];
};

struct Bindings {
  CameraRecord camera;
  CameraRecord previousCamera;
  uint width;
  uint height;
  uint gridX;
  uint gridY;
  uint gridZ;
  FogParameters params;
  SkySlots sky;
  Texture dilated;
  Texture density;
  Texture shadow;
  RwTexture transmittance;
  RwTexture scatteredLight;
};
TAVIK_DECLARE_BINDINGS()

const float kInversePi4 = 0.07957747;
const uint kLinearClampSampler = 3u;
// Cells per cube-face edge of the ambient's quadrature; the group's 64
// threads share the 6 × 8 × 8 cells, six each.
const uint kAmbientCells = 8u;

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube froxelCubeTextures[];

// Cube faces in the Vulkan order (+x, -x, +y, -y, +z, -z), s and t in [-1, 1].
vec3 cubeFaceDirection(uint face, float s, float t) {
  if (face == 0u) return vec3(1.0, -t, -s);
  if (face == 1u) return vec3(-1.0, -t, s);
  if (face == 2u) return vec3(s, 1.0, t);
  if (face == 3u) return vec3(s, -1.0, -t);
  if (face == 4u) return vec3(s, -t, 1.0);
  return vec3(-s, -t, -1.0);
}

shared vec4 ambientSums[64];

// The cubemap's mean radiance over the sphere; every thread of the group
// takes part and gets the same value.
vec3 skyAmbient(Texture cubemap) {
  uint thread = gl_LocalInvocationIndex;
  vec4 sum = vec4(0.0);
  if (handleIsValid(cubemap.handle)) {
    uint cell = thread;  // the same cell of every face: one weight
    vec2 st = (vec2(cell % kAmbientCells, cell / kAmbientCells) + 0.5) / float(kAmbientCells) * 2.0 - 1.0;
    float weight = 1.0 / pow(1.0 + dot(st, st), 1.5);  // the cell's solid angle, up to a constant
    for (uint face = 0u; face < 6u; ++face) {
      vec3 direction = normalize(cubeFaceDirection(face, st.x, st.y));
      vec3 radiance = textureLod(samplerCube(froxelCubeTextures[nonuniformEXT(handleIndex(cubemap.handle))],
                                             tavik_samplers[kLinearClampSampler]),
                                 direction, 0.0)
                          .rgb;
      sum += vec4(radiance * weight, weight);
    }
  }
  ambientSums[thread] = sum;
  barrier();
  for (uint stride = 32u; stride > 0u; stride >>= 1u) {
    if (thread < stride) ambientSums[thread] += ambientSums[thread + stride];
    barrier();
  }
  vec4 total = ambientSums[0];
  return total.w > 0.0 ? total.rgb / total.w : vec3(0.0);
}

float readFloat(RawBuffer words, uint offset) { return uintBitsToFloat(rawLoad(words, offset)); }

// Henyey-Greenstein phase for the cosine between the sun's and the camera's
// directions as seen from the froxel.
float phase(float g, float cosine) {
  float denominator = 1.0 + g * g - 2.0 * g * cosine;
  return kInversePi4 * (1.0 - g * g) / (denominator * sqrt(denominator));
}

void main() {
  Bindings b = loadBindings();
  // Before any thread leaves: the mean needs the whole group.
  vec3 ambient = skyAmbient(b.sky.cubemap);
  uvec2 column = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(column, uvec2(b.gridX, b.gridY)))) return;
  vec3 ray = viewRayPerDepth(b.camera, columnNdc(column, uvec2(b.gridX, b.gridY)));
  float distancePerDepth = length(ray);
  vec3 sun = vec3(0.0);
  if (handleIsValid(b.sky.diskConstants.handle)) {
    RawBuffer disk = b.sky.diskConstants;
    vec3 colour = vec3(readFloat(disk, 16u), readFloat(disk, 20u), readFloat(disk, 24u));
    vec3 towardsSun = vec3(readFloat(disk, 4u), readFloat(disk, 8u), readFloat(disk, 12u));
    vec3 towardsCamera = -normalize((b.camera.viewToWorld * vec4(ray, 0.0)).xyz);
    sun = colour * phase(b.params.anisotropy, dot(-towardsSun, towardsCamera));
  }
  float transmittance = 1.0;
  vec3 light = vec3(0.0);
  for (uint z = 0u; z < FROXEL_SLICES; ++z) {
    ivec3 froxel = ivec3(column, z);
    float extinction = froxelLoad(b.density, froxel).r;
    float shadow = froxelLoad(b.shadow, froxel).r;
    // The first slice reaches back to the camera, so no fog before the grid is lost.
    float start = z == 0u ? 0.0 : sliceDepth(float(z));
    float dt = (sliceDepth(float(z) + 1.0) - start) * distancePerDepth;
    float sliceTransmittance = exp(-extinction * dt);
    vec3 incoming = shadow * sun + ambient;
    light += transmittance * (1.0 - sliceTransmittance) * vec3(b.params.albedoR, b.params.albedoG, b.params.albedoB) * incoming;
    transmittance *= sliceTransmittance;
    froxelStore(b.transmittance, froxel, vec4(vec3(transmittance), 1.0));
    froxelStore(b.scatteredLight, froxel, vec4(light, 1.0));
  }
}
