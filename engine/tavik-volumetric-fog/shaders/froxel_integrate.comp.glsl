#version 460
// One thread per froxel column integrates front to back along the ray through
// the column's centre. Froxel z holds the transmittance from the camera to the
// far boundary of slice z, and the light scattered towards the camera up to
// there. Each slice's extinction is taken as constant, so its transmittance is
// exp(-σ Δt) and its scattering integrates exactly:
// (1 - exp(-σ Δt)) × albedo × incoming light. The incoming light is a unit
// radiance, isotropic for anisotropy 0, until the sky's sun and ambient light
// are read here.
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
  FogParameters params;
  uint sky[6];
  Texture dilated;
  Texture density;
  Texture shadow;
  RwTexture transmittance;
  RwTexture scatteredLight;
};
TAVIK_DECLARE_BINDINGS()

const float kInversePi4 = 0.07957747;

void main() {
  Bindings b = loadBindings();
  uvec2 column = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(column, uvec2(b.gridX, b.gridY)))) return;
  float distancePerDepth = length(viewRayPerDepth(b.camera, columnNdc(column, uvec2(b.gridX, b.gridY))));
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
    vec3 incoming = vec3(shadow * kInversePi4 + kInversePi4);
    light += transmittance * (1.0 - sliceTransmittance) * vec3(b.params.albedoR, b.params.albedoG, b.params.albedoB) * incoming;
    transmittance *= sliceTransmittance;
    froxelStore(b.transmittance, froxel, vec4(vec3(transmittance), 1.0));
    froxelStore(b.scatteredLight, froxel, vec4(light, 1.0));
  }
}
