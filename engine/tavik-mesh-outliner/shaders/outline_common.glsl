// The jump-flooding state: per pixel the nearest selected pixel found so far,
// as its centre in 0..1 texture coordinates, or (-1, -1) while none is known.
// Seeds are rounded back to whole pixels, so 16-bit storage loses nothing.

const vec2 kNoSeed = vec2(-1.0);

bool hasSeed(vec2 seed) { return seed.x >= 0.0; }

vec2 seedOfPixel(ivec2 pixel, uvec2 size) { return (vec2(pixel) + 0.5) / vec2(size); }

ivec2 pixelOfSeed(vec2 seed, uvec2 size) { return ivec2(round(seed * vec2(size) - 0.5)); }

// Squared distance in pixels, exact in integers.
uint distanceSquared(ivec2 a, ivec2 b) {
  const ivec2 d = a - b;
  return uint(d.x * d.x + d.y * d.y);
}
