#version 460
// Every hit group: the distance to the hit.
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT float hitT;
void main() { hitT = gl_HitTEXT; }
