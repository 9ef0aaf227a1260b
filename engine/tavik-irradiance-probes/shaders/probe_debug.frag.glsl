#version 460
// Traces the probe's sphere through the pixel and shades it by the debug
// mode: the probe's irradiance towards the surface normal, its mean
// visibility distance towards the normal (as a fraction of the largest), or
// its state (green active, red inactive, blue buried).
#include "probe_debug.glsl"

layout(location = 0) flat in uint probe;
layout(location = 1) in vec3 viewPosition;
layout(location = 0) out vec4 outColor;

void main() {
  Bindings b = loadBindings();
  vec4 sphere = instanceSphere(b, probe);
  vec3 centre = (cameraMatrix(b, kWorldToView) * vec4(sphere.xyz, 1.0)).xyz;
  vec3 direction = normalize(viewPosition);
  float along = dot(centre, direction);
  float gap = dot(centre, centre) - along * along;
  if (gap > sphere.w * sphere.w) discard;
  vec3 hitView = direction * (along - sqrt(sphere.w * sphere.w - gap));
  vec3 normal = normalize(mat3(cameraMatrix(b, kViewToWorld)) * (hitView - centre));
  vec4 clip = cameraMatrix(b, kViewToClip) * vec4(hitView, 1.0);
  gl_FragDepth = clip.z / clip.w;

  uvec3 coord = probeCoord(unpackVolume(b.volume), probe);
  vec3 color;
  if (b.debugMode == kModeIrradiance) {
    uvec2 texel = tileOrigin(unpackVolume(b.volume), coord, kIrradianceTile) + directionTexel(normal, kIrradianceTile);
    color = pow(max(textureLoad(b.irradiance, ivec2(texel), 0).rgb, vec3(0.0)), vec3(unpackVolume(b.volume).irradianceGamma));
  } else if (b.debugMode == kModeVisibility) {
    uvec2 texel = tileOrigin(unpackVolume(b.volume), coord, kVisibilityTile) + directionTexel(normal, kVisibilityTile);
    color = vec3(textureLoad(b.visibility, ivec2(texel), 0).r / maxProbeDistance(unpackVolume(b.volume)));
  } else {
    uint state = rawLoad(b.state, storageIndex(unpackVolume(b.volume), coord) * 4u);
    color = (state & kProbeBuried) != 0u ? vec3(0, 0, 1) : (state & kProbeActive) != 0u ? vec3(0, 1, 0) : vec3(1, 0, 0);
  }
  outColor = vec4(color, 1.0);
}
