// The union of 64 boxes across a group of 64 threads: every thread passes
// its box (the empty box, +inf minimum and -inf maximum, where it has none);
// afterwards boxMin[0] and boxMax[0] hold the union. Every thread of the
// group must call it.
#ifndef TAVIK_ANIMATION_BOX_REDUCTION_GLSL
#define TAVIK_ANIMATION_BOX_REDUCTION_GLSL

shared vec3 boxMin[64];
shared vec3 boxMax[64];

#define kEmptyBoxMin vec3(uintBitsToFloat(0x7F800000u))

void reduceBoxes(uint lane, vec3 lower, vec3 upper) {
  boxMin[lane] = lower;
  boxMax[lane] = upper;
  barrier();
  for (uint stride = 32u; stride > 0u; stride >>= 1) {
    if (lane < stride) {
      boxMin[lane] = min(boxMin[lane], boxMin[lane + stride]);
      boxMax[lane] = max(boxMax[lane], boxMax[lane + stride]);
    }
    barrier();
  }
}

#endif
