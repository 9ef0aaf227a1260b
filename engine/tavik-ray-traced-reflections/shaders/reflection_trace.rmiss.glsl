#version 460
#extension GL_EXT_ray_tracing : require
#include "reflection_payload.glsl"
layout(location = 0) rayPayloadInEXT ReflectionPayload payload;
void main() { payload.t = -1.0; }
