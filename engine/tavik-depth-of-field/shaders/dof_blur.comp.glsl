#version 460
// "dof-blur": a gather over three rings of a polygonal aperture. A far
// sample counts where its own circle reaches this pixel (a sharp pixel
// behind the focus gathers only itself); the near field gathers over the
// near mask's radius and keeps the share of samples that reach as its alpha.
// The aperture's outline is a circle bent towards a polygon of the blade
// count by the bokeh shape amount, its shape word picking how far (0 round,
// 1 and above the full polygon).
#include "bindless.glsl"
#include "dof_common.glsl"

struct Bindings {
  float params[12];
  Texture color;
  Texture nearColor;
  Texture nearCoc;
  Texture farColor;
  Texture farCoc;
  Texture nearMask;
  RwTexture initialNear;
  RwTexture initialFar;
};
TAVIK_DECLARE_BINDINGS()

const float kPi = 3.14159265;
const int kRings = 3;

Bindings b;

vec2 apertureOffset(float angle) {
  const float blades = max(b.params[DOF_APERTURE_BLADES], 3.0);
  const float sector = 2.0 * kPi / blades;
  const float polygon = cos(sector * 0.5) / cos(mod(angle, sector) - sector * 0.5);
  const float bend = clamp(b.params[DOF_BOKEH_SHAPE], 0.0, 1.0) * clamp(b.params[DOF_BOKEH_SHAPE_AMOUNT], 0.0, 1.0);
  return vec2(cos(angle), sin(angle)) * mix(1.0, polygon, bend);
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  b = loadBindings();
  const ivec2 halfSize = ivec2(userData0, userData1);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(pixel, halfSize))) return;

  const float farRadius = textureLoad(b.farCoc, pixel, 0).r;
  vec3 farSum = textureLoad(b.farColor, pixel, 0).rgb;
  float farWeight = 1.0;
  const float nearRadius = textureLoad(b.nearMask, pixel / 16, 0).r;
  vec3 nearSum = vec3(0.0);
  float nearWeight = 0.0;
  float nearSamples = 0.0;
  const float radius = max(farRadius, nearRadius);
  if (radius >= 0.5) {
    for (int ring = 1; ring <= kRings; ++ring) {
      const int count = ring * 8;
      for (int i = 0; i < count; ++i) {
        const float angle = (float(i) + 0.5 * float(ring & 1)) * 2.0 * kPi / float(count);
        const vec2 direction = apertureOffset(angle) * float(ring) / float(kRings);
        if (farRadius >= 0.5) {
          const float distance = length(direction) * farRadius;
          const ivec2 at = clamp(pixel + ivec2(round(direction * farRadius)), ivec2(0), halfSize - 1);
          if (textureLoad(b.farCoc, at, 0).r >= distance - 0.5) {
            farSum += textureLoad(b.farColor, at, 0).rgb;
            farWeight += 1.0;
          }
        }
        if (nearRadius >= 0.5) {
          const float distance = length(direction) * nearRadius;
          const ivec2 at = clamp(pixel + ivec2(round(direction * nearRadius)), ivec2(0), halfSize - 1);
          nearSamples += 1.0;
          if (textureLoad(b.nearCoc, at, 0).r >= distance - 0.5) {
            nearSum += textureLoad(b.nearColor, at, 0).rgb;
            nearWeight += 1.0;
          }
        }
      }
    }
  }
  textureStore(b.initialFar, pixel, vec4(farSum / farWeight, 1.0));
  const float coverage = nearSamples > 0.0 ? nearWeight / nearSamples : 0.0;
  textureStore(b.initialNear, pixel, vec4(nearWeight > 0.0 ? nearSum / nearWeight : vec3(0.0), coverage));
}
