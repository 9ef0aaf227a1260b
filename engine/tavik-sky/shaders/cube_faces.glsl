// Cube faces in the Vulkan order (+x, -x, +y, -y, +z, -z) and the
// equirectangular mapping of the HDRI: u is the azimuth clockwise from north
// (-z) over 2π, v the angle from straight up over π.
#ifndef TAVIK_SKY_CUBE_FACES_GLSL
#define TAVIK_SKY_CUBE_FACES_GLSL

vec3 cubeDirection(uint face, vec2 st) {
  float s = st.x * 2.0 - 1.0;
  float t = st.y * 2.0 - 1.0;
  vec3 d;
  if (face == 0u) d = vec3(1.0, -t, -s);
  else if (face == 1u) d = vec3(-1.0, -t, s);
  else if (face == 2u) d = vec3(s, 1.0, t);
  else if (face == 3u) d = vec3(s, -1.0, -t);
  else if (face == 4u) d = vec3(s, -t, 1.0);
  else d = vec3(-s, -t, -1.0);
  return normalize(d);
}

vec2 equirectUv(vec3 d) {
  const float pi = 3.14159265358979;
  float azimuth = atan(d.x, -d.z);
  if (azimuth < 0.0) azimuth += 2.0 * pi;
  return vec2(azimuth / (2.0 * pi), acos(clamp(d.y, -1.0, 1.0)) / pi);
}

// The sun-disk key's direction grid: 512 × 512 per face whatever the cubemap's size.
#define SUN_GRID 512u

#endif
