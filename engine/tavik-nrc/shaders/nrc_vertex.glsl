// The records the path tracers write for the cache and the cache's kernels
// read, mirrored by tavik_nrc/nrc_vertex.hpp.
//   vertex (28 bytes): position xyz (floats); direction and normal, each two
//     16-bit signed normalised octahedral coordinates; diffuse rgb and
//     roughness, four unsigned normalised bytes; specular rgb and a zero byte.
//   training vertex info (16 bytes): radiance rgb and throughput rgb as six
//     halves; the index of the vertex before it on its path (0xffffffff at
//     the path's first vertex).
//   terminating info (4 bytes): the index of the path's last training vertex,
//     bit 31 set when a cache query ends the path (0xffffffff: no vertex).
#ifndef TAVIK_NRC_VERTEX_GLSL
#define TAVIK_NRC_VERTEX_GLSL

#define NRC_VERTEX_WORDS 7u
#define NRC_INFO_WORDS 4u
#define NRC_NO_VERTEX 0xffffffffu
#define NRC_ENDS_AT_QUERY 0x80000000u

struct NrcVertex {
  vec3 position;
  vec3 direction;
  vec3 normal;
  vec3 diffuse;
  float roughness;
  vec3 specular;
};

vec3 nrcOctahedralDecode(vec2 e) {
  vec3 v = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (v.z < 0.0) v.xy = (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0);
  return normalize(v);
}

NrcVertex nrcLoadVertex(RawBuffer vertices, uint index) {
  const uint base = index * NRC_VERTEX_WORDS * 4u;
  NrcVertex v;
  v.position = vec3(uintBitsToFloat(rawLoad(vertices, base)), uintBitsToFloat(rawLoad(vertices, base + 4u)),
                    uintBitsToFloat(rawLoad(vertices, base + 8u)));
  v.direction = nrcOctahedralDecode(unpackSnorm2x16(rawLoad(vertices, base + 12u)));
  v.normal = nrcOctahedralDecode(unpackSnorm2x16(rawLoad(vertices, base + 16u)));
  const vec4 diffuse = unpackUnorm4x8(rawLoad(vertices, base + 20u));
  v.diffuse = diffuse.rgb;
  v.roughness = diffuse.a;
  v.specular = unpackUnorm4x8(rawLoad(vertices, base + 24u)).rgb;
  return v;
}

// Which of a counted list's rows batch row `row` takes: the rows in turn for
// a range (code 0), a hashed draw among the counted rows for a random
// selection (code 2). The three training gathers agree for one random number.
uint nrcHash(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
uint nrcSelectedRow(uint row, uint code, uint random, uint start, uint available) {
  if (code != 2u) return start + row;
  return start + nrcHash(random ^ nrcHash(row + 0x9e3779b9u)) % max(available, 1u);
}

#endif  // TAVIK_NRC_VERTEX_GLSL
