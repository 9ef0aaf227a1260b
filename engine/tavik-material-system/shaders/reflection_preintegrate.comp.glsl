#version 460
// The preintegrated FG texture: for the view at cos θ = (x + 0.5) / width and
// the perceptual roughness (y + 0.5) / height, the GGX reflection lobe's
// directional albedo split as F0 · scale + bias (Schlick's Fresnel), in the
// red and green channels. Each texel integrates the lobe over a Hammersley
// point set mapped to the normals visible from the view (Heitz's sampling of
// visible normals), whose weight G2 / G1 stays within [0, 1] even at grazing
// views; width and masking-shadowing term are those of the models' evaluation.
#include "bindless.glsl"
#include "materials.glsl"

struct Bindings {
  RwTexture fg;
};
TAVIK_DECLARE_BINDINGS()

const uint kSampleCount = 4096u;

layout(local_size_x = 8, local_size_y = 8) in;

vec2 integrateFg(float nv, float roughness) {
  const float alpha = materialGgxAlpha(roughness);
  const vec3 v = vec3(sqrt(1.0 - nv * nv), 0.0, nv);
  // The view in the hemisphere configuration of the stretched distribution.
  const vec3 vh = normalize(vec3(alpha * v.x, alpha * v.y, v.z));
  const float lensq = vh.x * vh.x + vh.y * vh.y;
  const vec3 t1 = lensq > 0.0 ? vec3(-vh.y, vh.x, 0.0) / sqrt(lensq) : vec3(1.0, 0.0, 0.0);
  const vec3 t2 = cross(vh, t1);
  const float s = 0.5 * (1.0 + vh.z);
  const float g1 = 1.0 / (1.0 + materialSmithLambda(nv, alpha));
  vec2 sum = vec2(0.0);
  for (uint i = 0u; i < kSampleCount; ++i) {
    const float u1 = (float(i) + 0.5) / float(kSampleCount);
    const float u2 = float(bitfieldReverse(i)) * 2.3283064365386963e-10;
    const float r = sqrt(u1);
    const float phi = 2.0 * kMaterialPi * u2;
    const float p1 = r * cos(phi);
    const float p2 = mix(sqrt(max(1.0 - p1 * p1, 0.0)), r * sin(phi), s);
    const vec3 nh = p1 * t1 + p2 * t2 + sqrt(max(1.0 - p1 * p1 - p2 * p2, 0.0)) * vh;
    const vec3 m = normalize(vec3(alpha * nh.x, alpha * nh.y, max(nh.z, 0.0)));
    const float vm = dot(v, m);
    const float nl = 2.0 * vm * m.z - v.z;
    if (nl <= 0.0) continue;
    const float weight = materialSmithG2(nv, nl, alpha) / g1;
    const float f = 1.0 - vm;
    const float fc = f * f * f * f * f;
    sum += vec2((1.0 - fc) * weight, fc * weight);
  }
  return sum / float(kSampleCount);
}

void main() {
  const Bindings b = loadBindings();
  const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (!tavikTexelInBounds(b.fg, texel)) return;
  const vec2 size = vec2(imageSize(tavik_rwTextures2D[nonuniformEXT(handleIndex(b.fg.handle))]));
  const vec2 at = (vec2(texel) + 0.5) / size;
  textureStore(b.fg, texel, vec4(integrateFg(at.x, at.y), 0.0, 0.0));
}
