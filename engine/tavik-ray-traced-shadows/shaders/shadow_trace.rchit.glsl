#version 460
// Something lies between the surface and the sun.
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT uint blockedPayload;
void main() { blockedPayload = 1u; }
