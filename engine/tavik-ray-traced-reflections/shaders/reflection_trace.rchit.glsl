#version 460
// The nearest hit of a reflection ray.
#extension GL_EXT_ray_tracing : require
#include "ray_hit_payload.glsl"
layout(location = 0) rayPayloadInEXT RayHitPayload payload;
hitAttributeEXT vec2 attributes;
void main() {
  payload.t = gl_HitTEXT;
  payload.instance = gl_InstanceCustomIndexEXT;
  payload.geometry = gl_GeometryIndexEXT;
  payload.primitive = gl_PrimitiveID;
  payload.barycentrics = attributes;
  payload.toWorld = gl_ObjectToWorldEXT;
}
