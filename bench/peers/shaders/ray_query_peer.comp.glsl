#version 460
// The raw ray-query program: one ray query per ray of a grid. Mode 0 finds,
// per grid point over the view, the surface the camera sees (its point,
// lifted off the surface, and its normal facing the eye), which modes 1 to 3
// start from: 1 a shadow ray towards the sun that stops at the first hit
// (none from a surface facing away from the sun), 2 the mirror ray, 3 a
// cosine-distributed diffuse ray. Mode 4 starts from the points the host
// wrote (as mode 0 writes them, the normal unused) in a direction of the
// uniform sphere; mode 5 from the points the host wrote in the direction
// it wrote in place of the normal. Modes 2 to 5 find the closest hit. Points
// without a surface (w 0) trace nothing; every traced ray writes its hit
// distance, or -1 for a miss. Only shadow rays see cut-out levels as such:
// each candidate on one is tested at its hit point, from its triangle's
// corners, and blocks the ray
// (without bit 4 below none lets it pass); every other ray
// takes every triangle as opaque. Six variant bits add to or take from that
// work, for floors that match a part of the engine's: bit 0 traces shadow
// rays opaque (no candidate tested), bit 1 has every ray of modes 2 to 5 read
// its hit's surface as well (the triangle's corners through its indices, in
// world space) and write its normal after the grid's hit distances (four
// floats a grid point, zero for a miss), bit 2 has the rays of modes 2 to 5
// test the candidates on cut-out levels as shadow rays do, and bit 3 has
// every ray of modes 2 to 5 shade its hit as a mirror ray's hit is stored:
// the triangle's part (one word a triangle), the corners' packed vertex
// normals carried to world space and turned to the ray's side, their texture
// coordinates and the position's derivatives along them, the normal map
// sampled there (finest level, repeating) and the normal bent by it; it
// writes ten words a grid point after the hit distances: the origin from the
// eye and the distance, the part, the octahedral normal, the wrapped texture
// coordinates and a zero (zeros for a miss, the part all ones). Bit 4 has
// the candidates on cut-out levels tested as the engine tests them, in place
// of their corners: the candidate triangle's part picks its map, alpha
// factor and cutoff (a map that is white and a cutoff of 0 for a part that
// is not cut out), the map is read at its finest level at the texture
// coordinates the corners' first ones interpolate to, and the candidate
// blocks the ray where the map's alpha times the factor reaches the cutoff;
// through a clearer texel the ray goes on. Bit 5 has mode 0 see through the
// clear texels so, as the camera does.
#extension GL_EXT_ray_query : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(buffer_reference, std430, buffer_reference_align = 16) buffer Surfaces { vec4 v[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Results { float t[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Floats { float f[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Indices { uint i[]; };
// Per instance: its mesh's positions, indices, packed normals and texture
// coordinates, its level's part of each triangle, its level's cut-out test
// of each part, and its row-major 3×4 world transform.
struct Instance {
  uint64_t positions;
  uint64_t indices;
  uint64_t normals;
  uint64_t texCoords;
  uint64_t parts;
  uint64_t cutOuts;
  vec4 rows[3];
};
// A part's cut-out test: its map (into `cutOutMaps`), its alpha factor and cutoff.
struct CutOut {
  uint map;
  float alphaFactor;
  float alphaCutoff;
  uint unused;
};
layout(buffer_reference, std430, buffer_reference_align = 16) buffer CutOuts { CutOut c[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Instances { Instance i[]; };

layout(push_constant) uniform Constants {
  mat4 clipToWorld;
  vec3 eye;
  uint width;
  vec3 sun;
  uint height;
  uint64_t tlas;
  uint64_t surfaces;  // two vec4 a grid point: the lifted point (w 1 where the camera sees a surface), the normal
  uint64_t results;
  uint64_t instances;
  uint mode;
  uint seed;
  float maxT;
  uint variant;
} c;

const uint kOpaqueShadowRays = 1u;
const uint kReadHitSurface = 2u;
const uint kCutOutTests = 4u;
const uint kShadeHit = 8u;
const uint kTexturedCutOuts = 16u;
const uint kSeeThroughView = 32u;
const uint kCutOutMapSlots = 64u;

layout(set = 0, binding = 0) uniform sampler2D normalMap;
layout(set = 0, binding = 1) uniform sampler2D cutOutMaps[kCutOutMapSlots];

// A PCG step: a well-spread 32-bit value of `x`.
uint hash(uint x) {
  uint state = x * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

vec3 corner(Instance instance, uint index) {
  Floats p = Floats(instance.positions);
  vec4 local = vec4(p.f[index * 3u], p.f[index * 3u + 1u], p.f[index * 3u + 2u], 1.0);
  return vec3(dot(instance.rows[0], local), dot(instance.rows[1], local), dot(instance.rows[2], local));
}

// The world-space normal of triangle `primitive` of `instance`, unnormalised.
vec3 triangleNormal(Instance instance, uint primitive) {
  Indices indices = Indices(instance.indices);
  vec3 a = corner(instance, indices.i[primitive * 3u]);
  return cross(corner(instance, indices.i[primitive * 3u + 1u]) - a, corner(instance, indices.i[primitive * 3u + 2u]) - a);
}

vec3 packedNormal(Instance instance, uint vertex) {
  const int packed = int(Indices(instance.normals).i[vertex]);
  const vec3 v = vec3(bitfieldExtract(packed, 0, 10), bitfieldExtract(packed, 10, 10), bitfieldExtract(packed, 20, 10));
  return max(v / 511.0, vec3(-1.0));
}

vec2 texCoord(Instance instance, uint vertex) {
  Floats uv = Floats(instance.texCoords);
  return vec2(uv.f[vertex * 2u], uv.f[vertex * 2u + 1u]);
}

// Bit 4's test of candidate triangle `primitive` of `instance` at barycentrics `w`: whether it blocks the ray.
bool opaqueEnough(Instance instance, uint primitive, vec2 w) {
  const CutOut cutOut = CutOuts(instance.cutOuts).c[Indices(instance.parts).i[primitive]];
  Indices indices = Indices(instance.indices);
  const vec2 uv = texCoord(instance, indices.i[primitive * 3u]) * (1.0 - w.x - w.y) +
                  texCoord(instance, indices.i[primitive * 3u + 1u]) * w.x +
                  texCoord(instance, indices.i[primitive * 3u + 2u]) * w.y;
  return textureLod(cutOutMaps[nonuniformEXT(cutOut.map)], uv, 0.0).a * cutOut.alphaFactor >= cutOut.alphaCutoff;
}

vec2 octahedral(vec3 n) {
  n /= abs(n.x) + abs(n.y) + abs(n.z);
  vec2 folded = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
  return n.z >= 0.0 ? n.xy : folded;
}

// Bit 3's shading of a closest hit (or a miss) of `query`, written at grid point `ray`.
void shadeHit(rayQueryEXT query, bool hit, uint ray, vec3 origin, vec3 direction, float t) {
  uint part = 0xFFFFFFFFu;
  vec3 normal = vec3(0.0);
  vec2 uv = vec2(0.0);
  if (hit) {
    Instance instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)];
    const uint primitive = uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true));
    part = Indices(instance.parts).i[primitive];
    Indices indices = Indices(instance.indices);
    const uvec3 corners = uvec3(indices.i[primitive * 3u], indices.i[primitive * 3u + 1u], indices.i[primitive * 3u + 2u]);
    const vec2 w = rayQueryGetIntersectionBarycentricsEXT(query, true);
    const vec3 weights = vec3(1.0 - w.x - w.y, w);
    const mat3 linear = mat3(transpose(mat3x4(instance.rows[0], instance.rows[1], instance.rows[2])));
    const mat3 cofactor = mat3(cross(linear[1], linear[2]), cross(linear[2], linear[0]), cross(linear[0], linear[1]));
    const float handedness = dot(linear[0], cofactor[0]) < 0.0 ? -1.0 : 1.0;
    vec3 n = normalize(cofactor * (weights.x * packedNormal(instance, corners.x) +
                                   weights.y * packedNormal(instance, corners.y) +
                                   weights.z * packedNormal(instance, corners.z)) * handedness);
    Floats p = Floats(instance.positions);
    const vec3 p0 = vec3(p.f[corners.x * 3u], p.f[corners.x * 3u + 1u], p.f[corners.x * 3u + 2u]);
    const vec3 e1 = vec3(p.f[corners.y * 3u], p.f[corners.y * 3u + 1u], p.f[corners.y * 3u + 2u]) - p0;
    const vec3 e2 = vec3(p.f[corners.z * 3u], p.f[corners.z * 3u + 1u], p.f[corners.z * 3u + 2u]) - p0;
    vec3 face = cofactor * cross(e1, e2);
    if (dot(face, direction) > 0.0) face = -face;
    const float side = dot(n, face) < 0.0 ? -1.0 : 1.0;
    n *= side;
    const vec2 uv0 = texCoord(instance, corners.x), uv1 = texCoord(instance, corners.y), uv2 = texCoord(instance, corners.z);
    uv = weights.x * uv0 + weights.y * uv1 + weights.z * uv2;
    const vec2 d1 = uv1 - uv0, d2 = uv2 - uv0;
    const float sense = (d1.x * d2.y - d2.x * d1.y < 0.0 ? -1.0 : 1.0) * side;
    const vec3 dPdu = linear * (e1 * d2.y - e2 * d1.y) * sense;
    const vec3 dPdv = linear * (e2 * d1.x - e1 * d2.x) * sense;
    const vec3 tangentNormal = textureLod(normalMap, uv, 0.0).xyz * 2.0 - 1.0;
    const vec3 along = dPdu - n * dot(n, dPdu);
    normal = n;
    if (dot(along, along) > 1e-20) {
      const vec3 tangent = normalize(along);
      const vec3 bitangent = cross(n, tangent) * (dot(cross(n, tangent), dPdv) < 0.0 ? -1.0 : 1.0);
      const vec3 mapped = tangent * tangentNormal.x + bitangent * tangentNormal.y + n * tangentNormal.z;
      if (dot(mapped, mapped) > 1e-20) normal = normalize(mapped);
    }
  }
  Results results = Results(c.results);
  const uint at = c.width * c.height + ray * 10u;
  const vec3 fromEye = origin - c.eye;
  results.t[at] = fromEye.x;
  results.t[at + 1u] = fromEye.y;
  results.t[at + 2u] = fromEye.z;
  results.t[at + 3u] = t;
  results.t[at + 4u] = uintBitsToFloat(part);
  const vec2 oct = hit ? octahedral(normal) : vec2(0.0);
  results.t[at + 5u] = oct.x;
  results.t[at + 6u] = oct.y;
  results.t[at + 7u] = hit ? fract(uv.x) : 0.0;
  results.t[at + 8u] = hit ? fract(uv.y) : 0.0;
  results.t[at + 9u] = 0.0;
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, uvec2(c.width, c.height)))) return;
  uint ray = p.y * c.width + p.x;
  Surfaces surfaces = Surfaces(c.surfaces);
  rayQueryEXT query;
  if (c.mode == 0u) {
    vec2 uv = (vec2(p) + 0.5) / vec2(c.width, c.height);
    vec4 far = c.clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.5, 1.0);
    vec3 view = normalize(far.xyz / far.w - c.eye);
    const bool seeThrough = (c.variant & kSeeThroughView) != 0u;
    rayQueryInitializeEXT(query, accelerationStructureEXT(c.tlas), seeThrough ? gl_RayFlagsNoneEXT : gl_RayFlagsOpaqueEXT,
                          0xFF, c.eye, 0.0, view, 100000.0);
    while (rayQueryProceedEXT(query)) {
      if (rayQueryGetIntersectionTypeEXT(query, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
      Instance instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, false)];
      if (opaqueEnough(instance, uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, false)),
                       rayQueryGetIntersectionBarycentricsEXT(query, false))) {
        rayQueryConfirmIntersectionEXT(query);
      }
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT) {
      surfaces.v[ray * 2u] = vec4(0.0);
      return;
    }
    Instance instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)];
    vec3 n = normalize(triangleNormal(instance, uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true))));
    if (dot(n, view) > 0.0) n = -n;
    vec3 point = c.eye + view * rayQueryGetIntersectionTEXT(query, true) + n * 1e-3;
    surfaces.v[ray * 2u] = vec4(point, 1.0);
    surfaces.v[ray * 2u + 1u] = vec4(n, 0.0);
    return;
  }
  vec4 origin = surfaces.v[ray * 2u];
  if (origin.w == 0.0) return;
  vec3 n = surfaces.v[ray * 2u + 1u].xyz;
  vec3 direction;
  uint flags = (c.variant & kCutOutTests) != 0u ? gl_RayFlagsNoneEXT : gl_RayFlagsOpaqueEXT;
  if (c.mode == 1u) {
    // A surface facing away from the sun is in its own shadow: no ray.
    if (dot(n, c.sun) <= 0.0) return;
    direction = c.sun;
    flags = gl_RayFlagsTerminateOnFirstHitEXT | ((c.variant & kOpaqueShadowRays) != 0u ? gl_RayFlagsOpaqueEXT : 0u);
  } else if (c.mode == 2u) {
    direction = reflect(normalize(origin.xyz - c.eye), n);
  } else if (c.mode == 5u) {
    direction = n;
  } else if (c.mode == 4u) {
    uint h = hash(ray ^ hash(c.seed));
    float z = 1.0 - 2.0 * (float(h & 0xFFFFu) + 0.5) / 65536.0;
    float phi = 6.28318530718 * float(h >> 16) / 65536.0;
    float r = sqrt(max(0.0, 1.0 - z * z));
    direction = vec3(r * cos(phi), r * sin(phi), z);
  } else {
    uint h = hash(ray ^ hash(c.seed));
    float u1 = float(h & 0xFFFFu) / 65536.0;
    float u2 = float(h >> 16) / 65536.0;
    float r = sqrt(u1);
    float phi = 6.28318530718 * u2;
    vec3 t = normalize(abs(n.x) > 0.5 ? cross(n, vec3(0.0, 1.0, 0.0)) : cross(n, vec3(1.0, 0.0, 0.0)));
    vec3 b = cross(n, t);
    direction = normalize(t * (r * cos(phi)) + b * (r * sin(phi)) + n * sqrt(max(0.0, 1.0 - u1)));
  }
  rayQueryInitializeEXT(query, accelerationStructureEXT(c.tlas), flags, 0xFF, origin.xyz, 0.0, direction, c.maxT);
  while (rayQueryProceedEXT(query)) {
    if (rayQueryGetIntersectionTypeEXT(query, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
    Instance instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, false)];
    Indices indices = Indices(instance.indices);
    uint first = uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, false)) * 3u;
    vec2 w = rayQueryGetIntersectionBarycentricsEXT(query, false);
    if ((c.variant & kTexturedCutOuts) != 0u) {
      if (opaqueEnough(instance, first / 3u, w)) rayQueryConfirmIntersectionEXT(query);
      continue;
    }
    vec3 point = corner(instance, indices.i[first]) * (1.0 - w.x - w.y) + corner(instance, indices.i[first + 1u]) * w.x +
                 corner(instance, indices.i[first + 2u]) * w.y;
    if (!any(isnan(point))) rayQueryConfirmIntersectionEXT(query);
  }
  bool hit = rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT;
  Results results = Results(c.results);
  results.t[ray] = hit ? rayQueryGetIntersectionTEXT(query, true) : -1.0;
  if (c.mode != 1u && (c.variant & kShadeHit) != 0u) {
    shadeHit(query, hit, ray, origin.xyz, direction, hit ? rayQueryGetIntersectionTEXT(query, true) : -1.0);
    return;
  }
  if (c.mode == 1u || (c.variant & kReadHitSurface) == 0u) return;
  vec3 normal = vec3(0.0);
  if (hit) {
    Instance instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)];
    normal = normalize(triangleNormal(instance, uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true))));
  }
  uint at = c.width * c.height + ray * 4u;
  results.t[at] = normal.x;
  results.t[at + 1u] = normal.y;
  results.t[at + 2u] = normal.z;
  results.t[at + 3u] = 0.0;
}
