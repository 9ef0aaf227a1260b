// The instance mask bits of the ray-traced worlds and the cull masks rays
// trace with. An instance carries the one bit of its category; a ray meets
// the instances whose bit its cull mask holds.
#ifndef RAY_MASKS_GLSL
#define RAY_MASKS_GLSL

// Water's bit (category 3): the lake's surface, in either world.
const uint kWaterInstanceMask = 0x08u;

// Rays that ask whether the sun or a light reaches a point meet every
// category but water's: the ground under the water is lit through its
// surface. Rays that look for what a point sees still meet the water.
const uint kSunVisibilityCullMask = 0xFFu & ~kWaterInstanceMask;

#endif  // RAY_MASKS_GLSL
