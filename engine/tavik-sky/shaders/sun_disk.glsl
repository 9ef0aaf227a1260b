// The sun's disk as the sky's cubemap holds it. A ray whose hit takes the sun
// by a shadow ray of its own (or whose origin the direct lighting already lit
// by the sun) leaves the disk out of the sky it brings back when it escapes:
// else the sun counts twice, and the disk's texels, bright up to the
// cubemap's clamp, turn the rare ray that escapes through them into a speck
// that the reuse spreads.
#ifndef TAVIK_SKY_SUN_DISK_GLSL
#define TAVIK_SKY_SUN_DISK_GLSL

// Whether the unit `direction` falls in the sun's disk of the disk record
// `disk` (angular radius in word 0, direction in words 1-3, radiance in words
// 4-6). The test is wider than the record's disk: twice its radius, for an
// image's disc softer than the record says, and two texels of a cubemap
// `faceSize` texels a side (a face's texel spans at most 2 / faceSize radians,
// at the face's centre), over which linear filtering spreads the disc's edge,
// at most 0.05 radians. False without a lit sun.
bool inSunDisk(RawBuffer disk, vec3 direction, uint faceSize) {
  if (!handleIsValid(disk.handle)) return false;
  const vec3 radiance = uintBitsToFloat(uvec3(rawLoad(disk, 16u), rawLoad(disk, 20u), rawLoad(disk, 24u)));
  const vec3 towards = uintBitsToFloat(uvec3(rawLoad(disk, 4u), rawLoad(disk, 8u), rawLoad(disk, 12u)));
  // Also false for a NaN radiance or direction.
  if (!(max(radiance.r, max(radiance.g, radiance.b)) > 0.0) || !(dot(towards, towards) > 0.0)) return false;
  const float radius = 2.0 * uintBitsToFloat(rawLoad(disk, 0u)) + min(4.0 / float(max(faceSize, 1u)), 0.05);
  return dot(direction, normalize(towards)) > cos(min(radius, 3.14159265));
}

#endif  // TAVIK_SKY_SUN_DISK_GLSL
