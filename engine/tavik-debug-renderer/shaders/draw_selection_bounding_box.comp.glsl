#version 460
// One thread writes the 12 edges of a node's local box, placed by the node's
// world transform, as debug lines (36 bytes each: start, end, colour). Corner
// i takes the maximum on x, y and z where bits 0, 1 and 2 of i are set; edge
// k joins corners differing in one bit, in order of the lower corner, then the
// bit. An empty box (minimum above maximum) collapses onto the node's origin.
#include "bindless.glsl"

struct Bindings {
  RawBuffer worldTransforms;  // column-major 4×4 per node slot, 64 bytes
  RawBuffer nodeBoxes;        // minimum x, y, z, maximum x, y, z per node slot
  RwRawBuffer lines;
  uint nodeSlot;
  float colour[3];
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;

vec3 loadVec3(RawBuffer source, uint byteOffset) {
  return vec3(uintBitsToFloat(rawLoad(source, byteOffset)), uintBitsToFloat(rawLoad(source, byteOffset + 4u)),
              uintBitsToFloat(rawLoad(source, byteOffset + 8u)));
}

void storeVec3(RwRawBuffer target, uint byteOffset, vec3 value) {
  rawStore(target, byteOffset, floatBitsToUint(value.x));
  rawStore(target, byteOffset + 4u, floatBitsToUint(value.y));
  rawStore(target, byteOffset + 8u, floatBitsToUint(value.z));
}

void main() {
  Bindings b = loadBindings();
  mat4 world;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) world[c][r] = uintBitsToFloat(rawLoad(b.worldTransforms, b.nodeSlot * 64u + (c * 4u + r) * 4u));
  }
  vec3 lower = loadVec3(b.nodeBoxes, b.nodeSlot * 24u);
  vec3 upper = loadVec3(b.nodeBoxes, b.nodeSlot * 24u + 12u);
  if (any(greaterThan(lower, upper))) {
    lower = vec3(0.0);
    upper = vec3(0.0);
  }
  vec3 corners[8];
  for (uint i = 0u; i < 8u; ++i) {
    vec3 local = vec3((i & 1u) != 0u ? upper.x : lower.x, (i & 2u) != 0u ? upper.y : lower.y,
                      (i & 4u) != 0u ? upper.z : lower.z);
    vec4 placed = world * vec4(local, 1.0);
    corners[i] = placed.xyz / placed.w;
  }
  vec3 colour = vec3(b.colour[0], b.colour[1], b.colour[2]);
  uint line = 0u;
  for (uint i = 0u; i < 8u; ++i) {
    for (uint bit = 1u; bit <= 4u; bit <<= 1u) {
      if ((i & bit) != 0u) continue;
      storeVec3(b.lines, line * 36u, corners[i]);
      storeVec3(b.lines, line * 36u + 12u, corners[i | bit]);
      storeVec3(b.lines, line * 36u + 24u, colour);
      ++line;
    }
  }
}
