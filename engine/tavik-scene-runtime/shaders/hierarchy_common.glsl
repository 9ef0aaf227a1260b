// Column-major 4x4 matrices in raw buffers, 16 words each.
#ifndef HIERARCHY_COMMON_GLSL
#define HIERARCHY_COMMON_GLSL

mat4 loadMatrix(RawBuffer source, uint byteOffset) {
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = uintBitsToFloat(rawLoad(source, byteOffset + (c * 4u + r) * 4u));
  }
  return m;
}

mat4 loadMatrix(RwRawBuffer source, uint byteOffset) {
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = uintBitsToFloat(rawLoad(source, byteOffset + (c * 4u + r) * 4u));
  }
  return m;
}

void storeMatrix(RwRawBuffer target, uint byteOffset, mat4 m) {
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) rawStore(target, byteOffset + (c * 4u + r) * 4u, floatBitsToUint(m[c][r]));
  }
}

#endif
