// The atmosphere as the constants buffer holds it (kilometres, per kilometre),
// its density profiles, and the parameterisations of the look-up tables.
#ifndef TAVIK_SKY_ATMOSPHERE_GLSL
#define TAVIK_SKY_ATMOSPHERE_GLSL

#define SKY_PI 3.14159265358979

struct Atmosphere {
  float planetRadius;
  float thickness;
  float cameraHeight;
  float miePhaseG;
  vec3 rayleighScattering;
  float rayleighScaleHeight;
  vec3 mieScattering;
  vec3 mieAbsorption;
  vec3 mieExtinction;
  float mieScaleHeight;
  vec3 ozoneAbsorption;
  float ozonePeak;
  float ozoneHalfWidth;
  vec3 groundAlbedo;
  float constant32;
  uint skyViewWidth;
  uint skyViewHeight;
  uint zero0;
  uint zero1;
};

float wordAsFloat(RawBuffer b, uint word) { return uintBitsToFloat(rawLoad(b, word * 4u)); }
vec3 wordsAsVec3(RawBuffer b, uint word) {
  return vec3(wordAsFloat(b, word), wordAsFloat(b, word + 1u), wordAsFloat(b, word + 2u));
}

Atmosphere loadAtmosphere(RawBuffer b) {
  Atmosphere a;
  a.planetRadius = wordAsFloat(b, 0u);
  a.thickness = wordAsFloat(b, 1u);
  a.cameraHeight = wordAsFloat(b, 2u);
  a.miePhaseG = wordAsFloat(b, 3u);
  a.rayleighScattering = wordsAsVec3(b, 4u);
  a.rayleighScaleHeight = wordAsFloat(b, 7u);
  a.mieScattering = wordsAsVec3(b, 8u);
  a.mieAbsorption = wordsAsVec3(b, 11u);
  a.mieExtinction = wordsAsVec3(b, 14u);
  a.mieScaleHeight = wordAsFloat(b, 17u);
  a.ozoneAbsorption = wordsAsVec3(b, 18u);
  a.ozonePeak = wordAsFloat(b, 21u);
  a.ozoneHalfWidth = wordAsFloat(b, 22u);
  a.groundAlbedo = wordsAsVec3(b, 23u);
  a.constant32 = wordAsFloat(b, 26u);
  a.skyViewWidth = rawLoad(b, 27u * 4u);
  a.skyViewHeight = rawLoad(b, 28u * 4u);
  return a;
}

float topRadius(Atmosphere a) { return a.planetRadius + a.thickness; }

struct Medium {
  vec3 scatteringRayleigh;
  vec3 scatteringMie;
  vec3 extinction;
};

// The medium at `height` kilometres above the ground.
Medium mediumAt(Atmosphere a, float height) {
  float h = max(height, 0.0);
  float rayleigh = exp(-h / a.rayleighScaleHeight);
  float mie = exp(-h / a.mieScaleHeight);
  float ozone = max(0.0, 1.0 - abs(h - a.ozonePeak) / a.ozoneHalfWidth);
  Medium m;
  m.scatteringRayleigh = a.rayleighScattering * rayleigh;
  m.scatteringMie = a.mieScattering * mie;
  m.extinction = m.scatteringRayleigh + a.mieExtinction * mie + a.ozoneAbsorption * ozone;
  return m;
}

// Distance along `dir` from `origin` to the sphere of `radius` about the
// planet's centre (the nearest hit in front), or -1.
float raySphere(vec3 origin, vec3 dir, float radius) {
  float b = dot(origin, dir);
  float c = dot(origin, origin) - radius * radius;
  float disc = b * b - c;
  if (disc < 0.0) return -1.0;
  float s = sqrt(disc);
  float near = -b - s;
  float far = -b + s;
  if (near >= 0.0) return near;
  return far >= 0.0 ? far : -1.0;
}

// Transmittance table: u is the cosine of the view zenith in [-1, 1], v the
// height in [0, thickness]; texel centres sample (i + 0.5) / size.
vec2 transmittanceUv(Atmosphere a, float height, float cosZenith) {
  return vec2(clamp(cosZenith * 0.5 + 0.5, 0.0, 1.0), clamp(height / a.thickness, 0.0, 1.0));
}
void transmittanceParameters(Atmosphere a, vec2 uv, out float height, out float cosZenith) {
  cosZenith = uv.x * 2.0 - 1.0;
  height = uv.y * a.thickness;
}

