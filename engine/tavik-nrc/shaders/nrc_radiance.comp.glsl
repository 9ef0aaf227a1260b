#version 460
// Radiance from the MLP's output features and the query's auxiliary input,
// one thread per row; BACKWARD adds the radiance gradient's share into the
// features' gradient. The reflectances are the auxiliary input's last six
// channels (diffuse rgb, specular rgb).
#include "nn.glsl"

#define FACTORIZATION_COMBINED 0u
#define FACTORIZATION_SEPARATED 1u
#define TRANSFORM_WEIGHTED 1u

struct Bindings {
  uint rows;
  uint auxiliaryEncoding;
  uint factorization;
  uint outputTransform;
  TensorShape auxiliaryShape;
  RawBuffer auxiliary;
  RawBuffer auxiliaryGradient;
  TensorShape featureShape;
#ifdef BACKWARD
  RwRawBuffer features;
  RwRawBuffer featureGradient;
#else
  RawBuffer features;
  RawBuffer featureGradient;
#endif
  TensorShape radianceShape;
#ifdef BACKWARD
  RawBuffer radiance;
  RawBuffer radianceGradient;
#else
  RwRawBuffer radiance;
  RwRawBuffer radianceGradient;
#endif
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;
void main() {
  Bindings bindings = loadBindings();
  const uint row = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
  if (row >= bindings.rows) return;
  const uint auxWidth = bindings.auxiliaryShape.c;
  const uint auxBase = row * auxWidth;
  vec3 diffuse = vec3(1.0);
  vec3 specular = vec3(1.0);
  if (bindings.outputTransform == TRANSFORM_WEIGHTED && bindings.factorization != 2u && auxWidth >= 6u) {
    for (uint k = 0u; k < 3u; ++k) {
      diffuse[k] = loadHalf(bindings.auxiliary, auxBase + auxWidth - 6u + k);
      specular[k] = loadHalf(bindings.auxiliary, auxBase + auxWidth - 3u + k);
    }
  }
  const bool separated = bindings.factorization == FACTORIZATION_SEPARATED;
  // The combined lobe takes both reflectances.
  const vec3 first = separated ? diffuse : (bindings.factorization == 2u ? vec3(1.0) : diffuse + specular);
  const uint featureBase = row * bindings.featureShape.c;
  const uint radianceBase = row * bindings.radianceShape.c;
#ifdef BACKWARD
  vec4 gradient;
  for (uint k = 0u; k < 4u; ++k) gradient[k] = loadHalf(bindings.radianceGradient, radianceBase + k);
  // With combined features and no weighting the reflectances are (1, 1, 1) twice.
  const vec3 firstWeight = bindings.outputTransform == TRANSFORM_WEIGHTED ? first : vec3(1.0);
  for (uint k = 0u; k < 3u; ++k) {
    const uint i = featureBase + k;
    storeHalf(bindings.featureGradient, i, loadHalf(bindings.featureGradient, i) + gradient[k] * firstWeight[k]);
  }
  storeHalf(bindings.featureGradient, featureBase + 3u, loadHalf(bindings.featureGradient, featureBase + 3u) + gradient.w);
  if (separated) {
    const vec3 secondWeight = bindings.outputTransform == TRANSFORM_WEIGHTED ? specular : vec3(1.0);
    for (uint k = 0u; k < 3u; ++k) {
      const uint i = featureBase + 4u + k;
      storeHalf(bindings.featureGradient, i, loadHalf(bindings.featureGradient, i) + gradient[k] * secondWeight[k]);
    }
  }
#else
  vec4 f;
  for (uint k = 0u; k < 4u; ++k) f[k] = loadHalf(bindings.features, featureBase + k);
  const bool weighted = bindings.outputTransform == TRANSFORM_WEIGHTED;
  vec3 rgb = f.rgb * (weighted ? first : vec3(1.0));
  if (separated) {
    vec3 second;
    for (uint k = 0u; k < 3u; ++k) second[k] = loadHalf(bindings.features, featureBase + 4u + k);
    rgb += second * (weighted ? specular : vec3(1.0));
  }
  for (uint k = 0u; k < 3u; ++k) storeHalf(bindings.radiance, radianceBase + k, rgb[k]);
  storeHalf(bindings.radiance, radianceBase + 3u, f.w);
#endif
}
