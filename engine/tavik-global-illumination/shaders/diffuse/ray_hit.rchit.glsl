#version 460
// Every hit group: the distance to the hit.
#extension GL_EXT_ray_tracing : require
#include "ray_hit_payload.glsl"
layout(location = 0) rayPayloadInEXT ShadowRayPayload payload;
void main() { payload.t = gl_HitTEXT; }
