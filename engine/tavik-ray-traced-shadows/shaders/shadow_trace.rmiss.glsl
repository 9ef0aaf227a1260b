#version 460
// The sun is seen.
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT uint blockedPayload;
void main() { blockedPayload = 0u; }
