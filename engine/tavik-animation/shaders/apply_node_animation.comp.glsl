#version 460
// A node driven by an animation sample: its local transform becomes the
// sampled channel, components no channel wrote taken from the identity.
#include "node_pass_common.glsl"

mat4 nodeTransform(Bindings bindings, uint at) {
  uint channel = rawLoad(bindings.records, at + kNodeAnimationChannel);
  RawBuffer outputs = RawBuffer(rawLoad(bindings.records, at + kNodeAnimationChannelOutput));
  return composeChannelOutput(outputs, channel, mat4(1.0));
}
