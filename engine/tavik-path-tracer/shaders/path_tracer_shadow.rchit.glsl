#version 460
// Shadow rays: any opaque hit hides the sun.
#extension GL_EXT_ray_tracing : require
layout(location = 1) rayPayloadInEXT uint visible;
void main() { visible = 0u; }