// Transmittance from a point at `height` along `cosZenith` to the top of the
// atmosphere, or to the ground where the ray meets it.
vec3 integrateTransmittance(Atmosphere a, float height, float cosZenith, uint steps) {
  vec3 origin = vec3(0.0, a.planetRadius + height, 0.0);
  vec3 dir = vec3(sqrt(max(0.0, 1.0 - cosZenith * cosZenith)), cosZenith, 0.0);
  float toTop = raySphere(origin, dir, topRadius(a));
  float toGround = raySphere(origin, dir, a.planetRadius);
  float pathLength = toGround > 0.0 ? toGround : max(toTop, 0.0);
  vec3 depth = vec3(0.0);
  float dt = pathLength / float(steps);
  for (uint i = 0u; i < steps; ++i) {
    vec3 p = origin + dir * ((float(i) + 0.5) * dt);
    depth += mediumAt(a, length(p) - a.planetRadius).extinction * dt;
  }
  return exp(-depth);
}

vec3 sampleTransmittance(Atmosphere a, Texture lut, float height, float cosZenith) {
  return textureSampleLevel(lut, 3u, transmittanceUv(a, height, cosZenith), 0.0).rgb;
}

float rayleighPhase(float cosTheta) { return 3.0 / (16.0 * SKY_PI) * (1.0 + cosTheta * cosTheta); }
float miePhase(float g, float cosTheta) {
  float k = 3.0 / (8.0 * SKY_PI) * (1.0 - g * g) / (2.0 + g * g);
  return k * (1.0 + cosTheta * cosTheta) / pow(max(1.0 + g * g - 2.0 * g * cosTheta, 1e-4), 1.5);
}

vec3 sampleMultiScattering(Atmosphere a, Texture lut, float height, float cosSunZenith) {
  vec2 uv = vec2(clamp(cosSunZenith * 0.5 + 0.5, 0.0, 1.0), clamp(height / a.thickness, 0.0, 1.0));
  return textureSampleLevel(lut, 3u, uv, 0.0).rgb;
}

// Single scattering towards the viewer along `dir` from `origin` over
// `distance` kilometres, with the multiple-scattering table's share; the
// result is (in-scattered radiance per unit sun, transmittance).
void integrateScattering(Atmosphere a, Texture transmittance, Texture multiScatter, vec3 origin, vec3 dir,
                         float distance, vec3 sunDir, uint steps, out vec3 radiance, out vec3 throughput) {
  float cosTheta = dot(dir, sunDir);
  float phaseR = rayleighPhase(cosTheta);
  float phaseM = miePhase(a.miePhaseG, cosTheta);
  radiance = vec3(0.0);
  throughput = vec3(1.0);
  float dt = distance / float(steps);
  for (uint i = 0u; i < steps; ++i) {
    vec3 p = origin + dir * ((float(i) + 0.5) * dt);
    float r = length(p);
    float height = r - a.planetRadius;
    vec3 up = p / r;
    float cosSun = dot(up, sunDir);
    Medium m = mediumAt(a, height);
    vec3 sunTransmittance = sampleTransmittance(a, transmittance, height, cosSun);
    // The planet shadows points whose sun ray meets the ground.
    float shadow = raySphere(p, sunDir, a.planetRadius) > 0.0 ? 0.0 : 1.0;
    vec3 scattering = m.scatteringRayleigh * phaseR + m.scatteringMie * phaseM;
    vec3 ms = sampleMultiScattering(a, multiScatter, height, cosSun) * (m.scatteringRayleigh + m.scatteringMie);
    vec3 source = sunTransmittance * shadow * scattering + ms;
    vec3 stepTransmittance = exp(-m.extinction * dt);
    // Energy-conserving integration of the source over the step.
    vec3 integral = (source - source * stepTransmittance) / max(m.extinction, vec3(1e-7));
    radiance += throughput * integral;
    throughput *= stepTransmittance;
  }
}

#endif
