#version 460
// How much the air between the camera and a point changes what it sees, for
// a 32×32×32 volume over the screen whose depth slices are 1 km deep: the
// light scattered in per unit sun (rgb) and the mean transmittance (a). Each
// layer of work groups fills one slice.
#include "bindless.glsl"

struct Bindings {
  mat4 clipToView;
  mat4 viewToClip;
  mat4 worldToView;
  mat4 viewToWorld;
  mat4 worldToClip;
  mat4 clipToWorld;
  mat4 clipToViewNoJitter;
  mat4 viewToClipNoJitter;
  vec3 cameraPosition;
  float cameraPadding;
  RawBuffer atmosphere;
  RawBuffer sun;
  Texture transmittance;
  Texture multiScatter;
  RwTexture volume;
};
TAVIK_DECLARE_BINDINGS()
#include "atmosphere.glsl"

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform image3D skyVolumes[];

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec3 froxel = ivec3(gl_GlobalInvocationID.xy, gl_WorkGroupID.z);
  Atmosphere a = loadAtmosphere(b.atmosphere);
  vec2 uv = (vec2(froxel.xy) + 0.5) / 32.0;
  vec4 far = b.clipToWorld * vec4(uv * 2.0 - 1.0, 0.5, 1.0);
  vec3 dir = normalize(far.xyz / far.w - b.cameraPosition);
  vec3 sunDir = vec3(uintBitsToFloat(rawLoad(b.sun, 4u)), uintBitsToFloat(rawLoad(b.sun, 8u)),
                     uintBitsToFloat(rawLoad(b.sun, 12u)));
  vec3 origin = vec3(0.0, a.planetRadius + a.cameraHeight, 0.0);
  float distance = float(froxel.z + 1);
  float toGround = raySphere(origin, dir, a.planetRadius);
  if (toGround > 0.0) distance = min(distance, toGround);
  vec3 radiance, throughput;
  integrateScattering(a, b.transmittance, b.multiScatter, origin, dir, distance, sunDir, 8u, radiance, throughput);
  float t = dot(throughput, vec3(1.0 / 3.0));
  imageStore(skyVolumes[nonuniformEXT(handleIndex(b.volume.handle))], froxel, vec4(radiance, t));
}
