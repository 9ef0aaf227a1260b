// Shared access of the network kernels: tensors are arrays of 16-bit floats
// seen through the same storage-buffer descriptors as the raw buffers; values
// are widened to 32-bit floats on load and rounded to halves on store.
#ifndef TAVIK_NN_GLSL
#define TAVIK_NN_GLSL

#extension GL_EXT_shader_16bit_storage : require

#include "bindless.glsl"

layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) readonly buffer TavikHalfBuffer {
  float16_t values[];
} tavik_halfBuffers[];
layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) buffer TavikRwHalfBuffer {
  float16_t values[];
} tavik_rwHalfBuffers[];

// The shape record of a bound tensor: n, h, w, c, layout (0 NHWC, 1 NCHW).
struct TensorShape {
  uint n;
  uint h;
  uint w;
  uint c;
  uint memoryLayout;
};

float loadHalf(RawBuffer tensor, uint index) {
  return float(tavik_halfBuffers[nonuniformEXT(handleIndex(tensor.handle))].values[index]);
}
float loadHalf(RwRawBuffer tensor, uint index) {
  return float(tavik_rwHalfBuffers[nonuniformEXT(handleIndex(tensor.handle))].values[index]);
}
void storeHalf(RwRawBuffer tensor, uint index, float value) {
  tavik_rwHalfBuffers[nonuniformEXT(handleIndex(tensor.handle))].values[index] = float16_t(value);
}
float loadFloat(RawBuffer constants, uint byteOffset) { return uintBitsToFloat(rawLoad(constants, byteOffset)); }

// The linear index of a thread of an element-wise dispatch, whose groups fold
// into rows of 1024 beyond 65536 groups.
uint elementWiseGroup() { return gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x; }

#endif  // TAVIK_NN_GLSL
