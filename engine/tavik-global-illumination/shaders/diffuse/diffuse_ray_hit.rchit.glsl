#version 460
// The nearest hit of a diffuse ray.
#extension GL_EXT_ray_tracing : require
#include "ray_hit_payload.glsl"
layout(location = 0) rayPayloadInEXT RayHitPayload hit;
hitAttributeEXT vec2 attributes;
void main() {
  hit.t = gl_HitTEXT;
  hit.instance = gl_InstanceCustomIndexEXT;
  hit.geometry = gl_GeometryIndexEXT;
  hit.primitive = gl_PrimitiveID;
  hit.barycentrics = attributes;
  hit.toWorld = gl_ObjectToWorldEXT;
}
