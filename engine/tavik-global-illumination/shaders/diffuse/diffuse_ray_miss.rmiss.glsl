#version 460
// A diffuse ray that escapes.
#extension GL_EXT_ray_tracing : require
#include "ray_hit_payload.glsl"
layout(location = 0) rayPayloadInEXT RayHitPayload hit;
void main() { hit.t = -1.0; }
