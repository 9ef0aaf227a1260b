// Samples one animation channel per thread at the sample time into the
// sample's channel output of the channel's target, and keeps the key it
// stopped at as the start of the next search (reset, push word 1: search from
// the first key). Times before the first key take the first key, after the
// last key the last. The including kernel says where the time comes from.
#ifndef TAVIK_ANIMATION_CHANNEL_SAMPLING_GLSL
#define TAVIK_ANIMATION_CHANNEL_SAMPLING_GLSL

#include "animation_common.glsl"

float sampleTime();

struct Bindings {
  RawBuffer channels;      // 36 bytes: key count, time offset, data offset, data count, a, b, interpolation, type, target
  RawBuffer data;          // key values
  RawBuffer timePoints;    // key times
  RawBuffer constants;     // channel count, shader constant
  RawBuffer channelFlags;  // written mask per target
  RwRawBuffer interpolators;
  RwRawBuffer channelOutput;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

// Value `part` (0 to 2) of key `key`: cubic keys hold in-tangent, value and out-tangent
// of `width` floats each, other keys one value.
vec4 keyValue(RawBuffer data, uint first, uint perKey, uint width, uint key, uint part) {
  uint base = (first + key * perKey + part * width) * 4u;
  vec4 v = vec4(0.0);
  for (uint i = 0u; i < min(width, 4u); ++i) v[i] = loadFloat(data, base + i * 4u);
  return v;
}

void main() {
  Bindings bindings = loadBindings();
  uint channel = gl_GlobalInvocationID.x;
  uint channelCount = rawLoad(bindings.constants, 0u);
  if (channel >= channelCount) return;
  float time = sampleTime();
  bool reset = userData1 != 0u;

  uint at = channel * 36u;
  uint keyCount = rawLoad(bindings.channels, at);
  uint timeOffset = rawLoad(bindings.channels, at + 4u);
  uint dataOffset = rawLoad(bindings.channels, at + 8u);
  uint dataCount = rawLoad(bindings.channels, at + 12u);
  uint interpolation = rawLoad(bindings.channels, at + 24u);
  uint outputType = rawLoad(bindings.channels, at + 28u);
  uint target = rawLoad(bindings.channels, at + 32u);
  if (keyCount == 0u || outputType > kOutputScale) return;
  uint perKey = dataCount / keyCount;
  bool cubic = interpolation == kInterpolationCubic;
  uint part = cubic ? 1u : 0u;  // the value between the tangents
  uint width = cubic ? perKey / 3u : perKey;

  uint hintAt = (target * kInterpolatorsPerChannel + outputType) * kInterpolatorSize;
  uint key = reset ? 0u : rawLoad(bindings.interpolators, hintAt + 4u);
  if (key >= keyCount || loadFloat(bindings.timePoints, (timeOffset + key) * 4u) > time) key = 0u;
  while (key + 1u < keyCount && loadFloat(bindings.timePoints, (timeOffset + key + 1u) * 4u) <= time) ++key;
  storeFloat(bindings.interpolators, hintAt, loadFloat(bindings.timePoints, (timeOffset + key) * 4u));
  rawStore(bindings.interpolators, hintAt + 4u, key);

  vec4 value = keyValue(bindings.data, dataOffset, perKey, width, key, part);
  float t0 = loadFloat(bindings.timePoints, (timeOffset + key) * 4u);
  if (key + 1u < keyCount && time > t0 && interpolation != kInterpolationStep) {
    float t1 = loadFloat(bindings.timePoints, (timeOffset + key + 1u) * 4u);
    float dt = t1 - t0;
    float s = dt > 0.0 ? clamp((time - t0) / dt, 0.0, 1.0) : 0.0;
    vec4 next = keyValue(bindings.data, dataOffset, perKey, width, key + 1u, part);
    if (outputType == kOutputRotation && dot(value, next) < 0.0) next = -next;
    if (cubic) {
      vec4 outTangent = keyValue(bindings.data, dataOffset, perKey, width, key, 2u);
      vec4 inTangent = keyValue(bindings.data, dataOffset, perKey, width, key + 1u, 0u);
      float s2 = s * s, s3 = s2 * s;
      value = (2.0 * s3 - 3.0 * s2 + 1.0) * value + (s3 - 2.0 * s2 + s) * dt * outTangent +
              (-2.0 * s3 + 3.0 * s2) * next + (s3 - s2) * dt * inTangent;
    } else {
      value = mix(value, next, s);
    }
  }
  if (width < 3u) return;

  uint out0 = target * kChannelOutputSize;
  if (outputType == kOutputRotation) {
    storeVec4(bindings.channelOutput, out0 + kChannelOutputRotation, normalize(value));
  } else if (outputType == kOutputTranslation) {
    storeVec3(bindings.channelOutput, out0 + kChannelOutputTranslation, value.xyz);
  } else {
    storeVec3(bindings.channelOutput, out0 + kChannelOutputScale, value.xyz);
  }
  // Every channel of the target stores the same mask.
  rawStore(bindings.channelOutput, out0 + kChannelOutputWritten, rawLoad(bindings.channelFlags, target * 4u));
}

#endif
