// What the manipulators' vertex shaders share: reading records from raw
// buffers and widening a segment into a quad of constant screen width.
#ifndef MANIPULATORS_COMMON_GLSL
#define MANIPULATORS_COMMON_GLSL

vec3 loadVec3(RawBuffer source, uint byteOffset) {
  return vec3(uintBitsToFloat(rawLoad(source, byteOffset)), uintBitsToFloat(rawLoad(source, byteOffset + 4u)),
              uintBitsToFloat(rawLoad(source, byteOffset + 8u)));
}

vec4 loadVec4(RawBuffer source, uint byteOffset) {
  return vec4(loadVec3(source, byteOffset), uintBitsToFloat(rawLoad(source, byteOffset + 12u)));
}

// Corner `corner` (0-5, two triangles) of the quad around the segment a-b.
// The offset is added in clip space without the w factor, so a width that
// grows with the distance to the camera (as the renderer's does) keeps a
// constant size on screen.
vec4 widenedSegment(mat4 mvp, vec3 a, vec3 b, uint corner, float width) {
  vec4 clipA = mvp * vec4(a, 1.0);
  vec4 clipB = mvp * vec4(b, 1.0);
  vec2 direction = clipB.xy / clipB.w - clipA.xy / clipA.w;
  float len = length(direction);
  vec2 side = len > 1e-12 ? vec2(-direction.y, direction.x) / len : vec2(0.0, 1.0);
  // (end, side) of the six corners: (a,-) (b,-) (b,+) (a,-) (b,+) (a,+).
  bool atEnd = corner == 1u || corner == 2u || corner == 4u;
  float sideSign = (corner == 2u || corner == 4u || corner == 5u) ? 1.0 : -1.0;
  vec4 position = atEnd ? clipB : clipA;
  return position + vec4(side * sideSign * width * 0.5, 0.0, 0.0);
}

#endif
