#version 460
// The full-resolution reflection from the reservoirs' kept samples: each full
// pixel takes the radiance of the sample pixels around it (a joint-bilateral
// upsample, depth_aware_upsample.glsl) and reflects its
// own surface's share of it towards the eye (reflection_surface.glsl: its F0
// scaled and biased by the FG texture at its view angle and roughness), so the
// image the filters pass on to compositing is the light the surface reflects,
// not the light arriving along its rays. The average ray length blends the
// kept hit distance into last frame's by the push-constant weight.
#include "reflections.glsl"
#include "materials.glsl"
#include "reflection_surface.glsl"
#include "vbuffer_layout.glsl"
#include "depth_aware_upsample.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  CameraWords camera;
  uint cameraBlock[9];
  Extent2 fullExtent;
  Extent2 sampleExtent;
  Extent2 traceExtent;
  uint resolveCount;
  uint seed;
  uint frameValue;
  uint materialModel;  // the scene's material model, or kReflectionNoModel
  uint mesh[8];
  uint scene[1];
  uint world[REFLECTION_WORLD_SLOTS];
  uint blueNoise[3];
  Texture inputA;
  Texture texCoords;
  Texture velocity;
  Texture reservoirs;
  Texture samples;
  Texture depth;
  Texture shadingNormals;
  Texture roughness;
  Texture hitTCosTheta;
  Texture hitDirection;
  Texture reprojection;
  Texture previousRayLength;
  RwTexture rayLength;
  RwTexture resolve;
  RawBuffer conductorF0;
  Texture preintegratedFg;  // the material database's FG texture; empty: the fitted curve
};
TAVIK_DECLARE_BINDINGS()

// The split-sum share of the reflection reads the FG texture of the scene's materials.
Texture resolveFg = Texture(TAVIK_INVALID_HANDLE);
vec2 materialPreintegratedFg(float cosTheta, float roughness) {
  return materialFgOrFitted(resolveFg, cosTheta, roughness);
}

// What the surface under full pixel `q` reflects of the light its rays bring
// back; nothing where no surface was drawn.
vec3 reflectance(Bindings b, uvec2 q) {
  const float depth = textureLoad(b.depth, ivec2(q), 0).r;
  const VbufferTexel texel = vbuffer_decode(textureLoadUint(b.inputA, ivec2(q), 0));
  if (depth <= 0.0 || !texel.covered) return vec3(0.0);
  const CameraRecord camera = toCamera(b.camera);
  const vec3 v = normalize(camera.position - worldPosition(camera, q, extentOf(b.fullExtent), depth));
  const vec3 n = octDecode(textureLoad(b.shadingNormals, ivec2(q), 0).xy);
  return surfaceSpecularReflectance(b.scene[0], b.materialModel, texel.mesh_part, b.conductorF0, n, v);
}

// The sample radiance at full pixel `q` of reversed depth `depth`: sample
// texel t stands for full pixel t * (full / sample), as its traced pixel does.
vec3 upsampledSample(Bindings b, uvec2 q, float depth) {
  const uvec2 full = extentOf(b.fullExtent), samples = extentOf(b.sampleExtent);
  const UpsampleTaps taps = depthAwareTaps(b.depth, q, depth, full, samples, max(full.x / samples.x, 1u));
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 4; ++i) sum += textureLoad(b.samples, taps.texels[i], 0).rgb * taps.weights[i];
  return sum;
}

void main() {
  Bindings b = loadBindings();
  resolveFg = b.preintegratedFg;
  uvec2 q = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(q, extentOf(b.fullExtent)))) return;
  ivec2 t = ivec2(min(q * extentOf(b.traceExtent) / extentOf(b.fullExtent), extentOf(b.traceExtent) - 1u));
  const float depth = textureLoad(b.depth, ivec2(q), 0).r;
  const vec3 incoming = depth > 0.0 ? upsampledSample(b, q, depth) : vec3(0.0);
  textureStore(b.resolve, ivec2(q), vec4(incoming * reflectance(b, q), 0.0));
  float length = textureLoad(b.hitTCosTheta, t, 0).x;
  float weight = clamp(uintBitsToFloat(userData0), 0.0, 1.0);
  if (handleIsValid(b.previousRayLength.handle)) {
    length = mix(length, textureLoad(b.previousRayLength, ivec2(q), 0).x, weight);
  }
  textureStore(b.rayLength, ivec2(q), vec4(length));
}
