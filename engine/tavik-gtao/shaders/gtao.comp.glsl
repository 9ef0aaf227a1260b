#version 460
// The occlusion of one working texel: along four screen directions (rotated
// per texel and frame), the highest horizon within the radius above the
// texel's tangent plane, weighted down towards the radius. 1 is unoccluded.
#include "bindless.glsl"
#include "gtao_common.glsl"

struct Bindings {
  // clip to view, view to clip, world to view, view to world
  float matrices[64];
  uint width;
  uint height;
  float radius;
  float resolutionRatio;
  RwTexture target;
  Texture depth;    // the input's device depth
  Texture normals;  // world-space normals, xyz
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

const uint kDirections = 4u;
const uint kSteps = 6u;
// Horizons this close to the tangent plane are taken as the plane itself.
const float kBias = 0.05;

void main() {
  Bindings b = loadBindings();
  uvec2 texel = gl_GlobalInvocationID.xy;
  if (texel.x >= b.width || texel.y >= b.height) return;
  ivec2 inputSize = textureSize(b.depth, 0);
  mat4 clipToView = gtaoMatrix(b.matrices, 0u);
  mat4 viewToClip = gtaoMatrix(b.matrices, 1u);
  mat4 worldToView = gtaoMatrix(b.matrices, 2u);

  ivec2 centre = gtaoInputTexel(texel, b.resolutionRatio, inputSize);
  vec3 position = gtaoViewPosition(clipToView, centre, inputSize, textureLoad(b.depth, centre, 0).x);
  vec3 normal = normalize(mat3(worldToView) * textureLoad(b.normals, centre, 0).xyz);

  // The radius in input texels at this depth.
  vec4 clipRadius = viewToClip * vec4(b.radius, b.radius, position.z, 1.0);
  float texelRadius = abs(clipRadius.y / clipRadius.w) * 0.5 * float(inputSize.y);
  if (!(texelRadius >= 1.0)) {
    textureStore(b.target, ivec2(texel), vec4(1.0));
    return;
  }
  texelRadius = min(texelRadius, 64.0);

  // Interleaved gradient noise turns the directions per texel and frame.
  float noise = fract(52.9829189 * fract(dot(vec2(texel) + float(userData0 % 64u) * 5.588238, vec2(0.06711056, 0.00583715))));
  float occlusion = 0.0;
  for (uint d = 0u; d < kDirections; ++d) {
    float angle = (float(d) + noise) * (3.14159265 / float(kDirections));
    vec2 direction = vec2(cos(angle), sin(angle));
    for (int side = -1; side <= 1; side += 2) {
      float horizon = 0.0;
      for (uint s = 1u; s <= kSteps; ++s) {
        vec2 offset = direction * float(side) * texelRadius * float(s) / float(kSteps);
        ivec2 sampleTexel = centre + ivec2(round(offset));
        if (any(lessThan(sampleTexel, ivec2(0))) || any(greaterThanEqual(sampleTexel, inputSize)) ||
            sampleTexel == centre) {
          continue;
        }
        vec3 other = gtaoViewPosition(clipToView, sampleTexel, inputSize, textureLoad(b.depth, sampleTexel, 0).x);
        vec3 towards = other - position;
        float distance = length(towards);
        if (!(distance > 1e-6)) continue;
        float falloff = clamp(1.0 - distance / b.radius, 0.0, 1.0);
        horizon = max(horizon, max(dot(towards / distance, normal) - kBias, 0.0) * falloff);
      }
      occlusion += horizon;
    }
  }
  occlusion /= float(2u * kDirections);
  textureStore(b.target, ivec2(texel), vec4(clamp(1.0 - occlusion, 0.0, 1.0)));
}
