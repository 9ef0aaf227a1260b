#version 460
// The least the path tracers' rays can cost, traced as theirs are: per
// pixel, a camera ray through a point of the pixel drawn anew each frame,
// then at each of `bounces` nearest hits a ray towards a point drawn on an
// emissive triangle (when the hit's face, turned to the ray, faces it), which
// takes its nearest hit up to a little past the point with the sun-visibility
// mask, and a cosine-distributed ray about the face that continues the path.
// A path ends where it leaves the scene or meets an emitter (which reflects
// nothing). The hit's face normal is read from a table of the scene's
// triangles (the emitters' after the rest); nothing else of the hit is. The
// path rays each pixel traced are stored in the lowest byte of its word, its
// light rays in the next, and in the third those of them that met an emitter.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "ray_masks.glsl"

struct Bindings {
  mat4 clipToWorld;
  float eye[3];
  uint width;
  uint height;
  uint frame;
  uint bounces;
  uint firstEmitter;  // the emitters' first triangle, their mesh part's first
  uint emitters;
  Tlas tlas;
  RawBuffer faces;  // per triangle its face normal (3 floats), then per emitter its corner and two edges (9 floats)
  RwRawBuffer rays;
};
TAVIK_DECLARE_BINDINGS()

const float kSurfaceOffset = 1.0e-3;
const float kRayMaxDistance = 1.0e30;

uint hashed(uvec3 v) {
  uint s = v.x * 747796405u + v.y * 2891336453u + v.z * 277803737u;
  uint w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
  return (w >> 22u) ^ w;
}
float random(uint pixel, uint frame, uint dimension) {
  return float(hashed(uvec3(pixel, frame, dimension)) >> 8u) * (1.0 / 16777216.0);
}
vec3 loadFloats3(RawBuffer words, uint at) {
  return vec3(uintBitsToFloat(rawLoad(words, at)), uintBitsToFloat(rawLoad(words, at + 4u)),
              uintBitsToFloat(rawLoad(words, at + 8u)));
}

struct Hit {
  bool hit;
  float t;
  uint triangle;
};
Hit nearest(Tlas tlas, vec3 origin, vec3 direction, float tMax, uint mask, uint firstEmitter) {
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(tlas), gl_RayFlagsOpaqueEXT, mask, origin, 0.0, direction, tMax);
  while (rayQueryProceedEXT(query)) {
  }
  Hit h;
  h.hit = rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT;
  h.t = h.hit ? rayQueryGetIntersectionTEXT(query, true) : -1.0;
  h.triangle = h.hit ? uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true)) +
                           (rayQueryGetIntersectionGeometryIndexEXT(query, true) > 0 ? firstEmitter : 0u)
                     : 0u;
  return h;
}

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint pixel = gl_GlobalInvocationID.x;
  if (pixel >= b.width * b.height) return;
  const vec2 uv = (vec2(pixel % b.width, pixel / b.width) + vec2(random(pixel, b.frame, 0u), random(pixel, b.frame, 1u))) /
                  vec2(b.width, b.height);
  const vec4 far = b.clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
  vec3 origin = vec3(b.eye[0], b.eye[1], b.eye[2]);
  vec3 direction = normalize(far.xyz - origin * far.w);
  uint traced = 0u;
  uint lights = 0u;
  for (uint bounce = 0u; bounce < b.bounces; ++bounce) {
    const Hit h = nearest(b.tlas, origin, direction, kRayMaxDistance, 0xFFu, b.firstEmitter);
    ++traced;
    if (!h.hit || h.triangle >= b.firstEmitter) break;
    vec3 normal = loadFloats3(b.faces, h.triangle * 12u);
    if (dot(normal, direction) > 0.0) normal = -normal;
    const vec3 surface = origin + direction * h.t + normal * kSurfaceOffset;
    const uint dimension = 2u + 6u * bounce;
    // A point on an emitter, drawn uniformly over their (equal) areas.
    const uint light = min(uint(random(pixel, b.frame, dimension) * float(b.emitters)), b.emitters - 1u);
    const uint at = (b.firstEmitter + b.emitters) * 12u + light * 36u;
    const float su = sqrt(random(pixel, b.frame, dimension + 1u));
    const float v = random(pixel, b.frame, dimension + 2u);
    const vec3 point = loadFloats3(b.faces, at) + loadFloats3(b.faces, at + 12u) * (su * (1.0 - v)) +
                       loadFloats3(b.faces, at + 24u) * (su * v);
    const vec3 toLight = point - surface;
    const float distance = length(toLight);
    if (distance > 0.0 && dot(normal, toLight) > 0.0) {
      const Hit seen = nearest(b.tlas, surface, toLight / distance, distance * 1.1 + kSurfaceOffset,
                               kSunVisibilityCullMask, b.firstEmitter);
      lights += 1u << 8u;
      if (seen.hit && seen.triangle >= b.firstEmitter) lights += 1u << 16u;
    }
    const float u0 = random(pixel, b.frame, dimension + 3u);
    const float phi = 2.0 * 3.14159265 * random(pixel, b.frame, dimension + 4u);
    const vec3 tangent = normalize(abs(normal.x) > 0.5 ? cross(normal, vec3(0.0, 1.0, 0.0)) : cross(normal, vec3(1.0, 0.0, 0.0)));
    const vec3 bitangent = cross(normal, tangent);
    const float r = sqrt(u0);
    origin = surface;
    direction = normalize(tangent * (r * cos(phi)) + bitangent * (r * sin(phi)) + normal * sqrt(max(1.0 - u0, 0.0)));
  }
  rawStore(b.rays, pixel * 4u, traced | lights);
}
