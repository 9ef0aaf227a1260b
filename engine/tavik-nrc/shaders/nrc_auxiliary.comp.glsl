#version 460
// The auxiliary input of the queried or gathered vertices, one thread per
// channel. Raw (16): octahedral direction and normal in [0, 1], roughness;
// Cartesian (16): direction and normal xyz, roughness; one-blob (32): four
// bins each for the four octahedral coordinates and the roughness. The last
// six channels are the diffuse and specular reflectances in every encoding.
#include "nn.glsl"
#include "nrc_vertex.glsl"

struct Bindings {
  uint zero;
  uint rows;
  uint channels;
  uint random;
  uint selection;
  uint encoding;
  uint start;
  uint total;
  RawBuffer vertices;
  RawBuffer counter;
  RwRawBuffer auxiliary;
};
TAVIK_DECLARE_BINDINGS()

vec2 octahedral(vec3 v) {
  vec2 e = v.xy / max(abs(v.x) + abs(v.y) + abs(v.z), 1e-20);
  if (v.z < 0.0) e = (1.0 - abs(e.yx)) * vec2(e.x >= 0.0 ? 1.0 : -1.0, e.y >= 0.0 ? 1.0 : -1.0);
  return e * 0.5 + 0.5;
}

float oneBlob(float value, uint bin) {
  const float centre = (float(bin) + 0.5) / 4.0;
  const float d = (value - centre) * 4.0;
  return exp(-0.5 * d * d);
}

layout(local_size_x = 1024) in;
void main() {
  Bindings bindings = loadBindings();
  const uint index = elementWiseGroup() * 1024u + gl_LocalInvocationID.x;
  if (index >= bindings.rows * bindings.channels) return;
  const uint row = index / bindings.channels, channel = index % bindings.channels;
  const uint available = min(rawLoad(bindings.counter, 0u), bindings.total);
  const uint source = nrcSelectedRow(row, bindings.selection, bindings.random, bindings.start, available);
  const NrcVertex v = nrcLoadVertex(bindings.vertices, source);
  const uint fromEnd = bindings.channels - channel;
  float value = 0.0;
  if (fromEnd <= 6u) {
    value = fromEnd > 3u ? v.diffuse[3u - (fromEnd - 3u)] : v.specular[3u - fromEnd];
  } else if (bindings.encoding == 0u) {
    const vec4 coordinates = vec4(octahedral(v.direction), octahedral(v.normal));
    if (channel < 16u) value = oneBlob(coordinates[channel / 4u], channel % 4u);
    else if (channel < 20u) value = oneBlob(v.roughness, channel - 16u);
  } else if (bindings.encoding == 1u) {
    const vec4 coordinates = vec4(octahedral(v.direction), octahedral(v.normal));
    if (channel < 4u) value = coordinates[channel];
    else if (channel == 4u) value = v.roughness;
  } else {
    if (channel < 3u) value = v.direction[channel];
    else if (channel < 6u) value = v.normal[channel - 3u];
    else if (channel == 6u) value = v.roughness;
  }
  storeHalf(bindings.auxiliary, index, value);
}
