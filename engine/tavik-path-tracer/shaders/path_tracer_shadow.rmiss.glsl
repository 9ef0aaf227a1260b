#version 460
// Shadow rays: the sun is seen.
#extension GL_EXT_ray_tracing : require
layout(location = 1) rayPayloadInEXT uint visible;
void main() { visible = 1u; }
