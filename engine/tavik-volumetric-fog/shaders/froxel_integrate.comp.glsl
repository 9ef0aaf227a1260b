#version 460
// One thread per froxel column integrates front to back along the ray through
// the column's centre. Froxel z holds the transmittance from the camera to the
// far boundary of slice z, and the light scattered towards the camera up to
// there. Each slice's extinction is taken as constant, so its transmittance is
// exp(-σ Δt) and its scattering integrates exactly:
// (1 - exp(-σ Δt)) × albedo × incoming light. The incoming light is the sky's
// sun (its colour from "Sky Disk Constants", scaled by the froxel's shadow and
// the Henyey-Greenstein phase of the fog's anisotropy towards the camera) plus
// a unit isotropic ambient radiance. Without a sky only the ambient remains.
#include "froxel.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

// The sky's six slots; only the sun record is read.
struct SkySlots {
  RawBuffer diskConstants;
  uint rest[5];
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

float readFloat(RawBuffer words, uint offset) { return uintBitsToFloat(rawLoad(words, offset)); }

// Henyey-Greenstein phase for the cosine between the sun's and the camera's
// directions as seen from the froxel.
float phase(float g, float cosine) {
  float denominator = 1.0 + g * g - 2.0 * g * cosine;
  return kInversePi4 * (1.0 - g * g) / (denominator * sqrt(denominator));
}

void main() {
  Bindings b = loadBindings();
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
    vec3 incoming = shadow * sun + vec3(kInversePi4);
    light += transmittance * (1.0 - sliceTransmittance) * vec3(b.params.albedoR, b.params.albedoG, b.params.albedoB) * incoming;
    transmittance *= sliceTransmittance;
    froxelStore(b.transmittance, froxel, vec4(vec3(transmittance), 1.0));
    froxelStore(b.scatteredLight, froxel, vec4(light, 1.0));
  }
}
